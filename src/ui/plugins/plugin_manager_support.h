#pragma once
// What the plug-in manager's widgets share that needs no widget: the folders
// it reads, the plug-in records of a tab, their classification and package
// look-up, the one version order, the download metadata file and the theme
// section. Everything here runs on the calling thread and touches only files.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "ui/plugins/store_worker.h"

namespace quorvel {

class PluginInstaller;
class AuthManager;
struct SetupFailure;

namespace ui::plugin_manager {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// The folders and switches the plug-in manager reads; the program takes them
// from the constants, tests lay out their own.
struct PluginFolders {
  fs::path user_plugins;        // USER_PLUGINS_PATH, searched first
  fs::path plugins;             // PLUGINS_PATH
  fs::path bundled_plugins;     // BUNDLED_PLUGINS_PATH, part of the installation
  fs::path downloaded_plugins;  // DOWNLOADED_PLUGINS_PATH
  fs::path test_plugins;        // TEST_PLUGINS_PATH
  fs::path pre_release;         // PRE_RELEASE_PATH
  bool pre_release_mode = false;
  bool use_local_test_plugins = false;
  std::string app_version;  // VERSION

  static PluginFolders from_constants();
};

// What a plug-in manager is made of: its folders, its sign-in service and
// how a tab makes its installer for the user plug-in folder.
struct PluginManagerSetup {
  PluginFolders folders = PluginFolders::from_constants();
  AuthManager* auth_manager = nullptr;  // null: the process's own
  std::function<std::unique_ptr<PluginInstaller>(const fs::path& plugins_root)> make_installer;

  AuthManager& auth() const;
  std::unique_ptr<PluginInstaller> installer() const;
};
using SetupPtr = std::shared_ptr<const PluginManagerSetup>;
SetupPtr default_setup();

// One element of a tab's list: a catalogue or downloaded record (an object;
// a downloaded one carries "_local_path"), or an archive or package path.
struct PluginRecord {
  std::optional<ordered_json> entry;
  std::optional<fs::path> path;

  static PluginRecord of(ordered_json e) { return {std::move(e), std::nullopt}; }
  static PluginRecord of(fs::path p) { return {std::nullopt, std::move(p)}; }
};

// A JSON value as the id text: a string as it stands, anything else dumped.
std::string id_text(const ordered_json& value);
// Member `key` as text, or `fallback` when absent or not a string.
std::string text_member(const ordered_json& object, const char* key, const std::string& fallback = {});

// The id a record would put into paths and requests, when it has one, and
// whether it may be used: catalogue and metadata ids, archive and folder
// names and the id of a package manifest all pass is_valid_plugin_id.
bool record_id_is_valid(const PluginRecord& record);

// True when `folder` lies below `root` as the paths are written.
bool lies_under(const fs::path& folder, const fs::path& root);

// The package folder of a plug-in in the three package roots, by folder name
// and then by the installer's manifest (`database_id`); never a root itself.
std::optional<fs::path> find_installed_path(const PluginFolders& folders, const std::string& plugin_id,
                                            const std::string& plugin_name);

// The manifest of an installed package folder: <name>.json (the one the
// installer writes) when it is a JSON object, else the first other JSON
// object directly in the folder (but plugin_inst.json) that has a version
// and an id or database_id. `error` says why <name>.json, when there is
// one, was passed over ("<name>.json cannot be read: ..."); `file` is the
// manifest read.
std::optional<ordered_json> package_manifest(const fs::path& folder, std::string* error = nullptr,
                                             fs::path* file = nullptr);
// The plug-in id the installer recorded for a folder of the user plug-in root.
std::optional<std::string> recorded_plugin_id(const PluginFolders& folders, const fs::path& folder);

// (state, local path) of a record in a tab of `mode`.
std::pair<std::string, std::optional<fs::path>> determine_state(const PluginFolders& folders, const std::string& mode,
                                                                const PluginRecord& record);

// The records of each source.
std::vector<fs::path> zip_files_in(const fs::path& folder);
std::vector<PluginRecord> downloaded_records(const fs::path& downloads);
std::vector<PluginRecord> installed_package_folders(const PluginFolders& folders);

// The one order of plug-in versions (PEP 440): whether `latest` is strictly
// newer than `current`. A version that does not parse is never newer.
bool plugin_version_is_newer(const std::string& latest, const std::string& current);

// The version an Update of an installed plug-in at `local_version` takes,
// chosen as its download chooses (both store tabs ask this): where the
// service's manifest lists versions, the newest one this application can
// take, when it is newer; where the manifest lists none (or could not be
// had: an empty object), the catalogue entry's version, when it is newer
// and the entry's compatibility lets this application take it. None: no
// update; `why` says why either way, for the line printed.
std::optional<std::string> offered_update(const ordered_json& manifest, const std::optional<ordered_json>& entry,
                                          const std::string& local_version, const std::string& app_version,
                                          std::string* why = nullptr);

// What the box that ends an installation says: "Plugin installed
// successfully!" alone, or above the lines of what the installation left
// out (PluginInstaller::left_out_nodes), one a line. Where a step of its
// setup failed (PluginInstaller::setup_failures) it says so instead: each
// step with the start of its output, then where the failure log is, then
// what was left out.
struct InstalledReport {
  QString text;
  QStringList lines;  // shown one a line, as plain text
  bool setup_failed = false;
};
InstalledReport installed_report(const std::vector<std::string>& left_out,
                                 const std::vector<SetupFailure>& failures = {});
// The title of the box of an installation whose setup failed.
inline constexpr const char* INSTALLED_WITH_ERRORS_TITLE = "Installed with Errors";
// What the box that ends a Retry Setup of `package` says: that its setup
// is complete, or each failed step as installed_report shows it.
InstalledReport setup_report(const std::string& package, const std::vector<SetupFailure>& failures);
inline constexpr const char* SETUP_FAILED_TITLE = "Setup Failed";

// The download metadata file of a plug-in id in `downloads`.
fs::path metadata_path(const fs::path& downloads, const std::string& id);
// Where the metadata of a download waits until the download has succeeded
// (it then takes its place beside the archive; a failed download removes
// it), so it never describes an archive it does not belong to.
fs::path pending_metadata_path(const fs::path& downloads, const std::string& id);
// Writes the metadata object (indent 4, ASCII with \u escapes) of a
// download about to start, under its pending name, through a temporary file
// renamed into place. Throws std::runtime_error saying why.
void write_download_metadata(const fs::path& downloads, const std::string& id, const ordered_json& meta);
// The end of a download of `archive` (<downloads>/<id>.zip): a success
// puts its pending metadata in place (or removes metadata of an earlier
// archive when there is none); a failure removes the pending metadata.
void settle_download_metadata(const fs::path& archive, bool succeeded);
// Removes <id>.zip, <id>.zip.meta.json and <id>.zip.sig of `archive` (a file
// named by a valid id directly in `downloads`). Throws std::runtime_error
// naming a file it could not remove, or refusing any other path.
void delete_downloaded_archive(const fs::path& downloads, const fs::path& archive);

// The plug-in manager's theme: components.plugin_manager of the theme
// document as it is now (the dialog and its cards are styled when built);
// an empty object when absent.
// Its sections, texts and sizes are read by the theme's one reader
// (ui/common/theme_values.h).
ordered_json plugin_manager_theme();

}  // namespace ui::plugin_manager
}  // namespace quorvel
