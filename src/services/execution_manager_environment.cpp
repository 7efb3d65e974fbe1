// The private environment of a packaged run: its uv project files merged or
// copied from the installation, an interpreter of the wrong version let go,
// and the environment synchronised.

#include <chrono>

#include "foundation/child_process.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"
#include "services/pyproject_merge.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

// Puts the space before every argument after the first, so {"uv", "sync"} gives "uv sync". Nothing
// is quoted: the text is for error messages, not for a shell.
std::string join_command(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Text of blanks alone must return early, since substr from npos would throw. For "Python
// 3.13.1\n" the first kept index is 0 and the last 12, so 13 characters are returned.
std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

// Runs ahead of a packaged launch and of each native build that has found uv and the script. A
// failed merge, version query or sync is printed rather than thrown, so the caller goes on with
// whatever environment is there.
void ExecutionManager::_setup_execution_workspace() {
  QUORVEL_PROFILE_SCOPE("_setup_execution_workspace");
  const fs::path root = layout_.root;
  const fs::path install_uv_dir = layout_.install_uv_dir();
  const fs::path target_dir = layout_.uv_project_path();
  const bool is_frozen = layout_.is_packaged();
  print("[EXEC DEBUG] root_path: " + root.string());
  print(std::string("[EXEC DEBUG] is_frozen: ") + bool_text(is_frozen));
  print("[EXEC DEBUG] target_dir: " + target_dir.string());
  Q_EMIT signals_->env_setup_started();
  Q_EMIT signals_->progress_update("Preparing Environment", "Checking configuration...");
  // Pairs the env_setup_started above with env_setup_finished on every way out, early returns and
  // exceptions included.
  struct Finished {
    ExecutionSignals* s;
    ~Finished() { Q_EMIT s->env_setup_finished(); }
  } finished{signals_};

  fs::create_directories(target_dir);
  std::error_code ec;
  // Canonical forms are compared so that a symlink or a ".." in either path cannot hide that both
  // are one folder, where there is nothing to copy.
  if (fs::weakly_canonical(install_uv_dir, ec) == fs::weakly_canonical(target_dir, ec)) {
    print("[EXEC] Dev mode: Skipping workspace setup (already in source tree)");
    return;
  }
  // files_copied alone is enough to synchronise; pyproject_updated also has the interpreter
  // checked. The fallback copy sets only the first.
  bool files_copied = false;
  bool pyproject_updated = false;
  auto exists_text = [](const fs::path& p) { return bool_text(fs::exists(p)); };
  for (const std::string filename : {"pyproject.toml", "uv.lock"}) {
    const fs::path src = install_uv_dir / filename;
    const fs::path dst = target_dir / filename;
    print("[EXEC DEBUG] Checking " + filename + ":");
    print("[EXEC DEBUG]   src: " + src.string());
    print(std::string("[EXEC DEBUG]   src.exists(): ") + exists_text(src));
    print("[EXEC DEBUG]   dst: " + dst.string());
    print(std::string("[EXEC DEBUG]   dst.exists(): ") + exists_text(dst));
    if (!fs::exists(src)) {
      print("[EXEC DEBUG]   Skipping " + filename + " - source doesn't exist");
      continue;
    }
    if (filename == "pyproject.toml") {
      try {
        if (smart_update_pyproject(src, dst, [this](const std::string& l) { print(l); })) {
          print("[EXEC] Updated " + filename + " in " + target_dir.string());
          pyproject_updated = files_copied = true;
        } else {
          print("[EXEC] " + filename + " is up to date");
        }
      } catch (const std::exception& e) {
        print("[EXEC] Failed to update " + filename + ": " + e.what());
        // A failed merge leaves an existing project file as it was; the installation's file is
        // copied whole only where there is none.
        if (!fs::exists(dst)) {
          copy_file_with_metadata(src, dst);
          print("[EXEC] Fallback: Copied " + filename);
          files_copied = true;
        }
      }
    } else if (!fs::exists(dst)) {
      // An existing uv.lock is never replaced: uv sync keeps it in step with the merged project
      // file, which may differ from the installed one.
      try {
        copy_file_with_metadata(src, dst);
        print("[EXEC] Initialized " + filename + " in " + target_dir.string());
        files_copied = true;
      } catch (const std::exception& e) {
        print("[EXEC] Failed to initialize " + filename + ": " + e.what());
      }
    } else {
      print("[EXEC DEBUG]   Skipping " + filename + " - destination exists and it's uv.lock");
    }
  }

  const fs::path venv_path = target_dir / ".venv";
  const EnvPaths paths = _get_env_paths();
  if (pyproject_updated && fs::exists(venv_path)) {
    if (fs::exists(paths.venv_python)) {
      try {
        SpawnOptions query;
        query.argv = {paths.venv_python.string(), "--version"};
        // The limit keeps a hanging interpreter from blocking the run. Timeout and non-zero exit
        // become exceptions, so one handler covers them and a failed start alike, and .venv stays.
        const CapturedRun r = run_captured(query, std::chrono::seconds(5));
        if (r.timed_out)
          throw std::runtime_error("Command '" + join_command(query.argv) + "' timed out after 5 seconds");
        if (r.exit_code != 0)
          throw std::runtime_error("Command '" + join_command(query.argv) +
                                   "' returned non-zero exit status " + std::to_string(r.exit_code) + ".");
        const std::string version = trim(r.out);
        print("[EXEC DEBUG] Current .venv Python: " + version);
        // "Python 3.14.0" contains the text and loses its .venv; "Python 3.13.2" does not and
        // keeps it. The sync below asks for 3.13.
        if (version.find("3.14") != std::string::npos) {
          print("[EXEC] Wrong Python version detected (" + version + "), removing .venv...");
          try {
            fs::remove_all(venv_path);
            print("[EXEC] \u2713 Old .venv removed");
          } catch (const std::exception& e) {
            print(std::string("[EXEC] Failed to remove old .venv: ") + e.what());
          }
        } else {
          print("[EXEC] \u2713 Python version is correct, keeping existing .venv with plugin dependencies");
        }
      } catch (const std::exception& e) {
        print(std::string("[EXEC DEBUG] Could not check Python version: ") + e.what());
      }
    } else {
      print("[EXEC DEBUG] .venv exists but Python not found, will recreate");
    }
  }

  // A later run with both files unchanged and .venv present skips this step, and with it the wait
  // for uv.
  if (files_copied || !fs::exists(venv_path)) {
    Q_EMIT signals_->progress_update("Preparing Environment",
                                     "Installing dependencies... (First run takes longer)");
    const EnvPaths now = _get_env_paths();
    if (!now.uv_executable) return;
    print("[EXEC] Creating UV environment in " + target_dir.string() + "...");
    SpawnOptions sync;
    // uv finds the project through the working directory, so target_dir decides which
    // pyproject.toml is read and where .venv is made.
    sync.argv = {now.uv_executable->string(), "sync", "--python", "3.13"};
    sync.working_dir = target_dir;
    try {
      const CapturedRun r = run_captured(sync, std::chrono::seconds(120));
      if (r.timed_out)
        throw std::runtime_error("Command '" + join_command(sync.argv) + "' timed out after 120 seconds");
      if (r.exit_code == 0)
        print("[EXEC] \u2713 UV environment created successfully");
      else
        print("[EXEC] UV sync failed: " + r.err);
    } catch (const std::exception& e) {
      print(std::string("[EXEC] Failed to create UV environment: ") + e.what());
    }
  }
}

}  // namespace quorvel
