#pragma once
// Pieces of the plug-in installer shared by its own source files: the names
// it gives files and folders, small text helpers, the failure log's frames,
// child processes, package files and paths, archive signatures and the
// installer lock. Not for other areas (use plugin_installer.h).

#include <chrono>
#include <functional>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/data_manager.h"
#include "foundation/python_repr.h"
#include "services/plugin_installer.h"
#include "services/security/signature_verifier.h"

namespace quorvel {
namespace plugin_installer_internal {

using std::chrono::milliseconds;

constexpr const char* DESCRIPTION_NAME = "post_commands.json";
constexpr const char* DEPENDENCY_FOLDER_NAME = "external_libs";
constexpr const char* TRASH_PREFIX = "_trash_";
constexpr const char* TAG = "[PLUGIN INSTALLER] ";

// ---- small text helpers -------------------------------------------------------------------

inline std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

inline std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// Python's repr of a list of texts: ['a', 'b'].
inline std::string bracketed(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) quoted.push_back(python_str_repr(item));
  return "[" + join(quoted, ", ") + "]";
}

inline std::string seconds_text(milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000);
  std::ostringstream out;
  // The point whatever locale the program was given.
  out.imbue(std::locale::classic());
  out << double(duration.count()) / 1000.0;
  return out.str();
}

inline std::string timeout_message(const std::vector<std::string>& cmd, milliseconds timeout) {
  return "Command '" + bracketed(cmd) + "' timed out after " + seconds_text(timeout) + " seconds";
}

// A command as a box or a card shows it: bracketed, its first arguments
// each cut to a readable length, the others counted.
std::string shown_command(const std::vector<std::string>& cmd);

// How a command ended, from its status (a negative one is the signal that
// ended it): "exited with status 3", "was ended by signal 9 (SIGKILL)".
std::string ended_text(int code);

inline std::string failed_message(const std::vector<std::string>& cmd, int code) {
  if (code < 0) return "Command '" + bracketed(cmd) + "' " + ended_text(code) + ".";
  return "Command '" + bracketed(cmd) + "' returned non-zero exit status " + std::to_string(code) + ".";
}

// ---- failure-log frames ---------------------------------------------------------------------

// The installer operations running on this thread, outermost first: the
// frames of the failure log's trace.
inline thread_local std::vector<std::string> operation_frames;

class Frame {
 public:
  explicit Frame(std::string text) { operation_frames.push_back(std::move(text)); }
  ~Frame() { operation_frames.pop_back(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

// The failure log's report of an error of `type_name` with the frames
// running now (plugin_installer_failure_log.cpp).
InstallErrorReport report_of(const std::string& type_name, const std::string& message);

// ---- child processes ----------------------------------------------------------------------------

struct StreamedRun {
  int exit_code = 0;
  bool timed_out = false;
};

// The operation on this thread is told to stop (its InstallerLockWait's
// `cancelled`).
bool stop_requested();

// Runs a program with its output and error merged and hands over each piece
// of a line as it arrives (`ends_line` on the last piece of each). It ends
// with the program's own end (its status, or the negative number of the
// signal that ended it): what the program left running has a moment to
// finish its output and is then killed, detached descendants included, so
// nothing it left holds the run open. The whole tree is killed once
// `timeout` has passed (then `timed_out`) or when the operation is told to
// stop (then InstallCancelledError); a program that cannot be started
// throws ProcessError.
StreamedRun run_streamed(SpawnOptions options, milliseconds timeout,
                         const std::function<void(const std::string& piece, bool ends_line)>& on_piece);

// Output of a command that is only judged by its exit status: what
// CollectedOutput keeps of it.
struct QuietRun {
  int exit_code = 0;
  std::string output;
};

// Throws CommandTimeoutError, with the output so far, once `timeout` has
// passed, and InstallCancelledError when the operation is told to stop.
QuietRun run_quietly(const std::vector<std::string>& cmd, const fs::path& cwd, milliseconds timeout,
                     const std::optional<std::vector<std::string>>& env = std::nullopt);

// ---- package descriptions -----------------------------------------------------------------

struct Description {
  ordered_json document = ordered_json::object();
  std::optional<std::string> error;  // why it could not be read, naming the file and its package
  std::string reason;                // the same without the names
};

// A package's post_commands.json: a UTF-8 JSON object. A missing file is an
// empty description.
Description read_description(const fs::path& file);
// A JSON object file; any other JSON throws PluginValueError.
ordered_json read_json_object(const fs::path& file);
void write_json_atomically(const fs::path& file, const ordered_json& doc);

// Every path named `name` at any depth below `root`, in walk order; folders
// that cannot be read are passed over.
std::vector<fs::path> find_named(const fs::path& root, const std::string& name);

bool same_path(const fs::path& a, const fs::path& b);
// `path` lies inside `base` (or is it), by their components, links not resolved.
bool lies_inside(const fs::path& path, const fs::path& base);
// The same with links resolved.
bool resolves_inside(const fs::path& path, const fs::path& base);

// The package a dependency folder belongs to: its nearest enclosing
// "pkg_*" folder, else its parent.
fs::path package_of(const fs::path& deps_folder);

// What a dependency folder holds, as a digest: its entries (names, kinds,
// sizes, times) and the bytes of its install description.
std::string folder_fingerprint(const fs::path& deps_folder);

// The post-install commands of one archive; throws PluginValueError for a
// malformed or oversized entry.
std::vector<std::vector<std::string>> post_install_commands(const ordered_json& description,
                                                            const std::string& archive_name);

// Copies `source` to `target` while hashing it: the digest is of exactly
// the bytes the copy holds.
Sha256Digest copy_and_hash(const fs::path& source, const fs::path& target);

// The signature beside an archive: its last extension replaced by
// ".zip.sig", else its whole name with ".sig" added.
std::optional<fs::path> signature_of(const fs::path& zip_path);

}  // namespace plugin_installer_internal

// The installer lock (plugin_installer_lock.cpp): re-entrant per thread,
// held by one thread of one editor at a time.
class PluginInstaller::Lock {
 public:
  explicit Lock(const PluginInstaller& owner);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  static void acquire(const fs::path& file);
  static void release_after_failure();
};

}  // namespace quorvel
