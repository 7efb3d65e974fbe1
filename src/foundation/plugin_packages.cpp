/*
 * Reads the owners record of a plug-in root, puts the root's package folders in the order it
 * gives, and finds the package that holds a node type's code. The record's entries feed
 * plugin_packages_in_order, which moves the folders they name to the front. The code search does
 * not use the record: it turns the parts of a type into a folder path and looks for a module
 * there. No result is kept between calls, so each one reads the disk again.
 */
#include "foundation/plugin_packages.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/data_store_internal.h"
#include "foundation/json_truth.h"
#include "foundation/node_type_parts.h"
#include "foundation/regular_file.h"

namespace quorvel {
namespace {

using ordered_json = nlohmann::ordered_json;

// Keeps empty parts and gives at least one part: "a..b" becomes "a", "", "b". node_code_package
// relies on this, as the empty part then fails is_node_type_part and the type is refused.
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// Whether `folder` holds a file whose name up to its first "." is `stem`
// (a source module, or an extension module with its tag).
bool holds_module(const fs::path& folder, const std::string& stem) {
  // A folder that is missing or cannot be opened sets `ec` and yields the end iterator, so it
  // counts as holding no module instead of throwing.
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // The stem must end at the name's end or at a dot: "echo" matches "echo.py" but not
    // "echo_two.py".
    if (name.starts_with(stem) && (name.size() == stem.size() || name[stem.size()] == '.') &&
        it->is_regular_file(type_ec))
      return true;
  }
  return false;
}

bool holds_code(const fs::path& package, const fs::path& inner, const std::string& stem) {
  for (const char* kind : {"managers", "compiled"})
    if (holds_module(package / inner / kind, stem)) return true;
  return false;
}

}  // namespace

fs::path package_owners_path(const fs::path& plugins_root) { return plugins_root / ".package_owners.json"; }

std::vector<std::pair<std::string, std::string>> read_package_owner_entries(const fs::path& plugins_root,
                                                                            std::string* why) {
  std::vector<std::pair<std::string, std::string>> owners;
  const fs::path file = package_owners_path(plugins_root);
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone goes on to the read
  // below instead of passing for an absent record.
  if (!fs::exists(fs::symlink_status(file, ec))) return owners;
  std::string error;
  const auto doc = data_store_internal::read_json_file(file, &error, nullptr, MAX_PLUGIN_JSON_BYTES);
  if (!doc || !doc->is_object()) {
    if (why)
      *why = "the owners record " + file.string() + " cannot be read: " + (doc ? "it holds no JSON object" : error);
    return owners;
  }
  for (const auto& [folder, id] : doc->items()) {
    // Only what names one package folder of the root and one plug-in id.
    if (!folder.starts_with("pkg_") || folder.find_first_of("/\\") != std::string::npos || !id.is_string() ||
        id.get_ref<const std::string&>().empty())
      continue;
    owners.emplace_back(folder, id.get<std::string>());
  }
  return owners;
}

std::vector<fs::path> plugin_packages_in_order(const fs::path& plugins_root, std::string* why) {
  std::vector<fs::path> listed;
  std::error_code ec;
  if (!fs::exists(plugins_root, ec)) return listed;
  for (const auto& entry : fs::directory_iterator(plugins_root)) {
    std::error_code type_ec;
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory(type_ec) || name.empty() || name.front() == '_') continue;
    listed.push_back(entry.path());
  }
  std::vector<fs::path> ordered;
  // Each folder found is taken out of `listed`, so a package comes out once. With pkg_a, pkg_b and
  // pkg_c listed and a record naming pkg_c, pkg_x and pkg_a, the result is pkg_c, pkg_a, pkg_b.
  // The comparison is on whole paths, which match because both sides are built from
  // `plugins_root`.
  for (const auto& [folder, id] : read_package_owner_entries(plugins_root, why)) {
    auto found = std::find(listed.begin(), listed.end(), plugins_root / folder);
    if (found == listed.end()) continue;
    ordered.push_back(*found);
    listed.erase(found);
  }
  ordered.insert(ordered.end(), listed.begin(), listed.end());
  return ordered;
}

std::optional<std::string> node_code_package(const std::string& catalogue_type, const std::vector<fs::path>& code_roots,
                                             const std::optional<std::pair<std::string, fs::path>>& own) {
  std::vector<std::string> parts = split(catalogue_type, '.');
  // A lone "plugins" stays as it is and fails the size check below, as "plugins.echo" does once
  // its prefix is gone.
  if (parts.size() > 1 && parts.front() == "plugins") parts.erase(parts.begin());
  if (parts.size() < 2 || !std::all_of(parts.begin(), parts.end(), is_node_type_part)) return std::nullopt;
  const std::string package = "pkg_" + parts.front();
  fs::path inner;
  // Skips the first part (the package) and the last (the module stem): plugins.a.b.x gives package
  // pkg_a, inner path pkg_b and stem x, looked for in pkg_a/pkg_b/managers and then compiled.
  for (size_t i = 1; i + 1 < parts.size(); ++i) inner /= "pkg_" + parts[i];
  // The code is looked for in the folder `own` gives, whose own name need not be the package's.
  // When it holds none, the roots are still searched.
  if (own && own->first == package && holds_code(own->second, inner, parts.back())) return package;
  for (const auto& root : code_roots)
    if (holds_code(root / package, inner, parts.back())) return package;
  return std::nullopt;
}

std::optional<std::string> catalogue_identifier(const ordered_json& node, const std::string& prefix) {
  const ordered_json* own = nullptr;
  if (auto t = node.find("type"); t != node.end() && json_truth(*t))
    own = &*t;
  else if (auto n = node.find("name"); n != node.end() && json_truth(*n))
    own = &*n;
  // The choice falls before the text check: a `type` that counts as set but is no text throws,
  // even beside a usable `name`.
  if (!own) return std::nullopt;
  if (!own->is_string()) throw std::runtime_error("a node identifier is not text");
  const std::string& id = own->get_ref<const std::string&>();
  return id.starts_with(prefix) ? id : prefix + id;
}

}  // namespace quorvel
