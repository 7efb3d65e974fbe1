// Quorvel.core.port_group (PortGroup) and the NodeLogic operations of the
// dynamic-ports area: edit-time ports and fields, removal, port groups,
// version upgrade and node-wide wire operations. They are added to the
// NodeLogic class bound by the node model.

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "foundation/py_json.h"

namespace quorvel {
namespace {

using bindings::json_from_python;

// No position (None) stays distinct from position 0. Any other value has to be an integer: the
// cast throws for a text or a float instead of rounding it.
std::optional<long long> position_of(py::handle insert_position) {
  if (insert_position.is_none()) return std::nullopt;
  return insert_position.cast<long long>();
}

// Hands a C++ result to Python, with a null pointer as None. A non-null one shares ownership with
// C++, so Python works on the same object and not on a copy.
template <class T>
py::object shared_or_none(const std::shared_ptr<T>& value) {
  return value ? py::cast(value) : py::object(py::none());
}

// Does for an existing Python class object what class_::def does while a class is being bound;
// NodeLogic is bound elsewhere, so only its class object is at hand here. extra carries the
// argument names and defaults.
template <class F, class... Extra>
void add_method(py::object cls, const char* name, F&& f, const Extra&... extra) {
  // Passing the current attribute as sibling makes pybind11 chain a new function onto one of the
  // same name as an overload; without it the setattr would replace the earlier one.
  py::setattr(cls, name,
              py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls),
                               py::sibling(py::getattr(cls, name, py::none())), extra...));
}

void bind_port_group(py::module_& m) {
  py::class_<PortGroup, std::shared_ptr<PortGroup>>(m, "PortGroup", "A named, collapsible group of a node's ports.")
      .def(py::init([](std::optional<std::string> name, std::string port_side, bool collapsed,
                       std::optional<std::vector<int>> port_ids) {
             // name has no default but may be None, which makes an unnamed group. port_ids left at
             // None keeps the list a new PortGroup starts with.
             auto group = std::make_shared<PortGroup>();
             group->name = std::move(name);
             group->port_side = std::move(port_side);
             group->collapsed = collapsed;
             if (port_ids) group->port_ids = std::move(*port_ids);
             return group;
           }),
           py::arg("name"), py::arg("port_side"), py::arg("collapsed") = true, py::arg("port_ids") = py::none())
      .def_readwrite("name", &PortGroup::name)
      .def_readwrite("port_side", &PortGroup::port_side)
      .def_readwrite("collapsed", &PortGroup::collapsed)
      .def_readwrite("port_ids", &PortGroup::port_ids)
      .def_property_readonly("group_ui", [](const PortGroup&) { return py::none(); })
      .def("__eq__", [](const PortGroup& a, py::handle b) {
             // The type test comes first because the cast throws for a foreign object; comparing
             // with None or a text is simply False. pybind11 sets __hash__ to None on a class that
             // defines __eq__ alone, so groups cannot be dict keys or set members.
             return py::isinstance<PortGroup>(b) && a == b.cast<const PortGroup&>(); })
      .def("__repr__", &PortGroup::debug_text);
}

// Definitions and insert positions arrive as plain Python handles and are converted in the
// wrappers, so the core methods see JSON values and optional numbers.
void bind_node_port_operations(py::object node) {
  add_method(node, "add_parameter",
             [](NodeLogic& n, py::handle param_def, py::handle insert_position) {
               return n.add_parameter(json_from_python(param_def), position_of(insert_position));
             },
             py::arg("param_def"), py::arg("insert_position") = py::none());
  add_method(node, "add_parameter_undoable",
             [](NodeLogic& n, py::handle param_def, py::handle insert_position) {
               return shared_or_none(n.add_parameter_undoable(json_from_python(param_def), position_of(insert_position)));
             },
             py::arg("param_def"), py::arg("insert_position") = py::none());
  add_method(node, "add_output",
             [](NodeLogic& n, const std::string& name, const std::string& output_type, py::handle insert_position) {
               return n.add_output(name, output_type, position_of(insert_position));
             },
             py::arg("name"), py::arg("output_type") = "any", py::arg("insert_position") = py::none());
  add_method(node, "add_field",
             [](NodeLogic& n, py::handle field_def, py::handle insert_position) {
               return n.add_field(json_from_python(field_def), position_of(insert_position));
             },
             py::arg("field_def"), py::arg("insert_position") = py::none());
  add_method(node, "is_port_removable",
             [](const NodeLogic& n, py::handle port) {
               // An object that is no PortLogic, None included, gives False before the cast, which
               // would throw for it.
               return py::isinstance<PortLogic>(port) && n.is_port_removable(port.cast<const PortLogic&>());
             },
             py::arg("port"));
  add_method(node, "remove_port_by_id", [](NodeLogic& n, int port_id) { n.remove_port_by_id(port_id); },
             py::arg("port_id"));
  add_method(node, "remove_port_undoable", [](NodeLogic& n, int port_id) { n.remove_port_undoable(port_id); },
             py::arg("port_id"));
  add_method(node, "create_port_group",
             [](NodeLogic& n, std::optional<std::string> name, const std::string& port_side, bool collapsed) {
               return n.create_port_group(name, port_side, collapsed);
             },
             py::arg("name"), py::arg("port_side"), py::arg("collapsed") = true);
  add_method(node, "add_port_to_group",
             [](NodeLogic& n, std::optional<std::string> group_name, std::shared_ptr<PortLogic> port) {
               n.add_port_to_group(group_name, port);
             },
             py::arg("group_name"), py::arg("port"));
  add_method(node, "remove_port_group",
             [](NodeLogic& n, std::optional<std::string> group_name) { n.remove_port_group(group_name); },
             py::arg("group_name"));
  add_method(node, "remove_all_port_groups",
             [](NodeLogic& n, std::optional<std::string> port_side) { n.remove_all_port_groups(port_side); },
             py::arg("port_side") = py::none());
  add_method(node, "set_group_collapsed",
             [](NodeLogic& n, std::optional<std::string> group_name, bool collapsed) {
               n.set_group_collapsed(group_name, collapsed);
             },
             py::arg("group_name"), py::arg("collapsed"));
  // A null pointer becomes None; otherwise Python gets the shared record, so setting collapsed on
  // it changes that record itself.
  add_method(node, "get_port_group_for_port",
             [](const NodeLogic& n, int port_id) { return shared_or_none(n.get_port_group_for_port(port_id)); },
             py::arg("port_id"));
  add_method(node, "get_port_groups_serialization",
             [](const NodeLogic& n) { return to_python(n.get_port_groups_serialization()); });
  add_method(node, "upgrade_version", [](NodeLogic& n) { n.upgrade_version(); });
  add_method(node, "remove_all_connections", [](NodeLogic& n) { n.remove_all_connections(); });
  // name -> record in creation order (a new dict of the node's own records).
  py::setattr(node, "port_groups", py::module_::import("builtins").attr("property")(py::cpp_function(
                                       [](const NodeLogic& n) {
                                         py::dict groups;
                                         // An unnamed group gets the key None. Should two groups
                                         // have the same name, the later record takes the earlier
                                         // one's place, as a dict holds one value per key.
                                         for (const auto& group : n.port_groups())
                                           groups[group->name ? py::object(py::str(*group->name))
                                                              : py::object(py::none())] = py::cast(group);
                                         return groups;
                                       },
                                       py::is_method(node))));
}

}  // namespace

QUORVEL_BINDING(node_ports, 31) {
  py::module_ m = bindings::module_for("Quorvel.core.port_group");
  // Bound before the NodeLogic methods, because pybind11 writes a method's signature text when the
  // method is made and shows the raw C++ name of a type it does not know yet.
  bind_port_group(m);
  py::module_ node_module = bindings::module_for("Quorvel.core.node_logic");
  // NodeLogic must already be bound when this runs; reading a missing attribute would throw.
  bind_node_port_operations(node_module.attr("NodeLogic"));
  // The same class object under a second module name; binding the C++ type again would fail, since
  // pybind11 registers a type once.
  node_module.attr("PortGroup") = m.attr("PortGroup");
}

}  // namespace quorvel
