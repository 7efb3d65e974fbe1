#pragma once
// "dict", and the stand-in for every type string nobody registered: the value
// is a dict under every data structure, shared by reference. Text is read
// with ast.literal_eval, anything else with dict(); what fails gives {}.
// Every instance is read-only for the properties panel.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class DictType : public VariableType {
 public:
  using VariableType::VariableType;
  void initialize(py::object value) override;
  py::object get_default_element_value() const override { return py::str(""); }
  void set_value(py::object new_value) override;
  // set_value keeps only what becomes a dict; anything else it would turn
  // into {} (or a literal that is no dict, which reads as {}).
  std::optional<std::string> refusal_of(const py::object& new_value) const override;
  // The stored dict itself; a new {} (not stored) when it holds no dict.
  py::object get_value() const override;
  // "{}", "{key: int}" for one entry, "{...} (N items)" for more.
  std::string str() const;
  static bool validate_value(py::handle value);
  // A deep copy (copy.deepcopy) with the same type string and structure.
  std::shared_ptr<DictType> copy() const;

  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::dict_editor; }
  // current_value when it is a dict, else the stored dict when non-empty,
  // else a new {}.
  py::object panel_initial_value(py::object current_value) const override;

 private:
  void store_dict_form(const py::object& value);
};

}  // namespace quorvel
