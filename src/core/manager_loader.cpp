#include "core/manager_loader.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/node_manager.h"
#include "core/variable_types/python_values.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/node_type_parts.h"

namespace quorvel::manager_loader {
namespace {

// Through the interpreter's print, so the lines keep their order with what
// Python code prints.
void print_line(const std::string& text) {
  py::gil_scoped_acquire gil;
  variable_types::print_line(text);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value && std::string(value) == "1";
}

bool is_compiled_candidate(const std::string& file_name, const std::string& stem) {
#ifdef _WIN32
  const std::string extension = ".pyd";
#else
  const std::string extension = ".so";
#endif
  return file_name.size() >= stem.size() + 1 + extension.size() && file_name.starts_with(stem + ".") &&
         file_name.compare(file_name.size() - extension.size(), extension.size(), extension) == 0;
}

fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(fs::absolute(path), error);
  return error ? fs::absolute(path) : result;
}

// Both paths already resolved.
bool lies_inside_resolved(const fs::path& real_file, const fs::path& real_root) {
  auto file_it = real_file.begin();
  for (auto root_it = real_root.begin(); root_it != real_root.end(); ++root_it, ++file_it) {
    if (root_it->empty()) continue;  // trailing separator
    if (file_it == real_file.end() || *file_it != *root_it) return false;
  }
  return file_it != real_file.end();
}

bool lies_inside(const fs::path& file, const fs::path& root) {
  return lies_inside_resolved(resolved(file), resolved(root));
}

std::string dotted(const std::vector<std::string>& components) {
  std::string result;
  for (const auto& part : components) {
    if (!result.empty()) result += ".";
    result += part;
  }
  return result;
}

std::string stripped_stem(const fs::path& path) { return strip_abi_tag(path.stem().string()); }

void raise_python(PyObject* kind, const std::string& message) {
  PyErr_SetString(kind, message.c_str());
  throw py::error_already_set();
}

// What one look-up scope remembers (see LookupScope).
struct FoundFile {
  fs::path chosen;
  std::vector<std::string> lines;  // printed by the search, printed again on reuse
};
struct FileFacts {
  fs::path absolute;
  bool exists = false;
  std::optional<std::string> module_name;
  std::vector<std::string> lines;  // printed while naming the module
};
struct ScopeCache {
  // The package roots and the mode as the scope first found them: every
  // node of a load asks for them.
  std::optional<std::vector<fs::path>> roots;
  bool dev_mode = false;
  std::unordered_map<std::string, FoundFile> found;  // by type, mode and roots
  std::unordered_map<std::string, FileFacts> files;  // by the path as given
  std::unordered_set<std::string> sources_read;      // source files read (and compared) in this scope
  bool import_caches_invalidated = false;
};
thread_local ScopeCache* current_scope = nullptr;

// Source behaviour modules by absolute path: the exact source text, its
// compiled code, and the module that text last ran in with the behaviour
// class taken from it. A node type's module runs once: every later node of
// that type takes the same class while the file's bytes are unchanged and
// the interpreter still lists that module under its name; any edit of the
// file runs it again at the next node made. Cleared when the interpreter
// shuts down, so no object outlives it.
struct LoadedSource {
  std::string source;
  py::object code;
  std::string module_name;
  py::object module;          // None until the module ran and gave a class
  py::object behaviour_class; // the class taken from `module`
};

std::unordered_map<std::string, LoadedSource>& loaded_sources() {
  static auto* cache = new std::unordered_map<std::string, LoadedSource>();
  static bool clear_registered = false;
  if (!clear_registered) {
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
      loaded_sources().clear();
      clear_registered = false;
    }));
    clear_registered = true;
  }
  return *cache;
}

std::optional<std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// The record of a source module whose bytes on disk are the ones it holds,
// or null (the record of a changed or unreadable file is dropped). Within a
// look-up scope the file is read and compared once.
LoadedSource* current_source(const fs::path& file) {
  const std::string key = file.string();
  auto& cache = loaded_sources();
  auto found = cache.find(key);
  if (found == cache.end()) return nullptr;
  ScopeCache* scope = current_scope;
  if (scope && scope->sources_read.count(key)) return &found->second;
  const std::optional<std::string> source = read_bytes(file);
  if (!source || found->second.source != *source) {
    cache.erase(found);
    return nullptr;
  }
  if (scope) scope->sources_read.insert(key);
  return &found->second;
}

// The class a source module gave when it last ran, when that run still
// stands: same bytes, and `modules` still holds that module under its name.
py::object reusable_class(const fs::path& file, const std::string& module_name, const py::dict& modules) {
  LoadedSource* loaded = current_source(file);
  if (!loaded || !loaded->behaviour_class || loaded->module_name != module_name) return py::object();
  if (!modules.contains(module_name)) return py::object();
  const py::object listed = modules[py::str(module_name)];
  if (!listed.is(loaded->module)) return py::object();
  return loaded->behaviour_class;
}

// Runs a source module in `module` the way its loader would (same compile
// call, same file name in tracebacks), reusing the compiled code while the
// file's bytes are unchanged. Anything unusual goes to the loader itself.
void execute_source_module(const py::object& loader, const py::object& module, const fs::path& file) {
  const std::string key = file.string();
  if (LoadedSource* loaded = current_source(file)) {
    const py::object code = loaded->code;
    loaded->module = py::none();
    loaded->behaviour_class = py::object();
    variable_types::builtin("exec")(code, module.attr("__dict__"));
    return;
  }
  const std::optional<std::string> source = read_bytes(file);
  if (!source || !py::hasattr(loader, "source_to_code")) {
    loader.attr("exec_module")(module);
    return;
  }
  py::object code = loader.attr("source_to_code")(py::bytes(*source), key);
  loaded_sources()[key] = LoadedSource{*source, code, {}, py::none(), py::object()};
  if (ScopeCache* scope = current_scope) scope->sources_read.insert(key);
  variable_types::builtin("exec")(code, module.attr("__dict__"));
}

// Keeps what a source module's run gave, for the next node of its type.
void remember_class(const fs::path& file, const std::string& module_name, const py::object& module,
                    const py::object& behaviour_class) {
  auto found = loaded_sources().find(file.string());
  if (found == loaded_sources().end()) return;
  found->second.module_name = module_name;
  found->second.module = module;
  found->second.behaviour_class = behaviour_class;
}

void forget_class(const fs::path& file) {
  auto found = loaded_sources().find(file.string());
  if (found == loaded_sources().end()) return;
  found->second.module = py::none();
  found->second.behaviour_class = py::object();
}

}  // namespace

bool is_dev_mode() { return env_is_one("QUORVEL_DEV_MODE") && !env_is_one("QUORVEL_FORCE_COMPILED"); }

bool is_safe_node_type(const std::string& node_type) { return is_node_type_text(node_type); }

ModuleLocation locate(const std::string& node_type) {
  if (!is_safe_node_type(node_type)) throw std::invalid_argument("Invalid node type '" + node_type + "'");
  const auto parts = split(node_type, '.');
  std::vector<std::string> package_parts;
  if ((parts.front() == "plugins" || parts.front() == "default") && parts.size() > 1) {
    package_parts.assign(parts.begin() + 1, parts.end() - 1);
  } else if (parts.size() > 1 && parts.front() != "plugins" && parts.front() != "default") {
    package_parts.assign(parts.begin(), parts.end() - 1);
  }
  ModuleLocation location;
  for (const auto& part : package_parts) {
    if (!location.package_path.empty()) location.package_path += "/";
    location.package_path += "pkg_" + part;
  }
  location.stem = parts.back();
  return location;
}

std::vector<fs::path> package_roots() {
  const Constants& c = constants();
  return {c.USER_PLUGINS_PATH, c.PLUGINS_PATH, c.CONFIG_PATH / "nodes_default"};
}

namespace {

std::string search_key(const std::string& node_type, const std::vector<fs::path>& roots, bool dev_mode) {
  std::string key = node_type;
  key += dev_mode ? "\n1" : "\n0";
  for (const auto& root : roots) key += "\n" + root.string();
  return key;
}

template <typename Say>
fs::path search_roots(const std::string& node_type, const std::vector<fs::path>& roots, bool dev_mode, Say&& say) {
  const ModuleLocation location = locate(node_type);
  for (const auto& root : roots) {
    const fs::path folder =
        location.package_path.empty() ? root / "managers" : root / location.package_path / "managers";
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    const fs::path source = folder / (location.stem + ".py");
    std::vector<fs::path> compiled;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (is_compiled_candidate(it->path().filename().string(), location.stem)) compiled.push_back(it->path());
    const bool has_source = fs::exists(source, error);
    fs::path chosen;
    if (dev_mode) {
      if (has_source) chosen = source;
      else if (!compiled.empty()) chosen = compiled.front();
    } else if (!compiled.empty()) {
      chosen = compiled.front();
    } else if (has_source) {
      say("[FALLBACK] Using Python source: " + source.string());
      chosen = source;
    }
    if (chosen.empty()) continue;
    // A link out of the package root is not followed.
    if (!lies_inside(chosen, root)) {
      say("[NodeLogic] Ignoring manager file outside its package root: " + chosen.string());
      continue;
    }
    return chosen;
  }
  return {};
}

}  // namespace

LookupScope::LookupScope() : outermost_(current_scope == nullptr) {
  if (outermost_) current_scope = new ScopeCache();
}

LookupScope::~LookupScope() {
  if (!outermost_) return;
  delete current_scope;
  current_scope = nullptr;
}

fs::path find_manager_file(const std::string& node_type, const std::vector<fs::path>& roots, bool dev_mode) {
  ScopeCache* scope = current_scope;
  std::string key;
  if (scope) {
    key = search_key(node_type, roots, dev_mode);
    if (auto it = scope->found.find(key); it != scope->found.end()) {
      for (const auto& line : it->second.lines) print_line(line);
      return it->second.chosen;
    }
  }
  std::vector<std::string> lines;
  fs::path chosen = search_roots(node_type, roots, dev_mode, [&](const std::string& line) {
    print_line(line);
    lines.push_back(line);
  });
  if (scope) scope->found.emplace(std::move(key), FoundFile{chosen, std::move(lines)});
  return chosen;
}

std::string strip_abi_tag(const std::string& stem) {
  const auto dot = stem.find('.');
  return dot == std::string::npos ? stem : stem.substr(0, dot);
}

namespace {

// path_to_module_name for a path that is resolved already, so a load does
// not resolve the same file again for every rule.
std::string module_name_of_resolved(const fs::path& absolute, const fs::path& given,
                                    std::vector<std::string>* lines = nullptr) {
  auto print_line = [lines](const std::string& line) {
    manager_loader::print_line(line);
    if (lines) lines->push_back(line);
  };
  try {
    const fs::path root = resolved(get_root_path());
    const std::string stem = stripped_stem(absolute);
    std::vector<std::string> components;
    for (const auto& part : absolute) {
      const std::string text = part.string();
      if (!text.empty() && text != "/") components.push_back(text);
    }
    if (lies_inside_resolved(absolute, root)) {
      std::vector<std::string> relative;
      for (const auto& part : absolute.lexically_relative(root)) relative.push_back(part.string());
      if (!relative.empty() && relative.front() != ".") {
        relative.back() = stem;
        return dotted(relative);
      }
    }
    for (const char* marker : {"Quorvel", "pkg_"}) {
      for (size_t i = 0; i < components.size(); ++i) {
        const bool match = std::string(marker) == "Quorvel" ? components[i] == "Quorvel"
                                                            : components[i].starts_with("pkg_");
        if (!match) continue;
        std::vector<std::string> tail(components.begin() + i, components.end());
        tail.back() = stem;
        return std::string(marker) == "Quorvel" ? dotted(tail) : "quorvel_ext." + dotted(tail);
      }
    }
    print_line("[path_to_module_name] Warning: Cannot determine module name for " + absolute.string());
    return stem;
  } catch (const std::exception& e) {
    print_line(std::string("[path_to_module_name] Error: ") + e.what());
    return stripped_stem(given);
  }
}

// The resolved path and whether it exists; reused within a look-up scope.
FileFacts& file_facts(const fs::path& script_path, FileFacts& scratch) {
  ScopeCache* scope = current_scope;
  if (scope)
    if (auto it = scope->files.find(script_path.string()); it != scope->files.end()) return it->second;
  FileFacts facts;
  facts.absolute = resolved(script_path);
  facts.exists = fs::exists(facts.absolute);
  if (!scope) {
    scratch = std::move(facts);
    return scratch;
  }
  return scope->files.emplace(script_path.string(), std::move(facts)).first->second;
}

// The module name of an existing file, with the lines naming it printed
// (again, when a scope reuses the name).
std::string module_name_of(FileFacts& facts) {
  if (facts.module_name) {
    for (const auto& line : facts.lines) manager_loader::print_line(line);
    return *facts.module_name;
  }
  facts.module_name = module_name_of_resolved(facts.absolute, facts.absolute, &facts.lines);
  return *facts.module_name;
}

void invalidate_import_caches(const py::module_& importlib) {
  // Within a scope the folders are taken as they were: once is enough.
  ScopeCache* scope = current_scope;
  if (scope && scope->import_caches_invalidated) return;
  importlib.attr("invalidate_caches")();
  if (scope) scope->import_caches_invalidated = true;
}

}  // namespace

std::string path_to_module_name(const fs::path& script_path) {
  fs::path absolute;
  try {
    absolute = resolved(script_path);
  } catch (const std::exception& e) {
    print_line(std::string("[path_to_module_name] Error: ") + e.what());
    return stripped_stem(script_path);
  }
  return module_name_of_resolved(absolute, script_path);
}

py::object load_node_class(const fs::path& script_path) {
  py::dict modules = py::module_::import("sys").attr("modules");
  std::string module_name;
  fs::path absolute;
  try {
    FileFacts scratch;
    FileFacts& facts = file_facts(script_path, scratch);
    absolute = facts.absolute;
    if (!facts.exists) raise_python(PyExc_FileNotFoundError, "Fichier source introuvable: " + absolute.string());
    module_name = module_name_of(facts);
    py::module_ importlib = py::module_::import("importlib");
    py::module_ util = py::module_::import("importlib.util");
    std::string extension = absolute.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    const std::string cannot_spec = "Cannot create spec for " + module_name + " from " + absolute.string();
    auto has_loader = [](const py::object& spec) { return !spec.is_none() && !spec.attr("loader").is_none(); };
    py::object module;
    if (extension == ".py") {
      if (py::object known = reusable_class(absolute, module_name, modules)) {
        DataManager::register_bytecode_path(module_name, absolute);
        return known;
      }
      invalidate_import_caches(importlib);
      py::object spec = util.attr("spec_from_file_location")(module_name, absolute.string());
      if (!has_loader(spec)) raise_python(PyExc_ImportError, cannot_spec);
      module = util.attr("module_from_spec")(spec);
      modules[py::str(module_name)] = module;
      execute_source_module(spec.attr("loader"), module, absolute);
    } else if (modules.contains(module_name)) {
      module = modules[py::str(module_name)];
    } else {
      invalidate_import_caches(importlib);
      try {
        module = importlib.attr("import_module")(module_name);
      } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        py::object spec = util.attr("spec_from_file_location")(module_name, absolute.string());
        if (!has_loader(spec))
          spec = util.attr("spec_from_file_location")(stripped_stem(absolute), absolute.string(),
                                                      py::arg("submodule_search_locations") = py::list());
        if (!has_loader(spec)) raise_python(PyExc_ImportError, cannot_spec);
        module = util.attr("module_from_spec")(spec);
        modules[py::str(module_name)] = module;
        spec.attr("loader").attr("exec_module")(module);
      }
    }
    DataManager::register_bytecode_path(module_name, absolute);
    py::object base = py::type::of<NodeManager>();
    const py::object dir = variable_types::builtin("dir");
    const py::object issubclass = variable_types::builtin("issubclass");
    for (auto attribute_name : py::list(dir(module))) {
      py::object candidate = module.attr(attribute_name);
      if (!py::isinstance<py::type>(candidate) || candidate.is(base)) continue;
      if (!issubclass(candidate, base).cast<bool>()) continue;
      if (extension == ".py") remember_class(absolute, module_name, module, candidate);
      return candidate;
    }
    raise_python(PyExc_ValueError, "Aucune sous-classe de NodeManager trouvée dans " + module_name);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    forget_class(absolute);
    if (modules.contains(module_name)) modules.attr("pop")(module_name);
    py::object trace = error.trace() ? py::reinterpret_borrow<py::object>(error.trace()) : py::object(py::none());
    py::module_::import("traceback").attr("print_exception")(error.type(), error.value(), trace);
    py::module_::import("sys").attr("stderr").attr("flush")();
  } catch (const std::exception& e) {
    forget_class(absolute);
    if (modules.contains(module_name)) modules.attr("pop")(module_name);
    py::print(py::str("Traceback (most recent call last):\n") + py::str(e.what()),
              py::arg("file") = py::module_::import("sys").attr("stderr"));
  }
  return py::none();
}

py::object behaviour_class_for(const std::string& node_type) {
  py::object generic = py::type::of<NodeManager>();
  if (!is_safe_node_type(node_type)) {
    print_line("[NodeLogic] Invalid node type '" + node_type +
               "': no manager module is looked for, using generic NodeManager");
    return generic;
  }
  ScopeCache* scope = current_scope;
  if (scope && !scope->roots) {
    scope->roots = package_roots();
    scope->dev_mode = is_dev_mode();
  }
  const fs::path chosen = scope ? find_manager_file(node_type, *scope->roots, scope->dev_mode)
                                : find_manager_file(node_type, package_roots(), is_dev_mode());
  FileFacts scratch;
  if (!chosen.empty() && chosen.has_filename() && file_facts(chosen, scratch).exists) {
    py::object found = load_node_class(chosen);
    return found.is_none() ? generic : found;
  }
  print_line("[NodeLogic] No manager file found for " + node_type + ", using generic NodeManager (path: .)");
  return generic;
}

}  // namespace quorvel::manager_loader
