// The script generator's Python helpers (GIL held): texts of Python values,
// truth and comparisons, entries and items of mappings, integers as dict
// keys see them, and the identifiers the script is written with.

#include <cmath>

#include "core/execution_script_generator.h"
#include "core/execution_script_generator_internal.h"

namespace quorvel::execution_script_generator_internal {

// Call it only while a Python error is pending: error_already_set takes over that error.
[[noreturn]] void throw_python() { throw py::error_already_set(); }

std::string utf8_of_str(py::handle str) { return std::string(utf8_view_of_str(str)); }

std::string_view utf8_view_of_str(py::handle str) {
  Py_ssize_t size = 0;
  // The bytes belong to the str object, which caches them; hence the limited lifetime of the view.
  // A str with a lone surrogate has no UTF-8 form and raises.
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (!data) throw_python();
  return std::string_view(data, size_t(size));
}

void append_growing(std::string& out, std::string_view piece) {
  constexpr size_t BIG = size_t(64) << 10;
  const size_t needed = out.size() + piece.size();
  // Adding 800,000 bytes to an empty text reserves 900,000. Pieces under 64 KiB, or ones that
  // already fit, leave growth to std::string.
  if (piece.size() >= BIG && needed > out.capacity()) out.reserve(needed + needed / 8);
  out.append(piece);
}

std::string text_of(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return utf8_of_str(value);
  // The temporary str lives until the end of this statement, so the bytes must be copied out; a
  // view would dangle.
  return utf8_of_str(py::str(value));
}

std::string required_text(py::handle value, const std::string& what) {
  return std::string(required_text_view(value, what));
}

std::string_view required_text_view(py::handle value, const std::string& what) {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(what + " must be text, not " + std::string(Py_TYPE(value.ptr())->tp_name));
  return utf8_view_of_str(value);
}

bool truthy(py::handle value) {
  // This may run the value's __bool__ or __len__, so it can raise; -1 signals that.
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw_python();
  return result != 0;
}

bool py_equal(py::handle a, py::handle b) {
  // Identical objects count as equal without calling __eq__, so a NaN object equals itself here,
  // unlike with == in Python.
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (result < 0) throw_python();
  return result != 0;
}

bool py_compare_to_zero(py::handle a, int op) {
  py::int_ zero(0);
  const int result = PyObject_RichCompareBool(a.ptr(), zero.ptr(), op);
  if (result < 0) throw_python();
  return result != 0;
}

bool is_text(py::handle value, const char* text) {
  // Anything that is not a str, None included, simply does not match, so optional attributes can
  // be passed without a check.
  return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

// A missing key and a key stored with None look the same in the result; use has_entry where the
// difference matters, as the loop detection does for its marks.
py::object get_entry(py::handle mapping, const char* key) {
  if (PyDict_Check(mapping.ptr())) {
    // The dict hands out a borrowed reference; taking our own keeps the value alive if the entry
    // is later replaced.
    PyObject* found = PyDict_GetItemString(mapping.ptr(), key);
    return found ? py::reinterpret_borrow<py::object>(found) : py::none();
  }
  return mapping.attr("get")(key, py::none());
}

bool has_entry(py::handle mapping, const char* key) {
  if (PyDict_Check(mapping.ptr())) return PyDict_GetItemString(mapping.ptr(), key) != nullptr;
  py::str name(key);
  const int result = PySequence_Contains(mapping.ptr(), name.ptr());
  if (result < 0) throw_python();
  return result != 0;
}

Items items_of(py::handle mapping) {
  Items items;
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    items.reserve(size_t(PyDict_Size(mapping.ptr())));
    // PyDict_Next needs a dict that does not change during the walk. Taking references runs no
    // Python code, so nothing can alter it here.
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      items.emplace_back(py::reinterpret_borrow<py::object>(key),
                         py::reinterpret_borrow<py::object>(value));
    return items;
  }
  for (py::handle item : mapping.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    items.emplace_back(pair[0], pair[1]);
  }
  return items;
}

std::vector<py::object> keys_of(py::handle mapping) {
  std::vector<py::object> keys;
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      keys.push_back(py::reinterpret_borrow<py::object>(key));
    return keys;
  }
  for (py::handle key : mapping) keys.push_back(py::reinterpret_borrow<py::object>(key));
  return keys;
}

std::optional<long long> as_integer(py::handle value) {
  PyObject* o = value.ptr();
  if (PyLong_Check(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // An int outside the long long range counts as no integer at all instead of raising, and no
    // error is left pending.
    if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return v;
  }
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    // 2.0 gives 2, while 2.5, NaN and infinity give nothing. The bound stays below 2^63, about
    // 9.22e18, so the cast cannot overflow.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return (long long)d;
  }
  return std::nullopt;
}

long long int_of(py::handle value) {
  // Unlike as_integer, this follows Python's int(): 2.9 is cut to 2, the text "12" is parsed, and
  // unsuitable values raise.
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Long(value.ptr()));
  if (!number) throw_python();
  const long long v = PyLong_AsLongLong(number.ptr());
  // -1 is also a valid result, so only a pending error tells failure apart; a number too large for
  // long long raises.
  if (v == -1 && PyErr_Occurred()) throw_python();
  return v;
}

std::string type_repr(PyTypeObject* type, PyObject* o) {
  // Calling the slot of the given type bypasses a subclass's own __repr__. The object must be an
  // instance of that type or of a subclass.
  py::object text = py::reinterpret_steal<py::object>(type->tp_repr(o));
  if (!text) throw_python();
  return utf8_of_str(text);
}

bool is_plain_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string sanitize(py::handle value) {
  py::object text = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                 : py::object(py::str(value));
  // On Python versions with legacy strings, the kind and data below may be read only after this
  // call.
  if (PyUnicode_READY(text.ptr()) < 0) throw_python();
  const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  std::string out;
  out.reserve(size_t(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    // Reading code points rather than UTF-8 bytes turns é into one "_", not two: a-é1 becomes
    // a__1. Different texts can meet in one result, as a-b and a b do, and a leading digit is
    // kept.
    const Py_UCS4 c = PyUnicode_READ(kind, data, k);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
    out += keep ? char(c) : '_';
  }
  return out;
}

std::string sanitize_text(const std::string& text) { return sanitize(py::str(text)); }

std::string id_token(py::handle id) {
  // Integers use int's own repr, so a subclass cannot change the digits; -5 becomes _5. A bool
  // goes through str() instead, giving True rather than 1.
  if (PyLong_Check(id.ptr()) && !PyBool_Check(id.ptr()))
    return sanitize_text(type_repr(&PyLong_Type, id.ptr()));
  return sanitize(id);
}

}  // namespace quorvel::execution_script_generator_internal
