// The node catalogue all_nodes.json: every definition of the four package
// roots, with its root-prefixed `type` and its file's `package_version`.

#include <array>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_writer.h"
#include "foundation/plugin_packages.h"
#include "foundation/regular_file.h"

namespace quorvel {
namespace {

struct PackageRoot {
  const char* key;
  const char* prefix;
  bool walk_each_package;  // plug-in roots: each folder directly inside, separately
};

constexpr std::array<PackageRoot, 4> SOURCE_ROOTS{{
    {data_keys::NODES_DEFAULT, "default.", false},
    {data_keys::NODES_PLUGINS, "plugins.", true},
    {data_keys::USER_PLUGINS, "plugins.", true},
    {data_keys::CUSTOM_NODES, "custom.", false},
}};

constexpr std::array<std::string_view, 7> IGNORED_DIRS{
    "compiled", "managers", "external_libs", "resources", "locales", "icons", "languages"};

bool is_pruned(const std::string& name) {
  if (!name.empty() && name.front() == '_') return true;
  for (auto ignored : IGNORED_DIRS)
    if (name == ignored) return true;
  return false;
}

// Top-down, depth first, directory order; folders that cannot be listed and
// links to folders are not entered.
void walk(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    std::error_code type_ec;
    if (it->is_directory(type_ec)) {
      if (!is_pruned(name) && !it->is_symlink(type_ec)) subfolders.push_back(p);
    } else if (name.ends_with(".json")) {
      out.push_back(p);
    }
  }
  for (const auto& sub : subfolders) walk(sub, out);
}

}  // namespace

std::vector<fs::path> DataManager::find_json_files(const fs::path& directory) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) return out;
  walk(directory, out);
  return out;
}

void DataManager::process_node_file(const fs::path& json_file, const std::string& prefix,
                                    ordered_json& data, std::unordered_set<std::string>& seen) {
  data_store_internal::process_node_file(json_file, prefix, data, seen, nullptr);
}

namespace data_store_internal {

void process_node_file(const fs::path& json_file, const std::string& prefix, ordered_json& data,
                       std::unordered_set<std::string>& seen, const DefinitionFilter& left_out) {
  try {
    std::string error;
    // Bounded as every plug-in JSON read is: a huge file costs no start-up.
    auto file = read_json_file(json_file, &error, nullptr, MAX_PLUGIN_JSON_BYTES);
    if (!file) throw std::runtime_error(error);
    if (!file->is_object()) throw std::runtime_error("the top level is not an object");
    const ordered_json version = file->contains("version") ? (*file)["version"] : ordered_json("1.0.0");
    ordered_json nodes = file->contains("nodes") ? std::move((*file)["nodes"]) : ordered_json::array();
    if (!nodes.is_array()) {
      if ((nodes.is_object() || nodes.is_string()) && nodes.empty()) return;
      throw std::runtime_error("'nodes' is not a list");
    }
    ordered_json& list = data["nodes"];
    for (auto& node : nodes) {
      if (!node.is_object()) throw std::runtime_error("a node definition is not an object");
      node["package_version"] = version;
      std::optional<std::string> catalogue_id = catalogue_identifier(node, prefix);
      if (!catalogue_id) {
        list.push_back(std::move(node));
        continue;
      }
      const bool declared_before = seen.count(*catalogue_id) > 0;
      if (left_out) {
        if (auto why = left_out(*catalogue_id)) {
          std::cout << "Leaving out the node type '" << *catalogue_id << "' of '" << json_file.string()
                    << "': " << *why << "." << std::endl;
          continue;
        }
      }
      if (declared_before) continue;
      seen.insert(*catalogue_id);
      node["type"] = std::move(*catalogue_id);
      list.push_back(std::move(node));
    }
  } catch (const std::exception& e) {
    std::cout << "Error reading file '" << json_file.string() << "': " << e.what() << ". Skipping."
              << std::endl;
  }
}

void build_catalogue() {
  const auto catalogue = lookup_data_file(data_keys::NODES);
  if (!catalogue) {
    std::cout << "Error: Path for 'nodes' (all_nodes.json) is not defined." << std::endl;
    return;
  }
  ordered_json data = ordered_json::object();
  data["nodes"] = ordered_json::array();
  std::unordered_set<std::string> seen;
  const fs::path catalogue_path = catalogue->lexically_normal();
  auto process_all = [&](const fs::path& folder, const char* prefix, const DefinitionFilter& left_out) {
    for (const auto& file : DataManager::find_json_files(folder)) {
      if (file.lexically_normal() == catalogue_path) continue;
      process_node_file(file, prefix, data, seen, left_out);
    }
  };
  // Where the module loader looks for a type's code.
  std::vector<fs::path> code_roots;
  for (const char* key : {data_keys::USER_PLUGINS, data_keys::NODES_PLUGINS, data_keys::NODES_DEFAULT})
    if (auto folder = lookup_data_file(key)) code_roots.push_back(*folder);
  try {
    for (const auto& root : SOURCE_ROOTS) {
      const auto folder = lookup_data_file(root.key);
      std::error_code ec;
      if (!folder || !fs::exists(*folder, ec)) continue;
      if (!root.walk_each_package) {
        process_all(*folder, root.prefix, nullptr);
        continue;
      }
      // Each package in the order it declared its node types (throws when
      // the root exists but cannot be listed: that fails the build). A
      // definition whose code the program would take from another package
      // is not this package's to list.
      // A type declared again inside one package is dropped without a word;
      // another package's declaration of it is named.
      std::unordered_map<std::string, std::string> declared_by;
      std::string unordered;
      const auto packages = plugin_packages_in_order(*folder, &unordered);
      if (!unordered.empty()) diagnostic() << "[DataManager] Packages in listing order: " << unordered;
      for (const auto& package : packages) {
        const std::string name = package.filename().string();
        process_all(package, root.prefix, [&](const std::string& type) -> std::optional<std::string> {
          if (seen.count(type)) {
            const auto first = declared_by.find(type);
            if (first == declared_by.end() || first->second == name) return std::nullopt;
            return "the package " + first->second + " declared it first";
          }
          const auto code = node_code_package(type, code_roots);
          if (code && *code != name) return "its code is the package " + *code + "'s, not " + name + "'s";
          declared_by.emplace(type, name);
          return std::nullopt;
        });
      }
    }
    // Written beside and renamed into place: readers (and other processes
    // sharing the user folder) never see a missing or half-written catalogue.
    std::string error;
    if (!write_file_atomic(*catalogue, dump_json(data, JSON_DATA_FILE), &error))
      throw std::runtime_error(error);
    DataManager::clear_cache(data_keys::NODES);
  } catch (const std::exception& e) {
    // A failed build leaves no catalogue rather than a stale one.
    std::error_code ec;
    fs::remove(*catalogue, ec);
    std::cout << "Error creating '" << catalogue->string() << "': " << e.what() << std::endl;
  }
}

}  // namespace data_store_internal

void DataManager::create_nodes_json() {
  data_file(data_keys::NODES);  // the store's set-up first
  data_store_internal::build_catalogue();
}

void DataManager::reload_nodes() {
  try {
    create_nodes_json();
    clear_cache(data_keys::NODES);
    Q_EMIT signals().data_updated(QString::fromLatin1(data_keys::NODES));
  } catch (const std::exception& e) {
    std::cout << "[DataManager] Error reloading nodes: " << e.what() << std::endl;
  }
}

}  // namespace quorvel
