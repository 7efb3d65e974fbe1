#pragma once
// Finding and loading the behaviour class (NodeManager subclass) of a node
// type: the package path from the type, the search over the package roots,
// the compiled/source choice by the development-mode switches, the import
// under a dotted module name, and the generic NodeManager as the fallback.
//
// Safety: every dot-separated part of a node type must match [A-Za-z0-9_]+,
// and a module file is used only when it lies inside its package root, so a
// crafted type (from a project file, the clipboard, a test driver) never
// loads a file outside the roots.

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::manager_loader {

namespace fs = std::filesystem;
namespace py = pybind11;

// While one lives on this thread, the behaviour-module look-ups take the
// package folders as they were at their first look-up in it: a load of
// thousands of nodes searches a type's folders and resolves its module file
// once, instead of once per node (the searches, links and printed lines stay
// as they are), and reads each source module's file once. Nested scopes share
// the outermost one. Outside any scope every look-up reads the disk afresh,
// so a package added while the editor runs is found by the next load.
class LookupScope {
 public:
  LookupScope();
  ~LookupScope();
  LookupScope(const LookupScope&) = delete;
  LookupScope& operator=(const LookupScope&) = delete;

 private:
  bool outermost_;
};

// QUORVEL_DEV_MODE == "1" and QUORVEL_FORCE_COMPILED != "1", read now.
bool is_dev_mode();

// Whether every part of the type matches [A-Za-z0-9_]+ (and there is one).
bool is_safe_node_type(const std::string& node_type);

struct ModuleLocation {
  std::string package_path;  // "pkg_alpha/pkg_gamma", or "" (no package parts)
  std::string stem;          // the type's last part
};
// Throws std::invalid_argument for an unsafe type.
ModuleLocation locate(const std::string& node_type);

// USER_PLUGINS_PATH, PLUGINS_PATH, CONFIG_PATH/nodes_default, in this order.
std::vector<fs::path> package_roots();

// The chosen behaviour module file over `roots`, or an empty path. Prints
// "[FALLBACK] Using Python source: <path>" where the source stands in for a
// missing compiled module.
fs::path find_manager_file(const std::string& node_type, const std::vector<fs::path>& roots, bool dev_mode);

// The text before the first "." (the stem without its ABI tag).
std::string strip_abi_tag(const std::string& stem);
// The dotted module name of a behaviour module file (never fails).
std::string path_to_module_name(const fs::path& script_path);
// Imports the module and returns its first NodeManager subclass (sorted
// attribute order), or None after printing the traceback. A source module
// runs once per file content: while its bytes stay the same and sys.modules
// still holds the module it ran in, later calls return the same class
// without running it again. GIL held.
py::object load_node_class(const fs::path& script_path);

// The behaviour class for a node type: the package's, or NodeManager (with
// the "[NodeLogic] No manager file found for ..." line when there is no
// file). GIL held.
py::object behaviour_class_for(const std::string& node_type);

}  // namespace quorvel::manager_loader
