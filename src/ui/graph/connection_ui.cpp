/*
 * Draws one model wire and keeps its bend point items in line with the model's bend_points list,
 * which is the authority on positions. The model is held weakly, so each operation first asks
 * whether it is still there. Edits go to the model, then update_path finds the port centres,
 * matches the items to the list and has route_path build a path in the configured style;
 * set_wire_path stores it and drops the cached geometry. While syncing_ is set, moves of the items
 * are not written back. Removal sets retired_, which ends routing and syncing, and leaves the
 * deletion to the canvas.
 */
#include "ui/graph/connection_ui.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QUndoStack>
#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "core/command_collection_context.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands_nodes.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

namespace {

// Null for no port, a port without a view, or a view that is not a wire port item; callers check
// for it.
WirePortItem* port_item_of(const PortLogic* port) {
  return port ? dynamic_cast<WirePortItem*>(port->view()) : nullptr;
}

QGraphicsScene* scene_of_port(const PortLogic* port) {
  auto* item = port_item_of(port);
  QGraphicsItem* shape = item ? item->wire_anchor_item() : nullptr;
  return shape ? shape->scene() : nullptr;
}

bool finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

double manhattan(QPointF d) { return std::abs(d.x()) + std::abs(d.y()); }

// Which side of its node a port faces for the routing.
bool faces_right_at_start(const PortLogic& port) {
  return port.port_type() == "exit" || port.port_type() == "outputs" || port.is_execution_output();
}
bool faces_left_at_end(const PortLogic& port) {
  return port.port_type() == "entry" || port.port_type() == "parameters" || port.is_execution_parameter();
}

// Angle in degrees of the short lead at a port: 180 runs left, 0 runs right. It goes by port_type
// alone, so an execution port whose port_type is neither "entry" nor "parameters" leads to the
// right.
double lead_angle(const PortLogic* port) {
  if (!port) return 0.0;
  const auto& category = port->port_type();
  if (category == "entry" || category == "parameters") return 180.0;
  return 0.0;
}

// Deleted by the canvas of `scene` (the wire's): the call that retires the
// point may come from its own event handlers.
void retire_point(BendPointUI* point, QGraphicsScene* scene) {
  // The link to the wire is cut first, so the point does not lead back to it while it leaves the
  // scene and waits for deletion.
  point->set_parent_connection(nullptr);
  if (point->scene()) point->scene()->removeItem(point);
  CanvasItemWork::retire_on(scene, *point, *point->guard());
}

// The reroute definition of the catalogue, found as the project loader finds
// a node type given without its root prefix.
const ordered_json* reroute_definition(const ordered_json& catalogue) {
  // The outer loop runs over the spellings, so "utilities.reroute" wins over a prefixed one even
  // if it stands later in the catalogue. The result points into `catalogue` and is valid no longer
  // than that is.
  if (!catalogue.is_object() || !catalogue.contains("nodes") || !catalogue["nodes"].is_array()) return nullptr;
  for (const char* type : {"utilities.reroute", "default.utilities.reroute", "plugins.utilities.reroute"})
    for (const auto& definition : catalogue["nodes"])
      if (definition.is_object() && definition.value("type", ordered_json()) == type) return &definition;
  return nullptr;
}

}  // namespace

// ---- making and retiring -------------------------------------------------------

ConnectionUI* ConnectionUI::of(const Connection& connection) {
  return dynamic_cast<ConnectionUI*>(connection.view());
}

// One item per model wire: an existing one is returned, moved to `scene` if it stands in another,
// and a null `scene` leaves it where it is. A new item registers itself as the wire's view and
// joins the scene in its constructor.
ConnectionUI* ConnectionUI::attach(const std::shared_ptr<Connection>& connection, QGraphicsScene* scene) {
  if (!connection) return nullptr;
  if (auto* item = of(*connection)) {
    if (scene && item->scene() != scene) {
      if (item->scene()) item->scene()->removeItem(item);
      scene->addItem(item);
    }
    return item;
  }
  return new ConnectionUI(connection, scene);
}

ConnectionUI::ConnectionUI(const std::shared_ptr<Connection>& connection, QGraphicsScene* scene)
    : guard_(std::make_unique<QObject>()) {
  // The checks that throw come before set_view, so the model is not left pointing at an item whose
  // construction failed.
  if (!connection) throw std::invalid_argument("a wire item needs its model wire");
  const WireSettings& settings = wire_settings();
  const std::string type = connection->type_str();
  type_json_ = settings.type_record(type);
  if (!type_json_ || !type_json_->normal_color)
    throw WireSettingsError("the port-type table has no normal_color for the type '" + type + "'");
  color_ = *type_json_->normal_color;
  normal_pen_ = QPen(ColorUtils::parse_color(color_), settings.require_line_width());
  setZValue(-1);
  set_wire_pen(normal_pen_);
  setAcceptHoverEvents(true);

  auto start = connection->start_port();
  // Without a given scene the one of the start port's anchor is used. That can be null too; the
  // item then stays outside any scene.
  scene_ = scene ? scene : scene_of_port(start.get());
  connection_ = connection;
  connection->set_view(this);
  // An item made for a wire connected before it (a node's item made late)
  // has no connection to wait for: routed at once.
  was_connected_ = connection->end_port() && !connection->connecting();
  // Routed before it joins the scene: added with no route, the wire would
  // stand at the scene's origin, and the views showing that place repaint.
  update_path();
  if (scene_) scene_->addItem(this);
}

// The model's view is cleared only if it is still this item, as another may have taken its place.
// A null slot in points_ is a bend point that was destroyed before the wire.
ConnectionUI::~ConnectionUI() {
  if (auto wire = connection_.lock(); wire && wire->view() == this) wire->set_view(nullptr);
  for (BendPointUI* point : points_) {
    if (!point) continue;
    point->set_parent_connection(nullptr);
    delete point;
  }
}

// Null also for a wire that still exists but is no longer alive. The port getters below skip that
// check, so they still answer for such a wire, which lets remove_from_scene darken its ports.
std::shared_ptr<Connection> ConnectionUI::connection() const {
  auto wire = connection_.lock();
  return wire && wire->is_alive() ? wire : nullptr;
}

std::shared_ptr<PortLogic> ConnectionUI::start_port() const {
  auto wire = connection_.lock();
  return wire ? wire->start_port() : nullptr;
}

std::shared_ptr<PortLogic> ConnectionUI::end_port() const {
  auto wire = connection_.lock();
  return wire ? wire->end_port() : nullptr;
}

std::shared_ptr<PortLogic> ConnectionUI::get_other_port(const PortLogic* port) const {
  auto wire = connection_.lock();
  return wire ? wire->get_other_port(port) : nullptr;
}

void ConnectionUI::connect_ports(const std::shared_ptr<PortLogic>& to_port, bool is_auto_connect,
                                 bool apply_delay) {
  auto wire = connection();
  if (!wire || !wire->start_port()) throw std::logic_error("connect_ports needs a wire with a start port");
  // update_path reads this flag to tell a delayed connection from an immediate one. It holds for
  // this one model call, so the path that throws resets it as well; left set, a later connection
  // would wait by mistake.
  delay_next_connect_ = is_auto_connect || apply_delay;
  try {
    wire->connect_ports(to_port, is_auto_connect, apply_delay);
  } catch (...) {
    delay_next_connect_ = false;
    throw;
  }
  delay_next_connect_ = false;
  if (is_auto_connect || apply_delay) {
    update_glow_effect(is_hovering_);
    return;
  }
  // At once and ignoring bend points: one segment between the anchors.
  const QPointF start = get_port_center(wire->start_port().get());
  const QPointF end = get_port_center(to_port.get());
  try {
    switch (wire_settings().style) {
      case WireStyle::Bezier: set_wire_path(_create_bezier_segment(start, end)); break;
      case WireStyle::Electrical: set_wire_path(_create_electrical_segment(start, end)); break;
      // Nothing is drawn here for this style: the wire keeps the path it has.
      case WireStyle::Straight: break;
    }
  } catch (const WireSettingsError& error) {
    diagnostic_error() << "[Connection] " << error.what();
  }
}

void ConnectionUI::finalize_auto_connect() {
  if (!is_auto_connecting_) return;
  // Taken off the canvas's waiting list so it is not routed a second time. was_connected_ was set
  // when the wire was queued, so update_path now routes it instead of queueing it again.
  is_auto_connecting_ = false;
  if (CanvasItemWork* canvas = CanvasItemWork::of(scene_)) canvas->forget_wire(*this);
  update_path();
}

void ConnectionUI::unconnect_port(PortLogic& port_to_unconnect) {
  if (auto wire = connection()) wire->unconnect_port(port_to_unconnect);
}

void ConnectionUI::check_if_destroy() {
  if (auto wire = connection()) wire->check_if_destroy();
}

ordered_json ConnectionUI::get_connection_json() const {
  if (auto wire = connection_.lock()) return TabGraph::connection_record(*wire);
  // The model is gone: the record keeps its keys, with nulls and an empty list.
  ordered_json record = ordered_json::object();
  record["type"] = nullptr;
  record["start_port"] = nullptr;
  record["end_port"] = nullptr;
  record["intermediate_points"] = ordered_json::array();
  return record;
}

// Works once; a second call returns at the flag. Setting it first also turns update_path,
// sync_bend_points and bend_point_moved into no-ops while the points are taken down.
void ConnectionUI::remove_from_scene() {
  if (retired_) return;
  retired_ = true;
  if (CanvasItemWork* canvas = CanvasItemWork::of(scene_)) canvas->forget_wire(*this);
  for (BendPointUI* point : points_)
    if (point) retire_point(point, scene_);
  // Emptied before update_glow_effect, which would otherwise reach points already handed over for
  // deletion.
  points_.clear();
  if (scene() && scene() == scene_) scene_->removeItem(this);
  update_glow_effect(false);
  CanvasItemWork::retire_on(scene_, *this, *guard_);
}

// ---- bend points ----------------------------------------------------------------

BendPointUI* ConnectionUI::make_point(QPointF scene_pos) {
  auto* point = new BendPointUI(QPointF(0, 0), this, type_json_);
  if (scene_) {
    // Placed before it joins the scene, as the wire is routed before.
    const bool was_syncing = syncing_;
    syncing_ = true;
    if (finite(scene_pos)) point->setPos(scene_pos);
    syncing_ = was_syncing;
    scene_->addItem(point);
  }
  return point;
}

// Does not reroute; the caller does, once it is done adding. Null when the wire is gone.
BendPointUI* ConnectionUI::add_point_marker(QPointF scene_pos, int index) {
  auto wire = connection();
  if (!wire) return nullptr;
  // Item and position go in at the same index, which means the same place only while both lists
  // have equal length.
  sync_bend_points();
  auto& model = wire->bend_points;
  // A negative index or one past the end appends: with two points, -1, 2 and 7 all give 2.
  const size_t at = index < 0 || static_cast<size_t>(index) > model.size() ? model.size() : static_cast<size_t>(index);
  BendPointUI* point = make_point(scene_pos);
  model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), scene_pos);
  points_.insert(points_.begin() + static_cast<std::ptrdiff_t>(at), point);
  return point;
}

BendPointUI* ConnectionUI::insert_point_marker_at_best_segment(QPointF scene_pos) {
  if (!start_port()) throw std::logic_error("a bend point needs a wire with a start port");
  sync_bend_points();
  // Segment i runs from route point i to i + 1, and route point 0 is the start port, so i is also
  // the bend index that puts the new point between the two. With start (0, 0), a bend at (100, 0)
  // and end (200, 0), a click at (150, 5) is 55 from segment 0 and 5 from segment 1: it goes in at
  // 1, after the existing bend.
  BendPointUI* point = add_point_marker(scene_pos, best_segment_index(scene_pos));
  update_path();
  return point;
}

// Start centre, bend points, then the end port's centre or, for a loose wire, the last dragged
// position. With neither, the route stops at the last bend.
std::vector<QPointF> ConnectionUI::route_points() const {
  std::vector<QPointF> route;
  auto wire = connection_.lock();
  if (!wire) return route;
  route.push_back(get_port_center(wire->start_port().get()));
  route.insert(route.end(), wire->bend_points.begin(), wire->bend_points.end());
  if (auto end = wire->end_port())
    route.push_back(get_port_center(end.get()));
  else if (end_pos_)
    route.push_back(*end_pos_);
  return route;
}

int ConnectionUI::best_segment_index(QPointF scene_pos) const {
  const auto route = route_points();
  double min_dist = std::numeric_limits<double>::infinity();
  int insert_index = 0;
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    const double dist = _point_line_distance(scene_pos, route[i], route[i + 1]);
    // Strictly less, so on a tie the segment nearer the start wins. A route without a segment
    // gives 0.
    if (dist < min_dist) {
      min_dist = dist;
      insert_index = static_cast<int>(i);
    }
  }
  return insert_index;
}

void ConnectionUI::_remove_point(BendPointUI* point) {
  auto wire = connection();
  if (!wire || !point) return;
  sync_bend_points();
  auto it = std::find(points_.begin(), points_.end(), point);
  // Also the way out when the sync above has already retired this point because it had left the
  // scene.
  if (it == points_.end()) return;
  const auto index = it - points_.begin();
  points_.erase(it);
  if (static_cast<size_t>(index) < wire->bend_points.size()) wire->bend_points.erase(wire->bend_points.begin() + index);
  retire_point(point, scene_);
  update_path();
}

// Runs in a fixed order: drop dead items, cut surplus ones, move the rest, make the missing ones.
// It may be called at any time and changes nothing when both lists already agree.
void ConnectionUI::sync_bend_points() {
  auto wire = connection();
  if (!wire || retired_) return;
  auto& model = wire->bend_points;
  const bool was_syncing = syncing_;
  syncing_ = true;
  // Items deleted, or taken out of the scene, leave the wire for good. Only
  // while items and positions still pair up do they name a position.
  const bool aligned = points_.size() == model.size();
  // Backwards, so an erase does not shift the indices still to come. With three items and three
  // positions and the middle item gone, position 1 is erased with it. With three items but two
  // positions, as after the model lost one, only the item goes and the positions stay as they are.
  for (size_t i = points_.size(); i-- > 0;) {
    BendPointUI* point = points_[i];
    const bool dead = !point || (scene_ && !point->scene());
    if (!dead) continue;
    points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(i));
    if (aligned) model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
    if (point) retire_point(point, scene_);
  }
  // Which item is cut does not matter, as the loop after it gives the remaining ones their
  // positions anew.
  while (points_.size() > model.size()) {
    retire_point(points_.back(), scene_);
    points_.pop_back();
  }
  // By now no slot is null and there are no more items than positions, so both accesses hold. A
  // position that is not finite leaves its item where it stands.
  for (size_t i = 0; i < points_.size(); ++i)
    if (finite(model[i]) && points_[i]->pos() != model[i]) points_[i]->setPos(model[i]);
  while (points_.size() < model.size()) {
    BendPointUI* point = make_point(model[points_.size()]);
    points_.push_back(point);
    if (is_hovering_) point->update_glow_effect(true);
  }
  syncing_ = was_syncing;
}

// Writes an item's new position into the model and reroutes. Moves made by the wire itself while
// syncing are ignored, since they come from the model in the first place.
void ConnectionUI::bend_point_moved(BendPointUI* point) {
  if (syncing_ || retired_) return;
  auto wire = connection();
  if (!wire) return;
  auto it = std::find(points_.begin(), points_.end(), point);
  if (it == points_.end()) return;
  const auto index = static_cast<size_t>(it - points_.begin());
  if (index >= wire->bend_points.size()) return;
  wire->bend_points[index] = point->pos();
  update_path();
}

// The slot is emptied, not erased: the remaining items keep their indices, so the next sync can
// still tell which model position belonged to the lost one.
void ConnectionUI::bend_point_destroyed(BendPointUI* point) {
  for (auto& slot : points_)
    if (slot == point) slot = nullptr;
}

// ---- routing ------------------------------------------------------------------------

void ConnectionUI::update_end_position(QPointF end_pos) {
  // Counts only while the wire has no end port; a connected end takes its place from the port.
  end_pos_ = end_pos;
  update_path();
}

void ConnectionUI::update_position_start(const std::shared_ptr<PortLogic>& start_port) {
  if (auto wire = connection()) wire->set_start_port(start_port);
  update_path();
}

void ConnectionUI::update_path() {
  if (retired_) return;
  auto wire = connection();
  if (!wire) return;
  auto start = wire->start_port();
  if (!start) return;
  auto end = wire->end_port();
  // Runs at most once per item, at the first path update that sees an end port. Without a canvas,
  // or for an ordinary connection, it falls through and routes at once.
  if (end && !was_connected_) {
    was_connected_ = true;
    // An automatic or delayed connection is drawn once the nodes have
    // settled, with the canvas's other wires that wait; the model's
    // immediate redraw of it waits for them.
    CanvasItemWork* canvas = CanvasItemWork::of(scene_);
    if (canvas && (wire->is_auto_connect || delay_next_connect_)) {
      is_auto_connecting_ = wire->is_auto_connect;
      canvas->route_when_settled(*this);
      // The bend point items are made now although the path waits, so they already match the model
      // when the canvas routes the wire.
      sync_bend_points();
      return;
    }
  }

  const QPointF s = get_port_center(start.get());
  // With neither an end port nor a dragged position the wire ends where it starts and has no
  // length.
  const QPointF e = end ? get_port_center(end.get()) : end_pos_.value_or(s);
  // A port centre that is NaN or infinite clears the path, so no such coordinate reaches the
  // scene's geometry.
  if (!finite(s) || !finite(e)) {
    set_wire_path(QPainterPath());
    return;
  }
  sync_bend_points();
  std::optional<QPainterPath> path;
  try {
    path = route_path(s, e, wire->bend_points, *start, end.get(), end ? std::nullopt : end_pos_,
                      draw_only_last_segment);
  } catch (const WireSettingsError& error) {
    // The wire keeps the path it had.
    diagnostic_error() << "[Connection] " << error.what();
    return;
  }
  set_wire_path(*path);
}

// Works from its arguments and the wire settings alone. Throws WireSettingsError when the settings
// for the chosen style are missing, which update_path catches.
QPainterPath ConnectionUI::route_path(QPointF s, QPointF e, const std::vector<QPointF>& bend_points,
                                      const PortLogic& start, const PortLogic* end, std::optional<QPointF> end_pos,
                                      bool only_last_segment) {
  std::vector<QPointF> all_points;
  for (const QPointF& point : bend_points)
    if (finite(point)) all_points.push_back(point);
  const QPointF before_end = all_points.empty() ? s : all_points.back();
  // An end within 1 unit of the point before it is left out, since the piece would be too short to
  // have a direction. Without bend points only the start remains, no loop below finds a segment,
  // and the path is a bare moveTo.
  if (manhattan(e - before_end) > 1.0) all_points.push_back(e);

  std::vector<QPointF> full;
  full.reserve(all_points.size() + 1);
  full.push_back(s);
  full.insert(full.end(), all_points.begin(), all_points.end());
  const size_t n = full.size();

  // The sign says which way the wire travels at each point: 1 to the right, -1 to the left. The
  // end sign is negated when passed on, because the second control point lies against the travel.
  // From "outputs" to "parameters" both are 1, so the segment gets 1 and -1: the curve leaves to
  // the right and comes in from the left.
  std::vector<double> directions(n, 1.0);
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      directions[i] = faces_right_at_start(start) ? 1.0 : -1.0;
    } else if (i == n - 1) {
      if (end)
        directions[i] = faces_left_at_end(*end) ? 1.0 : -1.0;
      else
        directions[i] = full[i].x() - full[i - 1].x() >= 0 ? 1.0 : -1.0;
    } else {
      // A bend follows the line between its neighbours: at x 0 and 200 the wire passes it
      // rightward. Neighbours almost above each other say nothing about that, so the next leg
      // decides.
      const double dx_local = full[i + 1].x() - full[i - 1].x();
      if (std::abs(dx_local) > 1)
        directions[i] = dx_local > 0 ? 1.0 : -1.0;
      else
        directions[i] = full[i + 1].x() - full[i].x() >= 0 ? 1.0 : -1.0;
    }
  }

  QPainterPath path;
  path.moveTo(s);
  switch (wire_settings().style) {
    case WireStyle::Bezier:
      for (size_t i = 0; i + 1 < n; ++i)
        path.connectPath(bezier_segment(full[i], full[i + 1], directions[i], -directions[i + 1]));
      break;
    case WireStyle::Electrical:
      for (size_t i = 0; i + 1 < n; ++i) {
        const bool last = i == n - 2;
        if (only_last_segment && !last) continue;
        std::optional<QPointF> mouse;
        // The pointer stands in for the lead point only in the last segment of a loose wire.
        if (end_pos && !end && last) mouse = end_pos;
        QPainterPath segment = electrical_segment(&start, end, full[i], full[i + 1], mouse, i == 0);
        // connectPath draws a line from the current position to the segment's start. Without this
        // jump, the wire start would be joined straight to the last bend.
        if (only_last_segment && last) path.moveTo(full[i]);
        path.connectPath(segment);
      }
      break;
    case WireStyle::Straight:
      for (const QPointF& point : all_points) path.lineTo(point);
      break;
  }
  return path;
}

QPointF ConnectionUI::get_port_center(const PortLogic* port) {
  auto* item = port_item_of(port);
  if (!item) return {};
  if (auto node = port->parent_node()) {
    // A port in a collapsed group has no visible place of its own, so the wire ends at the group
    // header instead, on its left for "parameters" and on its right for other sides.
    auto group = node->get_port_group_for_port(port->port_id);
    if (group && group->collapsed && group->group_ui) {
      auto* header = dynamic_cast<WireGroupHeader*>(group->group_ui);
      if (!header) return {};
      auto anchor = header->get_header_port_anchor(group->port_side == "parameters" ? "left" : "right");
      return anchor.value_or(QPointF());
    }
  }
  QGraphicsItem* shape = item->wire_anchor_item();
  if (!shape) return {};
  const QRectF rect = shape->boundingRect();
  const QPointF pos = shape->scenePos();
  // Half the size is added to the item's scene position, which gives the middle for a shape whose
  // rectangle begins at its own origin.
  return {pos.x() + rect.width() / 2, pos.y() + rect.height() / 2};
}

QPainterPath ConnectionUI::_create_bezier_segment(QPointF start_center, QPointF end_center, double start_dir_x,
                                                  double end_dir_x) const {
  return bezier_segment(start_center, end_center, start_dir_x, end_dir_x);
}

// Both control points are shifted only in x, so the curve leaves and arrives level whatever the
// height between the ends. With a distance of 100, an intermediate_offset of 0.5 and a
// min_distance of 30, say, the shift is max(50, 30) = 50 before the start and end factors; at a
// distance of 40 the minimum of 30 holds.
QPainterPath ConnectionUI::bezier_segment(QPointF start_center, QPointF end_center, double start_dir_x,
                                          double end_dir_x) {
  const BezierSettings& bezier = wire_settings().require_bezier();
  const double distance = std::hypot(end_center.x() - start_center.x(), end_center.y() - start_center.y());
  QPainterPath path;
  path.moveTo(start_center);
  // Very close ends get a straight line; the minimum shift would make a loop far larger than the
  // gap.
  if (distance < bezier.fallback_bezier_threshold) {
    path.lineTo(end_center);
    return path;
  }
  const double ctrl_offset = std::max(distance * bezier.intermediate_offset, bezier.min_distance);
  const QPointF ctrl1(start_center.x() + ctrl_offset * start_dir_x * bezier.start_offset, start_center.y());
  const QPointF ctrl2(end_center.x() + ctrl_offset * end_dir_x * bezier.end_offset, end_center.y());
  path.cubicTo(ctrl1, ctrl2, end_center);
  return path;
}

QPainterPath ConnectionUI::_create_electrical_segment(QPointF start_center, QPointF end_center,
                                                      std::optional<QPointF> mouse_pos, bool is_start_node) const {
  const auto start = start_port();
  const auto end = end_port();
  return electrical_segment(start.get(), end.get(), start_center, end_center, mouse_pos, is_start_node);
}

QPainterPath ConnectionUI::electrical_segment(const PortLogic* start, const PortLogic* end, QPointF start_center,
                                              QPointF end_center, std::optional<QPointF> mouse_pos,
                                              bool is_start_node) {
  const ElectricalSettings& electrical = wire_settings().require_electrical();
  // Only the first segment starts at a port, so only that one gets a lead out; later ones begin
  // right at their bend point.
  const double start_lead = is_start_node ? std::abs(electrical.exit_distance) : 0.0;
  const double end_lead = std::abs(electrical.entry_distance);
  const double start_angle = start_lead > 0 && start ? lead_angle(start) : 0.0;
  const double end_angle = end ? lead_angle(end) : 0.0;
  const double start_rad = start_angle * std::numbers::pi / 180.0;
  const double end_rad = end_angle * std::numbers::pi / 180.0;

  const QPointF lead_start(start_center.x() + std::cos(start_rad) * start_lead,
                           start_center.y() + std::sin(start_rad) * start_lead);
  // For a loose wire the pointer itself is the target, so no lead is added in front of it.
  const QPointF lead_end = mouse_pos && !end ? *mouse_pos
                                             : QPointF(end_center.x() + std::cos(end_rad) * end_lead,
                                                       end_center.y() + std::sin(end_rad) * end_lead);
  QPainterPath path;
  path.moveTo(start_center);
  path.lineTo(lead_start);
  const QPointF current = lead_start;
  const QPointF target = lead_end;
  if (electrical.force_45_degrees) {
    const double dx = target.x() - current.x();
    const double dy = target.y() - current.y();
    // Already level, upright or exactly diagonal: one line does, and a corner would only add a
    // piece of no length.
    if (dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) {
      path.lineTo(target);
    } else {
      // The diagonal covers the shorter distance and a level or upright piece the rest. From (0,
      // 0) to (100, 40) the corner is at (40, 40), followed by a level run to (100, 40).
      const double diag = std::min(std::abs(dx), std::abs(dy));
      const double dir_x = dx > 0 ? 1 : -1;
      const double dir_y = dy > 0 ? 1 : -1;
      path.lineTo(QPointF(current.x() + dir_x * diag, current.y() + dir_y * diag));
      path.lineTo(target);
    }
  } else {
    // Without the diagonal the corner is square: first up or down at the lead's x, then across.
    path.lineTo(QPointF(current.x(), target.y()));
    path.lineTo(target);
  }
  path.lineTo(end_center);
  return path;
}

// Distance from p to the nearest point of the segment, not of the endless line: t is held to 0 to
// 1, so beyond an end that end counts. The result is the sum of the x and y distances, good for
// comparing segments but not a true length.
double ConnectionUI::_point_line_distance(QPointF p, QPointF a, QPointF b) {
  // Ends that coincide would make the division below one by zero.
  if (a == b) return manhattan(p - a);
  const QPointF ap = p - a;
  const QPointF ab = b - a;
  const double t = std::max(0.0, std::min(1.0, (ap.x() * ab.x() + ap.y() * ab.y()) / (ab.x() * ab.x() + ab.y() * ab.y())));
  const QPointF proj = a + ab * t;
  return manhattan(p - proj);
}

// The base announces the change while the old bounds still hold; the kept
// bounds go after it.
void ConnectionUI::set_wire_path(const QPainterPath& path) {
  setPath(path);
  bounds_cache_.reset();
  shape_cache_.reset();
  lines_cache_.reset();
}

// The line cache stays, as it depends on the path alone. Pen and path must be changed through
// these two setters: a direct setPen or setPath would leave the caches describing the old wire.
void ConnectionUI::set_wire_pen(const QPen& pen) {
  setPen(pen);
  bounds_cache_.reset();
  shape_cache_.reset();
}

QRectF ConnectionUI::boundingRect() const {
  if (bounds_cache_) return *bounds_cache_;
  const QPen& wire_pen = pen();
  const QPainterPath& wire = path();
  if (wire_pen.style() == Qt::NoPen || wire_pen.widthF() == 0.0) {
    bounds_cache_ = wire.controlPointRect();
    return *bounds_cache_;
  }
  // How far the stroke can reach beyond the path. QPen's defaults are a square cap and a bevel
  // join, so a pen 4 wide gives 2 x 1.414 = 2.83, and 3.83 with the extra unit below. Too small a
  // reach would leave traces when the wire moves.
  double reach = wire_pen.widthF() / 2.0;
  if (wire_pen.capStyle() == Qt::SquareCap) reach *= std::numbers::sqrt2;
  if (wire_pen.joinStyle() == Qt::MiterJoin || wire_pen.joinStyle() == Qt::SvgMiterJoin)
    reach = std::max(reach, wire_pen.widthF() / 2.0 * std::max(1.0, wire_pen.miterLimit()));
  // One unit more: the stroker's curve flattening may step a hair outside.
  reach += 1.0;
  bounds_cache_ = wire.boundingRect().adjusted(-reach, -reach, reach, reach);
  return *bounds_cache_;
}

// The base strokes the whole path on each call, and the scene asks for the shape on hit tests, so
// the result is kept until path or pen change.
QPainterPath ConnectionUI::shape() const {
  if (!shape_cache_) shape_cache_ = QGraphicsPathItem::shape();
  return *shape_cache_;
}

// The reference points into the cache; the next set_wire_path ends it.
const QList<QLineF>& ConnectionUI::low_detail_lines() const {
  if (!lines_cache_) lines_cache_ = lines_through(path());
  return *lines_cache_;
}

// Replaces each curve by its chord. A path from (0, 0) with one curve to (100, 50) has four
// elements: the move, two control points and the end, which give the single line (0, 0) to (100,
// 50).
QList<QLineF> ConnectionUI::lines_through(const QPainterPath& wire) {
  QList<QLineF> lines;
  std::optional<QPointF> last;
  for (int i = 0; i < wire.elementCount(); ++i) {
    const QPainterPath::Element element = wire.elementAt(i);
    const QPointF at(element.x, element.y);
    if (element.isMoveTo()) {
      last = at;
      continue;
    }
    // A curve's two control points are skipped; its end point is the last
    // data element.
    if (element.isCurveTo()) continue;
    // A data element followed by another one is the second control point. The end point is
    // followed by a new element kind or by nothing.
    if (element.type == QPainterPath::CurveToDataElement && i + 1 < wire.elementCount() &&
        wire.elementAt(i + 1).type == QPainterPath::CurveToDataElement)
      continue;
    // Pieces of no length are left out, such as a lead with a distance of 0.
    if (last && *last != at) lines.append(QLineF(*last, at));
    last = at;
  }
  return lines;
}

void ConnectionUI::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  // Zoomed far out, straight lines stand in for the curves; pen and colour stay the same.
  if (!is_low_detail(*painter)) {
    QGraphicsPathItem::paint(painter, option, widget);
    return;
  }
  painter->setPen(pen());
  painter->setBrush(Qt::NoBrush);
  painter->drawLines(low_detail_lines());
}

// ---- appearance ----------------------------------------------------------------------

void ConnectionUI::set_hover_state(bool is_hovering) {
  is_hovering_ = is_hovering;
  update_glow_effect(is_hovering);
}

void ConnectionUI::update_glow_effect(bool is_glowing) {
  if (is_glowing)
    set_wire_pen(QPen(ColorUtils::parse_color(color_).lighter(150), normal_pen_.widthF() * 2.5));
  else
    set_wire_pen(normal_pen_);
  // The glow covers the ends and bend points as well as the pen: a normal width of 2 becomes 5
  // while it lasts.
  auto start = start_port();
  auto end = end_port();
  // Ports this wire lit and has let go of since go dark with it.
  for (auto* lit : {&lit_start_, &lit_end_})
    if (auto port = lit->lock(); port && port != start && port != end) port->update_glow_effect(false);
  if (start) start->update_glow_effect(is_glowing);
  if (end) end->update_glow_effect(is_glowing);
  // Remembered so that a port the wire is taken off while glowing can still be darkened by the
  // next call.
  lit_start_ = is_glowing ? start : nullptr;
  lit_end_ = is_glowing ? end : nullptr;
  for (BendPointUI* point : points_)
    if (point) point->update_glow_effect(is_glowing);
}

void ConnectionUI::set_refused_drop(bool refused) {
  // Called again with the same answer, as happens during a drag, it leaves the pen and the caches
  // alone.
  if (refused == refused_drop_) return;
  refused_drop_ = refused;
  if (!refused) {
    set_wire_pen(normal_pen_);
    return;
  }
  QPen pen(refused_drop_color(), normal_pen_.widthF());
  pen.setStyle(Qt::DashLine);
  set_wire_pen(pen);
}

void ConnectionUI::change_type(const std::string& new_type) {
  PortTypeRecordPtr entry = wire_settings().type_record(new_type);
  // An unknown type, or one without a colour, leaves the wire as it was, unlike in the
  // constructor, which throws.
  if (!entry || entry->empty() || !entry->normal_color) return;
  type_json_ = entry;
  color_ = *entry->normal_color;
  // Only the colour is new; the width carries over from the settings read at construction.
  normal_pen_ = QPen(ColorUtils::parse_color(color_), normal_pen_.widthF());
  if (!is_hovering_) set_wire_pen(normal_pen_);
  for (BendPointUI* point : points_)
    if (point) point->set_type_config(entry, !is_hovering_);
  // While hovered this rebuilds the glowing pen from the new colour, which the line above left
  // out.
  update_glow_effect(is_hovering_);
  update_path();
}

void ConnectionUI::hoverEnterEvent(QGraphicsSceneHoverEvent*) {
  // The pen (and with it the hit shape) changes outside the scene's event
  // handling.
  CanvasItemWork::follow_up_on(scene(), guard_.get(), [this] { set_hover_state(true); });
}

void ConnectionUI::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
  CanvasItemWork::follow_up_on(scene(), guard_.get(), [this] { set_hover_state(false); });
}

// ---- double click --------------------------------------------------------------------

bool ConnectionUI::insert_reroute(QPointF scene_pos) {
  // False means that nothing was changed, and the double click then adds a bend point instead. A
  // reroute needs a scene with a view, both ports connected, a tab graph with an undo stack and a
  // definition in the catalogue; each is checked before the command is made.
  if (!scene_ || scene_->views().isEmpty()) return false;
  auto wire = connection();
  auto start = wire ? wire->start_port() : nullptr;
  auto node = start ? start->parent_node() : nullptr;
  auto* tab = node ? dynamic_cast<TabGraph*>(node->graph_host()) : nullptr;
  QUndoStack* stack = tab ? tab->undo_stack() : nullptr;
  if (!stack || !wire->end_port()) return false;
  // Kept in a local until the push, because `definition` points into it.
  auto catalogue = DataManager::get_data(data_keys::NODES);
  const ordered_json* definition = reroute_definition(*catalogue);
  if (!definition) return false;
  push_undo_command(*stack, new AddQuindravelCommand(*tab, *wire, scene_pos, *definition));
  return true;
}

void ConnectionUI::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
  // Read before anything else, since the insertion may change the wire that is handling this
  // event.
  const QPointF scene_pos = event->scenePos();
  event->accept();
  if (insert_reroute(scene_pos)) return;
  if (start_port()) insert_point_marker_at_best_segment(scene_pos);
}

}  // namespace quorvel::ui
