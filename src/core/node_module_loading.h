#pragma once
// Finding and loading the executable half of a node: the module file in its
// package's "compiled" folder, its dotted module name, the namespace parent
// packages of plug-ins outside the installation tree, and the class search.
// NodeManager's path_to_module_name, _ensure_plugin_parent_packages and
// load_node_class are these functions (so Python overrides of the first two
// apply, load_node_class takes them as callbacks).
//
// GIL: every function here needs it held, but the two that say otherwise.

#include <pybind11/pybind11.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::node_loading {

namespace py = pybind11;
namespace fs = std::filesystem;

// The file's stem without an ABI tag: "n.cpython-313-x86_64-linux-gnu.so"
// and "n.py" give "n", "a.b.c.py" gives "a".
std::string module_stem(const fs::path& file);

// The dotted module name of a node module file (below `root`, from a
// "Quorvel" component, or "quorvel_ext." from the outermost "pkg_" folder).
// Never throws: failures print a "[path_to_module_name]" line to sys.stdout
// and give a fallback name.
std::string path_to_module_name(const std::string& script_path, const fs::path& root);
// The same with the installation root.
std::string path_to_module_name(const std::string& script_path);

// For "quorvel_ext.<a>.<b>...": namespace packages quorvel_ext, its
// intermediate packages and their twins under Quorvel.config.nodes_plugins,
// so a plug-in's modules can import one another by absolute name.
void ensure_plugin_parent_packages(const std::string& module_name, const std::string& script_path);

using NameFunction = std::function<std::string(const std::string& resolved_path)>;
using ParentsFunction = std::function<void(const std::string& module_name, const std::string& resolved_path)>;

// What tells one version of a code file from another: its device, inode,
// size and modification time.
struct CodeStamp {
  unsigned long long device = 0, inode = 0;
  long long size = 0, mtime_ns = 0;
  bool operator==(const CodeStamp&) const = default;
};
// The file's stamp now; none when it cannot be read. Needs no GIL.
std::optional<CodeStamp> code_stamp_of(const fs::path& file);
// The stamp `file` had when load_node_class last ran it as `module_name`;
// none when it did not. Needs no GIL.
std::optional<CodeStamp> loaded_code_stamp(const std::string& module_name, const fs::path& file);

// Loads the module at `script_path` (once per module name and process, and
// again when the source file it ran from has changed since) and returns its
// first CompiledNode subclass in dir() order. Raises (as
// py::error_already_set) FileNotFoundError, ImportError or ValueError with
// the texts of the loader; an extension module changed since it was loaded
// raises ImportError (it cannot be loaded again in this process). A module
// whose code fails, with any exception, leaves no sys.modules entry; a
// failure other than FileNotFoundError/ImportError drops the entry of a
// module loaded before too.
py::object load_node_class(const std::string& script_path, const NameFunction& name_of,
                           const ParentsFunction& ensure_parents);

// Where a node type's code is looked for: the package roots for the type in
// order, the package folder inside each ("pkg_a/pkg_b" for plugins.a.b.x;
// empty for a type without package parts) and the module stem. None for a
// type whose parts are not [A-Za-z0-9_]+. Needs no GIL.
struct CodePlace {
  std::vector<fs::path> roots;
  fs::path package_path;
  std::string stem;
};
std::optional<CodePlace> code_place(const std::string& node_type);

// Where a node type's run-time module lies: the package roots for the type
// in order, in each "<pkg_...>/compiled" an extension module named
// "<stem>.*.so" or the source "<stem>.py" (the source first in development
// mode). A type whose parts are not [A-Za-z0-9_]+, or a file that resolves
// outside its root, gives none. Needs no GIL.
std::optional<fs::path> find_compiled_node_path(const std::string& node_type);

// QUORVEL_DEV_MODE is "1" and QUORVEL_FORCE_COMPILED is not (read anew).
bool dev_mode();

}  // namespace quorvel::node_loading
