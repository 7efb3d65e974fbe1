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

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// ---- the plain creation commands (until the node commands register theirs) --

// Undo removes the node by id; a later redo re-creates it with that id.
class PlainCreationCommand : public NodeCreationCommand {
 public:
  using Recreate = std::function<std::shared_ptr<NodeLogic>(TabGraph&, NodeId id)>;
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
    auto graph = graph_.lock();
    if (graph && graph->is_alive()) node_ = recreate_(*graph, id_);
  }
  void undo() override {
    auto graph = graph_.lock();
    if (graph && graph->is_alive()) graph->remove_node(id_);
  }
  std::shared_ptr<NodeLogic> created_node() const override { return node_.lock(); }

 private:
  std::weak_ptr<TabGraph> graph_;
  NodeId id_;
  std::weak_ptr<NodeLogic> node_;
  Recreate recreate_;
  bool adopted_ = true;
};

TabGraph::AddNodeCommandMaker& add_node_maker() {
  static TabGraph::AddNodeCommandMaker maker = [](TabGraph& graph, const ordered_json& node_json, double x, double y,
                                                  bool, const std::shared_ptr<NodeLogic>& created)
      -> NodeCreationCommand* {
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
    const std::string text = std::string("Add ") + (spec.is_get ? "GET" : "SET") + " node for " +
                             spec.var_name.value_or("");
    return new PlainCreationCommand(QString::fromStdString(text), graph, created,
                                    [spec](TabGraph& g, NodeId id) { return g._create_variable_node_internal(spec, id); });
  };
  return maker;
}

std::string type_of(const ordered_json& definition) {
  if (definition.is_object() && definition.contains("type") && definition["type"].is_string())
    return definition["type"].get<std::string>();
  return {};
}

std::string port_label(const PortLogic& port) {
  std::string shown = port.display_name();
  return shown.empty() ? port.name() : shown;
}

// A port as a report names it: its label, else what kind of port it is
// (execution ports are often unnamed).
std::string port_text(const PortLogic& port) {
  const std::string label = port_label(port);
  if (!label.empty()) return label;
  const std::string& kind = port.port_type();
  if (kind == "parameters") return "input";
  if (kind == "outputs") return "output";
  return kind;
}

std::string node_label(const std::shared_ptr<NodeLogic>& node, const std::string& fallback = "Unknown") {
  return node ? node->name : fallback;
}

// The outdated context of a broken wire: whether either end carries the
// outdated-version mark, and {name, old, new} per marked node.
std::pair<bool, ordered_json> outdated_context(const std::shared_ptr<NodeLogic>& start,
                                               const std::shared_ptr<NodeLogic>& end) {
  static const std::regex pattern(R"(Outdated node \(v(.*?)\)\. Current package is v(.*?)\. Please)");
  bool is_update = false;
  ordered_json info = ordered_json::array();
  for (const auto& node : {start, end}) {
    if (!node || !node->error_state || !node->error_message || node->error_message->empty() ||
        !node->error_message->starts_with("Outdated node"))
      continue;
    is_update = true;
    std::smatch match;
    ordered_json entry = ordered_json::object();
    entry["name"] = node->name;
    if (std::regex_search(*node->error_message, match, pattern)) {
      entry["old"] = match[1].str();
      entry["new"] = match[2].str();
    } else {
      entry["old"] = "?";
      entry["new"] = "?";
    }
    info.push_back(std::move(entry));
  }
  return {is_update, info};
}

// A broken-connection record of a wire whose nodes exist but whose ports do
// not fit ("missing_port" with null ports, or "type_mismatch").
ordered_json port_broken_record(const char* kind, const std::shared_ptr<NodeLogic>& start,
                                const std::shared_ptr<NodeLogic>& end, ordered_json start_port,
                                ordered_json end_port) {
  auto [is_update, info] = outdated_context(start, end);
  ordered_json broken = ordered_json::object();
  broken["type"] = kind;
  broken["start_node"] = node_label(start);
  broken["end_node"] = node_label(end);
  // Nodes of one name are told apart by their ids.
  if (start) broken["start_node_id"] = start->id_in_grid;
  if (end) broken["end_node_id"] = end->id_in_grid;
  broken["start_port"] = std::move(start_port);
  broken["end_port"] = std::move(end_port);
  broken["is_update"] = is_update;
  broken["outdated_info"] = std::move(info);
  return broken;
}

// "Filled" as Python's truth of a value.
bool filled(const std::optional<std::string>& text) { return text && !text->empty(); }

std::shared_ptr<Connection> connect_from(const std::shared_ptr<PortLogic>& from_port,
                                         const std::shared_ptr<PortLogic>& target,
                                         const std::vector<QPointF>& points) {
  if (from_port->has_connections()) {
    if (auto last = from_port->last_connection()) from_port->remove_connection(last);
  }
  auto connection = from_port->set_connection(true);
  from_port->set_current_connection(connection);
  if (!connection) return nullptr;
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
  if (!nodes_.empty() || !comment_boxes_.empty()) {
    py::gil_scoped_acquire gil;
    clear_graph();
  }
}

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

NodeId TabGraph::next_id() {
  if (!workspace_) throw std::runtime_error("The tab '" + shown_tab_name() + "' is closed");
  return workspace_->get_next_node_id();
}

NodeId TabGraph::checked_id(NodeId id) {
  if (!is_valid_node_id(id))
    throw std::invalid_argument("The node id " + std::to_string(id) + " is outside 0 to " +
                                std::to_string(MAX_NODE_ID));
  return id;
}

std::shared_ptr<NodeLogic> TabGraph::get_node_by_id(NodeId id_in_grid) const {
  if (auto node = find_node(id_in_grid)) return node;
  return workspace_ ? workspace_->find_node_anywhere(id_in_grid) : nullptr;
}

QUndoStack* TabGraph::undo_stack() const { return workspace_ ? &workspace_->stack() : nullptr; }

py::object TabGraph::main_window() const {
  if (!workspace_) return py::none();
  // The workspace is shared with Python; hand out the same object.
  try {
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
  for (const auto& node : nodes_)
    if (node->id_in_grid == id_in_grid) return node;
  return nullptr;
}

void TabGraph::renumber_node(const NodePtr& node, NodeId new_id) {
  checked_id(new_id);
  const NodeId old_id = node->id_in_grid;
  unindex_node(node);
  node->id_in_grid = new_id;
  auto it = by_id_.find(new_id);
  if (it == by_id_.end() || it->second->id_in_grid != new_id) by_id_[new_id] = node;
  // Kept wire records of the tab follow the node they name.
  for (auto& wire : unreadable_connections_)
    for (const char* end : {"start_port", "end_port"})
      if (wire.is_object() && wire.contains(end) && wire[end].is_object() && wire[end].contains("node_id") &&
          wire[end]["node_id"].is_number_integer() && wire[end]["node_id"] == old_id)
        wire[end]["node_id"] = new_id;
  Q_EMIT node_updated(new_id);
}

void TabGraph::record_creation(QUndoCommand* command, CommandCollectionContext* collection) {
  // The first redo only adopts the node made above, so running it here (in
  // a collection, or through the push) creates nothing twice.
  if (collection) {
    collection->add_command(command);
    command->redo();
  } else {
    workspace_->stack().push(command);
  }
}

TabGraph::NodePtr TabGraph::create_node(const ordered_json& node_json, double x, double y, bool auto_connect,
                                        const std::shared_ptr<PortLogic>& from_port,
                                        std::optional<NodeId> forced_id_in_grid,
                                        const std::vector<QPointF>& intermediate_points) {
  if (forced_id_in_grid || !workspace_)
    return _create_node_internal(node_json, x, y, auto_connect, from_port, forced_id_in_grid, intermediate_points);
  auto* collection = CommandCollectionContext::get_current();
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
  const NodeId id = forced_id_in_grid ? checked_id(*forced_id_in_grid) : next_id();
  auto node = NodeLogic::create(id, node_json, x, y, this);
  nodes_.push_back(node);
  index_node(node);
  if (is_variable_node_type(type_of(node_json))) {
    auto var_name = variable_name_of(node_json);
    if (filled(var_name)) add_to_variable_index(*var_name, node);
  }
  Q_EMIT node_created(id);
  if (auto_connect && from_port) auto_connect_new_node(node, from_port, intermediate_points);
  return node;
}

void TabGraph::auto_connect_new_node(const NodePtr& node, const std::shared_ptr<PortLogic>& from_port,
                                     const std::vector<QPointF>& points) {
  const std::string category = from_port->port_type();
  const std::string source_type = from_port->type_str();
  std::vector<std::shared_ptr<PortLogic>> candidates;
  if (category == "exit") candidates = node->get_ports_by_type("entry");
  else if (category == "entry") candidates = node->get_ports_by_type("exit");
  else if (category == "outputs") candidates = node->get_all_parameters_of_possible_var_type(source_type);
  else if (category == "parameters") candidates = node->get_all_outputs_of_possible_var_type(source_type);
  if (candidates.empty()) return;
  bool made = connect_from(from_port, candidates.front(), points) != nullptr;
  bool exec_made = false;
  auto source = from_port->parent_node();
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
    auto entry = source->get_main_entry_port();
    auto exit = node->get_main_exit_port();
    if (entry && !entry->has_connections() && exit) exec_made = connect_from(exit, entry, points) != nullptr;
  }
  if ((made || exec_made) && QCoreApplication::instance()) {
    std::weak_ptr<NodeLogic> weak = node;
    QTimer::singleShot(0, this, [weak] {
      if (auto alive = weak.lock(); alive && alive->is_alive()) alive->move_connected_ports();
    });
  }
}

bool TabGraph::remove_node(NodeId id_in_grid) {
  py::gil_scoped_acquire gil;
  auto node = find_node(id_in_grid);
  if (!node) return false;
  for (const char* category : {"entry", "exit", "parameters", "outputs"})
    if (auto* ports = node->ports().port_list(category))
      for (const auto& port : std::vector<std::shared_ptr<PortLogic>>(*ports)) port->remove_all_connections();
  remove_from_variable_index(node);
  unindex_node(node);
  nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
  lacking_inputs_.erase(node.get());
  port_remaps_.erase(node.get());
  node->destroy();
  Q_EMIT node_removed(id_in_grid);
  return true;
}

TabGraph::NodePtr TabGraph::place_begin_node() {
  give_templates_their_visuals();
  auto templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  const auto& nodes = templates->at("nodes");
  return create_node(nodes.at(2), 0.0, 0.0);
}

// ---- variable nodes -------------------------------------------------------------

void TabGraph::add_to_variable_index(const std::string& name, const NodePtr& node) {
  for (auto& [key, list] : variable_nodes_)
    if (key == name) {
      list.push_back(node);
      return;
    }
  variable_nodes_.emplace_back(name, std::vector<NodePtr>{node});
}

const std::vector<TabGraph::NodePtr>* TabGraph::variable_nodes_of(const std::string& name) const {
  for (const auto& [key, list] : variable_nodes_)
    if (key == name) return &list;
  return nullptr;
}

void TabGraph::remove_from_variable_index(const NodePtr& node) {
  for (auto it = variable_nodes_.begin(); it != variable_nodes_.end(); ++it) {
    auto& list = it->second;
    auto found = std::find(list.begin(), list.end(), node);
    if (found == list.end()) continue;
    list.erase(found);
    if (list.empty()) variable_nodes_.erase(it);
    return;
  }
}

TabGraph::NodePtr TabGraph::create_variable_node(const VariableNodeSpec& spec, std::optional<NodeId> forced_id_in_grid) {
  if (forced_id_in_grid || !workspace_) return _create_variable_node_internal(spec, forced_id_in_grid);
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
  ordered_json node_json = templates->at("nodes").at(json_truth(ordered_json(spec.is_get)) ? 0 : 1);
  const bool name_filled = filled(spec.var_name);
  const bool type_filled = filled(spec.var_type);
  const bool structure_filled = !spec.var_structure.empty();
  // A given value (0, "" and false included) is what the node's input
  // holds: the input starts from "editable_default", so both carry it.
  const bool default_given = !spec.default_value.is_null();
  auto apply = [&](ordered_json& port, bool is_parameter) {
    if (!port.is_object()) return;
    if (name_filled && (is_parameter || spec.is_get)) port["name"] = *spec.var_name;
    if (type_filled) {
      port["type"] = *spec.var_type;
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

  const NodeId id = forced_id_in_grid ? checked_id(*forced_id_in_grid) : next_id();
  auto node = NodeLogic::create(id, node_json, spec.x, spec.y, this);
  nodes_.push_back(node);
  index_node(node);
  Q_EMIT node_created(id);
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

void TabGraph::update_variable_names(const std::string& old_name, const std::string& new_name) {
  py::gil_scoped_acquire gil;
  auto it = std::find_if(variable_nodes_.begin(), variable_nodes_.end(),
                         [&](const auto& entry) { return entry.first == old_name; });
  if (it == variable_nodes_.end()) return;
  for (const auto& node : it->second) {
    if (auto port = node->get_parameter_by_name(old_name)) port->change_port_name(new_name);
    if (auto port = node->get_output_by_name(old_name)) port->change_port_name(new_name);
  }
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
    manager.attr("set_graph_passing_args")(new_args);
  }
}

void TabGraph::delete_variable_node(const std::string& var_name,
                                    const std::function<QUndoCommand*(TabGraph&, NodeId)>& make_removal) {
  auto* collection = CommandCollectionContext::get_current();
  if (!collection) return;
  auto it = std::find_if(variable_nodes_.begin(), variable_nodes_.end(),
                         [&](const auto& entry) { return entry.first == var_name; });
  if (it == variable_nodes_.end()) return;
  if (make_removal)
    for (const auto& node : it->second) collection->add_command(make_removal(*this, node->id_in_grid));
  variable_nodes_.erase(it);
}

void TabGraph::trigger_all_set_nodes() {
  py::gil_scoped_acquire gil;
  for (const auto& [name, list] : variable_nodes_) {
    for (const auto& node : list) {
      if (type_of(node->node_definition()) != "mandatory.variable.set") continue;
      auto params = node->get_all_parameters();
      if (params.empty()) continue;
      if (auto other = params[0]->get_connected_port()) params[0]->trigger_connected(other);
    }
  }
}

// ---- wires ------------------------------------------------------------------------

void TabGraph::connection_created(const std::shared_ptr<Connection>& connection) {
  connections_.push_back(connection);
  if (view_) view_->connection_created(connection);
  // Also a wire made without an undo step (an interface's, a node package's).
  if (workspace_) workspace_->mark_changed();
  Q_EMIT connection_added();
}

void TabGraph::connection_removed(const std::shared_ptr<Connection>& connection) {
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
  record["type"] = start ? ordered_json(start->type_str()) : ordered_json();
  record["start_port"] = end_record(start);
  record["end_port"] = end_record(connection.end_port());
  record["intermediate_points"] = ordered_json::array();
  for (const auto& point : connection.bend_points)
    record["intermediate_points"].push_back(ordered_json::object({{"x", point.x()}, {"y", point.y()}}));
  return record;
}

// ---- comment boxes ---------------------------------------------------------------

CommentBoxLogic::Ptr TabGraph::create_comment_box(const std::string& title, const std::string& color,
                                                  const ordered_json& rect, std::optional<NodeId> forced_id) {
  // Two lines for every box, a load's thousands too: each line goes out in
  // one write (the standard output writes each piece it is handed).
  std::cout << ("Creating comment box: " + title + " " + python_repr(rect) +
                " id: " + (forced_id ? std::to_string(*forced_id) : std::string("None")) + "\n");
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

ordered_json TabGraph::get_nodes_json() const {
  ordered_json records = ordered_json::array();
  for (const auto& node : nodes_) {
    // Port groups change without a write-back (a restored or collapsed
    // group, a node package's own group): the record takes them as they
    // stand, as the definition write-back would.
    const ordered_json& definition = node->node_definition();
    const ordered_json groups =
        node->port_groups().empty() ? ordered_json() : node->get_port_groups_serialization();
    const auto stored = definition.find("port_groups");
    if ((stored == definition.end() && groups.is_null()) || (stored != definition.end() && *stored == groups)) {
      records.push_back(make_node_record(definition, node->x, node->y, node->id_in_grid));
    } else {
      ordered_json current = definition;
      if (groups.is_null())
        current.erase("port_groups");
      else
        current["port_groups"] = groups;
      records.push_back(make_node_record(current, node->x, node->y, node->id_in_grid));
    }
    // Inputs its type lacks go back where the file had them.
    if (auto lacking = lacking_inputs_.find(node.get()); lacking != lacking_inputs_.end()) {
      ordered_json& list = records.back()["parameters"];
      if (!list.is_array()) list = ordered_json::array();
      for (const auto& [position, entry] : lacking->second)
        list.insert(list.begin() + static_cast<long>(std::min(position, list.size())), entry);
    }
  }
  for (const auto& kept : unreadable_nodes_) records.push_back(kept);
  return records;
}

ordered_json TabGraph::get_connections_json() const {
  ordered_json records = ordered_json::array();
  for (const auto& connection : connections()) records.push_back(connection_record(*connection));
  for (const auto& kept : unreadable_connections_) records.push_back(kept);
  return records;
}

ordered_json TabGraph::get_comments_json() const {
  ordered_json records = ordered_json::array();
  for (const auto& box : comment_boxes_) records.push_back(box->to_record());
  for (const auto& kept : unreadable_comments_) records.push_back(kept);
  return records;
}

ordered_json TabGraph::get_tab_record() const {
  const ordered_json* others = other_record_members_.is_object() ? &other_record_members_ : nullptr;
  auto list = [&](const char* key, ordered_json records) {
    auto kept = others ? others->find(key) : ordered_json::const_iterator();
    if (!others || kept == others->end()) return records;
    if (records.empty()) return *kept;
    records.push_back(*kept);
    return records;
  };
  ordered_json record = ordered_json::object();
  record["nodes"] = list("nodes", get_nodes_json());
  record["connections"] = list("connections", get_connections_json());
  record["comments"] = list("comments", get_comments_json());
  if (others)
    for (auto it = others->begin(); it != others->end(); ++it)
      if (!record.contains(it.key())) record[it.key()] = *it;
  return record;
}

// ---- records in ------------------------------------------------------------------------

void TabGraph::clear_graph() {
  for (const auto& node : std::vector<NodePtr>(nodes_)) {
    {
      // The node is laid out once after all its ports have let go, not once
      // per port.
      NodeRelayoutHold relayout;
      relayout.add(node);
      for (const char* category : {"entry", "exit", "parameters", "outputs"})
        if (auto* ports = node->ports().port_list(category))
          for (const auto& port : std::vector<std::shared_ptr<PortLogic>>(*ports)) port->remove_all_connections(false);
    }
    node->destroy();
  }
  nodes_.clear();
  by_id_.clear();
  variable_nodes_.clear();
  connections_.clear();
  comment_boxes_.clear();
  unreadable_nodes_ = ordered_json::array();
  unreadable_connections_ = ordered_json::array();
  unreadable_comments_ = ordered_json::array();
  unreadable_node_ids_.clear();
  renumbered_ids_.clear();
  shared_ids_.clear();
  lacking_inputs_.clear();
  port_remaps_.clear();
  report_.clear();
}

void TabGraph::load_nodes_from_json(const ordered_json& records) {
  if (!records.is_array() || records.empty()) return;
  py::gil_scoped_acquire gil;
  clear_graph();
  Q_EMIT graph_cleared();
  // Each node type's behaviour module is looked for once for the whole load.
  const manager_loader::LookupScope module_lookups;
  // One index of the catalogue for the whole load, made again only when the
  // data store hands out another catalogue document.
  DataDocument catalogue;
  const ordered_json no_catalogue = ordered_json::object();
  std::optional<CatalogueIndex> catalogue_index;
  // The stored ids of the records loaded so far.
  std::unordered_set<std::int64_t> loaded_ids;
  size_t index = 0;
  for (const auto& stored : records) {
    ++index;
    // One record that cannot be loaded costs that node only.
    try {
      if (!stored.is_object()) throw std::invalid_argument("the record is not an object");
      if (const auto raw = find_raw_number(stored)) throw std::invalid_argument(out_of_range_text(*raw));
      if (!stored.contains("position") || !stored["position"].is_object())
        throw std::invalid_argument("'position' is missing");
      const auto& position = stored["position"];
      if (!position.contains("x") || !position.contains("y") || !position["x"].is_number() ||
          !position["y"].is_number())
        throw std::invalid_argument("'position' lacks a numeric 'x' or 'y'");
      // A position a file holds as NaN or an infinity (written before such
      // values were refused) puts the node at the origin instead.
      const double x = finite_or(position["x"].get<double>(), 0.0);
      const double y = finite_or(position["y"].get<double>(), 0.0);
      std::vector<std::string> changes;
      for (const char* key : {"x", "y"})
        if (!std::isfinite(position[key].get<double>()))
          changes.push_back(std::string("its position's '") + key + "' is " +
                            python_float_repr(position[key].get<double>()) + ", not a finite number; it stands at 0");
      std::optional<NodeId> stored_id;
      // A stored id the model cannot keep (negative, beyond the range): the
      // node gets a fresh one, and the tab's wires are mapped to it.
      std::optional<std::int64_t> renumber_from;
      std::optional<std::int64_t> stored_number;
      if (stored.contains("id_in_grid") && !stored["id_in_grid"].is_null()) {
        const ordered_json& id = stored["id_in_grid"];
        if (!id.is_number_integer()) throw std::invalid_argument("'id_in_grid' is not an integer");
        stored_id = node_id_from_json(id);
        if (!stored_id && !(id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
          renumber_from = id.get<std::int64_t>();
        if (!stored_id) {
          std::cout << "Node record " << index << " of tab '" << shown_tab_name() << "': the id " << id.dump()
                    << " is outside 0 to " << MAX_NODE_ID << "; the node gets a new id" << std::endl;
          changes.push_back("its id " + id.dump() + " is outside 0 to " + std::to_string(MAX_NODE_ID) +
                            "; it gets a new id" + (renumber_from ? ", and the wires that name it follow it" : ""));
        }
        // A second record of an id gets a new one: the wires that name the
        // id stay with the node of the first (they cannot say which they
        // meant, and the first is the one they were restored to before).
        stored_number = stored_id ? std::optional<std::int64_t>(*stored_id) : renumber_from;
        if (stored_number && loaded_ids.count(*stored_number)) {
          shared_ids_.insert(*stored_number);
          stored_id.reset();
          renumber_from.reset();
          stored_number.reset();
          changes.push_back("its id " + id.dump() +
                            " is that of an earlier node of the tab; it gets a new id, and the wires that name " +
                            id.dump() + " stay with the earlier node");
        }
      } else {
        changes.push_back("it has no id; it gets a new one");
      }
      const size_t count_before = nodes_.size();
      ordered_json record = stored;
      record.erase("position");
      record.erase("id_in_grid");
      if (is_variable_node_type(type_of(record)))
        load_variable_node(record, x, y, stored_id);
      else {
        DataDocument current = DataManager::get_data(data_keys::NODES);
        // Referenced, never copied: the catalogue is large.
        const ordered_json& definitions = current ? *current : no_catalogue;
        if (!catalogue_index || current != catalogue) {
          catalogue = std::move(current);
          catalogue_index.emplace(definitions);
        }
        load_regular_node(std::move(record), x, y, stored_id, definitions, &*catalogue_index);
      }
      if (nodes_.size() > count_before) {
        const auto& node = nodes_.back();
        if (stored_number) loaded_ids.insert(*stored_number);
        if (renumber_from) renumbered_ids_.emplace(*renumber_from, node->id_in_grid);
        for (const auto& change : changes)
          report_.add(node_records_kind(), "Node '" + shown_name(node->name) + "' (" + std::to_string(node->id_in_grid) +
                                               ") of tab '" + shown_tab_name() + "', record " + std::to_string(index) +
                                               ": " + change);
      }
    } catch (py::error_already_set& error) {
      keep_unreadable_node(stored, index, error.what());
    } catch (const std::exception& error) {
      keep_unreadable_node(stored, index, error.what());
    }
  }
}

void TabGraph::note_moved_ports(const NodeLogic& node, const ordered_json& layout) {
  // A port is known by its list, its name and how many of that name came
  // before it there: as the record laid them out, ids from 1 on...
  using Key = std::tuple<std::string, std::string, int>;
  std::vector<std::pair<std::string, std::string>> stored;
  const bool deferred = layout.contains("_force_deferred_main_output") && json_truth(layout["_force_deferred_main_output"]);
  const bool exit = layout.contains("main_output") && json_truth(layout["main_output"]);
  if (layout.contains("main_input") && json_truth(layout["main_input"])) stored.emplace_back("main", "entry");
  if (exit && !deferred) stored.emplace_back("main", "exit");
  for (const char* key : {"parameters", "fields", "outputs"})
    for (const auto& name : layout[key]) stored.emplace_back(key, name.get<std::string>());
  if (exit && deferred) stored.emplace_back("main", "exit");
  std::map<Key, int> now;
  std::vector<Key> now_by_id;
  std::map<std::pair<std::string, std::string>, int> seen;
  for (const int id : node.get_all_port_ids()) {
    const auto item = node.get_port_by_id(id);
    if (!item) continue;
    std::pair<std::string, std::string> place;
    if (const auto* port = std::get_if<std::shared_ptr<PortLogic>>(&*item)) {
      const std::string& list = (*port)->definition_list();
      place = list.empty() ? std::pair<std::string, std::string>("main", (*port)->port_type())
                           : std::pair<std::string, std::string>(list, entry_name_key(ordered_json{{"name", (*port)->name()}}));
    } else {
      place = {"fields", entry_name_key(ordered_json{{"name", std::get<std::shared_ptr<FieldLogic>>(*item)->name()}})};
    }
    const Key key{place.first, place.second, seen[place]++};
    now.emplace(key, id);
    if (id >= 1 && static_cast<size_t>(id) == now_by_id.size() + 1) now_by_id.push_back(key);
  }
  // ... and as the node has them now. Only the ids that moved are noted.
  std::unordered_map<int, int> moved;
  seen.clear();
  for (size_t i = 0; i < stored.size(); ++i) {
    const Key key{stored[i].first, stored[i].second, seen[stored[i]]++};
    if (i < now_by_id.size() && now_by_id[i] == key) continue;
    auto found = now.find(key);
    moved[static_cast<int>(i + 1)] = found == now.end() ? -1 : found->second;
  }
  if (!moved.empty()) port_remaps_[&node] = std::move(moved);
}

void TabGraph::check_record_lists(const ordered_json& record) {
  // A node record holds its three lists; a record without one is read as
  // far as it goes nowhere: nothing is taken from the package for it.
  for (const char* key : {"parameters", "outputs", "fields"}) {
    auto it = record.find(key);
    if (it == record.end()) throw std::invalid_argument(std::string("'") + key + "' is missing");
    if (!it->is_array())
      throw std::invalid_argument(std::string("'") + key + "' is " + json_kind_text(*it) + ", not a list");
  }
}

void TabGraph::keep_unreadable_node(const ordered_json& stored, size_t number, const std::string& error) {
  // Kept as it stands, so that saving the project writes it back.
  unreadable_nodes_.push_back(stored);
  if (stored.is_object() && stored.contains("id_in_grid") && stored["id_in_grid"].is_number_integer() &&
      !(stored["id_in_grid"].is_number_unsigned() && stored["id_in_grid"].get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
    unreadable_node_ids_.insert(stored["id_in_grid"].get<std::int64_t>());
  if (report_.add(node_records_kind(), "Node record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                           "' could not be loaded (" + error + "); it is kept in the file as it was"))
    std::cout << "Error loading node record " << number << " of tab '" << shown_tab_name() << "': " << error
              << ". The record was skipped." << std::endl;
}

std::string TabGraph::shown_tab_name() const { return shown_name(name_); }

std::string TabGraph::node_records_kind() const { return "the node records of tab '" + shown_tab_name() + "'"; }

std::string TabGraph::wire_records_kind() const { return "the connection records of tab '" + shown_tab_name() + "'"; }

void TabGraph::load_variable_node(const ordered_json& record, double x, double y, std::optional<NodeId> stored_id) {
  check_record_lists(record);
  VariableNodeSpec spec;
  spec.x = x;
  spec.y = y;
  spec.var_name = variable_name_of(record);
  spec.is_get = type_of(record).find("mandatory.get") != std::string::npos;
  StoredInputs inputs;
  auto describe_from = [&](const ordered_json& port, bool with_default) {
    if (!port.is_object()) return;
    if (port.contains("type") && port["type"].is_string()) spec.var_type = port["type"].get<std::string>();
    spec.var_structure = port.contains("data_structure") && port["data_structure"].is_string()
                             ? port["data_structure"].get<std::string>()
                             : "single";
    if (!with_default) return;
    // Its two copies as every input's: the input holds the one the rule
    // gives, and one it cannot use stays in the file.
    ordered_json entry = port;
    entry["type"] = spec.var_type.value_or("");
    entry["data_structure"] = spec.var_structure;
    // What the node's template starts its input from is no damage.
    ordered_json blank;
    if (auto templates = DataManager::get_data(data_keys::MANDATORY_NODES); templates && templates->contains("nodes")) {
      const ordered_json& list = (*templates)["nodes"];
      const size_t at = spec.is_get ? 0 : 1;
      if (list.is_array() && at < list.size() && list[at].contains("parameters") && list[at]["parameters"].is_array() &&
          !list[at]["parameters"].empty() && list[at]["parameters"][0].is_object())
        blank = list[at]["parameters"][0].value("default", ordered_json());
    }
    judge_input_copies(entry, port, 0, &inputs, blank.is_null() ? nullptr : &blank);
    if (entry.contains("editable_default")) spec.default_value = entry["editable_default"];
    else if (entry.contains("default")) spec.default_value = entry["default"];
  };
  if (record.contains("parameters") && record["parameters"].is_array() && !record["parameters"].empty())
    describe_from(record["parameters"][0], true);
  else if (record.contains("outputs") && record["outputs"].is_array() && !record["outputs"].empty())
    describe_from(record["outputs"][0], false);
  auto node = create_variable_node(spec, stored_id);
  take_input_copies(*node, inputs.copies);
}

void TabGraph::take_input_copies(NodeLogic& node, const std::vector<StoredInputs::Copies>& copies_of_inputs) {
  const std::string where =
      "Node '" + shown_name(node.name) + "' (" + std::to_string(node.id_in_grid) + ") of tab '" + shown_tab_name() + "'";
  for (const auto& copies : copies_of_inputs) {
    auto params = node.get_all_parameters();
    const auto& port = copies.position < params.size() ? params[copies.position] : nullptr;
    if (!port || ordered_json(port->name()).dump() != copies.name) continue;
    report_.add(node_records_kind(), where + ", input '" + port->name() + "': " + copies.problem +
                             (copies.stored.empty() ? "" : " in the file as it was"));
    if (!copies.stored.empty()) {
      port->keep_stored_copies(copies.stored);
      // The record takes them now, as the file had them; the node's other
      // entries stay as loaded.
      for (const auto& [key, copy] : copies.stored.items()) port->port_def()[key] = copy;
    }
  }
}

void TabGraph::load_regular_node(ordered_json record, double x, double y, std::optional<NodeId> stored_id,
                                 const ordered_json& catalogue, const CatalogueIndex* index) {
  const std::string type = type_of(record);
  if (type.empty()) {
    std::cout << "Error loading node: 'type' missing in saved data. Data: " << python_repr(record) << std::endl;
    throw std::invalid_argument("'type' is missing");
  }
  check_record_lists(record);
  StoredInputs inputs;
  // The record's ports by id, for wires whose port its package moved.
  ordered_json layout = ordered_json::object();
  for (const char* key : {"main_input", "main_output", "_force_deferred_main_output"})
    if (record.contains(key)) layout[key] = record[key];
  for (const char* key : {"parameters", "fields", "outputs"}) {
    ordered_json& names = layout[key] = ordered_json::array();
    for (const auto& entry : record[key]) names.push_back(entry_name_key(entry));
  }
  ordered_json definition = definition_from_record(catalogue, std::move(record), nullptr, index, &inputs);
  take_template_visuals(definition);
  const bool missing_package = definition.contains(MISSING_PACKAGE_MARK);
  auto node = create_node(definition, x, y, false, nullptr, stored_id);
  note_moved_ports(*node, layout);
  const std::string where =
      "Node '" + shown_name(node->name) + "' (" + std::to_string(node->id_in_grid) + ") of tab '" + shown_tab_name() + "'";
  if (missing_package)
    report_.add(node_records_kind(), where + " is of type '" + type +
                             "', which no installed package has; it is kept in the file as it was, marked as missing its package");
  take_input_copies(*node, inputs.copies);
  for (const auto& [list, name] : inputs.from_type)
    report_.add(node_records_kind(), where + ": its record has no " + (list == "parameters" ? "input " : "output ") +
                                         shown_name(name) + ", which its node type has; it takes the type's");
  if (!inputs.lacking.empty()) {
    for (const auto& [position, entry] : inputs.lacking)
      report_.add(node_records_kind(), where + ": its input " +
                               (entry.is_object() && entry.contains("name") ? python_repr(entry["name"]) : "record " + std::to_string(position + 1)) +
                               " is not one its node type has; it is kept in the file as it was");
    lacking_inputs_[node.get()] = std::move(inputs.lacking);
  }
}

void TabGraph::load_connections_from_json(const ordered_json& records) {
  if (!records.is_array() || records.empty()) {
    if (workspace_) workspace_->set_loading_state(false);
    return;
  }
  pending_connections_ = records;
  // Without an event loop (a bare interpreter) the restore waits for
  // restore_pending_connections.
  if (!QCoreApplication::instance()) return;
  std::weak_ptr<TabGraph> weak = weak_from_this();
  QTimer::singleShot(0, this, [weak] {
    if (auto graph = weak.lock(); graph && graph->is_alive() && graph->has_pending_connections())
      graph->restore_pending_connections();
  });
}

ordered_json TabGraph::restore_pending_connections() {
  ordered_json records = std::move(pending_connections_);
  // Taken, so the timer and an explicit restore never make the wires twice.
  pending_connections_ = ordered_json();
  broken_connections_ = ordered_json::array();
  if (!records.is_array() || records.empty()) {
    if (workspace_) workspace_->set_loading_state(false);
    return broken_connections_;
  }
  if (workspace_) workspace_->set_loading_state(true);
  py::gil_scoped_acquire gil;
  // Built once: of nodes that share an id the first takes its wires.
  std::unordered_map<NodeId, NodePtr> index;
  for (const auto& node : nodes_) index.emplace(node->id_in_grid, node);
  auto lookup = [&](std::int64_t stored) -> NodePtr {
    const auto renumbered = renumbered_ids_.find(stored);
    const NodeId id = renumbered != renumbered_ids_.end() ? renumbered->second : stored;
    auto it = index.find(id);
    return it == index.end() ? nullptr : it->second;
  };
  // The skipped records are printed as far as the report tells them.
  size_t printed = 0;
  auto print_skipped = [&](size_t number, const char* why) {
    if (printed++ < LoadReport::MAX_LINES_PER_KIND)
      std::cout << "[LOAD] Skipped connection record " << number << " of tab '" << shown_tab_name() << "': " << why
                << std::endl;
  };
  auto node_text = [](const NodePtr& node, std::int64_t stored) {
    return node ? node->name : "node " + std::to_string(stored);
  };

  // What each record came to, told in the order of the records (a record
  // may have its turn after those behind it).
  std::vector<std::pair<size_t, ordered_json>> broken;
  std::vector<std::pair<size_t, std::string>> problems;
  // A record whose two ports are found and fit, waiting for its turn.
  struct Joinable {
    size_t number;
    const ordered_json* stored;
    WireRecord wire;
    NodePtr start_node, end_node;
    std::shared_ptr<PortLogic> start_port, end_port;
  };
  // A wire that cannot be made stays in the file as it was, and is named.
  auto keep_broken = [&](size_t number, const ordered_json& stored, const WireRecord& wire, const std::string& why) {
    unreadable_connections_.push_back(stored);
    std::string text = "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                       "' could not be restored (" + why;
    for (const std::int64_t id : {wire.start_node, wire.end_node})
      if (shared_ids_.count(id)) {
        text += "; the id " + std::to_string(id) +
                " is held by more than one node record of the tab, and its wires stay with the first";
        break;
      }
    problems.emplace_back(number, text + "); it is kept in the file as it was");
  };
  // The port a record names on a node: by its id, or by its name where the
  // node's package moved it to another id (never another port because its
  // type fits). `moved` hears the id it has now.
  auto port_named = [&](const NodePtr& node, int stored, std::optional<int>* moved) -> std::optional<RegisteredItem> {
    if (auto remap = port_remaps_.find(node.get()); remap != port_remaps_.end())
      if (auto it = remap->second.find(stored); it != remap->second.end()) {
        if (it->second < 0) return std::nullopt;
        *moved = it->second;
        return node->get_port_by_id(it->second);
      }
    return node->get_port_by_id(stored);
  };

  // Each node at an end of a restored wire is laid out once, after the last
  // of its wires, instead of once per wire end; the wires' paths are redrawn
  // after that, on the canvas's batched redraw.
  NodeRelayoutHold relayouts;
  // Made wires and the records they came from, to put them in file order.
  std::unordered_map<const Connection*, size_t> made_from;
  std::vector<Joinable> joinable;
  joinable.reserve(records.size());
  size_t number = 0;
  for (const auto& stored : records) {
    ++number;
    WireRecord wire;
    try {
      if (const auto raw = find_raw_number(stored)) throw std::invalid_argument(out_of_range_text(*raw));
      wire = read_wire_record(stored);
    } catch (const std::exception& error) {
      print_skipped(number, error.what());
      unreadable_connections_.push_back(stored);
      problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                        "' could not be read (" + error.what() + "); it is kept in the file as it was");
      continue;
    }
    try {
      auto start_node = lookup(wire.start_node);
      auto end_node = lookup(wire.end_node);
      // The report names each end by its node and port, or by the ids the
      // record holds where these do not exist.
      if (!start_node || !end_node) {
        // A wire of a node record that could not be loaded stays with it;
        // that record is named already.
        if (unreadable_node_ids_.count(wire.start_node) || unreadable_node_ids_.count(wire.end_node))
          unreadable_connections_.push_back(stored);
        else
          keep_broken(number, stored, wire,
                      "node " + std::to_string(!start_node ? wire.start_node : wire.end_node) + " does not exist");
        ordered_json record = ordered_json::object();
        record["start_node"] = node_text(start_node, wire.start_node);
        record["end_node"] = node_text(end_node, wire.end_node);
        record["start_node_id"] = start_node ? start_node->id_in_grid : wire.start_node;
        record["end_node_id"] = end_node ? end_node->id_in_grid : wire.end_node;
        auto port_of = [&](const NodePtr& node, int stored_port) {
          std::optional<int> moved;
          const auto item = node ? port_named(node, stored_port, &moved) : std::nullopt;
          const auto* port = item ? std::get_if<std::shared_ptr<PortLogic>>(&*item) : nullptr;
          return port ? port_text(**port) : "port " + std::to_string(stored_port);
        };
        record["start_port"] = port_of(start_node, wire.start_port);
        record["end_port"] = port_of(end_node, wire.end_port);
        broken.emplace_back(number, std::move(record));
        continue;
      }
      std::optional<int> start_moved, end_moved;
      auto start_item = port_named(start_node, wire.start_port, &start_moved);
      auto end_item = port_named(end_node, wire.end_port, &end_moved);
      auto* start_port_p = start_item ? std::get_if<std::shared_ptr<PortLogic>>(&*start_item) : nullptr;
      auto* end_port_p = end_item ? std::get_if<std::shared_ptr<PortLogic>>(&*end_item) : nullptr;
      auto end_text = [](const std::shared_ptr<PortLogic>* port, int stored_port) {
        return port ? port_text(**port) : "port " + std::to_string(stored_port);
      };
      if (!start_port_p || !end_port_p) {
        const bool start_missing = !start_port_p;
        keep_broken(number, stored, wire,
                    "node '" + shown_name((start_missing ? start_node : end_node)->name) + "' (" +
                        std::to_string(start_missing ? wire.start_node : wire.end_node) + ") has no port " +
                        std::to_string(start_missing ? wire.start_port : wire.end_port));
        broken.emplace_back(number, port_broken_record("missing_port", start_node, end_node,
                                                       end_text(start_port_p, wire.start_port),
                                                       end_text(end_port_p, wire.end_port)));
        continue;
      }
      for (const auto& [moved, node, port, stored_port] :
           {std::tuple{start_moved, start_node, *start_port_p, wire.start_port},
            std::tuple{end_moved, end_node, *end_port_p, wire.end_port}})
        if (moved && *moved != stored_port) {
          std::cout << "[LOAD] Recovered connection by name: " << node_label(start_node) << "["
                    << port_label(**start_port_p) << "] -> " << node_label(end_node) << "[" << port->name()
                    << "] (was port_id " << stored_port << ")" << std::endl;
          problems.emplace_back(number, "Connection record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                                            "': the port '" + shown_name(port_text(*port)) + "' of node '" + shown_name(node->name) + "' (" +
                                            std::to_string(node->id_in_grid) + ") was port " +
                                            std::to_string(stored_port) + " and is port " + std::to_string(*moved) +
                                            " now; the wire follows it");
        }
      joinable.push_back(Joinable{number, &stored, std::move(wire), start_node, end_node, *start_port_p, *end_port_p});
    } catch (py::error_already_set& error) {
      print_skipped(number, error.what());
    } catch (const std::exception& error) {
      print_skipped(number, error.what());
    }
  }

  // A port that takes one wire and holds one already keeps it: the record
  // that names it too stays in the file, for the user to see.
  auto single = [](const PortLogic& port) {
    return !port.can_start_multi_connection() && !port.can_receive_multi_connection();
  };
  auto taken = [&](const PortLogic& port) { return port.has_connections() && single(port); };
  // Whether the wire would change its end's type or structure: a wire that
  // held when saved left the port as the file has it.
  auto retypes = [](const PortLogic& start, const PortLogic& end) {
    return (start.type_str() != end.type_str() && !end.keeps_own_type()) ||
           start.data_structure_str() != end.data_structure_str();
  };
  // Where records claim one port that takes one wire, the first that fits
  // its ports as the file has them holds it (else the first): one that
  // would re-type the port never takes it from one that fits, whatever
  // their order. The others find it taken. The wires are made in the order
  // of their records, as node packages see them come when they are drawn.
  std::unordered_map<const PortLogic*, const Joinable*> holder;
  for (const Joinable& record : joinable) {
    const bool fits = PortLogic::ends_fit(*record.start_port, *record.end_port);
    const bool as_saved = fits && !retypes(*record.start_port, *record.end_port);
    for (const PortLogic* port : {record.start_port.get(), record.end_port.get()}) {
      if (!fits || !single(*port)) continue;
      auto [at, first] = holder.emplace(port, &record);
      if (!first && as_saved && retypes(*at->second->start_port, *at->second->end_port)) at->second = &record;
    }
  }
  auto held_by_another = [&](const Joinable& record, const PortLogic& port) {
    auto it = holder.find(&port);
    return it != holder.end() && it->second != &record;
  };
  // The inputs the wires end at as the file has them, to tell a wire that
  // left one other than the file has it.
  std::vector<std::tuple<const Joinable*, std::string, std::string>> ends_before;
  for (const Joinable& record : joinable)
    ends_before.emplace_back(&record, record.end_port->type_str(), record.end_port->data_structure_str());
  std::unordered_set<const Joinable*> joined;
  auto join = [&](const Joinable& record) {
    const std::string start_label = port_text(*record.start_port);
    const std::string end_label = port_text(*record.end_port);
    // The test a type change keeps wires by: a wire that held when saved
    // comes back, and a wire whose ends do not fit never goes elsewhere.
    if (!PortLogic::ends_fit(*record.start_port, *record.end_port)) {
      keep_broken(record.number, *record.stored, record.wire,
                  "the types of '" + shown_name(start_label) + "' and '" + shown_name(end_label) + "' do not fit");
      broken.emplace_back(record.number, port_broken_record("type_mismatch", record.start_node, record.end_node,
                                                            start_label, end_label));
      return;
    }
    const bool start_taken = taken(*record.start_port) || held_by_another(record, *record.start_port);
    if (start_taken || taken(*record.end_port) || held_by_another(record, *record.end_port)) {
      keep_broken(record.number, *record.stored, record.wire,
                  std::string(start_taken ? "its start" : "its end") + " '" +
                      shown_name(start_taken ? start_label : end_label) +
                      "' of node '" + shown_name((start_taken ? record.start_node : record.end_node)->name) + "' (" +
                      std::to_string(start_taken ? record.wire.start_node : record.wire.end_node) +
                      ") is taken by another wire");
      broken.emplace_back(record.number, port_broken_record("port_taken", record.start_node, record.end_node,
                                                            start_label, end_label));
      return;
    }
    relayouts.add(record.start_node);
    relayouts.add(record.end_node);
    auto connection = record.start_port->set_connection(true);
    if (!connection) return;
    connection->connect_ports(record.end_port, true);
    made_from.emplace(connection.get(), record.number);
    joined.insert(&record);
    for (const auto& [px, py_] : record.wire.points)
      if (std::isfinite(px) && std::isfinite(py_)) connection->bend_points.emplace_back(px, py_);
    connection->update_path();
  };
  for (const Joinable& record : joinable) {
    try {
      join(record);
    } catch (py::error_already_set& error) {
      print_skipped(record.number, error.what());
    } catch (const std::exception& error) {
      print_skipped(record.number, error.what());
    }
  }
  // A wire that left its input of another type or structure than the file
  // has it (once every wire is made: a node package may re-type an input
  // again as its next wire comes) is a change of the file, and named.
  std::unordered_set<const PortLogic*> told;
  for (const auto& [record, type, structure] : ends_before) {
    const PortLogic& end_port = *record->end_port;
    if (!joined.count(record) || !told.insert(&end_port).second) continue;
    if (end_port.type_str() == type && end_port.data_structure_str() == structure) continue;
    problems.emplace_back(record->number, "Connection record " + std::to_string(record->number) + " of tab '" +
                                              shown_tab_name() + "' makes the input '" +
                                              shown_name(port_text(end_port)) + "' of node '" +
                                              shown_name(record->end_node->name) + "' (" +
                                              std::to_string(record->wire.end_node) + ") a " +
                                              end_port.data_structure_str() + " " + end_port.type_str() +
                                              " where the file has a " + structure + " " + type);
  }
  // The tab's wires in the order of their records, as the file has them.
  std::stable_sort(connections_.begin(), connections_.end(),
                   [&](const std::weak_ptr<Connection>& a, const std::weak_ptr<Connection>& b) {
                     auto order = [&](const std::weak_ptr<Connection>& weak) {
                       auto held = weak.lock();
                       auto it = held ? made_from.find(held.get()) : made_from.end();
                       return it == made_from.end() ? size_t(0) : it->second;
                     };
                     return order(a) < order(b);
                   });
  relayouts.release();
  auto by_record = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(broken.begin(), broken.end(), by_record);
  std::stable_sort(problems.begin(), problems.end(), by_record);
  for (auto& [at, record] : broken) broken_connections_.push_back(std::move(record));
  for (auto& [at, text] : problems) report_.add(wire_records_kind(), std::move(text));
  if (workspace_) workspace_->set_loading_state(false);
  if (!broken_connections_.empty())
    Q_EMIT broken_connections_found(broken_connections_);
  return broken_connections_;
}

void TabGraph::load_comments_from_json(const ordered_json& records) {
  if (!records.is_array() || records.empty()) return;
  const std::string kind = "the comment records of tab '" + shown_tab_name() + "'";
  size_t number = 0;
  std::string why;
  for (const auto& stored : records) {
    ++number;
    std::optional<CommentRecord> record;
    if (const auto raw = find_raw_number(stored))
      why = out_of_range_text(*raw);
    else
      record = try_read_comment_record(stored, why);
    if (record) {
      try {
        create_comment_box(record->title, record->color, record->rect, record->id_in_grid)->other_members =
            std::move(record->other_members);
        continue;
      } catch (const std::exception& error) {
        why = error.what();
      }
    }
    unreadable_comments_.push_back(stored);
    if (report_.full(kind)) {
      report_.count(kind);
      continue;
    }
    report_.add(kind, "Comment record " + std::to_string(number) + " of tab '" + shown_tab_name() +
                          "' could not be read (" + why + "); it is kept in the file as it was");
    std::cout << "Skipped comment record " << number << " of tab '" << shown_tab_name() << "': " << why << std::endl;
  }
}

}  // namespace quorvel
