// The owners record: which plug-in id installed which package folder, read,
// checked before an archive replaces a folder, and written after.

#include <algorithm>

#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

std::map<std::string, std::string> read_package_owners(const fs::path& plugins_root, std::string* why) {
  std::map<std::string, std::string> owners;
  for (auto& [folder, id] : read_package_owner_entries(plugins_root, why)) owners.emplace(folder, std::move(id));
  return owners;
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

}  // namespace quorvel
