/*
 * Turns a node type into a code file, and a code file into the Python class to run.
 * find_compiled_node_path picks the file from the roots that code_place lists in order of
 * priority; load_node_class names the module, prepares its parent packages, runs or reuses it, and
 * returns a CompiledNode subclass. The shared state is sys.modules and a table of file stamps,
 * which tells whether a module already entered still matches its file. The functions that touch
 * Python objects take no GIL themselves, so the caller must hold it.
 */
#include "core/node_module_loading.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/node_type_parts.h"

namespace quorvel::node_loading {
namespace {

constexpr const char* APP_PACKAGE = "Quorvel";
constexpr const char* PKG_PREFIX = "pkg_";
constexpr const char* EXT_PREFIX = "quorvel_ext.";
constexpr const char* EXT_ROOT = "quorvel_ext";
constexpr const char* PLUGIN_ROOT_PACKAGE = "Quorvel.config.nodes_plugins";

// The file each node module was loaded from, as it was then (by module
// name): a later load of a name whose file has changed since loads it anew.
struct LoadedStamps {
  // Guards by_module without help from the GIL, since loaded_code_stamp reads the map without
  // touching Python.
  std::mutex mutex;
  std::map<std::string, std::pair<fs::path, CodeStamp>> by_module;
};
LoadedStamps& loaded_stamps() {
  static LoadedStamps* stamps = new LoadedStamps();  // read by threads that may outlive statics
  return *stamps;
}

// A Python exception of `type`, as the interpreter would raise it.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// Empty pieces are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which code_place relies on for front() and
// back().
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (true) {
    const auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += (i == from ? "" : ".") + parts[i];
  return text;
}

// Path components as Python's Path.parts gives them ("/" first, no empty
// trailing component).
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (!text.empty()) parts.push_back(text);
  }
  return parts;
}

// Python's Path(...).resolve(): absolute, links followed, missing parts kept.
fs::path resolve(const std::string& text) {
  // Rejected here because system calls would end the path at the null. path_to_module_name turns
  // the exception into a printed message, load_node_class into a ValueError.
  if (text.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
  return fs::weakly_canonical(fs::absolute(fs::path(text)));
}

// Dotted name of `parts[from..]` with the last part replaced by the stem.
std::string dotted_from(std::vector<std::string> parts, size_t from, const std::string& stem) {
  // With parts "/", "opt", "pkg_a", "compiled", "echo.py", from 2 and stem "echo", the result is
  // "pkg_a.compiled.echo". `parts` is a copy, so the caller's vector keeps its file name; it must
  // not be empty.
  parts.back() = stem;
  return join(parts, from, parts.size());
}

// The `n`-th ancestor of `file` as a folder text (1: the folder holding it).
std::string ancestor_text(const fs::path& file, size_t n) {
  fs::path folder = file;
  for (size_t i = 0; i < n; ++i) {
    fs::path parent = folder.parent_path();
    // The parent of "/" is "/" itself and a relative path runs out to an empty one; both mean that
    // fewer than `n` folders exist. For "/r/pkg_a/compiled/echo.py", 2 gives "/r/pkg_a".
    if (parent.empty() || parent == folder) raise(PyExc_IndexError, std::to_string(n));
    folder = parent;
  }
  return folder.string();
}

// A module object with a __path__ is enough for Python to look for submodules in `folder`; no
// __init__.py is needed and no package code runs.
py::module_ make_namespace_package(const std::string& name, const std::string& folder) {
  py::module_ types = py::module_::import("types");
  py::module_ package = types.attr("ModuleType")(name);
  py::list path;
  path.append(folder);
  package.attr("__path__") = path;
  package.attr("__package__") = name;
  return package;
}

// Enters a namespace package, or adds `folder` to the search list of the one
// already there (a module without __path__ is left alone).
void register_parent_package(const py::dict& modules, const std::string& name, const std::string& folder) {
  py::str key(name);
  // Python lets sys.modules hold None to make an import fail; such an entry is replaced like a
  // missing one.
  if (!modules.contains(key) || modules[key].is_none()) {
    modules[key] = make_namespace_package(name, folder);
    return;
  }
  py::object existing = modules[key];
  if (!py::hasattr(existing, "__path__")) return;
  py::object search = existing.attr("__path__");
  // Appended at the end, so folders already listed are still searched first, and a repeated call
  // adds nothing.
  if (!search.attr("__contains__")(folder).cast<bool>()) search.attr("append")(folder);
}

// Both paths have their links followed first, so a link inside the root that leads out of it does
// not count. Whole components are compared: "/plug2/a.py" is not inside "/plug", though the text
// begins alike. The root itself is not inside either, and a path that cannot be resolved counts as
// outside.
bool lies_inside(const fs::path& file, const fs::path& root) {
  std::error_code ec;
  const fs::path real_file = fs::weakly_canonical(file, ec);
  if (ec) return false;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const auto file_parts = components(real_file);
  const auto root_parts = components(real_root);
  if (file_parts.size() <= root_parts.size()) return false;
  for (size_t i = 0; i < root_parts.size(); ++i)
    if (file_parts[i] != root_parts[i]) return false;
  return true;
}

std::string env_or_zero(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "0";
}

}  // namespace

// The environment is read at every call, and only the exact text "1" switches a variable on.
// QUORVEL_FORCE_COMPILED wins when both are set.
bool dev_mode() { return env_or_zero("QUORVEL_DEV_MODE") == "1" && env_or_zero("QUORVEL_FORCE_COMPILED") != "1"; }

std::string module_stem(const fs::path& file) {
  const std::string stem = file.filename().stem().string();
  // stem() removes just the last suffix, so the cut at the first dot is what brings
  // "echo.cpython-311.so" down to "echo", the same name "echo.py" gets.
  return stem.substr(0, stem.find('.'));
}

// The rules are tried in order and the first that fits wins. With root "/opt/app",
// "/opt/app/Quorvel/core/x.py" becomes "Quorvel.core.x", while "/home/pkg_echo/compiled/echo.py"
// falls to Rule 3 and becomes "quorvel_ext.pkg_echo.compiled.echo". `root` is compared as passed,
// so Rule 1 needs it in resolved form. A path that fits no rule or cannot be resolved gets its
// bare stem and a printed message.
std::string path_to_module_name(const std::string& script_path, const fs::path& root) {
  try {
    const fs::path resolved = resolve(script_path);
    const std::string stem = module_stem(resolved);
    const auto parts = components(resolved);
    const auto root_parts = components(root);
    // Rule 1: below the installation root.
    if (!root_parts.empty() && parts.size() > root_parts.size()) {
      bool under = true;
      for (size_t i = 0; i < root_parts.size() && under; ++i) under = parts[i] == root_parts[i];
      if (under) return dotted_from(parts, root_parts.size(), stem);
    }
    // Rule 2: from the first "Quorvel" component.
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i] == APP_PACKAGE) return dotted_from(parts, i, stem);
    // Rule 3: a package outside the tree, from its outermost "pkg_" folder.
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].starts_with(PKG_PREFIX)) return EXT_PREFIX + dotted_from(parts, i, stem);
    py::print("[path_to_module_name] Warning: Cannot determine module name for " + resolved.string());
    return stem;
  } catch (const std::invalid_argument& e) {
    py::print("[path_to_module_name] ValueError for " + script_path + ": " + e.what());
  } catch (const std::exception& e) {
    py::print(std::string("[path_to_module_name] Error: ") + e.what());
  }
  return fs::path(script_path).stem().string();
}

std::string path_to_module_name(const std::string& script_path) {
  return path_to_module_name(script_path, get_root_path());
}

// Makes the dotted parents of an external module importable under two root names. For
// "quorvel_ext.pkg_echo.compiled.echo" in "/p/pkg_echo/compiled/echo.py", k is 3 and the plugin
// root is "/p"; "pkg_echo" then maps to the folder 2 levels up and "pkg_echo.compiled" to the one
// 1 level up. The path must have at least as many folders above the file as the name has parts
// after the prefix, or ancestor_text raises IndexError.
void ensure_plugin_parent_packages(const std::string& module_name, const std::string& script_path) {
  if (!module_name.starts_with(EXT_PREFIX)) return;
  const auto parts = split(module_name.substr(std::string(EXT_PREFIX).size()), '.');
  const size_t k = parts.size();
  if (k < 2) return;
  const fs::path file(script_path);
  const std::string plugin_root = ancestor_text(file, k);
  py::dict modules = py::module_::import("sys").attr("modules");

  // An ordinary error while entering this root is swallowed and the packages below are still
  // registered; an interrupt or exit request goes on up.
  try {
    register_parent_package(modules, EXT_ROOT, plugin_root);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_Exception)) throw;
  } catch (const std::exception&) {
  }

  for (size_t i = 1; i < k; ++i)
    register_parent_package(modules, std::string(EXT_ROOT) + "." + join(parts, 0, i), ancestor_text(file, k - i));

  // The same folders again under the application's own plugin package, so imports written with
  // that longer name find the same files.
  register_parent_package(modules, PLUGIN_ROOT_PACKAGE, plugin_root);
  for (size_t d = 1; d < k; ++d)
    register_parent_package(modules, std::string(PLUGIN_ROOT_PACKAGE) + "." + join(parts, 0, d),
                            ancestor_text(file, k - d));
}

py::object load_node_class(const std::string& script_path, const NameFunction& name_of,
                           const ParentsFunction& ensure_parents) {
  py::module_ sys = py::module_::import("sys");
  std::string module_name;
  // Does nothing until module_name is set, so a failure before that leaves sys.modules alone. The
  // stamp stays behind; the next fresh load overwrites or erases it.
  auto forget_module = [&] {
    py::dict modules = sys.attr("modules");
    if (!module_name.empty() && modules.contains(module_name)) modules.attr("pop")(module_name, py::none());
  };
  try {
    fs::path resolved;
    try {
      resolved = resolve(script_path);
    } catch (const std::invalid_argument& e) {
      raise(PyExc_ValueError, e.what());
    }
    std::error_code ec;
    if (!fs::exists(resolved, ec)) {
      raise(PyExc_FileNotFoundError, "Fichier source introuvable: " + resolved.string());
    }
    const std::string resolved_text = resolved.string();
    module_name = name_of(resolved_text);

    // Such a name has no root package in front, so its outermost folder must be found through
    // sys.path. "pkg_a.compiled.echo" has 3 parts, and the 3rd ancestor of the file is the folder
    // that holds pkg_a.
    if (module_name.starts_with(PKG_PREFIX)) {
      const std::string folder = ancestor_text(resolved, split(module_name, '.').size());
      py::list search = sys.attr("path");
      if (!search.attr("__contains__")(folder).cast<bool>()) search.insert(0, folder);
    }
    // Must come before the module runs, because its own imports may go through these parents.
    ensure_parents(module_name, resolved_text);

    py::dict modules = sys.attr("modules");
    py::object module;
    // Taken before the code runs: if the file changes during the load, the older stamp is recorded
    // and the next load sees the difference.
    const std::optional<CodeStamp> stamp = code_stamp_of(resolved);
    if (modules.contains(module_name)) {
      // Loaded by us from this file as it is now: used as it stands.
      // Changed since (or from another file): a source is loaded again,
      // its cached byte code dropped; an extension module cannot be.
      std::optional<std::pair<fs::path, CodeStamp>> loaded;
      {
        std::lock_guard lock(loaded_stamps().mutex);
        const auto it = loaded_stamps().by_module.find(module_name);
        if (it != loaded_stamps().by_module.end()) loaded = it->second;
      }
      // A module without a record was entered by other means and is used as it stands. With a
      // record, a different path, a different stamp or a file that can no longer be read for its
      // stamp counts as changed.
      if (loaded && (loaded->first != resolved || !stamp || !(loaded->second == *stamp))) {
        const std::string suffix = resolved.filename().extension().string();
        if (suffix != ".py")
          raise(PyExc_ImportError, "the extension module " + resolved.string() +
                                       " changed since it was loaded, and a loaded extension module cannot be "
                                       "loaded again: restart the editor to use it");
        modules.attr("pop")(module_name, py::none());
        // Python by default checks cached byte code by size and by time in whole seconds, so an
        // edit of equal length within the same second would otherwise run the old code.
        py::object cached = py::module_::import("importlib.util").attr("cache_from_source")(resolved_text);
        std::error_code remove_ec;
        fs::remove(fs::path(py::str(cached).cast<std::string>()), remove_ec);
      }
    }
    // Asked again because the block above may just have removed the entry.
    if (modules.contains(module_name)) {
      module = modules[py::str(module_name)];
    } else {
      const std::string suffix = resolved.filename().extension().string();
      if (suffix != ".py" && suffix != ".pyd" && suffix != ".so")
        raise(PyExc_ValueError, "Extension de fichier non supportée: " + suffix);
      py::module_ util = py::module_::import("importlib.util");
      py::object spec = util.attr("spec_from_file_location")(module_name, resolved_text);
      if (spec.is_none() || spec.attr("loader").is_none()) {
        raise(PyExc_ImportError, "Impossible de créer le module spec pour " + resolved_text);
      }
      module = util.attr("module_from_spec")(spec);
      // Entered before it runs, so its own imports of itself find it.
      modules[py::str(module_name)] = module;
      try {
        spec.attr("loader").attr("exec_module")(module);
      } catch (py::error_already_set&) {
        // A module whose code did not run to its end is never used: the
        // next load runs it again and meets its error again, whatever the
        // error (an import error, an exit request, an interrupt).
        forget_module();
        throw;
      }
      // Locked only after the module has run: its code may load another node through here, and
      // this mutex cannot be taken twice by one thread.
      std::lock_guard lock(loaded_stamps().mutex);
      if (stamp)
        loaded_stamps().by_module[module_name] = {resolved, *stamp};
      else
        loaded_stamps().by_module.erase(module_name);
    }
    DataManager::register_bytecode_path(module_name, resolved);

    py::object base = py::module_::import("Quorvel.core.compiled_node").attr("CompiledNode");
    // dir() sorts by name, so of several subclasses the alphabetically first is returned, wherever
    // it stands in the file. Classes the module has merely imported take part too.
    py::list names = py::module_::import("builtins").attr("dir")(module);
    for (const py::handle& name : names) {
      py::object value = module.attr(name);
      if (!PyType_Check(value.ptr()) || value.is(base)) continue;
      const int derived = PyObject_IsSubclass(value.ptr(), base.ptr());
      // A metaclass can run Python code in the subclass test; a negative result means that it
      // raised, and the error is already set.
      if (derived < 0) throw py::error_already_set();
      if (derived) return value;
    }
    raise(PyExc_ValueError, "No CompiledNode subclass found in " + module_name + ".");
  } catch (py::error_already_set& e) {
    // A missing file or an import error leaves sys.modules as it is, so a changed extension module
    // that is refused stays entered. Other ordinary errors, such as finding no subclass, drop the
    // module so that the next load runs the file again.
    if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_ImportError)) throw;
    if (e.matches(PyExc_Exception)) forget_module();
    throw;
  } catch (const std::exception&) {
    forget_module();
    throw;
  }
}

// Device and inode are part of the stamp, so a file swapped in by a rename is noticed even with
// equal size and time. The time is in nanoseconds: 2 s and 5 ns give 2000000005.
std::optional<CodeStamp> code_stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return CodeStamp{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                   static_cast<long long>(st.st_size),
                   static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// `file` must be spelled as load_node_class stored it, absolute and with links followed; another
// spelling of the same file gives nothing.
std::optional<CodeStamp> loaded_code_stamp(const std::string& module_name, const fs::path& file) {
  std::lock_guard lock(loaded_stamps().mutex);
  const auto it = loaded_stamps().by_module.find(module_name);
  if (it == loaded_stamps().by_module.end() || it->second.first != file) return std::nullopt;
  return it->second.second;
}

// Works on the text of the type alone and does not look at the disk. "plugins.echo.Say" gives the
// stem "Say", the package path "pkg_echo" and the two plugin roots, the user's first. Without a
// leading "plugins" or "default", the default root is searched before both.
std::optional<CodePlace> code_place(const std::string& node_type) {
  const auto decomp = split(node_type, '.');
  // The parts become folder and file names below, so one refused part rejects the whole type.
  for (const auto& part : decomp)
    if (!is_node_type_part(part)) return std::nullopt;
  CodePlace place;
  place.stem = decomp.back();
  const Constants& c = constants();
  const fs::path default_root = c.CONFIG_PATH / "nodes_default";
  size_t first_package = 0;
  if (decomp.front() == "plugins") {
    first_package = 1;
    place.roots = {c.USER_PLUGINS_PATH, c.PLUGINS_PATH};
  } else if (decomp.front() == "default") {
    first_package = 1;
    place.roots = {default_root};
  } else {
    place.roots = {default_root, c.USER_PLUGINS_PATH, c.PLUGINS_PATH};
  }
  // The last part is left out because it is the stem: "default.math.trig.Sin" gives
  // "pkg_math/pkg_trig", and a type of one part gives an empty path.
  for (size_t i = first_package; i + 1 < decomp.size(); ++i) place.package_path /= PKG_PREFIX + decomp[i];
  return place;
}

std::optional<fs::path> find_compiled_node_path(const std::string& node_type) {
  const auto place = code_place(node_type);
  if (!place) return std::nullopt;
  const std::string& stem = place->stem;
  const auto& roots = place->roots;
  const fs::path& pkg_path = place->package_path;

#ifdef _WIN32
  const std::string extension_suffix = ".pyd";
#else
  const std::string extension_suffix = ".so";
#endif
  const bool development = dev_mode();
  std::error_code ec;
  // Both kinds of file are tried in one root before the next is looked at, so even a source in an
  // earlier root wins over an extension module in a later one. The mode decides only which kind
  // comes first within a root.
  for (const auto& root : roots) {
    const fs::path compiled_dir = root / pkg_path / "compiled";
    if (!fs::is_directory(compiled_dir, ec)) continue;
    auto source = [&]() -> std::optional<fs::path> {
      const fs::path file = compiled_dir / (stem + ".py");
      if (fs::exists(file, ec) && lies_inside(file, root)) return file;
      return std::nullopt;
    };
    // First match in listing order, as a glob of "<stem>.*<suffix>" gives.
    auto extension = [&]() -> std::optional<fs::path> {
      const std::string head = stem + ".";
      for (fs::directory_iterator it(compiled_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test keeps the head and the suffix from sharing a dot: "echo.so" has 7
        // characters where "echo." and ".so" need 8, so it does not match, while
        // "echo.cpython-311.so" does.
        if (name.size() >= head.size() + extension_suffix.size() && name.starts_with(head) &&
            name.ends_with(extension_suffix) && lies_inside(it->path(), root))
          return it->path();
      }
      return std::nullopt;
    };
    if (development) {
      if (auto file = source()) return file;
      if (auto file = extension()) return file;
    } else {
      if (auto file = extension()) return file;
      if (auto file = source()) return file;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::node_loading
