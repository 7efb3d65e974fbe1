/*
 * Converts with Python's float() for storage and for the panel, and chooses the in-node editor.
 */
#include "core/variable_types/float_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void FloatType::set_value(py::object new_value) { store_converted(std::move(new_value), "float"); }

py::object FloatType::panel_initial_value(py::object current_value) const {
  if (is_nothing(current_value)) return get_default_element_value();
  // The spin box holds numbers only; what float() cannot read starts at 0.
  try {
    // Text "2.5" starts the box at 2.5; "abc" raises and starts it at 0.0.
    return builtin("float")(current_value);
  } catch (py::error_already_set&) {
    return py::float_(0.0);
  }
}

NodeEditorSpec FloatType::node_editor_spec(const ordered_json& port_def) const {
  // The dropdown takes precedence; the number editor is used only when dropdown_spec returns
  // another kind.
  NodeEditorSpec spec = dropdown_spec(port_def, "dropdown", true);
  if (spec.kind == NodeEditorKind::dropdown) return spec;
  return typed_editor_spec(NodeEditorKind::float_editor, "float", true, py::float_(0.0));
}

}  // namespace quorvel
