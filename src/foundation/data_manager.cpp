#include "foundation/data_manager.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <ctime>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/constants.h"
#include "foundation/data_store_internal.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_reader.h"
#include "foundation/shipped_settings.h"
#include "foundation/json_writer.h"
#include "foundation/json_truth.h"
#include "foundation/regular_file.h"
#include "foundation/theme_document.h"
#include "foundation/utf8.h"

namespace quorvel {
namespace {

struct StoreState {
  std::mutex mutex;
  DataManager::DataFileTable table;
  std::optional<DataManager::DataFileTable> saved_table;  // while a test table is in force
  std::map<std::string, DataDocument> cache;
  // Where missing required theme members come from; off under a test table.
  std::optional<fs::path> shipped_theme;
  std::optional<ordered_json> shipped_theme_document;
  // Settings fall back to the shipped ones; off under a test table.
  bool repair_settings = true;
  // Keys whose sound document could not be written (said once each).
  std::set<std::string> told_unwritable;
  // Keys whose folder was checked for writes when first read (at start-up).
  std::set<std::string> probed;
  // What loads mended, until the editor takes it for its notice.
  std::vector<SettingsRepair> repairs;
};

const char* SETTINGS_DIR_ENV = "QUORVEL_SETTINGS_DIR";

// Set once, before the store's first use, by a process that serves an agent.
std::atomic<bool> settings_kept_in_memory{false};

std::optional<ordered_json> parsed_file(const fs::path& file) {
  std::string error;
  return data_store_internal::read_json_file(file, &error);
}

// Copies the installation's settings file into the user's folder once, at
// first use; atomic, so parallel processes sharing the folder never see half
// a file. The installation's copy is taken as it is: one that an earlier
// version wrote the user's settings into (it differs from what the program
// ships) keeps them, said in one line. The installation's copy itself is
// never written.
void seed_settings_file(const fs::path& installed, const fs::path& target,
                        const std::function<std::optional<ordered_json>()>& shipped) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)) || !fs::is_regular_file(installed, ec)) return;
  std::ifstream in(installed, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return;
  std::string error;
  if (!write_file_atomic(target, buffer.str(), &error)) return;
  const auto as_installed = try_parse_ordered_json(buffer.str());
  const auto as_shipped = shipped();
  if (as_installed && as_shipped && *as_installed != *as_shipped)
    diagnostic() << "The settings an earlier run kept in '" << installed.string() << "' are taken over into '"
                 << target.string() << "'.";
}

const ordered_json& shipped_settings();

DataManager::DataFileTable default_table() {
  const Constants& c = constants();
  const fs::path config = c.QUORVEL_PATH / "config";
  const fs::path project_configuration = config / "project_configuration";
  // The user's own copies; the installation keeps the shipped ones.
  const char* dir = std::getenv(SETTINGS_DIR_ENV);
  const fs::path settings = (dir && *dir) ? fs::path(dir) : c.USER_CONFIG_PATH;
  fs::path app_config = settings / "app.config.json";
  fs::path theme = settings / "theme.json";
  if (settings_kept_in_memory) {
    // Nothing is written for the user: where the user has no file yet, the
    // installation's copy is read (and never written either).
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(app_config, ec))) app_config = project_configuration / "app.config.json";
    if (!fs::exists(fs::symlink_status(theme, ec))) theme = project_configuration / "theme.json";
  } else {
    seed_settings_file(project_configuration / "app.config.json", app_config,
                       [] { return std::optional<ordered_json>(shipped_settings()); });
    seed_settings_file(project_configuration / "theme.json", theme, [] { return parsed_file(shipped_theme_path()); });
  }
  return {
      {data_keys::CUSTOM_NODES, c.USER_DATA_PATH / "custom_nodes"},
      {data_keys::PROJECT_TEMPLATE, project_configuration / "project_file_template.qvl"},
      {data_keys::CONTEXT_FOLLOWUPS, project_configuration / "context_followups.json"},
      {data_keys::MANDATORY_NODES, config / "nodes_default" / "pkg_mandatory" / "mandatory.json"},
      {data_keys::APP_CONFIG, app_config},
      {data_keys::THEME, theme},
      {data_keys::NODES_DEFAULT, config / "nodes_default"},
      {data_keys::NODES_PLUGINS, c.PLUGINS_PATH},
      {data_keys::USER_PLUGINS, c.USER_PLUGINS_PATH},
      {data_keys::NODES, c.USER_DATA_PATH / "config" / "all_nodes.json"},
      {data_keys::PORT_TYPES, config / "ports" / "port_types.json"},
  };
}

StoreState& state() {
  static StoreState* s = [] {
    auto* st = new StoreState;  // never destroyed: readers may run during exit
    st->table = default_table();
    st->shipped_theme = shipped_theme_path();
    return st;
  }();
  return *s;
}

// Set-up of the store as the program's start-up does it: in a source-tree run
// the catalogue is built once, the first time the store is used.
void ensure_set_up() {
  static std::once_flag once;
  std::call_once(once, [] {
    state();
    if (constants().is_packaged) return;
    try {
      data_store_internal::build_catalogue();
      DataManager::clear_cache(data_keys::NODES);
    } catch (const std::exception& e) {
      std::cout << "Error during initial creation of all_nodes.json: " << e.what() << std::endl;
    }
  });
}

std::optional<fs::path> lookup(const std::string& key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& [k, p] : s.table)
    if (k == key) return p;
  return std::nullopt;
}

std::string bool_text(bool v) { return v ? "True" : "False"; }

fs::path absolute_or_self(const fs::path& p) {
  std::error_code ec;
  auto a = fs::absolute(p, ec);
  return ec ? p : a;
}

void print_vanished(const std::string& key, const fs::path& path) {
  std::ostringstream out;
  const fs::path abs = absolute_or_self(path);
  out << "Error: File '" << path.string() << "' not found (for key '" << key << "').\n";
  out << "  Absolute path: " << abs.string() << "\n";
  out << "  Frozen mode: " << bool_text(constants().is_packaged) << "\n";
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  out << "  sys.executable: " << (ec ? std::string() : exe.string()) << "\n";
  const fs::path parent = abs.parent_path();
  const bool parent_exists = fs::is_directory(parent, ec);
  out << "  Parent directory exists: " << bool_text(parent_exists) << "\n";
  if (parent_exists) {
    out << "  Files in parent: [";
    int n = 0;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end && n < 10; it.increment(ec), ++n)
      out << (n ? ", " : "") << "'" << it->path().string() << "'";
    out << "]\n";
  } else {
    out << "  Parent does not exist! Looking for: " << parent.string() << "\n";
  }
  std::cout << out.str() << std::flush;
}

}  // namespace

namespace data_store_internal {

void set_shipped_theme_for_testing(std::optional<fs::path> path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.shipped_theme = std::move(path);
  s.shipped_theme_document.reset();
  s.cache.erase(data_keys::THEME);
}

std::optional<fs::path> lookup_data_file(const std::string& key) { return lookup(key); }

std::optional<ordered_json> read_json_file(const fs::path& path, std::string* error, ReadFailure* failure,
                                           std::optional<std::uint64_t> max_bytes) {
  auto fail = [&](ReadFailure kind, std::string text) -> std::optional<ordered_json> {
    if (failure) *failure = kind;
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  std::string text;
  if (max_bytes) {
    try {
      text = read_regular_file(path, *max_bytes, "JSON file");
    } catch (const FileTooLargeError& e) {
      return fail(ReadFailure::too_large, e.what());
    } catch (const std::exception& e) {
      std::error_code ec;
      return fail(fs::exists(path, ec) ? ReadFailure::other : ReadFailure::not_found, e.what());
    }
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::error_code ec;
      if (!fs::exists(path, ec))
        return fail(ReadFailure::not_found, "No such file or directory: '" + path.string() + "'");
      return fail(ReadFailure::other, "cannot open '" + path.string() + "'");
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return fail(ReadFailure::other, "cannot read '" + path.string() + "'");
    text = buffer.str();
  }
  if (auto bad = first_invalid_utf8(text))
    return fail(ReadFailure::other,
                "'utf-8' codec can't decode byte at position " + std::to_string(*bad));
  // Python's reader does not skip a byte-order mark; neither do we.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail(ReadFailure::syntax, "Unexpected UTF-8 BOM (decode using utf-8-sig)");
  try {
    return parse_ordered_json(text);
  } catch (const nlohmann::json::exception& e) {
    // Syntax, and numbers past the double range ("1e309") alike.
    return fail(ReadFailure::syntax, e.what());
  }
}

std::optional<size_t> first_invalid_utf8(const std::string& s) { return utf8::first_invalid(s); }

}  // namespace data_store_internal

namespace {

// Steps of a load without the cache: the document, or nullopt after the
// diagnostics of the failure.
std::optional<ordered_json> load_file(const std::string& key, std::string* read_error = nullptr) {
  const auto path = lookup(key);
  if (!path) {
    std::cout << "Error: No path registered for key '" << key << "'." << std::endl;
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) {
    if (constants().is_packaged) {
      std::cout << "Error: File '" << path->string() << "' not found in compiled executable.\n"
                << "  Expected at: " << absolute_or_self(*path).string() << "\n"
                << "  ROOT_PATH is: " << get_root_path().string() << "\n"
                << "  QUORVEL_PATH is: " << constants().QUORVEL_PATH.string() << std::endl;
    } else {
      std::cout << "Error: File '" << path->string() << "' not found." << std::endl;
    }
    return std::nullopt;
  }
  std::string error;
  data_store_internal::ReadFailure failure{};
  auto doc = data_store_internal::read_json_file(*path, &error, &failure);
  if (doc) return doc;
  if (read_error) *read_error = error;
  switch (failure) {
    case data_store_internal::ReadFailure::not_found: print_vanished(key, *path); break;
    case data_store_internal::ReadFailure::syntax:
      std::cout << "Error: File '" << path->string() << "' contains invalid JSON (for key '" << key
                << "')." << std::endl;
      break;
    case data_store_internal::ReadFailure::too_large:
    case data_store_internal::ReadFailure::other:
      std::cout << "Unexpected error loading '" << key << "' (" << path->string() << "): " << error
                << std::endl;
      break;
  }
  return std::nullopt;
}

// The shipped theme, read once (nullopt when there is none or it is off).
std::optional<ordered_json> shipped_theme() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.shipped_theme) return std::nullopt;
  if (!s.shipped_theme_document) {
    std::string error;
    auto doc = data_store_internal::read_json_file(*s.shipped_theme, &error);
    s.shipped_theme_document = (doc && doc->is_object()) ? std::move(*doc) : ordered_json::object();
  }
  return s.shipped_theme_document;
}

// The shipped settings, built into the program.
const ordered_json& shipped_settings() {
  static const ordered_json document = [] {
    auto parsed = try_parse_ordered_json(SHIPPED_SETTINGS_TEXT);
    return parsed && parsed->is_object() ? std::move(*parsed) : ordered_json::object();
  }();
  return document;
}

// Whether a stored setting can stand where the shipped one does: the same
// kind of value, and for a number a finite one, whole and within int where
// the shipped one is whole (readers take such settings as sizes).
bool usable_as(const ordered_json& stored, const ordered_json& shipped) {
  if (!shipped.is_number()) return stored.type() == shipped.type();
  if (!stored.is_number()) return false;
  const double value = stored.get<double>();
  if (!std::isfinite(value)) return false;
  return !shipped.is_number_integer() || (value == std::trunc(value) && value >= INT_MIN && value <= INT_MAX);
}

// Puts the shipped value in place of every setting that `settings` holds as
// another kind of value (a text for a number, a list for a section) and
// adds every one it lacks (at the end of its section, after the user's own);
// gives the dotted paths of each. Settings of its own that the shipped
// document does not know stay.
void complete_settings(ordered_json& settings, const ordered_json& shipped, const std::string& prefix,
                       std::vector<std::string>& replaced, std::vector<std::string>& added) {
  for (auto it = shipped.begin(); it != shipped.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
    auto found = settings.find(it.key());
    if (found == settings.end()) {
      settings[it.key()] = it.value();
      added.push_back(path);
    } else if (!usable_as(*found, it.value())) {
      *found = it.value();
      replaced.push_back(path);
    } else if (it.value().is_object()) {
      complete_settings(*found, it.value(), path, replaced, added);
    }
  }
}

std::string damaged_copy_suffix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return stamp;
}

// What a mending did to a document: members held as the wrong kind that
// took the shipped value (damage), and members it only lacked that were
// added (an older file: a later version ships more settings).
struct Mended {
  std::vector<std::string> replaced;
  std::vector<std::string> added;
};

// How one settings file is mended: `mend` makes the document usable in
// place (a null document: the file could not be read); `what` names the
// file's kind in messages.
struct Mending {
  const char* what;  // "settings", "theme"
  std::function<Mended(ordered_json&)> mend;
};

std::string member_list(const std::vector<std::string>& members) {
  std::string text;
  for (size_t i = 0; i < members.size() && i < 10; ++i) text += (i ? ", " : "") + members[i];
  if (members.size() > 10) text += ", ...";
  return text;
}

// Whether `key` is one of the settings files the user's changes are kept in.
bool is_settings_key(const std::string& key) { return key == data_keys::APP_CONFIG || key == data_keys::THEME; }

// Says once per settings key that its file cannot be written (`what` names
// it: "settings", "theme"), and with `noticed` records it for the editor's
// notice (a repair says it itself). Returns whether it was new.
bool note_unwritable(const std::string& key, const fs::path& path, const std::string& error, const char* what,
                     bool noticed, bool serves_as_read) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (!s.told_unwritable.insert(key).second) return false;
    std::cout << "Warning: the " << what << " cannot be written (" << error << "); "
              << (serves_as_read ? "the editor runs with them as they were read"
                                 : "the editor runs with them in memory")
              << ", and changes are not kept." << std::endl;
    if (!noticed) return true;
    SettingsRepair unwritten;
    unwritten.file = path;
    unwritten.write_error = error;
    unwritten.serves_as_read = serves_as_read;
    s.repairs.push_back(std::move(unwritten));
  }
  Q_EMIT DataManager::signals().settings_repaired();
  return true;
}

// Whether `key` is read for the first time in this process (a later read
// follows a dropped cache entry).
bool first_read(const std::string& key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.probed.insert(key).second;
}

// Writes the document to serve in place of the file, atomically; where the
// folder cannot be written it lives in memory only, said once, and with
// `noticed` also recorded for the editor's notice (a repair says it
// itself). Returns why it could not be written (empty: written).
std::string write_in_place(const std::string& key, const fs::path& path, const ordered_json& document,
                           const Mending& mending, bool noticed) {
  std::string error;
  if (write_file_atomic(path, dump_json(document, JSON_DATA_FILE), &error)) return {};
  note_unwritable(key, path, error, mending.what, noticed, false);
  return error;
}

// The document to serve for a file that read as `loaded` (nullopt: missing
// or unreadable, for the reason in `read_error`). A file that only lacks
// members is completed and written back in place without further ado. A
// damaged file is kept beside itself as "<name>.damaged-<time>" and a sound
// one written in its place (a missing one is written too). Every repair of
// an existing file is recorded for the editor's notice.
ordered_json repaired_document(const std::string& key, std::optional<ordered_json> loaded,
                               const std::string& read_error, const fs::path& path, const Mending& mending) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  const bool was_read = loaded.has_value();
  const bool was_object = loaded && loaded->is_object();
  ordered_json document = loaded ? std::move(*loaded) : ordered_json(nullptr);
  const Mended mended = mending.mend(document);
  if (settings_kept_in_memory) {
    // Served as mended, the file left as the user has it: the user's own
    // next start mends it, and says so to the user.
    if (!mended.replaced.empty() || (exists && !was_object))
      std::cout << "Warning: the " << mending.what << " file '" << path.string()
                << "' is damaged; this session uses the shipped value for what it holds wrongly and leaves the "
                   "file as it is."
                << std::endl;
    return document;
  }
  if (exists && was_object && mended.replaced.empty()) {
    if (!mended.added.empty()) {
      std::cout << "The " << mending.what << " file '" << path.string() << "' had no "
                << member_list(mended.added) << "; the shipped "
                << (mended.added.size() == 1 ? "value is" : "values are") << " added to it." << std::endl;
      write_in_place(key, path, document, mending, true);
    } else if (first_read(key)) {
      // Sound and read, but no change could be kept: said at the start, not
      // at the first save that loses one.
      if (std::string error; !can_write_file_atomic(path, &error))
        note_unwritable(key, path, error, mending.what, true, true);
    }
    return document;
  }
  SettingsRepair repair;
  repair.file = path;
  if (exists) {
    if (!was_read) {
      repair.reason = "it cannot be read" + (read_error.empty() ? std::string() : ": " + read_error);
    } else if (!was_object) {
      repair.reason = std::string("it holds no ") + mending.what + " object";
    } else {
      repair.members = mended.replaced;
      repair.reason = "missing or wrong: " + member_list(mended.replaced);
    }
    fs::path aside = path;
    aside += ".damaged-" + damaged_copy_suffix();
    for (int n = 2; fs::exists(aside, ec); ++n) {
      aside = path;
      aside += ".damaged-" + damaged_copy_suffix() + "-" + std::to_string(n);
    }
    fs::rename(path, aside, ec);
    if (!ec) repair.kept_as = aside;
    std::cout << "Warning: the " << mending.what << " file '" << path.string() << "' is damaged (" << repair.reason
              << "); the shipped value is used for each member it lacks or holds wrongly"
              << (repair.kept_as ? ", the damaged file is kept as '" + aside.string() + "'" : std::string()) << "."
              << std::endl;
  }
  // A missing file that cannot be made is only not kept; a damaged one is a
  // repair, which names its write too.
  repair.write_error = write_in_place(key, path, document, mending, !exists);
  if (exists) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.repairs.push_back(std::move(repair));
  }
  return document;
}

const Mending& settings_mending() {
  static const Mending mending{"settings", [](ordered_json& settings) {
                                 Mended mended;
                                 if (!settings.is_object())
                                   settings = shipped_settings();
                                 else
                                   complete_settings(settings, shipped_settings(), "", mended.replaced,
                                                     mended.added);
                                 return mended;
                               }};
  return mending;
}

// A theme that lacks members the interface needs, or holds them as the
// wrong kind, takes them from the shipped theme instead of failing later in
// whichever window reads them first.
Mending theme_mending(ordered_json shipped) {
  return {"theme", [shipped = std::move(shipped)](ordered_json& theme) {
            Mended mended;
            for (const ThemeProblem& problem : repair_theme(theme, shipped)) {
              if (problem.path.empty()) continue;  // the whole document: said by the file's line
              if (problem.missing()) {
                mended.added.push_back(problem.path);
                continue;
              }
              std::cout << "Warning: the theme's " << problem.describe() << "; using the shipped value."
                        << std::endl;
              mended.replaced.push_back(problem.path);
            }
            return mended;
          }};
}

bool settings_repair_on() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.repair_settings;
}

}  // namespace

DataDocument DataManager::get_data(const std::string& key) {
  ensure_set_up();
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.cache.find(key); it != s.cache.end()) return it->second;
  }
  std::string read_error;
  auto doc = load_file(key, &read_error);
  if (auto path = lookup(key)) {
    if (key == data_keys::APP_CONFIG && settings_repair_on())
      doc = repaired_document(key, std::move(doc), read_error, *path, settings_mending());
    else if (key == data_keys::THEME)
      if (auto shipped = shipped_theme())
        doc = repaired_document(key, std::move(doc), read_error, *path, theme_mending(std::move(*shipped)));
  }
  if (!doc) return std::make_shared<ordered_json>(ordered_json::object());
  std::lock_guard lock(s.mutex);
  // Another thread may have loaded it meanwhile; the first one stays shared.
  auto it = s.cache.emplace(key, std::make_shared<ordered_json>(std::move(*doc))).first;
  return it->second;
}

bool DataManager::update_data(const std::string& key, const std::vector<std::string>& path_keys,
                              ordered_json value, std::string* error_out) {
  ensure_set_up();
  const auto path = lookup(key);
  auto fail = [error_out](std::string reason) {
    if (error_out) *error_out = std::move(reason);
    return false;
  };
  if (!path) {
    std::cout << "Error: No path defined for key '" << key << "'" << std::endl;
    return fail("no file is registered for '" + key + "'");
  }
  if (key == data_keys::NODES_DEFAULT || key == data_keys::NODES_PLUGINS || key == data_keys::NODES) {
    std::cout << "Warning: Attempted to write to read-only data key '" << key
              << "'. Operation cancelled." << std::endl;
    return fail("'" + key + "' is read-only");
  }
  ordered_json document;
  if (settings_kept_in_memory && is_settings_key(key)) {
    // The change lives in this process only: on what it has served so far.
    document = path_keys.empty() ? std::move(value) : *get_data(key);
    if (!path_keys.empty()) {
      if (!document.is_object()) document = ordered_json::object();
      ordered_json* current = &document;
      for (size_t i = 0; i + 1 < path_keys.size(); ++i) {
        ordered_json& member = (*current)[path_keys[i]];
        if (!member.is_object()) member = ordered_json::object();
        current = &member;
      }
      (*current)[path_keys.back()] = std::move(value);
    }
    auto& s = state();
    {
      std::lock_guard lock(s.mutex);
      s.cache[key] = std::make_shared<ordered_json>(std::move(document));
    }
    Q_EMIT signals().data_updated(QString::fromStdString(key));
    return true;
  }
  if (path_keys.empty()) {
    document = std::move(value);
  } else {
    // Built on a fresh read of the file, apart from the cache: a failed write
    // must leave the cached document as it was.
    auto loaded = load_file(key);
    std::error_code ec;
    if (!loaded && fs::is_regular_file(*path, ec)) {
      // A settings file that exists but cannot be read would be replaced by
      // the one setting: everything else in it would be lost.
      std::cout << "Error saving '" << key << "' to file '" << path->string()
                << "': the file could not be read and is left as it is" << std::endl;
      return fail("the file could not be read and is left as it is");
    }
    document = (loaded && json_truth(*loaded)) ? std::move(*loaded) : ordered_json::object();
    if (!document.is_object())
      throw std::invalid_argument("the document of '" + key + "' is not an object");
    ordered_json* current = &document;
    for (size_t i = 0; i + 1 < path_keys.size(); ++i) {
      ordered_json& member = (*current)[path_keys[i]];
      if (!member.is_object()) member = ordered_json::object();
      current = &member;
    }
    (*current)[path_keys.back()] = std::move(value);
  }
  std::string error;
  std::string text;
  try {
    text = dump_json(document, JSON_DATA_FILE);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty() && write_file_atomic(*path, text, &error)) {
    auto& s = state();
    {
      std::lock_guard lock(s.mutex);
      s.cache[key] = std::make_shared<ordered_json>(std::move(document));
    }
    Q_EMIT signals().data_updated(QString::fromStdString(key));
    return true;
  }
  std::cout << "Error saving '" << key << "' to file '" << path->string() << "': " << error
            << std::endl;
  // The first failing write of a settings file that its caller does not
  // report itself (it asks for no reason) is named in the window.
  if (is_settings_key(key) && !error_out)
    note_unwritable(key, *path, error, key == data_keys::THEME ? "theme" : "settings", true, true);
  return fail(error);
}

void DataManager::keep_settings_in_memory() { settings_kept_in_memory = true; }

bool DataManager::settings_in_memory() { return settings_kept_in_memory; }

std::vector<SettingsRepair> DataManager::take_settings_repairs() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.repairs, {});
}

void DataManager::clear_cache(const std::string& key) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (key.empty())
    s.cache.clear();
  else
    s.cache.erase(key);
}

std::optional<ordered_json> DataManager::read_json_file(const fs::path& path, std::string* error,
                                                        std::optional<std::uint64_t> max_bytes) {
  return data_store_internal::read_json_file(path, error, nullptr, max_bytes);
}

fs::path DataManager::get_data_node_configuration() { return constants().DATA_PATH / "node_configuration"; }

DataSignals& DataManager::signals() {
  static DataSignals* carrier = new DataSignals;  // lives for the process
  return *carrier;
}

std::optional<fs::path> DataManager::data_file(const std::string& key) {
  ensure_set_up();
  return lookup(key);
}

DataManager::DataFileTable DataManager::data_files() {
  ensure_set_up();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.table;
}

void DataManager::set_data_files_for_testing(DataFileTable table) {
  ensure_set_up();
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.saved_table) s.saved_table = s.table;
  s.table = std::move(table);
  s.cache.clear();
  s.shipped_theme.reset();
  s.shipped_theme_document.reset();
  s.repair_settings = false;
}

void DataManager::restore_data_files() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.saved_table) {
    s.table = std::move(*s.saved_table);
    s.saved_table.reset();
  }
  s.cache.clear();
  s.shipped_theme = shipped_theme_path();
  s.shipped_theme_document.reset();
  s.repair_settings = true;
  s.told_unwritable.clear();
  s.probed.clear();
  s.repairs.clear();
}

namespace data_store_internal {

void set_settings_repair_for_testing(bool on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.repair_settings = on;
  s.told_unwritable.erase(data_keys::APP_CONFIG);
  s.probed.erase(data_keys::APP_CONFIG);
  s.cache.erase(data_keys::APP_CONFIG);
}

}  // namespace data_store_internal

}  // namespace quorvel
