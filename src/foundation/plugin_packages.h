#pragma once
// Whose a plug-in package folder and a node type are. The installer records
// which plug-in id installed which package folder of its plug-in root (the
// owners record, written only by the installer, in the order the folders
// were first installed); a node type belongs to the package that declared
// it first: the installation's packages before the user's, the user's in
// the order of that record, packages it does not name after them. And a
// definition is only its package's where the code the program runs for its
// type (the type's managers/ and compiled/ modules) is not another
// package's.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

// `<plugins root>/.package_owners.json`: beside the packages, never in one.
fs::path package_owners_path(const fs::path& plugins_root);

// The record's entries (package folder name, plug-in id) in its order;
// entries that name no package folder of the root or no id are left out.
// Empty when there is no record; a record that cannot be read counts as
// empty, with `why` set.
std::vector<std::pair<std::string, std::string>> read_package_owner_entries(const fs::path& plugins_root,
                                                                            std::string* why = nullptr);

// The package folders of a plug-in root in the order they declare node
// types: the folders the owners record names, in its order, then the others
// in listing order. Entries that are no folder (a link to one counts) and
// folders whose name begins with "_" are left out. Throws
// fs::filesystem_error when the root exists but cannot be listed. An owners
// record that cannot be read orders nothing, with `why` naming it.
std::vector<fs::path> plugin_packages_in_order(const fs::path& plugins_root, std::string* why = nullptr);

// Where the code of a plug-in node type lies: the name of the package
// folder directly in a root ("pkg_other" for plugins.other.echo, "pkg_a" for
// plugins.a.b.x) when one of `code_roots` holds a module of the type's stem
// in that package's managers/ or compiled/ folder. None for a type without
// package parts, one the module loader refuses, or without such a module.
// `own`, when given, is a package (name, folder) looked at before the roots:
// a package not yet in its place.
std::optional<std::string> node_code_package(const std::string& catalogue_type, const std::vector<fs::path>& code_roots,
                                             const std::optional<std::pair<std::string, fs::path>>& own = std::nullopt);

// A node definition's catalogue identifier in a root of `prefix`: its
// `type`, else its `name` (when set), with the prefix put in front unless it
// is there already; none without either. Throws std::runtime_error when the
// identifier is no text.
std::optional<std::string> catalogue_identifier(const nlohmann::ordered_json& node, const std::string& prefix);

}  // namespace quorvel
