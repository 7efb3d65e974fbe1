/*
 * Keeps a node's behaviour object in step with the node and gives its hooks their defaults. The
 * node is reached by locking a weak pointer at the moment of use, so after its end a read gives 0,
 * None or an empty list and a write does nothing. Port lists are built from the node on demand; a
 * change of parameters drops the parameter list, and the next read builds it anew.
 */
#include "core/node_manager.h"

#include <pybind11/stl.h>

#include "core/node_graph_host.h"
#include "core/node_logic.h"

namespace quorvel {

NodeManager::NodeManager(const std::shared_ptr<NodeLogic>& node) : node_(node) {
  // The dictionaries made below are Python objects, so the GIL comes first; taking it on a thread
  // that already holds it is harmless.
  py::gil_scoped_acquire gil;
  if (!node) throw std::invalid_argument("NodeManager needs its node");
  node_compiled = false;
  name = node->name;
  compiled_params = py::dict();
  compiled_outputs = py::dict();
  ctx_args = py::dict();
  graph_passing_args = py::dict();
  connected_parameters = py::none();
}

NodeManager::~NodeManager() = default;

NodeId NodeManager::id_in_grid() const {
  auto node = node_.lock();
  return node ? node->id_in_grid : 0;
}

void NodeManager::set_id_in_grid(NodeId id) {
  if (auto node = node_.lock()) node->id_in_grid = id;
}

void NodeManager::trigger_all_connected_ports(const std::string& connected_to_port_name,
                                              const std::string& param_or_output) {
  auto node = node_.lock();
  if (!node) return;
  std::shared_ptr<PortLogic> port;
  if (param_or_output == "parameters") port = node->get_parameter_by_name(connected_to_port_name);
  else if (param_or_output == "outputs") port = node->get_output_by_name(connected_to_port_name);
  else return;
  if (!port || !port->has_connections()) return;
  for (const auto& other : port->get_connected_ports()) other->trigger_connected(port);
}

namespace {

// `list`, made from the node's ports at its first read.
template <typename Ports>
py::object read_port_list(py::object& list, const std::weak_ptr<NodeLogic>& of, Ports ports) {
  // Null means not read yet. An empty Python list is not null, so a node without ports is also
  // asked just once.
  if (!list) {
    const auto node = of.lock();
    if (!node) return py::list();
    list = py::cast(ports(*node));
  }
  return list;
}

}  // namespace

py::object NodeManager::parameters() {
  return read_port_list(parameters_, node_, [](NodeLogic& node) { return node.get_all_parameters(); });
}

py::object NodeManager::outputs() {
  return read_port_list(outputs_, node_, [](NodeLogic& node) { return node.get_all_outputs(); });
}

void NodeManager::on_parameter_added() {
  py::gil_scoped_acquire gil;
  // This drops only the manager's reference: Python code that still holds the old list keeps it as
  // it was.
  if (node_.lock()) parameters_ = py::object();
}

void NodeManager::on_parameter_removed() {
  py::gil_scoped_acquire gil;
  if (node_.lock()) parameters_ = py::object();
}

py::object NodeManager::followed_type(const PortPtr& port, const PortPtr& source) {
  return source ? py::object(py::str(source->type_str())) : py::object(py::none());
}

void NodeManager::retype_follower(const PortPtr& port, const std::string& new_type) {
  if (port) port->change_port_type(new_type);
}

py::object NodeManager::get_main_window() {
  auto node = node_.lock();
  if (!node || !node->graph_host()) return py::none();
  return node->graph_host()->main_window();
}

}  // namespace quorvel
