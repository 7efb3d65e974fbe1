#include "ui/graph/grid_view.h"

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QImage>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsWidget>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <unordered_set>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands_workspace.h"
#include "core/variable_types/VariableType.h"
#include "core/workspace.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/common/once_later.h"
#include "ui/common/unattended.h"
#include "ui/graph/broken_connections_dialog.h"
#include "ui/graph/canvas_host.h"
#include "ui/graph/layout_style_widgets.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/line_grid.h"
#include "ui/palette/variable_menu.h"

namespace quorvel::ui {

namespace {

// The canvas's scene. A render of it can be kept to some node items: the
// drawings made ahead draw those alone.
class CanvasScene : public QGraphicsScene {
 public:
  using QGraphicsScene::QGraphicsScene;
  const std::unordered_set<const QGraphicsItem*>* only = nullptr;

  // The items that meet `area`, drawn on `painter` as the view draws them
  // (no clip of its own, unlike render(), whose clip changes how lines
  // blend).
  void draw_items_in(QPainter* painter, const QRectF& area) {
    QList<QGraphicsItem*> found = items(area, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder);
    if (found.isEmpty()) return;
    // Unused by the scene's drawing (each item's option is worked out there).
    std::vector<QStyleOptionGraphicsItem> options(size_t(found.size()));
    QGraphicsScene::drawItems(painter, int(found.size()), found.data(), options.data(), nullptr);
  }

 protected:
  void drawItems(QPainter* painter, int count, QGraphicsItem* items[], const QStyleOptionGraphicsItem options[],
                 QWidget* widget) override {
    if (!only) return QGraphicsScene::drawItems(painter, count, items, options, widget);
    std::vector<QGraphicsItem*> kept;
    std::vector<QStyleOptionGraphicsItem> kept_options;
    for (int i = 0; i < count; ++i)
      if (only->count(items[i]->topLevelItem())) {
        kept.push_back(items[i]);
        kept_options.push_back(options[i]);
      }
    QGraphicsScene::drawItems(painter, int(kept.size()), kept.data(), kept_options.data(), widget);
  }
};

}  // namespace


namespace {

// ---- module settings ------------------------------------------------------------

const ordered_json* at_path(const ordered_json& document, std::initializer_list<const char*> keys) {
  const ordered_json* at = &document;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
  }
  return at;
}

QColor theme_grid_color(const char* key, const char* fallback) {
  auto theme = DataManager::get_data("theme");
  const ordered_json* value = at_path(*theme, {"components", "node_graph", "grid", key});
  if (value && value->is_string()) return ColorUtils::parse_color(value->get<std::string>());
  // A theme without its grid colours still gets a canvas.
  return QColor(fallback);
}

int grid_setting(const char* key, int fallback) {
  auto config = DataManager::get_data("app_config");
  const ordered_json* value = at_path(*config, {"grid", key});
  return value && value->is_number() ? value->get<int>() : fallback;
}

// Python's floored modulo for a positive divisor.
long long floor_mod(long long value, long long divisor) {
  long long r = value % divisor;
  return r < 0 ? r + divisor : r;
}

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

// The model port behind a palette's source port, or null.
std::shared_ptr<PortLogic> model_port(const std::shared_ptr<PaletteSourcePort>& source) {
  if (auto* over_model = dynamic_cast<PortLogicSource*>(source.get())) return over_model->port();
  return nullptr;
}

// A slot body must not let an exception out into the event loop.
template <typename Body>
void guarded(const char* what, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    std::cerr << "[ERROR] " << what << ": " << error.what() << std::endl;
  }
}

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

GridView::GridView(CanvasHost* host, std::shared_ptr<TabGraph> graph, QWidget* parent)
    : QGraphicsView(parent), host_(host), graph_(std::move(graph)) {
  if (!graph_) throw std::invalid_argument("A canvas needs the graph of its tab");
  // Its node items' layouts each make a hidden window for style queries.
  skip_polish_of_bare_windows();
  // The palette and the variable nodes read the templates.
  give_templates_their_visuals();
  setAcceptDrops(true);
  grid_size_ = grid_setting("size", 16000);
  grid_spacing_ = grid_setting("spacing", 20);
  take_grid_colors();
  _init_scene_and_view();
  _init_event_handler();
  workspace_sidebar_ = std::make_unique<WorkspaceVariables>(graph_);

  connect(graph_.get(), &TabGraph::node_created, this, [this](NodeId id) {
    auto node = graph_->find_node(id);
    if (node && node_items_.count(node.get())) {
      // A duplicated id: the new node is the latest one of that id.
      const auto nodes = graph_->get_all_nodes();
      for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if ((*it)->id_in_grid == id && !node_items_.count(it->get())) {
          node = *it;
          break;
        }
    }
    note_places_changed();
    if (!node) return;
    if (loading_records_ && items_built_) {
      items_pending_ = true;
      last_items_check_.reset();
    } else {
      attach_node(node);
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
    const auto& boxes = graph_->comment_boxes();
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it)
      if ((*it)->id_in_grid == id && !(*it)->ui) {
        attach_comment_box(*it);
        break;
      }
  });
  connect(graph_.get(), &TabGraph::comment_box_removed, this, [this](int) { drop_removed_comment_boxes(); });
  connect(graph_.get(), &TabGraph::broken_connections_found, this, [this](const QString& records) {
    ordered_json broken = ordered_json::parse(records.toStdString(), nullptr, false);
    if (broken.is_discarded()) return;
    QPointer<GridView> self(this);
    QTimer::singleShot(250, this, [self, broken] {
      if (self) self->show_broken_dialog(broken);
    });
  });
  connect(graph_.get(), &TabGraph::view_state_restored, this, [this] {
    const ViewState state = graph_->view_state;
    set_view_state(state.center_x, state.center_y, state.zoom_level);
  });
  // The theme sizes and colours nodes: the light layers measure and paint
  // anew.
  connect(&DataManager::signals(), &DataSignals::data_updated, this, [this](const QString& key) {
    if (key != "theme") return;
    take_grid_colors();
    clear_grid_layers();
    frames_.clear();
    shapes_.clear();
    for (LightLayer* layer : light_layers_) layer->update_theme();
    last_items_check_.reset();
    viewport()->update();
  });
  // Undo, redo and the routes change nodes that have no item to tell the
  // view: what the light layers draw is drawn again.
  // Undo and redo may also move nodes or bend points the index knows.
  if (QUndoStack* stack = undo_stack())
    connect(stack, &QUndoStack::indexChanged, this, [this] {
      note_places_changed();
      if (!light_layers_.empty() && low_detail_) viewport()->update();
    });
  graph_->set_view(this);
  // A project's tabs are read in full, but only the one on screen needs its
  // thousands of items: the others are built when they are first shown.
  if (Workspace* workspace = graph_->workspace()) {
    items_built_ = !workspace->is_loading_project();
    connect(workspace, &Workspace::project_load_finished, this, [this] { build_items_if_shown(); });
  }
  // The tab's nodes, wires and boxes made before the canvas.
  if (items_built_) {
    items_built_ = false;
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

GridView::~GridView() {
  // The items leave the scene below and after: their deselection must not
  // reach a main window that is going too.
  QObject::disconnect(scene_, &QGraphicsScene::selectionChanged, nullptr, nullptr);
  if (graph_->view() == this) graph_->set_view(nullptr);
  if (searchable_node_menu_) searchable_node_menu_->close();
  if (variable_menu_) variable_menu_->close();
  // Wire items go with the scene; the wires must not keep pointing at them.
  for (const auto& connection : graph_->connections())
    if (connection->view() && dynamic_cast<QGraphicsItem*>(connection->view()) &&
        dynamic_cast<QGraphicsItem*>(connection->view())->scene() == scene_)
      connection->set_view(nullptr);
  for (auto& entry : box_items_) entry.box->ui = nullptr;
  delete event_handler_;
  event_handler_ = nullptr;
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
  const double half = grid_size_ / 2.0;
  scene_->setSceneRect(-half, -half, grid_size_, grid_size_);
  // Nodes are added in the thousands; the index would only slow that down.
  scene_->setItemIndexMethod(QGraphicsScene::NoIndex);
  // What the scene changes leaves the zoomed-out frames (removals come as a
  // change of everything).
  connect(scene_, &QGraphicsScene::changed, this, [this](const QList<QRectF>& areas) {
    if (frames_.empty()) return;
    if (areas.size() > 64) {
      QRectF all;
      for (const QRectF& area : areas) all |= area;
      frames_.drop(all);
      return;
    }
    for (const QRectF& area : areas) frames_.drop(area);
  });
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

// ---- items of the model ---------------------------------------------------------------------

void GridView::build_items() { build_all_items(false); }

void GridView::build_all_items(bool only_seen) {
  if (items_built_) return;
  items_built_ = true;
  for (const auto& box : graph_->comment_boxes()) attach_comment_box(box);
  if (only_seen && !graph_->get_all_nodes().empty()) {
    items_pending_ = true;
    make_items_in_view();
    return;
  }
  for (const auto& node : graph_->get_all_nodes()) attach_node(node);
  for (const auto& connection : graph_->connections()) connection_created(connection);
}

bool GridView::item_put_off(const NodeLogic* node) const {
  return items_pending_ && node && node->is_alive() && !node_items_.count(node);
}

QPointF GridView::node_place(const NodeLogic& node) const {
  auto it = node_items_.find(&node);
  return it == node_items_.end() ? QPointF(node.x, node.y) : it->second.item->scenePos();
}

void GridView::make_node_item(const NodePtr& node) {
  if (!node || node_items_.count(node.get())) return;
  attach_node(node);
  auto it = node_items_.find(node.get());
  if (it == node_items_.end()) return;
  stack_in_tab_order(*node, it->second.item);
  const QSizeF size = it->second.item->boundingRect().size();
  const double reach = std::max({node_reach_, size.width(), size.height()});
  // The index's wire areas were widened by the reach it had.
  if (reach > node_reach_) note_places_changed();
  node_reach_ = reach;
  for (const auto& port : node->get_connected_ports())
    for (const auto& wire : port->connections()) connection_created(wire);
}

void GridView::stack_in_tab_order(const NodeLogic& node, QGraphicsItem* item) {
  // Items of one height stack in the order they were added; one made late
  // goes under the items of the nodes that came onto the tab after its own,
  // as when every item is made at once.
  const auto& nodes = graph_->nodes_in_order();
  auto at = std::find_if(nodes.begin(), nodes.end(), [&](const NodePtr& other) { return other.get() == &node; });
  if (at == nodes.end()) return;
  for (auto next = std::next(at); next != nodes.end(); ++next)
    if (auto found = node_items_.find(next->get()); found != node_items_.end()) {
      item->stackBefore(found->second.item);
      return;
    }
}

void GridView::make_node_items(const std::vector<NodePtr>& wanted) {
  // From the last in the tab's order to the first: each one is stacked
  // under an item just made or one already there, a short search.
  std::unordered_set<const NodeLogic*> asked;
  for (const auto& node : wanted) asked.insert(node.get());
  std::vector<NodePtr> in_order;
  for (const auto& node : graph_->nodes_in_order())
    if (asked.count(node.get())) in_order.push_back(node);
  guarded("node items", [&] {
    for (auto it = in_order.rbegin(); it != in_order.rend(); ++it) make_node_item(*it);
  });
}

QRectF GridView::seen_area() const { return mapToScene(viewport()->rect()).boundingRect(); }

QRectF GridView::near_area() const {
  // Near the viewport: half a viewport around it at zoom 1; below it, where
  // a viewport holds more nodes with the square of the zoom, a share falling
  // with that square, never under a tenth (a wheel notch out shows 7.5 %
  // more each way; at zoom 0.5 an eighth is more than a 200-pixel pan).
  const QRectF seen = seen_area();
  const double zoom = std::clamp(zoom_level(), 0.0, 1.0);
  const double share = std::max(0.5 * zoom * zoom, 0.1);
  const double margin_x = seen.width() * share, margin_y = seen.height() * share;
  return seen.adjusted(-margin_x, -margin_y, margin_x, margin_y);
}

void GridView::make_items_in_view() {
  if (!items_pending_ || making_items_ || !items_built_ || passing_through_) return;
  const QRectF seen = seen_area();
  // A repaint of a view that has not moved, over a tab that has not
  // changed, needs nothing new. A change may give a node drawn light a shape
  // not sampled yet (a wire broken, a port's editor shown).
  const bool low = is_low_detail(transform());
  TabStamp tab = tab_stamp();
  tab.places = 0;
  const ItemsCheck now{seen, tab, low};
  if (last_items_check_ && last_items_check_->area.contains(seen) && last_items_check_->tab == now.tab &&
      last_items_check_->low_detail == now.low_detail)
    return;
  if (low) {
    make_shape_samples_in(near_area());
  } else {
    // What shows gets its items now; the rest of the area around it, where
    // a pan or a zoom goes next, while the canvas has nothing else to do.
    make_items_in(seen);
    build_near_later();
  }
  last_items_check_ = now;
}

void GridView::build_near_later() {
  once_later(this, near_build_scheduled_, [this] { build_near_slice(); });
}

void GridView::build_near_slice() {
  if (!items_pending_ || making_items_ || !items_built_ || low_detail_ || !isVisible()) return;
  if (repaint_coming()) return build_near_later();
  const QRectF near = near_area();
  std::vector<NodePtr> wanted = items_wanted_in(near);
  if (wanted.empty()) return;
  // Nearest the view first, a few milliseconds at a time: input and
  // repaints come in between.
  const QPointF centre = near.center();
  auto distance = [&](const NodePtr& node) {
    const QPointF d = QPointF(node->x, node->y) - centre;
    return d.x() * d.x() + d.y() * d.y();
  };
  std::sort(wanted.begin(), wanted.end(),
            [&](const NodePtr& a, const NodePtr& b) { return distance(a) < distance(b); });
  QElapsedTimer clock;
  clock.start();
  size_t made = 0;
  making_items_ = true;
  guarded("node items", [&] {
    while (made < wanted.size() && clock.elapsed() < NEAR_BUILD_SLICE_MS) make_node_item(wanted[made++]);
  });
  making_items_ = false;
  note_put_off();
  if (made < wanted.size()) build_near_later();
}

void GridView::ensure_light_layers() {
  if (!light_layers_.empty()) return;
  for (auto part : {LightLayer::Part::wires, LightLayer::Part::bend_points, LightLayer::Part::nodes}) {
    auto* layer = new LightLayer(*this, part);
    scene_->addItem(layer);
    light_layers_.push_back(layer);
  }
}

const PlaceIndex& GridView::places() {
  if (!places_dirty_) return places_;
  places_dirty_ = false;
  places_.clear();
  size_t order = 0;
  for (const auto& node : graph_->nodes_in_order()) places_.add({node.get(), node_place(*node), order++});
  // A wire's area covers where its drawing and the searches for it (the
  // view's for wires that may cross it, the pointer's) may reach.
  const LightAnchors anchors(*this);
  order = 0;
  for (const auto& wire : graph_->connections()) {
    const size_t rank = order++;
    const auto span = anchors.place_span(*wire);
    if (!span) continue;
    const double length = span->width() + span->height();
    const QRectF crossing = span->adjusted(-length, 0, length + node_reach_, node_reach_);
    places_.add({wire.get(), crossing | anchors.rough_bounds(*wire), rank});
  }
  return places_;
}

void GridView::note_put_off() {
  if (node_items_.size() >= graph_->node_count()) items_pending_ = false;
}

std::vector<const NodeLogic*> GridView::light_nodes_in(const QRectF& area) {
  std::vector<const NodeLogic*> found;
  for (const PlaceIndex::Node* entry : places().nodes_in(area))
    if (item_put_off(entry->node)) found.push_back(entry->node);
  return found;
}

std::vector<const Connection*> GridView::light_wires_meeting(const QRectF& area) {
  std::vector<const Connection*> found;
  for (const PlaceIndex::Wire* entry : places().wires_meeting(area))
    if (!entry->wire->view()) found.push_back(entry->wire);
  return found;
}

std::uint64_t GridView::light_generation() const {
  auto now = std::make_tuple(tab_stamp(), node_items_.size(), moves_);
  if (light_state_ != now) {
    light_state_ = now;
    ++light_generation_;
  }
  return light_generation_;
}

// The model's own holder of a node the index names.
static GridView::NodePtr held(const NodeLogic* node) {
  return node ? const_cast<NodeLogic*>(node)->weak_from_this().lock() : nullptr;
}

void GridView::make_shape_samples_in(const QRectF& near) {
  if (!items_pending_ || making_items_ || !items_built_) return;
  ensure_light_layers();
  making_items_ = true;
  const QRectF places_rect = near.adjusted(-node_reach_, -node_reach_, 0, 0);
  std::vector<NodePtr> samples;
  std::unordered_set<std::string> sampled;
  for (const PlaceIndex::Node* entry : places().nodes_in(places_rect)) {
    if (!item_put_off(entry->node) || light_shape(*entry->node)) continue;
    std::string key = NodeShapes::key_of(*entry->node);
    if (!sampled.insert(std::move(key)).second) continue;
    if (auto node = held(entry->node)) samples.push_back(node);
  }
  make_node_items(samples);
  note_put_off();
  making_items_ = false;
}

void GridView::note_places_changed() {
  places_dirty_ = true;
  ++places_changes_;
}

GridView::TabStamp GridView::tab_stamp() const {
  TabStamp stamp;
  stamp.places = places_changes_;
  if (Workspace* workspace = graph_->workspace()) {
    stamp.edits = workspace->edit_generation();
    stamp.undo_index = workspace->stack().index();
    stamp.undo_count = workspace->stack().count();
  }
  stamp.wires = wires_announced_;
  stamp.nodes = graph_->node_count();
  stamp.shape_clears = shapes_.clears();
  return stamp;
}

const NodeShape* GridView::light_shape(const NodeLogic& node) const {
  const TabStamp stamp = tab_stamp();
  if (found_shapes_stamp_ != stamp) {
    found_shapes_.clear();
    found_shapes_stamp_ = stamp;
  }
  // A shape not known yet is looked for again: its sample item comes soon.
  const NodeShape*& found = found_shapes_[&node];
  if (!found) found = shapes_.find(node);
  return found;
}

void GridView::make_items_at(QPointF view_pos) {
  if (!items_pending_ || !low_detail_ || making_items_ || !items_built_) return;
  const double zoom = std::max(zoom_level(), 1e-6);
  // A few pixels around the pointer, as far as a wire's hover reaches.
  const double r = 6.0 / zoom;
  const QPointF at = mapToScene(view_pos.toPoint());
  const QRectF spot(at.x() - r, at.y() - r, 2 * r, 2 * r);
  std::vector<NodePtr> wanted;
  const QRectF places_rect(at.x() - node_reach_ - r, at.y() - node_reach_ - r, node_reach_ + 2 * r,
                           node_reach_ + 2 * r);
  for (const PlaceIndex::Node* entry : places().nodes_in(places_rect)) {
    const NodeLogic* node = entry->node;
    if (!item_put_off(node)) continue;
    const NodeShape* shape = light_shape(*node);
    const QSizeF size = shape ? shape->size : QSizeF(node_reach_, node_reach_);
    if (QRectF(QPointF(node->x, node->y), size).intersects(spot))
      if (auto held_node = held(node)) wanted.push_back(held_node);
  }
  LightAnchors anchors(*this);
  for (const PlaceIndex::Wire* entry : places().wires_meeting(spot)) {
    const Connection& wire = *entry->wire;
    if (wire.view() || !anchors.rough_bounds(wire).contains(at)) continue;
    const auto lines = anchors.wire_lines(wire);
    if (!lines) continue;
    const bool near_line = std::any_of(lines->begin(), lines->end(), [&](const QLineF& line) {
      return ConnectionUI::_point_line_distance(at, line.p1(), line.p2()) <= 2 * r;
    });
    if (!near_line) continue;
    for (const auto& port : {wire.start_port(), wire.end_port()})
      if (auto node = port ? port->parent_node() : nullptr; node && item_put_off(node.get())) wanted.push_back(node);
  }
  if (wanted.empty()) return;
  making_items_ = true;
  make_node_items(wanted);
  making_items_ = false;
}

void GridView::make_items_in(const QRectF& near) {
  if (!items_pending_ || making_items_ || !items_built_) return;
  making_items_ = true;
  make_node_items(items_wanted_in(near));
  note_put_off();
  making_items_ = false;
}

std::vector<GridView::NodePtr> GridView::items_wanted_in(const QRectF& near) {
  // A node stands right and down of its place: it reaches in from up to
  // a node's reach up and left.
  const QRectF places_rect = near.adjusted(-node_reach_, -node_reach_, 0, 0);
  // A node of a measured shape is wanted where its body, with room for its
  // glow and shadow, meets the area; another one where it may.
  const QRectF reached = near.adjusted(-DRAWN_OUTSIDE, -DRAWN_OUTSIDE, DRAWN_OUTSIDE, DRAWN_OUTSIDE);
  std::vector<NodePtr> wanted;
  for (const PlaceIndex::Node* entry : places().nodes_in(places_rect)) {
    if (!item_put_off(entry->node)) continue;
    if (const NodeShape* shape = light_shape(*entry->node))
      if (!QRectF(QPointF(entry->node->x, entry->node->y), shape->size).intersects(reached)) continue;
    if (auto node = held(entry->node)) wanted.push_back(node);
  }
  // A wire between two nodes out of view may still cross it. Where both
  // ends can be placed, its curve stays within its control points; else
  // the bounds of its ends and bend points, widened by a node's reach and,
  // sideways, by its length (where a curve's handles can take it).
  LightAnchors places_of(*this);
  for (const PlaceIndex::Wire* entry : places().wires_meeting(near)) {
    const Connection& wire = *entry->wire;
    auto start = wire.start_port(), end = wire.end_port();
    auto from = start ? start->parent_node() : nullptr;
    auto to = end ? end->parent_node() : nullptr;
    if (!from || !to || (!item_put_off(from.get()) && !item_put_off(to.get()))) continue;
    std::optional<QRectF> curve;
    const auto s = places_of.of(*start), e = places_of.of(*end);
    if (s && e)
      try {
        curve = ConnectionUI::route_path(*s, *e, wire.bend_points, *start, end.get()).controlPointRect();
      } catch (const WireSettingsError&) {
      }
    if (curve) {
      if (!curve->adjusted(-DRAWN_OUTSIDE, -DRAWN_OUTSIDE, DRAWN_OUTSIDE, DRAWN_OUTSIDE).intersects(near)) continue;
    } else {
      const QRectF places_span = *places_of.place_span(wire);
      const double length = places_span.width() + places_span.height();
      const QRectF span = places_span.adjusted(-length, 0, length + node_reach_, node_reach_);
      if (!span.intersects(near)) continue;
    }
    if (item_put_off(from.get())) wanted.push_back(from);
    if (item_put_off(to.get())) wanted.push_back(to);
  }
  // Once each.
  std::unordered_set<const NodeLogic*> listed;
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [&](const NodePtr& node) { return !listed.insert(node.get()).second; }),
               wanted.end());
  return wanted;
}

void GridView::build_items_if_shown() {
  if (items_built_ || !isVisible()) return;
  if (Workspace* workspace = graph_->workspace(); workspace && workspace->is_loading_project()) return;
  build_all_items(true);
}

void GridView::attach_node(const NodePtr& node) {
  if (!items_built_ || !node || node_items_.count(node.get())) return;
  QGraphicsItem* item = node_item_maker()(*this, node);
  if (!item) return;
  if (!item->scene()) scene_->addItem(item);
  // Its size now rather than at the next layout pass: a node made for a
  // repaint is drawn by that repaint, and the reach below is its own.
  if (auto* widget = dynamic_cast<QGraphicsWidget*>(item); widget && widget->layout()) widget->layout()->activate();
  node_items_[node.get()] = NodeEntry{node, item};
  item_nodes_[item] = node.get();
  if (auto* node_ui = dynamic_cast<NodeUI*>(item))
    node_ui->setGraphicsEffect(new NodeDrawingCache(drawings_, *node_ui));
  // Nodes of its shape drawn without items take its measures.
  if (items_pending_) shapes_.measure(*node, *item);
  if (low_detail_)
    if (auto* node_ui = dynamic_cast<NodeUI*>(item)) node_ui->set_low_detail(true);
}

void GridView::apply_detail_level() {
  // The nodes' kept drawings of the scale left serve no repaint any more.
  // The scale left keeps them: a notch back there blits them.
  const double scale = transform().m11();
  if (scale != drawings_scale_) {
    const double left = std::exchange(drawings_scale_, scale);
    for (const auto& [raw, entry] : node_items_)
      if (auto* kept = dynamic_cast<NodeDrawingCache*>(entry.item->graphicsEffect()))
        kept->forget_unless_scale(scale, left);
  }
  const bool low = is_low_detail(transform());
  if (low == low_detail_) return;
  low_detail_ = low;
  detail_lagging_ = !node_items_.empty();
  detail_kept_area_ = QRectF();
}

void GridView::keep_detail_near_view() {
  if (!detail_lagging_) return;
  // The view and a pan's first steps around it; a node's place is its top
  // left corner.
  const QRectF seen = seen_area();
  const double margin = 0.25 * std::max(seen.width(), seen.height());
  const QRectF near = seen.adjusted(-margin, -margin, margin, margin);
  if (detail_kept_area_.contains(near)) return;
  for (const PlaceIndex::Node* entry : places().nodes_in(near.adjusted(-node_reach_, -node_reach_, 0, 0))) {
    const auto it = node_items_.find(entry->node);
    if (it == node_items_.end()) continue;
    if (auto* node_ui = dynamic_cast<NodeUI*>(it->second.item)) node_ui->set_low_detail(low_detail_);
  }
  detail_kept_area_ = near;
}

void GridView::drop_dead_node_items() {
  for (auto it = node_items_.begin(); it != node_items_.end();) {
    if (it->second.node->is_alive()) {
      ++it;
      continue;
    }
    QGraphicsItem* item = it->second.item;
    item_nodes_.erase(item);
    it = node_items_.erase(it);
    if (item->scene()) item->scene()->removeItem(item);
    delete item;
  }
}

void GridView::attach_comment_box(const CommentBoxLogic::Ptr& box) {
  if (!items_built_) return;
  QGraphicsItem* item = comment_box_item_maker()(*this, box);
  if (!item) return;
  if (!item->scene()) scene_->addItem(item);
  box->ui = item;
  box_items_.push_back(BoxEntry{box, item});
}

void GridView::drop_removed_comment_boxes() {
  const auto& live = graph_->comment_boxes();
  for (auto it = box_items_.begin(); it != box_items_.end();) {
    if (std::find(live.begin(), live.end(), it->box) != live.end()) {
      ++it;
      continue;
    }
    if (it->item->scene()) it->item->scene()->removeItem(it->item);
    delete it->item;
    it->box->ui = nullptr;
    it = box_items_.erase(it);
  }
}

void GridView::clear_items() {
  items_pending_ = false;
  drop_dead_node_items();
  drop_removed_comment_boxes();
  pending_connection_updates_.clear();
}

void GridView::connection_created(const std::shared_ptr<Connection>& connection) {
  ++wires_announced_;
  // A wire dragged out of a port already has its item.
  if (!items_built_ || !connection || connection->view()) return;
  // Made with the item of the end still put off.
  for (const auto& port : {connection->start_port(), connection->end_port()})
    if (port && item_put_off(port->parent_node().get())) return;
  QGraphicsItem* item = nullptr;
  // The model is in the middle of connecting: a failing item must not undo that.
  guarded("wire item", [&] { item = connection_item_maker()(*this, connection); });
  if (!item) return;
  if (!item->scene()) scene_->addItem(item);
  connection->update_path();
}

QGraphicsItem* GridView::node_item(const NodeLogic& node) const {
  // Asking for an item is a reason to build them; the lookup stays a lookup
  // for its callers.
  auto* self = const_cast<GridView*>(this);
  if (!items_built_) self->build_all_items(false);
  if (item_put_off(&node))
    if (auto held = const_cast<NodeLogic&>(node).weak_from_this().lock()) {
      // With the nodes at the far ends of its wires: a node asked for is
      // drawn (screenshots, focus) with its wires.
      self->make_node_item(held);
      for (const auto& port : held->get_connected_ports())
        for (const auto& wire : port->connections())
          if (auto far = wire->get_other_port(port.get())) self->make_node_item(far->parent_node());
    }
  auto it = node_items_.find(&node);
  return it == node_items_.end() ? nullptr : it->second.item;
}

QGraphicsItem* GridView::item_of(const NodeLogic& node) {
  auto* graph = dynamic_cast<TabGraph*>(node.graph_host());
  auto* canvas = graph ? dynamic_cast<GridView*>(graph->view()) : nullptr;
  return canvas ? canvas->node_item(node) : dynamic_cast<QGraphicsItem*>(node.view());
}

QGraphicsItem* GridView::connection_item(const Connection& connection) const {
  if (!items_built_) const_cast<GridView*>(this)->build_all_items(false);
  for (const auto& port : {connection.start_port(), connection.end_port()})
    if (auto node = port ? port->parent_node() : nullptr) node_item(*node);
  return dynamic_cast<QGraphicsItem*>(connection.view());
}

QGraphicsItem* GridView::comment_box_item(const CommentBoxLogic& box) const {
  if (!items_built_) const_cast<GridView*>(this)->build_all_items(false);
  for (const auto& entry : box_items_)
    if (entry.box.get() == &box) return entry.item;
  return nullptr;
}

GridView::NodePtr GridView::node_of_item(QGraphicsItem* item) {
  auto it = item_nodes_.find(item);
  return it == item_nodes_.end() ? nullptr : node_items_.at(it->second).node;
}

CommentBoxLogic::Ptr GridView::comment_box_of_item(QGraphicsItem* item) {
  for (const auto& entry : box_items_)
    if (entry.item == item) return entry.box;
  return nullptr;
}

// ---- grid ---------------------------------------------------------------------------------------

GridView::GridLines GridView::grid_lines_for(const QRectF& rect) const {
  GridLines lines;
  const long long spacing = grid_spacing_;
  if (spacing <= 0) return lines;
  const long long major = 5 * spacing;
  const long long left_edge = static_cast<long long>(std::trunc(rect.left()));
  const long long top_edge = static_cast<long long>(std::trunc(rect.top()));
  const long long right = static_cast<long long>(std::trunc(rect.right()));
  const long long bottom = static_cast<long long>(std::trunc(rect.bottom()));
  const long long left = left_edge - floor_mod(left_edge, spacing);
  const long long top = top_edge - floor_mod(top_edge, spacing);
  for (long long x = left; x < right; x += spacing)
    (floor_mod(x, major) == 0 ? lines.major : lines.minor)
        .append(QLineF(double(x), rect.top(), double(x), rect.bottom()));
  for (long long y = top; y < bottom; y += spacing)
    (floor_mod(y, major) == 0 ? lines.major : lines.minor)
        .append(QLineF(rect.left(), double(y), rect.right(), double(y)));
  return lines;
}

void GridView::take_grid_colors() {
  grid_background_ = theme_grid_color("background_color", "#141417");
  const QColor line = theme_grid_color("line_color", "#26262b");
  // Every fifth line half way to the background: the grid's look as it
  // ships.
  const QColor major((line.red() + grid_background_.red()) / 2, (line.green() + grid_background_.green()) / 2,
                     (line.blue() + grid_background_.blue()) / 2, line.alpha());
  grid_pen_light_ = QPen(line);
  grid_pen_dark_ = QPen(major);
}

void GridView::draw_grid_lines(QPainter& painter, const QRectF& rect) const {
  const GridLines lines = grid_lines_for(rect);
  // Into an image (the kept grid's), from the coverage of a row and a column
  // of the lines: a view zoomed out holds a thousand lines, each drawn over
  // the whole of it otherwise.
  if (draw_line_grid(painter, rect, grid_background_, {{grid_pen_light_, lines.minor}, {grid_pen_dark_, lines.major}}))
    return;
  // In whole device pixels: the edges of an exposed rectangle would
  // otherwise blend with what lies under them.
  const QRect device_area = painter.deviceTransform().mapRect(rect).toAlignedRect();
  painter.save();
  painter.resetTransform();
  painter.fillRect(device_area, grid_background_);
  painter.restore();
  painter.setPen(grid_pen_light_);
  painter.drawLines(lines.minor);
  painter.setPen(grid_pen_dark_);
  painter.drawLines(lines.major);
}

void GridView::drawBackground(QPainter* painter, const QRectF& rect) {
  if (painter->device() == viewport() && !drawing_frame_) {
    const NodeDrawingCache::Inherited state = NodeDrawingCache::Inherited::of(*painter);
    if (viewport_painter_state_ != state) viewport_painter_state_ = state;
  }
  // Thousands of thin antialiased lines cost more than the rest of a
  // repaint: they are drawn once per scale (a tile of major cells, or the
  // newly exposed part of the view) and blitted while the view scrolls.
  QElapsedTimer clock;
  clock.start();
  take_grid_layer_of(painter->worldTransform().m11());
  grid_layer_.paint(*painter, rect, 5.0 * grid_spacing_, grid_drawing(), grid_background_.alpha() == 255);
  background_ms_ = double(clock.nsecsElapsed()) / 1e6;
  fill_grid_later();
}

CachedLayer::Draw GridView::grid_drawing() const {
  return [this](QPainter& target, const QRectF& area) { draw_grid_lines(target, area); };
}

void GridView::fill_grid_later() {
  once_later(this, grid_fill_scheduled_, [this] { fill_grid_slice(); });
}

void GridView::fill_grid_slice() {
  if (!isVisible()) return;
  QElapsedTimer clock;
  clock.start();
  const CachedLayer::Draw draw = grid_drawing();
  while (grid_layer_.fill_ahead(draw))
    if (clock.nsecsElapsed() >= GRID_FILL_SLICE_NS) {
      fill_grid_later();
      return;
    }
}

void GridView::draw_ahead_later() {
  if (!ahead_draw_scheduled_ && isVisible() && !low_detail_ && drawings_.viewport_state)
    once_later(this, ahead_draw_scheduled_, [this] { draw_ahead_slice(); });
}

bool GridView::repaint_coming() const { return viewportTransform() != last_painted_view_; }

void GridView::draw_ahead_slice() {
  if (!isVisible() || !items_built_ || low_detail_ || !drawings_.viewport_state) return;
  if (repaint_coming()) return draw_ahead_later();
  // First the nodes a pan brings in (a band around the view, as it is),
  // then those the next notch shows.
  struct Target {
    QTransform view;
    QRectF area;
    QRectF skipped;  // drawn by the view's own repaints
    bool this_scale;
    bool in = false;
  };
  std::vector<Target> targets;
  const double zoom = std::max(zoom_level(), 1e-6);
  const QRectF seen = seen_area();
  const double band = AHEAD_PAN_PIXELS / zoom;
  targets.push_back({viewportTransform(), seen.adjusted(-band, -band, band, band), seen, true});
  std::vector<bool> ways{false};
  if (last_notch_in_) ways.insert(ways.begin(), true);
  for (const bool in : ways)
    if (const std::optional<QTransform> next = view_after_notch(in ? ZOOM_IN_FACTOR : ZOOM_OUT_FACTOR);
        next && !is_low_detail(*next))
      targets.push_back({*next, next->inverted().mapRect(QRectF(viewport()->rect())), QRectF(), false, in});
  QElapsedTimer clock;
  clock.start();
  // The render's own mapping is the identity (its source is its target):
  // each node's transform there is its place in the scene.
  QImage nowhere(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&nowhere);
  auto* scene = static_cast<CanvasScene*>(scene_);
  for (const Target& target : targets) {
    const QPointF centre = target.area.center();
    std::vector<std::pair<double, QGraphicsItem*>> wanted;
    for (const auto& [raw, entry] : node_items_) {
      QGraphicsItem* item = entry.item;
      auto* kept = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect());
      if (!kept || !item->isVisible()) continue;
      const QRectF bounds = item->sceneBoundingRect();
      if (!bounds.intersects(target.area) || bounds.intersects(target.skipped) ||
          kept->has_image_for(item->sceneTransform() * target.view))
        continue;
      const QPointF d = bounds.center() - centre;
      wanted.emplace_back(d.x() * d.x() + d.y() * d.y(), item);
    }
    // Nearest the view's centre first, a few milliseconds at a time: input
    // and repaints come in between.
    std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    drawings_.ahead_to_view = target.view;
    drawings_.ahead_this_scale = target.this_scale;
    drawings_.ahead_in = target.in;
    size_t done = 0;
    // A few nodes to a render: each looks for its items over the whole
    // scene.
    constexpr size_t batch = 6;
    while (done < wanted.size() && clock.elapsed() < AHEAD_DRAW_SLICE_MS) {
      std::unordered_set<const QGraphicsItem*> only;
      QRectF source;
      for (; done < wanted.size() && only.size() < batch; ++done) {
        only.insert(wanted[done].second);
        source |= wanted[done].second->sceneBoundingRect();
      }
      scene->only = &only;
      guarded("drawing ahead", [&] { scene->render(&painter, source, source, Qt::IgnoreAspectRatio); });
      scene->only = nullptr;
    }
    drawings_.ahead_to_view.reset();
    drawings_.ahead_this_scale = false;
    drawings_.ahead_in = false;
    if (done < wanted.size()) return draw_ahead_later();
  }
}

// ---- the zoomed-out view's frames --------------------------------------------------------------

void GridView::set_keeps_frames(bool keep) {
  frames_on_ = keep;
  viewport()->update();
}

bool GridView::has_frame_for(const QTransform& view) const {
  const ViewFrames::Frame* frame = frames_.find(view);
  return frame && frame->view == view && (QRegion(viewport()->rect()) - frame->valid).isEmpty();
}

bool GridView::frames_can_draw(const QTransform& view) const {
  return frames_on_ && is_low_detail(view) && viewport_painter_state_ && grid_background_.alpha() == 255 &&
         viewport()->devicePixelRatio() == 1.0 && isVisible();
}

bool GridView::frames_usable() const { return low_detail_ && frames_can_draw(viewportTransform()); }

std::vector<double> GridView::frame_scales() const {
  std::vector<double> scales{zoom_level()};
  for (double factor : {ZOOM_OUT_FACTOR, ZOOM_IN_FACTOR}) scales.push_back(zoom_level() * bounded_zoom_factor(zoom_level(), factor));
  return scales;
}

namespace {

// The rectangles of a region gathered into a few, each with its bounds not
// much larger than what it covers: every part drawn walks the scene's items.
std::vector<std::pair<QRect, QRegion>> clustered(const QRegion& region) {
  struct Cluster {
    QRect bounds;
    QRegion part;
    long long covered;
  };
  std::vector<Cluster> clusters;
  for (const QRect& rect : region) {
    const long long area = static_cast<long long>(rect.width()) * rect.height();
    bool joined = false;
    for (Cluster& cluster : clusters) {
      const QRect both = cluster.bounds | rect;
      if (static_cast<long long>(both.width()) * both.height() <= 2 * (cluster.covered + area) + 64 * 64) {
        cluster.bounds = both;
        cluster.part += rect;
        cluster.covered += area;
        joined = true;
        break;
      }
    }
    if (!joined) clusters.push_back({rect, QRegion(rect), area});
  }
  std::vector<std::pair<QRect, QRegion>> out;
  for (const Cluster& cluster : clusters) out.emplace_back(cluster.bounds, cluster.part);
  return out;
}

}  // namespace

ViewFrames::Frame& GridView::frame_at(const QTransform& view) {
  return frames_.at(view, viewport()->size(), 1.0, frame_scales(),
                    [this](const QTransform& drawn_under, QSize pixels) { return cut_at_edges(drawn_under, pixels); });
}

QRegion GridView::cut_at_edges(const QTransform& view, QSize pixels) {
  const QRect device(QPoint(0, 0), pixels);
  const QRectF seen = exposed_scene_rect(view, device);
  const double pixel = 1.0 / std::max(view.m11(), 1e-6);
  // Just inside the edges: what reaches there may have been cut.
  const QRectF inside = seen.adjusted(2 * pixel, 2 * pixel, -2 * pixel, -2 * pixel);
  QRegion cut;
  const auto add = [&](const QRectF& bounds) {
    if (bounds.intersects(seen) && !inside.contains(bounds))
      cut += view.mapRect(bounds).toAlignedRect().adjusted(-3, -3, 3, 3) & device;
  };
  const QRectF edges[] = {QRectF(seen.left() - pixel, seen.top(), 3 * pixel, seen.height()),
                          QRectF(seen.right() - 2 * pixel, seen.top(), 3 * pixel, seen.height()),
                          QRectF(seen.left(), seen.top() - pixel, seen.width(), 3 * pixel),
                          QRectF(seen.left(), seen.bottom() - 2 * pixel, seen.width(), 3 * pixel)};
  const double pen = 0.5 * wire_settings().require_line_width() + pixel;
  const double knot = wire_settings().require_point_radius() + pixel;
  LightAnchors anchors(*this);
  std::unordered_set<const Connection*> seen_wires;
  for (const QRectF& edge : edges)
    for (const PlaceIndex::Wire* entry : places().wires_meeting(edge)) {
      const Connection& wire = *entry->wire;
      if (!seen_wires.insert(&wire).second) continue;
      std::optional<QList<QLineF>> lines;
      if (auto* item = dynamic_cast<ConnectionUI*>(wire.view())) {
        lines.emplace();
        for (const QLineF& line : item->low_detail_lines()) lines->append(item->sceneTransform().map(line));
      } else if (const QList<QLineF>* kept = light_layers_.empty() ? nullptr : light_layers_.front()->kept_lines(wire)) {
        lines = *kept;
      } else {
        lines = anchors.wire_lines(wire);
      }
      if (lines)
        for (const QLineF& line : *lines) add(QRectF(line.p1(), line.p2()).normalized().adjusted(-pen, -pen, pen, pen));
      for (const QPointF& point : wire.bend_points) add(QRectF(point.x() - knot, point.y() - knot, 2 * knot, 2 * knot));
    }
  for (const auto& entry : box_items_) add(entry.item->sceneBoundingRect());
  return cut;
}

QRectF GridView::exposed_scene_rect(const QTransform& view, const QRect& pixels) const {
  if (view == viewportTransform()) return mapToScene(pixels).boundingRect();
  return view.inverted().map(QPolygonF(QRectF(pixels))).boundingRect();
}

std::uint64_t GridView::light_marks_in(const QRectF& area) {
  // The marks a light node shows (its error outline and glow) come from its
  // model, which tells no view when they change.
  std::uint64_t marks = 0;
  for (const NodeLogic* node : light_nodes_in(area.adjusted(-node_reach_, -node_reach_, 0, 0)))
    if (node->error_state) marks = marks * 1000003u + std::uint64_t(reinterpret_cast<std::uintptr_t>(node));
  return marks;
}

void GridView::keep_frames_content() {
  QRectF area = seen_area();
  frames_.each([&](const ViewFrames::Frame& frame) {
    area |= frame.view.inverted().mapRect(QRectF(frame.image.rect()));
  });
  if (frames_state_ != viewport_painter_state_) {
    frames_state_ = viewport_painter_state_;
    frames_.clear();
  }
  const FramesContent now{light_generation(), light_marks_in(area)};
  if (frames_content_ == now) return;
  frames_content_ = now;
  frames_.drop_drawn();
}

bool GridView::paint_from_frames(QPaintEvent* event) {
  if (drawing_frame_ || !frames_usable()) return false;
  background_ms_ = 0;
  // A repaint asked for right after a change (a grab, a screenshot) comes
  // before the scene passed its changes on: they reach the frames first.
  for (int round = 0; round < 2; ++round) QCoreApplication::sendPostedEvents(scene_, QEvent::MetaCall);
  keep_frames_content();
  ViewFrames::Frame& frame = frame_at(viewportTransform());
  take_grid_layer_of(frame.view.m11());
  draw_into_frame(frame, event->region() - frame.valid, grid_layer_, false);
  QPainter painter(viewport());
  painter.drawImage(QPoint(0, 0), frame.image);
  return true;
}

void GridView::draw_into_frame(ViewFrames::Frame& frame, const QRegion& todo, CachedLayer& grid, bool ground_only) {
  const QRegion bare = todo - frame.ground;
  if (todo.isEmpty() || (ground_only && bare.isEmpty())) return;
  const QScopedValueRollback<bool> drawing(drawing_frame_, true);
  const QRect whole = frame.image.rect();
  const QRectF seen = exposed_scene_rect(frame.view, whole);
  QElapsedTimer clock;
  clock.start();
  double grid_ns = 0;
  // The grid over the whole view, as the viewport's repaint draws it (a
  // grid drawn over a part of the view ends at that part's edges), on the
  // pixels of `part`: the kept grid is blitted, which a clip does not
  // change.
  const auto draw_grid = [&](QPainter& painter, const QRegion& part, bool clip) {
    clock.restart();
    painter.save();
    if (clip) {
      painter.resetTransform();
      painter.setClipRegion(part);
      painter.setWorldTransform(frame.view);
    }
    grid.paint(painter, seen, 5.0 * grid_spacing_, grid_drawing(), true);
    painter.restore();
    grid_ns += double(clock.nsecsElapsed());
  };
  const auto draw_items = [&](QPainter& painter, const QRect& part) {
    // With what lies just outside the pixels drawn and reaches into them
    // (antialiased edges; the culls of the light layers are in scene
    // units).
    const QRectF area = exposed_scene_rect(frame.view, part.adjusted(-4, -4, 4, 4));
    const QScopedValueRollback<QRectF> limit(light_render_area_, area);
    guarded("frame", [&] { static_cast<CanvasScene*>(scene_)->draw_items_in(&painter, area); });
  };
  if ((QRegion(whole) - todo).isEmpty()) {
    // The whole frame, in place.
    QPainter painter(&frame.image);
    viewport_painter_state_->give(painter);
    painter.setWorldTransform(frame.view);
    if (!bare.isEmpty()) draw_grid(painter, whole, false);
    if (!ground_only) draw_items(painter, whole);
  } else {
    // A part: drawn unclipped into the scratch image, over the grid (or the
    // frame's own where it holds the grid alone), a few rectangles at a time,
    // each copied back before the next is drawn over it.
    if (frame_scratch_.size() != frame.image.size() || frame_scratch_.format() != frame.image.format())
      frame_scratch_ = QImage(frame.image.size(), frame.image.format());
    for (const auto& [bounds, part] : clustered(ground_only ? bare : todo)) {
      {
        QPainter painter(&frame_scratch_);
        viewport_painter_state_->give(painter);
        if (const QRegion grounded = part & frame.ground; !grounded.isEmpty()) {
          painter.setCompositionMode(QPainter::CompositionMode_Source);
          for (const QRect& rect : grounded) painter.drawImage(rect, frame.image, rect);
          painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        painter.setWorldTransform(frame.view);
        if (const QRegion plain = part - frame.ground; !plain.isEmpty()) draw_grid(painter, plain, true);
        if (!ground_only) draw_items(painter, bounds);
      }
      QPainter copy(&frame.image);
      copy.setCompositionMode(QPainter::CompositionMode_Source);
      for (const QRect& rect : part) copy.drawImage(rect, frame_scratch_, rect);
    }
  }
  if (&grid == &grid_layer_) background_ms_ = grid_ns / 1e6;
  if (ground_only) {
    frame.ground += bare;
  } else {
    frame.ground -= todo;
    frame.valid += todo;
  }
}

void GridView::draw_frames_ahead_later() {
  if (frames_on_ && isVisible() && viewport_painter_state_ && !frames_ahead_scheduled_)
    once_later(this, frames_ahead_scheduled_, [this] { draw_frames_ahead_slice(); });
}

void GridView::draw_frames_ahead_slice() {
  if (!frames_on_ || !isVisible() || !viewport_painter_state_ || !items_built_) return;
  if (repaint_coming()) return draw_frames_ahead_later();
  QElapsedTimer clock;
  clock.start();
  keep_frames_content();
  const QRect whole = viewport()->rect();
  for (int way = 0; way < 2; ++way) {
    const std::optional<QTransform> next = view_after_notch(way == 0 ? ZOOM_OUT_FACTOR : ZOOM_IN_FACTOR);
    if (!next || !frames_can_draw(*next)) continue;
    ViewFrames::Frame& frame = frame_at(*next);
    CachedLayer& grid = ahead_grid_layers_[way];
    ahead_grid_scales_[way] = next->m11();
    // In detail the items are drawn as they are: only the grid of the view
    // after the notch into low detail is drawn beforehand.
    const bool ground_only = !low_detail_;
    for (;;) {
      const QRegion missing = QRegion(whole) - frame.valid - (ground_only ? frame.ground : QRegion());
      if (missing.isEmpty()) break;
      if (clock.elapsed() >= FRAMES_AHEAD_SLICE_MS) return draw_frames_ahead_later();
      const QRect first = missing.boundingRect();
      draw_into_frame(frame, missing & QRect(whole.left(), first.top(), whole.width(), FRAMES_AHEAD_BAND), grid,
                      ground_only);
    }
  }
}

void GridView::take_grid_layer_of(double scale) {
  if (grid_layer_scale_ == scale) return;
  for (int way = 0; way < 2; ++way)
    if (ahead_grid_scales_[way] == scale) {
      std::swap(grid_layer_, ahead_grid_layers_[way]);
      std::swap(grid_layer_scale_, ahead_grid_scales_[way]);
      return;
    }
  grid_layer_scale_ = scale;
}

void GridView::clear_grid_layers() {
  grid_layer_.clear();
  for (int way = 0; way < 2; ++way) {
    ahead_grid_layers_[way].clear();
    ahead_grid_scales_[way] = 0;
  }
}

void GridView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  build_items_if_shown();
  if (center_scheduled_) return;
  center_scheduled_ = true;
  QPointer<GridView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->centerOn(0, 0);
  });
}

void GridView::hideEvent(QHideEvent* event) {
  // A tab in the background does not keep its grid image or frames.
  clear_grid_layers();
  frames_.clear();
  QGraphicsView::hideEvent(event);
}

void GridView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  const double ratio = viewport()->devicePixelRatio();
  NodeDrawingCache::make_room_for(qint64(viewport()->width() * ratio) * qint64(viewport()->height() * ratio));
  make_items_in_view();
}

void GridView::paintEvent(QPaintEvent* event) {
  keep_detail_near_view();
  make_items_in_view();
  if (!paint_from_frames(event)) {
    drawings_.painting = event->region();
    QGraphicsView::paintEvent(event);
    drawings_.painting = QRegion();
  }
  last_painted_view_ = viewportTransform();
  draw_ahead_later();
  draw_frames_ahead_later();
}

void GridView::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  make_items_in_view();
}

bool GridView::viewportEvent(QEvent* event) {
  const bool handled = QGraphicsView::viewportEvent(event);
  const QEvent::Type type = event->type();
  if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::PaletteChange) keep_viewport_opaque();
  return handled;
}

void GridView::keep_viewport_opaque() {
  // A style sheet that draws the viewport's background switches its
  // automatic fill off, and Qt then takes the viewport for transparent: each
  // repaint of it first repaints every widget under it (the view, the tab
  // pages, the splitter) over its whole area. With the fill on, a solid
  // opaque background brush is painted first and the style's background
  // (of that colour, as the sheet sets it) over it: the same pixels.
  QWidget* port = viewport();
  const QBrush brush = port->palette().brush(port->backgroundRole());
  const bool opaque = brush.style() == Qt::SolidPattern && brush.isOpaque();
  if (port->autoFillBackground() != opaque) port->setAutoFillBackground(opaque);
}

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

// ---- zoom, pan, view state -----------------------------------------------------------------------

double GridView::zoom_level() const { return transform().m11(); }

void GridView::zoom_in() { _zoom(ZOOM_IN_FACTOR); }
void GridView::zoom_out() { _zoom(ZOOM_OUT_FACTOR); }

void GridView::_zoom(double scale_factor) {
  if (!last_wheel_position_) return;
  // The user's view from now on: a stored view still settling is not
  // applied over it.
  pending_view_state_.reset();
  const double factor = bounded_zoom_factor(transform().m11(), scale_factor);
  const QPoint at = last_wheel_position_->toPoint();
  last_notch_at_ = at;
  last_notch_in_ = scale_factor > 1;
  {
    const QScopedValueRollback<bool> passing(passing_through_, true);
    const QPointF old_pos = mapToScene(at);
    scale(factor, factor);
    apply_detail_level();
    const QPointF new_pos = mapToScene(at);
    const QPointF delta = new_pos - old_pos;
    translate(delta.x(), delta.y());
    snap_to_pixel_phase();
  }
  keep_detail_near_view();
  make_items_in_view();
  remember_view_state();
}

void GridView::snap_to_pixel_phase() {
  const QTransform view = viewportTransform();
  const double fx = view.dx() - in_pixel_phase(view.dx()), fy = view.dy() - in_pixel_phase(view.dy());
  if (fx == 0 && fy == 0) return;
  QTransform snapped = transform();
  snapped.setMatrix(snapped.m11(), snapped.m12(), snapped.m13(), snapped.m21(), snapped.m22(), snapped.m23(),
                    snapped.m31() - fx, snapped.m32() - fy, snapped.m33());
  setTransform(snapped);
}

double GridView::in_pixel_phase(double offset) const {
  const double ratio = viewport()->devicePixelRatio();
  return (std::round(offset * ratio - VIEW_PIXEL_PHASE) + VIEW_PIXEL_PHASE) / ratio;
}

double GridView::bounded_zoom_factor(double current, double scale_factor) {
  const double target_scale = current * scale_factor;
  if (target_scale < MIN_ZOOM) return MIN_ZOOM / std::max(current, 1e-09);
  if (target_scale > MAX_ZOOM) return MAX_ZOOM / std::max(current, 1e-09);
  return scale_factor;
}

std::optional<QTransform> GridView::view_after_notch(double factor) const {
  const double now = zoom_level();
  // As QTransform::scale computes it: the very scale a notch goes to.
  const double next = now * bounded_zoom_factor(now, factor);
  if (next == now) return std::nullopt;
  // Where the next notch is likely anchored: the pointer over the viewport,
  // else where the last notch was, else the viewport's centre.
  QPointF anchor = QRectF(viewport()->rect()).center();
  if (const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos()); viewport()->rect().contains(pointer))
    anchor = pointer;
  else if (last_notch_at_)
    anchor = *last_notch_at_;
  const QPointF at = viewportTransform().inverted().map(anchor);
  return QTransform(next, 0, 0, next, in_pixel_phase(anchor.x() - at.x() * next),
                    in_pixel_phase(anchor.y() - at.y() * next));
}

void GridView::pan_view(int dx, int dy) {
  pending_view_state_.reset();
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

ViewState GridView::get_view_state() const {
  const QPointF center = mapToScene(viewport()->rect()).boundingRect().center();
  return ViewState{center.x(), center.y(), transform().m11()};
}

void GridView::remember_view_state() {
  // A state handed over and not yet settled stays the tab's state.
  if (!pending_view_state_) graph_->view_state = get_view_state();
}

void GridView::set_view_state(double center_x, double center_y, double zoom_level) {
  pending_view_state_ = ViewState{center_x, center_y, zoom_level};
  graph_->view_state = *pending_view_state_;
  center_scheduled_ = true;
  QPointer<GridView> self(this);
  QTimer::singleShot(0, this, [self, center_x, center_y, zoom_level] {
    if (!self) return;
    {
      const QScopedValueRollback<bool> passing(self->passing_through_, true);
      self->resetTransform();
      self->scale(zoom_level, zoom_level);
      self->apply_detail_level();
      self->centerOn(center_x, center_y);
    }
    self->keep_detail_near_view();
    self->make_items_in_view();
  });
  QTimer::singleShot(100, this, [self] {
    if (self) self->_apply_pending_center();
  });
}

void GridView::_apply_pending_center() {
  if (!pending_view_state_) return;
  const ViewState state = *pending_view_state_;
  pending_view_state_.reset();
  centerOn(state.center_x, state.center_y);
}

// ---- batched wire redraw --------------------------------------------------------------------------

void GridView::_schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) {
  for (const auto& connection : connections) {
    if (!connection) continue;
    pending_connection_updates_.emplace(connection.get(), connection);
    // A wire without its item, one of whose ends moves: its area moves (an
    // item being made stands where its node's place was filed).
    if (!places_dirty_ && !making_items_ && !connection->view()) note_places_changed();
  }
  once_later(this, connection_update_scheduled_, [this] { _flush_connection_updates(); });
}

void GridView::_flush_connection_updates() {
  auto batch = std::move(pending_connection_updates_);
  pending_connection_updates_ = {};
  guarded("wire redraw", [&] {
    for (auto& [raw, weak] : batch) {
      // A wire destroyed since it was queued is not touched.
      auto connection = weak.lock();
      if (connection && connection->is_alive()) connection->update_path();
    }
  });
}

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

void GridView::trigger_add_node_menu(int x, int y) {
  const QPoint view_pos(x, y);
  const QPointF scene_pos = mapToScene(view_pos);
  const QPoint global_pos = mapToGlobal(view_pos);
  if (searchable_node_menu_ && searchable_node_menu_->isVisible()) searchable_node_menu_->close();
  auto* menu = new SearchableNodeMenu(scene_pos.x(), scene_pos.y(), this);
  searchable_node_menu_ = menu;
  connect(menu, &SearchableNodeMenu::node_selected, this, &GridView::create_node_from_menu_selection);
  menu->show_menu(global_pos);
}

void GridView::remove_unfinished_wire(const std::shared_ptr<PaletteSourcePort>& source) {
  auto port = model_port(source);
  if (!port || !port->has_connections()) return;
  // Only the wire of the drag, which has no end yet: finished wires stay.
  if (auto last = port->last_connection(); last && !last->end_port()) port->remove_connection(last);
}

void GridView::create_node_from_menu_selection(const ordered_json& node_json, double scene_x, double scene_y,
                                               bool auto_connect, std::shared_ptr<PaletteSourcePort> from_port,
                                               const QList<QPointF>& intermediate_points) {
  guarded("node creation", [&] {
    const std::vector<QPointF> points(intermediate_points.begin(), intermediate_points.end());
    create_node(node_json, scene_x, scene_y, auto_connect, model_port(from_port), std::nullopt, points);
  });
  // Nothing fitted the dragged wire: it goes, the new node stands alone.
  remove_unfinished_wire(from_port);
}

void GridView::set_searchable_node_menu(SearchableNodeMenu* menu) { searchable_node_menu_ = menu; }

void GridView::_searchable_node_menu_closed() {
  if (searchable_node_menu_ && !searchable_node_menu_->was_item_selected())
    remove_unfinished_wire(searchable_node_menu_->node_filter().source_port_logic);
  searchable_node_menu_ = nullptr;
}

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
  const QPoint view_pos(static_cast<int>(x), static_cast<int>(y));
  const QPointF scene_pos = mapToScene(view_pos);
  const QPoint global_pos = mapToGlobal(view_pos);
  if (variable_menu_ && variable_menu_->isVisible()) variable_menu_->close();
  auto* menu = new VariableMenu(scene_pos.x(), scene_pos.y(), this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  variable_menu_ = menu;
  connect(menu, &VariableMenu::option_selected, this, &GridView::_create_variable_batch_from_menu_selection);
  menu->show_menu(global_pos);
}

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

void GridView::create_comment_box_from_selection() {
  std::vector<QGraphicsItem*> kept;
  for (QGraphicsItem* item : scene_->selectedItems())
    if (item_nodes_.count(item) || item->type() == grid_item_types::BEND_POINT)
      kept.push_back(item);
  if (kept.empty()) return;
  QRectF bounds = kept.front()->sceneBoundingRect();
  double min_x = bounds.left(), min_y = bounds.top(), max_x = bounds.right(), max_y = bounds.bottom();
  for (QGraphicsItem* item : kept) {
    const QRectF r = item->sceneBoundingRect();
    min_x = std::min(min_x, r.left());
    min_y = std::min(min_y, r.top());
    max_x = std::max(max_x, r.right());
    max_y = std::max(max_y, r.bottom());
  }
  constexpr double padding = 40.0;
  constexpr double title_band = 30.0;
  ordered_json rect = ordered_json::object();
  rect["x"] = min_x - padding;
  rect["y"] = min_y - padding - title_band;
  rect["width"] = (max_x - min_x) + padding * 2;
  rect["height"] = (max_y - min_y) + padding * 2 + title_band;
  for (QGraphicsItem* item : kept) item->setSelected(false);
  QUndoStack* stack = undo_stack();
  if (!stack) return;
  auto* command = new AddCommentBoxCommand(*graph_, COMMENT_DEFAULT_TITLE, COMMENT_DEFAULT_COLOR, rect);
  stack->push(command);
  if (command->box_id())
    if (auto box = graph_->find_comment_box(*command->box_id())) {
      if (QGraphicsItem* item = comment_box_item(*box)) item->setSelected(true);
      Q_EMIT detail_panel(DetailElement::comment_box(box, graph_));
    }
}

// ---- lookup and focus ----------------------------------------------------------------------------------------

GridView::NodePtr GridView::get_node_by_id(NodeId node_id) const { return graph_->find_node(node_id); }

QPointF GridView::focus_center_for(const NodeLogic& node) const {
  QGraphicsItem* item = node_item(node);
  if (!item) return {};
  const QRectF rect = item->boundingRect();
  double extra_top = 0.0;
  if (node.error_state && node.error_message && !node.error_message->empty()) {
    QFont font = QApplication::font();
    if (auto* widget = dynamic_cast<QGraphicsWidget*>(item)) font = widget->font();
    const QFontMetrics fm(font);
    const int available_width = std::max(200, static_cast<int>(rect.width() - 24));
    const QRect text_rect = fm.boundingRect(QRect(0, 0, available_width, 2000), Qt::TextWordWrap | Qt::AlignTop,
                                            QString::fromStdString(*node.error_message));
    extra_top = 10 + text_rect.height() + 12;
  }
  const QPointF center = item->sceneBoundingRect().center();
  return QPointF(center.x(), center.y() - extra_top * 0.5);
}

bool GridView::focus_on_node(NodeId node_id, bool highlight_error, const std::optional<std::string>& error_message) {
  auto node = get_node_by_id(node_id);
  if (!node) return false;
  QGraphicsItem* item = node_item(*node);
  if (!item) return false;
  if (highlight_error) node->error_state = true;
  if (error_message && !error_message->empty()) node->error_message = *error_message;
  if (node->view()) node->view()->update_error_display();
  item->update();
  QPointer<GridView> self(this);
  std::weak_ptr<NodeLogic> weak = node;
  QTimer::singleShot(0, this, [self, weak] {
    auto node = weak.lock();
    if (!self || !node || !node->is_alive()) return;
    QGraphicsItem* item = self->node_item(*node);
    if (!item) return;
    // The failing node alone is selected, and the panel shows it.
    if (GridEventHandler* handler = self->event_handler())
      handler->_handle_item_selection(item, false);
    else
      item->setSelected(true);
    self->ensureVisible(item, 50, 50);
    self->centerOn(self->focus_center_for(*node));
    item->update();
  });
  return true;
}

// ---- records ----------------------------------------------------------------------------------------------------

ordered_json GridView::get_nodes_json() const {
  // The record holds where the item stands.
  for (const auto& [raw, entry] : node_items_) {
    const QPointF at = entry.item->scenePos();
    entry.node->x = at.x();
    entry.node->y = at.y();
  }
  return graph_->get_nodes_json();
}

ordered_json GridView::get_connections_json() const { return graph_->get_connections_json(); }

void GridView::load_nodes_from_json(const ordered_json& json_data) {
  // Records come in the thousands: the nodes in view get their items now,
  // the others as they come into view or are asked for.
  const bool was_loading = loading_records_;
  loading_records_ = true;
  try {
    graph_->load_nodes_from_json(json_data);
  } catch (...) {
    loading_records_ = was_loading;
    throw;
  }
  loading_records_ = was_loading;
  make_items_in_view();
}

void GridView::load_connections_from_json(const ordered_json& json_data) {
  graph_->load_connections_from_json(json_data);
}

void GridView::load_comments_from_json(const ordered_json& comments_data) {
  graph_->load_comments_from_json(comments_data);
}

void GridView::_create_deferred_connections() {
  if (graph_->has_pending_connections()) graph_->restore_pending_connections();
}

void GridView::show_broken_dialog(const ordered_json& broken_connections) {
  guarded("broken-connection report", [&] { broken_report()(*this, broken_connections); });
}

}  // namespace quorvel::ui
