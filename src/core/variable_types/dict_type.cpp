/*
 * Keeps a dict as the value and converts other input through store_dict_form, which both
 * initialize and set_value use. refusal_of repeats that conversion without storing. value_ can
 * still hold a literal that is no dict, so get_value, str and panel_initial_value check its type
 * before using it.
 */
#include "core/variable_types/dict_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void DictType::store_dict_form(const py::object& value) {
  if (py::isinstance<py::dict>(value)) {
    // The caller's dict itself is kept, so later changes to it show in this value.
    value_ = value;
    return;
  }
  // Any failure, even a resource exhausted by a deeply nested text, leaves
  // an empty dict: the value must stay usable whatever was written.
  try {
    if (py::isinstance<py::str>(value))
      value_ = py::module_::import("ast").attr("literal_eval")(value);
    else
      value_ = builtin("dict")(value);
  } catch (py::error_already_set&) {
    value_ = py::dict();
  } catch (const std::exception&) {
    value_ = py::dict();
  }
}

void DictType::initialize(py::object value) {
  VariableType::initialize(std::move(value));
  readonly_ = true;
  if (value_.is_none()) {
    value_ = py::dict();
    return;
  }
  // The argument is value_ itself; this works because each conversion finishes before value_ is
  // assigned.
  store_dict_form(value_);
}

std::optional<std::string> DictType::refusal_of(const py::object& new_value) const {
  if (new_value && py::isinstance<py::dict>(new_value)) return std::nullopt;
  try {
    py::object read = new_value && py::isinstance<py::str>(new_value)
                          ? py::module_::import("ast").attr("literal_eval")(new_value)
                          : builtin("dict")(new_value ? new_value : py::none());
    // Text such as "[1]" parses but is no dict, so it falls through to the refusal, as do the
    // errors swallowed below.
    if (py::isinstance<py::dict>(read)) return std::nullopt;
  } catch (py::error_already_set&) {
  } catch (const std::exception&) {
  }
  return std::string("it does not read as a dictionary");
}

void DictType::set_value(py::object new_value) { store_dict_form(new_value ? new_value : py::none()); }

py::object DictType::get_value() const {
  if (py::isinstance<py::dict>(value_)) return value_;
  return py::dict();
}

std::string DictType::str() const {
  if (!py::isinstance<py::dict>(value_)) return "{}";
  py::dict entries(value_);
  const size_t count = py::len(entries);
  if (count == 0) return "{}";
  if (count > 1) return "{...} (" + std::to_string(count) + " items)";
  // Exactly one entry is left here, so the loop returns on its first pass: {"a": 1} gives "{a:
  // int}".
  for (auto item : entries) {
    const std::string key = py::isinstance<py::str>(item.first) ? text_of(item.first)
                                                               : text_of(py::repr(item.first));
    return "{" + key + ": " + type_name_of(item.second) + "}";
  }
  return "{}";
}

bool DictType::validate_value(py::handle value) { return py::isinstance<py::dict>(value); }

std::shared_ptr<DictType> DictType::copy() const {
  // Nested containers are copied too, so editing the copy leaves this value alone. An object that
  // deepcopy cannot handle raises to the caller.
  py::object copied = py::module_::import("copy").attr("deepcopy")(value_);
  return VariableType::make<DictType>(type_str_, data_structure_, copied);
}

py::object DictType::panel_initial_value(py::object current_value) const {
  if (py::isinstance<py::dict>(current_value)) return current_value;
  if (py::isinstance<py::dict>(value_) && py::len(value_) > 0) return value_;
  return py::dict();
}

}  // namespace quorvel
