#include "services/plugin_installer.h"

#include <Python.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/child_process.h"
#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/python_repr.h"
#include "services/plugin_archive.h"
#include "services/plugin_service.h"
#include "services/pyproject_merge.h"
#include "services/security/signature_verifier.h"

namespace quorvel {
namespace {

using std::chrono::milliseconds;

constexpr const char* DESCRIPTION_NAME = "post_commands.json";
constexpr const char* DEPENDENCY_FOLDER_NAME = "external_libs";
constexpr const char* TRASH_PREFIX = "_trash_";
constexpr const char* LOCK_FILE_NAME = ".plugin_installer.lock";
constexpr const char* TAG = "[PLUGIN INSTALLER] ";

// ---- small text helpers -------------------------------------------------------------------

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// Python's repr of a list of texts: ['a', 'b'].
std::string bracketed(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& item : items) quoted.push_back(python_str_repr(item));
  return "[" + join(quoted, ", ") + "]";
}

std::string seconds_text(milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000);
  std::ostringstream out;
  out << double(duration.count()) / 1000.0;
  return out.str();
}

std::string timeout_message(const std::vector<std::string>& cmd, milliseconds timeout) {
  return "Command '" + bracketed(cmd) + "' timed out after " + seconds_text(timeout) + " seconds";
}

std::string failed_message(const std::vector<std::string>& cmd, int code) {
  return "Command '" + bracketed(cmd) + "' returned non-zero exit status " + std::to_string(code) + ".";
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// ---- failure-log frames ---------------------------------------------------------------------

// The installer operations running on this thread, outermost first: the
// frames of the failure log's trace.
thread_local std::vector<std::string> operation_frames;

class Frame {
 public:
  explicit Frame(std::string text) { operation_frames.push_back(std::move(text)); }
  ~Frame() { operation_frames.pop_back(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

std::string error_type_name(const std::exception& e) {
  if (dynamic_cast<const PluginFileNotFoundError*>(&e)) return "FileNotFoundError";
  if (dynamic_cast<const PluginValueError*>(&e)) return "ValueError";
  if (dynamic_cast<const CommandTimeoutError*>(&e)) return "TimeoutExpired";
  if (dynamic_cast<const CommandFailedError*>(&e)) return "CalledProcessError";
  if (dynamic_cast<const SecurityError*>(&e)) return "SecurityError";
  if (dynamic_cast<const ProcessError*>(&e) || dynamic_cast<const fs::filesystem_error*>(&e)) return "OSError";
  return "RuntimeError";
}

InstallErrorReport report_of(const std::string& type_name, const std::string& message) {
  InstallErrorReport report{type_name, message, "Traceback (most recent call last):\n"};
  for (const auto& frame : operation_frames) report.traceback += "  " + frame + "\n";
  report.traceback += type_name + ": " + message;
  return report;
}

// Tokens and passwords never reach the log: credentials in addresses and
// the values of secret-looking settings are blanked out.
std::string blank_secrets(const std::string& text) {
  static const std::regex user_info(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s@]+@)");
  static const std::regex secret_value(
      R"(((?:token|password|passwd|pwd|secret|api[_-]?key|authorization)["']?\s*[:=]\s*)("[^"]*"|'[^']*'|\S+))",
      std::regex::icase);
  static const std::regex bearer(R"((Bearer\s+)\S+)", std::regex::icase);
  std::string result = std::regex_replace(text, bearer, "$1***");
  result = std::regex_replace(result, user_info, "$1***@");
  return std::regex_replace(result, secret_value, "$1***");
}

// ---- child processes ----------------------------------------------------------------------------

struct StreamedRun {
  int exit_code = 0;
  bool timed_out = false;
};

// Runs a program in a session of its own with its output and error merged,
// hands over each line as it arrives, and kills the whole tree once
// `timeout` has passed.
StreamedRun run_streamed(SpawnOptions options, milliseconds timeout,
                         const std::function<void(const std::string&)>& on_line) {
  options.stdout_mode = SpawnOptions::Stream::Pipe;
  options.stderr_to_stdout = true;
  options.new_session = true;
  auto child = ChildProcess::start(options);
  child->close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::max<long long>(
        0, std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count());
  };
  StreamedRun result;
  std::string pending;
  // "\n", "\r\n" and a lone "\r" end a line; a "\r" at the end of what has
  // arrived waits for the next read, which may bring its "\n".
  auto hand_over = [&](bool at_end) {
    size_t start = 0;
    for (;;) {
      const size_t cut = pending.find_first_of("\r\n", start);
      if (cut == std::string::npos) break;
      if (pending[cut] == '\r' && cut + 1 == pending.size() && !at_end) break;
      on_line(pending.substr(start, cut - start));
      start = cut + 1;
      if (pending[cut] == '\r' && start < pending.size() && pending[start] == '\n') ++start;
    }
    pending.erase(0, start);
    if (at_end && !pending.empty()) {
      on_line(pending);
      pending.clear();
    }
  };
  try {
    const int fd = child->stdout_fd();
    for (;;) {
      const long long wait_ms = left();
      if (wait_ms == 0) {
        result.timed_out = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, int(std::min<long long>(wait_ms, 1000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        pending.append(buffer, size_t(got));
        hand_over(false);
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    if (!result.timed_out && !child->wait_for(milliseconds(left()))) result.timed_out = true;
    if (result.timed_out) kill_process_tree(*child);
    hand_over(true);
  } catch (...) {
    // A failing callback: the command does not outlive the operation.
    kill_process_tree(*child);
    child->wait();
    throw;
  }
  child->close_stdout();
  result.exit_code = child->wait();
  return result;
}

// Output of a command that is only judged by its exit status.
struct QuietRun {
  int exit_code = 0;
  std::string output;
};

QuietRun run_quietly(const std::vector<std::string>& cmd, const fs::path& cwd, milliseconds timeout,
                     const std::optional<std::vector<std::string>>& env = std::nullopt) {
  SpawnOptions options;
  options.argv = cmd;
  options.working_dir = cwd;
  options.environment = env;
  options.stdin_mode = SpawnOptions::Stream::Pipe;  // closed at once
  QuietRun run;
  const StreamedRun r = run_streamed(options, timeout, [&](const std::string& line) { run.output += line + "\n"; });
  if (r.timed_out) throw CommandTimeoutError(timeout_message(cmd, timeout), run.output);
  run.exit_code = r.exit_code;
  return run;
}

// A requirements file in the temporary folder, readable by us only, gone
// when this goes.
class RequirementsFile {
 public:
  RequirementsFile(const fs::path& folder, const std::vector<std::string>& lines) {
    std::string name = (folder / "quorvel-requirements-XXXXXX.txt").string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0)
      throw fs::filesystem_error("cannot create a requirements file", folder,
                                 std::error_code(errno, std::generic_category()));
    path_ = buffer.data();
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        std::error_code ec;
        fs::remove(path_, ec);
        throw fs::filesystem_error("cannot write the requirements file", path_,
                                   std::error_code(error, std::generic_category()));
      }
      written += size_t(n);
    }
    ::close(fd);
  }
  ~RequirementsFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RequirementsFile(const RequirementsFile&) = delete;
  RequirementsFile& operator=(const RequirementsFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- the environment -------------------------------------------------------------------------

// The embedded interpreter's major.minor.micro, as it reports itself.
std::string embedded_python_version() {
  const std::string full = Py_GetVersion();
  return full.substr(0, full.find(' '));
}

// The lock is re-entrant per thread through `lock_depth`; the mutex and the
// lock file's descriptor belong to the thread whose depth is not zero.
std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}
thread_local int lock_depth = 0;
int lock_file_fd = -1;
thread_local const InstallerLockWait* current_lock_wait = nullptr;

// How often a waiting thread looks again (and at its cancel flag).
constexpr milliseconds LOCK_POLL{50};

// ---- package descriptions -----------------------------------------------------------------

struct Description {
  ordered_json document = ordered_json::object();
  std::optional<std::string> error;  // why it could not be read
};

// A package's post_commands.json: a UTF-8 JSON object. A missing file is an
// empty description.
Description read_description(const fs::path& file) {
  Description d;
  std::error_code ec;
  if (!fs::exists(file, ec)) return d;
  try {
    ordered_json doc = parse_ordered_json(read_plugin_json_file(file));
    if (!doc.is_object()) throw std::runtime_error(file.filename().string() + " is not a JSON object");
    d.document = std::move(doc);
  } catch (const std::exception& e) {
    d.error = e.what();
  }
  return d;
}

ordered_json read_json_object(const fs::path& file) {
  ordered_json doc = parse_ordered_json(read_plugin_json_file(file));
  if (!doc.is_object()) throw PluginValueError(file.string() + " is not a JSON object");
  return doc;
}

void write_json_atomically(const fs::path& file, const ordered_json& doc) {
  std::string error;
  if (!write_file_atomic(file, dump_json(doc, JSON_DATA_FILE), &error))
    throw fs::filesystem_error(error, file, std::make_error_code(std::errc::io_error));
}

// The catalogue identifiers of a plug-in definition file's node
// definitions; nothing for a file that cannot be read.
std::vector<std::string> declared_node_types(const fs::path& file) {
  std::vector<std::string> types;
  std::string error;
  const auto doc = DataManager::read_json_file(file, &error, MAX_PLUGIN_JSON_BYTES);
  if (!doc || !doc->is_object() || !doc->contains("nodes") || !(*doc)["nodes"].is_array()) return types;
  for (const auto& node : (*doc)["nodes"]) {
    try {
      if (!node.is_object()) continue;
      if (auto type = catalogue_identifier(node, "plugins.")) types.push_back(std::move(*type));
    } catch (const std::exception&) {
    }
  }
  return types;
}

// Every path named `name` at any depth below `root`, in walk order; folders
// that cannot be read are passed over.
std::vector<fs::path> find_named(const fs::path& root, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) found.push_back(it->path());
  }
  return found;
}

// The files directly in `folder` whose names end in `suffix`, in listing order.
std::vector<fs::path> archives_in(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (ends_with(name, suffix) && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  return files;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// `path` lies inside `base` (or is it), by their components, links not resolved.
bool lies_inside(const fs::path& path, const fs::path& base) {
  const fs::path p = path.lexically_normal(), b = base.lexically_normal();
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

bool resolves_inside(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(base, ec);
  return !ec && lies_inside(p, b);
}

// The package a dependency folder belongs to: its nearest enclosing
// "pkg_*" folder, else its parent.
fs::path package_of(const fs::path& deps_folder) {
  for (fs::path p = deps_folder.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (starts_with(p.filename().string(), "pkg_")) return p;
  }
  return deps_folder.parent_path();
}

// The post-install commands of one archive; throws PluginValueError for a
// malformed entry.
std::vector<std::vector<std::string>> post_install_commands(const ordered_json& description,
                                                            const std::string& archive_name) {
  std::vector<std::vector<std::string>> commands;
  const auto entry = description.find(archive_name);
  if (entry == description.end() || !entry->is_object()) return commands;
  const auto list = entry->find("post_install");
  if (list == entry->end()) return commands;
  if (!list->is_array())
    throw PluginValueError("post_install of " + archive_name + " is not a list of commands");
  for (const auto& command : *list) {
    if (!command.is_array() || command.empty())
      throw PluginValueError("a post_install command of " + archive_name + " is not a non-empty list of texts");
    std::vector<std::string> argv;
    for (const auto& arg : command) {
      if (!arg.is_string())
        throw PluginValueError("a post_install command of " + archive_name + " holds an argument that is not a text");
      argv.push_back(arg.get<std::string>());
    }
    commands.push_back(std::move(argv));
  }
  return commands;
}

// ---- requirement entries ------------------------------------------------------------------------

class RequirementParser {
 public:
  explicit RequirementParser(const std::string& text) : s_(text) {}

  RequirementEntry parse() {
    RequirementEntry entry;
    entry.distribution = identifier("a distribution name");
    entry.normalized_name = normalize_distribution_name(entry.distribution);
    space();
    if (peek() == '[') extras();
    space();
    if (peek() == '@') fail("it names a URL; only registry requirements and archives of the package are taken");
    if (peek() == '(') {
      ++i_;
      space();
      specifiers();
      space();
      expect(')');
    } else if (is_operator_start(peek())) {
      specifiers();
    }
    space();
    if (peek() == ';') {
      ++i_;
      space();
      marker_or();
    }
    space();
    if (i_ != s_.size()) fail("unexpected text at " + python_str_repr(s_.substr(i_)));
    entry.text = requoted();
    return entry;
  }

 private:
  [[noreturn]] void fail(const std::string& why) { throw PluginValueError(why); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("\"") + c + "\" expected at position " + std::to_string(i_));
    ++i_;
  }
  static bool is_operator_start(char c) { return c == '<' || c == '>' || c == '=' || c == '!' || c == '~'; }

  std::string identifier(const char* what) {
    const size_t start = i_;
    while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '.' || s_[i_] == '_' || s_[i_] == '-')) ++i_;
    const std::string id = s_.substr(start, i_ - start);
    if (id.empty() || !is_alnum(id.front()) || !is_alnum(id.back()))
      fail(std::string("it does not begin with ") + what);
    return id;
  }

  void extras() {
    expect('[');
    space();
    if (peek() != ']') {
      for (;;) {
        identifier("an extra's name");
        space();
        if (peek() != ',') break;
        ++i_;
        space();
      }
    }
    expect(']');
  }

  bool take(const char* token) {
    const size_t n = std::strlen(token);
    if (s_.compare(i_, n, token) != 0) return false;
    i_ += n;
    return true;
  }

  bool version_operator() {
    for (const char* op : {"===", "~=", "==", "!=", "<=", ">=", "<", ">"})
      if (take(op)) return true;
    return false;
  }

  void specifiers() {
    for (;;) {
      if (!version_operator()) fail("a version comparison expected at position " + std::to_string(i_));
      space();
      const size_t start = i_;
      while (i_ < s_.size() && (is_alnum(s_[i_]) || std::strchr("._*+!-", s_[i_]))) ++i_;
      if (i_ == start) fail("a version expected at position " + std::to_string(start));
      space();
      if (peek() != ',') return;
      ++i_;
      space();
    }
  }

  // ---- markers
  void marker_or() {
    marker_and();
    while (keyword("or")) marker_and();
  }
  void marker_and() {
    marker_expr();
    while (keyword("and")) marker_expr();
  }
  bool keyword(const char* word) {
    space();
    const size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    const char after = i_ + n < s_.size() ? s_[i_ + n] : '\0';
    if (after != ' ' && after != '\t' && after != '(') return false;
    i_ += n;
    space();
    return true;
  }
  void marker_expr() {
    space();
    if (peek() == '(') {
      ++i_;
      marker_or();
      space();
      expect(')');
      return;
    }
    marker_value();
    space();
    if (!version_operator()) {
      if (keyword("in")) {
      } else if (keyword("not")) {
        if (!keyword("in")) fail("\"in\" expected after \"not\" in the marker");
      } else {
        fail("a marker comparison expected at position " + std::to_string(i_));
      }
    }
    space();
    marker_value();
  }
  void marker_value() {
    const char quote = peek();
    if (quote == '\'' || quote == '"') {
      const size_t end = s_.find(quote, i_ + 1);
      if (end == std::string::npos) fail("a marker text is not closed");
      if (quote == '"') {
        if (s_.substr(i_ + 1, end - i_ - 1).find('\'') != std::string::npos)
          fail("a marker text holds both kinds of quote");
        double_quoted_.push_back(i_);
        double_quoted_.push_back(end);
      }
      i_ = end + 1;
      return;
    }
    static const std::vector<std::string> variables{
        "python_version", "python_full_version", "os_name", "sys_platform", "platform_release",
        "platform_system", "platform_version", "platform_machine", "platform_python_implementation",
        "implementation_name", "implementation_version", "extra"};
    const size_t start = i_;
    while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '_' || s_[i_] == '.')) ++i_;
    const std::string name = s_.substr(start, i_ - start);
    if (std::find(variables.begin(), variables.end(), name) == variables.end())
      fail("unknown marker " + python_str_repr(name));
  }

  // Marker texts in single quotes, as every reader of the project file and
  // requirements file takes them.
  std::string requoted() const {
    std::string text = s_;
    for (size_t at : double_quoted_) text[at] = '\'';
    return text;
  }

  const std::string& s_;
  size_t i_ = 0;
  std::vector<size_t> double_quoted_;
};

}  // namespace

// ---- requirement entries (public) -----------------------------------------------------------

std::string normalize_distribution_name(const std::string& name) {
  std::string result;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) result += '-';
      in_run = true;
    } else {
      result += char(std::tolower(static_cast<unsigned char>(c)));
      in_run = false;
    }
  }
  return result;
}

bool is_local_archive_entry(const std::string& entry) {
  return ends_with(entry, ".whl") || ends_with(entry, ".tar.gz") || ends_with(entry, ".zip") ||
         starts_with(entry, "./") || starts_with(entry, ".\\");
}

RequirementEntry parse_requirement_entry(const std::string& raw, const std::optional<fs::path>& deps_folder) {
  auto refused = [&](const std::string& why) {
    return PluginValueError("Invalid requirement entry " + python_str_repr(raw) + ": " + why);
  };
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) throw refused("it holds a line break or another control character");
  const std::string entry = trim(raw);
  if (entry.empty()) throw refused("it is empty");
  if (entry[0] == '-') throw refused("it begins with \"-\", which uv and pip take as an option");
  if (entry.find("://") != std::string::npos) throw refused("it names a URL");

  if (!is_local_archive_entry(entry)) {
    try {
      return RequirementParser(entry).parse();
    } catch (const PluginValueError& e) {
      throw refused(e.what());
    }
  }

  std::string relative = entry;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative[0] == '/' || (relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) &&
                             relative[1] == ':'))
    throw refused("it is an absolute path; an archive entry names a file of the package's external_libs");
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t cut = relative.find('/', start);
    parts.push_back(relative.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (std::find(parts.begin(), parts.end(), "..") != parts.end())
    throw refused("it leaves the package's external_libs folder");
  const std::string filename = parts.back();
  RequirementEntry result;
  result.kind = RequirementEntry::Kind::LocalArchive;
  result.distribution = PluginInstaller::_parse_wheel_name(filename).first;
  result.normalized_name = normalize_distribution_name(result.distribution);
  if (filename.empty() || result.distribution.empty()) throw refused("it names no archive file");
  result.text = entry;
  if (deps_folder) {
    const fs::path file = (*deps_folder / relative).lexically_normal();
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !resolves_inside(file, *deps_folder))
      throw refused("no such archive in " + deps_folder->string());
    result.text = fs::absolute(file, ec).string();
  }
  return result;
}

std::string read_plugin_json_file(const fs::path& file) {
  // Not blocking: a FIFO opened for reading would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
  const std::string name = file.filename().string();
  if (!S_ISREG(st.st_mode)) throw PluginValueError(name + " is not a regular file: only a file is read as JSON");
  auto too_large = [&] {
    return PluginValueError(name + " is larger than " + std::to_string(MAX_PLUGIN_JSON_BYTES >> 20) +
                            " MiB: a plug-in's JSON file may hold at most " + std::to_string(MAX_PLUGIN_JSON_BYTES) +
                            " bytes");
  };
  if (std::uintmax_t(st.st_size) > MAX_PLUGIN_JSON_BYTES) throw too_large();
  // The size may change while it is read: what is read counts.
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
    if (got == 0) break;
    if (text.size() + size_t(got) > MAX_PLUGIN_JSON_BYTES) throw too_large();
    text.append(buffer, size_t(got));
  }
  return text;
}

std::map<std::string, std::string> read_package_owners(const fs::path& plugins_root, std::string* why) {
  std::map<std::string, std::string> owners;
  for (auto& [folder, id] : read_package_owner_entries(plugins_root, why)) owners.emplace(folder, std::move(id));
  return owners;
}

InstallErrorReport current_error_report() {
  try {
    throw;
  } catch (const std::exception& e) {
    return report_of(error_type_name(e), e.what());
  } catch (...) {
    return report_of("RuntimeError", "unknown error");
  }
}

void log_plugin_install_error(const fs::path& user_data_path, const std::string& out, const std::string& err,
                              const std::optional<InstallErrorReport>& error,
                              const std::function<void(const std::string&)>& print) {
  auto say = [&](const std::string& line) {
    if (print)
      print(line);
    else
      std::cout << line << std::endl;
  };
  const fs::path folder = user_data_path / "installation_plugin";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fs::create_directory(folder);
  const fs::path log_path = folder / "log";
  std::string text = "--- PLUGIN INSTALLATION FAILED ---\n\n";
  if (error) {
    text += "--- EXCEPTION ---\n" + error->type_name + ": " + error->message + "\n\n";
    text += "--- TRACEBACK ---\n" + error->traceback + "\n\n";
  }
  if (!out.empty()) text += "--- STDOUT ---\n" + out + "\n\n";
  if (!err.empty()) text += "--- STDERR ---\n" + err;
  std::string failure;
  if (write_file_atomic(log_path, blank_secrets(text), &failure, 0600))
    say("[PLUGIN INSTALLER ERROR] Details written to " + log_path.string());
  else
    say("[CRITICAL] Failed to write to plugin install log file: " + failure);
}

// ---- timeouts ----------------------------------------------------------------------------------

PluginCommandTimeouts PluginCommandTimeouts::from_settings() {
  PluginCommandTimeouts t;
  const DataDocument config = DataManager::get_data(data_keys::APP_CONFIG);
  const auto section = config->find("plugin_installer");
  if (section == config->end() || !section->is_object()) return t;
  auto seconds = [&](const char* key) -> std::optional<milliseconds> {
    const auto value = section->find(key);
    if (value == section->end() || !value->is_number()) return std::nullopt;
    const double s = value->get<double>();
    // A day at most: a value that large is a mistake, not a wish.
    if (!std::isfinite(s) || s <= 0 || s > 86400) return std::nullopt;
    return milliseconds(static_cast<long long>(s * 1000));
  };
  if (auto s = seconds("command_timeout_seconds")) {
    t.install = t.resolve = *s;
    t.query = std::min(t.query, *s);
    t.version_test = std::min(t.version_test, *s);
  }
  if (auto s = seconds("post_install_timeout_seconds")) t.post_install = *s;
  if (auto s = seconds("startup_lock_wait_seconds")) t.startup_lock_wait = *s;
  return t;
}

// ---- the installer object ----------------------------------------------------------------------

InstallerLockWait::InstallerLockWait(Options options) : options_(std::move(options)), outer_(current_lock_wait) {
  if (options_.timeout) deadline_ = std::chrono::steady_clock::now() + *options_.timeout;
  current_lock_wait = this;
}

InstallerLockWait::~InstallerLockWait() { current_lock_wait = outer_; }

const InstallerLockWait* InstallerLockWait::current() { return current_lock_wait; }

class PluginInstaller::Lock {
 public:
  explicit Lock(const PluginInstaller& owner) {
    if (lock_depth > 0) {
      ++lock_depth;
      return;
    }
    acquire(owner.uv_project_dir() / LOCK_FILE_NAME);
    lock_depth = 1;
  }
  ~Lock() {
    if (--lock_depth > 0) return;
    if (lock_file_fd >= 0) {
      ::flock(lock_file_fd, LOCK_UN);
      ::close(lock_file_fd);
      lock_file_fd = -1;
    }
    environment_mutex().unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  // Never blocks in a system call: another installation may hold the lock
  // for minutes, and a waiting thread must be able to say so and give up.
  static void acquire(const fs::path& file) {
    const InstallerLockWait* wait = InstallerLockWait::current();
    bool announced = false;
    for (;;) {
      if (environment_mutex().try_lock()) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // No folder yet (or no file locks there): the in-process lock still holds.
        if (fd < 0) break;
        int locked = -1;
        do {
          locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 || errno != EWOULDBLOCK) {
          if (locked == 0)
            lock_file_fd = fd;
          else
            ::close(fd);
          break;
        }
        ::close(fd);
        environment_mutex().unlock();
      }
      if (!announced) {
        announced = true;
        if (wait && wait->options().on_wait) wait->options().on_wait(true);
      }
      if (wait && wait->options().cancelled && wait->options().cancelled())
        throw InstallerBusyError(INSTALLER_WAIT_CANCELLED_TEXT, true);
      if (wait && wait->deadline() && std::chrono::steady_clock::now() >= *wait->deadline())
        throw InstallerBusyError("Another installation is still running: gave up waiting for it after " +
                                     seconds_text(*wait->options().timeout) + " seconds.",
                                 false);
      std::this_thread::sleep_for(LOCK_POLL);
    }
    if (announced && wait && wait->options().on_wait) {
      try {
        wait->options().on_wait(false);
      } catch (...) {
        Lock::release_after_failure();
        throw;
      }
    }
  }
  static void release_after_failure() {
    if (lock_file_fd >= 0) {
      ::flock(lock_file_fd, LOCK_UN);
      ::close(lock_file_fd);
      lock_file_fd = -1;
    }
    environment_mutex().unlock();
  }
};

PluginInstaller::PluginInstaller(fs::path plugins_root, RunLayout layout, PluginCommandTimeouts timeouts,
                                 Print print)
    : plugins_root_(std::move(plugins_root)),
      layout_(std::move(layout)),
      timeouts_(timeouts),
      print_(std::move(print)) {
  fs::create_directories(plugins_root_);
  fs::create_directories(uv_project_dir());
  downloaded_plugins_dir_ = layout_.user_data_path / "downloaded_plugins";
  fs::create_directories(downloaded_plugins_dir_);
  try {
    Lock lock(*this);
    _ensure_uv_project_files();
    cleanup_trash();
  } catch (const InstallerBusyError& e) {
    // Housekeeping only: the next installer does it. (The argument named
    // print has been moved away.)
    this->print(std::string(TAG) + "Project files and trash folders left for later: " + e.what());
  }
}

fs::path PluginInstaller::bundled_plugins_path() const {
  return layout_.root / "Quorvel" / "config" / "nodes_plugins";
}
fs::path PluginInstaller::nodes_default_path() const {
  return layout_.root / "Quorvel" / "config" / "nodes_default";
}
fs::path PluginInstaller::failure_log_path() const {
  return layout_.user_data_path / "installation_plugin" / "log";
}

void PluginInstaller::print(const std::string& line) const {
  if (print_)
    print_(line);
  else
    std::cout << line << std::endl;
}

void PluginInstaller::log_error(const std::string& out, const std::string& err,
                                const std::optional<InstallErrorReport>& error) const {
  log_plugin_install_error(layout_.user_data_path, out, err, error, [this](const std::string& l) { print(l); });
}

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
        print(starts_with(l, "[EXEC] ") ? std::string(TAG) + l.substr(7) : l);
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
  std::vector<std::string> kept;
  const milliseconds limit = timeout.value_or(timeouts_.install);
  const StreamedRun run = run_streamed(options, limit, [&](const std::string& raw) {
    const std::string line = trim(raw);
    if (line.empty()) return;
    print("[UV] " + line);
    kept.push_back(line);
    if (progress) progress(title, line);
  });
  if (run.timed_out) throw CommandTimeoutError(timeout_message(cmd, limit), join(kept, "\n"));
  return {run.exit_code, join(kept, "\n")};
}

// ---- dependencies ----------------------------------------------------------------------------

std::pair<std::string, std::string> PluginInstaller::_parse_wheel_name(const std::string& filename) {
  if (ends_with(filename, ".whl")) {
    // name-version(-build)?-python-abi-platform; "-" inside the name is "_".
    const std::string stem = filename.substr(0, filename.size() - 4);
    const size_t cut = stem.find('-');
    if (cut == std::string::npos) return {stem, "0.0.0"};
    const size_t next = stem.find('-', cut + 1);
    return {stem.substr(0, cut), stem.substr(cut + 1, next == std::string::npos ? std::string::npos : next - cut - 1)};
  }
  std::string stem = filename;
  if (ends_with(stem, ".tar.gz"))
    stem.resize(stem.size() - 7);
  else if (ends_with(stem, ".zip"))
    stem.resize(stem.size() - 4);
  // name-version: the version is what follows the last "-", and begins
  // with a digit (my-tool-1.2 is my-tool 1.2).
  const size_t cut = stem.rfind('-');
  if (cut != std::string::npos && cut + 1 < stem.size() &&
      std::isdigit(static_cast<unsigned char>(stem[cut + 1])))
    return {stem.substr(0, cut), stem.substr(cut + 1)};
  return {stem, "0.0.0"};
}

bool PluginInstaller::_is_package_installed_in_uv(const fs::path& uv_exe, const fs::path& python_path,
                                                  const std::string& package_name) const {
  // The distribution name itself: pip show knows no import names.
  try {
    const QuietRun run = run_quietly({uv_exe.string(), "pip", "show", package_name, "--python", python_path.string()},
                                     fs::path(), timeouts_.query);
    return run.exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool PluginInstaller::resolves(const fs::path& uv, const fs::path& python, const std::vector<std::string>& requirements,
                               const std::vector<fs::path>& links, std::string* output) {
  const RequirementsFile file(layout_.temp_root, requirements);
  std::vector<std::string> cmd{uv.string(), "pip", "compile", file.path().string(), "--python", python.string()};
  // Offline, a requirement is found only among the archives packages carry.
  for (const auto& link : links) cmd.insert(cmd.end(), {"--find-links", link.string()});
  const QuietRun run = run_quietly(cmd, uv_project_dir(), timeouts_.resolve);
  if (output) *output = run.output;
  return run.exit_code == 0;
}

namespace {

// The valid registry requirements of one description; refused entries and
// local archives are left out.
std::vector<std::string> registry_requirements(const ordered_json& description) {
  std::vector<std::string> kept;
  const auto list = description.find("pip_dependencies");
  if (list == description.end() || !list->is_array()) return kept;
  for (const auto& item : *list) {
    if (!item.is_string() || is_local_archive_entry(trim(item.get<std::string>()))) continue;
    try {
      kept.push_back(parse_requirement_entry(item.get<std::string>()).text);
    } catch (const PluginValueError&) {
    }
  }
  return kept;
}

// The checked entries of a dependency folder's description; the first
// refused entry throws PluginValueError naming it.
std::vector<RequirementEntry> checked_entries(const ordered_json& description, const fs::path& deps_folder) {
  std::vector<RequirementEntry> entries;
  const auto list = description.find("pip_dependencies");
  if (list == description.end() || !list->is_array()) return entries;
  for (const auto& item : *list) {
    if (!item.is_string())
      throw PluginValueError("Invalid requirement entry " + python_repr(item) + ": it is not a text");
    entries.push_back(parse_requirement_entry(item.get<std::string>(), deps_folder));
  }
  return entries;
}

}  // namespace

std::vector<std::string> PluginInstaller::check_dependency_conflicts(const std::vector<std::string>& new_deps,
                                                                     const std::string& plugin_id_to_skip,
                                                                     const std::vector<fs::path>& new_deps_links) {
  if (new_deps.empty()) return {};
  Frame frame("PluginInstaller.check_dependency_conflicts(" + bracketed(new_deps) + ")");
  std::vector<std::string> new_registry;
  for (const auto& entry : new_deps) {
    const RequirementEntry checked = parse_requirement_entry(entry);
    if (checked.kind == RequirementEntry::Kind::Registry) new_registry.push_back(checked.text);
  }
  const fs::path uv = _get_uv_executable();
  const fs::path python = _get_or_create_venv_python();

  struct Installed {
    std::string name;
    std::vector<std::string> requirements;
    std::vector<fs::path> links;
  };
  std::vector<Installed> plugin_deps;
  std::vector<fs::path> roots;
  std::error_code ec;
  if (fs::exists(plugins_root_, ec)) roots.push_back(plugins_root_);
  if (fs::exists(bundled_plugins_path(), ec) && !same_path(bundled_plugins_path(), plugins_root_))
    roots.push_back(bundled_plugins_path());
  for (const auto& root : roots) {
    for (const auto& file : find_named(root, DESCRIPTION_NAME)) {
      std::string name = file.parent_path().parent_path().filename().string();
      for (size_t at; (at = name.find("pkg_")) != std::string::npos;) name.erase(at, 4);
      if (name == plugin_id_to_skip) continue;
      const Description d = read_description(file);
      if (d.error) continue;
      auto kept = registry_requirements(d.document);
      if (kept.empty()) continue;
      auto it = std::find_if(plugin_deps.begin(), plugin_deps.end(), [&](const Installed& p) { return p.name == name; });
      if (it == plugin_deps.end())
        plugin_deps.push_back({name, std::move(kept), {file.parent_path()}});
      else
        *it = {name, std::move(kept), {file.parent_path()}};
    }
  }
  if (plugin_deps.empty()) return {};

  std::vector<std::string> merged = new_registry;
  std::vector<fs::path> links = new_deps_links;
  for (const auto& p : plugin_deps) {
    merged.insert(merged.end(), p.requirements.begin(), p.requirements.end());
    links.insert(links.end(), p.links.begin(), p.links.end());
  }
  if (resolves(uv, python, merged, links)) return {};
  std::vector<std::string> conflicting;
  for (const auto& p : plugin_deps) {
    std::vector<std::string> pair = new_registry;
    pair.insert(pair.end(), p.requirements.begin(), p.requirements.end());
    std::vector<fs::path> pair_links = new_deps_links;
    pair_links.insert(pair_links.end(), p.links.begin(), p.links.end());
    if (!resolves(uv, python, pair, pair_links)) conflicting.push_back(p.name);
  }
  if (conflicting.empty()) return {"Unknown Plugin"};
  return conflicting;
}

std::set<std::string> PluginInstaller::_get_all_active_dependencies(const std::optional<fs::path>& exclude) const {
  std::set<std::string> active;
  std::error_code ec;
  if (!fs::exists(plugins_root_, ec)) return active;
  for (const auto& folder : find_named(plugins_root_, DEPENDENCY_FOLDER_NAME)) {
    if (!fs::is_directory(folder, ec)) continue;
    if (exclude && !exclude->empty() && lies_inside(folder, *exclude)) continue;
    const fs::path file = folder / DESCRIPTION_NAME;
    if (!fs::exists(file, ec)) continue;
    const Description d = read_description(file);
    if (d.error) continue;
    const auto list = d.document.find("pip_dependencies");
    if (list == d.document.end() || !list->is_array()) continue;
    for (const auto& item : *list) {
      if (!item.is_string()) continue;
      try {
        active.insert(parse_requirement_entry(item.get<std::string>()).normalized_name);
      } catch (const PluginValueError&) {
      }
    }
  }
  return active;
}

bool PluginInstaller::may_run_post_install(const fs::path& deps_folder) const {
  if (resolves_inside(deps_folder, nodes_default_path()) || resolves_inside(deps_folder, bundled_plugins_path()))
    return true;
  // A package of the plug-in root that the installer itself recorded.
  const fs::path package = package_of(deps_folder);
  std::error_code ec;
  if (fs::weakly_canonical(package.parent_path(), ec) != fs::weakly_canonical(plugins_root_, ec) || ec) return false;
  return read_package_owners(plugins_root_).count(package.filename().string()) > 0;
}

void PluginInstaller::check_ownership(const std::string& archive_name, const std::string& package_folder,
                                      const std::string& plugin_id) const {
  const fs::path installed = plugins_root_ / package_folder;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(installed, ec))) return;
  std::string why;
  const auto owners = read_package_owners(plugins_root_, &why);
  if (!why.empty()) print(TAG + why);
  auto refuse = [&](const std::string& whose) {
    return PluginValueError("Cannot install " + archive_name + ": its package folder " + package_folder + " " + whose +
                            ". Nothing was changed.");
  };
  if (const auto owner = owners.find(package_folder); owner != owners.end()) {
    if (owner->second == plugin_id) return;
    throw refuse("belongs to the plug-in " + owner->second);
  }
  // A folder the record does not name was installed before there was a
  // record, or copied by hand: the manifest an earlier installer wrote says
  // whose it is.
  std::string claimed;
  try {
    const ordered_json manifest = read_json_object(installed / (package_folder.substr(4) + ".json"));
    for (const char* key : {"database_id", "id"}) {
      const auto value = manifest.find(key);
      if (value != manifest.end() && value->is_string()) {
        claimed = value->get<std::string>();
        break;
      }
    }
  } catch (const std::exception&) {
  }
  if (claimed == plugin_id) return;
  if (!claimed.empty()) throw refuse("belongs to the plug-in " + claimed);
  throw refuse("holds a package that no plug-in archive installed");
}

void PluginInstaller::record_owner(const std::string& package_folder, const std::string& plugin_id) {
  std::string why;
  // In the order the folders were first installed: who declared a node type
  // first is read from it.
  auto owners = read_package_owner_entries(plugins_root_, &why);
  if (!why.empty()) print(TAG + why + " (it is written anew)");
  const auto entry = std::find_if(owners.begin(), owners.end(), [&](const auto& e) { return e.first == package_folder; });
  if (plugin_id.empty()) {
    if (entry == owners.end() && why.empty()) return;
    if (entry != owners.end()) owners.erase(entry);
  } else if (entry != owners.end()) {
    entry->second = plugin_id;
  } else {
    owners.emplace_back(package_folder, plugin_id);
  }
  ordered_json doc = ordered_json::object();
  for (const auto& [folder, id] : owners) doc[folder] = id;
  write_json_atomically(package_owners_path(plugins_root_), doc);
}

void PluginInstaller::run_post_install(const fs::path& deps_folder, const std::string& archive_name,
                                       const std::vector<std::vector<std::string>>& commands, const fs::path& python,
                                       const PluginProgress& progress) {
  if (progress) progress("Post-Install", "Running setup for " + archive_name + "...");
  for (auto argv : commands) {
    if (argv[0] == "python") argv[0] = python.string();
    Frame frame("post-install command " + bracketed(argv));
    const QuietRun run = run_quietly(argv, uv_project_dir(), timeouts_.post_install);
    if (run.exit_code != 0) throw CommandFailedError(failed_message(argv, run.exit_code), run.exit_code, run.output);
  }
}

void PluginInstaller::_install_dependencies_to_uv(const fs::path& deps_folder, const PluginProgress& progress) {
  std::error_code ec;
  if (!fs::exists(deps_folder, ec)) return;
  Frame frame("PluginInstaller._install_dependencies_to_uv(" + python_str_repr(deps_folder.string()) + ")");
  Lock lock(*this);
  const fs::path uv = _get_uv_executable();
  _get_or_create_venv_python();
  const std::vector<std::string> env = uv_environment();
  const fs::path cwd = uv_project_dir();
  const std::string package = package_of(deps_folder).filename().string();

  const Description description = read_description(deps_folder / DESCRIPTION_NAME);
  if (description.error) print(std::string(TAG) + "Failed to load dependency config: " + *description.error);

  std::vector<RequirementEntry> entries;
  try {
    entries = checked_entries(description.document, deps_folder);
  } catch (const PluginValueError& e) {
    // Nothing of a package that lists an entry uv would take as an option
    // or a foreign file is installed.
    const std::string why = std::string("Refused the dependencies of ") + package + ": " + e.what();
    print(TAG + why);
    if (progress) progress("Installing Dependencies", why);
    log_error("", "", report_of("ValueError", why));
    return;
  }

  if (!entries.empty()) {
    std::vector<std::string> texts;
    for (const auto& e : entries) texts.push_back(e.text);
    print(std::string(TAG) + "Adding PyPI packages to project: " + bracketed(texts));
    if (progress) progress("Installing Dependencies", "Resolving packages: " + join(texts, ", ") + "...");
    std::vector<std::string> cmd{uv.string(), "add"};
    cmd.insert(cmd.end(), texts.begin(), texts.end());
    cmd.insert(cmd.end(), {"--find-links", deps_folder.string()});
    try {
      const auto [code, output] = _run_command_with_progress(cmd, cwd, env, progress, "Installing PyPI Packages",
                                                             timeouts_.install);
      if (code != 0) log_error(output, "", report_of("CalledProcessError", failed_message(cmd, code)));
    } catch (const CommandTimeoutError& e) {
      log_error(e.output, "", current_error_report());
    } catch (const std::exception&) {
      log_error("", "", current_error_report());
    }
  }

  std::vector<fs::path> archives = archives_in(deps_folder, ".whl");
  for (const char* suffix : {".tar.gz", ".zip"}) {
    const auto more = archives_in(deps_folder, suffix);
    archives.insert(archives.end(), more.begin(), more.end());
  }
  const fs::path python = _get_or_create_venv_python();
  const bool trusted = may_run_post_install(deps_folder);
  for (const auto& archive : archives) {
    const std::string name = archive.filename().string();
    std::string output;
    try {
      print(std::string(TAG) + "Installing local dependency: " + name);
      if (progress) progress("Installing Dependencies", "Installing local file: " + name + "...");
      const std::vector<std::string> cmd{uv.string(), "pip", "install", archive.string(), "--python", python.string(),
                                         "--find-links", deps_folder.string()};
      const auto [code, out] = _run_command_with_progress(cmd, cwd, env, progress, "Installing " + name,
                                                          timeouts_.install);
      if (code != 0) {
        log_error(out, "", report_of("CalledProcessError", failed_message(cmd, code)));
        continue;
      }
      print(std::string(TAG) + "Successfully installed " + name);
      const auto commands = post_install_commands(description.document, name);
      if (commands.empty()) continue;
      if (!trusted) {
        print(std::string(TAG) + "Not running the post-install commands of " + name + ": " + package +
              " was not installed from a verified archive");
        continue;
      }
      run_post_install(deps_folder, name, commands, python, progress);
    } catch (const CommandTimeoutError& e) {
      log_error(e.output, "", current_error_report());
    } catch (const CommandFailedError& e) {
      log_error(e.output, "", current_error_report());
    } catch (const std::exception&) {
      log_error("", "", current_error_report());
    }
  }
}

void PluginInstaller::_uninstall_dependencies_from_uv(const fs::path& deps_folder, const fs::path& plugin_path) {
  std::error_code ec;
  if (!fs::exists(deps_folder, ec)) return;
  Frame frame("PluginInstaller._uninstall_dependencies_from_uv(" + python_str_repr(deps_folder.string()) + ")");
  Lock lock(*this);
  const fs::path uv = _get_uv_executable();
  const Description description = read_description(deps_folder / DESCRIPTION_NAME);
  if (description.error) {
    print(std::string(TAG) + "Failed to load dependency config: " + *description.error);
    return;
  }
  const auto list = description.document.find("pip_dependencies");
  if (list == description.document.end() || !list->is_array() || list->empty()) return;

  std::vector<std::string> candidates;  // normalised names, first-listed order
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    try {
      const std::string name = parse_requirement_entry(item.get<std::string>()).normalized_name;
      if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
    } catch (const PluginValueError& e) {
      print(std::string(TAG) + "Ignoring " + e.what());
    }
  }
  const std::set<std::string> active = _get_all_active_dependencies(plugin_path);

  // uv remove fails as a whole for a name the project does not record, so
  // only recorded names go to it, as the project writes them.
  std::map<std::string, std::string> recorded;
  try {
    for (const auto& dep : parse_dependencies(read_project_text(uv_project_dir() / "pyproject.toml"))) {
      try {
        const RequirementEntry e = parse_requirement_entry(dep);
        recorded.emplace(e.normalized_name, e.kind == RequirementEntry::Kind::Registry ? e.distribution : dep);
      } catch (const PluginValueError&) {
      }
    }
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Could not read the environment's project file: " + e.what());
  }
  std::vector<std::string> removal;
  for (const auto& name : candidates) {
    if (active.count(name)) {
      print(std::string(TAG) + "Keeping shared dependency: " + name);
    } else if (auto it = recorded.find(name); it != recorded.end()) {
      removal.push_back(it->second);
    } else {
      print(std::string(TAG) + "Not recorded in the environment's project, left as it is: " + name);
    }
  }
  if (removal.empty()) return;
  print(std::string(TAG) + "Removing unused dependencies: " + bracketed(removal));
  std::vector<std::string> cmd{uv.string(), "remove"};
  cmd.insert(cmd.end(), removal.begin(), removal.end());
  try {
    run_quietly(cmd, uv_project_dir(), timeouts_.install);
  } catch (const CommandTimeoutError& e) {
    log_error(e.output, "", current_error_report());
  } catch (const std::exception&) {
    log_error("", "", current_error_report());
  }
}

void PluginInstaller::check_all_plugins_dependencies(const PluginProgress& progress) {
  Frame frame("PluginInstaller.check_all_plugins_dependencies()");
  if (progress) progress("Startup", "Checking environment...");
  Lock lock(*this);
  fs::path python, uv;
  try {
    python = _get_or_create_venv_python();
    uv = _get_uv_executable();
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Cannot check dependencies: " + e.what());
    return;
  }
  std::vector<fs::path> folders;
  std::error_code ec;
  if (fs::exists(plugins_root_, ec)) folders.push_back(plugins_root_);
  if (fs::exists(bundled_plugins_path(), ec) && !same_path(bundled_plugins_path(), plugins_root_))
    folders.push_back(bundled_plugins_path());
  if (fs::exists(nodes_default_path(), ec)) folders.push_back(nodes_default_path());
  if (folders.empty()) return;

  // Global test: every package's requirements resolved together; a clash
  // only warns.
  std::vector<std::string> all_requirements;
  std::vector<fs::path> links;
  for (const auto& folder : folders) {
    for (const auto& file : find_named(folder, DESCRIPTION_NAME)) {
      const Description d = read_description(file);
      if (d.error) continue;
      const auto kept = registry_requirements(d.document);
      if (kept.empty()) continue;
      all_requirements.insert(all_requirements.end(), kept.begin(), kept.end());
      if (std::find(links.begin(), links.end(), file.parent_path()) == links.end()) links.push_back(file.parent_path());
    }
  }
  if (!all_requirements.empty()) {
    try {
      std::string output;
      if (!resolves(uv, python, all_requirements, links, &output)) {
        print(std::string(TAG) + "WARNING: Global dependency conflict detected in current environment:\n" + output);
        if (progress) progress("Startup", "Warning: Plugins have conflicting dependencies.");
      }
    } catch (const CommandTimeoutError& e) {
      print(std::string(TAG) + "WARNING: " + e.what());
      log_error(e.output, "", current_error_report());
    }
  }

  std::vector<fs::path> dependency_folders;
  for (const auto& folder : folders) {
    const auto found = find_named(folder, DEPENDENCY_FOLDER_NAME);
    dependency_folders.insert(dependency_folders.end(), found.begin(), found.end());
  }
  for (const auto& deps : dependency_folders) {
    if (!fs::is_directory(deps, ec)) continue;
    const std::string name = deps.parent_path().filename().string();
    if (progress) progress("Startup", "Checking dependencies for " + name + "...");
    try {
      Frame package_frame("checking " + python_str_repr(deps.string()));
      const Description description = read_description(deps / DESCRIPTION_NAME);
      if (description.error) print(std::string(TAG) + "Failed to load dependency config: " + *description.error);
      std::vector<RequirementEntry> entries;
      try {
        entries = checked_entries(description.document, deps);
      } catch (const PluginValueError& e) {
        const std::string why = "Refused the dependencies of " + name + ": " + e.what();
        print(TAG + why);
        if (progress) progress("Startup", why);
        log_error("", "", report_of("ValueError", why));
        continue;
      }
      bool missing = false;
      for (const auto& entry : entries) {
        if (!_is_package_installed_in_uv(uv, python, entry.distribution)) {
          missing = true;
          break;
        }
      }
      if (!missing) {
        std::vector<fs::path> archives = archives_in(deps, ".whl");
        const auto sources = archives_in(deps, ".tar.gz");
        archives.insert(archives.end(), sources.begin(), sources.end());
        for (const auto& archive : archives) {
          if (!_is_package_installed_in_uv(uv, python, _parse_wheel_name(archive.filename().string()).first)) {
            missing = true;
            break;
          }
        }
      }
      if (!missing) continue;
      print(std::string(TAG) + "Installing missing dependencies for " + name + "...");
      if (progress) progress("Startup", "Installing dependencies for " + name + "...");
      _install_dependencies_to_uv(deps, progress);
    } catch (const std::exception& e) {
      // One package's trouble never keeps the others from their check.
      print(std::string(TAG) + "Dependency check failed for " + name + ": " + e.what());
      log_error("", "", current_error_report());
    }
  }
}

// ---- packages ----------------------------------------------------------------------------------

namespace {

// A folder of our own (mode 0700, unique name) inside `parent`, removed with
// everything in it when this goes, whatever happened.
class WorkFolder {
 public:
  WorkFolder(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
      throw fs::filesystem_error("cannot create a work folder", parent, std::error_code(errno, std::generic_category()));
    path_ = buffer.data();
  }
  ~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }
  // The folder has been put to use elsewhere (renamed into place).
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Copies `source` to `target` while hashing it: the digest is of exactly
// the bytes the copy holds.
Sha256Digest copy_and_hash(const fs::path& source, const fs::path& target) {
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) throw fs::filesystem_error("cannot stage the archive", target, std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{out};
  return sha256_of_file(source, [&](const unsigned char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(out, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw fs::filesystem_error("cannot stage the archive", target, std::error_code(errno, std::generic_category()));
      done += size_t(n);
    }
  });
}

// The signature beside an archive: its last extension replaced by
// ".zip.sig", else its whole name with ".sig" added.
std::optional<fs::path> signature_of(const fs::path& zip_path) {
  std::error_code ec;
  fs::path first = zip_path;
  first.replace_extension(".zip.sig");
  if (fs::exists(first, ec)) return first;
  fs::path second = zip_path;
  second += ".sig";
  if (fs::exists(second, ec)) return second;
  return std::nullopt;
}

// Copies the package folder `from` into the existing folder `to`. A link is
// copied as the file it names only when that lies inside the package; any
// other link, or a special file, refuses the package.
void copy_package(const fs::path& from, const fs::path& to, const std::function<void(const fs::path&)>& on_file) {
  const fs::path base = fs::canonical(from);
  for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
    const fs::path relative = it->path().lexically_relative(from);
    const fs::path target = to / relative;
    const fs::file_status status = it->symlink_status();
    auto refuse = [&](const char* why) {
      return PluginValueError("Unsafe entry in " + from.string() + ": " + relative.string() + " (" + why + ")");
    };
    if (fs::is_symlink(status)) {
      std::error_code ec;
      if (!fs::is_regular_file(it->path(), ec) || !resolves_inside(it->path(), base))
        throw refuse("a link to something outside the package");
      on_file(target);
      fs::copy_file(it->path(), target);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target);
    } else if (fs::is_regular_file(status)) {
      on_file(target);
      fs::copy_file(it->path(), target);
    } else {
      throw refuse("a device or special file");
    }
  }
}

// What the download metadata beside an archive says of it (name,
// description, version), when it describes this plug-in id; its other keys
// and anything that is no text are passed over.
ordered_json catalogue_facts(const fs::path& archive, const std::string& database_id) {
  ordered_json facts = ordered_json::object();
  fs::path meta = archive;
  meta += ".meta.json";
  std::error_code ec;
  if (!fs::is_regular_file(meta, ec)) return facts;
  try {
    const ordered_json doc = read_json_object(meta);
    const auto id = doc.find("id");
    if (id != doc.end() && !(id->is_string() && id->get<std::string>() == database_id)) return facts;
    for (const char* key : {"name", "description", "version"}) {
      const auto value = doc.find(key);
      if (value != doc.end() && value->is_string() && !value->get<std::string>().empty()) facts[key] = *value;
    }
  } catch (const std::exception&) {
    // Metadata that cannot be read describes nothing.
  }
  return facts;
}

// The manifest <plugin_id>.json of an archive's package. A file the package
// brings keeps its content; it always names the archive's plug-in id
// (database_id, unless its id already is it and it names no other) and
// takes what it lacks of name, description and version from `facts`.
// Otherwise a new one is made from `facts` and the defaults.
void write_manifest(const fs::path& package, const std::string& plugin_id, const std::string& database_id,
                    const ordered_json& facts) {
  const fs::path path = package / (plugin_id + ".json");
  std::error_code ec;
  if (fs::exists(path, ec)) {
    ordered_json doc = read_json_object(path);
    bool changed = false;
    const auto id = doc.find("id");
    const auto recorded = doc.find("database_id");
    const bool names_archive = recorded != doc.end()
                                   ? recorded->is_string() && recorded->get<std::string>() == database_id
                                   : id != doc.end() && id->is_string() && id->get<std::string>() == database_id;
    if (!names_archive) {
      doc["database_id"] = database_id;
      changed = true;
    }
    for (const auto& [key, value] : facts.items()) {
      const auto own = doc.find(key);
      if (own != doc.end() && own->is_string() && !own->get<std::string>().empty()) continue;
      doc[key] = value;
      changed = true;
    }
    if (changed) write_json_atomically(path, doc);
    return;
  }
  ordered_json doc = ordered_json::object();
  doc["id"] = plugin_id;
  doc["name"] = facts.value("name", plugin_id);
  doc["database_id"] = database_id;
  doc["description"] = facts.value("description", std::string("Auto-generated manifest for plugin container"));
  doc["version"] = facts.value("version", std::string("1.0.0"));
  write_json_atomically(path, doc);
}

long long epoch_seconds() { return static_cast<long long>(std::time(nullptr)); }

// A free trash name in `folder` for `name`; a second trash folder of the
// same second gets a counter.
fs::path free_trash_path(const fs::path& folder, const std::string& name) {
  const std::string base = PluginInstaller::trash_name(name, epoch_seconds());
  fs::path candidate = folder / base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) candidate = folder / (base + "_" + std::to_string(n));
  return candidate;
}

}  // namespace

std::string PluginInstaller::trash_name(const std::string& folder_name, long long seconds) {
  return std::string(TRASH_PREFIX) + folder_name + "_" + std::to_string(seconds);
}

void PluginInstaller::_verify_security(const fs::path& zip_path) {
  const auto signature = signature_of(zip_path);
  if (!signature)
    throw SecurityError("Missing digital signature for " + zip_path.filename().string() + ". Installation aborted.");
  print(std::string(TAG) + "Verifying signature for " + zip_path.filename().string() + "...");
  SignatureVerifier(public_key_path()).verify_signature(zip_path, *signature);
  print(std::string(TAG) + "Signature Valid.");
}

void PluginInstaller::replace_installed_copy(const fs::path& incoming, const fs::path& dest) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dest, ec))) {
    fs::rename(incoming, dest);
    return;
  }
  // The old copy goes aside only once the new one is complete, and comes
  // back when the new one cannot take its place.
  const fs::path old_copy = free_trash_path(plugins_root_, dest.filename().string());
  fs::rename(dest, old_copy);
  try {
    fs::rename(incoming, dest);
  } catch (...) {
    fs::rename(old_copy, dest, ec);
    throw;
  }
  try {
    hook("removing_old", old_copy);
    fs::remove_all(old_copy);
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Could not delete the old copy (likely locked); it stays as " +
          old_copy.filename().string() + " until the next clean-up: " + e.what());
  }
}

std::vector<std::string> PluginInstaller::leave_out_taken_node_types(const fs::path& incoming,
                                                                     const std::string& package_folder,
                                                                     const PluginProgress& progress) const {
  // Where the module loader finds a type's code, the new copy in its place.
  const std::vector<fs::path> code_roots{plugins_root_, bundled_plugins_path(), nodes_default_path()};
  const std::pair<std::string, fs::path> own{package_folder, incoming};
  auto code_of = [&](const std::string& type) { return node_code_package(type, code_roots, own); };
  // What the other packages declare as the catalogue lists it: the
  // installation's first, then the user's in the order they were installed.
  std::map<std::string, std::string> taken;
  auto gather = [&](const fs::path& root, const std::string& where) {
    std::vector<fs::path> packages;
    try {
      packages = plugin_packages_in_order(root);
    } catch (const fs::filesystem_error&) {
      return;
    }
    for (const auto& package : packages) {
      const std::string name = package.filename().string();
      if (same_path(root, plugins_root_) && name == package_folder) continue;  // the copy being replaced
      for (const auto& file : DataManager::find_json_files(package))
        for (const std::string& type : declared_node_types(file)) {
          const auto code = code_of(type);
          if (!code || *code == name) taken.emplace(type, name + where);
        }
    }
  };
  if (!same_path(bundled_plugins_path(), plugins_root_)) gather(bundled_plugins_path(), " of the installation");
  gather(plugins_root_, "");

  std::vector<std::string> notes;
  for (const auto& file : DataManager::find_json_files(incoming)) {
    std::string error;
    auto doc = DataManager::read_json_file(file, &error, MAX_PLUGIN_JSON_BYTES);
    if (!doc || !doc->is_object() || !doc->contains("nodes") || !(*doc)["nodes"].is_array()) continue;
    ordered_json& nodes = (*doc)["nodes"];
    const std::string shown = package_folder + "/" + file.lexically_relative(incoming).generic_string();
    bool changed = false;
    for (auto node = nodes.begin(); node != nodes.end();) {
      std::optional<std::string> type;
      try {
        if (node->is_object()) type = catalogue_identifier(*node, "plugins.");
      } catch (const std::exception&) {
      }
      std::string why;
      if (type) {
        const auto code = code_of(*type);
        if (code && *code != package_folder)
          why = "its code is the package " + *code + "'s";
        else if (auto owner = taken.find(*type); owner != taken.end())
          why = "it belongs to the package " + owner->second + ", which declared it first";
      }
      if (why.empty()) {
        ++node;
        continue;
      }
      notes.push_back(shown + ": the node type '" + *type + "' is left out: " + why + ".");
      node = nodes.erase(node);
      changed = true;
    }
    if (changed) write_json_atomically(file, *doc);
  }
  for (const auto& note : notes) {
    print(std::string(TAG) + note);
    if (progress) progress("Installing Plugin", note);
  }
  return notes;
}

void PluginInstaller::install(const fs::path& source, const PluginProgress& progress) {
  Frame frame("PluginInstaller.install(" + python_str_repr(source.string()) + ")");
  left_out_nodes_.clear();
  print(std::string(TAG) + "Installing plugin from: " + source.string());
  const std::string title = "Installing Plugin";
  if (progress) progress(title, "Preparing installation...");
  std::error_code ec;
  if (!fs::exists(source, ec)) throw PluginFileNotFoundError("Plugin source not found: " + source.string());
  Lock lock(*this);
  const bool is_archive = fs::is_regular_file(source, ec);
  if (is_archive && source.extension() != ".zip")
    throw PluginValueError(source.filename().string() + " is not a plug-in archive");
  if (!is_archive) {
    if (!fs::is_directory(source, ec)) throw PluginValueError(source.filename().string() + " is not a plug-in archive");
    // Replacing the installed copy would delete the source before it is copied.
    if (resolves_inside(source, plugins_root_) || resolves_inside(plugins_root_, source))
      throw PluginValueError("Cannot install from " + source.string() + ": it lies inside the plug-in folder " +
                             plugins_root_.string());
  }

  std::optional<WorkFolder> work;
  fs::path package_source = source;
  if (is_archive) {
    if (progress) progress(title, "Verifying Security...");
    const std::string name = source.filename().string();
    const auto signature = signature_of(source);
    if (!signature) throw SecurityError("Missing digital signature for " + name + ". Installation aborted.");
    print(std::string(TAG) + "Verifying signature for " + name + "...");
    // One read: the copy that is hashed is the copy that is extracted, so
    // nothing swapped in afterwards is installed unverified.
    work.emplace(downloaded_plugins_dir_, "_install_");
    const fs::path staged = work->path() / "archive.zip";
    Sha256Digest digest;
    try {
      digest = copy_and_hash(source, staged);
    } catch (const std::exception& e) {
      throw SecurityError(std::string("Error during signature verification: ") + e.what());
    }
    SignatureVerifier(public_key_path()).verify_digest(digest, *signature, name);
    print(std::string(TAG) + "Signature Valid.");
    hook("verified", staged);
    if (progress) progress(title, "Extracting archive...");
    const fs::path extracted = work->path() / "extract";
    fs::create_directory(extracted);
    extract_plugin_archive(staged, extracted, name, {MAX_ARCHIVE_ENTRIES, MAX_ARCHIVE_BYTES, MAX_PLUGIN_JSON_BYTES});
    package_source = extracted;
  }

  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(package_source)) {
    if (starts_with(entry.path().filename().string(), "pkg_") && entry.symlink_status().type() == fs::file_type::directory)
      packages.push_back(entry.path());
  }
  if (packages.empty()) throw PluginValueError("No plugin package (pkg_*) found in source.");
  std::sort(packages.begin(), packages.end());
  const fs::path package = packages.front();
  const std::string package_folder = package.filename().string();
  const std::string plugin_name_clean = package_folder.substr(4);
  const std::string plugin_id = source.stem().string();
  if (is_archive) check_ownership(source.filename().string(), package_folder, plugin_id);

  std::vector<std::string> new_pip_deps;
  std::vector<fs::path> links;
  for (const auto& file : find_named(package, DESCRIPTION_NAME)) {
    const Description d = read_description(file);
    if (d.error) continue;
    const auto list = d.document.find("pip_dependencies");
    if (list == d.document.end() || !list->is_array()) continue;
    const bool in_libs = file.parent_path().filename() == DEPENDENCY_FOLDER_NAME;
    if (in_libs) links.push_back(file.parent_path());
    for (const auto& item : *list) {
      if (!item.is_string())
        throw PluginValueError("Invalid requirement entry " + python_repr(item) + ": it is not a text");
      // Archive entries are checked against the folder they must lie in.
      parse_requirement_entry(item.get<std::string>(), in_libs ? std::optional<fs::path>(file.parent_path()) : std::nullopt);
      new_pip_deps.push_back(item.get<std::string>());
    }
  }
  if (!new_pip_deps.empty()) {
    if (progress) progress(title, "Verifying dependencies compatibility...");
    const auto conflicts = check_dependency_conflicts(new_pip_deps, plugin_name_clean, links);
    if (!conflicts.empty())
      throw PluginValueError("Dependency Conflict: Cannot install '" + plugin_name_clean +
                             "'. Its dependencies conflict with already installed plugins: " + join(conflicts, ", "));
  }

  // A package with dependencies needs the environment: without it the
  // installation fails before anything in the plug-in root changes.
  const auto dependency_folders = find_named(package, DEPENDENCY_FOLDER_NAME);
  if (std::any_of(dependency_folders.begin(), dependency_folders.end(),
                  [&](const fs::path& f) { return fs::is_directory(fs::symlink_status(f, ec)); })) {
    _get_uv_executable();
    _get_or_create_venv_python();
  }

  if (progress) progress(title, "Copying plugin files: " + package_folder + "...");
  const fs::path dest = plugins_root_ / package_folder;
  {
    // A trash name: an incomplete copy left by a crash goes with the next
    // clean-up, and is never taken for a package.
    WorkFolder incoming(plugins_root_, std::string(TRASH_PREFIX) + "incoming_" + package_folder + "_");
    ::chmod(incoming.path().c_str(), 0755);
    copy_package(package, incoming.path(), [this](const fs::path& file) { hook("copying", file); });
    if (is_archive) {
      write_manifest(incoming.path(), plugin_name_clean, plugin_id, catalogue_facts(source, plugin_id));
    } else {
      // Only an installation from a verified archive records a plug-in id:
      // what a folder brings is not trusted to run post-install commands.
      const fs::path manifest = incoming.path() / (plugin_name_clean + ".json");
      if (fs::exists(manifest, ec)) {
        try {
          ordered_json doc = read_json_object(manifest);
          if (doc.erase("database_id")) {
            write_json_atomically(manifest, doc);
            print(std::string(TAG) + "A folder source is not verified: database_id dropped from " +
                  manifest.filename().string());
          }
        } catch (const PluginValueError&) {
        } catch (const nlohmann::json::exception&) {
        }
      }
    }
    left_out_nodes_ = leave_out_taken_node_types(incoming.path(), package_folder, progress);
    replace_installed_copy(incoming.path(), dest);
    incoming.release();
  }
  work.reset();
  // What a folder brings is no archive's: the folder has no owner any more.
  record_owner(package_folder, is_archive ? plugin_id : std::string());

  for (const auto& folder : find_named(dest, DEPENDENCY_FOLDER_NAME)) {
    if (fs::is_directory(fs::symlink_status(folder, ec))) _install_dependencies_to_uv(folder, progress);
  }
  if (progress) progress(title, "Installation complete!");
}

fs::path PluginInstaller::download_plugin(const fs::path& source, const PluginProgress& progress) {
  Frame frame("PluginInstaller.download_plugin(" + python_str_repr(source.string()) + ")");
  print(std::string(TAG) + "Downloading plugin from: " + source.string());
  const std::string title = "Downloading Plugin";
  if (progress) progress(title, "Starting download...");
  std::error_code ec;
  if (!fs::exists(source, ec)) throw PluginFileNotFoundError("Plugin source not found: " + source.string());
  const std::string name = source.filename().string();
  if (!fs::is_regular_file(source, ec) || source.extension() != ".zip" || !is_valid_plugin_id(source.stem().string()))
    throw PluginValueError(name + " is not a plug-in archive: only a file named <plug-in id>.zip is taken");
  Lock lock(*this);
  const fs::path target = downloaded_plugins_dir_ / name;
  if (progress) progress(title, "Copying to " + name + "...");
  // Through a temporary name: a failed copy never leaves half an archive
  // under the real one.
  auto copy_in = [&](const fs::path& from, const fs::path& to) {
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".part");
    try {
      fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
      fs::permissions(temporary, fs::status(from).permissions());
      fs::last_write_time(temporary, fs::last_write_time(from));
      fs::rename(temporary, to);
    } catch (...) {
      fs::remove(temporary, ec);
      throw;
    }
  };
  copy_in(source, target);
  fs::path signature = source;
  signature.replace_extension(".zip.sig");
  if (fs::is_regular_file(signature, ec)) {
    fs::path signature_target = target;
    signature_target.replace_extension(".zip.sig");
    copy_in(signature, signature_target);
  }
  if (progress) progress(title, "Download complete!");
  return target;
}

void PluginInstaller::uninstall(const fs::path& plugin_dir) {
  Frame frame("PluginInstaller.uninstall(" + python_str_repr(plugin_dir.string()) + ")");
  print(std::string(TAG) + "Uninstalling plugin from: " + plugin_dir.string());
  Lock lock(*this);
  fs::path folder = plugin_dir.lexically_normal();
  if (!folder.empty() && folder.filename().empty()) folder = folder.parent_path();
  std::error_code ec;
  const fs::path parent = fs::absolute(folder, ec).parent_path();
  const bool is_package_place = !folder.empty() && starts_with(folder.filename().string(), "pkg_") &&
                                fs::weakly_canonical(parent, ec) == fs::weakly_canonical(plugins_root_, ec);
  auto refused = [&] {
    return PluginValueError("Refusing to uninstall " + plugin_dir.string() +
                            ": only a package folder (pkg_*) directly in " + plugins_root_.string() + " is removed");
  };
  if (!is_package_place) throw refused();
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) {
    print(std::string(TAG) + "Plugin directory not found: " + plugin_dir.string());
    return;
  }
  if (!fs::is_directory(status)) throw refused();

  for (const auto& libs : find_named(folder, DEPENDENCY_FOLDER_NAME)) {
    if (fs::is_directory(fs::symlink_status(libs, ec))) _uninstall_dependencies_from_uv(libs, folder);
  }
  try {
    fs::remove_all(folder);
    print(std::string(TAG) + "Plugin directory deleted: " + plugin_dir.string());
  } catch (const fs::filesystem_error& deletion) {
    print(std::string(TAG) + "Could not delete directory (likely locked): " + deletion.what());
    try {
      const fs::path trash = free_trash_path(folder.parent_path(), folder.filename().string());
      fs::rename(folder, trash);
      print(std::string(TAG) + "Renamed locked directory to: " + trash.filename().string() +
            ". It will be deleted manually later.");
    } catch (const std::exception& e) {
      print(std::string(TAG) + "Could not rename locked directory: " + e.what());
      throw deletion;
    }
  }
  record_owner(folder.filename().string(), {});
}

// ---- housekeeping -------------------------------------------------------------------------------

void PluginInstaller::cleanup_trash() {
  Lock lock(*this);
  std::error_code ec;
  if (!fs::exists(plugins_root_, ec)) return;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(plugins_root_)) entries.push_back(entry);
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!starts_with(name, TRASH_PREFIX)) continue;
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) continue;
    try {
      // A link of that name goes as a link: what it points to is never entered.
      if (fs::is_symlink(status))
        fs::remove(entry.path());
      else if (fs::is_directory(status))
        fs::remove_all(entry.path());
      else
        continue;
      print(std::string(TAG) + "Cleaned up trash folder: " + name);
    } catch (const std::exception& e) {
      print(std::string(TAG) + "Verify cleanup for " + name + ", file probably locked...: " + e.what());
    }
  }
}

}  // namespace quorvel
