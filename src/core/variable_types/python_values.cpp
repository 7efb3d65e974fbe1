#include "core/variable_types/python_values.h"

#include "foundation/diagnostic_line.h"

namespace quorvel::variable_types {

// Looked up in the interpreter's builtins dictionary: an import per call was
// a large share of building a port.
py::object builtin(const char* name) {
  PyObject* builtins = PyEval_GetBuiltins();
  if (!builtins) return py::module_::import("builtins").attr(name);
  PyObject* found = PyDict_GetItemString(builtins, name);
  if (!found) {
    PyErr_Format(PyExc_AttributeError, "module 'builtins' has no attribute '%s'", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(found);
}

std::string text_of(py::handle value) {
  py::str text(value);
  py::object encoded = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-8", "replace"));
  if (!encoded) throw py::error_already_set();
  return encoded.cast<std::string>();
}

bool truth_of(py::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

std::string type_name_of(py::handle value) {
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

bool error_is(py::error_already_set& error, PyObject* kind) { return error.matches(kind); }

std::string error_message(py::error_already_set& error) {
  try {
    return text_of(error.value());
  } catch (py::error_already_set&) {
    return error.what();
  }
}

void print_line(const std::string& text) {
  // Callers may hold no lock: a warning must never crash its caller.
  py::gil_scoped_acquire gil;
  // What print() writes, in one write: a load prints a line for each node,
  // and on an unbuffered stdout each write is a system call. sys.stdout is
  // taken as it stands (a run or a test may have replaced it), without a
  // pass through the import machinery for each line.
  PyObject* out = PySys_GetObject("stdout");
  if (!out || out == Py_None) return;
  py::handle(out).attr("write")(py::str(text + "\n"));
}

void print_diagnostic_line(const std::string& text) {
  if (diagnostic_category().isInfoEnabled()) print_line(text);
}

}  // namespace quorvel::variable_types

namespace quorvel::variable_types {

py::object convert_or_report(const py::object& converter, const py::object& value, bool catch_every_error,
                             const std::string& prefix) {
  try {
    return converter(value ? value : py::none());
  } catch (py::error_already_set& e) {
    if (!catch_every_error && !e.matches(PyExc_ValueError)) throw;
    print_line(prefix + error_message(e));
    return py::object();
  }
}

}  // namespace quorvel::variable_types
