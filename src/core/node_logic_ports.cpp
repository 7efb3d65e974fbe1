// NodeLogic's write-back and the seams of dynamic ports and port groups.
// Write-back pairs ports and definition entries by position, so ports that
// share a name update their own entries.

#include <pybind11/pybind11.h>

#include "core/field_logic.h"
#include "core/node_logic.h"

namespace quorvel {
namespace {

void write_ports_back(const std::vector<std::shared_ptr<PortLogic>>& ports, ordered_json& list) {
  for (size_t i = 0; i < ports.size() && i < list.size(); ++i) {
    ordered_json& entry = list[i];
    const auto& port = ports[i];
    try {
      ordered_json value = port->var_type()->json_value();
      entry["default"] = value;
      entry["editable_default"] = value;
    } catch (const std::invalid_argument&) {
      // A value without JSON form (a handle object) keeps the last one written.
    }
    entry["type"] = port->type_str();
    entry["data_structure"] = port->data_structure_str();
  }
}

}  // namespace

void NodeLogic::update_json() {
  py::gil_scoped_acquire gil;
  write_ports_back(ports_.parameters, parameters_list());
  ordered_json& fields = fields_list();
  for (size_t i = 0; i < ports_.fields.size() && i < fields.size(); ++i)
    fields[i]["default"] = ports_.fields[i]->get_current_value();
  write_ports_back(ports_.outputs, outputs_list());
}

void NodeLogic::update_json_with_name_change(const std::string& old_name, const std::string& new_name,
                                             const std::string& port_type) {
  ordered_json* list = nullptr;
  if (port_type == "parameters") list = &parameters_list();
  else if (port_type == "fields") list = &fields_list();
  else if (port_type == "outputs") list = &outputs_list();
  if (!list) return;
  for (auto& entry : *list) {
    auto it = entry.find("name");
    if (it != entry.end() && *it == old_name) {
      *it = new_name;
      return;
    }
  }
}

void NodeLogic::restore_port_groups(const ordered_json& groups_data) {}

}  // namespace quorvel
