/*
 * Converts Python record objects to the bus library's samples and back, led by the field table of
 * each record type. One walk over the fields serves two purposes: in Check mode it only tests
 * types, in Convert mode it also stores the values, so both accept the same types. Text, sequences
 * and scalars each have their own path, and errors name the field and, in a list, the element.
 * Reading builds a record without running its __init__ and sets its fields one by one. The
 * registered Quality class is the one piece of shared state. Everything here touches Python
 * objects, so the GIL must be held.
 */
#include "record_conversion.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::dds::python {

namespace {

// In Check mode the sample and output pointers are null, so every store must stay behind a test
// for Convert.
enum class Mode { Check, Convert };

// Holds a null object until set_quality_class is called, which is why its users test it before
// use.
py::object& quality_storage() {
  // Never destroyed: it must not outlive the interpreter as a live reference.
  static auto* cls = new py::object();
  return *cls;
}

// NumPy's name of a scalar kind's dtype is the kind's own name ("float64", "bool").
std::string numpy_name(FieldKind kind) { return std::string(kind_name(kind)); }

py::module_ numpy() { return py::module_::import("numpy"); }

// Names the field (and the element of a sequence) in every message.
struct Where {
  // References only: a Where must not outlive the type and field it was made from.
  const RecordType& type;
  const FieldInfo& field;
  // Stays -1 for the field itself. With index 3 the text reads "element 3 of field 'x' of T".
  long index = -1;
  std::string text() const {
    std::string s = "field '" + std::string(field.name) + "' of " + type.name;
    if (index >= 0) s = "element " + std::to_string(index) + " of " + s;
    return s;
  }
};

[[noreturn]] void wrong_type(const Where& where, const char* wanted, const py::handle& value) {
  throw py::type_error(where.text() + " must be " + wanted + ", not " +
                       std::string(py::str(py::type::handle_of(value).attr("__name__"))));
}

// Raises ValueError, which keeps a bad value apart from the TypeError of wrong_type. It is reached
// only while converting.
[[noreturn]] void out_of_range(const Where& where, const py::handle& value, FieldKind kind) {
  throw py::value_error(std::string(py::repr(value)) + " is out of range for " + where.text() + " (" +
                        std::string(kind_name(kind)) + ")");
}

bool is_text(const py::handle& v) { return PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()); }

// Accepts whatever has __index__, so NumPy integers pass and so does True, since Python's bool is
// an int. Floats are refused even when whole: 2.0 is not an integer here.
bool is_integer(const py::handle& v) { return PyIndex_Check(v.ptr()) && !PyFloat_Check(v.ptr()); }

// Wider than is_integer: an object with only __float__ passes as well. Text is ruled out first.
bool is_number(const py::handle& v) {
  if (is_text(v)) return false;
  return PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyIndex_Check(v.ptr()) ||
         py::hasattr(v, "__float__");
}

// NumPy's bool scalar is not a Python bool, so it is tested separately. Plain 0 and 1 are refused.
bool is_boolean(const py::handle& v) {
  return PyBool_Check(v.ptr()) || py::isinstance(v, numpy().attr("bool_"));
}

// Copies the bytes, so `out` may point anywhere in a record or buffer without a typed object or
// alignment there. T must have exactly the width of the field.
template <class T>
void put(void* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

// Tests the range in long long before narrowing: 300 for an 8-bit field is above 127 and raises,
// where a bare cast would silently store 44.
template <class T>
void put_signed(void* out, long long v, const Where& where, const py::handle& value, FieldKind kind) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) out_of_range(where, value, kind);
  put(out, static_cast<T>(v));
}

template <class T>
void put_unsigned(void* out, unsigned long long v, const Where& where, const py::handle& value, FieldKind kind) {
  if (v > std::numeric_limits<T>::max()) out_of_range(where, value, kind);
  put(out, static_cast<T>(v));
}

// Checks (and in Convert mode stores into `out`) one scalar value.
void convert_scalar(FieldKind kind, const py::handle& value, void* out, Mode mode, const Where& where) {
  switch (kind) {
    case FieldKind::Bool:
      if (!is_boolean(value)) wrong_type(where, "a bool", value);
      if (mode == Mode::Convert) put(out, bool(PyObject_IsTrue(value.ptr())));
      return;
    case FieldKind::Quality: {
      const py::object& cls = quality_storage();
      // With no class registered, each value is refused, since nothing can be recognised as a
      // Quality.
      if (!cls || !py::isinstance(value, cls)) wrong_type(where, "a Quality", value);
      // Takes the member's int() value and stores it as 32 bits.
      if (mode == Mode::Convert) put(out, std::int32_t(py::int_(py::reinterpret_borrow<py::object>(value))));
      return;
    }
    case FieldKind::Int8:
    case FieldKind::Int16:
    case FieldKind::Int32:
    case FieldKind::Int64: {
      if (!is_integer(value)) wrong_type(where, "an integer", value);
      // Check ends at the type, so 300 in an Int8 field passes here and raises only in to_sample.
      if (mode == Mode::Check) return;
      // Turns a NumPy integer or any other __index__ object into a real Python int, which the C
      // call below needs.
      py::int_ number(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
      // Must be tested before v is used: for an int beyond 64 bits the call returns -1, which
      // would otherwise look like a valid value.
      if (overflow) out_of_range(where, value, kind);
      if (kind == FieldKind::Int8) put_signed<std::int8_t>(out, v, where, value, kind);
      if (kind == FieldKind::Int16) put_signed<std::int16_t>(out, v, where, value, kind);
      if (kind == FieldKind::Int32) put_signed<std::int32_t>(out, v, where, value, kind);
      if (kind == FieldKind::Int64) put(out, std::int64_t(v));
      return;
    }
    case FieldKind::Uint8:
    case FieldKind::Uint16:
    case FieldKind::Uint32:
    case FieldKind::Uint64: {
      if (!is_integer(value)) wrong_type(where, "an integer", value);
      if (mode == Mode::Check) return;
      py::int_ number(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())));
      // Negative numbers are caught by comparison before the unsigned conversion is tried.
      if (PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1) out_of_range(where, value, kind);
      const unsigned long long v = PyLong_AsUnsignedLongLong(number.ptr());
      // An int above 18446744073709551615 leaves a Python error set. It is cleared so that the
      // ValueError naming the field takes its place.
      if (PyErr_Occurred()) {
        PyErr_Clear();
        out_of_range(where, value, kind);
      }
      if (kind == FieldKind::Uint8) put_unsigned<std::uint8_t>(out, v, where, value, kind);
      if (kind == FieldKind::Uint16) put_unsigned<std::uint16_t>(out, v, where, value, kind);
      if (kind == FieldKind::Uint32) put_unsigned<std::uint32_t>(out, v, where, value, kind);
      if (kind == FieldKind::Uint64) put(out, std::uint64_t(v));
      return;
    }
    case FieldKind::Float32:
    case FieldKind::Float64: {
      if (!is_number(value)) wrong_type(where, "a number", value);
      if (mode == Mode::Check) return;
      const double v = PyFloat_AsDouble(value.ptr());
      // -1.0 is both a valid value and the error signal, so the error state is asked only then. A
      // failing __float__ keeps its own exception.
      if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      if (kind == FieldKind::Float32)
        put(out, static_cast<float>(v));
      else
        put(out, v);
      return;
    }
    case FieldKind::String:
    case FieldKind::Sequence: break;
  }
  // Strings and sequences land here, which means a sequence can hold neither as its elements.
  wrong_type(where, "a scalar", value);
}

// A sequence field: a NumPy array whose element type casts safely, or any
// other sequence whose elements convert one by one.
void convert_sequence(Sample* sample, const FieldInfo& f, const py::handle& value, Mode mode, const Where& where) {
  // Must come first, because str and bytes are sequences to Python and "abc" would pass the test
  // further down.
  if (is_text(value)) wrong_type(where, "a sequence", value);
  py::module_ np = numpy();
  const py::object dtype = np.attr("dtype")(numpy_name(f.element));
  if (py::isinstance(value, np.attr("ndarray"))) {
    const py::object from = value.attr("dtype");
    // "Safe" means that no value can change: an int16 array fits an int32 field, while a float64
    // array is refused for float32 even if its values would fit. A list has no such rule; its
    // elements are judged one by one.
    if (!np.attr("can_cast")(from, dtype, "safe").cast<bool>())
      throw py::type_error(where.text() + " takes " + numpy_name(f.element) + " elements, not an array of " +
                           std::string(py::str(from)));
    if (value.attr("ndim").cast<int>() != 1) throw py::type_error(where.text() + " must be a one-dimensional array");
    if (mode == Mode::Check) return;
    // Gives one unbroken block in the field's element type, copying if the array has strides or
    // another dtype. `flat` must stay alive while info.ptr is used.
    py::array flat = np.attr("ascontiguousarray")(value, dtype);
    py::buffer_info info = flat.request();
    // The length is passed on as 32 bits, so a longer array must be refused before the cast cuts
    // it.
    if (info.size > std::numeric_limits<std::uint32_t>::max())
      throw py::value_error(where.text() + " holds too many elements");
    sample->set_sequence(f, info.ptr, std::uint32_t(info.size));
    return;
  }
  if (!PySequence_Check(value.ptr())) wrong_type(where, "a sequence", value);
  const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
  const std::size_t n = items.size();
  if (n > std::numeric_limits<std::uint32_t>::max()) throw py::value_error(where.text() + " holds too many elements");
  const std::size_t width = scalar_size(f.element);
  // Room for all elements side by side; with a width of 4, element 3 starts at byte 12. In Check
  // mode the buffer is empty and each element gets a null output.
  std::vector<char> buffer(mode == Mode::Convert ? n * width : 0);
  for (std::size_t i = 0; i < n; ++i) {
    Where element{where.type, where.field, long(i)};
    convert_scalar(f.element, items[i], mode == Mode::Convert ? buffer.data() + i * width : nullptr, mode, element);
  }
  if (mode == Mode::Convert) sample->set_sequence(f, buffer.data(), std::uint32_t(n));
}

// Walks the type table, not the object, so extra attributes are ignored. `sample` may be null only
// in Check mode.
void convert_record(const py::handle& record, const RecordType& type, Sample* sample, Mode mode) {
  for (const FieldInfo& f : type.fields) {
    if (!py::hasattr(record, f.name))
      throw py::type_error(std::string(type.name) + " is missing field '" + f.name + "'");
    const py::object value = record.attr(f.name);
    const Where where{type, f};
    if (f.kind == FieldKind::String) {
      if (!PyUnicode_Check(value.ptr())) wrong_type(where, "a str", value);
      if (mode == Mode::Convert) {
        Py_ssize_t size = 0;
        // The size is passed on with the text, so zero characters inside the string survive. A str
        // that has no UTF-8 form, such as a lone surrogate, raises Python's own error.
        const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
        if (!text) throw py::error_already_set();
        sample->set_string(f, std::string_view(text, std::size_t(size)));
      }
    } else if (f.kind == FieldKind::Sequence) {
      convert_sequence(sample, f, value, mode, where);
    } else {
      // Scalars are written straight into the record at the field's offset.
      convert_scalar(f.kind, value, mode == Mode::Convert ? static_cast<char*>(sample->mutable_data()) + f.offset
                                                           : nullptr,
                     mode, where);
    }
  }
}

py::object field_value(const SampleView& s, const FieldInfo& f) {
  switch (f.kind) {
    case FieldKind::String: {
      const std::string_view text = s.get_string(f);
      // Bytes that are not valid UTF-8 become replacement characters, so a malformed string from
      // the bus cannot stop the record from being read.
      return py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
    }
    case FieldKind::Bool: return py::bool_(s.get_bool(f));
    case FieldKind::Int8:
    case FieldKind::Int16:
    case FieldKind::Int32:
    case FieldKind::Int64: return py::int_(s.get_int(f));
    case FieldKind::Uint8:
    case FieldKind::Uint16:
    case FieldKind::Uint32:
    case FieldKind::Uint64: return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(s.get_uint(f)));
    case FieldKind::Float32:
    case FieldKind::Float64: return py::float_(s.get_float(f));
    case FieldKind::Quality: {
      const std::int64_t code = s.get_int(f);
      const py::object& cls = quality_storage();
      // A code without a name, or any code before the class is registered, comes back as a plain
      // int, since calling an enumeration with an unknown value would raise.
      if (cls && !quality_name(int(code)).empty()) return cls(code);
      return py::int_(code);
    }
    case FieldKind::Sequence: {
      const SequenceView seq = s.get_sequence(f);
      // A new array receives a copy, so it stays valid after the sample is gone. For length 0 the
      // copy is skipped and seq.data is not read.
      py::array out = numpy().attr("empty")(seq.length, numpy_name(f.element));
      if (seq.length) std::memcpy(out.mutable_data(), seq.data, std::size_t(seq.length) * scalar_size(f.element));
      return std::move(out);
    }
  }
  return py::none();
}

}  // namespace

// Expects the class, not an instance. The attribute is looked up the normal way, so a subclass
// stands for the record of its base.
const RecordType& record_type_of(const py::handle& record_class) {
  const py::object name = py::getattr(record_class, "_dds_record", py::none());
  if (PyUnicode_Check(name.ptr()))
    if (const RecordType* t = find_record_type(name.cast<std::string>())) return *t;
  throw py::type_error(std::string(py::repr(record_class)) + " is not a record type of the data bus");
}

void check_record_fields(const py::handle& record, const RecordType& type) {
  convert_record(record, type, nullptr, Mode::Check);
}

// If a field fails, the exception destroys the half-filled sample, and the caller never sees it.
Sample to_sample(const py::handle& record, const RecordType& type) {
  Sample sample(type);
  convert_record(record, type, &sample, Mode::Convert);
  return sample;
}

py::object from_sample(const SampleView& sample, const py::handle& record_class) {
  // Going through __new__ alone skips __init__, so the class needs no defaults or constructor
  // arguments, but its instances must allow attributes to be set.
  py::object record = record_class.attr("__new__")(record_class);
  for (const FieldInfo& f : sample.type().fields) py::setattr(record, f.name, field_value(sample, f));
  return record;
}

py::object quality_class() { return quality_storage(); }

// Replaces the class for all later conversions; records already read keep the members they hold.
void set_quality_class(py::object cls) { quality_storage() = std::move(cls); }

}  // namespace quorvel::dds::python
