// Quorvel.core.field: FieldLogic, the node's non-connectable settings.

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "foundation/py_json.h"

namespace quorvel {

// Lets Python read and edit a node's field while the field itself stays a C++ object. Values cross
// by conversion, with to_python on the way out and json_from_python on the way in, which also
// takes definition views. field_def and type_config work differently: they return live views, so
// writes through them land in the field's own definition. The std::shared_ptr holder is what lets
// those two getters pass the field on as the owner that a view keeps alive.
QUORVEL_BINDING(node_fields, 29) {
  using bindings::json_from_python;
  py::module_ m = bindings::module_for("Quorvel.core.field");
  py::class_<FieldLogic, std::shared_ptr<FieldLogic>>(m, "FieldLogic", "A node's non-connectable setting.")
      .def_readwrite("port_id", &FieldLogic::port_id)
      .def_property_readonly("parent_node",
                             [](const FieldLogic& f) -> py::object {
                               // A null parent pointer reaches Python as None, so callers must
                               // test for it before using the node.
                               auto node = f.parent_node();
                               return node ? py::cast(node) : py::object(py::none());
                             })
      .def_property_readonly("field_def",
                             [](const FieldLogic::Ptr& f) {
                               // The lambda can hold a bare pointer because the JsonRef beside it
                               // holds f as owner, and child views copy both together.
                               FieldLogic* raw = f.get();
                               return bindings::json_view(
                                   bindings::JsonRef{f, [raw] { return &raw->field_def(); }, {}});
                             })
      .def_property_readonly("field_ui",
                             [](const FieldLogic& f) { return f.view() ? f.view()->python_object() : py::none(); })
      .def_property_readonly("name", &FieldLogic::name)
      .def_property_readonly("var_type_str", &FieldLogic::var_type_str)
      // The definition's own "type" object (a live view), or None.
      .def_property_readonly("type_config",
                             [](const FieldLogic::Ptr& f) -> py::object {
                               // The check covers only this moment. The view stores the path /type
                               // and looks it up again on each access, so it raises KeyError if
                               // the entry is removed later.
                               if (!f->type_config()) return py::none();
                               FieldLogic* raw = f.get();
                               return bindings::json_view(bindings::JsonRef{
                                   f, [raw] { return &raw->field_def(); }, ordered_json::json_pointer("/type")});
                             })
      .def_property_readonly("default_value", [](const FieldLogic& f) { return to_python(f.default_value()); })
      .def_property_readonly("display_name", &FieldLogic::display_name)
      .def_property(
          "_restored_value_cache",
          [](const FieldLogic& f) {
            return f._restored_value_cache ? to_python(*f._restored_value_cache) : py::object(py::none());
          },
          [](FieldLogic& f, py::handle value) {
            // None empties the cache instead of storing a JSON null, matching the getter, which
            // reports an empty cache as None.
            if (value.is_none()) f._restored_value_cache.reset();
            else f._restored_value_cache = json_from_python(value);
          })
      .def("get_current_value", [](const FieldLogic& f) { return to_python(f.get_current_value()); })
      .def("set_value", [](FieldLogic& f, py::handle value) { f.set_value(json_from_python(value)); },
           py::arg("value"))
      .def("field_updated", &FieldLogic::field_updated)
      .def("update_dropdown_options",
           [](FieldLogic& f, const std::vector<py::object>& options, py::handle default_value) {
             std::vector<std::string> texts;
             // Options need not be strings: each goes through JSON to its field text. The default
             // stays JSON, and None is passed on as an empty optional, not as a null value.
             for (const auto& option : options) texts.push_back(field_value_text(json_from_python(option)));
             std::optional<ordered_json> wanted;
             if (!default_value.is_none()) wanted = json_from_python(default_value);
             f.update_dropdown_options(texts, wanted);
           },
           py::arg("options"), py::arg("default_value") = py::none())
      .def("_on_value_changed", [](FieldLogic& f, py::handle value) { f._on_value_changed(json_from_python(value)); },
           py::arg("value"))
      .def("_on_button_clicked", &FieldLogic::_on_button_clicked)
      .def_property_readonly("dropdown_items", &FieldLogic::dropdown_items)
      .def_property_readonly("button_caption", &FieldLogic::button_caption)
      .def("is_alive", &FieldLogic::is_alive)
      .def("__eq__", [](const FieldLogic& a, py::handle b) {
             // Equality is object identity, in step with __hash__, which uses the address. The
             // isinstance test comes first so that comparing with None or a foreign type gives
             // False instead of a failed cast.
             return py::isinstance<FieldLogic>(b) && &a == &b.cast<const FieldLogic&>(); })
      .def("__hash__", [](const FieldLogic& f) { return reinterpret_cast<std::uintptr_t>(&f); })
      .def("__repr__", [](const FieldLogic& f) {
             return "<FieldLogic " + f.var_type_str() + " '" + f.name() + "' id=" + std::to_string(f.port_id) + ">"; });
}

}  // namespace quorvel
