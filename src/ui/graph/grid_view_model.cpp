// What the canvas asks of its tab's graph: nodes made (from the palette's
// menu too), variable nodes and their menu, comment boxes, a node looked up
// and focused, the records read and written, the report of broken wires.

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsWidget>
#include <QUndoStack>
#include <algorithm>

#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands_workspace.h"
#include "ui/graph/canvas_host.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/palette/variable_menu.h"

namespace quorvel::ui {

using namespace grid_view_internal;

namespace {

// The model port behind a palette's source port, or null.
std::shared_ptr<PortLogic> model_port(const std::shared_ptr<PaletteSourcePort>& source) {
  // dynamic_cast yields null for an empty source as well as for one of another kind, so callers
  // need only the one null test.
  if (auto* over_model = dynamic_cast<PortLogicSource*>(source.get())) return over_model->port();
  return nullptr;
}

}  // namespace

// ---- nodes ------------------------------------------------------------------------------------------

GridView::NodePtr GridView::create_node(const ordered_json& node_json, double x, double y, bool auto_connect,
                                        const std::shared_ptr<PortLogic>& from_port,
                                        std::optional<NodeId> forced_id_in_grid,
                                        const std::vector<QPointF>& intermediate_points) {
  return graph_->create_node(node_json, x, y, auto_connect, from_port, forced_id_in_grid, intermediate_points);
}

GridView::NodePtr GridView::_create_node_internal(const ordered_json& node_json, double x, double y,
                                                  bool auto_connect, const std::shared_ptr<PortLogic>& from_port,
                                                  std::optional<NodeId> forced_id_in_grid,
                                                  const std::vector<QPointF>& intermediate_points) {
  return graph_->_create_node_internal(node_json, x, y, auto_connect, from_port, forced_id_in_grid,
                                       intermediate_points);
}

// x and y are viewport pixels. The scene point is taken now and handed to the menu, so a scroll
// while the menu is open does not shift the position it was given; the global point only places
// the menu on the screen.
void GridView::trigger_add_node_menu(int x, int y) {
  const QPoint view_pos(x, y);
  const QPointF scene_pos = mapToScene(view_pos);
  const QPoint global_pos = mapToGlobal(view_pos);
  // The menu still open is closed before the member names the new one:
  // _searchable_node_menu_closed reads the wire's source through that member and then clears it.
  if (searchable_node_menu_ && searchable_node_menu_->isVisible()) searchable_node_menu_->close();
  auto* menu = new SearchableNodeMenu(scene_pos.x(), scene_pos.y(), this);
  searchable_node_menu_ = menu;
  connect(menu, &SearchableNodeMenu::node_selected, this, &GridView::create_node_from_menu_selection);
  menu->show_menu(global_pos);
}

// Serves both ways a drag into the menu can end: after a node was chosen, and when the menu closes
// without a choice. A source with no model port behind it, or a port without connections, is left
// as it is.
void GridView::remove_unfinished_wire(const std::shared_ptr<PaletteSourcePort>& source) {
  auto port = model_port(source);
  if (!port || !port->has_connections()) return;
  // Only the wire of the drag, which has no end yet: finished wires stay.
  if (auto last = port->last_connection(); last && !last->end_port()) port->remove_connection(last);
}

// The dragged wire is judged after the node is made. If the creation gave it an end port,
// remove_unfinished_wire finds it finished and keeps it.
void GridView::create_node_from_menu_selection(const ordered_json& node_json, double scene_x, double scene_y,
                                               bool auto_connect, std::shared_ptr<PaletteSourcePort> from_port,
                                               const QList<QPointF>& intermediate_points) {
  guarded("node creation", [&] {
    // The signal carries a QList while the graph takes a std::vector, hence the copy of the bend
    // points.
    const std::vector<QPointF> points(intermediate_points.begin(), intermediate_points.end());
    create_node(node_json, scene_x, scene_y, auto_connect, model_port(from_port), std::nullopt, points);
  });
  // Nothing fitted the dragged wire: it goes, the new node stands alone.
  remove_unfinished_wire(from_port);
}

void GridView::set_searchable_node_menu(SearchableNodeMenu* menu) { searchable_node_menu_ = menu; }

// Only a menu closed without a choice drops the wire here; after a choice
// create_node_from_menu_selection deals with it, since the wire may have become a real connection.
void GridView::_searchable_node_menu_closed() {
  if (searchable_node_menu_ && !searchable_node_menu_->was_item_selected())
    remove_unfinished_wire(searchable_node_menu_->node_filter().source_port_logic);
  // Cleared last, because the wire's source is read through this pointer just above.
  searchable_node_menu_ = nullptr;
}

// The host's sidebar comes first. Without a host, or with one that has no sidebar to give, the
// view's own is returned; that one stays owned by the view, and it can be null.
NodeMenuSidebar* GridView::sidebar_widget() {
  if (host_)
    if (NodeMenuSidebar* sidebar = host_->canvas_variable_sidebar()) return sidebar;
  return workspace_sidebar_.get();
}

// ---- variable nodes ------------------------------------------------------------------------------------

GridView::NodePtr GridView::create_variable_node(bool is_get, double x, double y, std::optional<std::string> var_name,
                                                 std::optional<std::string> var_type,
                                                 const std::string& var_structure,
                                                 std::optional<NodeId> forced_id_in_grid,
                                                 const ordered_json& default_value) {
  // The forced id is not part of the spec: it goes to the graph beside it, and an empty one means
  // that no particular id is asked for.
  VariableNodeSpec spec;
  spec.is_get = is_get;
  spec.x = x;
  spec.y = y;
  spec.var_name = std::move(var_name);
  spec.var_type = std::move(var_type);
  spec.var_structure = var_structure;
  spec.default_value = default_value;
  return graph_->create_variable_node(spec, forced_id_in_grid);
}

void GridView::trigger_add_var_menu_batch(double x, double y) {
  // The cast cuts fractions off toward zero, so 10.9 becomes pixel 10.
  const QPoint view_pos(static_cast<int>(x), static_cast<int>(y));
  const QPointF scene_pos = mapToScene(view_pos);
  const QPoint global_pos = mapToGlobal(view_pos);
  if (variable_menu_ && variable_menu_->isVisible()) variable_menu_->close();
  auto* menu = new VariableMenu(scene_pos.x(), scene_pos.y(), this);
  // Qt deletes the menu once it has closed, so nothing may use the pointer after that;
  // _variable_menu_closed resets the member.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  variable_menu_ = menu;
  connect(menu, &VariableMenu::option_selected, this, &GridView::_create_variable_batch_from_menu_selection);
  menu->show_menu(global_pos);
}

// The position the menu sends along is ignored: the event handler already holds the pending
// variables. Exactly "get" makes get nodes, and every other option makes set nodes.
void GridView::_create_variable_batch_from_menu_selection(const QString& option, double, double) {
  guarded("variable nodes", [&] { event_handler_->create_pending_variables(option == "get"); });
}

void GridView::_variable_menu_closed() { variable_menu_ = nullptr; }

void GridView::update_variable_names(const std::string& old_name, const std::string& new_name) {
  graph_->update_variable_names(old_name, new_name);
}
void GridView::update_variable_types(const std::string& var_name, const std::string& new_type) {
  graph_->update_variable_types(var_name, new_type);
}
void GridView::update_variable_structure(const std::string& var_name, const std::string& new_structure) {
  graph_->update_variable_structure(var_name, new_structure);
}
void GridView::delete_variable_node(const std::string& var_name) { graph_->delete_variable_node(var_name); }
void GridView::trigger_all_set_nodes() { graph_->trigger_all_set_nodes(); }

// ---- comment boxes ---------------------------------------------------------------------------------------

CommentBoxLogic::Ptr GridView::create_comment_box(const std::string& title, const std::string& color,
                                                  const ordered_json& rect, std::optional<NodeId> forced_id) {
  return graph_->create_comment_box(title, color, rect, forced_id);
}

void GridView::remove_comment_box(const CommentBoxLogic::Ptr& box_to_remove) {
  // Held here: the reference may belong to the item that the removal below
  // deletes.
  const CommentBoxLogic::Ptr box = box_to_remove;
  graph_->remove_comment_box(box);
  // A box that is no longer the graph's still leaves the scene.
  if (box && box->ui) drop_removed_comment_boxes();
}

// Fits a box round the selected nodes and bend points. Other selected items neither widen it nor
// lose their selection, and with none of the two kinds selected nothing happens.
void GridView::create_comment_box_from_selection() {
  std::vector<QGraphicsItem*> kept;
  for (QGraphicsItem* item : scene_->selectedItems())
    if (bridge_.is_node_item(item) || item->type() == grid_item_types::BEND_POINT)
      kept.push_back(item);
  if (kept.empty()) return;
  // The bounds start from the first item and not from zero, which would draw the scene's origin
  // into every box.
  QRectF bounds = kept.front()->sceneBoundingRect();
  double min_x = bounds.left(), min_y = bounds.top(), max_x = bounds.right(), max_y = bounds.bottom();
  for (QGraphicsItem* item : kept) {
    const QRectF r = item->sceneBoundingRect();
    min_x = std::min(min_x, r.left());
    min_y = std::min(min_y, r.top());
    max_x = std::max(max_x, r.right());
    max_y = std::max(max_y, r.bottom());
  }
  // Both are in scene units. The title band is added at the top only, so the title does not cover
  // the padding above the items.
  constexpr double padding = 40.0;
  constexpr double title_band = 30.0;
  ordered_json rect = ordered_json::object();
  // Items spanning x 100 to 300 and y 200 to 260 give x 60, y 130, width 280 and height 170. The
  // bottom edge is then at 300, which is 40 below the items: the height has to include the band
  // that y was moved up by.
  rect["x"] = min_x - padding;
  rect["y"] = min_y - padding - title_band;
  rect["width"] = (max_x - min_x) + padding * 2;
  rect["height"] = (max_y - min_y) + padding * 2 + title_band;
  for (QGraphicsItem* item : kept) item->setSelected(false);
  QUndoStack* stack = undo_stack();
  if (!stack) return;
  auto* command = new AddCommentBoxCommand(*graph_, COMMENT_DEFAULT_TITLE, COMMENT_DEFAULT_COLOR, rect);
  // The stack takes ownership of the command and runs its redo at once, which is why the box's id
  // can be asked for right after the push.
  stack->push(command);
  if (command->box_id())
    if (auto box = graph_->find_comment_box(*command->box_id())) {
      // The box may have no item to select; the detail panel is shown the box all the same.
      if (QGraphicsItem* item = comment_box_item(*box)) item->setSelected(true);
      Q_EMIT detail_panel(DetailElement::comment_box(box, graph_));
    }
}

// ---- lookup and focus ----------------------------------------------------------------------------------------

GridView::NodePtr GridView::get_node_by_id(NodeId node_id) const { return graph_->find_node(node_id); }

// Gives the scene point to centre on so that a node and its error text are seen together. A text
// 40 high makes extra_top 62, and the centre moves up by 31, as y grows downward. A node without
// an item gives the origin, so callers check for the item first.
QPointF GridView::focus_center_for(const NodeLogic& node) const {
  QGraphicsItem* item = node_item(node);
  if (!item) return {};
  const QRectF rect = item->boundingRect();
  double extra_top = 0.0;
  if (node.error_state && node.error_message && !node.error_message->empty()) {
    QFont font = QApplication::font();
    if (auto* widget = dynamic_cast<QGraphicsWidget*>(item)) font = widget->font();
    const QFontMetrics fm(font);
    // The text wraps at the node's width less 24, but never under 200: a node 300 wide gives 276,
    // one 180 wide gives 200. The height of 2000 only leaves the wrapped lines room to be
    // measured.
    const int available_width = std::max(200, static_cast<int>(rect.width() - 24));
    const QRect text_rect = fm.boundingRect(QRect(0, 0, available_width, 2000), Qt::TextWordWrap | Qt::AlignTop,
                                            QString::fromStdString(*node.error_message));
    extra_top = 10 + text_rect.height() + 12;
  }
  const QPointF center = item->sceneBoundingRect().center();
  return QPointF(center.x(), center.y() - extra_top * 0.5);
}

// Marks the node now and leaves the move of the view to focus_now, run as an idle job. True means
// that the node and its item were found, not that the view has moved. Without highlight_error an
// earlier error state stays, and an empty message leaves the earlier one in place.
bool GridView::focus_on_node(NodeId node_id, bool highlight_error, const std::optional<std::string>& error_message) {
  auto node = get_node_by_id(node_id);
  if (!node) return false;
  QGraphicsItem* item = node_item(*node);
  if (!item) return false;
  if (highlight_error) node->error_state = true;
  if (error_message && !error_message->empty()) node->error_message = *error_message;
  if (node->view()) node->view()->update_error_display();
  item->update();
  // Held weakly, so a node deleted before the idle job runs is not kept alive by the request. A
  // second call before then replaces the first.
  focus_node_ = node;
  idle_.ask(IdleWork::Job::focus);
  return true;
}

void GridView::focus_now() {
  // The request is taken out as it is read, so it is served once. A node that is gone locks to
  // null, and one still held elsewhere but no longer alive is passed over too.
  auto node = std::exchange(focus_node_, {}).lock();
  if (!node || !node->is_alive()) return;
  QGraphicsItem* item = node_item(*node);
  if (!item) return;
  // The failing node alone is selected, and the panel shows it.
  if (GridEventHandler* handler = event_handler())
    handler->_handle_item_selection(item, false);
  else
    item->setSelected(true);
  // Qt does not scroll past the scene's rectangle, so that is grown round the target before the
  // view moves. The centring comes after ensureVisible and decides where the view ends up.
  hold_in_scene(seen_around(focus_center_for(*node)));
  ensureVisible(item, 50, 50);
  centre_on(focus_center_for(*node));
  item->update();
}

// ---- records ----------------------------------------------------------------------------------------------------

ordered_json GridView::get_nodes_json() const {
  // The record holds where the item stands.
  bridge_.write_item_places();
  return graph_->get_nodes_json();
}

ordered_json GridView::get_connections_json() const { return graph_->get_connections_json(); }

void GridView::load_records(const std::function<void()>& load) {
  // Records come in the thousands: what is in view gets its items now, the
  // rest as it comes into view or is asked for.
  {
    // The guard lasts to the end of this block: loading must be over before make_items_in_view
    // runs below.
    const auto loading = bridge_.loading_records();
    load();
  }
  make_items_in_view();
}

void GridView::load_nodes_from_json(const ordered_json& json_data) {
  load_records([&] { graph_->load_nodes_from_json(json_data); });
}

// Connections go straight to the graph, without the loading guard or the making of items that
// nodes and comment boxes get.
void GridView::load_connections_from_json(const ordered_json& json_data) {
  graph_->load_connections_from_json(json_data);
}

void GridView::load_comments_from_json(const ordered_json& comments_data) {
  load_records([&] { graph_->load_comments_from_json(comments_data); });
}

void GridView::_create_deferred_connections() {
  if (graph_->has_pending_connections()) graph_->restore_pending_connections();
}

// Keeps a copy, so the caller's record need not outlive the call. Reports that come in before the
// idle job runs are collected and do not replace one another.
void GridView::report_broken_later(const ordered_json& broken_connections) {
  broken_reports_.push_back(broken_connections);
  idle_.ask(IdleWork::Job::broken_report);
}

void GridView::show_broken_dialog(const ordered_json& broken_connections) {
  guarded("broken-connection report", [&] { broken_report()(*this, broken_connections); });
}

}  // namespace quorvel::ui
