#pragma once
// The canvas of one workspace tab: a graphics view over the tab's graph model
// (TabGraph). It owns the scene, draws the themed grid, zooms and pans, hands
// every mouse, key and drag event to its input handler, and keeps one scene
// item per node, wire and comment box of the model, made when the model
// announces them and dropped when it drops them. Creation, lookup, variable
// changes and records are the model's; the canvas forwards to it and adds
// what only a view has (items, the palette and get/set menu, focus, the
// batched wire redraw, the broken-connection report).
//
// Items are made by makers that their owners may register: wires are
// ConnectionUI items, nodes NodeUI items; comment boxes use a plain stand-in
// until their maker is registered. An item reports its kind through
// type() with the values of grid_item_types.

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QLineF>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/canvas_reach.h"
#include "core/comment_box_logic.h"
#include "core/tab_graph.h"
#include "foundation/node_id.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/canvas_detail.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/frame_host.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/canvas_grid.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/graph/idle_work.h"
#include "ui/graph/item_work.h"
#include "ui/graph/kept_images.h"
#include "ui/graph/light_layer_host.h"
#include "ui/graph/model_bridge.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/graph/place_index.h"
#include "ui/graph/view_frames.h"
#include "ui/painters/cached_layer.h"
#include "ui/painters/line_grid.h"
#include "ui/painters/node_painter.h"
#include "ui/palette/node_menu.h"
#include "ui/palette/variable_menu.h"

class QMouseEvent;
class QKeyEvent;
class QWheelEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDragLeaveEvent;
class QDropEvent;

namespace quorvel {
class NodeLogic;
class PortLogic;
class Connection;
class PaletteSourcePort;
}  // namespace quorvel

namespace quorvel::ui {

class CanvasHost;
class GridView;
class LightLayer;

// QGraphicsItem::type() of the canvas's items, so that the canvas and the
// input handler tell them apart without knowing their classes.
namespace grid_item_types {
enum : int {
  NODE = QGraphicsItem::UserType + 1,
  PORT = QGraphicsItem::UserType + 2,
  CONNECTION = QGraphicsItem::UserType + 15,  // ConnectionUI::Type
  BEND_POINT = QGraphicsItem::UserType + 16,  // BendPointUI::Type
  COMMENT_BOX = QGraphicsItem::UserType + 5,
};
}  // namespace grid_item_types

class GridView : public QGraphicsView,
                 public NodeMenuHost,
                 public TabGraphView,
                 public WireCanvas,
                 public CanvasItemWork,
                 public GridEventHost,
                 public LightLayerHost,
                 private CanvasDetail::Host,
                 private ModelBridge::Host,
                 private FrameHost {
  Q_OBJECT
 public:
  using NodePtr = std::shared_ptr<NodeLogic>;
  // Each maker returns a new item for the model object (not yet in a scene;
  // the canvas adds it) or null to leave the object without an item.
  using NodeItemMaker = std::function<QGraphicsItem*(GridView&, const NodePtr&)>;
  using ConnectionItemMaker = std::function<QGraphicsItem*(GridView&, const std::shared_ptr<Connection>&)>;
  using CommentBoxItemMaker = std::function<QGraphicsItem*(GridView&, const CommentBoxLogic::Ptr&)>;
  // Shows the broken-connection records of one restore (modal).
  using BrokenConnectionsReport = std::function<void(GridView&, const ordered_json& broken_connections)>;
  static void set_node_item_maker(NodeItemMaker maker);
  static void set_connection_item_maker(ConnectionItemMaker maker);
  static void set_comment_box_item_maker(CommentBoxItemMaker maker);
  static void set_broken_connections_report(BrokenConnectionsReport report);

  static constexpr double ZOOM_IN_FACTOR = 1.15;
  static constexpr double ZOOM_OUT_FACTOR = 0.8695652173913044;  // 1 / 1.15
  static constexpr double MIN_ZOOM = ViewState::MIN_ZOOM;
  static constexpr double MAX_ZOOM = ViewState::MAX_ZOOM;

  // The canvas of `graph` (which keeps its own Begin node: the model places
  // it). `host` may be null (tests): the undo stack and the variables then
  // come from the graph's workspace. With `items_when_shown`, the items of
  // what the graph already holds are made when the canvas is first shown (or
  // asked for them), as for a tab of a project being loaded.
  GridView(CanvasHost* host, std::shared_ptr<TabGraph> graph, QWidget* parent = nullptr,
           bool items_when_shown = false);
  ~GridView() override;

  // The canvas showing `scene` (its first view), or null.
  static GridView* of_scene(const QGraphicsScene* scene);

  CanvasHost* host() const { return host_; }
  const std::shared_ptr<TabGraph>& graph() const { return graph_; }
  QGraphicsScene* _scene() const { return scene_; }
  GridEventHandler* event_handler() const { return event_handler_; }
  std::string name() const { return graph_->name(); }
  // The shared undo stack (the host's, else the workspace's), or null.
  QUndoStack* undo_stack() override;

  // GridEventHost
  QGraphicsView* canvas_view() override { return this; }
  TabGraph& tab_graph() override { return *graph_; }
  std::shared_ptr<NodeLogic> node_of_item(QGraphicsItem* item) override;
  QGraphicsItem* item_of_node(const NodeLogic& node) override { return node_item(node); }
  void make_items_in_area(const QRectF& area) override { make_items_in(area); }

  // The grid (grid_view_grid.h).
  const CanvasGrid& grid() const { return grid_; }
  int grid_size() const { return grid_.size(); }
  int grid_spacing() const { return grid_.spacing(); }
  const QColor& grid_background() const { return grid_.background(); }
  const QPen& grid_pen_light() const { return grid_.pen_light(); }
  const QPen& grid_pen_dark() const { return grid_.pen_dark(); }
  using GridLines = CanvasGrid::Lines;
  GridLines grid_lines_for(const QRectF& rect) const { return grid_.lines_for(rect); }
  // The grid's background and lines drawn on `painter` over `rect`, as
  // drawBackground draws them (without the layer kept between repaints).
  void draw_grid_lines(QPainter& painter, const QRectF& rect) const { grid_.draw_lines(painter, rect); }
  const CachedLayer& grid_layer() const { return grid_.layer(); }
  // The grid readied for the view after the next notch out (0) or in (1).
  const CachedLayer& ahead_grid_layer(int way) const { return grid_.ahead_layer(way); }
  // How long the last repaint spent on the grid (the benchmarks read it).
  double last_background_ms() const { return grid_.last_ms(); }
  // The viewport's repaints so far, and when the last one ended (the
  // benchmarks read them).
  std::uint64_t repaints_done() const { return repaints_done_; }
  std::chrono::steady_clock::time_point last_repaint_end() const { return last_repaint_end_; }

  // Whether the canvas still has work deferred (idle_work.h): grids, frames
  // and node images readied for the next notch or pan, items made near the
  // view, old drawings dropped, a detail switch, free memory handed back
  // (on a thread of its own, till it is back), the wires' redraw, a view
  // state to apply or re-centre on, a focus, a report of broken wires. A
  // view moved and not repainted yet counts: its repaint queues that work.
  // Once there is none, what the canvas readies for the view as it stands
  // is ready.
  bool idle_work_pending() const;
  // The heap's freed memory handed back once the canvas's idle work is done
  // (a project just loaded into it): the trim's locks never hold that work.
  void return_freed_memory_after_idle_work() { idle_.ask(IdleWork::Job::freed_memory); }
  // How long its slices took (the benchmarks read them).
  const IdleWork::Slices& idle_slices() const { return idle_.slices(); }
  void forget_idle_slices() { idle_.forget_slices(); }

  // Zoomed out, the viewport is repainted from images of the whole view
  // kept per scale (view_frames.h); off, every repaint draws the scene (the
  // tests compare the two).
  void set_keeps_frames(bool keep);
  bool keeps_frames() const { return images_.keeps_frames(); }
  // How far past its idle slice a band of a frame drawn ahead may run
  // before it is dropped, to be drawn smaller later (the tests make every
  // band but the least run out), and how many were dropped.
  void set_frames_ahead_overrun_ms(double ms) { images_.set_band_overrun_ms(ms); }
  int frames_ahead_bands_dropped() const { return images_.bands_dropped(); }
  // Whether a frame holds the whole viewport under `view` (a repaint there
  // copies it; a view moved by whole pixels since counts as another view).
  bool has_frame_for(const QTransform& view) const;

  // ---- zoom, pan, view state -------------------------------------------------
  double zoom_level() const;
  void zoom_in();
  void zoom_out();
  // One step by `scale_factor`, cut to the zoom bounds and anchored at the
  // position of the wheel event being delivered; nothing without one.
  void _zoom(double scale_factor);
  // The factor a zoom by `scale_factor` from `current` scales by, within
  // the zoom's bounds.
  static double bounded_zoom_factor(double current, double scale_factor);
  // Where within a device pixel a notch puts the scene's origin. Half way:
  // with the origin on a whole pixel Qt draws the labels of a node cut by
  // the viewport's left edge a pixel off from the same labels drawn into
  // the node's kept image.
  static constexpr double VIEW_PIXEL_PHASE = 0.5;
  // The nearest offset (viewport coordinates) at that place within a
  // device pixel.
  double in_pixel_phase(double offset) const;
  // Shows the scene through `view` (scale and offset) exactly: a notch
  // ends where landing_after_notch() says.
  void show_view(const QTransform& view);
  void pan_view(int dx, int dy);
  ViewState get_view_state() const;
  // Applied after 0 ms, re-centred after 100 ms; bounds do not apply.
  void set_view_state(double center_x, double center_y, double zoom_level);
  // The view state handed over is taken now, not at the next turn of the
  // event loop (a canvas made again under a box about to cover the window).
  void apply_view_state_now();
  void _apply_pending_center();
  // The state handed over until the re-centre on it (what a test waits
  // for); a pan or a notch before then drops it.
  const std::optional<ViewState>& pending_view_state() const { return pending_view_state_; }

  // ---- batched wire redraw -------------------------------------------------
  // Queues the wires (each once) for one redraw after 0 ms; one timer per
  // canvas whatever the number of calls.
  void _schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections);
  void _flush_connection_updates();
  bool connection_update_scheduled() const { return idle_.is_asked(IdleWork::Job::wire_redraw); }
  size_t pending_connection_update_count() const { return bridge_.pending_connection_update_count(); }

  // ---- nodes -------------------------------------------------------------------
  // Undoable without a forced id (joins an open command collection, else
  // pushed as one step); direct with one. Wired to `from_port` on request.
  NodePtr create_node(const ordered_json& node_json, double x, double y, bool auto_connect = false,
                      const std::shared_ptr<PortLogic>& from_port = nullptr,
                      std::optional<NodeId> forced_id_in_grid = std::nullopt,
                      const std::vector<QPointF>& intermediate_points = {});
  NodePtr _create_node_internal(const ordered_json& node_json, double x, double y, bool auto_connect = false,
                                const std::shared_ptr<PortLogic>& from_port = nullptr,
                                std::optional<NodeId> forced_id_in_grid = std::nullopt,
                                const std::vector<QPointF>& intermediate_points = {});
  // Opens the palette at a view position (an open one closes first).
  void trigger_add_node_menu(int x, int y) override;
  // The palette's choice: the node at that scene position as one undoable
  // step, wired to the source port when `auto_connect`; the unfinished wire
  // of the drag goes when nothing could be wired.
  void create_node_from_menu_selection(const ordered_json& node_json, double scene_x, double scene_y,
                                       bool auto_connect, std::shared_ptr<PaletteSourcePort> from_port,
                                       const QList<QPointF>& intermediate_points);
  SearchableNodeMenu* searchable_node_menu() const override { return searchable_node_menu_; }
  // CanvasItemWork: the items' deferred work, in the canvas's queue.
  void follow_up(QObject* guard, std::function<void()> work) override {
    item_work_.follow_up(guard, std::move(work));
  }
  void route_when_settled(ConnectionUI& wire) override { item_work_.route_when_settled(wire, wire.guard()); }
  void forget_wire(const ConnectionUI& wire) override { item_work_.forget_wire(wire); }
  bool wire_waits(const ConnectionUI& wire) const override { return item_work_.wire_waits(wire); }
  void retire(QGraphicsItem& item, QObject& guard) override { item_work_.retire(item, guard); }
  // NodeMenuHost
  void set_searchable_node_menu(SearchableNodeMenu* menu) override;
  void _searchable_node_menu_closed() override;
  NodeMenuSidebar* sidebar_widget() override;

  // ---- variable nodes --------------------------------------------------------------
  NodePtr create_variable_node(bool is_get = true, double x = 0, double y = 0,
                               std::optional<std::string> var_name = std::nullopt,
                               std::optional<std::string> var_type = std::nullopt,
                               const std::string& var_structure = "single",
                               std::optional<NodeId> forced_id_in_grid = std::nullopt,
                               const ordered_json& default_value = nullptr);
  const TabGraph::VariableIndex& variable_nodes() const { return graph_->variable_nodes(); }
  // The get/set menu at a drop position (view coordinates, fractions cut).
  void trigger_add_var_menu_batch(double x, double y) override;
  VariableMenu* variable_menu() const { return variable_menu_; }
  void update_variable_names(const std::string& old_name, const std::string& new_name);
  void update_variable_types(const std::string& var_name, const std::string& new_type);
  void update_variable_structure(const std::string& var_name, const std::string& new_structure);
  void delete_variable_node(const std::string& var_name);
  void trigger_all_set_nodes();

  // ---- comment boxes ------------------------------------------------------------------
  CommentBoxLogic::Ptr create_comment_box(const std::string& title, const std::string& color, const ordered_json& rect,
                                          std::optional<NodeId> forced_id = std::nullopt);
  void remove_comment_box(const CommentBoxLogic::Ptr& box);
  // One undoable box around the selected nodes and bend points (padding 40,
  // title band 30); nothing for a selection without them.
  void create_comment_box_from_selection() override;
  const std::vector<CommentBoxLogic::Ptr>& comment_boxes() const { return graph_->comment_boxes(); }

  // ---- lookup and focus -------------------------------------------------------------
  // This tab's node with that id (an index, not a scene walk), or null.
  NodePtr get_node_by_id(NodeId node_id) const;
  std::vector<NodePtr> get_all_nodes() const { return graph_->get_all_nodes(); }
  // Marks the node's error (when asked), then after 0 ms selects it, scrolls
  // it into view and centres on it (above its banner). False for an unknown
  // node or one without an item.
  bool focus_on_node(NodeId node_id, bool highlight_error = true,
                     const std::optional<std::string>& error_message = std::nullopt);
  // The point focus_on_node centres on for the node's item as it is now.
  QPointF focus_center_for(const NodeLogic& node) const;

  // Items of model objects (null when there is none). Asking for a node's
  // makes that item (a canvas that put its items off starts making them as
  // the view needs them, as when it is shown).
  QGraphicsItem* node_item(const NodeLogic& node) const;
  // The node's item with the items of the nodes at the far ends of its
  // wires, so that it is drawn with its wires (a picture of the node).
  QGraphicsItem* node_item_with_wires(const NodeLogic& node);
  // The bounds a node's item has or would have (its banner included),
  // without making an item for it: a listing of a tab of thousands of nodes
  // keeps none.
  QRectF node_bounds(const NodeLogic& node);
  // Where a node stands in the scene (its item's place once made).
  QPointF node_scene_place(const NodeLogic& node) const { return node_place(node); }
  // The item of a node of any tab that has a canvas (built if put off), or null.
  static QGraphicsItem* item_of(const NodeLogic& node);
  // A canvas made while its project loads puts off its items (nodes, wires,
  // comment boxes) until it is first shown or one of them is asked for.
  // Comment boxes loaded from records get their items only where the view
  // comes near them (or one is asked for), at every zoom: until then a box
  // costs what its record does.
  bool items_built() const { return bridge_.items_built(); }
  bool has_comment_box_item(const CommentBoxLogic& box) const { return bridge_.has_box_item(box); }
  size_t comment_box_item_count() const { return bridge_.box_item_count(); }
  void build_items();
  // A tab built when it is shown makes the items of the nodes in or near
  // the viewport (and of the nodes of wires that may cross it) and the rest
  // as they come into view or are asked for (node_item, connection_item, a
  // selection of all); one built because an item was asked for makes them
  // all. Whether a node has its item, without making it:
  bool has_node_item(const NodeLogic& node) const { return bridge_.has_node_item(node); }
  size_t node_item_count() const { return bridge_.node_item_count(); }
  // Makes the items the viewport needs now (what a repaint does first).
  void make_items_in_view();
  // Makes the items of every node that may show in a scene area (and of
  // the nodes of wires that may cross it).
  void make_items_in(const QRectF& area);
  // Below the low-detail scale the nodes without items are drawn by light
  // layers (light_layer.h) and get their items only where the pointer
  // reaches them or something asks for them; one node of each shape gets
  // its item when it first shows, to measure the shape.
  void make_items_at(QPointF view_pos);
  const NodeShapes& node_shapes() const { return detail_.shapes(); }
  // LightLayerHost
  bool drawn_light(const NodeLogic& node) const override {
    return item_put_off(&node) || detail_.is_held(node);
  }
  const NodeShape* light_shape(const NodeLogic& node) const override;
  QPointF light_place(const NodeLogic& node) const override { return node_place(node); }
  double light_reach() const override { return detail_.node_reach(); }
  std::vector<const NodeLogic*> light_nodes_in(const std::vector<QRectF>& areas) override;
  std::vector<const Connection*> light_wires_meeting(const std::vector<QRectF>& areas) override;
  // (And what the frames' cuts at the edges hold for.)
  std::uint64_t light_generation() const override;
  const std::vector<QRectF>& light_render_areas() const override { return images_.light_render_areas(); }
  bool light_out_of_time() override { return images_.out_of_time(); }

  QGraphicsItem* connection_item(const Connection& connection) const;
  QGraphicsItem* comment_box_item(const CommentBoxLogic& box) const;
  // The selection by what its items show (nodes, comment boxes, wires' bend
  // points), for a canvas made again for the tab to select it again.
  struct KeptSelection {
    std::vector<std::weak_ptr<NodeLogic>> nodes;
    std::vector<std::weak_ptr<CommentBoxLogic>> boxes;
    std::vector<std::pair<std::weak_ptr<Connection>, size_t>> bend_points;
  };
  KeptSelection kept_selection() const;
  // Selects what `kept` names that is still on the tab (its items made).
  void select_kept(const KeptSelection& kept);
  // The node or comment box an item is the item of (the item itself, not
  // its parents), or null.
  CommentBoxLogic::Ptr comment_box_of_item(QGraphicsItem* item) override;

  // ---- records -----------------------------------------------------------------------
  ordered_json get_nodes_json() const;
  ordered_json get_connections_json() const;
  ordered_json get_comments_json() const { return graph_->get_comments_json(); }
  // The nodes in or near the viewport get their items at once, the others
  // are put off as on a tab built when it is shown.
  void load_nodes_from_json(const ordered_json& json_data);
  // Restores the wires after 0 ms; a restore that leaves wires broken opens
  // the report 250 ms later.
  void load_connections_from_json(const ordered_json& json_data);
  void load_comments_from_json(const ordered_json& comments_data);
  // Restores the pending wires now (what the 0 ms timer runs).
  void _create_deferred_connections();
  void show_broken_dialog(const ordered_json& broken_connections);
  // The report of wires a load could not restore, shown a moment later (the
  // load's other windows first), with any others that came meanwhile.
  void report_broken_later(const ordered_json& broken_connections);

  // TabGraphView
  void connection_created(const std::shared_ptr<Connection>& connection) override;
  void schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) override {
    _schedule_connection_update(connections);
  }
  void node_moved(const NodeLogic&) override { detail_.note_node_moved(); }

 public Q_SLOTS:
  void detail_view(const quorvel::ui::DetailElement& element);
  void _variable_menu_closed();
  void _create_variable_batch_from_menu_selection(const QString& option, double scene_x, double scene_y);

 public:
  // The scroll area's sizes, measured once per style: a tab widget asks
  // every page for them at each layout, and a project of a thousand tabs
  // would measure a thousand pairs of scroll bars at every tab it adds.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void detail_panel(const quorvel::ui::DetailElement& element);
  // What the view shows of the scene moved or changed size (a pan, a
  // scroll, a zoom, a resize of the view or its window).
  void seen_area_changed();
  // A value was edited in place on a node (no undo step records it).
  void values_edited();

 protected:
  void changeEvent(QEvent* event) override;
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* event) override;

 private:
  mutable std::optional<QSize> size_hint_, minimum_size_hint_;
  using NodeEntry = ModelBridge::NodeEntry;
  using BoxEntry = ModelBridge::BoxEntry;
  using TabStamp = CanvasDetail::TabStamp;
  using ItemsCheck = CanvasDetail::ItemsCheck;

  // CanvasDetail::Host
  QRectF detail_seen_area() const override { return seen_area(); }
  bool detail_repaint_coming() const override { return repaint_coming(); }
  void detail_take_scene_changes(bool unseen) override { take_scene_changes(unseen); }
  void detail_file_places(PlaceIndex& places) override { file_places(places); }
  QGraphicsItem* detail_item(const NodeLogic& node) const override;
  bool item_low_detail(const QGraphicsItem& item) const override;
  void set_item_low_detail(QGraphicsItem& item, bool low) override;

  // ModelBridge::Host
  QGraphicsScene& bridge_scene() override { return *scene_; }
  const std::vector<NodePtr>& bridge_nodes() const override { return graph_->nodes_in_order(); }
  std::vector<std::shared_ptr<Connection>> bridge_wires() const override { return graph_->connections(); }
  QGraphicsItem* new_node_item(const NodePtr& node) override;
  QGraphicsItem* new_wire_item(const std::shared_ptr<Connection>& wire) override;
  void node_item_added(const NodeLogic& node, QGraphicsItem& item) override;
  bool node_put_off(const NodeLogic* node) const override { return item_put_off(node); }
  const PlaceIndex& bridge_places() override { return places(); }
  double bridge_node_reach() const override { return detail_.node_reach(); }
  const NodeShape* bridge_shape(const NodeLogic& node) const override { return light_shape(node); }
  const LightLayerHost& bridge_anchors() const override { return *this; }
  bool node_held(const NodeLogic* node) const override { return detail_.is_held(node); }
  bool node_item_made(const NodeLogic& node, QGraphicsItem& item, bool hold) override;
  void bridge_take_scene_changes(bool unseen) override { take_scene_changes(unseen); }

  // The canvas's deferred work, each job bound to its work (idle_work.h).
  void bind_deferred_work();
  void apply_view_state();
  void focus_now();
  void _init_scene_and_view();
  void _init_event_handler();

  // ---- items of the model (grid_view_items.cpp) ----
  // Held items shown as they are (their wires' items made): those under a
  // spot the pointer reaches, a node's asked for, or all of them.
  void release_held(const NodeLogic& node);
  void release_all_held();
  // The items of these nodes (repeats and nodes with items are passed over).
  void make_node_items(const std::vector<NodePtr>& wanted);
  void build_all_items(bool only_seen);
  void drop_dead_node_items();
  void attach_comment_box(const CommentBoxLogic::Ptr& box);
  void drop_removed_comment_boxes();
  // Runs a load of records with the items of what it makes put off, then
  // makes those the view needs.
  void load_records(const std::function<void()>& load);
  // The items of the boxes whose area (with their title) meets `area`.
  void make_box_items_in(const QRectF& area);
  // Where the tab's boxes lie, filed anew when a box came, went or changed.
  const PlaceIndex& box_places();
  void clear_items();
  // The model lets go of the items, and their drawings of the canvas: they
  // go with the scene, after the canvas.
  void leave_items_to_scene();
  // Builds the put-off items once the project load is over, if the canvas
  // is on screen.
  void build_items_if_shown();
  void remove_unfinished_wire(const std::shared_ptr<PaletteSourcePort>& source);

  // ---- level of detail (grid_view_level_of_detail.cpp) ----
  // Whether the node is one whose item is still put off.
  bool item_put_off(const NodeLogic* node) const;
  // Where a node stands in the scene (its item's place once made).
  QPointF node_place(const NodeLogic& node) const;
  // Takes the detail level of the current zoom (CanvasDetail switches the
  // node items to it): in detail every item draws itself.
  void apply_detail_level();
  TabStamp tab_stamp() const;
  // The scene area the viewport shows, and that area with half a viewport
  // around it.
  QRectF seen_area() const;
  QRectF near_area() const;
  QRectF near_area_of(const QTransform& view) const;
  static constexpr double DRAWN_OUTSIDE = ModelBridge::DRAWN_OUTSIDE;
  // The items near the view, made a slice at a time while the canvas is
  // idle.
  void build_near_later();
  void build_near_slice();
  // Below the low-detail scale: the items of the shapes not measured yet,
  // of the nodes that may show in `near`; those that may show in `done`
  // (looked at before, with the tab as it is) are passed over.
  // `sliced`: only while the idle slice has time left (one at least);
  // whether they were all made.
  bool make_shape_samples_in(const QRectF& near, const QRectF& done = QRectF(), bool sliced = false);
  void ensure_light_layers();
  // Nodes or wires were added, removed or moved (the index is filed anew).
  void note_places_changed() { detail_.note_places_changed(); }
  const PlaceIndex& places();
  void file_places(PlaceIndex& places);
  // Whether some nodes still wait for their items (what item_put_off tests).
  void note_put_off();
  // After a notch the node items drop their drawings of the scales no
  // notch reaches from the new one, while the canvas is idle, a slice at a
  // time over the items there were when it started (KeptImages).
  void forget_old_drawings_later();
  void forget_old_drawings_slice();

  // ---- repaints and drawing ahead (grid_view_painting.cpp) ----
  // While the canvas is idle the node items near the view draw the images a
  // pan into them or the next wheel notch out or in would draw, a slice at a
  // time: the pan or the notch blits them. The band a pan brings in is as
  // wide as the grid's band around the view; the view after a notch is
  // anchored where the next one likely is. Zoomed out, the nodes draw what
  // a notch back into detail shows.
  static constexpr double AHEAD_PAN_PIXELS = CachedLayer::AHEAD;
  using AheadTarget = FrameHost::AheadTarget;
  // The views drawn ahead for, the likeliest next first.
  std::vector<AheadTarget> ahead_targets() const;
  // FrameHost: the nodes' lists drawn ahead hold while the view is not
  // repainted and the items and the tab stay as they are.
  struct AheadStamp {
    std::uint64_t repaints = 0;
    size_t items = 0;
    TabStamp tab;
    bool operator==(const AheadStamp&) const = default;
  };
  std::uint64_t ahead_generation() override;
  std::vector<FrameHost::AheadNode> ahead_nodes_in(const QRectF& area, const QRectF& skipped) override;
  FrameHost::AheadDraw ahead_draw_of(const NodeLogic* node, const AheadTarget& target, const QRect* viewport) override;
  void draw_node_ahead(QPainter& painter, const NodeLogic* node, bool dimmed) override;
  bool make_items_ahead(const QRectF& area, bool& stepped) override;
  void draw_ahead_later();
  void draw_ahead_slice();
  // The items of the nodes that may show in `area` (and of those whose
  // wires may cross it), nearest its centre first, until the idle slice's
  // time is up (`stepped`: a step of the slice was taken; one is at
  // least); true once they are all made.
  bool make_items_ahead_in(const QRectF& area, bool& stepped);
  // The view moved since its last repaint: the work done while the canvas
  // is idle waits for that repaint.
  bool repaint_coming() const;
  void remember_view_state();
  // A viewport whose style gives it an opaque background is painted as
  // opaque: Qt then leaves the widgets under it alone.
  void keep_viewport_opaque();

  // ---- the grid (grid_view_grid.cpp) ----
  // The band of grid around the view, drawn a slice at a time while the
  // canvas is idle, so that a pan into it only blits.
  void fill_grid_later();
  void fill_grid_slice();
  // The grids of the views after the next notch out and in where they show
  // the nodes in detail (the frames drawn ahead make their own), until the
  // slice's time is up; false then.
  bool ready_grids_ahead(const QElapsedTimer& clock);

  // ---- zoom (grid_view_zoom.cpp) ----
  // The viewport transform after the next notch by `factor` (anchored
  // where it likely is), or none where the zoom's bounds stop it.
  std::optional<QTransform> view_after_notch(double factor) const;
  // The viewport transform after the next two notches in, anchored where
  // the next one likely is.
  std::optional<QTransform> view_after_two_notches_in() const;
  // The viewport transform a notch by `factor` anchored at `anchor` ends
  // at: the scene point there stays there, the scene's origin snapped to
  // the pixel phase (after a notch the drawings made ahead or kept from the
  // scale left line up with the viewport's pixels wherever the pointer was).
  std::optional<QTransform> landing_after_notch(double factor, QPointF anchor) const;
  // The same from the view `from` (the viewport's transform, scrolled).
  std::optional<QTransform> landing_after_notch(const QTransform& from, double factor, QPointF anchor) const;
  QPointF likely_anchor() const;
  // The view goes wherever the user takes it: the scene grows to hold the
  // scene area `seen` with a viewport's width and height more on every side
  // (the scroll bars then reach past it, and a scene smaller than the
  // viewport is not centred in it), never past SCENE_REACH.
  static constexpr double SCENE_REACH = CANVAS_REACH;
  void hold_in_scene(const QRectF& seen);
  // The scene area the viewport shows under `view`, centred on `centre`
  // at the view's scale.
  QRectF seen_under(const QTransform& view) const;
  QRectF seen_around(QPointF centre) const;
  // centerOn with the scene grown to hold the view it leads to.
  void centre_on(QPointF centre);

  // ---- the zoomed-out view's frames (grid_view_frames.cpp) ----
  // The frames serve a repaint where they draw what it draws: zoomed out,
  // over an opaque grid, at one device pixel per pixel, once the viewport's
  // painter state is known.
  bool frames_usable() const;
  bool frames_can_draw(const QTransform& view) const;
  // Paints the viewport from the frame of its view, drawing what the frame
  // lacks first; false where the frames do not serve (the scene is drawn).
  bool paint_from_frames(QPaintEvent* event);
  // The scene's changes made so far reach the frames and the view now (its
  // repaint, if one is due, comes with them). `unseen`: they are changes no
  // picture shows, and reach no one: a node's children hidden or shown
  // again for its level of detail (no frame draws them, and a node's image
  // in detail draws them whatever their level).
  void take_scene_changes(bool unseen) override;
  // FrameHost: the scales a frame is kept for are the view's and those of
  // the notches out and in from it.
  QRectF exposed_scene_rect(const QTransform& view, const QRect& pixels) const override;
  std::vector<double> frame_scales() const override;
  QSize frame_size() const override;
  FrameHost::Content frames_content(const QRectF& area) override;
  void draw_frame_grid(QPainter& painter, const QRectF& seen, const QRegion& part, std::optional<int> ahead) override;
  bool ready_grid_ahead(int way, const QTransform& view, const QRectF& seen, QPainter::RenderHints hints) override;
  void draw_frame_items(QPainter& painter, const std::vector<QRectF>& areas,
                        const std::function<bool()>& out_of_time) override;
  size_t items_over(const QRectF& area) override;
  // The wires' lines and bend points and the comment boxes' outlines.
  void each_crossing(const std::vector<QRectF>& edges, const FrameHost::Crossings& visit) override;
  std::uint64_t light_marks_in(const QRectF& area);
  // While the canvas is idle the frames of the next notch out and in are
  // readied, a band at a time.
  void draw_frames_ahead_later();
  void draw_frames_ahead_slice();

  CanvasHost* host_;
  std::shared_ptr<TabGraph> graph_;
  QGraphicsScene* scene_ = nullptr;
  GridEventHandler* event_handler_ = nullptr;
  // The parts the view is made of, and the queue of their work done while
  // the canvas is idle.
  IdleWork idle_{*this};
  CanvasGrid grid_;
  KeptImages images_{*this, idle_};
  CanvasDetail detail_{*this, idle_};
  ModelBridge bridge_{*this, idle_};
  ItemWork item_work_{idle_};
  // The view at the last repaint.
  QTransform last_painted_view_;
  std::uint64_t repaints_done_ = 0;
  AheadStamp ahead_stamp_;
  std::uint64_t ahead_generation_ = 0;
  std::chrono::steady_clock::time_point last_repaint_end_;
  // A zoom or a restored view state is being applied: the scroll bars take
  // the new scale one at a time, and the view passes through places it
  // does not stop at. Items are made for where it ends.
  bool passing_through_ = false;
  std::optional<QPointF> last_wheel_position_;  // only while a wheel event is delivered
  // Where the last notch was anchored (the view's next is likely there too),
  // which way it went, and whether the view last moved by a notch (rather
  // than a pan): what is drawn ahead first.
  std::optional<QPoint> last_notch_at_;
  bool last_notch_in_ = false;
  bool last_move_notch_ = false;
  // Whether the view was placed (a view state handed over, or centred on
  // the origin when first shown), and whether that has been done; the state
  // to apply at the next turn, and the one re-centred on after the layout
  // settled.
  bool center_scheduled_ = false;
  bool view_in_place_ = false;
  std::optional<ViewState> view_state_to_apply_;
  std::optional<ViewState> pending_view_state_;
  // The node focus_on_node centres on at the next turn.
  std::weak_ptr<NodeLogic> focus_node_;
  // The broken-wire records of the restores whose report is due.
  std::vector<ordered_json> broken_reports_;
  QPointer<SearchableNodeMenu> searchable_node_menu_;
  QPointer<VariableMenu> variable_menu_;
  std::unique_ptr<NodeMenuSidebar> workspace_sidebar_;
};

}  // namespace quorvel::ui
