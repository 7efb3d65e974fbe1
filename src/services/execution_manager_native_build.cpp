// The native build: the run script compiled into a native module (Nuitka,
// or Cython where Nuitka cannot be had), the runner that starts it, the
// clean-up of earlier products and the compilation log.

#include <unistd.h>

#include <chrono>

#include "foundation/child_process.h"
#include "foundation/json_writer.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

// exception_type_name knows no finer type than OSError, so the error number in the text decides:
// "[Errno 2]" is ENOENT, a program or folder that does not exist. The closing bracket keeps
// "[Errno 20]" from matching. _compile_nuitka_build relies on this distinction when a stop is
// pending.
ExecutionError os_error(const std::exception& e) {
  ExecutionError error;
  error.type_name = exception_type_name(e);
  const std::string text = e.what();
  if (error.type_name == "OSError" && text.find("[Errno 2]") != std::string::npos)
    error.type_name = "FileNotFoundError";
  error.message = text;
  return error;
}

// For a compiler that ran and returned non-zero, where there is no C++ exception to convert.
ExecutionError runtime_error(const std::string& message) {
  ExecutionError error;
  error.type_name = "RuntimeError";
  error.message = message;
  return error;
}

}  // namespace

// The script looks for its entry point in three steps: main_execution, then the first name in
// GRID_ID_TO_NAME with spaces made underscores ("My Grid" calls My_Grid), then the first attribute
// starting with "Grid_". A failed import exits with 1, which _execute_in_terminal reports as a
// failed execution.
std::string ExecutionManager::runner_text() {
  // The runner ends when the graph ends, so a native run is over like any
  // other run.
  return "import sys\n"
         "import os\n"
         "import multiprocessing\n"
         "import time\n"
         "\n"
         "sys.path.insert(0, os.getcwd())\n"
         "\n"
         "try:\n"
         "    import " + std::string(NATIVE_MODULE_NAME) + " as graph\n"
         "except ImportError as e:\n"
         "    print(f\"[RUNNER ERROR] Import failed: {e}\")\n"
         "    sys.exit(1)\n"
         "\n"
         "if __name__ == \"__main__\":\n"
         "    multiprocessing.freeze_support()\n"
         "    print(f\"[RUNNER] Executing optimized graph (Nuitka)...\")\n"
         "\n"
         "    if hasattr(graph, 'main_execution'):\n"
         "        graph.main_execution()\n"
         "    else:\n"
         "        found = False\n"
         "        if hasattr(graph, 'GRID_ID_TO_NAME') and graph.GRID_ID_TO_NAME:\n"
         "            try:\n"
         "                first_name = list(graph.GRID_ID_TO_NAME.values())[0]\n"
         "                func_name = first_name.replace(\" \", \"_\") \n"
         "                if hasattr(graph, func_name):\n"
         "                    getattr(graph, func_name)()\n"
         "                    found = True\n"
         "            except Exception:\n"
         "                pass\n"
         "        if not found:\n"
         "            for attr in dir(graph):\n"
         "                if attr.startswith(\"Grid_\"):\n"
         "                    getattr(graph, attr)()\n"
         "                    found = True\n"
         "                    break\n"
         "        if not found:\n"
         "            print(\"[RUNNER ERROR] No valid entry point found.\")\n";
}

// _execute_in_terminal prefers the runner whenever it and a native module both exist, so leftovers
// would run an older graph in place of the current script. They would also satisfy the product
// check at the end of a build.
void ExecutionManager::_clean_nuitka_artifacts() {
  const fs::path folder = layout_.product_dir();
  ::unlink((folder / RUNNER_NAME).c_str());
  for (const auto& entry : fs::directory_iterator(folder)) {
    // unlink, not remove: a folder named like a product stays, as a file
    // removal would leave it.
    if (is_native_module_name(entry.path().filename().string())) ::unlink(entry.path().c_str());
  }
}

// Sections without content are left out. Failures found before any command runs pass their message
// as stderr_text; thrown ones pass an exception instead.
void ExecutionManager::log_compilation_error(const std::string& stdout_text,
                                             const std::string& stderr_text,
                                             const std::optional<ExecutionError>& exception) {
  const fs::path path = layout_.run_dir() / COMPILATION_LOG_NAME;
  std::string text = "--- COMPILATION FAILED ---\n\n";
  if (exception) {
    text += "--- EXCEPTION ---\n";
    text += exception->type_name + ": " + exception->message + "\n\n";
    text += "--- TRACEBACK ---\n";
    // A C++ exception carries no stack, so this section names the build step in fixed words and
    // repeats the error.
    text += "  in the native build (_compile_nuitka_build)\n" + exception->type_name + ": " +
            exception->message + "\n\n";
  }
  if (!stdout_text.empty()) text += "--- STDOUT ---\n" + stdout_text + "\n\n";
  if (!stderr_text.empty()) text += "--- STDERR ---\n" + stderr_text;
  std::string error;
  // A log that cannot be written is only printed, so the build still ends with its own result.
  if (write_file_atomic(path, text, &error))
    print("[COMPILE ERROR] Details written to " + path.string());
  else
    print("[CRITICAL] Failed to write to log file: " + error);
}

// False means either a stop or a failure; as a rule only a failure writes the log. The stop flag
// is read again between the long steps, because a stop may come while one of them runs.
bool ExecutionManager::_compile_nuitka_build() {
  if (stop_requested_) return false;
  const EnvPaths paths = _get_env_paths();
  if (!paths.uv_executable) {
    log_compilation_error({}, "Could not find uv executable. Please check your installation.");
    return false;
  }
  const fs::path writable = layout_.run_dir();
  const fs::path script = writable / GENERATED_SCRIPT_NAME;
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    log_compilation_error({}, "generated_script.py not found.");
    return false;
  }
  // Comes after the checks for uv and the script, so a build that cannot begin leaves the earlier
  // product usable. Once past here, a failed build leaves no runner, and a launch takes the
  // generated script.
  _clean_nuitka_artifacts();

  std::vector<std::string> env = current_environment();
  // The folders of uv and of the environment's interpreter come before the inherited PATH, so
  // their programs win over others of the same name.
  set_environment_value(env, "PATH",
                        paths.uv_executable->parent_path().string() + ":" +
                            paths.venv_python.parent_path().string() + ":" +
                            environment_value(env, "PATH").value_or(""));
  set_environment_value(env, "PYTHONPATH",
                        writable.string() + ":" + environment_value(env, "PYTHONPATH").value_or(""));
  // Must precede the installer and the compiler: it may delete .venv and have uv build it anew.
  _setup_execution_workspace();

  // Publishes the running child under handles_mutex_, the lock that also guards
  // execution_process_, so other threads can reach it. The installer and the compiler have no time
  // limit and are both registered this way; the short import probe has a limit instead.
  auto remember = [this](const std::shared_ptr<ChildProcess>& p) {
    std::lock_guard lock(handles_mutex_);
    nuitka_process_ = p;
  };
  // Each call copies env, so the installer, the probe and the compiler share the same PATH and
  // PYTHONPATH and differ only in command and folder.
  auto build_options = [&](std::vector<std::string> argv, const fs::path& cwd) {
    SpawnOptions o;
    o.argv = std::move(argv);
    o.environment = env;
    o.working_dir = cwd;
    o.stdin_mode = SpawnOptions::Stream::Pipe;  // closed when the wait begins
    return o;
  };

  // A cancel during the preparation starts no installer.
  if (stop_requested_) return false;
  // The installer runs at every build; where it cannot install (no index
  // reachable), a Nuitka already in the environment still serves, and
  // without one the script is built with Cython instead.
  try {
    // The exit code is not looked at, since the probe below decides whether Nuitka is usable. Only
    // an exception, such as uv failing to start, ends the build here.
    run_captured(build_options({paths.uv_executable->string(), "run", "-m", "pip", "install", "nuitka"},
                               paths.uv_project_path),
                 std::nullopt, remember);
  } catch (const std::exception& e) {
    log_compilation_error({}, {}, os_error(e));
    return false;
  }
  if (stop_requested_) return false;

  const fs::path product_dir = layout_.product_dir();
  bool have_nuitka = false;
  try {
    // Only the exit code matters, so the output is discarded: 0 means the import worked, and any
    // other code or an exception selects Cython.
    SpawnOptions probe = build_options({paths.venv_python.string(), "-c", "import nuitka"}, product_dir);
    probe.stdout_mode = probe.stderr_mode = SpawnOptions::Stream::Null;
    have_nuitka = run_captured(probe, std::chrono::seconds(60)).exit_code == 0;
  } catch (const std::exception&) {
    have_nuitka = false;
  }
  std::vector<std::string> compiler;
  std::string failure_text;
  if (have_nuitka) {
    // Nuitka writes the module into its working directory, which is why the compiler is started in
    // product_dir, where find_product looks.
    compiler = {paths.venv_python.string(), "-m", "nuitka", "--module", "--remove-output",
                "--no-pyi-file", "--lto=yes", script.string()};
    failure_text = "Nuitka build failed";
  } else {
    compiler = {paths.venv_python.string(), "-m", "Cython.Build.Cythonize", "-i", "-3", "-q",
                script.string()};
    failure_text = "Nuitka build failed (Cython fallback)";
  }
  try {
    const CapturedRun r = run_captured(build_options(compiler, product_dir), std::nullopt, remember);
    // Checked before the exit code, because a compiler killed by a stop also ends non-zero and
    // would be logged as a failed build.
    if (stop_requested_) return false;
    if (r.exit_code != 0) {
      log_compilation_error(r.out, r.err, runtime_error(failure_text));
      return false;
    }
  } catch (const std::exception& e) {
    const ExecutionError error = os_error(e);
    // A missing program is not the result of a stop, so it is logged even when one is pending;
    // other errors during a stop are passed over.
    if (error.type_name != "FileNotFoundError" && stop_requested_) return false;
    log_compilation_error({}, {}, error);
    return false;
  }

  // An exit code of 0 does not prove that a module was written. The search uses the same name test
  // as the clean-up.
  if (!find_product()) {
    log_compilation_error({}, "Compiled artifact not found after Nuitka run.");
    return false;
  }
  std::string error;
  // Written last, so the runner appears only beside a finished module. A failed write throws
  // instead of returning false.
  if (!write_file_atomic(product_dir / RUNNER_NAME, runner_text(), &error))
    throw std::runtime_error(error);
  return true;
}

}  // namespace quorvel
