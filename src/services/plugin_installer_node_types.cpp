// The node types a new package may declare: a type belongs to the package
// that declared it first, and a definition whose code would be another
// package's is left out of the installed copy.

#include <map>

#include "foundation/data_manager.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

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

}  // namespace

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
      std::string why;
      packages = plugin_packages_in_order(root, &why);
      if (!why.empty()) print(std::string(TAG) + "Packages of " + root.string() + " in listing order: " + why);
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

}  // namespace quorvel
