#pragma once
// "wildcard": the type of ports that take whatever the other end of their
// wire carries (a new stack, a for-each element, a reroute knot). It holds
// any value unchanged; text is read as a Python literal when it is one
// ("5" is 5, "[1, 2]" a list) and kept as text otherwise, so what a user
// types into its plain editor keeps its kind. Its JSON form is the value,
// except a text that would read back as another literal, which is saved as
// its literal ("'5'"), so a saved value comes back as it was.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class WildcardType : public VariableType {
 public:
  using VariableType::VariableType;
  // Also the constructor reads text, so a saved form comes back as it was.
  void initialize(py::object value) override;
  py::object get_default_element_value() const override { return py::none(); }
  void set_value(py::object new_value) override;
  py::object get_json_value() const override;
  // The value's literal text ("" for None, a plain text as it is).
  py::object panel_initial_value(py::object current_value) const override;
  // A text editor (a dropdown when allowed values exist) that hands the
  // port what it is given, unconverted.
  NodeEditorSpec node_editor_spec(const ordered_json& port_def = ordered_json()) const override;

  // What set_value stores for `value`: text read as a literal when it is one.
  static py::object read_value(const py::object& value);
  // The text that read_value turns back into `value`, for texts; the value
  // itself otherwise.
  static py::object saved_form(const py::object& value);
};

}  // namespace quorvel
