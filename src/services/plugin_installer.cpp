// The installer object: its command time-outs from the settings, its
// construction, folders, printing and failure log, and the clean-up of
// trash folders. Its other operations are in plugin_installer_*.cpp.

#include <cmath>
#include <iostream>

#include "foundation/data_manager.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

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

// ---- housekeeping -------------------------------------------------------------------------------

void PluginInstaller::cleanup_trash() {
  Lock lock(*this);
  std::error_code ec;
  if (!fs::exists(plugins_root_, ec)) return;
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(plugins_root_)) entries.push_back(entry);
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(TRASH_PREFIX)) continue;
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
