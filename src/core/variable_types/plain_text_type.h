#pragma once
// "plain_text": multi-line text. Like "string", but every failure of str()
// is printed as "PlainTextType error: ..." and keeps the old value; no
// in-node editor unless allowed values are set.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class PlainTextType : public VariableType {
 public:
  using VariableType::VariableType;
  py::object get_default_element_value() const override { return py::str(""); }
  void set_value(py::object new_value) override;
  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::plain_text_edit; }

 protected:
  const char* converter_name() const override { return "str"; }
};

}  // namespace quorvel
