// The private environment: its uv project files refreshed from the
// installation, the uv tool, the environment's interpreter (made, and made
// again when it is not the embedded interpreter's version) and commands run
// in it with their progress reported.

#include <Python.h>

#include "foundation/child_process.h"
#include "services/collected_output.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"
#include "services/pyproject_merge.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

// How often a command's progress is reported past its first lines.
constexpr milliseconds PROGRESS_INTERVAL{250};

// The embedded interpreter's major.minor.micro, as it reports itself.
std::string embedded_python_version() {
  const std::string full = Py_GetVersion();
  return full.substr(0, full.find(' '));
}

}  // namespace

std::vector<std::string> PluginInstaller::uv_environment() const { return current_environment(); }

void PluginInstaller::_ensure_uv_project_files() {
  const fs::path source = layout_.install_uv_dir();
  const fs::path target = uv_project_dir();
  std::error_code ec;
  if (fs::weakly_canonical(fs::absolute(source, ec), ec) == fs::weakly_canonical(fs::absolute(target, ec), ec)) {
    print(std::string(TAG) + "Dev mode: skipping uv project file sync (already in source tree)");
    return;
  }
  // The requirements plug-ins added (uv add) live only in the environment's
  // copy: it is merged with the installation's, never copied over.
  if (fs::exists(source / "pyproject.toml", ec)) {
    try {
      smart_update_pyproject(source / "pyproject.toml", target / "pyproject.toml", [this](const std::string& l) {
        print(l.starts_with("[EXEC] ") ? std::string(TAG) + l.substr(7) : l);
      });
    } catch (const std::exception& e) {
      print(std::string(TAG) + "Warning: Could not copy pyproject.toml: " + e.what());
    }
  }
  if (fs::exists(source / "uv.lock", ec) && !fs::exists(target / "uv.lock", ec)) {
    try {
      copy_file_with_metadata(source / "uv.lock", target / "uv.lock");
    } catch (const std::exception& e) {
      print(std::string(TAG) + "Warning: Could not copy uv.lock: " + e.what());
    }
  }
}

fs::path PluginInstaller::_get_uv_executable() const {
  const EnvPaths paths = layout_.env_paths();
  if (!paths.uv_executable) throw PluginFileNotFoundError("Could not find 'uv'. Please ensure it is installed.");
  return *paths.uv_executable;
}

std::optional<fs::path> PluginInstaller::_get_bundled_python() const {
  if (!layout_.is_packaged()) return std::nullopt;
  const fs::path candidate = layout_.root / "python.exe";
  std::error_code ec;
  if (fs::exists(candidate, ec)) {
    print(std::string(TAG) + "Using bundled Python: " + candidate.string());
    return candidate;
  }
  print(std::string(TAG) + "Warning: Bundled Python not found at " + candidate.string());
  return std::nullopt;
}

fs::path PluginInstaller::_get_or_create_venv_python() {
  Frame frame("PluginInstaller._get_or_create_venv_python()");
  Lock lock(*this);
  const fs::path uv = _get_uv_executable();
  const fs::path venv = uv_project_dir() / ".venv";
  const fs::path python = layout_.env_paths().venv_python;
  // The embedded interpreter's own version: a literal would not match this
  // platform's Python and every start would throw the environment away.
  const std::string expected = embedded_python_version();
  std::error_code ec;
  if (fs::exists(python, ec)) {
    try {
      SpawnOptions query;
      query.argv = {python.string(), "-c",
                    "import sys; print(f'{sys.version_info.major}.{sys.version_info.minor}.{sys.version_info.micro}')"};
      const CapturedRun r = run_captured(query, timeouts_.version_test);
      if (r.timed_out) throw CommandTimeoutError(timeout_message(query.argv, timeouts_.version_test), r.out);
      const std::string reported = trim(r.out);
      if (reported == expected) return python;
      print(std::string(TAG) + "Python version mismatch: venv has " + reported + ", expected " + expected +
            ". Recreating venv...");
      fs::remove_all(venv);
    } catch (const std::exception& e) {
      print(std::string(TAG) + "Could not verify venv Python version: " + e.what());
      return python;
    }
  }
  print(std::string(TAG) + "Initializing dedicated execution environment at " + uv_project_dir().string() +
        " (Python " + expected + ")...");
  const auto bundled = _get_bundled_python();
  const std::vector<std::string> cmd{uv.string(), "venv", venv.string(), "--python",
                                     bundled ? bundled->string() : expected};
  std::string output;
  try {
    const QuietRun run = run_quietly(cmd, uv_project_dir(), timeouts_.install);
    output = run.output;
    if (run.exit_code != 0) throw CommandFailedError(failed_message(cmd, run.exit_code), run.exit_code, run.output);
  } catch (const CommandTimeoutError& e) {
    log_error(e.output, "", current_error_report());
    throw;
  } catch (const std::exception&) {
    log_error(output, "", current_error_report());
    throw;
  }
  return python;
}

std::pair<int, std::string> PluginInstaller::_run_command_with_progress(
    const std::vector<std::string>& cmd, const fs::path& cwd, const std::vector<std::string>& env,
    const PluginProgress& progress, const std::string& title, std::optional<milliseconds> timeout) {
  SpawnOptions options;
  options.argv = cmd;
  options.working_dir = cwd;
  options.environment = env;
  options.stdin_mode = SpawnOptions::Stream::Null;
  const milliseconds limit = timeout.value_or(timeouts_.install);
  // The first lines are printed and reported as they come; past them only
  // one line a while is reported, so the window keeps up with any amount,
  // and the last lines are printed at the end.
  CollectedOutput collected;
  auto last_report = std::chrono::steady_clock::now();
  auto take = [&](const std::string& line, bool in_head) {
    if (line.empty()) return;
    if (in_head) print("[UV] " + line);
    const auto now = std::chrono::steady_clock::now();
    if (progress && (in_head || now - last_report >= PROGRESS_INTERVAL)) {
      last_report = now;
      progress(title, line);
    }
  };
  const StreamedRun run = run_streamed(options, limit, [&](const std::string& piece, bool ended) {
    const bool in_head = collected.in_head();
    take(collected.add(piece, ended), in_head);
  });
  const bool in_head = collected.in_head();
  take(collected.finish(), in_head);
  if (collected.left_out_lines() > 0) print("[UV] " + collected.left_out_line());
  for (const auto& line : collected.tail()) print("[UV] " + line);
  if (run.timed_out) throw CommandTimeoutError(timeout_message(cmd, limit), collected.text());
  return {run.exit_code, collected.text()};
}

}  // namespace quorvel
