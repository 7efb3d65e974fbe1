/*
 * Starts the embedded interpreter and carries values, widgets and errors between C++ and Python.
 * start_python brings the interpreter up, releases the GIL and then runs the SETUP script through
 * with_python, the same route later calls take. to_python, wrap_widget and unwrap_widget take no
 * GIL themselves, so they belong inside such a call. Errors raised in Python pass through
 * python_error, which copies their text out while the GIL is still held.
 */
#include "python_bridge.h"

#include <pybind11/embed.h>

#include <QWidget>
#include <cstdlib>

#include "python/bindings.h"

// The DDS module, from the library this program links (see module_entry.cpp).
PYBIND11_EMBEDDED_MODULE(_quorvel_dds, m) { quorvel::dds::python::define_module(m); }

namespace quorvel::dock {

namespace {

// Makes start_python a one-time step: once set, later calls return without touching the
// interpreter or the search path.
bool started = false;

// Runs in a dict of its own, from which start_python then fetches _quorvel_dock_setup by name. The
// order inside matters: the environment variables and the import hook must be in place before a
// plug-in imports a Qt binding.
const char* const SETUP = R"PY(
import importlib.abc, os, sys

# This process runs Qt 5: every Python Qt import goes to PyQt5. pyqtgraph
# (and matplotlib, qtpy) read their binding from these, and take one that
# is loaded already; Qt 6 loaded beside Qt 5 would abort the process.
os.environ["PYQTGRAPH_QT_LIB"] = "PyQt5"
os.environ["QT_API"] = "pyqt5"
import PyQt5.QtCore, PyQt5.QtGui, PyQt5.QtWidgets, PyQt5.sip  # noqa: E401,F401

class _NoQtSix(importlib.abc.MetaPathFinder):
    QT_SIX = ("PyQt6", "PySide6")

    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] in self.QT_SIX:
            raise ModuleNotFoundError("No module named " + repr(name) + " in the dock window, which runs Qt 5: "
                                      "use PyQt5", name=name)
        return None

sys.meta_path.insert(0, _NoQtSix())

# The DDS module built into this program stands for the extension module, so
# a plug-in's DDS and the window's own share the library's domains.
import _quorvel_dds
_quorvel_dds.__name__ = "Quorvel._quorvel_dds"
sys.modules["Quorvel._quorvel_dds"] = _quorvel_dds

def _quorvel_dock_setup(program_folder, source_folder):
    # A packaged installation carries the Quorvel package beside the program;
    # a source-tree run finds it on the inherited PYTHONPATH, or, started by
    # hand without one, in the checkout it was built from.
    import importlib.util
    if os.path.isdir(os.path.join(program_folder, "Quorvel")) and program_folder not in sys.path:
        sys.path.insert(0, program_folder)
    elif importlib.util.find_spec("Quorvel") is None and os.path.isdir(os.path.join(source_folder, "Quorvel")):
        sys.path.append(source_folder)
    data = os.environ.get("QUORVEL_USER_DATA_PATH") or os.path.expanduser("~/.local/share/Harvolinde")
    user_plugins = os.path.join(data, "plugins")
    try:
        import Quorvel
        Quorvel._quorvel_dds = _quorvel_dds
        import Quorvel.config.nodes_plugins as plugins
    except ImportError:
        return
    if os.path.isdir(user_plugins) and user_plugins not in plugins.__path__:
        plugins.__path__.insert(0, user_plugins)  # user plug-ins before bundled ones
)PY";

}  // namespace

// Starts from error.what() and refines it step by step. Each step calls Python and can fail
// itself, for instance in an exception's own __str__; the catch then keeps whatever was read so
// far, so reporting one error does not raise another.
PythonError python_error(py::error_already_set& error) {
  std::string type = "Error", message = error.what(), trace;
  // matches also accepts subclasses, so a ModuleNotFoundError counts as an import error. It is
  // asked before the steps that may fail.
  bool is_import = error.matches(PyExc_ImportError);
  try {
    type = py::str(error.type().attr("__name__"));
    message = py::str(error.value());
    // An error raised from C++ by PyErr_SetString may have no traceback, and format_exception
    // wants None in that case, not a null handle.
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
    // Leaves the process's signal handling, such as that of Ctrl+C, as the program set it up.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    // Cleared before the status is checked, so the configuration is freed on the failure path too.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
      throw PythonError("SystemError", status.err_msg ? status.err_msg : "the interpreter did not start", "");
    started = true;
    // Initialization leaves this thread holding the GIL. Without the release, another thread's
    // PythonCall would block until this one gave it up. An interpreter started by a host skips
    // this step, and its GIL state stays as it was found.
    PyEval_SaveThread();
  }
  with_python([&] {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(SETUP, scope);
    const char* source_override = std::getenv("QUORVEL_SOURCE_DIR");
    // A non-empty environment value wins over the path fixed at build time; a variable that is set
    // but empty counts as unset.
    scope["_quorvel_dock_setup"](program_folder,
                                 source_override && *source_override ? source_override : QUORVEL_SOURCE_DIR);
  });
}

bool python_started() { return started; }

// Converts recursively, so nested arrays and objects become nested lists and dicts in the JSON
// value's own order. Kinds without a case here, such as binary, become None.
py::object to_python(const nlohmann::ordered_json& value) {
  using V = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case V::null: return py::none();
    case V::boolean: return py::bool_(value.get<bool>());
    case V::number_integer: return py::int_(value.get<std::int64_t>());
    // Kept apart from the signed case so that values above the signed range survive:
    // 18446744073709551615 would otherwise turn into -1.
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

// sip takes the address as a plain integer. The wrapper does not own the widget, whose lifetime
// stays with C++.
py::object wrap_widget(QWidget* widget) {
  py::object sip = py::module_::import("PyQt5.sip");
  py::object qwidget = py::module_::import("PyQt5.QtWidgets").attr("QWidget");
  return sip.attr("wrapinstance")(reinterpret_cast<std::uintptr_t>(widget), qwidget);
}

QWidget* unwrap_widget(const py::object& widget) {
  py::object qwidget = py::module_::import("PyQt5.QtWidgets").attr("QWidget");
  // The type is checked first because unwrapinstance yields the address of any sip object, and
  // casting that of a non-widget to QWidget* would give an invalid pointer.
  if (!py::isinstance(widget, qwidget)) {
    PyErr_SetString(PyExc_TypeError, "the plug-in's widget is not a QWidget");
    throw py::error_already_set();
  }
  py::object sip = py::module_::import("PyQt5.sip");
  return reinterpret_cast<QWidget*>(sip.attr("unwrapinstance")(widget).cast<std::uintptr_t>());
}

// Failures of numpy, pyqtgraph or the binding check leave as PythonError. Only the OpenGL part has
// its own catch, so a missing PyOpenGL means a false result, not an error.
bool check_pyqtgraph() {
  return with_python([] {
    py::module_::import("numpy");
    py::object pg = py::module_::import("pyqtgraph");
    const std::string binding = py::str(py::module_::import("pyqtgraph.Qt").attr("QT_LIB"));
    if (binding != "PyQt5") {
      // Raised as ImportError, so that is_import_error() holds for the resulting PythonError, as
      // it does for a missing package.
      PyErr_SetString(PyExc_ImportError, ("pyqtgraph took the Qt binding " + binding + ", not PyQt5").c_str());
      throw py::error_already_set();
    }
    try {
      // 2D acceleration needs PyOpenGL besides Qt's OpenGL support.
      py::module_::import("OpenGL.GL");
      pg.attr("setConfigOptions")(**py::dict(py::arg("antialias") = false, py::arg("useOpenGL") = true,
                                             py::arg("enableExperimental") = true));
      return true;
    } catch (py::error_already_set&) {
      // Also reached when setting the options above failed, so both OpenGL and the experimental
      // features must not be assumed on after a false result.
      pg.attr("setConfigOptions")(**py::dict(py::arg("antialias") = false, py::arg("useOpenGL") = false));
      return false;
    }
  });
}

}  // namespace quorvel::dock
