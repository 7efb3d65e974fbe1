#pragma once
// The plug-in installer: keeps the Python dependencies of every node package
// in the private environment (the uv project the run controller also uses),
// checks at start-up that they are all there, resolves a new package's
// requirements against the installed ones, cleans up trash folders and
// writes the failure log. Python: Quorvel.core.plugin_installer.
//
// Every operation blocks its caller until its files and child processes are
// done, and calls the progress callback on the caller's thread. Operations
// that change the environment, the plug-in root or the downloads folder
// (construction's housekeeping included) hold one lock: an in-process mutex
// and a lock file in the environment folder, so the installers of one editor
// and of two editors of one user take turns. Another installation may hold
// it for minutes: the user interface never waits for it on its own thread,
// and its workers wait under an InstallerLockWait that says so and can give up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/plugin_packages.h"
#include "foundation/regular_file.h"
#include "services/plugin_errors.h"
#include "services/run_paths.h"
#include "services/secret_blanking.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace plugin_installer_internal {
struct Description;
}

// (title, status); callers on worker threads forward it to the UI themselves.
using PluginProgress = std::function<void(const std::string& title, const std::string& status)>;

// What the user sees while the installer lock is held by another installation.
inline constexpr const char* INSTALLER_WAITING_TEXT = "Waiting for another installation to finish\u2026";
// The text of the InstallerBusyError of a wait given up by its caller.
inline constexpr const char* INSTALLER_WAIT_CANCELLED_TEXT = "Cancelled while waiting for another installation to finish.";
// The text of the InstallCancelledError of an installation told to stop
// before its package was copied.
inline constexpr const char* INSTALL_CANCELLED_TEXT = "Cancelled before anything was installed.";

// How the installer operations of the calling thread wait for the installer
// lock while it lives (one per thread at a time; the innermost counts), and
// whether they are to stop. Without one a thread waits as long as it takes
// and runs each command to its end or its time-out.
class InstallerLockWait {
 public:
  struct Options {
    // Once with true when the lock turns out to be held by another
    // installation, and once with false when it is taken after all.
    std::function<void(bool waiting)> on_wait;
    // Polled while waiting: true gives up (InstallerBusyError, cancelled);
    // polled while a command runs: true kills its process tree
    // (InstallCancelledError). What a package's setup was doing then is
    // one of its failed steps; before anything was copied the installation
    // ends with INSTALL_CANCELLED_TEXT.
    std::function<bool()> cancelled;
    // From the scope's start, for every wait inside it: past it the wait
    // gives up (InstallerBusyError, not cancelled).
    std::optional<std::chrono::milliseconds> timeout;
  };
  explicit InstallerLockWait(Options options);
  ~InstallerLockWait();
  InstallerLockWait(const InstallerLockWait&) = delete;
  InstallerLockWait& operator=(const InstallerLockWait&) = delete;

  const Options& options() const { return options_; }
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }
  static const InstallerLockWait* current();

 private:
  Options options_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  const InstallerLockWait* outer_;
};

// How long each kind of child process may run before its tree is killed, so
// that no command can hang start-up or an install.
struct PluginCommandTimeouts {
  std::chrono::milliseconds install{std::chrono::minutes(5)};  // venv, add, pip install, remove
  std::chrono::milliseconds resolve{std::chrono::minutes(5)};  // pip compile
  std::chrono::milliseconds query{std::chrono::minutes(1)};    // pip show
  std::chrono::milliseconds post_install{std::chrono::minutes(2)};
  std::chrono::milliseconds version_test{std::chrono::seconds(10)};
  // How long start-up waits for another installation to let go of the lock
  // before it goes on without the dependency check.
  std::chrono::milliseconds startup_lock_wait{std::chrono::seconds(30)};
  // The settings' "plugin_installer" section (command_timeout_seconds,
  // post_install_timeout_seconds, startup_lock_wait_seconds); a missing or
  // unusable value keeps its default.
  static PluginCommandTimeouts from_settings();
};

// One requirement entry of a package's post_commands.json, checked.
struct RequirementEntry {
  enum class Kind { Registry, LocalArchive };
  Kind kind = Kind::Registry;
  std::string text;             // what uv gets (for a local archive: its absolute path once resolved)
  std::string distribution;     // the distribution name as written ("Requests")
  std::string normalized_name;  // lower case, runs of "-", "_", "." made one "-" ("requests")
};

// A requirement entry longer than this is refused; a requirement list of
// more entries, and a post-install list of more commands, or of a command
// with more arguments or a longer one, are refused.
inline constexpr size_t MAX_REQUIREMENT_BYTES = 4096;
inline constexpr size_t MAX_REQUIREMENT_ENTRIES = 1000;
inline constexpr size_t MAX_POST_INSTALL_COMMANDS = 100;
inline constexpr size_t MAX_COMMAND_ARGUMENTS = 1000;
inline constexpr size_t MAX_COMMAND_ARGUMENT_BYTES = 64 << 10;

// Reads `entry` as a PEP 508 requirement (name, extras, version specifiers,
// markers nested at most 32 deep; no URL) or as a local archive entry (it
// ends in .whl, .tar.gz or .zip, or begins with "./" or ".\") naming a file
// inside `deps_folder`.
// Without a folder a local archive entry is checked by its text alone.
// Throws PluginValueError saying why an entry is refused: an entry that
// passes can be handed to uv and written into a requirements file as it is.
RequirementEntry parse_requirement_entry(const std::string& entry,
                                         const std::optional<fs::path>& deps_folder = std::nullopt);
// Lower case, every run of "-", "_" and "." made one "-".
std::string normalize_distribution_name(const std::string& name);
// The entries the Part of the format calls local archive entries.
bool is_local_archive_entry(const std::string& entry);

// An archive that holds a JSON file larger than MAX_PLUGIN_JSON_BYTES
// (foundation/regular_file.h) is refused.
// The bytes of a plug-in JSON file. Only a regular file is read (a FIFO or a
// device is refused before it is read), and one larger than
// MAX_PLUGIN_JSON_BYTES is refused: PluginValueError naming the file and the
// rule; a file that cannot be opened throws fs::filesystem_error.
std::string read_plugin_json_file(const fs::path& file);

// Which plug-in id installed which package folder of a plug-in root
// (foundation/plugin_packages.h). The record lies in the root beside the
// packages, never inside one, so no package can write it; only the
// installer does, under its lock.
// Package folder name -> plug-in id; empty when there is no record. A record
// that cannot be read counts as empty (nothing is owned), with `why` set.
std::map<std::string, std::string> read_package_owners(const fs::path& plugins_root, std::string* why = nullptr);

// An error being handled, as the failure log shows it.
struct InstallErrorReport {
  std::string type_name;  // "FileNotFoundError", "TimeoutExpired", ...
  std::string message;
  std::string traceback;  // one line per frame, innermost last, then the error line
};
// The report of the exception being handled (call inside a catch block),
// with the installer operations that were running as its frames.
InstallErrorReport current_error_report();

// Writes the failure log `<user_data_path>/installation_plugin/log`: the
// latest failure only, replaced atomically, with tokens and passwords
// blanked out; each section is bounded (a long one keeps its start and its
// end). Creating the log folder may throw; a failed write prints
// "[CRITICAL] ..." and returns.
void log_plugin_install_error(const fs::path& user_data_path, const std::string& out = {},
                              const std::string& err = {},
                              const std::optional<InstallErrorReport>& error = std::nullopt,
                              const std::function<void(const std::string&)>& print = nullptr);

// What a step of a package's setup is called: "The post-install command",
// the command it ran ("['python', '-c', ...]", or none) and what it was for
// (" of a.whl", or none).
struct SetupStep {
  std::string name;
  std::string command;
  std::string of;
  // What became of it, before the reason ("failed: <why>").
  std::string verb = "failed";
  std::string full() const { return name + (command.empty() ? std::string() : " " + command) + of; }
  // Without the command: for a card.
  std::string brief() const { return name + of; }
};

// A step of a package's setup in the environment that failed while the
// package itself stays installed: an install description that cannot be
// read, a refused requirement or post-install list, a failed `uv add` or
// `uv pip install`, a post-install command that failed or was cancelled.
struct SetupFailure {
  std::string package;                   // its package folder ("pkg_tools")
  SetupStep step;
  std::optional<int> exit_status;        // the command's, when it ran to its end (negative: the signal)
  std::string why;                       // otherwise what went wrong ("timed out after 120 seconds")
  std::vector<std::string> output_head;  // its first lines of output, each bounded
  fs::path log;                          // the failure log it was written to

  // "<step with its command> exited with status 3." / "... was ended by
  // signal 9 (SIGKILL)." / "... failed: <why>".
  std::string headline() const;
  // The headline, then "Its output began:" with the kept lines.
  std::string text() const;
  // The headline without the command, for the package's card.
  std::string summary() const;
};

// The record of the setup failures of the packages a plug-in root's
// installer sets up (`<plugins root>/.setup_failures.json`, beside the
// owners record): a package folder name of the root (or the path of a
// package shipped with the installation) -> its failed steps, each with its
// summary and what it failed with (the dependency folder's content and the
// environment). The installer replaces a package's entries each time it
// sets that package up and drops them on uninstall; the store's cards show
// them, and a start does not try a step again while both are the same. A
// record that cannot be read counts as empty, with `why` naming it.
fs::path setup_failures_path(const fs::path& plugins_root);
std::vector<std::string> recorded_setup_failures(const fs::path& plugins_root, const std::string& package_folder,
                                                 std::string* why = nullptr);
struct RecordedSetupFailures {
  std::string package;  // as the record names it
  std::vector<std::string> summaries;
  // The package or the environment changed since (the start-up check says
  // so): a retry may now go through.
  bool changed_since = false;
};
std::vector<RecordedSetupFailures> recorded_setup_failures(const fs::path& plugins_root, std::string* why = nullptr);

class PluginInstaller {
 public:
  using Print = std::function<void(const std::string&)>;

  // Creates the plug-in root, the environment folder and the downloads
  // folder, refreshes the environment's project files from the installation
  // and deletes leftover trash folders; these two wait for the lock, and are
  // left for a later installer when the thread's InstallerLockWait gives up.
  // The program passes USER_PLUGINS_PATH and the detected layout; tests lay
  // out a tree of their own.
  explicit PluginInstaller(fs::path plugins_root, RunLayout layout = RunLayout::detect(),
                           PluginCommandTimeouts timeouts = {}, Print print = nullptr);

  const fs::path& plugins_root() const { return plugins_root_; }
  const fs::path& downloaded_plugins_dir() const { return downloaded_plugins_dir_; }
  const RunLayout& layout() const { return layout_; }
  fs::path uv_project_dir() const { return layout_.uv_project_path(); }
  // The installation's own plug-in packages (config/nodes_plugins).
  fs::path bundled_plugins_path() const;
  fs::path nodes_default_path() const;
  fs::path failure_log_path() const;
  const PluginCommandTimeouts& timeouts() const { return timeouts_; }

  // ---- environment --------------------------------------------------------
  // The uv tool the run controller also uses; throws PluginFileNotFoundError
  // "Could not find 'uv'. Please ensure it is installed.".
  fs::path _get_uv_executable() const;
  // Packaged build: python.exe in the installation root when it is there.
  std::optional<fs::path> _get_bundled_python() const;
  // The environment's interpreter, created with `uv venv` when missing and
  // rebuilt when it reports another version than the embedded interpreter.
  fs::path _get_or_create_venv_python();
  // Runs `cmd` with merged output read line by line, each non-blank line
  // trimmed: the first lines are printed as "[UV] <line>" and reported as
  // (title, line) as they come, later ones reported at most four times a
  // second and the last ones printed at its end. It ends with the command's
  // own exit: what the command left running is ended with it. Returns the
  // exit code (negative: the signal that ended it) and what CollectedOutput
  // keeps of the lines (secrets blanked), joined by "\n". On time-out the
  // process tree is killed and CommandTimeoutError thrown, when the
  // operation is told to stop InstallCancelledError; a program that cannot
  // be started throws ProcessError.
  std::pair<int, std::string> _run_command_with_progress(const std::vector<std::string>& cmd,
                                                         const fs::path& cwd,
                                                         const std::vector<std::string>& env,
                                                         const PluginProgress& progress,
                                                         const std::string& title,
                                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // ---- dependencies ---------------------------------------------------------
  // Names of the installed plug-ins whose requirements do not resolve
  // together with `new_deps` (["Unknown Plugin"] when only the whole set
  // fails); empty when nothing clashes. `new_deps_links` are the folders of
  // archives the new package carries (its external_libs). Throws
  // PluginValueError for an entry of `new_deps` that is refused.
  std::vector<std::string> check_dependency_conflicts(const std::vector<std::string>& new_deps,
                                                      const std::string& plugin_id_to_skip = {},
                                                      const std::vector<fs::path>& new_deps_links = {});
  // Normalised names listed by the packages of the plug-in root, leaving out
  // those inside `exclude_plugin_path`.
  std::set<std::string> _get_all_active_dependencies(const std::optional<fs::path>& exclude_plugin_path = std::nullopt) const;
  // (distribution name, version) of an archive's file name, by the wheel and
  // source-archive naming rules.
  static std::pair<std::string, std::string> _parse_wheel_name(const std::string& filename);
  // Installs one dependency folder: its requirements with one `uv add`, each
  // archive with `uv pip install`, then the archive's post-install commands
  // (only for a package from a verified archive or shipped with the
  // installation). Failures are printed and logged; only a missing uv or
  // environment reaches the caller.
  void _install_dependencies_to_uv(const fs::path& deps_folder, const PluginProgress& progress = nullptr);
  // Removes the requirements of a package being removed that no other
  // installed package lists and that the project file records.
  void _uninstall_dependencies_from_uv(const fs::path& deps_folder, const fs::path& plugin_path);
  // `uv pip show <name> --python <python>` exits 0; never throws.
  bool _is_package_installed_in_uv(const fs::path& uv_exe, const fs::path& python_path,
                                   const std::string& package_name) const;
  // The start-up check: a global resolve that only warns, then every
  // dependency folder that lacks something gets all its dependencies
  // installed. A folder whose setup failed before is never run again here,
  // not even when it or the environment changed since (a start would wait
  // on it unseen): it is named in failed_setups(), and Retry Setup on its
  // card (retry_setup) runs it where a cancel reaches it. One whose install
  // description cannot be read, or lists what is refused, fails without a
  // command. Reports ("Startup", ...) and contains its failures; only a
  // cancel (InstallCancelledError) ends it early.
  void check_all_plugins_dependencies(const PluginProgress& progress = nullptr);
  // After the check: the packages whose setup failed, as the record holds
  // them, those changed since marked.
  const std::vector<RecordedSetupFailures>& failed_setups() const { return failed_setups_; }
  // Sets up the package folder `package` again (every dependency folder of
  // it), as an installation does: a package of the plug-in root or one
  // shipped with the installation, else PluginValueError. What failed is
  // in setup_failures() afterwards.
  void retry_setup(const fs::path& package, const PluginProgress& progress = nullptr);

  // ---- packages -----------------------------------------------------------------
  // The installation's public key of plug-in signatures.
  fs::path public_key_path() const { return layout_.root / "keys" / "public_key.pem"; }
  // Installs a signed archive (<plug-in id>.zip with <plug-in id>.zip.sig
  // beside it) or a folder holding a package folder (pkg_*): the archive is
  // copied once into a private folder while it is hashed, that copy's
  // signature checked and that copy extracted; the package's requirements
  // are resolved against the installed ones; the new copy (with its
  // manifest <name>.json, which records the plug-in id as database_id and
  // the version, name and description of the archive's own manifest or of
  // the download metadata beside the archive) is complete before it
  // replaces an installed one; then its dependencies go into the
  // environment. An archive replaces only a package folder its own plug-in
  // id installed (the owners record); the folder of another plug-in is
  // refused, naming it.
  // A package folder whose name after "pkg_" is no module name
  // ([A-Za-z0-9_]+: its node types and code are found by it) is refused
  // (PluginValueError, saying so) before anything changes. Throws an error whose text the caller shows
  // (PluginFileNotFoundError, SecurityError, PluginValueError, ...); on
  // failure the plug-in root is as it was and no work folder remains.
  // A node type belongs to the package that declared it first (the
  // installation's packages, then the user's in the order the owners record
  // holds them): a definition of the new package whose type another package
  // declared, or whose code would be another package's, is left out of the
  // installed copy, one line and one progress report each saying so.
  // Told to stop (InstallerLockWait) before the copy it throws
  // InstallCancelledError (INSTALL_CANCELLED_TEXT) with nothing changed;
  // after it, the setup step under way is a failed one and the rest of the
  // setup is left.
  void install(const fs::path& source, const PluginProgress& progress = nullptr);
  // What the last install left out ("pkg_x/file.json: the node type '...' is
  // left out: ..."), for the message that ends it.
  const std::vector<std::string>& left_out_nodes() const { return left_out_nodes_; }
  // The steps of the last install's dependency setup that failed (the
  // package is installed all the same), for the message that ends it.
  const std::vector<SetupFailure>& setup_failures() const { return setup_failures_; }
  // Returns normally when the signature beside `zip_path` is valid; throws
  // SecurityError ("Missing digital signature for <file>. Installation
  // aborted.", or the verifier's) otherwise.
  void _verify_security(const fs::path& zip_path);
  // Copies a local <plug-in id>.zip, and its .zip.sig when there is one,
  // into the downloads folder; returns the copy's path.
  fs::path download_plugin(const fs::path& source, const PluginProgress& progress = nullptr);
  // Removes an installed package (a real folder pkg_* directly in the
  // plug-in root) with the requirements no other package lists; a folder
  // that cannot be deleted becomes a trash folder. Anything else is refused
  // with PluginValueError and nothing is touched; a missing package only
  // prints a line.
  void uninstall(const fs::path& plugin_dir);
  // "_trash_<folder name>_<seconds since the epoch>".
  static std::string trash_name(const std::string& folder_name, long long seconds);

  // Archives beyond these are refused before anything is written.
  static constexpr size_t MAX_ARCHIVE_ENTRIES = 20000;
  static constexpr unsigned long long MAX_ARCHIVE_BYTES = 2ULL << 30;

  // Called at named steps of an installation, for tests: "verified" (the
  // staged archive copy, once its signature holds), "copying" (each file as
  // it is copied into the new copy), "removing_old" (the old copy, moved
  // aside, before it is deleted). What it throws fails that step.
  using TestHook = std::function<void(const std::string& step, const fs::path& path)>;
  void set_test_hook(TestHook hook) { test_hook_ = std::move(hook); }

  // ---- housekeeping ---------------------------------------------------------
  // Deletes the folders named "_trash_*" directly in the plug-in root (a
  // link of that name is removed as a link).
  void cleanup_trash();
  // Writes this installer's failure log (see log_plugin_install_error).
  void log_error(const std::string& out, const std::string& err,
                 const std::optional<InstallErrorReport>& error) const;

 private:
  class Lock;
  void _ensure_uv_project_files();
  void print(const std::string& line) const;
  std::vector<std::string> uv_environment() const;
  // True when the post-install commands of `deps_folder` may run: its package
  // is one the owners record names (installed from a verified archive) or
  // ships with the installation. Nothing a package can write decides it.
  bool may_run_post_install(const fs::path& deps_folder) const;
  // `step` names the command running, for the failure a throw reports.
  void run_post_install(const fs::path& deps_folder, const std::string& archive_name,
                        const std::vector<std::vector<std::string>>& commands, const fs::path& python,
                        const PluginProgress& progress, SetupStep& step);
  // Exit status 0 of `uv pip compile` for `requirements`.
  bool resolves(const fs::path& uv, const fs::path& python, const std::vector<std::string>& requirements,
                const std::vector<fs::path>& links, std::string* output = nullptr);

  void hook(const std::string& step, const fs::path& path) const {
    if (test_hook_) test_hook_(step, path);
  }
  // Puts the complete copy `incoming` (in the plug-in root) in the place of
  // `dest`, moving an installed copy aside first.
  void replace_installed_copy(const fs::path& incoming, const fs::path& dest);
  // install() but for what a cancel before the copy says.
  void install_package(const fs::path& source, const PluginProgress& progress);
  // Refuses (PluginValueError) an archive of `plugin_id` whose package folder
  // `package_folder` is installed but not its own.
  void check_ownership(const std::string& archive_name, const std::string& package_folder,
                       const std::string& plugin_id) const;
  // Records (or, with an empty id, forgets) the owner of a package folder.
  void record_owner(const std::string& package_folder, const std::string& plugin_id);
  // Notes a failed setup step of `deps_folder`: printed, in the failure log,
  // kept for setup_failures() and added to `failures`.
  void note_setup_failure(const fs::path& deps_folder, std::vector<SetupFailure>& failures, SetupStep step,
                          std::optional<int> exit_status, std::string why, const std::string& output,
                          const std::optional<InstallErrorReport>& error);
  // Notes the failed step of an install description that cannot be read,
  // and of a requirement list refused with `error`.
  void note_unreadable_description(const fs::path& deps_folder, const plugin_installer_internal::Description& description,
                                   std::vector<SetupFailure>& failures, const PluginProgress& progress);
  void note_refused_requirements(const fs::path& deps_folder, const std::string& error,
                                 std::vector<SetupFailure>& failures, const PluginProgress& progress,
                                 const std::string& title);
  // Puts `failures` in the record as those of `deps_folder`, replacing what
  // it held for that folder.
  void record_setup_failures(const fs::path& deps_folder, const std::vector<SetupFailure>& failures);
  // Drops every recorded failure of a package folder.
  void forget_setup_failures(const std::string& package_folder);
  // Drops the recorded failures of packages that are no longer there.
  void forget_failures_of_missing_packages();
  // The record's name of a package (see recorded_setup_failures).
  std::string record_key(const fs::path& package) const;
  // What tells one private environment from another made in its place.
  std::string environment_identity() const;
  // The summaries of the recorded failures of `deps_folder` when they were
  // recorded for its present content and the present environment; none
  // when nothing is recorded (then `recorded` is false) or either has
  // changed since.
  std::optional<std::vector<std::string>> standing_setup_failures(const fs::path& deps_folder,
                                                                  bool* recorded = nullptr) const;

  // Leaves the node definitions of the complete new copy `incoming` (of the
  // package folder `package_folder`) out that are not its to declare.
  std::vector<std::string> leave_out_taken_node_types(const fs::path& incoming, const std::string& package_folder,
                                                      const PluginProgress& progress) const;

  fs::path plugins_root_;
  RunLayout layout_;
  std::vector<std::string> left_out_nodes_;
  std::vector<SetupFailure> setup_failures_;
  std::vector<RecordedSetupFailures> failed_setups_;
  TestHook test_hook_;
  PluginCommandTimeouts timeouts_;
  Print print_;
  fs::path downloaded_plugins_dir_;
};

}  // namespace quorvel
