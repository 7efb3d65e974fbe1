#pragma once
// The input handler of one canvas: every mouse, key, wheel and drag-and-drop
// event of the canvas view reaches it, and it turns them into selection
// changes, requests to the canvas (zoom, pan, node palette, details panel:
// its five signals) and edits of the tab's graph through the undo commands
// (one undo step per user action where an action makes several commands).
//
// The handler keeps only interaction state. It reaches the canvas through
// GridEventHost (the canvas view implements it): the view and scene, the
// tab's graph model, and which model object a scene item shows. A variable
// drag from the sidebar reaches it through VariableDragSource, which the
// drag's source object implements.
//
// Forwarding, as the canvas does it:
//   mousePressEvent:   base view first; a right press an item accepted stops
//                      there, otherwise handle_mouse_press_event
//   mouseMove/Release/DoubleClick, keyPressEvent: handler first, then base
//   wheelEvent:        remember it as the zoom anchor, handler, accept
//   drag enter/move/leave, drop: handler only

#include <QColor>
#include <QGraphicsRectItem>
#include <QKeySequence>
#include <QObject>
#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/comment_box_logic.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/canvas_edit_commands.h"

class QAction;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QUndoCommand;
class QUndoStack;
class QWheelEvent;

namespace quorvel {
class Connection;
class NodeLogic;
class PortLogic;
class TabGraph;
class VariableType;
}  // namespace quorvel

namespace quorvel::ui {

// One bend point of a wire: the wire and the point's index in its
// bend_points.
struct BendPointRef {
  std::shared_ptr<Connection> connection;
  int index = 0;
};

// What the handler needs of its canvas. The canvas view (GridView)
// implements it. The item look-ups answer for the item itself only (no walk
// up the parents: the handler walks). The defaults find items through the
// model's views (a node item is the NodeView of its NodeLogic, a port item
// the PortView of its PortLogic, a wire item the ConnectionView of its
// Connection, a comment box item the `ui` of its CommentBoxLogic, a bend
// point a BendPointUI of its wire's ConnectionUI).
class GridEventHost {
 public:
  virtual ~GridEventHost() = default;

  // The view: mapToScene, mapFromGlobal, mapToGlobal, transform.
  virtual QGraphicsView* canvas_view() = 0;
  virtual QGraphicsScene* canvas_scene();  // canvas_view()->scene()
  // The tab's graph model (nodes, creation, wires, comment boxes).
  virtual TabGraph& tab_graph() = 0;
  // The shared undo stack (the graph's workspace's).
  virtual QUndoStack* undo_stack();

  virtual std::shared_ptr<NodeLogic> node_of_item(QGraphicsItem* item);
  virtual QGraphicsItem* item_of_node(const NodeLogic& node);
  // Makes the items put off of what may show in a scene area (a canvas
  // that puts none off has nothing to do).
  virtual void make_items_in_area(const QRectF& area) {}
  virtual std::shared_ptr<PortLogic> port_of_item(QGraphicsItem* item);
  virtual QGraphicsItem* item_of_port(const PortLogic& port);
  virtual std::shared_ptr<Connection> connection_of_item(QGraphicsItem* item);
  virtual std::optional<BendPointRef> bend_point_of_item(QGraphicsItem* item);
  // The item of one bend point, or null.
  virtual QGraphicsItem* item_of_bend_point(const Connection& connection, int index);
  virtual CommentBoxLogic::Ptr comment_box_of_item(QGraphicsItem* item);

  // The get/set menu for dropped variables at a viewport point; its choice
  // comes back as GridEventHandler::create_pending_variables.
  virtual void trigger_add_var_menu_batch(double x, double y) = 0;
  // Encloses the selected nodes and bend points in a new comment box (one
  // undo step); nothing without such a selection.
  virtual void create_comment_box_from_selection() = 0;
};

// One variable row of a sidebar drag, as the row is at this moment.
struct DraggedVariable {
  QString name;
  std::shared_ptr<VariableType> var_type;  // null for a row without a typed value
};

// What the source object of a variable drag offers (the variables sidebar
// implements it). The drag's mime text is "variables".
class VariableDragSource {
 public:
  virtual ~VariableDragSource() = default;
  // The dragged rows in sidebar order; nullopt when the source has no rows
  // to offer.
  virtual std::optional<std::vector<DraggedVariable>> selected_variables() const = 0;
};

// The preview of a GET or SET node while a variable is dragged over a port.
// The label is the item's data under key 0.
class GhostItem : public QGraphicsRectItem {
 public:
  explicit GhostItem(const QString& text, qreal width = 100, qreal height = 40);
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
};

// A variable dropped in a menu drop, waiting for the get/set choice.
struct PendingVariable {
  QString name;
  std::string type_str;
  std::string data_structure;
  int offset_x = 0;
  int offset_y = 0;
  nlohmann::ordered_json default_value;  // null: none
};

// A port under a variable drag that a GET or SET node of it can be wired to.
struct SmartDropTarget {
  QGraphicsItem* target_port_ui = nullptr;
  std::shared_ptr<PortLogic> port;
  bool is_get_mode = true;
  std::string variable_type_str;
  std::string variable_structure;
  nlohmann::ordered_json variable_default;
};

// Builds a shortcut table from a "shortcuts" section: action key ->
// QKeySequence(current). nullopt (nothing built) for a section that is not
// an object or an entry without a text "current".
std::optional<std::map<std::string, QKeySequence>> build_shortcut_table(const nlohmann::ordered_json& section);

// The action keys a key press is matched against, in matching order.
inline constexpr const char* SHORTCUT_ACTIONS[] = {"delete",    "copy",  "cut", "select_all",
                                                    "duplicate", "paste", "create_comment_box"};

class GridEventHandler : public QObject, public CanvasEditCommands {
  Q_OBJECT
 public:
  explicit GridEventHandler(GridEventHost& grid_view);
  ~GridEventHandler() override;

  // ---- shortcuts --------------------------------------------------------------
  // Reads app_config's "shortcuts"; a section that cannot be built keeps the
  // table in force (empty at construction), with a line saying why.
  void _load_shortcuts();
  // The whole section as the shortcuts editor saved it.
  void update_shortcuts(const nlohmann::ordered_json& new_shortcuts);
  const std::map<std::string, QKeySequence>& shortcuts() const { return shortcuts_; }

  // ---- events -----------------------------------------------------------------
  // The canvas names the node or box under a press that is not selected
  // yet, before its own press selects it: a drag that starts from there
  // shows it in the properties panel, as a click does.
  void note_unselected_press_target(QGraphicsItem* target) { _unselected_at_press = target; }
  void handle_mouse_press_event(QMouseEvent* event);
  void handle_mouse_double_click_event(QMouseEvent* event);
  void handle_mouse_move_event(QMouseEvent* event);
  void handle_mouse_release_event(QMouseEvent* event);
  void handle_key_press_event(QKeyEvent* event);
  void handle_wheel_event(QWheelEvent* event);
  void handle_drag_enter_event(QDragEnterEvent* event);
  void handle_drag_move_event(QDragMoveEvent* event);
  void handle_drag_leave_event(QDragLeaveEvent* event);
  void handle_drop_event(QDropEvent* event);

  // ---- selection ----------------------------------------------------------------
  void _clear_selection(bool emit_none = true);
  void _update_selection(const QPainterPath& path);
  void _handle_item_selection(QGraphicsItem* item, bool ctrl_pressed);
  void _select_all_nodes() override;

  // (start, end) in a direction a wire may be drawn, or (null, null).
  static std::pair<std::shared_ptr<PortLogic>, std::shared_ptr<PortLogic>> _normalize_connection_direction(
      const std::shared_ptr<PortLogic>& port_a, const std::shared_ptr<PortLogic>& port_b,
      const std::shared_ptr<PortLogic>& preferred_start = nullptr);

  // ---- edit operations ------------------------------------------------------------
  void _copy_selected_nodes() override;
  void _paste_selected_nodes() override;
  void _cut_selected_nodes() override;
  void _duplicate_selected_nodes();
  void _delete_selected_items();
  void _show_node_context_menu(QGraphicsItem* node_ui, const QPoint& view_pos);
  void _upgrade_all_package_nodes(const std::string& reference_node_type);

  // ---- variable drops -----------------------------------------------------------------
  void _clear_ghost_item();
  std::optional<SmartDropTarget> _get_smart_drop_target(QDropEvent* event);
  // The get/set menu's answer: true for "get".
  void create_pending_variables(bool is_get_option);

  // ---- state (read by tests and the canvas) ----------------------------------------------
  GridEventHost& grid_view() const { return grid_view_; }
  bool right_button_pressed() const { return _right_button_pressed; }
  bool left_button_pressed() const { return _left_button_pressed; }
  bool drag_started() const { return _drag_started; }
  std::optional<QPoint> press_pos() const { return _press_pos; }
  int drag_threshold() const { return _drag_threshold; }
  QGraphicsRectItem* selection_rect() const { return _selection_rect; }
  GhostItem* ghost_item() const { return _ghost_item; }
  const std::vector<PendingVariable>& pending_variables() const { return _pending_variables; }
  std::optional<QPointF> pending_drop_position() const { return _pending_drop_position; }

  // The context menu's entries are run through this so tests can answer it:
  // given the menu, returns the chosen action (null: dismissed). The default
  // runs the menu at the point.
  using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& global_pos)>;
  void set_menu_runner(MenuRunner runner) { menu_runner_ = std::move(runner); }
  // The source object of a drag event; the default is event->source(),
  // which only a drag started in this process has.
  using DragSourceSeam = std::function<QObject*(QDropEvent* event)>;
  void set_drag_source_seam(DragSourceSeam seam) { drag_source_seam_ = std::move(seam); }

 Q_SIGNALS:
  void zoom_in();
  void zoom_out();
  void add_node(int x, int y);
  void pan_view(int dx, int dy);
  void detail_view(const quorvel::ui::DetailElement& element);

 private:
  enum class Kind { None, Node, Port, Connection, BendPoint, CommentBox };
  Kind kind_of(QGraphicsItem* item);
  bool is_selectable_kind(QGraphicsItem* item);
  QGraphicsItem* item_at(const QPoint& view_pos);
  DetailElement detail_of(QGraphicsItem* item);
  QPointF cursor_scene_pos();
  std::vector<QGraphicsItem*> selected_node_items();
  // The selected node items but the Begin node, which stays single on its
  // tab: copy, cut and duplicate leave it out and say so (`what` names the
  // operation in that line).
  std::vector<QGraphicsItem*> selected_items_but_begin(const char* what);
  // The record of the variable a copied GET or SET node names, added to
  // `variables` unless one of that name is there: the workspace's variable,
  // or (when the workspace lacks it) its name, type and structure.
  void note_variable_of(const nlohmann::ordered_json& node_json, std::vector<nlohmann::ordered_json>& variables);
  void push_step(QUndoCommand* command);
  std::optional<std::vector<DraggedVariable>> dragged_rows(QDropEvent* event);

  GridEventHost& grid_view_;
  bool _right_button_pressed = false;
  bool _left_button_pressed = false;
  bool _drag_started = false;
  QGraphicsItem* _unselected_at_press = nullptr;  // until the press that follows the note
  QGraphicsItem* _selected_by_press = nullptr;    // until the drag starts or the button is released
  std::optional<QPoint> _last_pos;
  std::optional<QPoint> _press_pos;
  const int _drag_threshold = 5;
  QGraphicsRectItem* _selection_rect = nullptr;
  std::vector<PendingVariable> _pending_variables;
  std::optional<QPointF> _pending_drop_position;
  GhostItem* _ghost_item = nullptr;
  // Insertion order kept: node id -> position at the press.
  std::vector<std::pair<NodeId, QPointF>> _initial_node_positions;
  std::vector<std::pair<QGraphicsItem*, QPointF>> _initial_point_positions;
  std::map<std::string, QKeySequence> shortcuts_;
  MenuRunner menu_runner_;
  DragSourceSeam drag_source_seam_;
};

}  // namespace quorvel::ui
