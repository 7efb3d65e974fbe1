#pragma once
// The item of one node port on the canvas: a shape by data structure (circle,
// square, diamond) filled with the type's colour, the localised label and,
// for an editable single-valued port, an inline value editor that hides
// while a wire feeds a parameter. It is where wires start (left drag), end
// (release over a port that takes them; over a port that refuses them the
// reason is printed and shown at the pointer; elsewhere the node palette
// opens), are all broken (Alt+click) and where the port's context menu lives.
//
// The item only mirrors its PortLogic (attached as its PortView): values
// entered in the editor go to the model, and the model's changes come back
// through the PortView calls. Building or rebuilding the item never sets a
// model value.
//
// The canvas is the first view of the item's scene, and only when that view
// is a canvas (GridView); every undoable step goes on the
// workspace's one undo stack (the node's graph host). The wire being dragged
// is a model Connection drawn by its ConnectionUI in the item's scene.

#include <pybind11/pybind11.h>

#include <QColor>
#include <QGraphicsWidget>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/port_logic.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/linear_layout.h"

class QAbstractGraphicsShapeItem;
class QGraphicsView;
class QMenu;
class QUndoStack;

namespace quorvel {
class Connection;
class PaletteSourcePort;
}  // namespace quorvel

namespace quorvel::ui {

class GridView;
class NodeEditorWidget;
class PaintedLabel;

// The square cell of a port's shape in the port's row: a layout item of a
// fixed side that puts the shape at its corner, not a widget (a widget a
// port cost about a kilobyte a port, every node holding a few).
class PortCell : public QGraphicsLayoutItem {
 public:
  explicit PortCell(double side);
  double side() const { return side_; }
  // A new side, for the layout it sits in to take.
  void set_side(double side);
  // The shape it places (an item of the port's own), at its corner now.
  void set_shape(QGraphicsItem* shape);
  void setGeometry(const QRectF& rect) override;
  // Shown whatever its shape does, as the widget it stands for was.
  bool isEmpty() const override { return false; }

 protected:
  QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;

 private:
  double side_;
  QGraphicsItem* shape_ = nullptr;
};

class PortUI : public QGraphicsWidget, public PortView, public WirePortItem, public NodeContentItem {
  Q_OBJECT
 public:
  // Builds the complete item for `logic_port` and attaches it as the port's
  // view; the node item only places it. Throws PortTypeNotFoundError for a
  // type the port-type table lacks, std::out_of_range for missing theme or
  // settings keys. Subclasses build through create() so that their shape is
  // used from the start.
  explicit PortUI(std::shared_ptr<PortLogic> logic_port);
  ~PortUI() override;

  // ---- what other items use ------------------------------------------------
  const std::shared_ptr<PortLogic>& port_logic() const { return port_logic_; }
  // Where wires end on this port, in scene coordinates: the centre of the
  // port's shape cell (a reroute knot: the knot's centre).
  virtual QPointF anchor_scene_pos() const;
  // WirePortItem: wires meet at the centre of the anchor item.
  std::shared_ptr<PortLogic> wire_port_logic() const override { return port_logic_; }
  QGraphicsItem* wire_anchor_item() const override;
  QAbstractGraphicsShapeItem* port_shape() const { return port_shape_; }
  // The square cell that places the shape in the port's row.
  PortCell* port_cell() const { return cell_.get(); }
  NodeEditorWidget* editor_widget() const { return editor_widget_; }
  // The label: an item of the port's layout that draws the port's name.
  PaintedLabel* label_item() const { return label_; }
  LinearLayout* port_layout() const { return _layout; }
  const std::shared_ptr<Connection>& current_connection() const { return current_connection_; }
  bool alt_click_pending() const { return _alt_click; }
  // Where a wire dragged from this port would end at `scene_pos`: the port
  // that takes it, else why the port there refuses it (the topmost port item
  // but this one), else neither (empty canvas, this port itself).
  struct DropTarget {
    PortUI* port = nullptr;
    std::string refusal;
  };
  DropTarget find_drop_target(QPointF scene_pos) const;
  const nlohmann::ordered_json& port_type_config() const { return port_type_config_; }
  const QColor& port_color_normal() const { return port_color_normal_; }
  const QColor& port_color_hover() const { return port_color_hover_; }
  const std::string& normal_color_str() const { return normal_color_str_; }
  const std::string& hover_color_str() const { return hover_color_str_; }

  // The canvas of the item's scene (its first view when that is a canvas),
  // or null.
  GridView* canvas() const;

  // ---- appearance ------------------------------------------------------------
  void update_theme() override;
  void update_localization() override;
  std::optional<std::string> get_label_text() const;
  void set_label_text(const std::string& text);
  // Throws away a drag whose release never came (the canvas lost focus).
  void cancel_drag();

  // ---- PortView (the model's calls) ------------------------------------------
  void set_value(py::object value) override;
  void set_visible(bool visible) override;
  void update_glow_effect(bool is_glowing) override;
  void update_editor_visibility() override;
  void change_type(const std::string& new_type) override;
  void change_structure(const std::string& new_data_structure) override;
  void change_name(const std::string& new_name) override;

  // The editor's value, or None without an editor. Needs the GIL.
  py::object get_current_value() const;

  // ---- context-menu actions (undoable) ----------------------------------------
  void _change_type_action(const std::string& new_type);
  void _change_struct_action(const std::string& new_struct);
  void _remove_port_action();
  // The context menu as a right press builds it (null when it would offer
  // nothing); the caller owns it.
  QMenu* build_context_menu();

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  void setSelected(bool selected);

 protected:
  struct DeferredBuild {};
  // For subclasses: nothing is built until build() runs.
  PortUI(std::shared_ptr<PortLogic> logic_port, DeferredBuild);
  void build();

  // A new shape of the port's, `diameter` wide, an item of `parent`.
  virtual QAbstractGraphicsShapeItem* _create_port_shape(double diameter, QGraphicsItem* parent);
  bool _is_editable_allowed() const;
  void _add_editable_widget();
  void _force_size_recalculation();
  void _apply_hover_state(bool is_hover);
  void _on_value_changed(const py::object& value);
  // Discards the dragged wire: off the scene and out of the model's lists.
  void discard_current_connection();
  // Draws the dragged wire (its ConnectionUI) in the item's scene.
  void show_dragged_connection();

  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

  // The workspace's undo stack, or null.
  QUndoStack* undo_stack() const;
  // Recomputes the layouts holding this item, inside out, up to the node item.
  void relayout_node_item();

  std::shared_ptr<PortLogic> port_logic_;
  nlohmann::ordered_json port_type_config_;
  NodeEditorWidget* editor_widget_ = nullptr;
  PaintedLabel* label_ = nullptr;
  std::shared_ptr<Connection> current_connection_;
  bool _alt_click = false;
  std::string normal_color_str_;
  std::string hover_color_str_;
  QColor port_color_normal_;
  QColor port_color_hover_;
  LinearLayout* _layout = nullptr;
  QAbstractGraphicsShapeItem* port_shape_ = nullptr;
  // Leaves the port's row, if it is in it, as it goes.
  std::unique_ptr<PortCell> cell_;

 private:
  void init_members();
  void _init_graphics();
  void _create_label();
  void start_connection_drag();
  void break_connections(bool all);
  void open_node_palette(GridView& canvas, QPointF scene_pos, const QPoint& global_pos);
};

// Makes the node items build PortUI for every port and ReroutePortUI for
// the ports of a reroute knot (node_item_factory).
void install_port_items();

}  // namespace quorvel::ui
