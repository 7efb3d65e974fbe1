#pragma once
// The process-wide data store: every JSON data file of the program is read
// through it by a logical key ("app_config", "theme", "port_types", ...),
// parsed once into a shared cache, and settings are written back through it.
// It also builds the node catalogue (all_nodes.json) and keeps the record of
// loaded node modules. Python: Quorvel.managers.data_manager.DataManager.
//
// Diagnostics are single lines on standard output; apart from `update_data`
// (which returns whether the file was written) nothing here reports a failure
// to its caller: a document that cannot be read comes back as an empty object.
//
// File locations (the key table) come from constants() when the store is
// first used. The two documents the program writes back, app.config.json and
// theme.json ("app_config" and "theme"), live in the user's configuration
// folder (constants().USER_CONFIG_PATH), or in the folder the environment
// variable QUORVEL_SETTINGS_DIR names (every CTest test sets it to a private
// folder). When a file is not there yet, the installation's copy is copied in
// on first use; nothing the store writes goes into the installation. For
// tests, set_data_files_for_testing() replaces the whole key table until
// restore_data_files() (also bound to Python).

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// A cached document. get_data hands out the cached object itself: a change
// made through the pointer is seen by every later reader of the key (but
// never reaches the file) until the entry is dropped or replaced by a write.
// Holding the pointer keeps the document that was current at that moment.
using DataDocument = std::shared_ptr<ordered_json>;

// The logical keys, in key-table order.
namespace data_keys {
inline constexpr const char* CUSTOM_NODES = "custom_nodes";            // folder
inline constexpr const char* PROJECT_TEMPLATE = "project_template";    // project_file_template.qvl
inline constexpr const char* CONTEXT_FOLLOWUPS = "context_followups";  // context_followups.json
inline constexpr const char* MANDATORY_NODES = "mandatory_nodes";      // mandatory.json (GET, SET, BEGIN)
inline constexpr const char* APP_CONFIG = "app_config";                // app.config.json (settings)
inline constexpr const char* THEME = "theme";                          // theme.json
inline constexpr const char* NODES_DEFAULT = "nodes_default";          // folder, read-only
inline constexpr const char* NODES_PLUGINS = "nodes_plugins";          // folder, read-only
inline constexpr const char* USER_PLUGINS = "user_plugins";            // folder
inline constexpr const char* NODES = "nodes";                          // all_nodes.json, read-only
inline constexpr const char* PORT_TYPES = "port_types";                // port_types.json
}  // namespace data_keys

// The one carrier of the store's signal.
class DataSignals : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
 Q_SIGNALS:
  // After update_data wrote the key's file and refreshed its cache entry, and
  // "nodes" after reload_nodes; other threads' receivers get it queued.
  void data_updated(const QString& key);
  // A repair or a settings file that cannot be written was recorded for
  // take_settings_repairs (at start-up, or at the first write of a file that
  // fails later).
  void settings_repaired();
};

// What a load mended in a settings file (app.config.json, theme.json) that
// was there but damaged, or a settings file that cannot be written in its
// folder (then `reason` is empty and `write_error` says why), for the notice
// the editor shows after start-up, or when a write first fails later.
struct SettingsRepair {
  fs::path file;
  // The members held as the wrong kind, which took their shipped value
  // (dotted paths; members only absent are filled in and not named); empty
  // when the file could not be read or held no object at all.
  std::vector<std::string> members;
  // "missing or wrong: ...", "it cannot be read: ...", "it holds no ... object".
  std::string reason;
  // Where the damaged file was kept; absent when it could not be moved.
  std::optional<fs::path> kept_as;
  // Why the sound file could not be written in its place; empty: written.
  std::string write_error;
  // A file that cannot be written but was read: the editor runs with what
  // it holds (not the shipped values), and only changes are not kept.
  bool serves_as_read = false;
};

class DataManager {
 public:
  DataManager() = delete;

  using DataFileTable = std::vector<std::pair<std::string, fs::path>>;

  // ---- documents -------------------------------------------------------
  // The cached document of `key`, read and parsed on first use. On any
  // failure (unknown key, missing file, folder key, invalid JSON or UTF-8,
  // a byte-order mark) a diagnostic is printed and a new empty object is
  // returned; nothing is cached then, so the next call tries again. Never
  // null. Thread-safe.
  // "app_config" and "theme" are settings files. A member the program needs
  // that one lacks (as an older file lacks what a later version ships)
  // takes its shipped value (shipped_settings.h; the shipped theme, checked
  // as theme_document.h says), and the completed document is written back
  // in place with one line saying so; that is no repair. One that cannot be
  // read, is no object, or holds a member as another kind of value is
  // damaged: each such member takes its shipped value, with a warning line
  // naming it (a theme that cannot be read at all gives its required
  // members); the file is kept aside as "<name>.damaged-<time>", the sound
  // document written in its place (a missing file is written too) and the
  // repair recorded for take_settings_repairs. Where it cannot be written
  // the document serves from memory, said once, and recorded there too;
  // so is a sound file whose folder cannot take a new file when the process
  // first reads it (every write would fail), and a file whose write fails
  // first in an update_data
  // whose caller does not report it (it asks for no `error`).
  static DataDocument get_data(const std::string& key);

  // Called once by a process that serves an agent, before the store is
  // first used: from then on the settings files (app.config.json,
  // theme.json) are read but never written, nor seeded, moved aside or
  // mended on disk: what the process changes lives in its memory only, so
  // the user's last project, recent list and window state stay the user's.
  static void keep_settings_in_memory();
  static bool settings_in_memory();

  // The repairs of damaged settings files made so far, oldest first; each is
  // handed out once.
  static std::vector<SettingsRepair> take_settings_repairs();

  // Sets the member at `path_keys` (outermost first) of the key's document to
  // `value` and writes the whole document back (indent 2, ASCII escapes, no
  // final newline), atomically. An empty path replaces the whole document.
  // With a path, the document is read afresh from the file first (missing
  // intermediate objects, or members that are not objects, become {}).
  // On success the cache holds the written document and data_updated(key)
  // is emitted; returns true. Returns false after printing a line when the
  // key is unknown, read-only ("nodes_default", "nodes_plugins", "nodes") or
  // the write fails, or when a path is given and the file exists but cannot
  // be read (it would otherwise be replaced by the one setting); the cache
  // and the file are then as they were. A missing file is created.
  // Throws std::invalid_argument when the file's top level is neither an
  // object nor empty (nothing is written). On false, `error` (when given)
  // receives the reason, as the printed line gives it; a caller that asks
  // for none leaves a settings file's failure to the store, which records
  // the first one for the window (take_settings_repairs).
  static bool update_data(const std::string& key, const std::vector<std::string>& path_keys,
                          ordered_json value, std::string* error = nullptr);

  // Drops the cache entry of `key`, or the whole cache when `key` is empty.
  // Files are not touched, no signal.
  static void clear_cache(const std::string& key = {});

  // Reads a UTF-8 JSON file as the store reads its own: invalid UTF-8 and a
  // byte-order mark are errors. Nothing is cached or printed; on failure
  // nullopt and the reason in `error`. With `max_bytes`, only a regular file
  // of at most that size is read (a plug-in's: MAX_PLUGIN_JSON_BYTES).
  static std::optional<ordered_json> read_json_file(const fs::path& path, std::string* error,
                                                    std::optional<std::uint64_t> max_bytes = std::nullopt);

  // DATA_PATH / "node_configuration" (neither created nor checked).
  static fs::path get_data_node_configuration();

  static DataSignals& signals();

  // The path registered under `key`, if any.
  static std::optional<fs::path> data_file(const std::string& key);
  static DataFileTable data_files();

  // ---- node catalogue (all_nodes.json) ----------------------------------
  // Rebuilds the catalogue from the four package roots (default., plugins.,
  // plugins., custom.), then drops the cached "nodes" document. Prints, never
  // throws.
  static void reload_nodes();
  static void create_nodes_json();
  // The definition files below `directory` in walk order: *.json files, with
  // folders named compiled, managers, external_libs, resources, locales,
  // icons, languages or beginning with "_" pruned at every depth below it.
  static std::vector<fs::path> find_json_files(const fs::path& directory);
  // Appends the accepted definitions of one file to data["nodes"], stamped
  // with `package_version` and the prefixed `type`; first identifier wins.
  static void process_node_file(const fs::path& json_file, const std::string& prefix,
                                ordered_json& data, std::unordered_set<std::string>& seen);

  // ---- node module registry (module name -> file) ------------------------
  // Each operation is atomic (one lock); the record is for inspection only.
  // A name registered again keeps its first position with the new path.
  static void register_bytecode_path(const std::string& module_name, const fs::path& path);
  // A copy, in registration order.
  static std::vector<std::pair<std::string, fs::path>> get_loaded_bytecode_paths();
  static void clear_bytecode_registry();
  // Registers the manager (*.pyd) and run-time (*.node, then *.py) modules of
  // every pkg_* folder in the installation's and the user's plug-in roots.
  // Loads nothing. A folder that cannot be listed throws fs::filesystem_error.
  static void preload_all_plugin_modules();

  // ---- tests --------------------------------------------------------------
  // Replaces the key table (and empties the cache) until restore_data_files().
  // Under a test table a theme and the settings are served as read (no
  // shipped-value fallback).
  static void set_data_files_for_testing(DataFileTable table);
  static void restore_data_files();
};

}  // namespace quorvel
