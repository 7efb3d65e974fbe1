// The record of loaded node modules (module name -> file) and the plug-in
// preload that fills it. The UI thread and the compile thread both change it.

#include <mutex>
#include <unordered_map>

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"

namespace quorvel {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, fs::path>> entries;  // first registration order
  std::unordered_map<std::string, size_t> index;
};

Registry& registry() {
  static Registry* r = new Registry;  // compile threads may still register at exit
  return *r;
}

// pathlib's stem: the name without its last suffix (".py" alone has none).
std::string stem_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name;
  return name.substr(0, dot);
}

// Files directly in `folder` whose name ends in `suffix`, in listing order.
// A folder that cannot be listed throws: the preload reports it to its caller.
std::vector<fs::path> files_with_suffix(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code ec;
    if (entry.is_directory(ec)) continue;
    if (entry.path().filename().string().ends_with(suffix)) out.push_back(entry.path());
  }
  return out;
}

// Dotted folder names of `file` below `base` (file name excluded), or nullopt
// when the file does not lie below it.
std::optional<std::string> relative_parts(const fs::path& file, const fs::path& base) {
  const fs::path rel = file.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string out;
  for (const auto& part : rel.parent_path()) {
    if (part.empty() || part == ".") continue;
    out += part.string() + ".";
  }
  return out;
}

}  // namespace

void DataManager::register_bytecode_path(const std::string& module_name, const fs::path& path) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.index.find(module_name); it != r.index.end()) {
    r.entries[it->second].second = path;
    return;
  }
  r.index.emplace(module_name, r.entries.size());
  r.entries.emplace_back(module_name, path);
}

std::vector<std::pair<std::string, fs::path>> DataManager::get_loaded_bytecode_paths() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.entries;
}

void DataManager::clear_bytecode_registry() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
  r.index.clear();
}

void DataManager::preload_all_plugin_modules() {
  const Constants& c = constants();
  data_store_internal::preload_plugin_modules(c.PLUGINS_PATH, c.USER_PLUGINS_PATH, c.CONFIG_PATH);
}

namespace data_store_internal {

void preload_plugin_modules(const fs::path& plugins_root, const fs::path& user_plugins_root,
                            const fs::path& config_root) {
  const fs::path roots[] = {plugins_root, user_plugins_root};
  for (const auto& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    const bool is_user_root = root == user_plugins_root;
    for (const auto& entry : fs::directory_iterator(root)) {
      std::error_code type_ec;
      const fs::path package = entry.path();
      const std::string package_name = package.filename().string();
      if (!entry.is_directory(type_ec) || !package_name.starts_with("pkg_")) continue;

      auto register_file = [&](const fs::path& file, const char* folder_name) {
        const std::string stem = stem_of(file.filename().string());
        if (!is_user_root) {
          auto parts = relative_parts(file, config_root);
          if (!parts) return;
          DataManager::register_bytecode_path("Quorvel.config." + *parts + stem, file);
          return;
        }
        auto parts = relative_parts(file, user_plugins_root);
        const std::string name = parts ? "user_plugins." + *parts + stem
                                       : "user_plugins." + package_name + "." + folder_name + "." + stem;
        DataManager::register_bytecode_path(name, file);
      };

      const fs::path managers = package / "managers";
      if (fs::exists(managers, ec))
        for (const auto& file : files_with_suffix(managers, ".pyd")) register_file(file, "managers");
      const fs::path compiled = package / "compiled";
      if (fs::exists(compiled, ec)) {
        for (const auto& file : files_with_suffix(compiled, ".node")) register_file(file, "compiled");
        for (const auto& file : files_with_suffix(compiled, ".py")) register_file(file, "compiled");
      }
    }
  }
}

}  // namespace data_store_internal

}  // namespace quorvel
