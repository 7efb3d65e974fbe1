/*
 * Reads incoming text as a Python literal and writes text out so that the same reading restores
 * it. initialize and set_value go through read_value, get_json_value and the panel through
 * saved_form, so the two must stay inverses for text.
 */
#include "core/variable_types/wildcard_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

namespace {

// A text that read_value would turn into something else.
bool reads_as_other_literal(const py::object& text) {
  py::object read = WildcardType::read_value(text);
  // Both tests are needed: 5 reads as an int, while 'a' with its quotes reads as a str, but one
  // without them.
  return !py::isinstance<py::str>(read) || !read.equal(text);
}

}  // namespace

py::object WildcardType::read_value(const py::object& value) {
  if (!value) return py::none();
  if (!py::isinstance<py::str>(value)) return value;
  try {
    return py::module_::import("ast").attr("literal_eval")(value);
  } catch (py::error_already_set&) {
    // No literal (a word, a sentence, a deeply nested text): the text itself.
    return value;
  }
}

py::object WildcardType::saved_form(const py::object& value) {
  // The text 5 is saved as '5' in quotes, which reads back as text; hello is no literal and is
  // saved bare.
  if (value && py::isinstance<py::str>(value) && reads_as_other_literal(value)) return py::repr(value);
  return value ? value : py::none();
}

void WildcardType::initialize(py::object value) { VariableType::initialize(read_value(value)); }

void WildcardType::set_value(py::object new_value) { value_ = read_value(new_value); }

py::object WildcardType::get_json_value() const { return saved_form(get_value()); }

py::object WildcardType::panel_initial_value(py::object current_value) const {
  if (is_nothing(current_value)) return py::str("");
  if (py::isinstance<py::str>(current_value)) return saved_form(current_value);
  // A list shows as [1, 2], which set_value reads back as a list.
  return py::repr(current_value);
}

NodeEditorSpec WildcardType::node_editor_spec(const ordered_json& port_def) const {
  NodeEditorSpec spec = dropdown_spec(port_def, "dropdown", false);
  if (spec.kind == NodeEditorKind::dropdown) return spec;
  spec.kind = NodeEditorKind::string_editor;
  spec.style_key = "str";
  spec.keeps_any_value = true;
  spec.initial_value = get_value();
  return spec;
}

}  // namespace quorvel
