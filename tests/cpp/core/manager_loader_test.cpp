// Finding a node type's behaviour module: package path table, the root
// order, compiled/source choice by the development switches, and the safety
// rules on types and files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/manager_loader.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
namespace loader = manager_loader;
using quorvel::testing::TempDir;
using quorvel::testing::write_text;

// The last dotted part becomes the stem and the parts before it become folders, each prefixed with
// "pkg_" and joined by "/". A leading "plugins" or "default" is dropped, while another first part
// such as "custom" stays as a folder. So "plugins.alpha.gamma.beta_node" gives
// "pkg_alpha/pkg_gamma" and "beta_node", and a type with no part left before the stem gives an
// empty package path.
TEST(ManagerLoader, PackagePathFromTheNodeType) {
  struct Case {
    const char* type;
    const char* package_path;
    const char* stem;
  };
  const Case cases[] = {
      {"plugins.alpha.beta_node", "pkg_alpha", "beta_node"},
      {"default.alpha.beta_node", "pkg_alpha", "beta_node"},
      {"plugins.alpha.gamma.beta_node", "pkg_alpha/pkg_gamma", "beta_node"},
      {"custom.alpha.beta_node", "pkg_custom/pkg_alpha", "beta_node"},
      {"default", "", "default"},
      {"reroute", "", "reroute"},
      {"plugins.beta_node", "", "beta_node"},
  };
  for (const auto& c : cases) {
    const auto location = loader::locate(c.type);
    EXPECT_EQ(location.package_path, c.package_path) << c.type;
    EXPECT_EQ(location.stem, c.stem) << c.type;
  }
}

// A type ends up as folder and file names, so the check and locate() must agree: what
// is_safe_node_type() refuses, locate() throws on instead of building a path. Refused are empty
// parts (a doubled, leading or trailing dot), slashes, hyphens, spaces, a trailing newline and
// bytes outside ASCII.
TEST(ManagerLoader, UnsafeTypesAreRefused) {
  for (const char* type : {"", "default..x", "default.../x", "plugins.a/b.c", "default.a.b-c", "default.a. b",
                           "plugins.alpha.beta_node\n", "default.x.", ".x", "default.caf\xc3\xa9"}) {
    EXPECT_FALSE(loader::is_safe_node_type(type)) << type;
    EXPECT_THROW(loader::locate(type), std::invalid_argument) << type;
  }
  // Underscores, capitals and a part that starts with a digit are accepted, and a type needs no
  // dot at all.
  for (const char* type : {"plugins.alpha_2.Beta", "x", "_.9"}) EXPECT_TRUE(loader::is_safe_node_type(type)) << type;
}

// Gives each test two package roots under its own temporary folder. The order in roots() is the
// search priority, user before bundled, and a root has no files until add() puts one there.
class ManagerSearch : public ::testing::Test {
 protected:
  fs::path user() const { return dir.path() / "user"; }
  fs::path bundled() const { return dir.path() / "bundled"; }
  std::vector<fs::path> roots() const { return {user(), bundled()}; }
  void add(const fs::path& root, const std::string& file) {
    write_text(root / "pkg_alpha" / "managers" / file, "# module\n");
  }
  fs::path expect(const fs::path& root, const std::string& file) { return root / "pkg_alpha" / "managers" / file; }
  TempDir dir;
};

TEST_F(ManagerSearch, CompiledFirstOutsideDevelopmentMode) {
  add(bundled(), "beta_node.py");
  add(bundled(), "beta_node.cpython-311-x86_64-linux-gnu.so");
  add(bundled(), "beta_node.cp313-win_amd64.pyd");
  ::testing::internal::CaptureStdout();
  // All three files share the stem; with development mode off the Linux extension module wins over
  // the source, and nothing is printed because no fallback took place.
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false),
            expect(bundled(), "beta_node.cpython-311-x86_64-linux-gnu.so"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Same folder, only the flag differs: development mode turns the preference round.
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), expect(bundled(), "beta_node.py"));
}

TEST_F(ManagerSearch, SourceFallbackIsAnnounced) {
  add(bundled(), "beta_node.py");
  add(bundled(), "beta_node.cp313-win_amd64.pyd");  // never a candidate on Linux
  ::testing::internal::CaptureStdout();
  // The "default" prefix leads to the same pkg_alpha folder as "plugins" does.
  const fs::path chosen = loader::find_manager_file("default.alpha.beta_node", roots(), false);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(chosen, expect(bundled(), "beta_node.py"));
  EXPECT_NE(printed.find("[FALLBACK] Using Python source: " + chosen.string()), std::string::npos);
}

TEST_F(ManagerSearch, DevelopmentModeTakesCompiledWhenNoSource) {
  add(bundled(), "beta_node.abi3.so");
  // Shares only the beginning of the name. The stem must match whole, so this source must not be
  // taken in place of the compiled beta_node.
  add(bundled(), "beta_node_other.py");
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), expect(bundled(), "beta_node.abi3.so"));
}

TEST_F(ManagerSearch, EarlierRootWinsAndRootsWithoutManagersArePassedOver) {
  add(user(), "beta_node.py");
  add(bundled(), "beta_node.py");
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), expect(user(), "beta_node.py"));
  // Leaves the user package folder in place without its managers folder, which must not end the
  // search before the bundled root is tried.
  fs::remove_all(user() / "pkg_alpha" / "managers");
  fs::create_directories(user() / "pkg_alpha");
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), expect(bundled(), "beta_node.py"));
  // A module found in no root yields an empty path, not an exception.
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.missing", roots(), true), fs::path());
}

TEST_F(ManagerSearch, LinksOutOfThePackageRootAreNotFollowed) {
  write_text(dir.path() / "elsewhere" / "beta_node.py", "raise SystemExit('must not run')\n");
  fs::create_directories(user() / "pkg_alpha" / "managers");
  // By root order this link would win, but its target lies outside the user root, so the search
  // has to go on to the bundled file.
  fs::create_symlink(dir.path() / "elsewhere" / "beta_node.py", user() / "pkg_alpha" / "managers" / "beta_node.py");
  add(bundled(), "beta_node.py");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), expect(bundled(), "beta_node.py"));
  ::testing::internal::GetCapturedStdout();
}

TEST_F(ManagerSearch, ALookupScopeKeepsTheFoldersAsFirstSeenAndLaterLookUpsSeeNewFiles) {
  const fs::path source = expect(bundled(), "beta_node.py");
  {
    loader::LookupScope load;
    // This miss is remembered by the scope, so the file added next stays unseen until the
    // outermost scope closes.
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), fs::path());
    add(bundled(), "beta_node.py");
    {
      loader::LookupScope nested;  // shares the outer one
      EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), fs::path());
    }
    // The end of the nested scope must not discard what the outer one holds.
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), fs::path());
  }
  // A package added while the editor runs is found by the next look-up.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), source);
  {
    // Every look-up in a scope prints what the search printed.
    loader::LookupScope load;
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), source);
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false), source);
    // The mode and the roots are part of what was looked up.
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), true), source);
    // With the user root alone nothing is found, although the same type was just found through
    // both roots.
    EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", {user()}, false), fs::path());
  }
  const std::string line = "[FALLBACK] Using Python source: " + source.string() + "\n";
  // Three lines: one from the look-up outside the scope and two from the repeated ones inside it.
  // The development mode look-up and the miss add none.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), line + line + line);
  // Added while no scope is open, so the next one sees it; it wins as a compiled file in the
  // earlier root.
  add(user(), "beta_node.cpython-311-x86_64-linux-gnu.so");
  loader::LookupScope next_load;
  EXPECT_EQ(loader::find_manager_file("plugins.alpha.beta_node", roots(), false),
            expect(user(), "beta_node.cpython-311-x86_64-linux-gnu.so"));
}

TEST_F(ManagerSearch, ASourceModuleRunsOnceForItsTextAndAnEditIsSeenByTheNextLoad) {
  // Declared before the Python objects so that it is destroyed after them, as releasing their
  // references needs the GIL.
  py::gil_scoped_acquire gil;
  const fs::path runs = dir.path() / "runs.txt";
  auto module_text = [&](const std::string& class_name) {
    // Each execution of the module appends one "run" line, so the file counts executions. repr()
    // turns the path into a valid Python literal whatever characters it holds.
    return "open(" + py::repr(py::str(runs.string())).cast<std::string>() +
           ", 'a').write('run\\n')\n"
           "from Quorvel.managers.node_manager import NodeManager\n"
           "class " + class_name + "(NodeManager):\n    pass\n";
  };
  const fs::path file = expect(user(), "fresh_node.py");
  write_text(file, module_text("FirstManager"));
  py::object first, second, third;
  {
    loader::LookupScope load;
    first = loader::load_node_class(file);
    second = loader::load_node_class(file);
  }
  third = loader::load_node_class(file);  // outside a scope: the file is read again, unchanged
  ASSERT_FALSE(first.is_none());
  EXPECT_EQ(first.attr("__name__").cast<std::string>(), "FirstManager");
  // Identity, not equality: executing the module again would create a new class object.
  EXPECT_TRUE(first.is(second));
  EXPECT_TRUE(first.is(third));
  EXPECT_EQ(quorvel::testing::read_text(runs), "run\n");
  // Changes the text while no scope is open, so the next load must execute the module a second
  // time.
  write_text(file, module_text("EditedManager"));
  loader::LookupScope next_load;
  py::object edited = loader::load_node_class(file);
  ASSERT_FALSE(edited.is_none());
  EXPECT_EQ(edited.attr("__name__").cast<std::string>(), "EditedManager");
  EXPECT_TRUE(edited.is(loader::load_node_class(file)));
  // Five loads but two executions, one for each distinct text.
  EXPECT_EQ(quorvel::testing::read_text(runs), "run\nrun\n");
}

TEST(ManagerLoader, DevelopmentModeSwitches) {
  struct Case {
    const char* dev;
    const char* forced;
    bool expected;
  };
  // Only the exact value "1" switches development mode on ("true" does not), and forcing compiled
  // modules with "1" overrides it. A null entry means the variable is unset.
  const Case cases[] = {{"1", nullptr, true}, {"1", "0", true}, {"1", "1", false},
                        {"true", nullptr, false}, {nullptr, nullptr, false}, {"0", "1", false}};
  for (const auto& c : cases) {
    // Both variables are set or cleared for every case, so no value carries over from the case
    // before.
    if (c.dev) setenv("QUORVEL_DEV_MODE", c.dev, 1); else unsetenv("QUORVEL_DEV_MODE");
    if (c.forced) setenv("QUORVEL_FORCE_COMPILED", c.forced, 1); else unsetenv("QUORVEL_FORCE_COMPILED");
    EXPECT_EQ(loader::is_dev_mode(), c.expected) << (c.dev ? c.dev : "-") << "/" << (c.forced ? c.forced : "-");
  }
  // The environment belongs to the whole process, so the values of the last case would otherwise
  // reach later tests.
  unsetenv("QUORVEL_DEV_MODE");
  unsetenv("QUORVEL_FORCE_COMPILED");
}

TEST(ManagerLoader, StripAbiTag) {
  EXPECT_EQ(loader::strip_abi_tag("module.cp313-win_amd64"), "module");
  EXPECT_EQ(loader::strip_abi_tag("module"), "module");
  // The cut is at the first dot, not the last, since a tag may itself contain dots.
  EXPECT_EQ(loader::strip_abi_tag("a.b.c"), "a");
}

}  // namespace
}  // namespace quorvel
