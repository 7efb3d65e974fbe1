// Installing and removing a package: its work folders, the package copied
// with its links checked, its manifest, the new copy put in the place of the
// old one, and the trash names of copies that cannot be deleted at once.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "foundation/node_type_parts.h"
#include "foundation/python_repr.h"
#include "services/plugin_archive.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"
#include "services/security/signature_verifier.h"

namespace quorvel {

using namespace plugin_installer_internal;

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

void PluginInstaller::install(const fs::path& source, const PluginProgress& progress) {
  Frame frame("PluginInstaller.install(" + python_str_repr(source.string()) + ")");
  left_out_nodes_.clear();
  setup_failures_.clear();
  try {
    install_package(source, progress);
  } catch (const InstallCancelledError&) {
    // Told to stop before the package was copied: nothing changed.
    throw InstallCancelledError(INSTALL_CANCELLED_TEXT);
  }
}

void PluginInstaller::install_package(const fs::path& source, const PluginProgress& progress) {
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
    if (entry.path().filename().string().starts_with("pkg_") && entry.symlink_status().type() == fs::file_type::directory)
      packages.push_back(entry.path());
  }
  if (packages.empty()) throw PluginValueError("No plugin package (pkg_*) found in source.");
  std::sort(packages.begin(), packages.end());
  const fs::path package = packages.front();
  const std::string package_folder = package.filename().string();
  const std::string plugin_name_clean = package_folder.substr(4);
  // The folder's name is the module path its node types and their code are
  // found by: one that is none would install nodes that can never run.
  if (!is_node_type_part(plugin_name_clean))
    throw PluginValueError("Cannot install " + python_str_repr(package_folder) +
                           ": its name is no module name, so its nodes could never run (after \"pkg_\" it may "
                           "hold only the letters A-Z and a-z, digits and \"_\").");
  const std::string plugin_id = source.stem().string();
  if (is_archive) check_ownership(source.filename().string(), package_folder, plugin_id);

  std::vector<std::string> new_pip_deps;
  std::vector<fs::path> links;
  for (const auto& file : find_named(package, DESCRIPTION_NAME)) {
    // One that cannot be read, or whose list is no list or too long, is
    // the setup's failure, said once the package is in.
    const Description d = read_description(file);
    if (d.error) continue;
    const auto list = d.document.find("pip_dependencies");
    if (list == d.document.end() || !list->is_array() || list->size() > MAX_REQUIREMENT_ENTRIES) continue;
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

  if (stop_requested()) throw InstallCancelledError(INSTALL_CANCELLED_TEXT);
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
  // What failed in the setup of the copy just replaced is no longer so.
  forget_setup_failures(package_folder);

  // The package is in: a cancel from here on stops its setup, which is
  // then one of its failed steps.
  try {
    for (const auto& folder : find_named(dest, DEPENDENCY_FOLDER_NAME)) {
      if (fs::is_directory(fs::symlink_status(folder, ec))) _install_dependencies_to_uv(folder, progress);
    }
  } catch (const InstallCancelledError&) {
    if (progress) progress(title, "Setup cancelled.");
    return;
  }
  if (progress) progress(title, "Installation complete!");
}

void PluginInstaller::uninstall(const fs::path& plugin_dir) {
  Frame frame("PluginInstaller.uninstall(" + python_str_repr(plugin_dir.string()) + ")");
  print(std::string(TAG) + "Uninstalling plugin from: " + plugin_dir.string());
  Lock lock(*this);
  fs::path folder = plugin_dir.lexically_normal();
  if (!folder.empty() && folder.filename().empty()) folder = folder.parent_path();
  std::error_code ec;
  const fs::path parent = fs::absolute(folder, ec).parent_path();
  const bool is_package_place = !folder.empty() && folder.filename().string().starts_with("pkg_") &&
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
  forget_setup_failures(folder.filename().string());
}

}  // namespace quorvel
