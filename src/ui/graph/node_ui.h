#pragma once
// The canvas item of one placed node: a header row (main entry port, title,
// main exit port) above a body row of parameter, field and output columns,
// port groups in place of their members, an error or warning banner floating
// above the node, and in-place changes driven by the node model (through
// NodeView). A reroute node is a 20 x 20 knot. The body is drawn by the
// item's own NodePainter.
//
// The canvas makes one item per node model (`new NodeUI(node)`) and adds it
// to its scene; the item attaches itself as the model's view and makes the
// item of every port and field that has none (node_item_factory), so a port
// or field item exists whenever the node item does. Port and field items
// attach themselves as their model's view and clear it in their destructor;
// the node item places them and never shares them with another node.

#include <QColor>
#include <QGraphicsView>
#include <QGraphicsWidget>
#include <QPointer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/node_logic.h"
#include "core/port_group.h"
#include "ui/painters/node_painter.h"
#include "ui/graph/linear_layout.h"


namespace quorvel {
class FieldLogic;
}

namespace quorvel::ui {

class NodeUI;
class PaintedLabel;

// What the node item asks of a port group's item (PortGroupUI implements
// it). The item records itself as its group's `group_ui` when it is made
// and fills its content with the items of the group's members.
class PortGroupItem : public PortGroupView {
 public:
  // Appends the port's item to the group's content (once), hidden while the
  // group is collapsed, then re-lays out the group. A port without an item:
  // nothing.
  virtual void add_port(const std::shared_ptr<PortLogic>& port) = 0;
  // Takes the port's item out of the group's content, then re-lays out.
  virtual void remove_port(const std::shared_ptr<PortLogic>& port) = 0;
};

// Optional refresh operations of a port or field item; an item that does
// not implement this is skipped by the node item's theme and language
// updates.
class NodeContentItem {
 public:
  virtual ~NodeContentItem() = default;
  virtual void update_theme() {}
  virtual void update_localization() {}
};

// How the node item makes the items of its children. Each member starts as
// a built-in maker; the port, field and group item owners set their own.
struct NodeItemFactory {
  // A new item for the port that implements PortView and has attached
  // itself as the port's view (the node item attaches it otherwise).
  std::function<QGraphicsWidget*(const std::shared_ptr<PortLogic>&)> port_item;
  // The same for a port of a reroute node: its knot, which is the port's
  // item, so wires anchor on the knot.
  std::function<QGraphicsWidget*(const std::shared_ptr<PortLogic>&)> reroute_port_item;
  // A new item for the field that implements FieldView and has attached
  // itself as the field's view.
  std::function<QGraphicsWidget*(const std::shared_ptr<FieldLogic>&)> field_item;
  // A new group item (a QGraphicsWidget that implements PortGroupItem),
  // without parent; it records itself as `group->group_ui`.
  std::function<QGraphicsWidget*(const std::shared_ptr<PortGroup>&, const std::shared_ptr<NodeLogic>&)> group_item;
};
NodeItemFactory& node_item_factory();

// The graphics item of a port, field or group model (nullptr when it has none).
QGraphicsWidget* item_of(const PortLogic& port);
QGraphicsWidget* item_of(const FieldLogic& field);
QGraphicsWidget* item_of(const PortGroup& group);
// The node item of a node model (nullptr headless).
NodeUI* node_ui_of(const NodeLogic& node);

// The header row's background widget: a rounded rectangle in `color`.
class CustomGraphicsWidget : public QGraphicsWidget {
  Q_OBJECT
 public:
  explicit CustomGraphicsWidget(QColor color, QGraphicsItem* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  QColor color;
};

class NodeUI : public QGraphicsWidget, public NodeView, public PaintedNode {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;

  // Builds the item of `node_logic` (not added to any scene) at the model's
  // position and attaches it as the model's view.
  explicit NodeUI(std::shared_ptr<NodeLogic> node_logic);
  ~NodeUI() override;

  const std::shared_ptr<NodeLogic>& node_logic() const { return node_logic_; }
  // The node's definition: the model's own node_definition, not a copy, read
  // only (a mutable one would become the node's own copy of a definition it
  // shares with the other nodes of its type).
  const Json& this_node_json() const { return std::as_const(*node_logic_).node_definition(); }

  // ---- theme, language, title, removal ---------------------------------
  // Slot of DataManager's data_updated: "theme" re-applies the theme.
  void on_theme_updated(const QString& key);
  void update_theme();
  // Both relay the node out when its title's text changes: it takes the
  // size a node built with that title has.
  void update_localization();
  void update_node_title(const std::string& new_title);
  // Makes the item inert before it leaves the scene: no theme updates, not
  // enabled, movable or selectable, no mouse grab.
  void prepare_for_removal();

  // ---- building ------------------------------------------------------------
  void clear_layout_recursively(LinearLayout* layout);
  // Port and field items are kept across rebuilds; nothing to re-create.
  void recreate_port_uis() {}
  void build_ui();
  void create_top_section();
  LinearLayout* create_parameters();
  LinearLayout* create_fields();
  // nullptr when the node has no outputs.
  LinearLayout* create_outputs();
  void rebuild_layouts();

  // ---- in-place changes (the model calls these through NodeView) -----------
  void add_parameter(const std::shared_ptr<PortLogic>& new_parameter_port) override;
  void add_output(const std::shared_ptr<PortLogic>& new_output_port) override;
  void add_field(const std::shared_ptr<FieldLogic>& new_field) override;
  void remove_port(const std::shared_ptr<PortLogic>& port) override { remove_port_by_id(port, nullptr); }
  void remove_field(const std::shared_ptr<FieldLogic>& field) override { remove_port_by_id(nullptr, field); }
  // Takes the item of the port or field (one of them, or neither) out of the
  // node item; the item is deleted once control returns to the event loop.
  void remove_port_by_id(const std::shared_ptr<PortLogic>& port, const std::shared_ptr<FieldLogic>& field);
  void move_port_to_group(const std::shared_ptr<PortGroup>& group, const std::shared_ptr<PortLogic>& port) override {
    _move_port_to_group_ui(group, port);
  }
  void _move_port_to_group_ui(const std::shared_ptr<PortGroup>& group, const std::shared_ptr<PortLogic>& port);
  void node_updated() override { rebuild_layouts(); }
  // Undo and redo move the model; the item follows.
  void position_changed() override;

  // ---- batch mode and the one re-layout step ----------------------------------
  void begin_batch_update() { batch_mode_ = true; }
  void end_batch_update();
  bool _batch_mode() const { return batch_mode_; }
  void _invalidate_and_update_layouts();
  // The title's text changed: header and node take the size it needs.
  void relayout_for_title();
  // Wires being restored or let go put off the relayout step (and only it;
  // batch mode is left as it is) until release, which runs it once when it
  // was asked for meanwhile.
  bool hold_relayout() override;
  void release_relayout() override;
  // prepareGeometryChange for group and port items (it is protected).
  void prepare_geometry_change() { prepareGeometryChange(); }

  // ---- banner and bounds --------------------------------------------------------
  QRectF boundingRect() const override;
  void paint_error_banner(QPainter* painter, const QStyleOptionGraphicsItem* option,
                          QWidget* widget = nullptr) override;
  void update_error_display() override;

  // Paints the body; below the low-detail scale the child items (header
  // row, ports, fields, groups) are made fully transparent first, so the
  // scene skips them and their widgets, and opaque again once the node is
  // painted above that scale. They stay visible and keep taking input.
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  bool low_detail() const { return low_detail_; }
  void set_low_detail(bool low);
  // Selects through the base, then repaints at once (the glow).
  void setSelected(bool selected);

  // ---- layout tree (any may be nullptr where noted) ----------------------------
  LinearLayout* root_layout() const { return layout_; }
  CustomGraphicsWidget* top_widget() const { return top_widget_; }  // nullptr: reroute
  // The title, drawn by an item of the header row (nullptr: reroute).
  PaintedLabel* title_label() const { return title_label_; }
  LinearLayout* parameters_layout() const { return parameters_layout_; }
  LinearLayout* fields_layout() const { return fields_layout_; }
  LinearLayout* outputs_layout() const { return outputs_layout_; }  // nullptr: no outputs
  LinearLayout* parm_out_layout() const { return parm_out_layout_; }
  LinearLayout* left_side_layout() const { return left_side_layout_; }
  // Knot items of a reroute node, in the order made (parameters, outputs).
  const std::vector<std::pair<std::shared_ptr<PortLogic>, QGraphicsWidget*>>& ports() const { return knots_; }
  NodePainter& painter() { return painter_; }

  // ---- what the node painter reads ------------------------------------------------
  QGraphicsItem& painted_item() override { return *this; }
  QSizeF painted_size() const override { return size(); }
  bool is_reroute() const override;
  std::optional<QColor> cached_border_color() const override { return cached_border_color_; }
  std::optional<QColor> cached_glow_color() const { return cached_glow_color_; }
  bool has_node_color() const override { return has_node_color_; }
  bool error_state() const override { return node_logic_->error_state; }
  bool warning_state() const override { return node_logic_->warning_state; }

  // The lengths of the banner, in item coordinates.
  static constexpr double BANNER_MARGIN_SIDE = 12;
  static constexpr double BANNER_MARGIN_TOP = 10;
  static constexpr double BANNER_PADDING_VERTICAL = 12;
  static constexpr double BANNER_TEXT_INSET_SIDE = 6;
  // The widest a banner's text is laid out: a message longer than its node
  // is wide gets a banner wider than the node up to this, not one word a
  // line.
  static constexpr double BANNER_MAX_TEXT_WIDTH = 380;
  // The width the banner's text of `message` is laid out in: the node's own
  // (its width less the margins and insets), or what the text needs up to
  // BANNER_MAX_TEXT_WIDTH, never wider than the view shows.
  double banner_text_width(const QString& message) const;
  // The height of the banner for `message`: the whole text at its width,
  // however many lines it wraps into.
  double banner_height(const QString& message) const;
  // The font the banner's text is drawn in.
  QFont banner_font() const;
  // Where the banner of `message` is drawn, in item coordinates: centred
  // above the node, or where place_banner moved it.
  QRectF banner_rect(const QString& message) const;
  // The message the banner shows (a warning before an error), if any.
  std::optional<QString> shown_banner_message() const;
  // Places the banner inside the first view's visible area when the node is
  // in view (below the node when above does not fit, else clamped to the
  // view's edges): it shows whole where the user looks. Done again whenever
  // the view moves, zooms or changes size and whenever the node moves or
  // changes size, while there is a banner.
  void place_banner();

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void resizeEvent(QGraphicsSceneResizeEvent* event) override;

 private:
  std::shared_ptr<NodeLogic> node_logic_;
  NodePainter painter_;
  CustomGraphicsWidget* top_widget_ = nullptr;
  PaintedLabel* title_label_ = nullptr;
  LinearLayout* parameters_layout_ = nullptr;
  LinearLayout* fields_layout_ = nullptr;
  LinearLayout* outputs_layout_ = nullptr;
  LinearLayout* parm_out_layout_ = nullptr;
  LinearLayout* left_side_layout_ = nullptr;
  LinearLayout* layout_ = nullptr;
  std::vector<std::pair<std::shared_ptr<PortLogic>, QGraphicsWidget*>> knots_;
  // Group items made here; one that no group shows any more is discarded.
  std::vector<QPointer<QGraphicsWidget>> group_items_;
  std::optional<QColor> cached_border_color_;
  std::optional<QColor> cached_glow_color_;
  bool has_node_color_ = false;
  bool batch_mode_ = false;
  bool relayout_held_ = false;
  bool relayout_wanted_ = false;  // the relayout step was put off while held
  bool low_detail_ = false;
  // How far the banner is moved from above the node, and the widest the
  // view lets it be (place_banner).
  QPointF banner_shift_;
  double banner_room_ = 0;  // 0: no view limits it
  QPointer<QGraphicsView> banner_view_;
  QSizeF known_size_{0, 0};  // the item's size, kept by resizeEvent (empty, as a new item is)

  // Children made transparent for the low detail, with their own opacity.
  std::vector<std::pair<QGraphicsItem*, qreal>> dimmed_;
  void apply_detail(QGraphicsItem* child, bool low);

  void ensure_child_items();
  bool hand_to_group_item(const std::shared_ptr<PortLogic>& port);
  QGraphicsWidget* make_group_item(const std::shared_ptr<PortGroup>& group);
  QGraphicsLayoutItem* group_or_port_item(const std::shared_ptr<PortLogic>& port, const std::string& category,
                                          std::vector<std::string>& added_groups);
  QString title_style_sheet() const;
};

}  // namespace quorvel::ui
