#include "foundation/python_runtime.h"

#include <pybind11/embed.h>

#include <cstdlib>
#include <iostream>

#include "foundation/constants.h"

namespace quorvel::python {

namespace {
bool g_started = false;
}

void direct_bytecode() {
  // Set by whoever started the editor: theirs to say.
  for (const char* name : {"PYTHONDONTWRITEBYTECODE", "PYTHONPYCACHEPREFIX"}) {
    const char* value = std::getenv(name);
    if (value && *value) return;
  }
  const fs::path folder = constants().USER_CACHE_PATH / "pycache";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && fs::is_directory(folder, ec))
    ::setenv("PYTHONPYCACHEPREFIX", folder.c_str(), 1);
  else
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
}

void start_interpreter() {
  if (Py_IsInitialized()) {
    g_started = true;
    return;
  }
  const auto& c = constants();
  // Read by the interpreter's configuration below and inherited by every
  // Python the editor starts (graph processes, dock windows, uv).
  direct_bytecode();
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // The editor is not python3 itself; naming Debian's interpreter lets the
  // standard library and dist-packages be found where python3 finds them.
  PyConfig_SetString(&config, &config.program_name, L"/usr/bin/python3");
  config.install_signal_handlers = 0;
  config.parse_argv = 0;
  py::initialize_interpreter(&config, 0, nullptr, false);
  g_started = true;

  py::module_ sys = py::module_::import("sys");
  // Off a terminal Python buffers its standard output in blocks: a line
  // printed through it would come after the C++ lines printed later, or only
  // at exit. Whoever started the editor may have asked for less buffering
  // (PYTHONUNBUFFERED); line by line is the most it gets.
  for (const char* name : {"stdout", "stderr"}) {
    py::object stream = sys.attr(name);
    if (!stream.is_none() && py::hasattr(stream, "reconfigure") && !stream.attr("line_buffering").cast<bool>())
      stream.attr("reconfigure")(py::arg("line_buffering") = true);
  }
  py::list path = sys.attr("path");
  const std::string root = c.QUORVEL_PATH.parent_path().string();
  const std::string build_root = c.BUILD_QUORVEL_PATH.parent_path().string();
  path.insert(0, root);
  if (build_root != root) path.insert(0, build_root);

  // The package spans the source tree (pure-Python modules, node packages)
  // and the build tree (the extension module); neither has an __init__.py.
  py::module_ types = py::module_::import("types");
  py::object pkg = types.attr("ModuleType")("Quorvel");
  py::list pkg_path;
  pkg_path.append(c.QUORVEL_PATH.string());
  if (c.BUILD_QUORVEL_PATH != c.QUORVEL_PATH) pkg_path.append(c.BUILD_QUORVEL_PATH.string());
  pkg.attr("__path__") = pkg_path;
  pkg.attr("__package__") = "Quorvel";
  sys.attr("modules")["Quorvel"] = pkg;
  py::module_::import("Quorvel._quorvel");
}

bool is_interpreter_running() { return g_started && Py_IsInitialized(); }

void stop_interpreter() {
  if (!Py_IsInitialized()) return;
  py::finalize_interpreter();
  g_started = false;
}

void print_exception(py::error_already_set& error, const std::string& context) {
  if (!context.empty()) std::cerr << "[ERROR] " << context << std::endl;
  try {
    py::module_ traceback = py::module_::import("traceback");
    traceback.attr("print_exception")(error.type(), error.value(), error.trace());
    py::module_::import("sys").attr("stderr").attr("flush")();
  } catch (...) {
    std::cerr << error.what() << std::endl;
  }
}

void print_cpp_exception(const std::exception& e, const std::string& context) {
  std::cerr << "[ERROR] " << (context.empty() ? std::string() : context + ": ") << e.what()
            << std::endl;
}

bool guarded_call(const std::string& context, const std::function<void()>& fn) noexcept {
  try {
    if (!Py_IsInitialized()) {
      fn();
      return true;
    }
    py::gil_scoped_acquire gil;
    try {
      fn();
      return true;
    } catch (py::error_already_set& e) {
      print_exception(e, context);
      return false;
    }
  } catch (const std::exception& e) {
    print_cpp_exception(e, context);
  } catch (...) {
    std::cerr << "[ERROR] " << context << ": unknown exception" << std::endl;
  }
  return false;
}

}  // namespace quorvel::python
