#include "core/node_manager.h"

#include <pybind11/stl.h>

#include "core/node_graph_host.h"
#include "core/node_logic.h"

namespace quorvel {

NodeManager::NodeManager(const std::shared_ptr<NodeLogic>& node) : node_(node) {
  py::gil_scoped_acquire gil;
  if (!node) throw std::invalid_argument("NodeManager needs its node");
  node_compiled = false;
  name = node->name;
  parameters = py::cast(node->get_all_parameters());
  compiled_params = py::dict();
  outputs = py::cast(node->get_all_outputs());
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

void NodeManager::on_parameter_added() {
  py::gil_scoped_acquire gil;
  if (auto node = node_.lock()) parameters = py::cast(node->get_all_parameters());
}

void NodeManager::on_parameter_removed() {
  py::gil_scoped_acquire gil;
  if (auto node = node_.lock()) parameters = py::cast(node->get_all_parameters());
}

py::object NodeManager::get_main_window() {
  auto node = node_.lock();
  if (!node || !node->graph_host()) return py::none();
  return node->graph_host()->main_window();
}

}  // namespace quorvel
