#include "python_bridge.h"

#include <pybind11/embed.h>

#include <QWidget>

namespace quorvel::dock {

namespace {

bool started = false;

const char* const SETUP = R"PY(
import os, sys

def _quorvel_dock_setup(program_folder):
    # A packaged installation carries the Quorvel package beside the program;
    # a source-tree run finds it on the inherited PYTHONPATH.
    if os.path.isdir(os.path.join(program_folder, "Quorvel")) and program_folder not in sys.path:
        sys.path.insert(0, program_folder)
    user_plugins = os.path.expanduser("~/.local/share/Harvolinde/plugins")
    try:
        import Quorvel.config.nodes_plugins as plugins
    except ImportError:
        return
    if os.path.isdir(user_plugins) and user_plugins not in plugins.__path__:
        plugins.__path__.insert(0, user_plugins)  # user plug-ins before bundled ones
)PY";

}  // namespace

PythonError python_error(py::error_already_set& error) {
  std::string type = "Error", message = error.what(), trace;
  bool is_import = error.matches(PyExc_ImportError);
  try {
    type = py::str(error.type().attr("__name__"));
    message = py::str(error.value());
    py::object tb = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::none();
    py::object formatted = py::module_::import("traceback").attr("format_exception")(error.type(), error.value(), tb);
    trace = py::str("").attr("join")(formatted).cast<std::string>();
  } catch (...) {
  }
  PythonError out(type, message, trace);
  out.set_import_error(is_import);
  return out;
}

void start_python(const std::string& program_folder) {
  if (started) return;
  if (Py_IsInitialized()) {
    started = true;  // a host (a test program) runs it already
  } else {
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
      throw PythonError("SystemError", status.err_msg ? status.err_msg : "the interpreter did not start", "");
    started = true;
    PyEval_SaveThread();
  }
  with_python([&] {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(SETUP, scope);
    scope["_quorvel_dock_setup"](program_folder);
  });
}

bool python_started() { return started; }

py::object to_python(const nlohmann::ordered_json& value) {
  using V = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case V::null: return py::none();
    case V::boolean: return py::bool_(value.get<bool>());
    case V::number_integer: return py::int_(value.get<std::int64_t>());
    case V::number_unsigned: return py::int_(value.get<std::uint64_t>());
    case V::number_float: return py::float_(value.get<double>());
    case V::string: return py::str(value.get<std::string>());
    case V::array: {
      py::list out;
      for (const auto& item : value) out.append(to_python(item));
      return std::move(out);
    }
    case V::object: {
      py::dict out;
      for (const auto& [k, v] : value.items()) out[py::str(k)] = to_python(v);
      return std::move(out);
    }
    default: return py::none();
  }
}

py::object wrap_widget(QWidget* widget) {
  py::object sip = py::module_::import("PyQt5.sip");
  py::object qwidget = py::module_::import("PyQt5.QtWidgets").attr("QWidget");
  return sip.attr("wrapinstance")(reinterpret_cast<std::uintptr_t>(widget), qwidget);
}

QWidget* unwrap_widget(const py::object& widget) {
  py::object qwidget = py::module_::import("PyQt5.QtWidgets").attr("QWidget");
  if (!py::isinstance(widget, qwidget)) {
    PyErr_SetString(PyExc_TypeError, "the plug-in's widget is not a QWidget");
    throw py::error_already_set();
  }
  py::object sip = py::module_::import("PyQt5.sip");
  return reinterpret_cast<QWidget*>(sip.attr("unwrapinstance")(widget).cast<std::uintptr_t>());
}

bool check_pyqtgraph() {
  return with_python([] {
    py::module_::import("numpy");
    py::object pg = py::module_::import("pyqtgraph");
    try {
      // 2D acceleration needs PyOpenGL besides Qt's OpenGL support.
      py::module_::import("OpenGL.GL");
      pg.attr("setConfigOptions")(**py::dict(py::arg("antialias") = false, py::arg("useOpenGL") = true,
                                             py::arg("enableExperimental") = true));
      return true;
    } catch (py::error_already_set&) {
      pg.attr("setConfigOptions")(**py::dict(py::arg("antialias") = false, py::arg("useOpenGL") = false));
      return false;
    }
  });
}

}  // namespace quorvel::dock
