/*
 * Converts what is stored to text and chooses what the panel and node editors start from.
 */
#include "core/variable_types/string_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void StringType::set_value(py::object new_value) { store_converted(std::move(new_value), "str"); }

py::object StringType::panel_initial_value(py::object current_value) const {
  if (is_nothing(current_value)) return get_default_element_value();
  // A str goes back as the same object, so lone surrogates that text_of would replace survive.
  if (py::isinstance<py::str>(current_value)) return current_value;
  return py::str(text_of(current_value));
}

NodeEditorSpec StringType::node_editor_spec(const ordered_json& port_def) const {
  NodeEditorSpec spec = dropdown_spec(port_def, "dropdown", false);
  // Any other kind falls through to the text editor.
  if (spec.kind == NodeEditorKind::dropdown) return spec;
  return typed_editor_spec(NodeEditorKind::string_editor, "str", false, py::str(""));
}

}  // namespace quorvel
