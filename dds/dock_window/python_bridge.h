#pragma once
// The dock window's embedded CPython, where the plug-in widgets live (PyQt5
// widgets, handed across with sip).
//
// The interpreter starts once, before the window, with PyQt5 imported first
// and pyqtgraph told to use it (the Qt 6 bindings cannot be imported here),
// and with the DDS module built into this program standing for
// Quorvel._quorvel_dds. Its search path is the
// inherited PYTHONPATH, plus the program's own folder when the Quorvel
// package lies beside it (a packaged installation), or else the checkout of
// a source-tree build when nothing on the path holds the package (a window
// started by hand), and the user plug-in
// folder goes first in Quorvel.config.nodes_plugins, as in the graph
// process. After start-up the main thread does not hold the GIL: every call
// into Python takes it (`PythonCall`), and a Python error comes out as a
// PythonError carrying the error's text and its formatted traceback.

#include <QString>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

class QWidget;

namespace quorvel::dock {

namespace py = pybind11;

class PythonError : public std::runtime_error {
 public:
  PythonError(std::string type, std::string message, std::string trace)
      : std::runtime_error(message), type_(std::move(type)), trace_(std::move(trace)) {}
  const std::string& type() const { return type_; }    // "ModuleNotFoundError"
  const std::string& trace() const { return trace_; }  // the formatted traceback
  // A module or a name that could not be loaded (ImportError and its kin).
  bool is_import_error() const { return is_import_; }
  void set_import_error(bool value) { is_import_ = value; }

 private:
  std::string type_;
  std::string trace_;
  bool is_import_ = false;
};

// Starts the interpreter and sets up the search path; throws PythonError.
// Leaves the GIL released.
void start_python(const std::string& program_folder);
bool python_started();

// Holds the GIL for a scope; converts nothing by itself.
struct PythonCall {
  py::gil_scoped_acquire gil;
};

// The PythonError of the error being raised (call inside a catch of
// py::error_already_set, with the GIL held).
PythonError python_error(py::error_already_set& error);

// Runs `body` with the GIL held; a Python error becomes a PythonError.
template <class Body>
auto with_python(Body&& body) -> decltype(body()) {
  PythonCall call;
  try {
    return body();
  } catch (py::error_already_set& e) {
    throw python_error(e);
  }
}

// A JSON value as the Python value json.loads would give (GIL held).
py::object to_python(const nlohmann::ordered_json& value);

// sip's view of a C++ widget, and the C++ widget behind a PyQt5 widget
// (throws TypeError-like PythonError when `widget` is none of that kind).
py::object wrap_widget(QWidget* widget);
QWidget* unwrap_widget(const py::object& widget);

// The three start-up checks' pyqtgraph part: numpy and pyqtgraph importable
// and bound to PyQt5, then the OpenGL probe. Returns whether OpenGL
// acceleration is on; throws PythonError when pyqtgraph or numpy cannot be
// loaded or pyqtgraph took another binding.
bool check_pyqtgraph();

}  // namespace quorvel::dock
