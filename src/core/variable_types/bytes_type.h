#pragma once
// "bytes": raw byte strings, seen and saved as hex text ("00 ff 10"). A text
// that is not hex is taken as UTF-8; an int n gives n zero bytes (up to
// MAX_ZERO_BYTES), a list of 0..255 those bytes; what cannot convert gives
// b"". The value is a byte string under every data structure.

#include <optional>

#include "core/variable_types/VariableType.h"

namespace quorvel {

class BytesType : public VariableType {
 public:
  // Larger counts are refused (b"") instead of allocated.
  static constexpr long long MAX_ZERO_BYTES = 64LL * 1024 * 1024;

  using VariableType::VariableType;
  void initialize(py::object value) override;
  py::object get_default_element_value() const override { return py::bytes(""); }
  void set_value(py::object new_value) override;
  // Bytes and text are kept; another value only when bytes() takes it.
  std::optional<std::string> refusal_of(const py::object& new_value) const override;
  py::object get_value() const override;
  // Lower-case hex pairs joined by one blank; "" when empty or not bytes.
  py::object get_json_value() const override;
  // "b[3] 00 ff 10", the preview cut to 20 characters and "..." appended.
  std::string str() const;
  static bool validate_value(py::handle value);
  // Same bytes, type string and structure; no allowed values carried over.
  std::shared_ptr<BytesType> copy() const;

  PanelEditorKind panel_editor_kind() const override { return PanelEditorKind::bytes_line_edit; }
  // The hex text of current_value when it is bytes, else "".
  py::object panel_initial_value(py::object current_value) const override;

  // Blanks removed, the rest read as hex pairs (bytes.fromhex); nullopt when
  // it does not read. The panel editor uses this without the UTF-8 fallback.
  static std::optional<py::bytes> read_hex(const py::str& text);
  static std::string hex_text(py::handle value);

 private:
  // Text: hex, else its UTF-8 encoding. Raises only when encoding fails.
  static py::bytes read_text(const py::str& text);
  // int, list or dict into bytes; nullopt when it does not convert.
  static std::optional<py::bytes> convert(const py::object& value);
};

}  // namespace quorvel
