// A tab's graph: its nodes, variable nodes, wires and comment boxes, the
// creation commands it makes and the records it writes.

#include "core/tab_graph.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUndoStack>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/graph_records.h"
#include "core/manager_loader.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_truth.h"
#include "foundation/json_writer.h"
#include "foundation/py_json.h"
#include "foundation/python_repr.h"
#include "foundation/text_bounds.h"

namespace quorvel {

namespace {

// ---- the plain creation commands (until the node commands register theirs) --

// Undo removes the node by id; a later redo re-creates it with that id.
class PlainCreationCommand : public NodeCreationCommand {
 public:
  using Recreate = std::function<std::shared_ptr<NodeLogic>(TabGraph&, NodeId id)>;
  // The node already exists when the command is built, and its id is copied here so a redo can ask
  // for the same one. Graph and node are held weakly, so a command waiting on the undo stack keeps
  // neither alive. shared_from_this needs a graph that a shared_ptr already owns.
  PlainCreationCommand(const QString& text, TabGraph& graph, const std::shared_ptr<NodeLogic>& created,
                       Recreate recreate)
      : NodeCreationCommand(text),
        graph_(graph.shared_from_this()),
        id_(created->id_in_grid),
        node_(created),
        recreate_(std::move(recreate)) {}
  void redo() override {
    if (adopted_) {
      adopted_ = false;
      return;
    }
    // A command can outlast its tab. When the graph is gone or no longer alive, redo and undo do
    // nothing.
    auto graph = graph_.lock();
    if (graph && graph->is_alive()) node_ = recreate_(*graph, id_);
  }
  void undo() override {
    auto graph = graph_.lock();
    if (graph && graph->is_alive()) graph->remove_node(id_);
  }
  std::shared_ptr<NodeLogic> created_node() const override { return node_.lock(); }

 private:
  // Locked on each use, so these pointers may come back null, as created_node() does once the node
  // is destroyed.
  std::weak_ptr<TabGraph> graph_;
  NodeId id_;
  std::weak_ptr<NodeLogic> node_;
  Recreate recreate_;
  // True until the first redo. For a node made with id 7, the first redo only clears this flag,
  // undo removes node 7, and the second redo calls recreate_ with id 7 and points node_ at the new
  // object.
  bool adopted_ = true;
};

// The maker is a function-local static returned by reference. It is initialised on first use, so
// set_add_node_command_maker can replace it at any moment, even while other statics are still
// being initialised.
TabGraph::AddNodeCommandMaker& add_node_maker() {
  static TabGraph::AddNodeCommandMaker maker = [](TabGraph& graph, const ordered_json& node_json, double x, double y,
                                                  bool, const std::shared_ptr<NodeLogic>& created)
      -> NodeCreationCommand* {
    // The closure copies the record and position because it runs long after this call has
    // returned. It passes no source port, so a redo brings the node back without the wires an
    // automatic connect had made.
    return new PlainCreationCommand(QStringLiteral("Add Node"), graph, created,
                                    [node_json, x, y](TabGraph& g, NodeId id) {
                                      return g._create_node_internal(node_json, x, y, false, nullptr, id);
                                    });
  };
  return maker;
}

TabGraph::AddVariableNodeCommandMaker& add_variable_node_maker() {
  static TabGraph::AddVariableNodeCommandMaker maker = [](TabGraph& graph, const VariableNodeSpec& spec, bool,
                                                          const std::shared_ptr<NodeLogic>& created)
      -> NodeCreationCommand* {
    // A SET node for the variable "count" gives the undo text "Add SET node for count".
    const std::string text = std::string("Add ") + (spec.is_get ? "GET" : "SET") + " node for " +
                             spec.var_name.value_or("");
    return new PlainCreationCommand(QString::fromStdString(text), graph, created,
                                    [spec](TabGraph& g, NodeId id) { return g._create_variable_node_internal(spec, id); });
  };
  return maker;
}

// "Filled" as Python's truth of a value.
bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }

// Starts a wire at from_port and completes it at target. A source that already has wires loses its
// latest one first, even if it could hold several, so callers that want to spare an existing wire
// must test has_connections() beforehand. Returns null when the port hands out no wire.
std::shared_ptr<Connection> connect_from(const std::shared_ptr<PortLogic>& from_port,
                                         const std::shared_ptr<PortLogic>& target,
                                         const std::vector<QPointF>& points) {
  if (from_port->has_connections()) {
    if (auto last = from_port->last_connection()) from_port->remove_connection(last);
  }
  auto connection = from_port->set_connection(true);
  from_port->set_current_connection(connection);
  if (!connection) return nullptr;
  // The bend points must be in place before update_path, which is the last step here, so that the
  // path is worked out with both ends and all bends known.
  connection->bend_points = points;
  connection->connect_ports(target, true);
  connection->update_path();
  return connection;
}

}  // namespace

void TabGraph::set_add_node_command_maker(AddNodeCommandMaker maker) { add_node_maker() = std::move(maker); }
void TabGraph::set_add_variable_node_command_maker(AddVariableNodeCommandMaker maker) {
  add_variable_node_maker() = std::move(maker);
}

TabGraph::TabGraph(Workspace* workspace, std::string name) : workspace_(workspace), name_(std::move(name)) {}

TabGraph::~TabGraph() {
  // The GIL is requested only when nodes or boxes are left to clear, so an empty tab does not ask
  // for it here.
  if (!nodes_.empty() || !comment_boxes_.empty()) {
    py::gil_scoped_acquire gil;
    clear_graph();
  }
}

// Empties the tab and cuts it from its workspace. The inner block releases the GIL before the
// pointer is cleared. From then on undo_stack() is null, main_window() is None, and nodes and
// boxes can be created only with a forced id, because next_id() throws.
void TabGraph::detach() {
  {
    py::gil_scoped_acquire gil;
    clear_graph();
  }
  workspace_ = nullptr;
}

NodeId TabGraph::id_of(const NodeLogic& node) { return node.id_in_grid; }

std::string TabGraph::describe(const NodeLogic& node) {
  return "<NodeLogic id_in_grid=" + std::to_string(node.id_in_grid) + " name=" + python_str_repr(node.name) +
         " type=" + python_str_repr(node.node_type()) + ">";
}

// Ids come from the workspace's counter, not from the tab, and comment boxes draw from it as well
// as nodes.
NodeId TabGraph::next_id() {
  if (!workspace_) throw std::runtime_error("The tab '" + shown_tab_name() + "' is closed");
  return workspace_->get_next_node_id();
}

// Guards ids that come from a caller. It returns the id so the check can stand inside an
// expression, and it throws before anything in the tab has changed.
NodeId TabGraph::checked_id(NodeId id) {
  if (!is_valid_node_id(id))
    throw std::invalid_argument("The node id " + std::to_string(id) + " is outside 0 to " +
                                std::to_string(MAX_NODE_ID));
  return id;
}

std::shared_ptr<NodeLogic> TabGraph::get_node_by_id(NodeId id_in_grid) const {
  // The tab's own node wins over a node with the same id elsewhere; the workspace is asked only
  // when this tab has none.
  if (auto node = find_node(id_in_grid)) return node;
  return workspace_ ? workspace_->find_node_anywhere(id_in_grid) : nullptr;
}

QUndoStack* TabGraph::undo_stack() const { return workspace_ ? &workspace_->stack() : nullptr; }

ValueEditRecording* TabGraph::value_edit_recording() const {
  return workspace_ ? workspace_->value_edit_recording() : nullptr;
}

void TabGraph::set_value_edit_recording(ValueEditRecording* recording) {
  if (workspace_) workspace_->set_value_edit_recording(recording);
}

py::object TabGraph::main_window() const {
  if (!workspace_) return py::none();
  // The workspace is shared with Python; hand out the same object.
  try {
    // shared_from_this throws bad_weak_ptr when no shared_ptr owns the workspace. The fallback
    // hands Python a plain reference that does not own it, so Python will not delete it.
    return py::cast(workspace_->shared_from_this());
  } catch (const std::bad_weak_ptr&) {
    return py::cast(workspace_, py::return_value_policy::reference);
  }
}

void TabGraph::reset_compile_status() {
  if (workspace_) workspace_->mark_changed();
}

// ---- nodes ------------------------------------------------------------------------

void TabGraph::index_node(const NodePtr& node) { by_id_.emplace(node->id_in_grid, node); }

// Looks the node up by its present id, so it must run before that id is changed. If A and B both
// have id 5 and A holds the slot, unindexing A puts B in the slot, while unindexing B leaves A
// where it is.
void TabGraph::unindex_node(const NodePtr& node) {
  auto it = by_id_.find(node->id_in_grid);
  if (it != by_id_.end() && it->second == node) {
    by_id_.erase(it);
    // Another node may share the id (a loaded duplicate): it takes the slot.
    for (const auto& other : nodes_)
      if (other != node && other->id_in_grid == node->id_in_grid) {
        by_id_.emplace(other->id_in_grid, other);
        break;
      }
  }
}

TabGraph::NodePtr TabGraph::find_node(NodeId id_in_grid) const {
  auto it = by_id_.find(id_in_grid);
  if (it != by_id_.end() && it->second->id_in_grid == id_in_grid) {
    // The index keeps the earliest node of an id; a node renumbered behind
    // the tab's back is caught by the check above and found by the walk.
    return it->second;
  }
  // An index miss is not final, so asking for an absent id costs a walk over all nodes of the tab.
  for (const auto& node : nodes_)
    if (node->id_in_grid == id_in_grid) return node;
  return nullptr;
}

void TabGraph::renumber_node(const NodePtr& node, NodeId new_id) {
  // Checked first, so a refused id leaves the node, the index and the kept records as they were.
  checked_id(new_id);
  const NodeId old_id = node->id_in_grid;
  // Has to come before the new id is assigned, since the index entry is found through the old one.
  unindex_node(node);
  node->id_in_grid = new_id;
  auto it = by_id_.find(new_id);
  // A node that really has new_id keeps the slot, and the renumbered one is then found by id only
  // after that node goes. An entry whose node has meanwhile taken another id is stale and is
  // overwritten.
  if (it == by_id_.end() || it->second->id_in_grid != new_id) by_id_[new_id] = node;
  // Node records the tab keeps for that id (a second record of it) claim
  // the id the node has now, and kept wire records follow the node they
  // name.
  for (auto& [place, record] : unreadable_nodes_)
    if (record.is_object() && record.contains("id_in_grid") && record["id_in_grid"].is_number_integer() &&
        record["id_in_grid"] == old_id)
      record["id_in_grid"] = new_id;
  // These records came from a file and can have any shape, so each level is tested before it is
  // indexed; indexing a non-object by key would throw. With node 5 becoming 12, an end holding
  // "node_id": 5 is rewritten to 12, while the text "5" or an end that is null stays untouched.
  for (auto& [place, wire] : unreadable_connections_)
    for (const char* end : {"start_port", "end_port"})
      if (wire.is_object() && wire.contains(end) && wire[end].is_object() && wire[end].contains("node_id") &&
          wire[end]["node_id"].is_number_integer() && wire[end]["node_id"] == old_id)
        wire[end]["node_id"] = new_id;
  // Listeners receive the new id; by now the old one no longer leads to this node.
  Q_EMIT node_updated(new_id);
}

void TabGraph::record_creation(QUndoCommand* command, CommandCollectionContext* collection) {
  // The first redo only adopts the node made above, so running it here (in
  // a collection, or through the push) creates nothing twice.
  if (collection) {
    // The collection gets the command without a push, so redo has to be called by hand to use up
    // the adopting first run.
    collection->add_command(command);
    command->redo();
  } else {
    // The push takes ownership and calls redo itself. workspace_ is not tested here because both
    // creation methods return earlier when it is null.
    workspace_->stack().push(command);
  }
}

TabGraph::NodePtr TabGraph::create_node(const ordered_json& node_json, double x, double y, bool auto_connect,
                                        const std::shared_ptr<PortLogic>& from_port,
                                        std::optional<NodeId> forced_id_in_grid,
                                        const std::vector<QPointF>& intermediate_points) {
  // A forced id, or a tab without a workspace, creates the node with no undo step. With neither a
  // forced id nor a workspace the call ends in next_id's exception.
  if (forced_id_in_grid || !workspace_)
    return _create_node_internal(node_json, x, y, auto_connect, from_port, forced_id_in_grid, intermediate_points);
  auto* collection = CommandCollectionContext::get_current();
  // The node is made before its command, which needs the finished node's id. If creation throws,
  // nothing has been recorded.
  auto node = _create_node_internal(node_json, x, y, auto_connect, from_port, std::nullopt, intermediate_points);
  NodeCreationCommand* command = add_node_maker()(*this, node_json, x, y, collection != nullptr, node);
  record_creation(command, collection);
  return node;
}

TabGraph::NodePtr TabGraph::_create_node_internal(const ordered_json& node_json, double x, double y,
                                                  bool auto_connect, const std::shared_ptr<PortLogic>& from_port,
                                                  std::optional<NodeId> forced_id_in_grid,
                                                  const std::vector<QPointF>& intermediate_points) {
  py::gil_scoped_acquire gil;
  // The id is settled before the node is built, so a bad forced id or a closed tab throws with
  // nothing added to the tab.
  const NodeId id = forced_id_in_grid ? checked_id(*forced_id_in_grid) : next_id();
  auto node = NodeLogic::create(id, node_json, x, y, this);
  // List and index are filled before node_created goes out, so a listener can already look the
  // node up by the id it receives.
  nodes_.push_back(node);
  index_node(node);
  // GET and SET nodes are also listed under their variable's name, which is how later renames and
  // type changes reach them. A missing or empty name is not listed.
  if (is_variable_node_type(record_type_of(node_json))) {
    auto var_name = variable_name_of(node_json);
    if (filled(var_name)) add_to_variable_index(*var_name, node);
  }
  // Emitted before the automatic connect, so listeners hear of the node before its first wire.
  Q_EMIT node_created(id);
  if (auto_connect && from_port) auto_connect_new_node(node, from_port, intermediate_points);
  return node;
}

void TabGraph::auto_connect_new_node(const NodePtr& node, const std::shared_ptr<PortLogic>& from_port,
                                     const std::vector<QPointF>& points) {
  // The source port's category decides what is looked for on the new node: exit pairs with entry,
  // and outputs pair with parameters that can take the source type, each in both directions. Any
  // other category leaves the candidates empty and nothing is wired.
  const std::string category = from_port->port_type();
  const std::string source_type = from_port->type_str();
  std::vector<std::shared_ptr<PortLogic>> candidates;
  if (category == "exit") candidates = node->get_ports_by_type("entry");
  else if (category == "entry") candidates = node->get_ports_by_type("exit");
  else if (category == "outputs") candidates = node->get_all_parameters_of_possible_var_type(source_type);
  else if (category == "parameters") candidates = node->get_all_outputs_of_possible_var_type(source_type);
  if (candidates.empty()) return;
  // The first candidate in the node's own order is taken; no attempt is made to find a closer
  // match of type or name.
  bool made = connect_from(from_port, candidates.front(), points) != nullptr;
  bool exec_made = false;
  auto source = from_port->parent_node();
  // A wire drawn from a data output also chains execution: the source's main exit, or its first
  // execution port when it has no main exit, is joined to the new node's main entry. This happens
  // only when that port is free, because connect_from would otherwise remove its wire.
  if (made && source && category == "outputs" && node->has_main_entry()) {
    auto target = node->get_main_entry_port();
    if (source->has_main_exit()) {
      auto exit = source->get_main_exit_port();
      if (exit && !exit->has_connections() && target) exec_made = connect_from(exit, target, points) != nullptr;
    } else {
      auto exec_ports = source->get_all_exec_ports();
      if (!exec_ports.empty() && !exec_ports.front()->has_connections() && target)
        exec_made = connect_from(exec_ports.front(), target, points) != nullptr;
    }
  } else if (made && source && category == "parameters" && node->has_main_exit() && source->has_main_entry()) {
    // Drawn backwards from a parameter, the new node runs before the source. The execution wire
    // therefore starts at the new node's exit and ends at the source's entry, and only if that
    // entry has no wire yet.
    auto entry = source->get_main_entry_port();
    auto exit = node->get_main_exit_port();
    if (entry && !entry->has_connections() && exit) exec_made = connect_from(exit, entry, points) != nullptr;
  }
  // Without an application object there is no event loop to run the timer, so a headless graph
  // skips this step.
  if ((made || exec_made) && QCoreApplication::instance()) {
    std::weak_ptr<NodeLogic> weak = node;
    // Runs once control is back in the event loop. The node is captured weakly because it may be
    // removed before then, and giving `this` as context cancels the call if the tab is destroyed
    // first.
    QTimer::singleShot(0, this, [weak] {
      if (auto alive = weak.lock(); alive && alive->is_alive()) alive->move_connected_ports();
    });
  }
}

bool TabGraph::remove_node(NodeId id_in_grid) {
  py::gil_scoped_acquire gil;
  auto node = find_node(id_in_grid);
  if (!node) return false;
  // Wires go first, while the node is still registered and its ports are intact. The inner loop
  // walks a copy of each port list, so a change to the list caused by breaking a wire cannot
  // invalidate the iteration.
  for (const auto* ports : node->ports().port_lists())
    for (const auto& port : std::vector<std::shared_ptr<PortLogic>>(*ports)) port->remove_all_connections();
  // From here the tab drops its references one by one; the local `node` keeps the object alive
  // until destroy() has run.
  remove_from_variable_index(node);
  unindex_node(node);
  nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
  node->destroy();
  // Emitted last, so a listener looking up the id no longer gets this node, though it may get
  // another that shares the id.
  Q_EMIT node_removed(id_in_grid);
  return true;
}

TabGraph::NodePtr TabGraph::place_begin_node() {
  give_templates_their_visuals();
  auto templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  const auto& nodes = templates->at("nodes");
  // The template is picked by position: entry 2 here, with 0 and 1 being the GET and SET templates
  // used for variable nodes. Reordering that list changes which node is placed, and a shorter list
  // makes at() throw. Going through create_node makes the placement undoable when a workspace is
  // attached.
  return create_node(nodes.at(2), 0.0, 0.0);
}

// ---- variable nodes -------------------------------------------------------------

void TabGraph::add_to_variable_index(const std::string& name, const NodePtr& node) {
  for (auto& [key, list] : variable_nodes_)
    if (key == name) {
      list.push_back(node);
      return;
    }
  // Entries sit in a list in order of first use, so each lookup by name is a linear search.
  variable_nodes_.emplace_back(name, std::vector<NodePtr>{node});
}

const std::vector<TabGraph::NodePtr>* TabGraph::variable_nodes_of(const std::string& name) const {
  for (const auto& [key, list] : variable_nodes_)
    if (key == name) return &list;
  return nullptr;
}

// Searches by node rather than by name, so it works even when the ports no longer carry the name
// the entry is filed under. It stops at the first list that holds the node.
void TabGraph::remove_from_variable_index(const NodePtr& node) {
  for (auto it = variable_nodes_.begin(); it != variable_nodes_.end(); ++it) {
    auto& list = it->second;
    auto found = std::find(list.begin(), list.end(), node);
    if (found == list.end()) continue;
    list.erase(found);
    // Erasing the entry invalidates both `it` and `list`, so the return must follow directly.
    if (list.empty()) variable_nodes_.erase(it);
    return;
  }
}

TabGraph::NodePtr TabGraph::create_variable_node(const VariableNodeSpec& spec, std::optional<NodeId> forced_id_in_grid) {
  if (forced_id_in_grid || !workspace_) return _create_variable_node_internal(spec, forced_id_in_grid);
  // Only the path with an undo step insists on a name and a type being present; an empty string
  // passes. The internal method accepts a spec with neither and then leaves the template's values
  // in place.
  if (!spec.var_name || !spec.var_type)
    throw std::invalid_argument("A variable node needs a variable name and a type");
  auto* collection = CommandCollectionContext::get_current();
  auto node = _create_variable_node_internal(spec, std::nullopt);
  NodeCreationCommand* command = add_variable_node_maker()(*this, spec, collection != nullptr, node);
  record_creation(command, collection);
  return node;
}

TabGraph::NodePtr TabGraph::_create_variable_node_internal(const VariableNodeSpec& spec,
                                                           std::optional<NodeId> forced_id_in_grid) {
  py::gil_scoped_acquire gil;
  give_templates_their_visuals();
  auto templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  // Taken by value: the edits below must not reach the shared template. Entry 0 is the GET node,
  // entry 1 the SET node.
  ordered_json node_json = templates->at("nodes").at(json_truth(ordered_json(spec.is_get)) ? 0 : 1);
  const bool name_filled = filled(spec.var_name);
  const bool type_filled = filled(spec.var_type);
  const bool structure_filled = !spec.var_structure.empty();
  // A given value (0, "" and false included) is what the node's input
  // holds: the input starts from "editable_default", so both carry it.
  const bool default_given = !spec.default_value.is_null();
  // Stamps the variable onto one port definition. For "count" of type "int", a GET node's output
  // is named "count", while a SET node gets the name on its parameter only and its output keeps
  // the template's name. for_each_variable_port allows for that difference. Type and structure go
  // to both lists.
  auto apply = [&](ordered_json& port, bool is_parameter) {
    if (!port.is_object()) return;
    if (name_filled && (is_parameter || spec.is_get)) port["name"] = *spec.var_name;
    if (type_filled) {
      port["type"] = *spec.var_type;
      // The port accepts exactly the variable's type, whatever list the template had.
      port["authorized_types"] = ordered_json::array({*spec.var_type});
    }
    if (structure_filled) port["data_structure"] = spec.var_structure;
    if (is_parameter && default_given) {
      port["default"] = spec.default_value;
      port["editable_default"] = spec.default_value;
    }
  };
  if (node_json.contains("parameters") && node_json["parameters"].is_array())
    for (auto& port : node_json["parameters"]) apply(port, true);
  if (node_json.contains("outputs") && node_json["outputs"].is_array())
    for (auto& port : node_json["outputs"]) apply(port, false);

  // The id is drawn only after the template has been found and filled in, so a missing template
  // does not use one up.
  const NodeId id = forced_id_in_grid ? checked_id(*forced_id_in_grid) : next_id();
  auto node = NodeLogic::create(id, node_json, spec.x, spec.y, this);
  nodes_.push_back(node);
  index_node(node);
  Q_EMIT node_created(id);
  // The name test comes first because the lookup dereferences spec.var_name. A detached tab can
  // still get here with a forced id, and then has no variables to read.
  if (name_filled && workspace_) {
    if (auto variable = workspace_->variables().get_variable_by_name(*spec.var_name)) {
      py::object manager = node->node_manager();
      if (manager.is_none()) throw std::runtime_error("The variable node has no behaviour object");
      // What SET nodes handed through the variable, else its value.
      manager.attr("set_graph_passing_args")(variable->graph_passing_args ? variable->graph_passing_args
                                                                         : variable->var_type()->get_value());
    }
  }
  if (name_filled) add_to_variable_index(*spec.var_name, node);
  return node;
}

// Renames the ports that bear the old name and files the nodes under the new one. A SET node's
// unnamed output matches neither lookup and stays unnamed.
void TabGraph::update_variable_names(const std::string& old_name, const std::string& new_name) {
  py::gil_scoped_acquire gil;
  auto it = std::find_if(variable_nodes_.begin(), variable_nodes_.end(),
                         [&](const auto& entry) { return entry.first == old_name; });
  if (it == variable_nodes_.end()) return;
  for (const auto& node : it->second) {
    if (auto port = node->get_parameter_by_name(old_name)) port->change_port_name(new_name);
    if (auto port = node->get_output_by_name(old_name)) port->change_port_name(new_name);
  }
  // The list is moved out before the erase, which would destroy it; after the erase `it` is no
  // longer valid.
  auto list = std::move(it->second);
  variable_nodes_.erase(it);
  for (auto& [key, existing] : variable_nodes_)
    if (key == new_name) {
      existing = std::move(list);
      return;
    }
  variable_nodes_.emplace_back(new_name, std::move(list));
}

void TabGraph::for_each_variable_port(const std::string& var_name,
                                      const std::function<void(PortLogic&)>& change) {
  py::gil_scoped_acquire gil;
  // The pointer leads into variable_nodes_, so `change` must not add or remove variable nodes
  // while the loop runs.
  const auto* list = variable_nodes_of(var_name);
  if (!list) return;
  // The parameter named after the variable, and the output named after it or
  // else the unnamed output of a SET node.
  for (const auto& node : *list) {
    if (auto port = node->get_parameter_by_name(var_name)) change(*port);
    auto output = node->get_output_by_name(var_name);
    if (!output) output = node->get_output_by_name("");
    if (output) change(*output);
  }
}

void TabGraph::update_variable_types(const std::string& var_name, const std::string& new_type) {
  // An ordinary type change, neither forced nor marked as internal, so wires that the new type no
  // longer admits are broken along the way.
  for_each_variable_port(var_name, [&](PortLogic& port) { port.change_port_type(new_type); });
}

void TabGraph::update_variable_structure(const std::string& var_name, const std::string& new_structure) {
  for_each_variable_port(var_name, [&](PortLogic& port) { port.change_port_structure(new_structure); });
}

void TabGraph::update_variable_args(const std::string& var_name, py::object new_args) {
  py::gil_scoped_acquire gil;
  const auto* list = variable_nodes_of(var_name);
  if (!list) return;
  for (const auto& node : *list) {
    py::object manager = node->node_manager();
    if (manager.is_none()) throw std::runtime_error("The variable node " + std::to_string(node->id_in_grid) +
                                                    " has no behaviour object");
    // Every node is handed the same Python object, not a copy. A node without a behaviour object
    // stops the loop, with the nodes before it already updated.
    manager.attr("set_graph_passing_args")(new_args);
  }
}

void TabGraph::delete_variable_node(const std::string& var_name,
                                    const std::function<QUndoCommand*(TabGraph&, NodeId)>& make_removal) {
  auto* collection = CommandCollectionContext::get_current();
  // Does nothing unless a command collection is open, since the removals are only meant to be part
  // of a larger undo step.
  if (!collection) return;
  auto it = std::find_if(variable_nodes_.begin(), variable_nodes_.end(),
                         [&](const auto& entry) { return entry.first == var_name; });
  if (it == variable_nodes_.end()) return;
  // The commands built here must not remove their nodes yet: remove_node takes the node out of the
  // very list this loop is walking.
  if (make_removal)
    for (const auto& node : it->second) collection->add_command(make_removal(*this, node->id_in_grid));
  // The whole entry goes at once. When a node is removed later, remove_from_variable_index finds
  // no list with it and simply passes on.
  variable_nodes_.erase(it);
}

void TabGraph::trigger_all_set_nodes() {
  py::gil_scoped_acquire gil;
  for (const auto& [name, list] : variable_nodes_) {
    for (const auto& node : list) {
      if (node->role() != NodeRole::set) continue;
      auto params = node->get_all_parameters();
      if (params.empty()) continue;
      // Only the first parameter of a SET node is triggered, and only when it is wired;
      // get_connected_port gives the port at the far end of its oldest wire.
      if (auto other = params[0]->get_connected_port()) params[0]->trigger_connected(other);
    }
  }
}

// ---- wires ------------------------------------------------------------------------

void TabGraph::connection_created(const std::shared_ptr<Connection>& connection) {
  // Kept as a weak reference, so this list does not keep a wire alive; readers must lock each
  // entry and expect null.
  connections_.push_back(connection);
  if (view_) view_->connection_created(connection);
  // Also a wire made without an undo step (an interface's, a node package's).
  if (workspace_) workspace_->mark_changed();
  Q_EMIT connection_added();
}

void TabGraph::connection_removed(const std::shared_ptr<Connection>& connection) {
  // Sweeps out expired entries along with the wire itself, so the list does not collect dead
  // references.
  connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                    [&](const std::weak_ptr<Connection>& weak) {
                                      auto held = weak.lock();
                                      return !held || held == connection;
                                    }),
                     connections_.end());
  if (workspace_) workspace_->mark_changed();
  Q_EMIT connection_deleted();
}

bool TabGraph::queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic&) {
  // False tells the caller that nothing was queued and the wire is still its own to deal with.
  if (!CommandCollectionContext::is_active()) return false;
  // Joins the open collection, which owns it from here on.
  create_break_connection_command(connection);
  return true;
}

void TabGraph::schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) {
  if (view_) view_->schedule_connection_update(connections);
  Q_EMIT connections_need_update();
}

void TabGraph::set_view_state(const ViewState& state) {
  view_state = state;
  Q_EMIT view_state_restored();
}

// The wires that count as part of the graph: alive and with both ends attached. A wire still being
// drawn is left out, so the result can be shorter than connections_. The returned pointers keep
// the wires alive while the caller works through them.
std::vector<std::shared_ptr<Connection>> TabGraph::connections() const {
  std::vector<std::shared_ptr<Connection>> live;
  live.reserve(connections_.size());
  for (const auto& weak : connections_) {
    auto connection = weak.lock();
    if (connection && connection->is_alive() && connection->start_port() && connection->end_port())
      live.push_back(std::move(connection));
  }
  return live;
}

// An end without a port is written as null, and a port whose node is gone gets a null node_id. The
// ordered JSON keeps members in order of assignment, so reordering these lines reorders the
// written record.
ordered_json TabGraph::connection_record(const Connection& connection) {
  auto end_record = [](const std::shared_ptr<PortLogic>& port) -> ordered_json {
    if (!port) return nullptr;
    ordered_json record = ordered_json::object();
    auto node = port->parent_node();
    record["node_id"] = node ? ordered_json(node->id_in_grid) : ordered_json();
    record["port_id"] = port->port_id;
    return record;
  };
  ordered_json record = ordered_json::object();
  auto start = connection.start_port();
  // The wire has no type of its own in the record; it is the start port's type at the moment of
  // writing.
  record["type"] = start ? ordered_json(start->type_str()) : ordered_json();
  record["start_port"] = end_record(start);
  record["end_port"] = end_record(connection.end_port());
  record["intermediate_points"] = ordered_json::array();
  for (const auto& point : connection.bend_points)
    record["intermediate_points"].push_back(ordered_json::object({{"x", point.x()}, {"y", point.y()}}));
  put_back_wire_extras(record, connection.kept_record_members);
  return record;
}

// ---- comment boxes ---------------------------------------------------------------

CommentBoxLogic::Ptr TabGraph::create_comment_box(const std::string& title, const std::string& color,
                                                  const ordered_json& rect, std::optional<NodeId> forced_id) {
  // Two lines for every box, a load's thousands too: each line goes out in
  // one write (the standard output writes each piece it is handed).
  std::cout << ("Creating comment box: " + title + " " + python_repr(rect) +
                " id: " + (forced_id ? std::to_string(*forced_id) : std::string("None")) + "\n");
  // Boxes draw from the same id counter as nodes. A forced id is checked for its range, but not
  // for being already in use.
  const NodeId id = forced_id ? checked_id(*forced_id) : next_id();
  auto box = std::make_shared<CommentBoxLogic>(id, title, color, rect);
  comment_boxes_.push_back(box);
  std::cout << ("Created comment box " + std::to_string(id) + " successfully\n");
  Q_EMIT comment_box_created(id);
  return box;
}

void TabGraph::remove_comment_box(const CommentBoxLogic::Ptr& box) {
  auto it = std::find(comment_boxes_.begin(), comment_boxes_.end(), box);
  if (it == comment_boxes_.end()) return;
  comment_boxes_.erase(it);
  Q_EMIT comment_box_removed(box->id_in_grid);
}

CommentBoxLogic::Ptr TabGraph::find_comment_box(NodeId id_in_grid) const {
  for (const auto& box : comment_boxes_)
    if (box->id_in_grid == id_in_grid) return box;
  return nullptr;
}

// ---- records out ---------------------------------------------------------------------

namespace {

// `live` with each kept record put back at its place (kept records in the
// order of their places; a place beyond the end goes last).
ordered_json with_kept_records(ordered_json live, const TabGraph::KeptRecords& kept) {
  // With live records A, B, C and kept X at place 1 and Y at place 9, the result is A, X, B, C, Y:
  // A fills place 0, X lands at 1, then B and C run out before place 9 is reached, so Y goes last.
  if (kept.empty()) return live;
  ordered_json all = ordered_json::array();
  // Working on the underlying arrays lets the live records be moved across instead of copied. Kept
  // records are copied, since the tab still needs them for the next write.
  auto& out = all.get_ref<ordered_json::array_t&>();
  auto& in = live.get_ref<ordered_json::array_t&>();
  out.reserve(in.size() + kept.size());
  size_t next_live = 0;
  for (const auto& [place, record] : kept) {
    while (out.size() < place && next_live < in.size()) out.push_back(std::move(in[next_live++]));
    out.push_back(record);
  }
  while (next_live < in.size()) out.push_back(std::move(in[next_live++]));
  return all;
}

// A record's list with its kept entries put back where they stood.
void put_back_kept_entries(ordered_json& record, const std::vector<StoredInputs::Kept>& kept) {
  for (const char* key : {"parameters", "fields", "outputs"}) {
    // operator[] adds a missing list as null, which the next line turns into an empty array, so
    // all three lists exist in the record afterwards.
    ordered_json& list = record[key];
    if (!list.is_array()) list = ordered_json::array();
    for (const auto& entry : kept)
      if (entry.list == key)
        list.insert(list.begin() + static_cast<long>(std::min(entry.position, list.size())), entry.record);
  }
}

}  // namespace

// Maps a node's port ids to the numbers its ports have in the written record, where kept entries
// take up places too. Numbers start at 1 and follow the order main entry, main exit, parameters,
// fields, outputs; a deferred main exit comes after all of them. The result is empty for a node
// without kept entries, whose ids need no change.
std::unordered_map<int, int> TabGraph::written_port_ids(const NodeLogic& node) {
  std::unordered_map<int, int> ids;
  const auto& kept = node.kept_record_entries();
  if (kept.empty()) return ids;
  const ordered_json& definition = node.node_definition();
  auto flag = [&](const char* key) {
    auto it = definition.find(key);
    return it != definition.end() && json_truth(*it);
  };
  const bool deferred = flag("_force_deferred_main_output");
  // Suppose a node has both main ports, one parameter with port id 3 and a kept parameter entry at
  // position 0. The entry gets 1, the exit 2, the kept entry 3, and the live parameter 4, so a
  // wire on it is written with port_id 4.
  int next = 0;
  auto main_port = [&](const std::shared_ptr<PortLogic>& port) {
    // The number is used up even when the port is missing, because the definition's flag alone
    // decides whether the place exists.
    ++next;
    if (port) ids[port->port_id] = next;
  };
  if (flag("main_input")) main_port(node.get_main_entry_port());
  if (flag("main_output") && !deferred) main_port(node.get_main_exit_port());
  for (const char* key : {"parameters", "fields", "outputs"}) {
    std::vector<int> live;
    if (std::string_view(key) == "fields")
      for (const auto& field : node.get_all_fields()) live.push_back(field->port_id);
    else
      for (const auto& port : std::string_view(key) == "parameters" ? node.get_all_parameters() : node.get_all_outputs())
        live.push_back(port->port_id);
    // The list as put_back_kept_entries writes it: (kept, index into the
    // live ports or into the kept entries).
    std::vector<std::pair<bool, size_t>> list;
    for (size_t i = 0; i < live.size(); ++i) list.emplace_back(false, i);
    // The insertion and its clamp must stay the same as in put_back_kept_entries. If the two drift
    // apart, wire records name the wrong ports.
    for (size_t k = 0; k < kept.size(); ++k)
      if (kept[k].list == key)
        list.insert(list.begin() + static_cast<long>(std::min(kept[k].position, list.size())), {true, k});
    for (const auto& [is_kept, index] : list) {
      ++next;
      if (is_kept)
        ids[-2 - static_cast<int>(index)] = next;
      else
        ids[live[index]] = next;
    }
  }
  if (flag("main_output") && deferred) main_port(node.get_main_exit_port());
  return ids;
}

ordered_json TabGraph::node_record(const NodeLogic& node) {
  // A node without its package that nobody changed is its file's record.
  if (const auto& loaded = node.record_as_loaded(); loaded && same_json(loaded->definition, node.node_definition())) {
    // A copy gets the mark, so the loaded record stays as it was. Position and id are still the
    // node's present ones, so a moved or renumbered node is written correctly.
    ordered_json as_stored = loaded->record;
    as_stored[MISSING_PACKAGE_MARK] = true;  // no member of it is its package's
    return make_node_record(as_stored, node.x, node.y, node.id_in_grid);
  }
  // Port groups change without a write-back (a restored or collapsed
  // group, a node package's own group): the record takes them as they
  // stand, as the definition write-back would.
  const ordered_json& definition = node.node_definition();
  // Null when the node has no groups, which lets the comparison below treat "none now" and "none
  // stored" as equal.
  const ordered_json groups = node.port_groups().empty() ? ordered_json() : node.get_port_groups_serialization();
  const auto stored = definition.find("port_groups");
  ordered_json record;
  // The usual case, groups unchanged, writes straight from the definition. Only a difference pays
  // for copying it, after which the groups are replaced or, if none are left, removed; the node's
  // own definition is not touched.
  if ((stored == definition.end() && groups.is_null()) || (stored != definition.end() && *stored == groups)) {
    record = make_node_record(definition, node.x, node.y, node.id_in_grid);
  } else {
    ordered_json current = definition;
    if (groups.is_null())
      current.erase("port_groups");
    else
      current["port_groups"] = groups;
    record = make_node_record(current, node.x, node.y, node.id_in_grid);
  }
  // Entries no port holds go back where the file had them.
  if (!node.kept_record_entries().empty()) put_back_kept_entries(record, node.kept_record_entries());
  return record;
}

ordered_json TabGraph::get_nodes_json() const {
  ordered_json records = ordered_json::array();
  for (const auto& node : nodes_) records.push_back(node_record(*node));
  return with_kept_records(std::move(records), unreadable_nodes_);
}

// `renumbered` caches written_port_ids per node, so a node with many wires is counted once. It is
// keyed by address and goes stale when ports change, so callers start a new one for each write.
ordered_json TabGraph::wire_record(const Connection& connection, WrittenIds& renumbered) {
  ordered_json record = connection_record(connection);
  // Ports of nodes that keep entries no port holds have other ids in the
  // records than on the node.
  for (const auto& [end, port] : {std::pair{"start_port", connection.start_port()},
                                  std::pair{"end_port", connection.end_port()}}) {
    const auto node = port ? port->parent_node() : nullptr;
    if (!node || node->kept_record_entries().empty()) continue;
    auto ids = renumbered.find(node.get());
    if (ids == renumbered.end()) ids = renumbered.emplace(node.get(), written_port_ids(*node)).first;
    // A port not found in the map keeps the port_id it has on the node.
    if (auto id = ids->second.find(port->port_id); id != ids->second.end()) record[end]["port_id"] = id->second;
  }
  return record;
}

ordered_json TabGraph::get_connections_json() const {
  ordered_json records = ordered_json::array();
  WrittenIds renumbered;
  for (const auto& connection : connections()) records.push_back(wire_record(*connection, renumbered));
  return with_kept_records(std::move(records), unreadable_connections_);
}

ordered_json TabGraph::get_comments_json() const {
  ordered_json records = ordered_json::array();
  for (const auto& box : comment_boxes_) records.push_back(box->to_record());
  return with_kept_records(std::move(records), unreadable_comments_);
}

// Writes what get_tab_record returns, but record by record, so the whole tab is never held as one
// JSON value. The two must be changed together. `written` is called after each live or kept record
// with the text so far; it is not called for the whole-record shortcut or for the other members.
void TabGraph::write_tab_record(std::string& out, const JsonLayout& layout, int depth,
                                const std::function<void(std::string& out)>& written) const {
  // A tab that kept its whole record is written back unchanged as long as nothing stands beside
  // it. A wire with a loose end does not count, because connections() leaves it out.
  if (whole_record_ && nodes_.empty() && comment_boxes_.empty() && connections().empty() &&
      unreadable_nodes_.empty() && unreadable_connections_.empty() && unreadable_comments_.empty()) {
    out += dump_json_at(*whole_record_, layout, depth);
    return;
  }
  const ordered_json* others = other_record_members_.is_object() ? &other_record_members_ : nullptr;
  JsonObjectWriter record(out, layout, depth);
  // As get_tab_record's lists: the live records with the kept ones at their
  // places, then a member the file held there that was no list.
  auto list = [&](const char* key, size_t live, const KeptRecords& kept, const auto& record_of) {
    // Without other members the iterator is only a placeholder; has_held tests `others` first, so
    // it is never compared or read in that case.
    const auto held = others ? others->find(key) : ordered_json::const_iterator();
    const bool has_held = others && held != others->end();
    // With no records to write, the held member stands alone under its key in its own form, not
    // wrapped in an array.
    if (has_held && live == 0 && kept.empty()) {
      record.member(key, *held);
      return;
    }
    record.member_written(key, [&](std::string& text, int at) {
      JsonArrayWriter array(text, layout, at);
      // `placed` plays the part of out.size() in with_kept_records, counting live and kept records
      // alike, so both ways of writing give the same order.
      size_t placed = 0, next_live = 0;
      const auto item = [&](const ordered_json& value) {
        array.item(value);
        if (written) written(text);
      };
      for (const auto& [place, kept_record] : kept) {
        for (; placed < place && next_live < live; ++placed) item(record_of(next_live++));
        item(kept_record);
        ++placed;
      }
      while (next_live < live) item(record_of(next_live++));
      if (has_held) array.item(*held);
      array.close();
    });
  };
  // Each record is built when its turn comes and dropped once written, so only one node's record
  // exists at a time.
  list("nodes", nodes_.size(), unreadable_nodes_, [&](size_t i) { return node_record(*nodes_[i]); });
  // Taken once, since the count and the indexing below must refer to the same list; a wire that
  // ended in between would shift the positions.
  const auto wires = connections();
  WrittenIds renumbered;
  list("connections", wires.size(), unreadable_connections_,
       [&](size_t i) { return wire_record(*wires[i], renumbered); });
  list("comments", comment_boxes_.size(), unreadable_comments_, [&](size_t i) { return comment_boxes_[i]->to_record(); });
  if (others)
    for (auto it = others->begin(); it != others->end(); ++it)
      if (it.key() != "nodes" && it.key() != "connections" && it.key() != "comments") record.member(it.key(), *it);
  record.close();
}

ordered_json TabGraph::get_tab_record() const {
  // Must stay the same test as in write_tab_record, or the two would disagree about a tab without
  // content.
  if (whole_record_ && nodes_.empty() && comment_boxes_.empty() && connections().empty() &&
      unreadable_nodes_.empty() && unreadable_connections_.empty() && unreadable_comments_.empty())
    return *whole_record_;
  const ordered_json* others = other_record_members_.is_object() ? &other_record_members_ : nullptr;
  auto list = [&](const char* key, ordered_json records) {
    auto kept = others ? others->find(key) : ordered_json::const_iterator();
    if (!others || kept == others->end()) return records;
    // Same rule as in write_tab_record: an empty list gives way to the held member itself,
    // otherwise that member becomes the last element. The records already include the kept ones,
    // so empty here means neither live nor kept.
    if (records.empty()) return *kept;
    records.push_back(*kept);
    return records;
  };
  ordered_json record = ordered_json::object();
  record["nodes"] = list("nodes", get_nodes_json());
  record["connections"] = list("connections", get_connections_json());
  record["comments"] = list("comments", get_comments_json());
  // Remaining members follow in the order the file had them. The three lists are already in the
  // record, so contains() skips them here.
  if (others)
    for (auto it = others->begin(); it != others->end(); ++it)
      if (!record.contains(it.key())) record[it.key()] = *it;
  return record;
}

}  // namespace quorvel
