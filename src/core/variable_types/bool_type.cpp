#include "core/variable_types/bool_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

// bool() fails only for objects that refuse a truth value: a ValueError (an
// ambiguous array) is printed, anything else reaches the caller.
void BoolType::set_value(py::object new_value) { store_converted(std::move(new_value), "bool"); }

py::object BoolType::panel_initial_value(py::object current_value) const {
  if (is_nothing(current_value)) return get_default_element_value();
  return py::bool_(truth_of(current_value));
}

NodeEditorSpec BoolType::node_editor_spec(const ordered_json&) const {
  NodeEditorSpec spec = typed_editor_spec(NodeEditorKind::bool_editor, "bool", false, py::bool_(false));
  spec.initial_value = py::bool_(truth_of(get_value()));
  return spec;
}

}  // namespace quorvel
