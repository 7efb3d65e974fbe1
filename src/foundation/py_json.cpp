#include "foundation/py_json.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/number_text.h"

#include <string>
#include <type_traits>
#include <unordered_map>

namespace quorvel {
namespace {

// Conversions recurse; a value nested deeper than any document may be (a
// list that holds itself, say) is refused instead of overflowing the stack.
void check_depth(size_t depth) {
  if (depth > MAX_JSON_DEPTH)
    throw std::invalid_argument("the value is nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
}

template <class Json>
py::object convert(const Json& v, size_t depth = 0) {
  check_depth(depth);
  switch (v.type()) {
    case nlohmann::json::value_t::null: return py::none();
    case nlohmann::json::value_t::boolean: return py::bool_(v.template get<bool>());
    case nlohmann::json::value_t::number_integer: return py::int_(v.template get<long long>());
    case nlohmann::json::value_t::number_unsigned: return py::int_(v.template get<unsigned long long>());
    case nlohmann::json::value_t::number_float: return py::float_(v.template get<double>());
    case nlohmann::json::value_t::string: return py::str(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      py::list out;
      for (const auto& item : v) out.append(convert(item, depth + 1));
      return std::move(out);
    }
    case nlohmann::json::value_t::object: {
      py::dict out;
      for (auto it = v.begin(); it != v.end(); ++it) out[py::str(it.key())] = convert(it.value(), depth + 1);
      return std::move(out);
    }
    case nlohmann::json::value_t::binary:
      // A number beyond a double's range reads as Python's json reads it.
      if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
        if (is_raw_number(v)) return py::float_(read_decimal(raw_number_text(v)).value_or(0.0));
      // A big integer reads as Python's json reads it: an int, every digit.
      if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
        if (is_big_integer(v)) return py::reinterpret_steal<py::object>(PyLong_FromString(big_integer_text(v).c_str(), nullptr, 10));
      return py::none();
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

namespace {

nlohmann::ordered_json from_python(py::handle value, size_t depth) {
  using ordered_json = nlohmann::ordered_json;
  check_depth(depth);
  if (value.is_none()) return nullptr;
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) {
    // An int of any size keeps every digit (json.dumps writes them all).
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (!overflow) return small;
    if (overflow > 0) {
      const unsigned long long large = PyLong_AsUnsignedLongLong(value.ptr());
      if (!PyErr_Occurred()) return large;
      PyErr_Clear();
    }
    return make_big_integer(py::str(value).cast<std::string>());
  }
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::dict>(value) || py::hasattr(value, "items")) {
    ordered_json out = ordered_json::object();
    // Members go on the end of the object; a key only looked up where two
    // keys write alike (1 and "1"): a member search per key would make a
    // large object cost the square of its size.
    auto& members = *out.get_ptr<ordered_json::object_t*>();
    // Grown once: a member list that grows copies its members (keys are
    // const), values and all.
    if (py::isinstance<py::dict>(value)) members.reserve(py::len(value));
    std::unordered_map<std::string, size_t> at;
    for (auto item : py::reinterpret_borrow<py::object>(value).attr("items")()) {
      auto pair = item.cast<py::tuple>();
      std::string key = key_text(pair[0]);
      ordered_json member = from_python(pair[1], depth + 1);
      const auto [found, added] = at.emplace(key, members.size());
      if (added)
        members.emplace_back(std::move(key), std::move(member));
      else
        (members.begin() + static_cast<long>(found->second))->second = std::move(member);
    }
    return out;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value) ||
      py::isinstance<py::set>(value) || py::isinstance<py::frozenset>(value) ||
      py::hasattr(value, "__iter__")) {
    if (py::isinstance<py::bytes>(value))
      throw std::invalid_argument("Object of type bytes is not JSON serializable");
    ordered_json out = ordered_json::array();
    for (auto item : value) out.push_back(from_python(item, depth + 1));
    return out;
  }
  throw std::invalid_argument("Object of type " +
                              py::str(py::type::of(value).attr("__name__")).cast<std::string>() +
                              " is not JSON serializable");
}

}  // namespace

nlohmann::ordered_json from_python(py::handle value) { return from_python(value, 0); }

}  // namespace quorvel
