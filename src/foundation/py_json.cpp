#include "foundation/py_json.h"

#include "foundation/json_writer.h"

namespace quorvel {
namespace {

template <class Json>
py::object convert(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(v.template get<bool>());
    case nlohmann::json::value_t::number_integer: return py::int_(v.template get<long long>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(v.template get<unsigned long long>());
    case nlohmann::json::value_t::number_float: return py::float_(v.template get<double>());
    case nlohmann::json::value_t::string: return py::str(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      py::list out;
      for (const auto& item : v) out.append(convert(item));
      return std::move(out);
    }
    case nlohmann::json::value_t::object: {
      py::dict out;
      for (auto it = v.begin(); it != v.end(); ++it) out[py::str(it.key())] = convert(it.value());
      return std::move(out);
    }
    default: return py::none();
  }
}

std::string key_text(py::handle key) {
  if (py::isinstance<py::str>(key)) return key.cast<std::string>();
  if (key.is_none()) return "null";
  if (py::isinstance<py::bool_>(key)) return key.cast<bool>() ? "true" : "false";
  if (py::isinstance<py::int_>(key)) return py::str(key).cast<std::string>();
  if (py::isinstance<py::float_>(key)) return python_float_repr(key.cast<double>());
  throw std::invalid_argument("keys must be str, int, float, bool or None, not " +
                              py::str(py::type::of(key).attr("__name__")).cast<std::string>());
}

}  // namespace

py::object to_python(const nlohmann::ordered_json& value) { return convert(value); }
py::object to_python(const nlohmann::json& value) { return convert(value); }

nlohmann::ordered_json from_python(py::handle value) {
  using ordered_json = nlohmann::ordered_json;
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    try {
      return value.cast<long long>();
    } catch (py::cast_error&) {
      return value.cast<double>();
    }
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::dict>(value) || py::hasattr(value, "items")) {
    ordered_json out = ordered_json::object();
    for (auto item : py::reinterpret_borrow<py::object>(value).attr("items")()) {
      auto pair = item.cast<py::tuple>();
      out[key_text(pair[0])] = from_python(pair[1]);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) ||
      py::isinstance<py::set>(value) || py::isinstance<py::frozenset>(value) ||
      py::hasattr(value, "__iter__")) {
    if (py::isinstance<py::bytes>(value))
      throw std::invalid_argument("Object of type bytes is not JSON serializable");
    ordered_json out = ordered_json::array();
    for (auto item : value) out.push_back(from_python(item));
    return out;
  }
  throw std::invalid_argument("Object of type " +
                              py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                              " is not JSON serializable");
}

}  // namespace quorvel
