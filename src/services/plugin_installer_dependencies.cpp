// The installed packages' dependencies in the environment: conflicts found
// by resolving requirements together, a package's requirements and archives
// installed and removed, and the start-up check of them all.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>

#include "foundation/python_repr.h"
#include "foundation/text_bounds.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"
#include "services/pyproject_merge.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

// A requirements file in the temporary folder, readable by us only, gone
// when this goes.
class RequirementsFile {
 public:
  // mkstemps replaces the six X in place, which is why the name goes into a writable buffer ending
  // in a zero byte. The 4 is the length of ".txt", the part after the X that it must leave alone.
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
      // A constructor that throws gets no destructor call, so the descriptor and the file are
      // cleaned up here by hand. errno is saved first because close and remove may overwrite it.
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
  // A copy would name the same file, and whichever object went first would delete it under the
  // other.
  RequirementsFile(const RequirementsFile&) = delete;
  RequirementsFile& operator=(const RequirementsFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The files directly in `folder` whose names end in `suffix`, in listing order.
std::vector<fs::path> archives_in(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, and an error while listing ends it with
  // what was found so far. The type check has its own error code, so one odd entry does not stop
  // the loop.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (name.ends_with(suffix) && it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  return files;
}

// The valid registry requirements of one description; refused entries and
// local archives are left out.
std::vector<std::string> registry_requirements(const ordered_json& description) {
  std::vector<std::string> kept;
  const auto list = description.find("pip_dependencies");
  // A list that is too long counts as no list here, whereas checked_entries throws for it. This
  // function feeds the resolve tests, where one bad description must not stop the others from
  // being compared.
  if (list == description.end() || !list->is_array() || list->size() > MAX_REQUIREMENT_ENTRIES) return kept;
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
  // All or nothing: one bad entry throws and the entries parsed before it are lost, so a caller
  // never installs half a list. An absent or null list is valid and gives no entries.
  std::vector<RequirementEntry> entries;
  const auto list = description.find("pip_dependencies");
  if (list == description.end() || list->is_null()) return entries;
  if (!list->is_array()) throw PluginValueError("pip_dependencies is not a list of texts");
  if (list->size() > MAX_REQUIREMENT_ENTRIES)
    throw PluginValueError("pip_dependencies lists " + std::to_string(list->size()) + " entries; at most " +
                           std::to_string(MAX_REQUIREMENT_ENTRIES) + " are taken");
  for (const auto& item : *list) {
    if (!item.is_string())
      throw PluginValueError("Invalid requirement entry " + python_repr(item) + ": it is not a text");
    entries.push_back(parse_requirement_entry(item.get<std::string>(), deps_folder));
  }
  return entries;
}

}  // namespace

// The answer is the exit status of "uv pip show". A time-out or a uv that cannot start also counts
// as not installed, which makes the start-up check attempt an installation rather than skip one.
bool PluginInstaller::_is_package_installed_in_uv(const fs::path& uv_exe, const fs::path& python_path,
                                                  const std::string& package_name) const {
  // The distribution name itself: pip show knows no import names.
  try {
    const QuietRun run = run_quietly({uv_exe.string(), "pip", "show", package_name, "--python", python_path.string()},
                                     fs::path(), timeouts_.query);
    // A cancel has its own handler ahead of the general one, so that it ends the operation instead
    // of being read as "not installed".
    return run.exit_code == 0;
  } catch (const InstallCancelledError&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// Asks uv to compile the requirements into one consistent set, which installs nothing. False means
// any non-zero exit, so a requirement that cannot be found looks the same as a clash; callers have
// to tell the two apart. A time-out throws CommandTimeoutError instead of giving an answer.
bool PluginInstaller::resolves(const fs::path& uv, const fs::path& python, const std::vector<std::string>& requirements,
                               const std::vector<fs::path>& links, std::string* output) {
  // Has to stay alive until the command has ended, as its destructor deletes the file uv reads.
  const RequirementsFile file(layout_.temp_root, requirements);
  std::vector<std::string> cmd{uv.string(), "pip", "compile", file.path().string(), "--python", python.string()};
  // Offline, a requirement is found only among the archives packages carry.
  for (const auto& link : links) cmd.insert(cmd.end(), {"--find-links", link.string()});
  const QuietRun run = run_quietly(cmd, uv_project_dir(), timeouts_.resolve);
  // Filled on success as well as on failure, and it holds standard error too, because run_streamed
  // joins the two streams.
  if (output) *output = run.output;
  return run.exit_code == 0;
}

// Returns the names of the installed packages that cannot live with new_deps; an empty result
// means no conflict was found. Everything is resolved together first, and only if that fails is
// each package tried alone with the new requirements. With three installed packages that is one uv
// run in the good case and four in the bad one.
std::vector<std::string> PluginInstaller::check_dependency_conflicts(const std::vector<std::string>& new_deps,
                                                                     const std::string& plugin_id_to_skip,
                                                                     const std::vector<fs::path>& new_deps_links) {
  if (new_deps.empty()) return {};
  Frame frame("PluginInstaller.check_dependency_conflicts(" + bracketed(new_deps) + ")");
  std::vector<std::string> new_registry;
  for (const auto& entry : new_deps) {
    // Unlike the entries of installed packages, a refused new entry is not skipped: its
    // PluginValueError goes to the caller.
    const RequirementEntry checked = parse_requirement_entry(entry);
    if (checked.kind == RequirementEntry::Kind::Registry) new_registry.push_back(checked.text);
  }
  const fs::path uv = _get_uv_executable();
  const fs::path python = _get_or_create_venv_python();

  // What one installed package brings to the resolve: its registry requirements and, as links, the
  // folder whose archives may satisfy them.
  struct Installed {
    std::string name;
    std::vector<std::string> requirements;
    std::vector<fs::path> links;
  };
  std::vector<Installed> plugin_deps;
  std::vector<fs::path> roots;
  std::error_code ec;
  if (fs::exists(plugins_root_, ec)) roots.push_back(plugins_root_);
  // When both paths name one folder it is searched once.
  if (fs::exists(bundled_plugins_path(), ec) && !same_path(bundled_plugins_path(), plugins_root_))
    roots.push_back(bundled_plugins_path());
  for (const auto& root : roots) {
    for (const auto& file : find_named(root, DESCRIPTION_NAME)) {
      // The package folder is two levels above the description, and "pkg_" is cut out wherever it
      // stands: pkg_foo becomes foo. The search restarts after each cut, so pkgpkg__x first
      // becomes pkg_x and then x.
      std::string name = file.parent_path().parent_path().filename().string();
      for (size_t at; (at = name.find("pkg_")) != std::string::npos;) name.erase(at, 4);
      // A package being replaced must not be held to the requirements of its own installed copy.
      if (name == plugin_id_to_skip) continue;
      const Description d = read_description(file);
      if (d.error) continue;
      auto kept = registry_requirements(d.document);
      if (kept.empty()) continue;
      // Entries are unique by name and the later one replaces the earlier. The bundled folder is
      // searched last, so its package stands for one of the same name in plugins_root_.
      auto it = std::find_if(plugin_deps.begin(), plugin_deps.end(), [&](const Installed& p) { return p.name == name; });
      if (it == plugin_deps.end())
        plugin_deps.push_back({name, std::move(kept), {file.parent_path()}});
      else
        *it = {name, std::move(kept), {file.parent_path()}};
    }
  }
  // With nothing installed to clash with, the new requirements are not resolved on their own here.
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
  // The whole set failed although every pair resolved. For example the new package needs x, one
  // installed package needs y<2 and another y>=2: neither clashes with x, but the three cannot be
  // met together. The placeholder keeps the result from being empty, which would mean "no
  // conflict".
  if (conflicting.empty()) return {"Unknown Plugin"};
  return conflicting;
}

// Collects the normalised names that packages under plugins_root_ still ask for, so that an
// uninstall can leave them in place. Folders inside exclude do not count; no value or an empty
// path excludes nothing. Unreadable descriptions and refused entries are passed over.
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

// Installs one dependency folder: first the listed requirements in a single "uv add", then each
// archive lying beside the description, followed by its post-install commands. A step that fails
// is noted in failures and the next one is still tried, so returning normally does not mean that
// everything was installed. A cancel is noted too, then passed on.
void PluginInstaller::_install_dependencies_to_uv(const fs::path& deps_folder, const PluginProgress& progress) {
  std::error_code ec;
  if (!fs::exists(deps_folder, ec)) return;
  Frame frame("PluginInstaller._install_dependencies_to_uv(" + python_str_repr(deps_folder.string()) + ")");
  Lock lock(*this);
  const fs::path uv = _get_uv_executable();
  // Called for its effect: the environment has to exist before "uv add" works on the project.
  _get_or_create_venv_python();
  const std::vector<std::string> env = uv_environment();
  const fs::path cwd = uv_project_dir();
  const std::string package = package_of(deps_folder).filename().string();
  // What failed here, recorded for the package's card once the folder is done.
  std::vector<SetupFailure> failures;
  // Hands the failures over on every way out, be it the early return, a cancel or the normal end,
  // and with an empty list after a clean run. Declared after lock and failures, it is destroyed
  // before them, so the list is still alive and the lock still held. Its destructor swallows
  // errors because a throw during unwinding would end the program.
  struct Record {
    PluginInstaller& installer;
    const fs::path& folder;
    std::vector<SetupFailure>& failures;
    ~Record() {
      try {
        installer.record_setup_failures(folder, failures);
      } catch (const std::exception&) {
      }
    }
  } record{*this, deps_folder, failures};

  const Description description = read_description(deps_folder / DESCRIPTION_NAME);
  // An unreadable description is noted but does not end the run, so the archives in the folder can
  // still be tried.
  if (description.error) note_unreadable_description(deps_folder, description, failures, progress);

  std::vector<RequirementEntry> entries;
  try {
    entries = checked_entries(description.document, deps_folder);
  } catch (const PluginValueError& e) {
    // Nothing of a package that lists an entry uv would take as an option
    // or a foreign file is installed.
    note_refused_requirements(deps_folder, e.what(), failures, progress, "Installing Dependencies");
    return;
  }

  if (!entries.empty()) {
    std::vector<std::string> texts;
    for (const auto& e : entries) texts.push_back(e.text);
    print(std::string(TAG) + "Adding PyPI packages to project: " + bracketed(texts));
    if (progress) progress("Installing Dependencies", "Resolving packages: " + join(texts, ", ") + "...");
    // All requirements go into one command, so uv settles their versions together; the folder is
    // offered as a source for archives they need.
    std::vector<std::string> cmd{uv.string(), "add"};
    cmd.insert(cmd.end(), texts.begin(), texts.end());
    cmd.insert(cmd.end(), {"--find-links", deps_folder.string()});
    const SetupStep step{"Adding the requirements", shown_command(texts), " to the environment (uv add)"};
    try {
      const auto [code, output] = _run_command_with_progress(cmd, cwd, env, progress, "Installing PyPI Packages",
                                                             timeouts_.install);
      // A failed "uv add" does not return: the archives below may still install.
      if (code != 0)
        note_setup_failure(deps_folder, failures, step, code, "", output,
                           report_of("CalledProcessError", failed_message(cmd, code)));
    } catch (const InstallCancelledError& e) {
      // Noted before it is passed on, so that Record stores the interrupted step while the
      // exception leaves this method.
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), "", current_error_report());
      throw;
    } catch (const CommandTimeoutError& e) {
      // A time-out carries what the command printed up to then, which the general handler below
      // has no access to.
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), e.output, current_error_report());
    } catch (const std::exception& e) {
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), "", current_error_report());
    }
  }

  // Wheels come first, then .tar.gz, then .zip; within one suffix the order is that of the folder
  // listing.
  std::vector<fs::path> archives = archives_in(deps_folder, ".whl");
  for (const char* suffix : {".tar.gz", ".zip"}) {
    const auto more = archives_in(deps_folder, suffix);
    archives.insert(archives.end(), more.begin(), more.end());
  }
  const fs::path python = _get_or_create_venv_python();
  // Asked once for the whole folder. It governs the post-install commands only; the archives are
  // installed whatever the answer.
  const bool trusted = may_run_post_install(deps_folder);
  for (const auto& archive : archives) {
    const std::string name = archive.filename().string();
    // What is running now, as the failure names it.
    SetupStep step{"The installation of " + name + " (uv pip install)", "", ""};
    try {
      print(std::string(TAG) + "Installing local dependency: " + name);
      if (progress) progress("Installing Dependencies", "Installing local file: " + name + "...");
      const std::vector<std::string> cmd{uv.string(), "pip", "install", archive.string(), "--python", python.string(),
                                         "--find-links", deps_folder.string()};
      const auto [code, out] = _run_command_with_progress(cmd, cwd, env, progress, "Installing " + name,
                                                          timeouts_.install);
      // The post-install commands of an archive that did not install are skipped, and the loop
      // goes on with the next archive.
      if (code != 0) {
        note_setup_failure(deps_folder, failures, step, code, "", out,
                           report_of("CalledProcessError", failed_message(cmd, code)));
        continue;
      }
      print(std::string(TAG) + "Successfully installed " + name);
      step = {"The post-install commands", "", " of " + name};
      // Commands are looked up by the archive's file name, so each archive runs only those listed
      // for it.
      const auto commands = post_install_commands(description.document, name);
      if (commands.empty()) continue;
      if (!trusted) {
        print(std::string(TAG) + "Not running the post-install commands of " + name + ": " + package +
              " was not installed from a verified archive");
        continue;
      }
      run_post_install(deps_folder, name, commands, python, progress, step);
    } catch (const InstallCancelledError& e) {
      // What was left of the folder is not done either.
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), "", current_error_report());
      throw;
    } catch (const CommandTimeoutError& e) {
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), e.output, current_error_report());
    } catch (const CommandFailedError& e) {
      // A failed command brings its own exit status, so the status is recorded and the message
      // text is left empty.
      note_setup_failure(deps_folder, failures, step, e.exit_code, "", e.output, current_error_report());
    } catch (const std::exception& e) {
      note_setup_failure(deps_folder, failures, step, std::nullopt, e.what(), "", current_error_report());
    }
  }
}

// Reports one unreadable description in up to three places: the log, the progress display if there
// is one, and the failure list. Requires description.error to be set, since it is dereferenced
// unchecked. Storing the list is left to the caller.
void PluginInstaller::note_unreadable_description(const fs::path& deps_folder, const Description& description,
                                                  std::vector<SetupFailure>& failures, const PluginProgress& progress) {
  const fs::path package = package_of(deps_folder);
  // Worked out from the two paths alone, without touching the disk: package /p/pkg_foo and file
  // /p/pkg_foo/d/x.json give d/x.json.
  const std::string file = (deps_folder / DESCRIPTION_NAME).lexically_relative(package).generic_string();
  print(std::string(TAG) + "Failed to load dependency config: " + *description.error);
  if (progress)
    progress("Installing Dependencies", "The install description " + file + " of " + package.filename().string() +
                                            " cannot be read");
  note_setup_failure(deps_folder, failures,
                     {"The install description " + file, "", " of " + package.filename().string(), "cannot be read"},
                     std::nullopt, description.reason, "", report_of("ValueError", *description.error));
}

// Callers must give the folder up after this call, because the recorded text says that nothing of
// it was installed. _install_dependencies_to_uv returns and the start-up check goes on to the next
// folder. The title is a parameter because the two report under different headings.
void PluginInstaller::note_refused_requirements(const fs::path& deps_folder, const std::string& error,
                                                std::vector<SetupFailure>& failures, const PluginProgress& progress,
                                                const std::string& title) {
  const std::string package = package_of(deps_folder).filename().string();
  const std::string why = "Refused the dependencies of " + package + ": " + error;
  print(TAG + why);
  // Only the progress display gets the shortened text; the log and the failure record keep the
  // whole error.
  if (progress) progress(title, excerpt(why, 400, 100));
  note_setup_failure(deps_folder, failures, {"The dependency list of " + package, "", ""}, std::nullopt,
                     "nothing of it was installed: " + error, "", report_of("ValueError", why));
}

// Removes the requirements that no other package under plugins_root_ lists. It needs the
// description, so it has to run while deps_folder is still on disk; without the folder it does
// nothing. Problems with single entries are printed and the rest carries on.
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
      // Two entries for one distribution, such as requests>=2 and requests<3, give one candidate.
      if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
    } catch (const PluginValueError& e) {
      print(std::string(TAG) + "Ignoring " + e.what());
    }
  }
  // The package being removed is excluded, as its own list would otherwise mark each of its
  // requirements as still in use.
  const std::set<std::string> active = _get_all_active_dependencies(plugin_path);

  // uv remove fails as a whole for a name the project does not record, so
  // only recorded names go to it, as the project writes them.
  std::map<std::string, std::string> recorded;
  try {
    for (const auto& dep : parse_dependencies(read_project_text(uv_project_dir() / "pyproject.toml"))) {
      try {
        const RequirementEntry e = parse_requirement_entry(dep);
        // Keyed by normalised name so that differences in spelling do not hide a match. The value
        // is what uv is given: the bare distribution name for a registry requirement, the recorded
        // text for other kinds. For a name recorded twice, emplace keeps the first.
        recorded.emplace(e.normalized_name, e.kind == RequirementEntry::Kind::Registry ? e.distribution : dep);
      } catch (const PluginValueError&) {
      }
    }
  } catch (const std::exception& e) {
    // If the project file cannot be read, recorded stays empty, so each candidate is kept and
    // nothing is removed.
    print(std::string(TAG) + "Could not read the environment's project file: " + e.what());
  }
  std::vector<std::string> removal;
  for (const auto& name : candidates) {
    // Being shared wins over being recorded. With candidates a, b and c, a in use elsewhere, and a
    // and b recorded, only b is removed; a and c are each reported as left alone.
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

// The start-up pass has two parts under one lock: a resolve of all requirements together, which
// only warns, and then a check of each dependency folder that installs what is absent. Folders
// whose setup failed before are reported, not run. On the way out failed_setups_ is rebuilt from
// the stored records, which is how the failures of this pass reach it.
void PluginInstaller::check_all_plugins_dependencies(const PluginProgress& progress) {
  Frame frame("PluginInstaller.check_all_plugins_dependencies()");
  if (progress) progress("Startup", "Checking environment...");
  Lock lock(*this);
  failed_setups_.clear();
  // The packages whose failed setup changed since it failed.
  std::set<std::string> changed;
  // Has to run after the folder loop, which fills changed and may store new records.
  auto take_failed_setups = [&] {
    failed_setups_ = recorded_setup_failures(plugins_root_);
    for (auto& package : failed_setups_) package.changed_since = changed.count(package.package) > 0;
  };
  fs::path python, uv;
  try {
    python = _get_or_create_venv_python();
    uv = _get_uv_executable();
  } catch (const InstallCancelledError&) {
    throw;
  } catch (const std::exception& e) {
    // Without an environment nothing can be checked, but failures recorded earlier are still
    // listed. None is marked as changed, since no folder was compared.
    print(std::string(TAG) + "Cannot check dependencies: " + e.what());
    failed_setups_ = recorded_setup_failures(plugins_root_);
    return;
  }
  std::vector<fs::path> folders;
  std::error_code ec;
  if (fs::exists(plugins_root_, ec)) folders.push_back(plugins_root_);
  if (fs::exists(bundled_plugins_path(), ec) && !same_path(bundled_plugins_path(), plugins_root_))
    folders.push_back(bundled_plugins_path());
  if (fs::exists(nodes_default_path(), ec)) folders.push_back(nodes_default_path());
  forget_failures_of_missing_packages();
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
      // A folder is passed to uv once, even if the search finds it again; repeated requirements
      // are left in the list.
      if (std::find(links.begin(), links.end(), file.parent_path()) == links.end()) links.push_back(file.parent_path());
    }
  }
  if (!all_requirements.empty()) {
    try {
      std::string output;
      if (!resolves(uv, python, all_requirements, links, &output)) {
        // A requirement that is not installed and that nothing provides
        // fails the resolve alone: it is absent, no conflict; a conflict is
        // only said of what is left.
        std::vector<std::string> absent, rest;
        for (const auto& requirement : all_requirements) {
          // A requirement several packages list is tested again only if it was not already found
          // absent.
          if (std::find(absent.begin(), absent.end(), requirement) != absent.end()) continue;
          const std::string name = parse_requirement_entry(requirement).distribution;
          // The resolve runs only for a requirement that is not installed, which spares a uv run
          // for each installed one.
          if (!_is_package_installed_in_uv(uv, python, name) && !resolves(uv, python, {requirement}, links))
            absent.push_back(requirement);
          else
            rest.push_back(requirement);
        }
        // With a, b<2 and b>=2, where nothing provides a, the rest still fails and the conflict is
        // reported. With a and c, the rest resolves and only a is named as absent. If rest is
        // empty, there is nothing left that could clash and no further resolve is run.
        if (!absent.empty() && (rest.empty() || resolves(uv, python, rest, links))) {
          print(std::string(TAG) + "Not installed, and nothing to install it from: " + join(absent, ", "));
        } else {
          // The output comes from the first resolve of the full list; the later calls do not ask
          // for theirs.
          print(std::string(TAG) + "WARNING: Global dependency conflict detected in current environment:\n" + output);
          if (progress) progress("Startup", "Warning: Plugins have conflicting dependencies.");
        }
      }
    } catch (const CommandTimeoutError& e) {
      // A time-out gives up the global test only; the folders below are still checked one by one.
      print(std::string(TAG) + "WARNING: " + e.what());
      log_error(e.output, "", current_error_report());
    }
  }

  // The folders are gathered before the first installation, so what gets installed does not affect
  // the walk.
  std::vector<fs::path> dependency_folders;
  for (const auto& folder : folders) {
    const auto found = find_named(folder, DEPENDENCY_FOLDER_NAME);
    dependency_folders.insert(dependency_folders.end(), found.begin(), found.end());
  }
  for (const auto& deps : dependency_folders) {
    // The search goes by name, so a plain file with the folder's name can turn up here.
    if (!fs::is_directory(deps, ec)) continue;
    const std::string name = deps.parent_path().filename().string();
    if (progress) progress("Startup", "Checking dependencies for " + name + "...");
    try {
      Frame package_frame("checking " + python_str_repr(deps.string()));
      // A setup that failed is not run again at a start, even on a new
      // copy of the package or in a new environment: it may take minutes,
      // and a start has no window to show it in nor a Cancel to stop it.
      // It is named once the window shows, and run again from its card.
      bool recorded = false;
      const auto standing = standing_setup_failures(deps, &recorded);
      // There are three cases: standing holds failures that still apply; recorded without standing
      // means the package or environment changed since; neither means no earlier failure, and the
      // check goes on. The first two both skip the folder and differ in the message and in the
      // changed mark.
      if (standing || recorded) {
        if (standing)
          print(std::string(TAG) + "The setup of " + name +
                " failed before and is not tried again until the package or the environment changes: " +
                standing->front());
        else
          print(std::string(TAG) + "The setup of " + name +
                " failed before; the package or the environment changed since. It is not run at start: Retry Setup "
                "on its card runs it again");
        // The key must have the form stored in the records, because take_failed_setups compares it
        // with their package field.
        if (!standing) changed.insert(record_key(package_of(deps)));
        if (progress) progress("Startup", "The setup of " + name + " failed before: not tried again");
        continue;
      }
      std::vector<SetupFailure> failures;
      const Description description = read_description(deps / DESCRIPTION_NAME);
      // No progress callback is passed, so at start-up an unreadable description is only printed
      // and noted.
      if (description.error) note_unreadable_description(deps, description, failures, nullptr);
      std::vector<RequirementEntry> entries;
      try {
        entries = checked_entries(description.document, deps);
      } catch (const PluginValueError& e) {
        note_refused_requirements(deps, e.what(), failures, progress, "Startup");
        // Stored here because the folder is skipped and _install_dependencies_to_uv, which would
        // store it, is not reached.
        record_setup_failures(deps, failures);
        continue;
      }
      // One absent requirement is enough, because the installation always handles the whole
      // folder. Stopping at the first saves a uv run for each remaining entry.
      bool missing = false;
      for (const auto& entry : entries) {
        if (!_is_package_installed_in_uv(uv, python, entry.distribution)) {
          missing = true;
          break;
        }
      }
      // Archives are looked at only when every listed requirement is present; otherwise the folder
      // is already due for installation.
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
      if (!missing) {
        // Only an unreadable description can be in the list at this point. When something is
        // absent the list is dropped instead, as the installation reads the description again and
        // records its own failures.
        if (!failures.empty()) record_setup_failures(deps, failures);
        continue;
      }
      print(std::string(TAG) + "Installing missing dependencies for " + name + "...");
      if (progress) progress("Startup", "Installing dependencies for " + name + "...");
      _install_dependencies_to_uv(deps, progress);
    } catch (const InstallCancelledError&) {
      // The interrupted installation has already stored its failure while unwinding, so the list
      // taken here includes it.
      take_failed_setups();
      throw;
    } catch (const std::exception& e) {
      // One package's trouble never keeps the others from their check.
      print(std::string(TAG) + "Dependency check failed for " + name + ": " + e.what());
      log_error("", "", current_error_report());
    }
  }
  take_failed_setups();
}

// Runs the setup of one package again, including one that the start-up check refuses to repeat.
// Failed steps are recorded by _install_dependencies_to_uv and not thrown, so the caller has to
// look at the failures to learn the outcome.
void PluginInstaller::retry_setup(const fs::path& package, const PluginProgress& progress) {
  Frame frame("PluginInstaller.retry_setup(" + python_str_repr(package.string()) + ")");
  setup_failures_.clear();
  std::error_code ec;
  // Only the parent is resolved, so a root reached through a link still matches, while the
  // package's own last component stays as given for the link test below.
  const fs::path parent = fs::weakly_canonical(fs::absolute(package, ec).parent_path(), ec);
  auto is = [&](const fs::path& root) { return parent == fs::weakly_canonical(root, ec); };
  // The path must name a real folder directly inside one of the three roots; symlink_status does
  // not follow a link, so a linked pkg_ folder is refused. A trailing slash is refused as well:
  // the filename of /p/pkg_foo/ is empty and lacks the prefix.
  if (!package.filename().string().starts_with("pkg_") || !fs::is_directory(fs::symlink_status(package, ec)) ||
      !(is(plugins_root_) || is(bundled_plugins_path()) || is(nodes_default_path())))
    throw PluginValueError("Cannot set up " + package.string() + ": it is no package folder (pkg_*) of " +
                           plugins_root_.string() + " or of the installation");
  Lock lock(*this);
  print(std::string(TAG) + "Setting up " + package.filename().string() + " again");
  // A package may hold several dependency folders, and each is installed and recorded on its own.
  for (const auto& folder : find_named(package, DEPENDENCY_FOLDER_NAME)) {
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    try {
      _install_dependencies_to_uv(folder, progress);
    } catch (const InstallCancelledError&) {
      // A cancel skips the remaining folders and returns normally, unlike in the start-up check.
      // The interrupted step has already been recorded by then.
      break;
    }
  }
}

}  // namespace quorvel
