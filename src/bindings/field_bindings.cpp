// Quorvel.core.field: FieldLogic, the node's non-connectable settings.

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "foundation/py_json.h"

namespace quorvel {

QUORVEL_BINDING(node_fields, 29) {
  py::module_ m = bindings::module_for("Quorvel.core.field");
  py::class_<FieldLogic, std::shared_ptr<FieldLogic>>(m, "FieldLogic", "A node's non-connectable setting.")
      .def_readwrite("port_id", &FieldLogic::port_id)
      .def_property_readonly("parent_node",
                             [](const FieldLogic& f) -> py::object {
                               auto node = f.parent_node();
                               return node ? py::cast(node) : py::object(py::none());
                             })
      .def_property_readonly("field_def",
                             [](const FieldLogic::Ptr& f) {
                               FieldLogic* raw = f.get();
                               return bindings::json_view(
                                   bindings::JsonRef{f, [raw] { return &raw->field_def(); }, {}});
                             })
      .def_property_readonly("name", &FieldLogic::name)
      .def_property_readonly("var_type_str", &FieldLogic::var_type_str)
      .def_property_readonly("type_config", [](const FieldLogic& f) { return to_python(f.type_config()); })
      .def_property_readonly("default_value", [](const FieldLogic& f) { return to_python(f.default_value()); })
      .def_property_readonly("display_name", &FieldLogic::display_name)
      .def("get_current_value", [](const FieldLogic& f) { return to_python(f.get_current_value()); })
      .def("is_alive", &FieldLogic::is_alive);
}

}  // namespace quorvel
