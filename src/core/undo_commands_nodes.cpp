/*
 * Takes nodes off a tab and puts them back, and builds the undo steps on that pair. take_node_off
 * turns a node and its wires into a snapshot, which put_node_back reads to make the node again.
 * The add and remove steps run the pair in opposite order, holding the snapshot only while the
 * node is off the tab. The knot step instead rebuilds its node from JSON on every redo. Commands
 * hold the tab weakly and look nodes and ports up by id at each run, so a closed tab turns them
 * into no-ops.
 */
#include "core/undo_commands_nodes.h"

#include <pybind11/pybind11.h>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"

namespace py = pybind11;

namespace quorvel {

namespace {

const char* const kWireCategories[] = {"parameters", "outputs", "entry", "exit"};

// The returned shared pointers keep the ports alive while the caller cuts their wires. A category
// for which the node has no list is skipped.
std::vector<std::shared_ptr<PortLogic>> wired_ports(const NodeLogic& node) {
  std::vector<std::shared_ptr<PortLogic>> out;
  for (const char* category : kWireCategories)
    if (const auto* list = node.ports().port_list(category)) out.insert(out.end(), list->begin(), list->end());
  return out;
}

// Null both when the tab object is gone and when it still exists but no longer counts as alive.
// Callers keep the returned pointer for the whole step, so the tab cannot be destroyed halfway.
std::shared_ptr<TabGraph> live(const std::weak_ptr<TabGraph>& graph) {
  auto locked = graph.lock();
  return locked && locked->is_alive() ? locked : nullptr;
}

// False means nothing was made: an end is missing, the two ports are already joined, or the
// connection was refused.
bool restore_if_missing(const GraphRef& ref, const ConnectionRecord& record) {
  auto from = port_by_ids(ref, record.from_node_id, record.from_port_id);
  auto to = port_by_ids(ref, record.to_node_id, record.to_port_id);
  if (!from || !to || connection_already_exists(*from, *to)) return false;
  return make_connection(from, to, record.intermediate_points) != nullptr;
}

}  // namespace

std::optional<NodeSnapshot> take_node_off(TabGraph& graph, NodeId id_in_grid) {
  auto node = graph.find_node(id_in_grid);
  if (!node) return std::nullopt;
  NodeSnapshot snapshot;
  snapshot.id_in_grid = id_in_grid;
  // The definition as it stands: the model writes values back as they
  // change, and the saved record is this very definition.
  snapshot.definition = std::as_const(*node).node_definition();
  snapshot.x = node->x;
  snapshot.y = node->y;
  snapshot.kept_entries = node->kept_record_entries();
  snapshot.record_as_loaded = node->record_as_loaded();
  // Each port's wires are recorded before they are cut. A wire between two ports of this same node
  // is therefore recorded once: it is already gone when the loop reaches its second port.
  for (const auto& port : wired_ports(*node)) {
    for (const auto& wire : port->connections())
      // In the wire's own direction, which a re-made wire keeps.
      if (wire->get_other_port(port.get())) snapshot.connections.push_back(record_connection(*wire));
    take_all_connections_off(*port);
  }
  // Comes last, because the snapshot and the wire cutting both need the node in place.
  graph.remove_node(id_in_grid);
  return snapshot;
}

// Refuses when the id is taken, so a node that is already there is never doubled. Undoing in
// reverse order brings shared wires back: if nodes 4 and 7 are joined and 4 is removed first, only
// 4's snapshot holds the wire. Putting back 7 restores no wire, then putting back 4 finds 7 and
// re-makes it.
std::shared_ptr<NodeLogic> put_node_back(TabGraph& graph, const NodeSnapshot& snapshot) {
  if (graph.find_node(snapshot.id_in_grid)) return nullptr;
  auto node = graph._create_node_internal(snapshot.definition, snapshot.x, snapshot.y, false, nullptr,
                                          snapshot.id_in_grid);
  if (node && !snapshot.kept_entries.empty()) node->keep_record_entries(snapshot.kept_entries);
  if (node && snapshot.record_as_loaded) node->keep_record_as_loaded(snapshot.record_as_loaded);
  const GraphRef ref = GraphRef::of(&graph);
  // Runs after the node exists, since both ends are looked up by id. A wire whose far node is
  // absent is skipped without failing the rest.
  for (const auto& record : snapshot.connections) restore_if_missing(ref, record);
  return node;
}

// ---- node placement ---------------------------------------------------------------------

AddNodeCommand::AddNodeCommand(TabGraph& graph, const std::shared_ptr<NodeLogic>& created, const QString& description,
                               bool in_collection)
    : graph_(std::static_pointer_cast<TabGraph>(graph.shared_from_this())),
      node_id_(created ? std::optional<NodeId>(created->id_in_grid) : std::nullopt),
      node_(created),
      added_to_context_(in_collection) {
  // The name in the text falls back to "Node" when there is no created node or its definition has
  // no string under "name". The tab must already be owned by a shared pointer, or shared_from_this
  // in the initializers throws.
  QString text = description;
  if (text.isEmpty()) {
    std::string name = "Node";
    if (created) {
      const auto& def = std::as_const(*created).node_definition();
      auto it = def.find("name");
      if (it != def.end() && it->is_string()) name = it->get<std::string>();
    }
    text = QString::fromStdString("Add node '" + name + "'");
  }
  setText(text);
}

// QUndoStack runs redo on push, when the node already exists, so the first call only clears the
// flag. After that the cycle is: undo fills removed_, redo spends it.
void AddNodeCommand::redo() {
  if (adopted_) {
    adopted_ = false;
    return;
  }
  auto graph = live(graph_);
  if (!graph || !removed_) return;
  // Never twice: a step pushed without being marked as executed would
  // otherwise make a second node under the same id.
  if (auto node = put_node_back(*graph, *removed_)) {
    // The node put back is a new object, so the weak pointer has to be renewed for created_node()
    // to find it.
    node_ = node;
    removed_.reset();
    graph->reset_compile_status();
  }
}

// Clearing the flag here matters if undo comes before any redo: the next redo must then really put
// the node back.
void AddNodeCommand::undo() {
  adopted_ = false;
  auto graph = live(graph_);
  if (!graph || !node_id_) return;
  // If the node is already gone, the snapshot from before is left as it was.
  if (auto snapshot = take_node_off(*graph, *node_id_)) {
    removed_ = std::move(snapshot);
    graph->reset_compile_status();
  }
}

// Always passes a text of its own, so the base class default is not used. A GET node for "speed"
// reads "Add GET variable node 'speed'"; without a variable name the quotes stay empty.
AddVariableNodeCommand::AddVariableNodeCommand(TabGraph& graph, const VariableNodeSpec& spec,
                                               const std::shared_ptr<NodeLogic>& created, bool in_collection)
    : AddNodeCommand(graph, created,
                     QString::fromStdString(std::string("Add ") + (spec.is_get ? "GET" : "SET") + " variable node '" +
                                            spec.var_name.value_or("") + "'"),
                     in_collection) {}

// ---- node removal ----------------------------------------------------------------------------

RemovedNodeCommand::RemovedNodeCommand(TabGraph& graph, NodeId node_id_in_grid, const QString& description)
    : graph_(std::static_pointer_cast<TabGraph>(graph.shared_from_this())), node_id_(node_id_in_grid) {
  // Nothing is removed yet; the node is first looked up when redo runs.
  setText(description);
}

// Takes a fresh snapshot each time, so the next undo returns the node as it was just before this
// removal.
void RemovedNodeCommand::redo() {
  auto graph = live(graph_);
  if (!graph) return;
  if (auto snapshot = take_node_off(*graph, node_id_)) {
    removed_ = std::move(snapshot);
    graph->reset_compile_status();
  }
}

void RemovedNodeCommand::undo() {
  auto graph = live(graph_);
  if (!graph || !removed_) return;
  // The snapshot is dropped only on success; if the id is taken, it stays for another try.
  if (put_node_back(*graph, *removed_)) {
    removed_.reset();
    graph->reset_compile_status();
  }
}

// ---- reroute knot -------------------------------------------------------------------------------

namespace {

// The fallback counts only when the primary list is missing or empty. A knot on an execution wire
// can thus be reached through its entry or exit port, one on a data wire through its parameter or
// output.
std::shared_ptr<PortLogic> first_of(const NodeLogic& node, const char* primary, const char* fallback) {
  for (const char* category : {primary, fallback})
    if (const auto* list = node.ports().port_list(category); list && !list->empty()) return list->front();
  return nullptr;
}

}  // namespace

AddQuindravelCommand::AddQuindravelCommand(TabGraph& graph, const Connection& connection, QPointF scene_pos,
                                           ordered_json quindravel_json, const QString& description)
    : graph_(std::static_pointer_cast<TabGraph>(graph.shared_from_this())),
      wire_(record_connection(connection)),
      scene_pos_(scene_pos),
      quindravel_json_(std::move(quindravel_json)) {
  setText(description);
  // The type is read once here, because the wire itself is not kept, only its record. Redo shapes
  // the knot from these strings.
  if (auto start = connection.start_port()) {
    start_port_type_ = start->type_str();
    start_port_struct_ = start->data_structure_str();
    is_execution_ = start_port_type_ == "execution";
  }
}

void AddQuindravelCommand::redo() {
  auto graph = live(graph_);
  if (!graph) return;
  const GraphRef ref = GraphRef::of(graph.get());
  auto start = port_by_ids(ref, wire_.from_node_id, wire_.from_port_id);
  if (!start) return;
  std::shared_ptr<PortLogic> end;
  if (wire_.to_node_id) end = port_by_ids(ref, wire_.to_node_id, wire_.to_port_id);
  ConnectionRecord now = wire_;
  // When the target port can't be found, the old wire is searched for as one without a target
  // node.
  if (!end) now.to_node_id.reset();
  if (auto old = find_connection(ref, now)) old->break_now();

  // A copy is shaped, so the stored JSON stays as it was given.
  ordered_json def = quindravel_json_;
  // With a start type of "float", the entry gets type "float", accepts just "float" and takes the
  // start's data structure. On an execution wire it gets "execution" and the given flag set to
  // true instead.
  auto shape = [&](ordered_json& entry, const char* flag) {
    if (is_execution_) {
      entry["type"] = "execution";
      entry["authorized_types"] = ordered_json::array({"execution"});
      entry[flag] = true;
    } else {
      entry["type"] = start_port_type_;
      entry["authorized_types"] = ordered_json::array({start_port_type_});
      entry["data_structure"] = start_port_struct_;
    }
  };
  if (def.contains("parameters") && !def["parameters"].empty()) shape(def["parameters"][0], "is_execution_parameter");
  if (def.contains("outputs") && !def["outputs"].empty()) shape(def["outputs"][0], "is_execution_output");

  // knot_id_ is empty on the first run, so the graph picks the id. Later runs pass that id back
  // in, which keeps steps that name the knot valid.
  auto knot = graph->_create_node_internal(def, scene_pos_.x(), scene_pos_.y(), false, nullptr, knot_id_);
  knot_id_ = knot->id_in_grid;
  if (auto input = first_of(*knot, "parameters", "entry")) make_connection(start, input, {});
  // Without an end port the knot gets only its incoming wire.
  if (auto output = first_of(*knot, "outputs", "exit"); output && end) make_connection(output, end, {});
  graph->reset_compile_status();
}

void AddQuindravelCommand::undo() {
  auto graph = live(graph_);
  if (!graph || !knot_id_) return;
  // The returned snapshot is not kept, as redo builds the knot anew. Its two wires go with it,
  // which frees both ports for the direct wire.
  take_node_off(*graph, *knot_id_);
  const GraphRef ref = GraphRef::of(graph.get());
  auto start = port_by_ids(ref, wire_.from_node_id, wire_.from_port_id);
  if (!start) return;
  auto end = port_by_ids(ref, wire_.to_node_id, wire_.to_port_id);
  if (end && !connection_already_exists(*start, *end)) make_connection(start, end, wire_.intermediate_points);
  graph->reset_compile_status();
}

// ---- the tab graph's creation commands --------------------------------------------------------------

void install_node_commands() {
  // The JSON and the position go unnamed because the node already exists when the maker runs. The
  // empty description lets the command build its text from the node's name.
  TabGraph::set_add_node_command_maker([](TabGraph& graph, const ordered_json&, double, double, bool in_collection,
                                          const std::shared_ptr<NodeLogic>& created) -> NodeCreationCommand* {
    return new AddNodeCommand(graph, created, {}, in_collection);
  });
  TabGraph::set_add_variable_node_command_maker([](TabGraph& graph, const VariableNodeSpec& spec, bool in_collection,
                                                   const std::shared_ptr<NodeLogic>& created) -> NodeCreationCommand* {
    return new AddVariableNodeCommand(graph, spec, created, in_collection);
  });
}

namespace {
// The core library installs them as it loads, before any tab exists.
const bool node_commands_installed = (install_node_commands(), true);
}  // namespace

}  // namespace quorvel
