/*
 * Carries out and reverses edits to wires, bend points, node positions, port shapes and warning
 * notices. The commands store node and port ids, and redo and undo turn these back into live
 * objects through a GraphRef and port_by_ids(), skipping what can no longer be found. Wires are
 * made by make_connection() and looked up by find_connection(), so the commands agree on which
 * wire a record names. Flags such as is_active_, removed_ and inserted_index_ tell undo what the
 * last redo really did, so undo counts on a redo having run before it. The create, break and
 * notice commands can join an open collection, which then owns them.
 */
#include "core/undo_commands.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/value_edit_step.h"

namespace py = pybind11;

namespace quorvel {

namespace {

std::optional<NodeId> node_id_of(const std::shared_ptr<PortLogic>& port) {
  if (!port) return std::nullopt;
  auto node = port->parent_node();
  if (!node) return std::nullopt;
  return node->id_in_grid;
}

// Empty under the same conditions as node_id_of(), so the node id and port id of one wire end are
// either both set or both missing.
std::optional<int> port_id_of(const std::shared_ptr<PortLogic>& port) {
  if (!port || !port->parent_node()) return std::nullopt;
  return port->port_id;
}

// Projects `p` onto the line through `a` and `b`, then clamps to the segment so that points beyond
// an end measure to that end. For p (5,4), a (0,0), b (2,0): t is 10/4 = 2.5, clamped to 1, the
// nearest point is (2,0) and the distance is 5.
double distance_to_segment(QPointF p, QPointF a, QPointF b) {
  const QPointF ab = b - a;
  const double length2 = QPointF::dotProduct(ab, ab);
  // Two equal points give a segment of length zero; t = 0 then avoids dividing by zero and
  // measures the distance to `a`.
  double t = length2 > 0 ? QPointF::dotProduct(p - a, ab) / length2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF nearest = a + t * ab;
  return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// The node's own position stands in for the port's, and a missing port or node counts as the
// origin.
QPointF node_position(const std::shared_ptr<PortLogic>& port) {
  auto node = port ? port->parent_node() : nullptr;
  return node ? QPointF(node->x, node->y) : QPointF();
}

// Index before which a point at `pos` goes: the nearest segment of the line
// start, bend points, end (the first of equally near ones).
int best_segment_index(const Connection& wire, QPointF pos) {
  // With n bend points the line has n + 1 segments, and segment i ends at bend point i (the last
  // one at the end node), so inserting at i puts the point inside that segment. Nodes at (0,0) and
  // (10,0) with one bend at (5,5): a click at (8,2) is about 4.24 from segment 0 and 0 from
  // segment 1, so it goes in at index 1, after the existing bend.
  std::vector<QPointF> line;
  line.push_back(node_position(wire.start_port()));
  line.insert(line.end(), wire.bend_points.begin(), wire.bend_points.end());
  line.push_back(node_position(wire.end_port()));
  int best = 0;
  double best_distance = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const double d = distance_to_segment(pos, line[i], line[i + 1]);
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

}  // namespace

// ---- graph reference ----------------------------------------------------------------

GraphRef GraphRef::of(NodeGraphHost* host) {
  GraphRef ref;
  // A null host, or one that is not a QObject, leaves the reference empty, and every lookup
  // through it then finds nothing.
  if (auto* object = dynamic_cast<QObject*>(host)) {
    ref.guard_ = object;
    ref.host_ = host;
  }
  return ref;
}

GraphRef GraphRef::of_port(const PortLogic& port) {
  auto node = port.parent_node();
  return of(node ? node->graph_host() : nullptr);
}

NodeGraphHost* GraphRef::host() const {
  // host_ is a raw pointer that is not cleared when the graph is deleted; the QPointer is. Testing
  // the guard first keeps a dangling host_ from being handed out.
  if (!guard_) return nullptr;
  // A closed tab may outlive its closing while something still holds it.
  if (auto* tab = qobject_cast<TabGraph*>(guard_.data()); tab && !tab->is_alive()) return nullptr;
  return host_;
}

std::shared_ptr<NodeLogic> GraphRef::node(std::optional<NodeId> id_in_grid) const {
  NodeGraphHost* h = host();
  if (!h || !id_in_grid) return nullptr;
  return h->get_node_by_id(*id_in_grid);
}

void GraphRef::reset_compile_status() const {
  if (NodeGraphHost* h = host()) h->reset_compile_status();
}

// ---- shared helpers ----------------------------------------------------------------

std::shared_ptr<PortLogic> port_by_ids(const GraphRef& graph, std::optional<NodeId> node_id,
                                       std::optional<int> port_id) {
  if (!node_id || !port_id) return nullptr;
  auto node = graph.node(node_id);
  return node ? node->find_port_by_id(*port_id) : nullptr;
}

// A `from` that is the wire's start already, or is on neither end, leaves the wire's own direction
// in place.
ConnectionRecord record_connection(const Connection& wire, const PortLogic* from) {
  auto start = wire.start_port();
  auto end = wire.end_port();
  if (from && end.get() == from) std::swap(start, end);
  return {node_id_of(start), port_id_of(start), node_id_of(end), port_id_of(end), wire.bend_points};
}

std::shared_ptr<Connection> make_connection(const std::shared_ptr<PortLogic>& start,
                                            const std::shared_ptr<PortLogic>& end,
                                            const std::vector<QPointF>& points) {
  // `start` must not be null. It creates the half-attached wire; the path is updated last, once
  // the bend points and the second end are in place.
  auto wire = start->set_connection(true);
  if (!wire) return nullptr;
  wire->bend_points = points;
  wire->connect_ports(end, true);
  wire->update_path();
  return wire;
}

// Does not look for a wire that already joins the two ports, so a caller that could meet one has
// to check or clear first, as ChangePortShapeCommand::undo() does by taking all wires off the
// port.
bool restore_connection(const GraphRef& graph, const ConnectionRecord& record) {
  auto from = port_by_ids(graph, record.from_node_id, record.from_port_id);
  auto to = port_by_ids(graph, record.to_node_id, record.to_port_id);
  if (!from || !to) return false;
  return make_connection(from, to, record.intermediate_points) != nullptr;
}

// Compares port objects, not ids, and asks each wire for the end opposite `start`, so the
// direction the wire was drawn in does not matter.
bool connection_already_exists(const PortLogic& start, const PortLogic& end) {
  for (const auto& wire : start.connections())
    if (wire->get_other_port(&start).get() == &end) return true;
  return false;
}

std::shared_ptr<Connection> find_connection(const GraphRef& graph, const ConnectionRecord& ids) {
  auto start = port_by_ids(graph, ids.from_node_id, ids.from_port_id);
  if (!start) return nullptr;
  // A missing to-node id means the wire with a loose end is wanted. A record with a to-node id but
  // no to-port id matches nothing, since a real port id never equals an empty one.
  const bool open_end = !ids.to_node_id;
  for (const auto& wire : start->connections()) {
    auto other = wire->get_other_port(start.get());
    if (open_end) {
      if (!other) return wire;
      continue;
    }
    if (other && node_id_of(other) == ids.to_node_id && other->port_id == ids.to_port_id) return wire;
  }
  return nullptr;
}

std::shared_ptr<py::object> hold_python_copy(const py::object& value) {
  // A deep copy, so that later changes made in place to the port's value do not reach the one kept
  // for undo. A value that cannot be copied raises a Python error out of here.
  py::object copy = py::module_::import("copy").attr("deepcopy")(value);
  // Destroying a py::object lowers a Python reference count, which needs the GIL. The deleter
  // travels with the shared_ptr, so the last owner need not hold the GIL or know about it.
  return std::shared_ptr<py::object>(new py::object(std::move(copy)), [](py::object* p) {
    py::gil_scoped_acquire gil;
    delete p;
  });
}

void take_all_connections_off(PortLogic& port) {
  // Works on a copy of the list: breaking a wire may take it out of the port's own list, which
  // would upset a loop running over that list. The copy also keeps each wire object alive until
  // the loop is done.
  const auto wires = port.connections();
  for (const auto& wire : wires) wire->break_now();
  port.connections().clear();
  port.set_current_connection(nullptr);
}

// ---- create connection ---------------------------------------------------------------

CreateConnectionCommand::CreateConnectionCommand(const std::shared_ptr<PortLogic>& start_port,
                                                 const std::shared_ptr<PortLogic>& end_port, GraphRef graph,
                                                 std::vector<QPointF> intermediate_points,
                                                 const QString& description, bool auto_collect)
    : graph_(std::move(graph)),
      ids_{node_id_of(start_port), port_id_of(start_port), node_id_of(end_port), port_id_of(end_port),
           std::move(intermediate_points)} {
  setText(description);
  // Remembers whether a collection took the command. should_execute_immediately() reports the
  // opposite, telling the caller that running it is still its job.
  added_to_context_ = join_current_context(this, auto_collect);
}

// A wire that was broken can live on while something else holds it, so a successful lock() is not
// enough and is_alive() is asked too.
std::shared_ptr<Connection> CreateConnectionCommand::connection() const {
  auto wire = connection_ref_.lock();
  return wire && wire->is_alive() ? wire : nullptr;
}

void CreateConnectionCommand::redo() {
  if (obsolete_) return;
  auto start = port_by_ids(graph_, ids_.from_node_id, ids_.from_port_id);
  auto end = port_by_ids(graph_, ids_.to_node_id, ids_.to_port_id);
  // is_active_ stays false when a port is missing, so the matching undo leaves the graph alone.
  if (!start || !end) return;
  // Two ports are not joined twice. A wire already between them is taken over as this command's
  // wire, which means undo breaks that one; the compile status is left as it is because nothing in
  // the graph changed.
  if (connection_already_exists(*start, *end)) {
    for (const auto& wire : start->connections())
      if (wire->get_other_port(start.get()) == end) {
        connection_ref_ = wire;
        break;
      }
    is_active_ = true;
    return;
  }
  auto wire = make_connection(start, end, ids_.intermediate_points);
  if (!wire) return;
  graph_.reset_compile_status();
  connection_ref_ = wire;
  is_active_ = true;
}

void CreateConnectionCommand::undo() {
  if (obsolete_ || !is_active_) return;
  // The wire it made, or (its tab put back since, or its nodes) the one
  // joining the same ports now.
  auto wire = connection();
  if (!wire) wire = find_connection(graph_, ids_);
  // Cleared even when no wire is found, so a second undo without a redo between them does nothing.
  is_active_ = false;
  if (!wire) return;
  // Bend points moved since are what the next redo gives the wire back.
  ids_.intermediate_points = wire->bend_points;
  wire->break_now();
  graph_.reset_compile_status();
}

// Nothing in the class clears obsolete_ again, so this is final for the command.
void CreateConnectionCommand::mark_obsolete() {
  obsolete_ = true;
  is_active_ = false;
}

// ---- break connection ----------------------------------------------------------------

BreakConnectionCommand::BreakConnectionCommand(const std::shared_ptr<Connection>& connection, GraphRef graph,
                                               const QString& description, bool auto_collect)
    : graph_(std::move(graph)), ids_(record_connection(*connection)), wire_(connection) {
  // `connection` must not be null. Its ids and bend points were recorded just above, while the
  // wire was still attached; undo() rebuilds the wire from that record alone.
  setText(description);
  added_to_context_ = join_current_context(this, auto_collect);
}

void BreakConnectionCommand::redo() {
  // The wire itself while it lives: ports may have been re-numbered since
  // the ids were taken. Else the wire that joins the recorded ports now.
  auto wire = wire_.lock();
  if (!wire || !wire->is_alive()) wire = find_connection(graph_, ids_);
  if (wire) wire->break_now();
  graph_.reset_compile_status();
}

namespace {

// "'Value' of 'Write Value' (int)": a wire's end in a refusal.
std::string end_text(const PortLogic& port) {
  auto node = port.parent_node();
  return "'" + port.name() + "' of '" + (node ? node->name : std::string("?")) + "' (" + port.kind_text() + ")";
}

}  // namespace

// Makes the same lookups as undo() without changing anything and adds the test of whether the ends
// fit, which undo() itself does not make. A wire already joining the ports counts as restored and
// is passed before that test.
std::optional<std::string> BreakConnectionCommand::restore_refusal() const {
  auto start = port_by_ids(graph_, ids_.from_node_id, ids_.from_port_id);
  auto end = port_by_ids(graph_, ids_.to_node_id, ids_.to_port_id);
  if (!start || !end) return std::string("a port the connection ran between is gone");
  if (connection_already_exists(*start, *end)) return std::nullopt;
  if (!PortLogic::ends_fit(*start, *end))
    return "the connection from " + end_text(*start) + " to " + end_text(*end) +
           " would not fit: a port was re-typed since";
  return std::nullopt;
}

void BreakConnectionCommand::undo() {
  auto start = port_by_ids(graph_, ids_.from_node_id, ids_.from_port_id);
  auto end = port_by_ids(graph_, ids_.to_node_id, ids_.to_port_id);
  if (!start || !end) return;
  // wire_ is left as it was here; the next redo then falls back on find_connection() if its old
  // wire is dead.
  if (connection_already_exists(*start, *end)) return;
  auto wire = make_connection(start, end, ids_.intermediate_points);
  if (!wire) return;
  // Points the command at the new wire object, so the next redo breaks it directly even if the
  // port ids have changed by then.
  wire_ = wire;
  graph_.reset_compile_status();
}

// ---- the notice of a removed wire ------------------------------------------

namespace {

// is_wire_notice() recognises a notice by this prefix, and nothing here adds it to a line. Each
// line passed in has to start with it, or the notice can be neither extended nor cleared later.
constexpr const char* WIRE_NOTICE_HEAD = "Connection removed: ";
constexpr size_t WIRE_NOTICE_LINES = 3;
constexpr const char* WIRE_NOTICE_TAIL = "Undo (Ctrl+Z) brings it back.";
// Every tail says what undo does, and starts so.
constexpr const char* WIRE_NOTICE_TAIL_HEAD = "Undo (Ctrl+Z) ";

bool is_wire_notice(const NodeLogic& node) {
  return node.warning_state && node.warning_message && node.warning_message->starts_with(WIRE_NOTICE_HEAD);
}

// The node's fields are set before its view is told to refresh; a node without a view just keeps
// the new state.
void show_notice(NodeLogic& node, bool state, std::optional<std::string> message) {
  node.warning_state = state;
  node.warning_message = std::move(message);
  if (NodeView* view = node.view()) view->update_error_display();
}

// The notice with `line` added: the removals it already names (up to the
// last few), then the new one, then how to get them back.
std::string notice_with(const NodeLogic& node, const std::string& line, const std::string& tail) {
  // Splits the present notice into lines, drops its old tail and appends the new line. With A, B,
  // C and a tail showing, adding D gives four lines, the oldest is erased, and the result is B, C,
  // D and the new tail. A warning of another kind is not merged in: the result replaces it.
  std::vector<std::string> lines;
  if (is_wire_notice(node)) {
    std::string text = *node.warning_message;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(start, end - start);
      if (!part.empty() && !part.starts_with(WIRE_NOTICE_TAIL_HEAD)) lines.push_back(std::move(part));
      // On the last line `end` is the text's size, so this steps past it and ends the loop.
      start = end + 1;
    }
  }
  lines.push_back(line);
  if (lines.size() > WIRE_NOTICE_LINES) lines.erase(lines.begin(), lines.end() - WIRE_NOTICE_LINES);
  std::string text;
  for (const auto& part : lines) text += part + "\n";
  return text + tail;
}

}  // namespace

WireNoticeCommand::WireNoticeCommand(const NodeLogic& node, std::string line, std::string tail)
    : graph_(GraphRef::of(node.graph_host())), node_id_(node.id_in_grid), line_(std::move(line)), tail_(std::move(tail)) {
  setText(QStringLiteral("Connection notice"));
}

void WireNoticeCommand::redo() {
  auto node = graph_.node(node_id_);
  if (!node) return;
  // The former warning is read on each redo, not when the command is built, because another notice
  // may have changed it in between. Several notices on one node therefore unwind correctly when
  // undone in reverse order.
  had_warning_ = node->warning_state;
  previous_ = node->warning_message;
  show_notice(*node, true, notice_with(*node, line_, tail_));
}

void WireNoticeCommand::undo() {
  auto node = graph_.node(node_id_);
  if (!node) return;
  show_notice(*node, had_warning_, previous_);
}

void post_wire_notice(NodeLogic& node, const std::string& line) {
  // A user's edit being recorded says what its undo puts back.
  const std::string tail = recorded_edit_undo_text(node).value_or(WIRE_NOTICE_TAIL);
  auto* command = new WireNoticeCommand(node, line, tail);
  // Once joined, the command belongs to the collection and must not be touched here. If it was not
  // taken, this function still owns it and deletes it.
  if (join_current_context(command, true)) return;
  // No step to join: the notice is simply shown.
  delete command;
  show_notice(node, true, notice_with(node, line, tail));
}

void clear_wire_notice(NodeLogic& node) {
  if (is_wire_notice(node)) show_notice(node, false, std::nullopt);
}

CreateConnectionCommand* create_connection_with_undo(const std::shared_ptr<PortLogic>& start_port,
                                                     const std::shared_ptr<PortLogic>& end_port,
                                                     std::vector<QPointF> intermediate_points) {
  GraphRef graph = GraphRef::of_port(*start_port);
  // Inside an open collection it joins that one.
  if (CommandCollectionContext::is_active())
    return new CreateConnectionCommand(start_port, end_port, graph, std::move(intermediate_points));
  NodeGraphHost* host = graph.host();
  QUndoStack* stack = host ? host->undo_stack() : nullptr;
  // A command on the stack is possible only because the check above ruled out an open collection:
  // its constructor tries to join one, and a collection would otherwise end up owning a local
  // object.
  if (!stack) {
    // No stack to own it: the wire is still made, with no undo step.
    CreateConnectionCommand command(start_port, end_port, graph, std::move(intermediate_points));
    command.redo();
    return nullptr;
  }
  // A step of its own, with the ports it re-types and the wires it takes.
  CreateConnectionCommand* command = nullptr;
  // The callback creates the command and hands the pointer out through the captured variable, so
  // the result stays null if the callback is not run.
  record_wire_step(host, QStringLiteral("Create connection"), [&] {
    command = new CreateConnectionCommand(start_port, end_port, graph, std::move(intermediate_points));
  });
  return command;
}

BreakConnectionCommand* create_break_connection_command(const std::shared_ptr<Connection>& connection,
                                                        const QString& description) {
  GraphRef graph;
  // Without a start port the graph reference stays empty. redo() can still break the wire through
  // its weak pointer, but undo() will find no ports to rejoin.
  if (auto start = connection->start_port()) graph = GraphRef::of_port(*start);
  return new BreakConnectionCommand(connection, graph, description, true);
}

// ---- bend points ------------------------------------------------------------------------

namespace {

// Both ends set, else no ids at all (such a command finds no wire).
ConnectionRecord wire_ids(const Connection& wire) {
  if (!wire.start_port() || !wire.end_port()) return {};
  auto record = record_connection(wire);
  // The record serves only to look the wire up again; the bend point commands read and change the
  // points on the live wire.
  record.intermediate_points.clear();
  return record;
}

std::shared_ptr<Connection> wire_by_ids(const GraphRef& graph, const ConnectionRecord& ids) {
  // Insists on all four ids because find_connection() reads a missing to-node as a request for a
  // loose wire, and the edit would then land on a wire that was never meant.
  if (!ids.from_node_id || !ids.from_port_id || !ids.to_node_id || !ids.to_port_id) return nullptr;
  return find_connection(graph, ids);
}

GraphRef graph_of(const Connection& wire) {
  auto start = wire.start_port();
  return start ? GraphRef::of_port(*start) : GraphRef();
}

}  // namespace

RemovePointCommand::RemovePointCommand(const Connection& connection, int point_index, const QString& description)
    : graph_(graph_of(connection)), ids_(wire_ids(connection)), point_index_(point_index) {
  setText(description);
  // The position is kept along with the index so that redo() can tell whether the same point is
  // still there.
  if (point_index >= 0 && point_index < static_cast<int>(connection.bend_points.size()))
    point_position_ = connection.bend_points[static_cast<size_t>(point_index)];
}

void RemovePointCommand::redo() {
  removed_ = false;
  if (auto wire = wire_by_ids(graph_, ids_)) {
    auto& points = wire->bend_points;
    // Both index and position must match. If points were added or removed meanwhile, another point
    // may sit at this index, and it is left alone.
    if (point_index_ >= 0 && point_index_ < static_cast<int>(points.size()) &&
        points[static_cast<size_t>(point_index_)] == point_position_) {
      points.erase(points.begin() + point_index_);
      removed_ = true;
      wire->update_path();
    }
  }
  graph_.reset_compile_status();
}

void RemovePointCommand::undo() {
  // Only a point this command took off goes back: a wire holds each point once.
  if (auto wire = wire_by_ids(graph_, ids_); wire && removed_) {
    auto& points = wire->bend_points;
    // The wire may have fewer points than before. With index 3 and only one point left, the point
    // goes in at 1, the end of the list.
    const int index = std::clamp(point_index_, 0, static_cast<int>(points.size()));
    points.insert(points.begin() + index, point_position_);
    removed_ = false;
    wire->update_path();
  }
  graph_.reset_compile_status();
}

AddPointCommand::AddPointCommand(const Connection& connection, QPointF scene_pos, const QString& description)
    : graph_(graph_of(connection)), ids_(wire_ids(connection)), scene_pos_(scene_pos) {
  setText(description);
}

void AddPointCommand::redo() {
  if (auto wire = wire_by_ids(graph_, ids_)) {
    // The segment is worked out afresh on each redo, since nodes and other bend points may have
    // moved; the index used is kept for undo().
    const int index = best_segment_index(*wire, scene_pos_);
    wire->bend_points.insert(wire->bend_points.begin() + index, scene_pos_);
    inserted_index_ = index;
    wire->update_path();
  }
  graph_.reset_compile_status();
}

void AddPointCommand::undo() {
  if (auto wire = wire_by_ids(graph_, ids_); wire && inserted_index_) {
    auto& points = wire->bend_points;
    const int index = *inserted_index_;
    // Erases only if the inserted point is still at that index and position; a point that was
    // moved or displaced since stays on the wire.
    if (index < static_cast<int>(points.size()) && points[static_cast<size_t>(index)] == scene_pos_) {
      points.erase(points.begin() + index);
      wire->update_path();
    }
  }
  // Forgotten whether or not a point was erased, so a repeated undo does nothing until redo()
  // inserts again.
  inserted_index_.reset();
  graph_.reset_compile_status();
}

// ---- moves ----------------------------------------------------------------------------------

PointKey point_key(const Connection& connection, int point_index) {
  // Uses the wire's own direction, from start to end. The index is not checked here;
  // MoveNodesCommand::apply() tests it against the wire's points when the key is used.
  auto record = record_connection(connection);
  return {record.from_node_id, record.from_port_id, record.to_node_id, record.to_port_id, point_index};
}

MoveNodesCommand::MoveNodesCommand(GraphRef graph, std::map<NodeId, Move> node_moves,
                                   std::map<PointKey, Move> point_moves, const QString& description)
    : graph_(std::move(graph)), node_moves_(std::move(node_moves)), point_moves_(std::move(point_moves)) {
  setText(description);
}

// Positions are absolute rather than offsets, so applying the same direction twice gives the same
// result. Items that cannot be found are skipped and the rest still move.
void MoveNodesCommand::apply(bool to_old) {
  for (const auto& [id, move] : node_moves_) {
    auto node = graph_.node(id);
    if (!node) continue;
    const QPointF pos = to_old ? move.first : move.second;
    node->set_position(pos.x(), pos.y());
    node->move_connected_ports();
  }
  for (const auto& [key, move] : point_moves_) {
    const auto& [start_node, start_port, end_node, end_port, index] = key;
    // A key with an end node but no end port names no wire.
    if (end_node && !end_port) continue;
    auto wire = find_connection(graph_, {start_node, start_port, end_node, end_port, {}});
    // Moving points never changes how many a wire has, so the indexes in the other keys remain
    // valid throughout the loop.
    if (!wire || index < 0 || index >= static_cast<int>(wire->bend_points.size())) continue;
    wire->bend_points[static_cast<size_t>(index)] = to_old ? move.first : move.second;
    wire->update_path();
  }
}

// ---- port type and structure ------------------------------------------------------------------

namespace {

// Wires with a loose end are left out, as restore_connection() needs a port at both ends. Each
// record keeps the wire's own direction, so the port may be on either side of it.
std::vector<ConnectionRecord> record_port_connections(const PortLogic& port) {
  std::vector<ConnectionRecord> records;
  for (const auto& wire : port.connections())
    if (wire->get_other_port(&port)) records.push_back(record_connection(*wire));
  return records;
}

// Gives, for example, "Change Write Value.Value type from 'int' to 'float'".
std::string port_command_text(const PortLogic& port, const char* what, const std::string& from,
                              const std::string& to) {
  auto node = port.parent_node();
  return "Change " + (node ? node->name : std::string("node")) + "." + port.name() + " " + what + " from '" + from +
         "' to '" + to + "'";
}

}  // namespace

// Has to be built before the port changes, because its wires and value are recorded here. A port
// without a node gets node id -1 and an empty graph reference, so redo() and undo() find no port
// and return.
ChangePortShapeCommand::ChangePortShapeCommand(const std::shared_ptr<PortLogic>& port, const char* what,
                                               std::string old_shape, std::string new_shape)
    : graph_(GraphRef::of_port(*port)),
      node_id_(node_id_of(port).value_or(-1)),
      port_id_(port->port_id),
      old_shape_(std::move(old_shape)),
      new_shape_(std::move(new_shape)),
      broken_connections_(record_port_connections(*port)) {
  setText(QString::fromStdString(port_command_text(*port, what, old_shape_, new_shape_)));
  py::gil_scoped_acquire gil;
  // Undo gives back the very value, not what the old shape makes of the
  // one the new shape converted or gave.
  old_value_ = hold_python_copy(port->var_type()->get_value());
}

ChangePortShapeCommand::~ChangePortShapeCommand() = default;

void ChangePortShapeCommand::redo() {
  auto port = port_by_ids(graph_, node_id_, port_id_);
  if (!port) return;
  // The wires come off before the shape changes, so none is attached to the port while it is being
  // re-shaped.
  take_all_connections_off(*port);
  change_shape(*port, new_shape_);
  graph_.reset_compile_status();
}

// The order matters: wires made since come off, the old shape returns, then the old value that
// belongs to it, and the recorded wires last, when the port has its former shape again.
void ChangePortShapeCommand::undo() {
  auto port = port_by_ids(graph_, node_id_, port_id_);
  if (!port) return;
  take_all_connections_off(*port);
  change_shape(*port, old_shape_);
  {
    // The GIL is held just for the Python value; this block ends before the wires are re-created.
    py::gil_scoped_acquire gil;
    try {
      // Copies once more, so the port gets an object of its own and the kept value stays unchanged
      // for a later undo.
      port->set_value(py::module_::import("copy").attr("deepcopy")(*old_value_));
    } catch (const py::error_already_set&) {
      // The old shape refuses its own former value only if a hook changed
      // the port meanwhile; the port keeps the value the change gave it.
    }
  }
  // Each wire is restored on its own: a record whose other port is gone is passed over and the
  // rest still come back.
  for (const auto& record : broken_connections_) restore_connection(graph_, record);
  graph_.reset_compile_status();
}

// Receives the new type from redo() and the old one from undo(); the base class handles the wires
// and the value around it.
void ChangePortTypeCommand::change_shape(PortLogic& port, const std::string& type) const {
  port.change_port_type(type);
}

void ChangePortStructureCommand::change_shape(PortLogic& port, const std::string& structure) const {
  port.change_port_structure(structure);
}

}  // namespace quorvel
