// The whole script: its fixed lines, where each node class is loaded from,
// the identifiers of tabs and classes, each tab's function and the main
// entry; written atomically. The flow inside each tab's function:
// execution_script_generator_flow.cpp.

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/execution_script_generator.h"
#include "core/execution_script_generator_internal.h"
#include "foundation/json_writer.h"

namespace quorvel {

using namespace execution_script_generator_internal;

namespace {

// Where main starts: the first tab named "Main", else the first tab.
size_t entry_tab_index(const std::vector<py::object>& names) {
  for (size_t t = 0; t < names.size(); ++t)
    if (is_text(names[t], "Main")) return t;
  // An empty list also gives 0, so a caller has to rule that case out before it indexes with the
  // result.
  return 0;
}

// Written into the script word for word. A name bound here at top level has to stand in
// SCRIPT_NAMES as well, or a tab function or class could be given the same name and replace it.
const char* const HEADER_LINES[] = {
    "import sys",
    "import builtins",
    "import importlib.util",
    "import time",
    "import math",
    "import random",
    "import json",
    "",
    "# --- sys.path setup ---",
    "import os, platform, pathlib",
    "if platform.system() == 'Windows':",
    "    _uv_sp = pathlib.Path.home() / 'AppData' / 'Local' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'Lib' / 'site-packages'",
    "else:",
    "    _uv_sp = pathlib.Path.home() / '.local' / 'share' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'lib' / 'python3.13' / 'site-packages'",
    "if _uv_sp.exists() and str(_uv_sp) not in sys.path:",
    "    sys.path.insert(0, str(_uv_sp))",
};

// These lines import a Quorvel package, so build() puts them after the sys.path lines; they come
// before the class imports so that those already see the user's plugin folder.
const char* const PLUGIN_PATH_LINES[] = {
    "",
    "if platform.system() == 'Windows':",
    "    _user_plugin_path = os.path.join(os.environ.get('LOCALAPPDATA', ''), 'Harvolinde', 'plugins')",
    "else:",
    "    _user_plugin_path = os.path.expanduser('~/.local/share/Harvolinde/plugins')",
    "import Quorvel.config.nodes_plugins as _nsp",
    "if os.path.exists(_user_plugin_path) and _user_plugin_path not in _nsp.__path__:",
    "    _nsp.__path__.insert(0, _user_plugin_path)  # User-installed plugins take priority over bundled",
};

const char* const HELPER_LINES[] = {
    "",
    "# --- Helpers ---",
    "import re",
    "def sanitize_name(name: str) -> str:",
    "    return re.sub(r'[^a-zA-Z0-9_]', '_', name)",
};

// The null entry marks where build() writes the call of the entry tab, inside the try block.
// Clean-up stands in finally and so also runs after a node error, which is reported and raised
// again. Each process has its own try, so one that fails to stop does not keep the others from
// being terminated.
const char* const MAIN_TAIL_LINES[] = {
    "    from Quorvel.core import graph_process as _qv_graph_process",
    "    _qv_graph_process.watch_editor()",
    "    variables['_active_processes'] = []",
    "    try:",
    nullptr,  // the entry tab's call
    "    except Exception as _qv_error:",
    "        _qv_graph_process.report_node_error(_qv_error)",
    "        raise",
    "    finally:",
    "        for p in variables.get('_active_processes', []):",
    "            try:",
    "                if getattr(p, '_keep_alive_after_execution', False):",
    "                    continue",
    "                p.terminate()",
    "                p.wait(timeout=2)",
    "            except Exception:",
    "                pass",
    "",
    "if __name__ == '__main__':",
    "    main_execution()",
};

// Globals of the script (and locals that would shadow them) that a tab
// function or class binding must not take.
const char* const SCRIPT_NAMES[] = {
    "sys", "builtins", "importlib", "time", "math", "random", "json", "os", "platform", "pathlib",
    "re", "sanitize_name", "main_execution", "_nsp", "_uv_sp", "_user_plugin_path", "variables",
    "p", "__file__", "__builtins__", "__cached__", "__annotations__",
};

struct ClassRecord {
  bool from_main = false;
  std::string module;       // as written into the script
  std::string class_name;
  // Empty when the module has no text __file__ or the class comes from __main__. A path kept here
  // may no longer exist, so users of it test with path_exists first.
  std::optional<std::string> file;
};

#ifdef _WIN32
constexpr const char* COMPILED_SUFFIX = ".pyd";
#else
// Python extension modules end in .so on macOS as well as on Linux.
constexpr const char* COMPILED_SUFFIX = ".so";
#endif

// The error_code overload does not throw: a path that cannot be examined counts as absent.
bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

// A source path that is gone may have its compiled module beside it.
std::optional<std::string> compiled_sibling(const std::string& file) {
  // The length of the suffix to strip. It stays 0 for other file types, which are not searched
  // for. A source file that still exists is preferred and ends the search as well.
  size_t cut = 0;
  if (file.ends_with(".py")) cut = 3;
  else if (file.ends_with(".pyc")) cut = 4;
  if (!cut || path_exists(file)) return std::nullopt;
  const fs::path base(file.substr(0, file.size() - cut));
  const fs::path folder = fs::path(file).parent_path();
  // The dot belongs to the prefix: for load.py it is "load.", which matches
  // load.cpython-313-darwin.so but not loader.so.
  const std::string prefix = base.filename().string() + ".";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  // increment(ec) reports an error where ++ would throw. The loop ends on such an error, and the
  // test behind it tells a listing that broke off from one that simply found no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(COMPILED_SUFFIX)) return (folder / name).string();
  }
  if (ec) throw std::runtime_error("cannot list " + folder.string() + ": " + ec.message());
  return std::nullopt;
}

// Where the script's lines go as they are made, a line end between each two
// and none after the last: a script that holds a value of megabytes is
// never held whole.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  // Writes `lines` after what was written before, and empties them.
  void take(std::vector<std::string>& lines) {
    // The pieces are views into `lines`, so put() has to use them up before it returns; the
    // clear() below ends their life.
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * lines.size());
    for (const std::string& line : lines) {
      // started_ outlives the call, so a later batch begins with the line end that the earlier one
      // left off. Taking {a, b} and then {c} puts a, newline, b and then newline, c.
      if (started_) pieces.emplace_back("\n");
      started_ = true;
      pieces.emplace_back(line);
    }
    put(pieces);
    lines.clear();
  }

 protected:
  virtual void put(const std::vector<std::string_view>& pieces) = 0;

 private:
  bool started_ = false;
};

class TextSink : public ScriptSink {
 public:
  std::string text;

 protected:
  void put(const std::vector<std::string_view>& pieces) override {
    // Adds up the sizes first, so that appending a batch needs at most one reallocation.
    size_t size = text.size();
    for (const std::string_view piece : pieces) size += piece.size();
    text.reserve(size);
    for (const std::string_view piece : pieces) text += piece;
  }
};

// Into a temporary file beside the target, put in its place only once the
// whole script is written: a script that cannot be made leaves what was there.
class FileSink : public ScriptSink {
 public:
  explicit FileSink(fs::path target) : target_(std::move(target)) {}

  void commit() {
    std::vector<std::string> none;
    take(none);  // an empty script is still a file
    std::string error;
    if (!writer_.commit(&error)) fail(error);
  }

 protected:
  void put(const std::vector<std::string_view>& pieces) override {
    std::string error;
    // Opened on the first put(), so a build that fails before it has made any lines never opens a
    // temporary file.
    if (!opened_) {
      if (!writer_.open(target_, &error)) fail(error);
      opened_ = true;
    }
    if (!writer_.write(pieces, &error)) fail(error);
  }

 private:
  // Sets the Python error itself, because commit() is called outside the as_python_error wrapper
  // in write_script().
  [[noreturn]] static void fail(const std::string& error) {
    PyErr_SetString(PyExc_OSError, ("cannot write the script: " + error).c_str());
    throw_python();
  }

  fs::path target_;
  AtomicFileWriter writer_;
  bool opened_ = false;
};

class ScriptBuilder {
 public:
  // Fills reserved_ with what a generated name must not hide: keywords, soft keywords, builtins
  // and the script's own names. A tab called "print" thus becomes print_2, and the print() calls
  // in the tab functions keep working.
  ScriptBuilder() : literal_(tools_) {
    py::module_ keyword = py::module_::import("keyword");
    for (py::handle word : keyword.attr("kwlist")) reserved_.insert(utf8_of_str(word));
    for (py::handle word : keyword.attr("softkwlist")) reserved_.insert(utf8_of_str(word));
    for (py::handle name : py::module_::import("builtins").attr("__dict__").attr("keys")())
      reserved_.insert(utf8_of_str(name));
    for (const char* name : SCRIPT_NAMES) reserved_.insert(name);
    normpath_ = py::module_::import("os.path").attr("normpath");
  }

  // Writes the script's lines into `sink` as they are made.
  void build(py::handle compiled_tabs, py::handle variables, bool use_compiled_nodes, ScriptSink& sink) {
    std::vector<std::pair<py::object, std::vector<NodeView>>> tabs;
    for (auto& [name, order] : items_of(compiled_tabs)) tabs.emplace_back(name, read_nodes(order));
    // Has to come before the entry tab is chosen, since tab_functions[entry] needs at least one
    // element.
    if (tabs.empty()) throw py::value_error("there is no compiled tab to write a script for");

    // Node classes, one triple per (module, class, file).
    std::set<std::tuple<std::string, std::string, std::optional<std::string>>> imports;
    for (auto& tab : tabs)
      for (const NodeView& node : tab.second) {
        const ClassRecord& record = class_record(node.obj);
        if (!record.from_main) imports.emplace(record.module, record.class_name, record.file);
      }
    // The module_ and spec_ variables of write_imports() are claimed before any class or tab gets
    // its name; otherwise a class called like one of them would be overwritten while the script
    // loads its modules.
    for (const auto& [module, class_name, file] : imports) {
      taken_.insert("module_" + sanitize_text(module));
      taken_.insert("spec_" + sanitize_text(module));
    }
    // Classes are named before tabs and in the set's sorted order. With a class Loader and a tab
    // "Loader", the class keeps Loader and the tab's function becomes Loader_2. Later calls of
    // class_identifier() look up the names given here.
    for (const auto& [module, class_name, file] : imports) class_identifier(module, class_name);

    std::vector<std::string> tab_functions;
    for (auto& tab : tabs) tab_functions.push_back(new_identifier(tab.first, "tab_"));

    std::vector<std::string> out(std::begin(HEADER_LINES), std::end(HEADER_LINES));
    // A set, so a folder shared by several packages is written once. Each root is inserted at
    // position 0, so the last one in sorted order ends up first in sys.path.
    std::set<std::string> roots;
    for (const auto& [module, class_name, file] : imports)
      if (auto root = search_root(module, file)) roots.insert(*root);
    for (const std::string& root : roots) {
      const std::string literal = path_literal(root);
      out.push_back("if " + literal + " not in sys.path:");
      out.push_back("    sys.path.insert(0, " + literal + ")");
    }
    out.insert(out.end(), std::begin(PLUGIN_PATH_LINES), std::end(PLUGIN_PATH_LINES));
    write_imports(out, imports, use_compiled_nodes);
    out.insert(out.end(), std::begin(HELPER_LINES), std::end(HELPER_LINES));

    for (size_t t = 0; t < tabs.size(); ++t) {
      auto& [tab_name, nodes] = tabs[t];
      out.push_back("");
      out.push_back("def " + tab_functions[t] + "(variables):");
      out.push_back("    print(f'Starting execution of tab: " + fstring_text(tab_name) + "')");
      out.push_back("    # --- Instantiation ---");
      // A node laid out more than once (a chain run again) is one object.
      std::unordered_set<std::string> instantiated;
      for (const NodeView& node : nodes) {
        // Jumps and begin entries are tested before the insert, so their tokens never enter the
        // set and cannot suppress the instantiation of a real node.
        if (node.is_jump || node.is_begin || !instantiated.insert(node.token).second) continue;
        const ClassRecord& record = class_record(node.obj);
        out.push_back("    node_" + node.token + " = " +
                      class_identifier(record.module, record.class_name) + "(");
        out.push_back("        id_in_grid=" + node_literal(node, node.id, "id_in_grid") + ",");
        out.push_back("        name=" + node_literal(node, node.name, "name") + ",");
        out.push_back("        parameters=" + node_literal(node, node.parameters, "parameters") + ",");
        out.push_back("        outputs=" + node_literal(node, node.outputs, "outputs") + ",");
        out.push_back("        ctx_args=" + node_literal(node, node.ctx, "ctx_args"));
        out.push_back("    )");
      }
      out.push_back("");
      out.push_back("    # --- Execution Flow ---");
      // What came before goes now: a node's values are not held twice over,
      // in its instantiation and in its flow line, while the flow is made.
      sink.take(out);
      // Gives this tab's nodes away. From here on only the tab's name may be read from tabs[t],
      // which is why imports, class names and tab functions were all worked out in earlier loops.
      std::vector<std::string> flow = write_tab_flow(std::move(nodes), tools_);
      sink.take(flow);
    }

    out.push_back("");
    out.push_back("def main_execution():");
    out.push_back("    variables = {}");
    // The initial variables are assigned first. A tab of the same name then replaces such a
    // variable with its function, and the main tail sets _active_processes last of all.
    if (!variables.is_none()) {
      for (auto& [name, value] : items_of(variables)) {
        try {
          out.push_back("    variables[" + literal_(name) + "] = " + literal_(value));
        } catch (const NotLiteral& e) {
          throw py::value_error("cannot write variable " + comment_text(py::repr(name)) +
                                " into the script: " + e.what());
        }
      }
    }
    std::vector<py::object> names;
    for (size_t t = 0; t < tabs.size(); ++t) {
      // The name goes through str(), so a tab key that is not text is stored under its text form.
      // The value is the function object itself, not a call of it.
      out.push_back("    variables[" + LiteralWriter::str_literal(py::str(tabs[t].first)) + "] = " +
                    tab_functions[t]);
      names.push_back(tabs[t].first);
    }
    const size_t entry = entry_tab_index(names);
    for (const char* line : MAIN_TAIL_LINES)
      out.push_back(line ? std::string(line) : "        " + tab_functions[entry] + "(variables)");
    sink.take(out);
  }

 private:
  // Where the graph process finds a node module, read once per class.
  const ClassRecord& class_record(py::handle node) {
    // The type pointer is the key. It is not an owned reference: the node objects, which outlive
    // the build, keep their classes alive.
    PyTypeObject* type = Py_TYPE(node.ptr());
    auto it = records_.find(type);
    if (it != records_.end()) return it->second;
    py::handle cls(reinterpret_cast<PyObject*>(type));
    ClassRecord record;
    const std::string registered = text_of(cls.attr("__module__"));
    record.class_name = text_of(cls.attr("__name__"));
    record.from_main = registered == "__main__";
    record.module = registered;
    // Drops a doubled first package: Quorvel.Quorvel.nodes.load is written as Quorvel.nodes.load,
    // 16 being the length of the doubled prefix. The lookup in sys.modules below still uses the
    // registered name, under which this process loaded the module.
    if (registered.starts_with("Quorvel.Quorvel.")) record.module = "Quorvel." + registered.substr(16);
    if (!record.from_main) {
      py::dict modules = py::module_::import("sys").attr("modules");
      py::str key(registered);
      if (modules.contains(key)) {
        py::object file = py::getattr(modules[key], "__file__", py::none());
        if (PyUnicode_Check(file.ptr())) record.file = utf8_of_str(file);
      }
      // The sibling search comes before the path is normalised, because normalising is done only
      // for a file that exists. A file that is gone and has no sibling keeps its old path, and
      // write_imports() then loads the module by name.
      if (record.file)
        if (auto sibling = compiled_sibling(*record.file)) record.file = sibling;
      if (record.file && path_exists(*record.file))
        record.file = utf8_of_str(normpath_(py::str(*record.file)));
    }
    // References into an unordered_map stay valid when it grows, so callers may keep the returned
    // record while others are added.
    return records_.emplace(type, std::move(record)).first->second;
  }

  // The folder that holds a package module's top package.
  static std::optional<std::string> search_root(const std::string& module,
                                                const std::optional<std::string>& file) {
    if (module.find("pkg_") == std::string::npos || !file || !path_exists(*file)) return std::nullopt;
    // The number of dotted parts equals the number of trailing path parts to remove. For
    // pkg_a.nodes.load in /x/pkg_a/nodes/load.py the depth is 3 and the path has 5 parts, counting
    // the root, so the first 2 remain: /x.
    const size_t depth = size_t(std::count(module.begin(), module.end(), '.')) + 1;
    const fs::path path(*file);
    std::vector<fs::path> parts(path.begin(), path.end());
    // With no more path parts than module parts, no folder would be left to put on sys.path.
    if (parts.size() <= depth) return std::nullopt;
    fs::path root;
    for (size_t k = 0; k < parts.size() - depth; ++k) root /= parts[k];
    return root.string();
  }

  void write_imports(std::vector<std::string>& out,
                     const std::set<std::tuple<std::string, std::string, std::optional<std::string>>>& imports,
                     bool use_compiled_nodes) {
    out.push_back("");
    out.push_back("# --- Imports ---");
    if (use_compiled_nodes) {
      // Collected in a set, so equal import lines are written once and their order does not depend
      // on the graph.
      std::set<std::string> texts;
      for (const auto& [module, class_name, file] : imports) {
        const std::string& ident = class_identifier(module, class_name);
        // A from-import can only spell valid names. A module such as pkg.2d has a part that is no
        // identifier, so it is loaded through importlib with its name as a string, and the class
        // is fetched with getattr.
        if (is_dotted_name(module) && is_identifier(class_name))
          texts.insert("from " + module + " import " + class_name +
                       (ident == class_name ? "" : " as " + ident));
        else
          texts.insert(ident + " = getattr(importlib.import_module(" + text_literal(module) + "), " +
                       text_literal(class_name) + ")");
      }
      out.insert(out.end(), texts.begin(), texts.end());
      return;
    }
    out.push_back("# Force loading from source .py files (Dev Mode)");
    std::set<std::string> loaded;
    // The set is sorted by module first, so the classes of one module are bound before the next
    // module is loaded. Two modules whose names sanitise to the same text can therefore share a
    // module_ variable one after the other.
    for (const auto& [module, class_name, file] : imports) {
      const std::string safe = sanitize_text(module);
      const std::string name = text_literal(module);
      // Loads a module once even when several of its classes are used. Executing it again would
      // make a second set of class objects and module state.
      if (loaded.insert(module).second) {
        if (file && path_exists(*file)) {
          const std::string path = path_literal(*file);
          const std::string stem = fs::path(*file).filename().string();
          // The file name up to its first dot: load.cpython-313-darwin.so gives load.
          const std::string bare = text_literal(stem.substr(0, stem.find('.')));
          // Writes a try block that loads the file under its module name and an except block that
          // repeats the load under the bare file name. An extension module raises ImportError when
          // it has no init function for the name it is given. Both attempts register the result
          // under the full module name.
          for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string& load_name = attempt == 0 ? name : bare;
            out.push_back(attempt == 0 ? "try:" : "except ImportError:");
            out.push_back("    spec_" + safe + " = importlib.util.spec_from_file_location(" + load_name +
                          ", " + path + ")");
            out.push_back("    module_" + safe + " = importlib.util.module_from_spec(spec_" + safe + ")");
            // Registered before the module's code runs, so an import of the same module from
            // within that code finds this object and does not load a second one.
            out.push_back("    sys.modules[" + name + "] = module_" + safe);
            out.push_back("    spec_" + safe + ".loader.exec_module(module_" + safe + ")");
          }
        } else {
          out.push_back(is_dotted_name(module) ? "import " + module
                                               : "importlib.import_module(" + name + ")");
          // Taken from sys.modules because "import a.b" binds only a, not the submodule.
          out.push_back("module_" + safe + " = sys.modules[" + name + "]");
        }
      }
      out.push_back(class_identifier(module, class_name) + " = getattr(module_" + safe + ", " +
                    text_literal(class_name) + ")");
    }
  }

  bool is_identifier(const std::string& name) {
    py::str text(name);
    // str.isidentifier() also accepts keywords such as "class", so these are ruled out separately.
    return truthy(text.attr("isidentifier")()) && !keyword_iskeyword(name);
  }

  // Soft keywords such as match are not listed, since an import statement may use them as names.
  // The constructor still reserves them, so no binding made by new_identifier() takes one.
  bool keyword_iskeyword(const std::string& name) {
    static const char* const words[] = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
        "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
        "try", "while", "with", "yield"};
    return std::find_if(std::begin(words), std::end(words),
                        [&](const char* w) { return name == w; }) != std::end(words);
  }

  bool is_dotted_name(const std::string& module) {
    size_t begin = 0;
    while (true) {
      const size_t dot = module.find('.', begin);
      // Tests one part at a time. In "a.b" the parts a and b both have to pass; an empty part, as
      // in "a..b" or an empty module name, is no identifier and gives false.
      if (!is_identifier(module.substr(begin, dot == std::string::npos ? dot : dot - begin))) return false;
      if (dot == std::string::npos) return true;
      begin = dot + 1;
    }
  }

  // Tab functions use local names that begin this way. Python treats a name assigned anywhere in a
  // function as local throughout it, so a class bound as node_1 could not be called in "node_1 =
  // node_1(...)".
  static bool has_local_prefix(const std::string& name) {
    for (const char* prefix : {"node_", "res_", "var_node_"})
      if (name.starts_with(prefix)) return true;
    return false;
  }

  // A fresh script identifier: the sanitised name where it is free, else
  // prefixed or numbered so that no two tabs or classes share one and none
  // shadows a name the script relies on.
  std::string new_identifier(py::handle wanted, const std::string& prefix) {
    std::string base = sanitize(wanted);
    // With the prefix "tab_", a name like 2nd becomes tab_2nd and node_x becomes tab_node_x.
    if (base.empty() || (base[0] >= '0' && base[0] <= '9') || has_local_prefix(base)) base = prefix + base;
    std::string candidate = base;
    // Numbering starts at 2: if Main is taken the next try is Main_2, then Main_3. The loop ends
    // because both sets are finite.
    for (int k = 2; reserved_.count(candidate) || taken_.count(candidate); ++k)
      candidate = base + "_" + std::to_string(k);
    taken_.insert(candidate);
    return candidate;
  }

  const std::string& class_identifier(const std::string& module, const std::string& class_name) {
    auto key = std::make_pair(module, class_name);
    auto it = class_identifiers_.find(key);
    // A new name is made only for a pair not seen before, because new_identifier() claims a
    // further name on each call. Classes called Load in two modules become Load and Load_2.
    if (it != class_identifiers_.end()) return it->second;
    return class_identifiers_.emplace(key, new_identifier(py::str(class_name), "Class_")).first->second;
  }

  static std::string text_literal(const std::string& text) { return LiteralWriter::str_literal(py::str(text)); }

  // The tab name inside the single-quoted f-string that prints it.
  static std::string fstring_text(py::handle tab_name) {
    py::object text = py::str(tab_name);
    if (PyUnicode_IS_ASCII(text.ptr())) {
      std::string plain = utf8_of_str(text);
      // Plain text without a quote, backslash or brace reads the same inside the f-string and
      // needs no escaping.
      if (is_plain_ascii(plain) && plain.find_first_of("'\\{}") == std::string::npos) return plain;
    }
    std::string body;
    // A double quote forces repr() to use single quotes, so its escapes fit.
    py::str quote("\"");
    py::object forced = py::reinterpret_steal<py::object>(PyUnicode_Concat(text.ptr(), quote.ptr()));
    if (!forced) throw_python();
    std::string escaped = type_repr(&PyUnicode_Type, forced.ptr());
    // Cuts off the opening quote, the added double quote and the closing quote. For the name It's,
    // repr() gives 8 characters, 'It\'s"', and the 5 from position 1 are It\'s.
    escaped = escaped.substr(1, escaped.size() - 3);
    for (char c : escaped) {
      body += c;
      // A single brace would start an expression in the f-string, so each is doubled: a{b} is
      // written a{{b}} and prints as a{b}.
      if (c == '{' || c == '}') body += c;
    }
    return body;
  }

  // Adds the field and the node to the error, since NotLiteral is thrown for the value alone and
  // would not tell the user where in the graph to look.
  std::string node_literal(const NodeView& node, py::handle value, const char* field) {
    try {
      return literal_(value);
    } catch (const NotLiteral& e) {
      throw py::value_error("cannot write " + std::string(field) + " of node " + node.token + " (" +
                            comment_text(node.name) + ") into the script: " + e.what());
    }
  }

  // Has to be declared before literal_: members are constructed in declaration order, and literal_
  // is built from tools_.
  PyTools tools_;
  LiteralWriter literal_;
  py::object normpath_;
  std::unordered_map<PyTypeObject*, ClassRecord> records_;
  std::map<std::pair<std::string, std::string>, std::string> class_identifiers_;
  // reserved_ is filled once by the constructor, while taken_ grows with every name handed out.
  // new_identifier() checks both.
  std::unordered_set<std::string> reserved_, taken_;
};

}  // namespace

namespace {

void write_script(py::handle compiled_tabs, py::handle variables, bool use_compiled_nodes, ScriptSink& sink) {
  as_python_error([&] {
    // A new builder for each script, so names taken and class files found for one script do not
    // affect the next.
    ScriptBuilder builder;
    builder.build(compiled_tabs, variables, use_compiled_nodes, sink);
  });
}

}  // namespace

std::string build_execution_script(py::handle compiled_tabs, py::handle variables,
                                   bool use_compiled_nodes) {
  TextSink sink;
  write_script(compiled_tabs, variables, use_compiled_nodes, sink);
  // The explicit move is needed: text is a member of a local object, and returning it plainly
  // would copy the whole script.
  return std::move(sink.text);
}

py::object entry_tab_name(py::handle compiled_tabs) {
  std::vector<py::object> names;
  for (auto& [name, order] : items_of(compiled_tabs)) names.push_back(name);
  if (names.empty()) return py::none();
  // Uses the same choice as build(), so the name reported here is that of the tab whose function
  // the script's main calls.
  return names[entry_tab_index(names)];
}

void generate_execution_script(py::handle compiled_tabs, py::handle variables,
                               py::handle /*grid_id_to_name_map*/, const std::string& output_file,
                               bool use_compiled_nodes) {
  FileSink sink{fs::path(output_file)};
  write_script(compiled_tabs, variables, use_compiled_nodes, sink);
  // Reached only when write_script() has returned normally; an exception from it leaves the
  // function before the target is replaced.
  sink.commit();
}

}  // namespace quorvel
