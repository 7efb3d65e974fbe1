#pragma once
// The folders and files of a run: the installation root, the packaged-build
// test, the writable run folder under the system temporary folder, the
// private environment (uv tool, interpreter, project folder) and the names of
// what a compile and a run leave on disk.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

namespace fs = std::filesystem;

inline constexpr const char* GENERATED_SCRIPT_NAME = "generated_script.py";
inline constexpr const char* NATIVE_MODULE_NAME = "generated_script";
inline constexpr const char* RUNNER_NAME = "runner_nuitka.py";
inline constexpr const char* COMPILATION_LOG_NAME = "compilation.log";
inline constexpr const char* PROFILE_REPORT_NAME = "profile_report.txt";
inline constexpr const char* WRITABLE_FOLDER_NAME = "Harvolinde";
// Each editor process's own folder inside the writable folder starts so:
// "run-<process id>-<start time of the process>".
inline constexpr const char* RUN_FOLDER_PREFIX = "run-";
// Our own uv, built from this repository, for where no real uv is found.
inline constexpr const char* UV_STAND_IN_NAME = "quorvel-uv";

// The launcher that runs each of the installer's commands as the head of a
// tree that ends with the command (src/tools/launch).
inline constexpr const char* COMMAND_LAUNCHER_NAME = "quorvel-launch";
// A program built with the editor: beside the executable in a packaged
// build, in the build tree's bin folder otherwise; none when it is not there.
std::optional<fs::path> own_program_path(const std::string& name);

// The three paths of the private environment.
struct EnvPaths {
  std::optional<fs::path> uv_executable;  // none: no uv tool found
  fs::path venv_python;                   // need not exist
  fs::path uv_project_path;
};

// Where a run looks for things. The program takes `detect()`; tests lay out
// a tree of their own.
struct RunLayout {
  fs::path root;               // installation root
  fs::path user_data_path;     // holds the environment in a packaged build
  fs::path temp_root;          // the system temporary folder
  std::optional<fs::path> uv_stand_in;
  bool runtime_packaged = false;  // the process itself is a packaged build
  std::optional<std::string> search_path;  // none: the PATH of the moment

  static RunLayout detect();

  bool is_packaged() const;
  fs::path install_uv_dir() const { return root / "Quorvel" / "utils" / "uv"; }
  fs::path uv_project_path() const;
  // The writable folder, created (mode 0700) when missing. A folder there
  // that is a symbolic link, not ours or not a folder is never used: the
  // per-user folder under the user data folder serves instead. Throws
  // fs::filesystem_error when neither can be made.
  fs::path writable_dir() const;
  // This editor process's private run folder inside the writable folder
  // (mode 0700), made at the first call and removed when the process ends:
  // the run script, the native module and its runner, the build log. Two
  // editors of one user never see each other's files.
  fs::path run_dir() const;
  // The folder of the native module and its runner: the run folder, so the
  // build always finds what it built.
  fs::path product_dir() const { return run_dir(); }
  // Removes the run folders of editor processes that no longer exist; those
  // of running processes stay. Failures are skipped.
  void remove_stale_run_dirs() const;
  EnvPaths env_paths() const;
};

// The name of the run folder of process `pid` ("run-<pid>-<start ticks>"),
// or none when no such process exists.
std::optional<std::string> run_folder_name_of(long pid);
// Removes every run folder this process made (at its end; also registered
// with atexit). Safe to call more than once.
void remove_own_run_dirs();

// ".so" here, ".pyd" on Windows.
std::string native_module_extension();
// An entry name that counts as a native module of the run script.
bool is_native_module_name(const std::string& name);

}  // namespace quorvel
