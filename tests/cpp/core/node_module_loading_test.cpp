// Node module naming, parent packages and loading, in the embedded
// interpreter with real files.

#include "core/node_module_loading.h"

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace py = pybind11;
namespace nl = node_loading;
using testing::TempDir;
using testing::write_text;

// What the code under test prints to sys.stdout.
class StdoutCapture {
 public:
  // Needs the GIL held and keeps the previous stream, so captures opened one after another put
  // back the stream they found. The code under test must look up sys.stdout when it prints for its
  // text to land in the buffer.
  StdoutCapture() {
    sys_ = py::module_::import("sys");
    previous_ = sys_.attr("stdout");
    buffer_ = py::module_::import("io").attr("StringIO")();
    sys_.attr("stdout") = buffer_;
  }
  ~StdoutCapture() { sys_.attr("stdout") = previous_; }
  std::string text() const { return buffer_.attr("getvalue")().cast<std::string>(); }

 private:
  py::module_ sys_;
  py::object previous_, buffer_;
};

// Gives the form "Type: message" that the error tables compare against. The message is Python's
// str() of the exception, so KeyError('boom') reads "KeyError: 'boom'" with the quotes, while
// SystemExit raised by sys.exit(3) reads "SystemExit: 3".
std::string python_error_text(py::error_already_set& e) {
  return py::type::handle_of(e.value()).attr("__name__").cast<std::string>() + ": " +
         py::str(e.value()).cast<std::string>();
}

// Loads with the real naming and parent package functions as the two callbacks, so a test runs the
// whole chain from file path to class. No root is passed to the naming function here, unlike in
// the naming tests, so its default applies.
py::object load(const fs::path& file) {
  return nl::load_node_class(
      file.string(), [](const std::string& p) { return nl::path_to_module_name(p); },
      [](const std::string& n, const std::string& p) { nl::ensure_plugin_parent_packages(n, p); });
}

// Asks sys.modules directly rather than importing, since an import would create the very entry
// whose absence some tests check.
bool in_modules(const std::string& name) {
  return py::module_::import("sys").attr("modules").attr("__contains__")(name).cast<bool>();
}

// The module must already be in sys.modules, otherwise the lookup throws KeyError. When __path__
// is a real list the same object comes back, not a copy, which is what lets TearDown edit the
// search path in place.
py::list search_path_of(const std::string& name) {
  return py::module_::import("sys").attr("modules")[py::str(name)].attr("__path__");
}

// Each test of the loading suites leaves the interpreter's modules as it
// found them: the modules and parent packages it made go again, and the
// plug-in package's search path is restored, so the cases pass run together
// in one process as they do alone.
class ModulesLeftAsFound : public ::testing::Test {
 protected:
  // The plug-in package may not be imported yet. Then no search path is saved, and TearDown drops
  // the package as an added module instead of restoring it.
  void SetUp() override {
    py::gil_scoped_acquire gil;
    for (const auto& name : py::module_::import("sys").attr("modules")) names_before_.insert(py::str(name));
    if (in_modules(PLUGIN_PACKAGE))
      for (const auto& folder : search_path_of(PLUGIN_PACKAGE)) plugin_path_before_.push_back(py::str(folder));
  }

  // Takes the GIL again because the one a test body holds ends with that body.
  void TearDown() override {
    py::gil_scoped_acquire gil;
    py::object modules = py::module_::import("sys").attr("modules");
    // The names are gathered first and removed afterwards, because popping from a dict while
    // iterating over it makes Python raise an error.
    std::vector<std::string> added;
    for (const auto& name : modules) {
      const std::string text = py::str(name);
      if (!names_before_.count(text)) added.push_back(text);
    }
    for (const std::string& name : added) {
      // The None default keeps pop from throwing if the entry has already gone.
      modules.attr("pop")(name, py::none());
      // A parent that stays forgets the child it was given.
      const size_t dot = name.rfind('.');
      // For "quorvel_ext.pkg_a" the dot is at index 11, giving parent "quorvel_ext" and child
      // "pkg_a". A name without a dot has no parent, and a parent popped earlier in this loop
      // needs no tidying.
      if (dot == std::string::npos || !in_modules(name.substr(0, dot))) continue;
      py::object parent = modules[py::str(name.substr(0, dot))];
      const std::string child = name.substr(dot + 1);
      // Importing a submodule also binds it as an attribute of its parent. If that stayed, a later
      // "from parent import child" could return the old module even though sys.modules no longer
      // lists it.
      if (py::hasattr(parent, child.c_str())) py::delattr(parent, child.c_str());
    }
    // Applies when the package was there before the test. The list is emptied and refilled rather
    // than replaced, so code that already holds it sees the restored folders too.
    if (in_modules(PLUGIN_PACKAGE) && names_before_.count(PLUGIN_PACKAGE)) {
      py::list search = search_path_of(PLUGIN_PACKAGE);
      search.attr("clear")();
      for (const std::string& folder : plugin_path_before_) search.append(folder);
    }
    // Python's path finders cache folder listings, so without this a later test that writes a new
    // file could fail to import it.
    py::module_::import("importlib").attr("invalidate_caches")();
  }

 private:
  static constexpr const char* PLUGIN_PACKAGE = "Quorvel.config.nodes_plugins";
  std::set<std::string> names_before_;
  std::vector<std::string> plugin_path_before_;
};

class NodePluginPackages : public ModulesLeftAsFound {};
class NodeModuleLoading : public ModulesLeftAsFound {};

// Covers files under the given root, files outside it with a Quorvel folder in their path, and
// files outside it with a pkg_ folder. None of the files exist, so the names come from the paths
// alone.
TEST(NodeModuleNaming, RulesInOrder) {
  // Declared first so that it is released last: the Python objects created below are destroyed
  // while the GIL is still held.
  py::gil_scoped_acquire gil;
  TempDir dir;
  // The temporary folder may be reached through a symbolic link. Resolving it up front keeps the
  // root and the file paths in one spelling; weakly_canonical accepts the parts that do not exist.
  const fs::path root = fs::weakly_canonical(dir.path()) / "opt" / "app";
  const fs::path out = fs::weakly_canonical(dir.path()) / "x";
  struct Case {
    fs::path file;
    std::string name;
  };
  // The file name is cut at its first dot, so "a.b.c.py" gives "a" and a platform tag disappears.
  // Under the root the folders become the dotted name, after ".." is resolved. Outside it the name
  // starts at the first folder called exactly Quorvel; "Quorvel_old" does not count, so that file
  // gets quorvel_ext plus the path from its first pkg_ folder.
  const Case cases[] = {
      {root / "Quorvel/config/nodes_default/pkg_a/compiled/b.cpython-313-x86_64-linux-gnu.so",
       "Quorvel.config.nodes_default.pkg_a.compiled.b"},
      {root / "b.py", "b"},
      {root / "Quorvel/config/nodes_default/pkg_a/compiled/a.b.c.py", "Quorvel.config.nodes_default.pkg_a.compiled.a"},
      {root / "sub/../Quorvel/n.py", "Quorvel.n"},
      {out / "Quorvel/one/Quorvel/two/n.py", "Quorvel.one.Quorvel.two.n"},
      {out / "Quorvel_old/pkg_q/compiled/n.cp313-win_amd64.pyd", "quorvel_ext.pkg_q.compiled.n"},
      {out / "pkg_a/sub/pkg_b/compiled/n.py", "quorvel_ext.pkg_a.sub.pkg_b.compiled.n"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case ties any output to that case. A name found by a rule must
    // print nothing.
    StdoutCapture capture;
    EXPECT_EQ(nl::path_to_module_name(c.file.string(), root), c.name) << c.file;
    EXPECT_EQ(capture.text(), "");
  }
}

// Neither path matches a naming rule, so the result is a bare file stem and one printed line, not
// an exception.
TEST(NodeModuleNaming, FallbacksPrintTheirLine) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  const fs::path file = fs::weakly_canonical(dir.path()) / "plain" / "n.cpython-313-x86_64-linux-gnu.so";
  {
    StdoutCapture capture;
    EXPECT_EQ(nl::path_to_module_name(file.string(), "/nowhere/root"), "n");
    EXPECT_EQ(capture.text(), "[path_to_module_name] Warning: Cannot determine module name for " + file.string() + "\n");
  }
  {
    StdoutCapture capture;
    // The explicit length of 21 keeps the null byte, at which a plain C string would end: 16
    // characters up to "tag", then the null, "x" and ".py". This fallback drops just the last
    // extension, leaving the 7 characters "n.tag", null and "x", whereas the warning case above
    // cuts at the first dot.
    const std::string bad = std::string("/tmp/pkg_a/n.tag\0x.py", 21);
    EXPECT_EQ(nl::path_to_module_name(bad, "/nowhere/root"), std::string("n.tag\0x", 7));
    EXPECT_EQ(capture.text(), "[path_to_module_name] ValueError for " + bad + ": embedded null byte\n");
  }
}

// The same module name is registered from two roots, then from the first again. The folders must
// end up in order of first registration, and the third call must add no duplicate.
TEST_F(NodePluginPackages, RegistersBothNameTreesOncePerRoot) {
  py::gil_scoped_acquire gil;
  TempDir first, second;
  const fs::path a = first.path() / "pkg_a/compiled/b.so";
  const fs::path b = second.path() / "pkg_a/compiled/b.so";
  nl::ensure_plugin_parent_packages("quorvel_ext.pkg_a.compiled.b", a.string());
  nl::ensure_plugin_parent_packages("quorvel_ext.pkg_a.compiled.b", b.string());
  nl::ensure_plugin_parent_packages("quorvel_ext.pkg_a.compiled.b", a.string());

  // Compares the tail of the search path, so folders that were there earlier do not matter. The
  // size check must come first, since it keeps the iterator subtraction inside the vector; when it
  // fails it leaves this lambda, not the whole test.
  auto expect_path = [](const std::string& name, std::vector<std::string> folders) {
    py::list search = search_path_of(name);
    std::vector<std::string> got;
    for (const auto& item : search) got.push_back(py::str(item).cast<std::string>());
    // Shared packages may carry folders of their own before ours.
    ASSERT_GE(got.size(), folders.size()) << name;
    EXPECT_EQ(std::vector<std::string>(got.end() - folders.size(), got.end()), folders) << name;
  };
  expect_path("quorvel_ext", {first.path().string(), second.path().string()});
  expect_path("quorvel_ext.pkg_a", {(first.path() / "pkg_a").string(), (second.path() / "pkg_a").string()});
  expect_path("quorvel_ext.pkg_a.compiled",
              {(first.path() / "pkg_a/compiled").string(), (second.path() / "pkg_a/compiled").string()});
  expect_path("Quorvel.config.nodes_plugins", {first.path().string(), second.path().string()});
  expect_path("Quorvel.config.nodes_plugins.pkg_a",
              {(first.path() / "pkg_a").string(), (second.path() / "pkg_a").string()});
  // Registration stops at the parents. The module itself must stay absent, or a later load would
  // find an entry that never ran.
  EXPECT_FALSE(in_modules("quorvel_ext.pkg_a.compiled.b"));
  py::object package = py::module_::import("sys").attr("modules")["quorvel_ext.pkg_a"];
  // A package names itself in __package__, which is the base Python uses to resolve relative
  // imports inside it.
  EXPECT_EQ(package.attr("__package__").cast<std::string>(), "quorvel_ext.pkg_a");
}

// A name with nothing between quorvel_ext and the module has no parent package to make, and a name
// under another root is left alone. Both absence checks rely on the fixture having removed
// quorvel_ext after earlier tests.
TEST_F(NodePluginPackages, OneComponentAndForeignRootEntries) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  nl::ensure_plugin_parent_packages("quorvel_ext.single", (dir.path() / "single.py").string());
  EXPECT_FALSE(in_modules("quorvel_ext"));
  nl::ensure_plugin_parent_packages("Quorvel.x.y", (dir.path() / "y.py").string());
  EXPECT_FALSE(in_modules("quorvel_ext"));

  // A quorvel_ext without __path__ stays as it is; the others still come.
  py::object plain = py::module_::import("types").attr("ModuleType")("quorvel_ext");
  py::module_::import("sys").attr("modules")["quorvel_ext"] = plain;
  nl::ensure_plugin_parent_packages("quorvel_ext.pkg_z.compiled.n", (dir.path() / "pkg_z/compiled/n.py").string());
  EXPECT_FALSE(py::hasattr(py::module_::import("sys").attr("modules")["quorvel_ext"], "__path__"));
  EXPECT_TRUE(in_modules("quorvel_ext.pkg_z.compiled"));
  EXPECT_TRUE(in_modules("Quorvel.config.nodes_plugins.pkg_z"));
}

// One file to write and load, with the outcome expected from it. The error text is compared whole,
// so it includes the exception's type name.
struct LoadCase {
  const char* file;
  const char* source;
  const char* error;  // nullptr: loads
};

TEST_F(NodeModuleLoading, ClassSearchAndErrorTexts) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  const fs::path folder = fs::weakly_canonical(dir.path()) / "pkg_lt" / "compiled";
  const std::string prefix = "quorvel_ext.pkg_lt.compiled.";
  // In zeta.py the expected class is the imported JumpNode, not the ZetaNode defined there:
  // imported subclasses count, while CompiledNode itself does not, as only_base.py shows. The
  // extension check is case-sensitive, so ".PY" is refused. SystemExit and KeyboardInterrupt do
  // not derive from Python's Exception, yet they must reach the caller and be cleaned up like the
  // others.
  const LoadCase cases[] = {
      {"zeta.py",
       "from Quorvel.core.compiled_node import CompiledNode\nfrom Quorvel.core.JumpNode import JumpNode\n"
       "class ZetaNode(CompiledNode):\n    pass\n",
       nullptr},
      {"only_base.py", "from Quorvel.core.compiled_node import CompiledNode\n",
       "ValueError: No CompiledNode subclass found in quorvel_ext.pkg_lt.compiled.only_base."},
      {"upper.PY", "x = 1\n", "ValueError: Extension de fichier non supportée: .PY"},
      {"noext", "x = 1\n", "ValueError: Extension de fichier non supportée: "},
      {"raises.py", "raise KeyError('boom')\n", "KeyError: 'boom'"},
      {"imports.py", "import quorvel_no_such_module_xyz\n",
       "ModuleNotFoundError: No module named 'quorvel_no_such_module_xyz'"},
      {"exits.py", "import sys\nsys.exit(3)\n", "SystemExit: 3"},
      {"interrupted.py", "raise KeyboardInterrupt('stop here')\n", "KeyboardInterrupt: stop here"},
  };
  for (const auto& c : cases) {
    const fs::path file = folder / c.file;
    write_text(file, c.source);
    // The expected module name is built from the stem, so "zeta.py" is looked up as
    // "quorvel_ext.pkg_lt.compiled.zeta".
    const std::string name = prefix + nl::module_stem(file);
    try {
      py::object cls = load(file);
      ASSERT_EQ(c.error, nullptr) << c.file;
      EXPECT_EQ(cls.attr("__name__").cast<std::string>(), "JumpNode");
      EXPECT_TRUE(in_modules(name));
    } catch (py::error_already_set& e) {
      ASSERT_NE(c.error, nullptr) << c.file << ": " << python_error_text(e);
      EXPECT_EQ(python_error_text(e), c.error);
      // No failure leaves a half-run module for a later load to use.
      EXPECT_FALSE(in_modules(name)) << c.file;
    }
  }
  // This file is never written, so the load has to fail on the path itself and name it in the
  // message.
  const fs::path missing = folder / "missing.py";
  try {
    load(missing);
    ADD_FAILURE();
  } catch (py::error_already_set& e) {
    EXPECT_EQ(python_error_text(e), "FileNotFoundError: Fichier source introuvable: " + missing.string());
  }
}

// Counts real executions through a side effect on disk: the module appends one "x" each time its
// body runs. It also imports a sibling, which works only if its parent packages are registered
// before the body starts.
TEST_F(NodeModuleLoading, LoadsOnceRegistersAndRunsAgainAfterAFailure) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  const fs::path folder = fs::weakly_canonical(dir.path()) / "pkg_once" / "compiled";
  const fs::path counter = dir.path() / "runs.txt";
  const fs::path file = folder / "n.py";
  // Python's repr turns the path into a quoted literal, so special characters in it cannot break
  // the generated source.
  write_text(file, "open(" + py::repr(py::str(counter.string())).cast<std::string>() +
                       ", 'a').write('x')\n"
                       "from Quorvel.core.compiled_node import CompiledNode\n"
                       "class N(CompiledNode):\n    pass\n"
                       "from quorvel_ext.pkg_once.compiled import helper\n");
  write_text(folder / "helper.py", "VALUE = 3\n");
  // The registry is shared by the whole process, so entries from earlier tests would upset the
  // exact count below.
  DataManager::clear_bytecode_registry();
  py::object first = load(file);
  py::object second = load(file);
  EXPECT_TRUE(first.is(second));
  EXPECT_EQ(testing::read_text(counter), "x");
  // Two loads leave a single entry, and helper is not listed because it came in through an
  // ordinary import.
  const auto registry = DataManager::get_loaded_bytecode_paths();
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0].first, "quorvel_ext.pkg_once.compiled.n");
  EXPECT_EQ(registry[0].second, file);
  // The plug-in's own modules import by both absolute names.
  EXPECT_EQ(py::module_::import("Quorvel.config.nodes_plugins.pkg_once.compiled.helper").attr("VALUE").cast<int>(), 3);

  // The source stays the same between the two attempts; only the flag file decides whether it
  // raises. The second load therefore succeeds only if the failed one left nothing behind that
  // blocks a new run.
  const fs::path flaky = folder / "flaky.py";
  const fs::path flag = dir.path() / "fail";
  write_text(flag, "");
  write_text(flaky, "import os\nif os.path.exists(" + py::repr(py::str(flag.string())).cast<std::string>() +
                        "):\n    raise RuntimeError('not yet')\n"
                        "from Quorvel.core.compiled_node import CompiledNode\nclass F(CompiledNode):\n    pass\n");
  EXPECT_THROW(load(flaky), py::error_already_set);
  fs::remove(flag);
  EXPECT_EQ(load(flaky).attr("__name__").cast<std::string>(), "F");
}

// A source file changed since it was loaded is loaded again (whatever its
// cached byte code says), and its failure is the load's; unchanged, it is
// not run again. An extension module changed since cannot be loaded again
// in the process: the load says so.
TEST_F(NodeModuleLoading, AFileChangedSinceItWasLoadedIsLoadedAgain) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  const fs::path folder = fs::weakly_canonical(dir.path()) / "pkg_edited" / "compiled";
  const fs::path file = folder / "n.py";
  // The class names used below all have five letters, so the sources built here have the same size
  // and a size check cannot tell one from another.
  auto node_class = [](const char* name) {
    return std::string("from Quorvel.core.compiled_node import CompiledNode\nclass ") + name +
           "(CompiledNode):\n    pass\n";
  };
  // In every row one of loads and error is set and the other is null, which is how the loop knows
  // whether a load should have succeeded.
  struct Version {
    std::string source;
    const char* loads;  // the class it gives, or none: the error it raises
    const char* error;
  };
  // Same size and time as the one before where it can: only the content
  // (and the file's identity) tells them apart.
  const Version versions[] = {
      {node_class("First"), "First", nullptr},
      {node_class("Other"), "Other", nullptr},
      {"def broken(:\n    pass\n", nullptr, "SyntaxError: invalid syntax (n.py, line 1)"},
      {node_class("Third"), "Third", nullptr},
      {"import sys\nsys.exit(4)\n", nullptr, "SystemExit: 4"},
      {node_class("Fifth"), "Fifth", nullptr},
  };
  // The rows share one path and depend on their order: each is an edit over the one before. Valid
  // source following a broken or exiting version shows that a failure does not block the next
  // load.
  for (const Version& v : versions) {
    const auto before = nl::code_stamp_of(file);
    write_text(file, v.source);
    if (before) {
      // The byte code cache keys on whole seconds and the size: a quick
      // edit that keeps both is what it cannot tell.
      const auto time = fs::last_write_time(file);
      fs::last_write_time(file, time);
    }
    try {
      py::object cls = load(file);
      ASSERT_NE(v.loads, nullptr) << v.error;
      EXPECT_EQ(cls.attr("__name__").cast<std::string>(), v.loads);
      // Unchanged: the same class, not run again.
      EXPECT_TRUE(load(file).is(cls));
    } catch (py::error_already_set& e) {
      ASSERT_NE(v.error, nullptr) << v.loads << ": " << python_error_text(e);
      EXPECT_EQ(python_error_text(e), v.error);
    }
  }
  // An extension module loaded once and changed since: refused by name
  // (built here: one whose module holds a node class).
  const fs::path c_file = dir.path() / "ext.c";
  // The C module runs Python source in its own dict, so class E becomes an attribute of the module
  // just as in a .py file. The builtins go in first because the import and class statements need
  // them.
  write_text(c_file, "#include <Python.h>\n"
                     "static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, \"ext\", NULL, -1, NULL};\n"
                     "PyMODINIT_FUNC PyInit_ext(void) {\n"
                     "  PyObject* m = PyModule_Create(&def);\n"
                     "  if (!m) return NULL;\n"
                     "  PyObject* g = PyModule_GetDict(m);\n"
                     "  PyDict_SetItemString(g, \"__builtins__\", PyEval_GetBuiltins());\n"
                     "  PyObject* r = PyRun_String(\"from Quorvel.core.compiled_node import CompiledNode\\n"
                     "class E(CompiledNode):\\n    pass\\n\", Py_file_input, g, g);\n"
                     "  if (!r) { Py_DECREF(m); return NULL; }\n"
                     "  Py_DECREF(r);\n"
                     "  return m;\n"
                     "}\n");
  // The interpreter's own suffix carries the platform tag that marks a file as an extension
  // module. The stem stays "ext", matching the init function PyInit_ext.
  const std::string suffix = py::module_::import("sysconfig").attr("get_config_var")("EXT_SUFFIX").cast<std::string>();
  const std::string include = py::module_::import("sysconfig").attr("get_path")("include").cast<std::string>();
  const fs::path extension = folder / ("ext" + suffix);
  // Needs a C compiler named cc and the Python headers on the machine. The output folder already
  // exists, because the versions above were written there.
  const std::string build = "cc -shared -fPIC -I'" + include + "' -o '" + extension.string() + "' '" +
                            c_file.string() + "'";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  EXPECT_EQ(load(extension).attr("__name__").cast<std::string>(), "E");
  // Put in its place as an installation does (the loaded one stays mapped).
  write_text(extension.string() + ".new", "changed");
  // The rename points the name at a new file and leaves the loaded library's file untouched.
  // Writing over it in place could change or cut off code that the process still has mapped.
  fs::rename(extension.string() + ".new", extension);
  try {
    // The new content is not a library at all, so the expected message also shows that the change
    // is noticed before the system loader gets to complain about the format.
    load(extension);
    ADD_FAILURE() << "a changed extension module was used";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(python_error_text(e).starts_with("ImportError: the extension module " + extension.string() +
                                                 " changed since it was loaded"))
        << python_error_text(e);
  }
}

// The package roots of a node type, in the user's plug-in folder (the test's
// private HOME) so nothing of the repository is touched. Each test has a
// package of its own: the tests of one binary share that HOME and may run at
// the same time.
class CompiledNodePathTest : public ::testing::Test {
 protected:
  // The lookup reads both variables from the process environment, so values set by the caller's
  // shell would change which file wins.
  void SetUp() override {
    unsetenv("QUORVEL_DEV_MODE");
    unsetenv("QUORVEL_FORCE_COMPILED");
    // For a test named T the package is "cnp_T" and its folder "pkg_cnp_T/compiled" under the
    // user's plug-in path. Node types leave out the "pkg_" prefix.
    package_ = std::string("cnp_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = constants().USER_PLUGINS_PATH / ("pkg_" + package_) / "compiled";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Removes the package folder one level above "compiled" and leaves the shared plug-in root in
    // place.
    fs::remove_all(folder_.parent_path());
    unsetenv("QUORVEL_DEV_MODE");
    unsetenv("QUORVEL_FORCE_COMPILED");
  }
  std::string package_;
  fs::path folder_;
};

// Files are added one at a time, so each check shows what the newest one changes: nothing found,
// then the source, then the tagged extension module ahead of the source.
TEST_F(CompiledNodePathTest, ExtensionModuleUnlessDevelopmentMode) {
  const std::string type = "plugins." + package_ + ".log";
  EXPECT_EQ(nl::find_compiled_node_path(type), std::nullopt);
  write_text(folder_ / "log.so", "");
  EXPECT_EQ(nl::find_compiled_node_path(type), std::nullopt);  // no tag: not an extension module
  write_text(folder_ / "log.py", "");
  EXPECT_EQ(nl::find_compiled_node_path(type), folder_ / "log.py");
  write_text(folder_ / "log.cpython-313-x86_64-linux-gnu.so", "");
  EXPECT_EQ(nl::find_compiled_node_path(type), folder_ / "log.cpython-313-x86_64-linux-gnu.so");
  // The value "true" does not switch development mode on, while "1" does and makes the source win.
  setenv("QUORVEL_DEV_MODE", "true", 1);
  EXPECT_EQ(nl::find_compiled_node_path(type), folder_ / "log.cpython-313-x86_64-linux-gnu.so");
  setenv("QUORVEL_DEV_MODE", "1", 1);
  EXPECT_EQ(nl::find_compiled_node_path(type), folder_ / "log.py");
  // Development mode is still "1" here, so this shows that forcing compiled files takes precedence
  // over it.
  setenv("QUORVEL_FORCE_COMPILED", "1", 1);
  EXPECT_EQ(nl::find_compiled_node_path(type), folder_ / "log.cpython-313-x86_64-linux-gnu.so");
  // A custom first part searches the user root after the default packages.
  EXPECT_EQ(nl::find_compiled_node_path(package_ + ".log"), folder_ / "log.cpython-313-x86_64-linux-gnu.so");
}

TEST_F(CompiledNodePathTest, RefusesUnsafeTypesAndFilesOutsideTheRoot) {
  TempDir outside;
  write_text(outside.path() / "evil.py", "");
  // The link sits inside the package but its target lies outside the plug-in root, so the lookup
  // must judge the resolved location. The ordinary ok.py in the same folder is found, which shows
  // that the folder itself is not the reason for the refusal.
  fs::create_symlink(outside.path() / "evil.py", folder_ / "evil.py");
  EXPECT_EQ(nl::find_compiled_node_path("plugins." + package_ + ".evil"), std::nullopt);
  write_text(folder_ / "ok.py", "");
  EXPECT_EQ(nl::find_compiled_node_path("plugins." + package_ + ".ok"), folder_ / "ok.py");
  // These cover a path separator with "..", an empty part, a trailing dot and a space. The first
  // would lead back to a similar folder name if it were joined into a path unchecked.
  for (const std::string& bad : {"plugins." + package_ + "/../" + package_ + ".ok", std::string("plugins..ok"),
                                 "plugins." + package_ + ".ok.", std::string("plugins.cnp test.ok")})
    EXPECT_EQ(nl::find_compiled_node_path(bad), std::nullopt) << bad;
}

// Uses no fixture, so the environment variables stay as the process has them. For that reason the
// folder is compared and not the file name, since either the source or an extension module may be
// chosen.
TEST(CompiledNodePath, DefaultPackagesOfTheInstallation) {
  // The debug package ships its log node's run-time source.
  const auto found = nl::find_compiled_node_path("default.debug.log");
  if (!fs::exists(constants().CONFIG_PATH / "nodes_default/pkg_debug/compiled/log.py"))
    GTEST_SKIP() << "no shipped log node";
  ASSERT_TRUE(found);
  EXPECT_EQ(found->parent_path(), constants().CONFIG_PATH / "nodes_default/pkg_debug/compiled");
}

}  // namespace
}  // namespace quorvel
