#pragma once
// Small bridges to the interpreter's own conversions, shared by the type
// classes. All need the GIL.

#include <pybind11/pybind11.h>

#include <string>

namespace quorvel::variable_types {

namespace py = pybind11;

// None or an empty handle: "no value given".
inline bool is_nothing(const py::handle& value) { return !value || value.is_none(); }

// The builtin `name` (int, float, str, bytes, dict, ...).
py::object builtin(const char* name);

// str(value) as UTF-8; characters UTF-8 cannot carry (lone surrogates) are
// replaced. Raises what str() raises.
std::string text_of(py::handle value);
// The interpreter's truth value; raises what bool() raises.
bool truth_of(py::handle value);
// type(value).__name__
std::string type_name_of(py::handle value);

// Whether the pending error is of `kind` (or derives from it).
bool error_is(py::error_already_set& error, PyObject* kind);
// str() of the error's value: the message alone, as print(e) shows it.
std::string error_message(py::error_already_set& error);
// One diagnostic line on standard output, through the interpreter's print so
// it keeps its order with what Python code prints.
void print_line(const std::string& text);
// A developer's diagnostic written as print_line writes, when the diagnostic
// category is on (foundation/diagnostic_line.h).
void print_diagnostic_line(const std::string& text);

}  // namespace quorvel::variable_types

namespace quorvel::variable_types {

// converter(value) for a "single" value. An invalid-value error (ValueError),
// or with `catch_every_error` any error, prints `prefix` + its message and
// gives an empty object; other errors propagate.
py::object convert_or_report(const py::object& converter, const py::object& value, bool catch_every_error,
                             const std::string& prefix = {});

}  // namespace quorvel::variable_types
