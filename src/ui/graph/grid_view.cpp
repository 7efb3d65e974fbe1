#include "ui/graph/grid_view.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUndoStack>
#include <QWheelEvent>
#include <iostream>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/graph_records.h"
#include "core/port_group.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/variable_types/VariableType.h"
#include "core/workspace.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/common/freed_memory.h"
#include "ui/common/unattended.h"
#include "ui/graph/broken_connections_dialog.h"
#include "ui/graph/canvas_host.h"
#include "ui/graph/grid_view_internal.h"
#include "ui/graph/layout_style_widgets.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/graph/retired_scenes.h"

namespace quorvel::ui {

using namespace grid_view_internal;

namespace {

// ---- stand-in items (until their owners register makers) -------------------------

class StandInCommentBoxItem : public QGraphicsRectItem {
 public:
  explicit StandInCommentBoxItem(const CommentBoxLogic::Ptr& box) {
    auto number = [&](const char* key, double fallback) {
      return box->rect.is_object() && box->rect.contains(key) && box->rect[key].is_number()
                 ? box->rect[key].get<double>()
                 : fallback;
    };
    setRect(0, 0, number("width", 200.0), number("height", 150.0));
    setPos(number("x", 0.0), number("y", 0.0));
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    setZValue(-10);
    QColor fill = ColorUtils::parse_color(box->color);
    fill.setAlphaF(0.35);
    setBrush(fill);
  }
  int type() const override { return grid_item_types::COMMENT_BOX; }
};

}  // namespace

namespace grid_view_internal {

GridView::NodeItemMaker& node_item_maker() {
  static GridView::NodeItemMaker maker = [](GridView&, const std::shared_ptr<NodeLogic>& node) -> QGraphicsItem* {
    return new NodeUI(node);
  };
  return maker;
}

GridView::ConnectionItemMaker& connection_item_maker() {
  static GridView::ConnectionItemMaker maker = [](GridView& view,
                                                  const std::shared_ptr<Connection>& connection) -> QGraphicsItem* {
    return ConnectionUI::attach(connection, view._scene());
  };
  return maker;
}

GridView::CommentBoxItemMaker& comment_box_item_maker() {
  static GridView::CommentBoxItemMaker maker = [](GridView&, const CommentBoxLogic::Ptr& box) -> QGraphicsItem* {
    return new StandInCommentBoxItem(box);
  };
  return maker;
}

GridView::BrokenConnectionsReport& broken_report() {
  static GridView::BrokenConnectionsReport report = [](GridView& view, const ordered_json& records) {
    QWidget* parent = view.host() ? view.host()->canvas_dialog_parent() : &view;
    if (is_unattended()) {
      report_unattended("Broken Connections",
                        QString::fromStdString(records.dump(-1, ' ', false, ordered_json::error_handler_t::replace)));
      return;
    }
    // Modal to the window, without a nested event loop: the report opens
    // from a timer inside whatever call is processing events then (a load
    // of the test interface, say), and that call must be able to finish.
    try {
      auto* dialog = new BrokenConnectionsDialog(parent, records);
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->open();
    } catch (const std::exception& error) {
      std::cout << "Failed to load BrokenConnectionsDialog: " << error.what() << "\nMessages: " << records.dump()
                << std::endl;
    }
  };
  return report;
}

}  // namespace grid_view_internal

namespace {

// The variables of the workspace, for a canvas without a sidebar (tests).
class WorkspaceVariables : public NodeMenuSidebar {
 public:
  explicit WorkspaceVariables(std::weak_ptr<TabGraph> graph) : graph_(std::move(graph)) {}
  bool is_valid_name(const std::string& name) const override {
    auto* workspace = this->workspace();
    return workspace && !workspace->variables().has_variable(name);
  }
  void add_variable_frame(const std::string& type_str, const std::string& data_structure,
                          const std::string& name) override {
    auto* workspace = this->workspace();
    if (!workspace) return;
    py::gil_scoped_acquire gil;
    workspace->variables().add_variable(variable_type_factory().create(type_str, data_structure), name);
  }

 private:
  Workspace* workspace() const {
    auto graph = graph_.lock();
    return graph ? graph->workspace() : nullptr;
  }
  std::weak_ptr<TabGraph> graph_;
};

}  // namespace

// ---- registration ------------------------------------------------------------------------

// An empty maker puts the built-in one back.
template <typename Maker>
void install(Maker& slot, Maker maker, Maker fallback) {
  slot = maker ? std::move(maker) : std::move(fallback);
}

void GridView::set_node_item_maker(NodeItemMaker maker) {
  install(node_item_maker(), std::move(maker), NodeItemMaker([](GridView&, const NodePtr& node) -> QGraphicsItem* {
            return new NodeUI(node);
          }));
}
void GridView::set_connection_item_maker(ConnectionItemMaker maker) {
  install(connection_item_maker(), std::move(maker),
          ConnectionItemMaker([](GridView& view, const std::shared_ptr<Connection>& connection) -> QGraphicsItem* {
            return ConnectionUI::attach(connection, view._scene());
          }));
}
void GridView::set_comment_box_item_maker(CommentBoxItemMaker maker) {
  install(comment_box_item_maker(), std::move(maker),
          CommentBoxItemMaker([](GridView&, const CommentBoxLogic::Ptr& box) -> QGraphicsItem* {
            return new StandInCommentBoxItem(box);
          }));
}
void GridView::set_broken_connections_report(BrokenConnectionsReport report) {
  static const BrokenConnectionsReport built_in = broken_report();
  install(broken_report(), std::move(report), built_in);
}

// ---- construction ---------------------------------------------------------------------------

GridView::GridView(CanvasHost* host, std::shared_ptr<TabGraph> graph, QWidget* parent, bool items_when_shown)
    : QGraphicsView(parent), host_(host), graph_(std::move(graph)) {
  if (!graph_) throw std::invalid_argument("A canvas needs the graph of its tab");
  // Its node items' layouts each make a hidden window for style queries.
  skip_polish_of_bare_windows();
  // The palette and the variable nodes read the templates.
  give_templates_their_visuals();
  setAcceptDrops(true);
  bind_deferred_work();
  _init_scene_and_view();
  _init_event_handler();
  workspace_sidebar_ = std::make_unique<WorkspaceVariables>(graph_);

  connect(graph_.get(), &TabGraph::node_created, this, [this](NodeId id) {
    auto node = graph_->find_node(id);
    if (node && bridge_.has_node_item(*node)) {
      // A duplicated id: the new node is the latest one of that id.
      const auto nodes = graph_->get_all_nodes();
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if ((*it)->id_in_grid == id && !bridge_.has_node_item(**it)) {
          node = *it;
          break;
        }
    }
    note_places_changed();
    if (!node) return;
    if (bridge_.puts_off_loaded()) {
      detail_.note_items_pending();
      detail_.forget_items_check();
    } else {
      bridge_.attach_node(node);
    }
  });
  connect(graph_.get(), &TabGraph::node_removed, this, [this](int) {
    note_places_changed();
    drop_dead_node_items();
  });
  connect(graph_.get(), &TabGraph::graph_cleared, this, [this] {
    note_places_changed();
    clear_items();
  });
  connect(graph_.get(), &TabGraph::connection_added, this, [this] { note_places_changed(); });
  connect(graph_.get(), &TabGraph::connection_deleted, this, [this] { note_places_changed(); });
  connect(graph_.get(), &TabGraph::comment_box_created, this, [this](NodeId id) {
    bridge_.note_boxes_changed();
    // Boxes of records come in the thousands: put off until the view comes
    // near them.
    if (bridge_.puts_off_loaded()) {
      bridge_.note_boxes_pending();
      detail_.forget_items_check();
      return;
    }
    const auto& boxes = graph_->comment_boxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
      if ((*it)->id_in_grid == id && !(*it)->ui) {
        attach_comment_box(*it);
        break;
      }
  });
  connect(graph_.get(), &TabGraph::comment_box_removed, this, [this](int) { drop_removed_comment_boxes(); });
  connect(graph_.get(), &TabGraph::comment_box_changed, this, [this] { bridge_.note_boxes_changed(); });
  connect(graph_.get(), &TabGraph::broken_connections_found, this, [this](const ordered_json& broken) {
    report_broken_later(broken);
  });
  connect(graph_.get(), &TabGraph::view_state_restored, this, [this] {
    const ViewState state = graph_->view_state;
    set_view_state(state.center_x, state.center_y, state.zoom_level);
  });
  // The theme sizes and colours nodes: the light layers measure and paint
  // anew.
  connect(&DataManager::signals(), &DataSignals::data_updated, this, [this](const QString& key) {
    if (key != "theme") return;
    grid_.take_colors();
    grid_.clear_layers();
    images_.take_theme();
    detail_.take_theme();
    viewport()->update();
  });
  // Undo, redo and the routes change nodes that have no item to tell the
  // view: what the light layers draw is drawn again.
  // Undo and redo may also move nodes or bend points the index knows.
  if (QUndoStack* stack = undo_stack())
    connect(stack, &QUndoStack::indexChanged, this, [this] {
      note_places_changed();
      if (detail_.has_light_layers() && detail_.low_detail()) viewport()->update();
    });
  graph_->set_view(this);
  // A project's tabs are read in full, but only the one on screen needs its
  // thousands of items: the others are built when they are first shown.
  if (Workspace* workspace = graph_->workspace()) {
    if (workspace->is_loading_project() || items_when_shown) bridge_.put_off_items();
    connect(workspace, &Workspace::project_load_finished, this, [this] { build_items_if_shown(); });
  }
  // The tab's nodes, wires and boxes made before the canvas.
  if (bridge_.items_built()) {
    bridge_.put_off_items();
    build_all_items(false);
  }

  setStyleSheet(
      "QScrollBar:vertical { background: transparent; width: 8px; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.1); border-radius: 4px; }"
      "QScrollBar:horizontal { background: transparent; height: 8px; }"
      "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.1); border-radius: 4px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { background: none; border: none; }");
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { remember_view_state(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { remember_view_state(); });
}

bool GridView::idle_work_pending() const {
  return idle_.pending() || (isVisible() && repaint_coming()) || freed_memory_returning();
}

void GridView::bind_deferred_work() {
  using Job = IdleWork::Job;
  // Not held back by a repaint: the band is what a pan into it blits.
  idle_.bind(Job::grid_band, [this] { fill_grid_slice(); }, false);
  idle_.bind(Job::images_ahead, [this] { draw_ahead_slice(); });
  idle_.bind(Job::frames_ahead, [this] { draw_frames_ahead_slice(); });
  idle_.bind(Job::items_near, [this] { build_near_slice(); });
  idle_.bind(Job::old_drawings, [this] { forget_old_drawings_slice(); });
  // The detail switch is CanvasDetail's own.
  // One trim takes several slices' time on a large heap and cannot be cut
  // into steps: it runs apart, the canvas's idle work waiting for it. It
  // holds each arena's lock while it walks it, so it starts once the other
  // jobs are done rather than stall their allocations.
  idle_.bind_last(Job::freed_memory, [] { return_freed_memory_apart(); });
  // A slice's first allocation would wait for the trim's lock, whoever
  // started it.
  idle_.hold_while([] { return freed_memory_returning(); });
  idle_.bind_after(Job::wire_redraw, 0, [this] { _flush_connection_updates(); });
  idle_.bind_after(Job::view_state, 0, [this] { apply_view_state(); });
  idle_.bind_after(Job::focus, 0, [this] { focus_now(); });
  // Once the layout of a window just shown has settled.
  idle_.bind_after(Job::recentre, 100, [this] { _apply_pending_center(); });
  // After the load that found them has shown its tab.
  idle_.bind_after(Job::broken_report, 250, [this] {
    for (const ordered_json& broken : std::exchange(broken_reports_, {})) show_broken_dialog(broken);
  });
}

GridView::~GridView() {
  // The items leave the scene below and after: their deselection must not
  // reach a main window that is going too.
  QObject::disconnect(scene_, &QGraphicsScene::selectionChanged, nullptr, nullptr);
  if (searchable_node_menu_) searchable_node_menu_->close();
  if (variable_menu_) variable_menu_->close();
  bridge_.release_boxes();
  delete event_handler_;
  event_handler_ = nullptr;
  // The items retired and not yet deleted are out of the scene: they go
  // now, while what their deletion may reach is still here.
  item_work_.delete_retired();
  // The scene's items are freed later, in idle slices: a canvas of
  // thousands of nodes takes a few hundred milliseconds to free, and a
  // project opened over it shows first. The model lets go of them now (the
  // tab may get a canvas again at once: a project that failed to open).
  leave_items_to_scene();
  if (graph_->view() == this) graph_->set_view(nullptr);
  scene_->setParent(nullptr);
  retire_scene(std::exchange(scene_, nullptr));
  // Its images are tens of megabytes, freed with it (a project opened over
  // another one closes every tab).
  return_freed_memory_when_idle();
}

void GridView::leave_items_to_scene() {
  // The model's objects point at items of this canvas alone while it is the
  // graph's; otherwise at those of this scene only.
  const bool graphs_own = graph_->view() == this || !graph_->view();
  const auto ours = [this, graphs_own](auto* view) {
    if (!view || graphs_own) return view != nullptr;
    auto* item = dynamic_cast<QGraphicsItem*>(view);
    return item && item->scene() == scene_;
  };
  for (const auto& node : graph_->nodes_in_order()) {
    if (ours(node->view())) node->set_view(nullptr);
    PortCategories& ports = node->ports();
    for (auto* list : ports.port_lists())
      for (const auto& port : *list) {
        if (!port) continue;
        if (ours(port->view())) port->set_view(nullptr);
        // Its wires (each seen from both ends).
        for (const auto& wire : port->connections())
          if (wire && ours(wire->view())) wire->set_view(nullptr);
      }
    for (const auto& field : ports.fields)
      if (field && ours(field->view())) field->set_view(nullptr);
    for (const auto& group : node->port_groups())
      if (group && ours(group->group_ui)) group->group_ui = nullptr;
  }
  // The nodes' drawings kept read what the canvas shares while it paints;
  // the light layers draw from the canvas itself, and go with it.
  bridge_.each_node([](const ModelBridge::NodeEntry& entry) {
    if (auto* drawings = dynamic_cast<NodeDrawingCache*>(entry.item->graphicsEffect())) drawings->leave_canvas();
  });
  for (LightLayer* layer : detail_.take_light_layers()) delete layer;
}

GridView* GridView::of_scene(const QGraphicsScene* scene) {
  if (!scene) return nullptr;
  const auto views = scene->views();
  return views.isEmpty() ? nullptr : qobject_cast<GridView*>(views.first());
}

QUndoStack* GridView::undo_stack() {
  if (host_) return &host_->canvas_undo_stack();
  return graph_->workspace() ? &graph_->workspace()->stack() : nullptr;
}

void GridView::_init_scene_and_view() {
  scene_ = new CanvasScene(this);
  setScene(scene_);
  setRenderHint(QPainter::Antialiasing, true);
  setRenderHint(QPainter::TextAntialiasing, true);
  setRenderHint(QPainter::SmoothPixmapTransform, true);
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  viewport()->setMouseTracking(true);
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  const double half = grid_.size() / 2.0;
  scene_->setSceneRect(-half, -half, grid_.size(), grid_.size());
  // Nodes are added in the thousands; the index would only slow that down.
  scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
  // A selected item draws its mark itself.
  connect(scene_, &QGraphicsScene::selectionChanged, this, [this] { release_all_held(); });
  // What the scene changes leaves the zoomed-out frames (removals come as a
  // change of everything).
  connect(scene_, &QGraphicsScene::changed, this,
          [this](const QList<QRectF>& areas) { images_.note_scene_changed(areas); });
}

void GridView::_init_event_handler() {
  event_handler_ = new GridEventHandler(*this);
  connect(event_handler_, &GridEventHandler::zoom_in, this, &GridView::zoom_in);
  connect(event_handler_, &GridEventHandler::zoom_out, this, &GridView::zoom_out);
  connect(event_handler_, &GridEventHandler::add_node, this, &GridView::trigger_add_node_menu);
  connect(event_handler_, &GridEventHandler::pan_view, this, &GridView::pan_view);
  connect(event_handler_, &GridEventHandler::detail_view, this, &GridView::detail_view);
}

void GridView::detail_view(const DetailElement& element) { Q_EMIT detail_panel(element); }

// ---- input forwarding ---------------------------------------------------------------------------

void GridView::focusOutEvent(QFocusEvent* event) {
  // A wire being dragged out of a port is given up with the focus.
  if (scene_) {
    if (auto* port = dynamic_cast<PortUI*>(scene_->mouseGrabberItem())) port->cancel_drag();
  }
  QGraphicsView::focusOutEvent(event);
}

void GridView::mousePressEvent(QMouseEvent* event) {
  make_items_at(event->position());
  // The scene clears the selection at a press on empty canvas unless Ctrl
  // is held; a band drawn with Shift adds to the selection instead.
  QList<QGraphicsItem*> kept;
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) &&
      !itemAt(event->position().toPoint()))
    kept = scene_->selectedItems();
  if (event->button() == Qt::LeftButton) {
    QGraphicsItem* target = itemAt(event->position().toPoint());
    while (target && !node_of_item(target) && !comment_box_of_item(target)) target = target->parentItem();
    if (target && !target->isSelected()) event_handler_->note_unselected_press_target(target);
  }
  QGraphicsView::mousePressEvent(event);
  for (QGraphicsItem* item : kept) item->setSelected(true);
  if (event->button() == Qt::RightButton && event->isAccepted()) return;
  guarded("mouse press", [&] { event_handler_->handle_mouse_press_event(event); });
}

void GridView::mouseMoveEvent(QMouseEvent* event) {
  make_items_at(event->position());
  guarded("mouse move", [&] { event_handler_->handle_mouse_move_event(event); });
  QGraphicsView::mouseMoveEvent(event);
  // The next notch is anchored where the pointer now is: what was made
  // ready for the view after it (nodes' images, frames, grids) is made
  // ready for that view, while the canvas is idle.
  if (event->buttons() == Qt::NoButton) {
    draw_ahead_later();
    draw_frames_ahead_later();
    fill_grid_later();
  }
}

void GridView::mouseReleaseEvent(QMouseEvent* event) {
  guarded("mouse release", [&] { event_handler_->handle_mouse_release_event(event); });
  QGraphicsView::mouseReleaseEvent(event);
}

void GridView::mouseDoubleClickEvent(QMouseEvent* event) {
  make_items_at(event->position());
  guarded("double click", [&] { event_handler_->handle_mouse_double_click_event(event); });
  QGraphicsView::mouseDoubleClickEvent(event);
}

void GridView::keyPressEvent(QKeyEvent* event) {
  guarded("key press", [&] { event_handler_->handle_key_press_event(event); });
  QGraphicsView::keyPressEvent(event);
}

void GridView::wheelEvent(QWheelEvent* event) {
  last_wheel_position_ = event->position();
  guarded("wheel", [&] { event_handler_->handle_wheel_event(event); });
  // The wheel zooms; it never scrolls and never reaches the items.
  event->accept();
}

void GridView::dragEnterEvent(QDragEnterEvent* event) {
  guarded("drag enter", [&] { event_handler_->handle_drag_enter_event(event); });
}
void GridView::dragMoveEvent(QDragMoveEvent* event) {
  make_items_at(event->position());
  guarded("drag move", [&] { event_handler_->handle_drag_move_event(event); });
}
void GridView::dragLeaveEvent(QDragLeaveEvent* event) {
  guarded("drag leave", [&] { event_handler_->handle_drag_leave_event(event); });
}
void GridView::dropEvent(QDropEvent* event) {
  make_items_at(event->position());
  guarded("drop", [&] { event_handler_->handle_drop_event(event); });
}

}  // namespace quorvel::ui
