/*
 * Converts with Python's int() for storage and for the panel, and prefers a dropdown over the
 * number editor inside the node.
 */
#include "core/variable_types/int_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void IntType::set_value(py::object new_value) { store_converted(std::move(new_value), "int"); }

py::object IntType::panel_initial_value(py::object current_value) const {
  py::object start = is_nothing(current_value) ? get_default_element_value() : current_value;
  try {
    // A float is cut toward zero, 3.9 to 3, but the text "3.9" raises ValueError and gives 0.
    // Infinity raises OverflowError, which is rethrown.
    return builtin("int")(start);
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return py::int_(0);
    throw;
  }
}

NodeEditorSpec IntType::node_editor_spec(const ordered_json& port_def) const {
  NodeEditorSpec spec = dropdown_spec(port_def, "dropdown", true);
  if (spec.kind == NodeEditorKind::dropdown) return spec;
  return typed_editor_spec(NodeEditorKind::int_editor, "int", true, py::int_(0));
}

}  // namespace quorvel
