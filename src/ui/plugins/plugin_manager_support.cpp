/*
 * Turns what lies on disk and in the catalogue into the records, states and report texts the
 * plug-in tabs show. Records come from the archive and folder listings or from a catalogue entry;
 * determine_state classifies one by asking find_installed_path first and looking for a downloaded
 * archive second. Nothing is cached here, so each call reads the folders, manifests and
 * installer's record again. A download calls write_download_metadata before it starts and
 * settle_download_metadata when it ends; after that downloaded_records can pair archive and
 * metadata. Look-ups answer a missing or unreadable file with an empty result, while writing
 * metadata and deleting archives throw.
 */
#include "ui/plugins/plugin_manager_support.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/graph_records.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "services/auth_session.h"
#include "services/plugin_installer.h"
#include "services/plugin_service.h"
#include "services/version_compatibility.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui::plugin_manager {

// Copies the values once, so a PluginFolders made earlier does not follow a later change of the
// constants.
PluginFolders PluginFolders::from_constants() {
  const Constants& c = constants();
  PluginFolders f;
  f.user_plugins = c.USER_PLUGINS_PATH;
  f.plugins = c.PLUGINS_PATH;
  f.bundled_plugins = c.BUNDLED_PLUGINS_PATH;
  f.downloaded_plugins = c.DOWNLOADED_PLUGINS_PATH;
  f.test_plugins = c.TEST_PLUGINS_PATH;
  f.pre_release = c.PRE_RELEASE_PATH;
  f.pre_release_mode = c.PRE_RELEASE_MODE;
  f.use_local_test_plugins = c.USE_LOCAL_TEST_PLUGINS;
  f.app_version = c.VERSION;
  return f;
}

AuthManager& PluginManagerSetup::auth() const { return auth_manager ? *auth_manager : AuthManager::instance(); }

// The caller owns the installer. A maker given in the setup replaces the default construction, and
// either way the installer works on the user plug-in folder, not on the other two package roots.
std::unique_ptr<PluginInstaller> PluginManagerSetup::installer() const {
  if (make_installer) return make_installer(folders.user_plugins);
  return std::make_unique<PluginInstaller>(folders.user_plugins);
}

// Each call builds a new setup and reads the constants again through the default member
// initialisers; the result is const, so its holders can share it.
SetupPtr default_setup() { return std::make_shared<const PluginManagerSetup>(); }

// A number and a string with the same digits give the same text: 42 and "42" both become 42. Null
// becomes an empty text, which the look-ups treat as having no id, instead of the word null.
std::string id_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

std::string text_member(const ordered_json& object, const char* key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

namespace {

// A symbolic link to a directory does not count, so a package is a real folder inside its root. A
// path that cannot be examined counts as no folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !fs::is_symlink(p, ec);
}

// For files that may well not be JSON: a failed read and a failed parse both end as nullopt, and
// the reason is lost. package_manifest parses for itself because it has to report the reason.
std::optional<ordered_json> read_json_file(const fs::path& file) {
  try {
    return try_parse_ordered_json(read_plugin_json_file(file));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Entries of `folder` in listing order; nothing when it cannot be read.
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // The error_code forms keep a vanished or unreadable folder from throwing. An error in the
  // middle of the listing ends it and keeps the entries gathered so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  return out;
}

// These prefixes mark folders that are not packages; the manifest search and the installed list
// both pass over them.
bool skipped_folder_name(const std::string& name) {
  return name.starts_with("_trash_") || name.starts_with("__");
}

std::string lowered(std::string s) {
  // The unsigned char parameter matters: tolower on a negative char, as a UTF-8 byte can be, is
  // undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` cannot loop.
  // `from` must not be empty, or the loop would never end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// The entry decides when there is one, and the path is not looked at then. A record with neither
// is not valid.
bool record_id_is_valid(const PluginRecord& record) {
  if (record.entry) {
    if (!record.entry->is_object()) return false;
    auto it = record.entry->find("id");
    // A record without an id makes no request of its own.
    if (it == record.entry->end() || it->is_null()) return true;
    return is_valid_plugin_id(id_text(*it));
  }
  if (record.path) {
    const fs::path& p = *record.path;
    // Only a .zip suffix is cut off: abc.zip is checked as abc, while a folder name is checked
    // whole, with any dot or pkg_ prefix it has.
    const std::string name = p.extension() == ".zip" ? p.stem().string() : p.filename().string();
    return is_valid_plugin_id(name);
  }
  return false;
}

// Compares whole path components and not characters, so /a/bc does not lie under /a/b. No link is
// resolved and the disk is not touched.
bool lies_under(const fs::path& folder, const fs::path& root) {
  const fs::path a = folder.lexically_normal(), r = root.lexically_normal();
  auto ai = a.begin();
  int depth = 0;
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *ri) return false;
    ++ai;
    ++depth;
  }
  // At least one real component must remain after the root. With root /a/b, the folder /a/b/c
  // passes, while /a/b and /a/b/ do not. An empty root matches nothing, as depth stays 0.
  return depth > 0 && ai != a.end() && !ai->empty();
}

// Goes from the strongest evidence to the weakest: the installer's record, then folder names, then
// the other spelling of one word, then the manifests. The first hit wins, so moving a step can
// change which folder is reported.
std::optional<fs::path> find_installed_path(const PluginFolders& folders, const std::string& given_id,
                                            const std::string& plugin_name) {
  // An id that may not name a folder is not looked for at all.
  const std::string plugin_id = is_valid_plugin_id(given_id) ? given_id : std::string();
  // The order is the priority: a package in the user folder hides one of the same name in the
  // later roots.
  const fs::path roots[] = {folders.user_plugins, folders.plugins, folders.bundled_plugins};
  // A candidate names one folder directly inside a root: an empty, "." or
  // ".." name, or one with a separator, would name a root or leave it.
  auto candidate = [](const fs::path& root, const std::string& name) -> std::optional<fs::path> {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
      return std::nullopt;
    const fs::path p = root / name;
    return is_folder(p) ? std::optional<fs::path>(p) : std::nullopt;
  };
  // For id abc and name chart the order is pkg_abc, abc, pkg_chart, chart. All of them are tried
  // in one root before the next root is looked at.
  auto names_in_order = [&](const std::string& id, const std::string& name) {
    std::vector<std::string> names;
    if (!id.empty()) names.insert(names.end(), {"pkg_" + id, id});
    if (!name.empty()) names.insert(names.end(), {"pkg_" + name, name});
    return names;
  };
  // In the user folder the installer's record says whose a folder is: a
  // folder another plug-in installed is never taken for this one, whatever
  // its name or its manifest says.
  const auto owners = read_package_owners(folders.user_plugins);
  // Applies to the user folder alone, as the record covers no other root. A folder without an
  // entry in the record stays available to the name search.
  auto owned_by_another = [&](const fs::path& root, const fs::path& folder) {
    if (root != folders.user_plugins) return false;
    const auto owner = owners.find(folder.filename().string());
    return owner != owners.end() && owner->second != plugin_id;
  };
  // The recorded folder is found whatever it is called. It still goes through candidate, because
  // the record may name a folder that is gone or a name that leaves the root.
  if (!plugin_id.empty())
    for (const auto& [folder, owner] : owners)
      if (owner == plugin_id)
        if (auto hit = candidate(folders.user_plugins, folder)) return hit;
  for (const fs::path& root : roots)
    for (const std::string& name : names_in_order(plugin_id, plugin_name))
      if (auto hit = candidate(root, name); hit && !owned_by_another(root, *hit)) return hit;
  // Both spellings of this word are in use for folder names: chart_visualization is looked for
  // again as chart_visualisation. The ownership rule holds here as well.
  if (plugin_name.find("visualization") != std::string::npos) {
    const std::string alternative = replace_all(plugin_name, "visualization", "visualisation");
    for (const fs::path& root : roots)
      for (const std::string& name : {"pkg_" + alternative, alternative})
        if (auto hit = candidate(root, name); hit && !owned_by_another(root, *hit)) return hit;
  }
  // The manifest search compares ids only. Without this return an empty id would match a manifest
  // whose database_id is empty.
  if (plugin_id.empty()) return std::nullopt;
  // The costliest step comes last, since it can open each JSON file directly inside each package
  // folder.
  for (const fs::path& root : roots) {
    for (const auto& entry : entries_of(root)) {
      const std::string name = entry.path().filename().string();
      if (skipped_folder_name(name) || !is_folder(entry.path())) continue;
      // A recorded folder's manifest names no one but its owner.
      if (root == folders.user_plugins && owners.count(name)) continue;
      for (const auto& file : entries_of(entry.path())) {
        if (file.path().extension() != ".json" || file.path().filename() == "plugin_inst.json") continue;
        const auto manifest = read_json_file(file.path());
        if (!manifest || !manifest->is_object()) continue;
        auto it = manifest->find("database_id");
        // Only a database_id stored as a string counts here; a numeric one is passed over,
        // although id_text would turn it into text.
        if (it != manifest->end() && it->is_string() && it->get<std::string>() == plugin_id) return entry.path();
      }
    }
  }
  return std::nullopt;
}

// `error` is set only when the package's own file is there and is refused. It stays set when
// another file then serves as the manifest, so a set error does not mean an empty result; a folder
// without its own file leaves it untouched.
std::optional<ordered_json> package_manifest(const fs::path& folder, std::string* error, fs::path* file) {
  std::string name = folder.filename().string();
  // The folder pkg_chart is expected to hold chart.json, so the prefix goes before the file name
  // is built.
  if (name.starts_with("pkg_")) name = name.substr(4);
  // A node definition file has a version too, but names no plug-in.
  auto read_object = [&](const fs::path& path, std::string* why) -> std::optional<ordered_json> {
    try {
      ordered_json parsed = parse_ordered_json(read_plugin_json_file(path));
      if (parsed.is_object() && (parsed.contains("id") || parsed.contains("database_id"))) return parsed;
      if (why) *why = path.filename().string() + " is no manifest: it names no id";
    } catch (const std::exception& e) {
      if (why) *why = path.filename().string() + " cannot be read: " + e.what();
    }
    return std::nullopt;
  };
  std::error_code ec;
  const fs::path own = folder / (name + ".json");
  // symlink_status does not follow links, so a dangling link counts as present and goes on to
  // read_object, where a failure gets its reason.
  if (fs::exists(fs::symlink_status(own, ec))) {
    // Only the package's own manifest is said when it cannot be read: the
    // other files are looked at in its place, and most are no manifest.
    if (auto manifest = read_object(own, error)) {
      if (file) *file = own;
      return manifest;
    }
  }
  for (const auto& entry : entries_of(folder)) {
    const fs::path& path = entry.path();
    // The own file is left out here because it has already been tried and refused.
    if (path.extension() != ".json" || path.filename() == "plugin_inst.json" || path == own) continue;
    auto manifest = read_object(path, nullptr);
    // The other files must have a version besides an id, a stricter test than the own file has to
    // pass, because their names do not tie them to the package.
    if (manifest && manifest->contains("version")) {
      if (file) *file = path;
      return manifest;
    }
  }
  return std::nullopt;
}

std::optional<std::string> recorded_plugin_id(const PluginFolders& folders, const fs::path& folder) {
  // The record is keyed by bare folder name, so a folder elsewhere with the same name must not be
  // looked up in it. The paths are compared as written, after normalising.
  if (folder.parent_path().lexically_normal() != folders.user_plugins.lexically_normal()) return std::nullopt;
  const auto owners = read_package_owners(folders.user_plugins);
  const auto owner = owners.find(folder.filename().string());
  if (owner == owners.end()) return std::nullopt;
  return owner->second;
}

// The state is one of bundled, installed, downloaded or available. An installed copy takes
// precedence over an archive, and the path returned is then the package folder, not the archive.
std::pair<std::string, std::optional<fs::path>> determine_state(const PluginFolders& folders, const std::string& mode,
                                                                const PluginRecord& record) {
  auto located = [&](const fs::path& folder) {
    return std::pair<std::string, std::optional<fs::path>>(
        lies_under(folder, folders.bundled_plugins) ? "bundled" : "installed", folder);
  };
  // Runs before the mode is looked at: a record that carries _local_path is judged the same way in
  // each tab, and its archive is the answer when no package is found.
  if (record.entry && record.entry->is_object() && record.entry->contains("_local_path")) {
    const fs::path local = text_member(*record.entry, "_local_path");
    const std::string id = record.entry->contains("id") ? id_text((*record.entry)["id"]) : std::string();
    if (auto folder = find_installed_path(folders, id, text_member(*record.entry, "name"))) return located(*folder);
    return {"downloaded", local};
  }
  if (mode == "install") {
    std::string id, name;
    if (record.entry) {
      if (record.entry->contains("id")) id = id_text((*record.entry)["id"]);
      // Folder names are matched as written, so a catalogue name is first brought into folder
      // form: "My Chart" becomes my_chart.
      name = replace_all(lowered(text_member(*record.entry, "name")), " ", "_");
    } else if (record.path) {
      name = record.path->stem().string();
    }
    // A record without an id uses its name in that place, so an archive abc.zip is also looked up
    // as abc in the installer's record and in the manifests.
    if (auto folder = find_installed_path(folders, id.empty() ? name : id, name)) return located(*folder);
    if (folders.pre_release_mode && record.path && record.path->extension() == ".zip")
      return {"downloaded", *record.path};
    // The id is checked before it becomes part of a file name, as a catalogue id could otherwise
    // contain a separator and point outside the downloads folder.
    if (record.entry && !id.empty() && is_valid_plugin_id(id)) {
      const fs::path archive = folders.downloaded_plugins / (id + ".zip");
      std::error_code ec;
      if (fs::is_regular_file(archive, ec)) return {"downloaded", archive};
    }
    return {"available", std::nullopt};
  }
  if (mode == "downloaded" && record.path) {
    // An archive listed by its file name (its metadata missing or unreadable)
    // is still the downloaded archive: it installs and deletes like any other.
    const std::string id = record.path->stem().string();
    if (auto folder = find_installed_path(folders, id, id)) return located(*folder);
    return {"downloaded", *record.path};
  }
  if (mode == "installed") {
    // A record without a path still counts as installed in this tab, but the caller gets no folder
    // to work on.
    if (!record.path) return {"installed", std::nullopt};
    return {lies_under(*record.path, folders.bundled_plugins) ? "bundled" : "installed", *record.path};
  }
  // Reached by an unknown mode and by a record without a path or _local_path in the downloaded
  // tab.
  return {"available", std::nullopt};
}

// The suffix is compared with its case, so abc.ZIP is not listed. The order is that of the
// directory listing, which is unspecified; a caller that needs a sorted list must sort it.
std::vector<fs::path> zip_files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : entries_of(folder)) {
    std::error_code ec;
    if (entry.path().extension() == ".zip" && entry.is_regular_file(ec)) out.push_back(entry.path());
  }
  return out;
}

std::vector<PluginRecord> downloaded_records(const fs::path& downloads) {
  std::vector<PluginRecord> out;
  for (const fs::path& archive : zip_files_in(downloads)) {
    fs::path meta = archive;
    // Appends to the file name without a separator: abc.zip becomes abc.zip.meta.json, the name
    // metadata_path builds from the id. The two must stay the same.
    meta += ".meta.json";
    auto parsed = read_json_file(meta);
    // _local_path is set from the archive found just now and overwrites any value in the metadata
    // file, so a moved downloads folder does no harm.
    if (parsed && parsed->is_object()) {
      (*parsed)["_local_path"] = archive.string();
      out.push_back(PluginRecord::of(std::move(*parsed)));
    } else {
      out.push_back(PluginRecord::of(archive));
    }
  }
  return out;
}

// Bundled packages are not listed. A package present in both roots appears twice, the user
// folder's first.
std::vector<PluginRecord> installed_package_folders(const PluginFolders& folders) {
  std::vector<PluginRecord> out;
  for (const fs::path& root : {folders.user_plugins, folders.plugins})
    for (const auto& entry : entries_of(root))
      if (is_folder(entry.path()) && !skipped_folder_name(entry.path().filename().string()))
        out.push_back(PluginRecord::of(entry.path()));
  return out;
}

// Equal versions give false. Versions are ordered by number and not as text, so 1.10.0 is newer
// than 1.9.0.
bool plugin_version_is_newer(const std::string& latest, const std::string& current) {
  try {
    return is_newer_version(latest, current);
  } catch (const std::exception&) {
    return false;
  }
}

fs::path metadata_path(const fs::path& downloads, const std::string& id) { return downloads / (id + ".zip.meta.json"); }

// For abc this is .abc.zip.meta.json.pending, which downloaded_records does not read, so a running
// download leaves the listed metadata unchanged.
fs::path pending_metadata_path(const fs::path& downloads, const std::string& id) {
  return downloads / ("." + id + ".zip.meta.json.pending");
}

void settle_download_metadata(const fs::path& archive, bool succeeded) {
  const fs::path downloads = archive.parent_path();
  const std::string id = archive.stem().string();
  const fs::path pending = pending_metadata_path(downloads, id);
  std::error_code ec;
  // Only the pending file goes. Metadata already in place belongs to the archive of an earlier
  // download and stays.
  if (!succeeded) {
    fs::remove(pending, ec);
    return;
  }
  // Without pending metadata, the file in place would describe the archive that has just been
  // replaced, so it is removed.
  if (fs::is_regular_file(pending, ec))
    fs::rename(pending, metadata_path(downloads, id), ec);
  else
    fs::remove(metadata_path(downloads, id), ec);
}

void write_download_metadata(const fs::path& downloads, const std::string& id, const ordered_json& meta) {
  // Checked before any path is built, because the id becomes part of the file name.
  if (!is_valid_plugin_id(id)) throw std::runtime_error("invalid plug-in id '" + id + "'");
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec) throw std::runtime_error("cannot create " + downloads.string() + ": " + ec.message());
  std::string error;
  if (!write_file_atomic(pending_metadata_path(downloads, id), dump_json(meta, JsonLayout{4, true, ",", ": "}), &error))
    throw std::runtime_error(error);
}

// Refuses before it removes anything. The files are removed one after the other, archive first, so
// a failure on a later one leaves the archive already gone.
void delete_downloaded_archive(const fs::path& downloads, const fs::path& archive) {
  const std::string id = archive.stem().string();
  if (archive.extension() != ".zip" || !is_valid_plugin_id(id) ||
      archive.parent_path().lexically_normal() != downloads.lexically_normal())
    throw std::runtime_error("not a downloaded plug-in archive: " + archive.string());
  for (const char* suffix : {".zip", ".zip.meta.json", ".zip.sig"}) {
    const fs::path file = downloads / (id + suffix);
    std::error_code ec;
    // Absent companions are skipped, so an archive without metadata or signature deletes normally
    // and a call can be repeated after a failure. A dangling link counts as present and is removed
    // itself.
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    fs::remove(file, ec);
    if (ec) throw std::runtime_error("cannot remove " + file.filename().string() + ": " + ec.message());
  }
}

ordered_json plugin_manager_theme() { return theme::section(*theme::document(), {"components", "plugin_manager"}); }

std::optional<std::string> offered_update(const ordered_json& manifest, const std::optional<ordered_json>& entry,
                                          const std::string& local_version, const std::string& app_version,
                                          std::string* why) {
  auto say = [why](std::string text) {
    if (why) *why = std::move(text);
  };
  const auto listed = manifest.is_object() ? manifest.find("versions") : manifest.end();
  // A non-empty list settles the question, and the catalogue is not asked afterwards. With 1.2.0
  // installed and 1.2.0 the best listed version, the answer is none even if the catalogue names
  // 1.3.0.
  if (manifest.is_object() && listed != manifest.end() && listed->is_array() && !listed->empty()) {
    std::optional<ordered_json> best;
    try {
      best = VersionCompatibility::find_best_compatible_version(*listed, app_version);
    } catch (const std::exception& e) {
      say(std::string("the manifest's versions cannot be read (") + e.what() + ")");
      return std::nullopt;
    }
    // A missing result or one without a text version becomes an empty string, which the next test
    // turns into no update.
    const std::string version = best && best->is_object() ? text_member(*best, "version") : std::string();
    if (!version.empty() && plugin_version_is_newer(version, local_version)) {
      say("the newest version of the manifest this application can take");
      return version;
    }
    say("no version of the manifest newer than " + local_version + " can be taken");
    return std::nullopt;
  }
  if (!entry || !entry->is_object()) {
    say("the manifest lists no versions and the catalogue has no entry");
    return std::nullopt;
  }
  // id_text also accepts a version stored as a number. An entry without a version counts as 1.0.0,
  // so it is offered over 0.9.0 but not over 1.0.0.
  const std::string version = entry->contains("version") ? id_text((*entry)["version"]) : std::string("1.0.0");
  if (!plugin_version_is_newer(version, local_version)) {
    say("the catalogue's version " + version + " is not newer than " + local_version);
    return std::nullopt;
  }
  // An absent and a null compatibility both stay nullopt, so is_compatible sees no difference
  // between them.
  std::optional<std::string> compatibility;
  if (entry->contains("compatibility") && !(*entry)["compatibility"].is_null())
    compatibility = id_text((*entry)["compatibility"]);
  try {
    if (!VersionCompatibility::is_compatible(compatibility, app_version)) {
      say(version + " needs another application version (" + *compatibility + ")");
      return std::nullopt;
    }
  } catch (const std::exception& e) {
    say(version + " has a compatibility that cannot be read (" + compatibility.value_or("") + "): " + e.what());
    return std::nullopt;
  }
  say("the catalogue's version, as the manifest lists none");
  return version;
}

namespace {

// Each failed step with the start of its output, then where the log is.
QStringList failure_lines(const std::vector<SetupFailure>& failures) {
  // Two failures with the texts "a\nb" and "c" give the lines a, b, blank, c, blank, and then the
  // log line. Only the last failure's log is named.
  QStringList lines;
  for (const auto& failure : failures) {
    if (!lines.isEmpty()) lines << "";
    lines << QString::fromStdString(failure.text()).split('\n');
  }
  if (!failures.empty())
    lines << "" << "The details of the last failure are in " + QString::fromStdString(failures.back().log.string());
  return lines;
}

}  // namespace

// The success text is set first and replaced when there is a failure, so a report with
// setup_failed false has no lines.
InstalledReport setup_report(const std::string& package, const std::vector<SetupFailure>& failures) {
  InstalledReport report;
  report.text = QString::fromStdString("The setup of " + package + " is complete.");
  if (failures.empty()) return report;
  report.setup_failed = true;
  report.text = QString::fromStdString("The setup of " + package + " did not finish:");
  report.lines = failure_lines(failures);
  return report;
}

InstalledReport installed_report(const std::vector<std::string>& left_out, const std::vector<SetupFailure>& failures) {
  InstalledReport report;
  report.text = "Plugin installed successfully!";
  if (!failures.empty()) {
    report.setup_failed = true;
    report.text = "The plugin is installed, but its setup did not finish:";
    report.lines = failure_lines(failures);
  }
  // The blank line separates the failures from what was left out. After a successful setup there
  // is nothing to separate, and the left-out lines follow the text directly without setting
  // setup_failed.
  if (!left_out.empty() && !report.lines.isEmpty()) report.lines << "";
  for (const auto& line : left_out) report.lines << QString::fromStdString(line);
  return report;
}

}  // namespace quorvel::ui::plugin_manager
