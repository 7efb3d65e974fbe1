/*
 * Turns whatever is written into a Python bytes object and renders it back as spaced hex.
 * initialize and set_value share one path: text goes through read_text, other non-bytes through
 * convert, and a failed convert ends as empty bytes. refusal_of runs the same convert without
 * storing the result.
 */
#include "core/variable_types/bytes_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

std::optional<py::bytes> BytesType::read_hex(const py::str& text) {
  try {
    // Blanks may stand anywhere, even inside a pair: "0 0 f f" becomes "00ff" and gives two bytes.
    // Empty text gives empty bytes, not nullopt.
    py::object compact = text.attr("replace")(" ", "");
    return py::bytes(builtin("bytes").attr("fromhex")(compact));
  } catch (py::error_already_set& e) {
    if (e.matches(PyExc_ValueError)) return std::nullopt;
    throw;
  }
}

py::bytes BytesType::read_text(const py::str& text) {
  // Hex wins over plain text: "cafe" gives the two bytes ca fe, while "abc" has an odd digit count
  // and gives its three UTF-8 bytes.
  if (auto hex = read_hex(text)) return *hex;
  return py::bytes(text.attr("encode")("utf-8"));
}

std::optional<py::bytes> BytesType::convert(const py::object& value) {
  if (is_nothing(value)) return std::nullopt;
  try {
    if (py::isinstance<py::int_>(value)) {  // bool included
      py::int_ count(value);
      // Compared as Python ints, so a huge count cannot overflow before it is refused. True passes
      // as 1 and gives one zero byte.
      if (count < py::int_(0) || count > py::int_(MAX_ZERO_BYTES)) return std::nullopt;
    } else if (!py::isinstance<py::list>(value) && !py::isinstance<py::dict>(value)) {
      return std::nullopt;
    }
    // A list [0, 255] gives 00 ff, and [256] raises and ends as nullopt. A dict is iterated by its
    // keys.
    return py::bytes(builtin("bytes")(value));
  } catch (py::error_already_set&) {
    return std::nullopt;
  }
}

void BytesType::initialize(py::object value) {
  VariableType::initialize(std::move(value));
  try {
    if (value_.is_none()) {
      value_ = py::bytes("");
    } else if (py::isinstance<py::str>(value_)) {
      value_ = read_text(py::str(value_));
    } else if (!py::isinstance<py::bytes>(value_)) {
      value_ = convert(value_).value_or(py::bytes(""));
    }
  } catch (py::error_already_set&) {
    value_ = py::bytes("");
  }
}

std::optional<std::string> BytesType::refusal_of(const py::object& new_value) const {
  if (new_value && (py::isinstance<py::bytes>(new_value) || py::isinstance<py::str>(new_value))) return std::nullopt;
  if (convert(new_value ? new_value : py::none())) return std::nullopt;
  return std::string("it does not read as a byte string");
}

void BytesType::set_value(py::object new_value) {
  if (!new_value) new_value = py::none();
  if (py::isinstance<py::bytes>(new_value)) {
    value_ = std::move(new_value);
  } else if (py::isinstance<py::str>(new_value)) {
    // Text that cannot be encoded, such as a lone surrogate, raises here and leaves value_ as it
    // was; initialize turns the same failure into empty bytes.
    value_ = read_text(py::str(new_value));
  } else {
    value_ = convert(new_value).value_or(py::bytes(""));
  }
}

py::object BytesType::get_value() const { return value_; }

std::string BytesType::hex_text(py::handle value) {
  if (!py::isinstance<py::bytes>(value)) return {};
  return value.attr("hex")(" ").cast<std::string>();
}

py::object BytesType::get_json_value() const { return py::str(hex_text(value_)); }

std::string BytesType::str() const {
  if (!py::isinstance<py::bytes>(value_)) return "b''";
  std::string preview = hex_text(value_);
  // Seven bytes take exactly 20 characters (14 digits, 6 blanks) and stay whole; eight take 23 and
  // are cut after the seventh pair.
  if (preview.size() > 20) preview = preview.substr(0, 20) + "...";
  return "b[" + std::to_string(py::len(value_)) + "] " + preview;
}

bool BytesType::validate_value(py::handle value) { return py::isinstance<py::bytes>(value); }

std::shared_ptr<BytesType> BytesType::copy() const {
  return VariableType::make<BytesType>(type_str_, data_structure_, value_);
}

py::object BytesType::panel_initial_value(py::object current_value) const {
  return py::str(hex_text(current_value));
}

}  // namespace quorvel
