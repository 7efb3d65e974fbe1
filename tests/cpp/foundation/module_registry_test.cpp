/*
 * Checks the registry in DataManager that maps module names to file paths, and the preload step
 * that fills it from the two plug-in roots. The registry is reached through static calls and
 * outlives a single test, so the fixture empties it on both sides of each one. Entries come back
 * in the order they were first registered, which is why the tests compare whole lists and index
 * into them. The preload tests build a small plug-in tree, run the step and look at the dotted
 * names it made.
 */
#include <gmock/gmock.h>

#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"
#include "test_support.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testing::TempDir;
using testing::write_text;

class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { DataManager::clear_bytecode_registry(); }
  void TearDown() override { DataManager::clear_bytecode_registry(); }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, path] : DataManager::get_loaded_bytecode_paths()) out.push_back(name);
    return out;
  }
};

// Registering "a" again changes its path from /one to /three but leaves it ahead of "b"; it does
// not move to the end.
TEST_F(ModuleRegistryTest, ReRegisteringKeepsThePlaceAndTakesTheNewPath) {
  DataManager::register_bytecode_path("a", "/one");
  DataManager::register_bytecode_path("b", "/two");
  auto snapshot = DataManager::get_loaded_bytecode_paths();
  DataManager::register_bytecode_path("a", "/three");
  EXPECT_THAT(DataManager::get_loaded_bytecode_paths(),
              ElementsAre(Pair("a", fs::path("/three")), Pair("b", fs::path("/two"))));
  DataManager::clear_bytecode_registry();
  EXPECT_TRUE(DataManager::get_loaded_bytecode_paths().empty());
  EXPECT_EQ(snapshot.size(), 2u) << "a copy outlives the clear";
}

TEST_F(ModuleRegistryTest, PreloadRegistersPackageModulesOfBothPluginRoots) {
  TempDir dir;
  const fs::path config = dir.path() / "Quorvel" / "config";
  const fs::path installed = config / "nodes_plugins";
  const fs::path user = dir.path() / "home" / "plugins";
  // Only the last extension is cut from a name: .pyd goes, while cp313-win_amd64 stays part of the
  // module name.
  write_text(installed / "pkg_timer" / "managers" / "timer.cp313-win_amd64.pyd", "");
  write_text(installed / "pkg_timer" / "managers" / "timer.py", "");            // not a preload form
  // In a managers folder the .so file is passed over, though the .pyd next to it is taken.
  write_text(installed / "pkg_timer" / "managers" / "other.cpython-311.so", "");
  write_text(installed / "pkg_timer" / "compiled" / "timer.node", "");
  write_text(installed / "pkg_timer" / "compiled" / "timer.py", "");            // same name as .node
  write_text(installed / "pkg_timer" / "compiled" / "sub" / "deep.py", "");     // not searched
  write_text(installed / "Pkg_tools" / "compiled" / "x.py", "");                // case-sensitive prefix
  // Has the pkg_ prefix but is a file, so there is no folder to search.
  write_text(installed / "pkg_archive.zip", "");
  write_text(installed / "tools" / "compiled" / "x.py", "");
  // Names from the user root start with "user_plugins" whatever the folder is called, here
  // "plugins". Names from the installed root follow the real path, starting at the folder that
  // holds config.
  write_text(user / "pkg_timer" / "compiled" / "timer.py", "");

  data_store_internal::preload_plugin_modules(installed, user, config);
  const auto entries = DataManager::get_loaded_bytecode_paths();
  // The order is part of the check: managers come before compiled within a package, and the
  // installed root before the user root.
  EXPECT_THAT(names(), ElementsAre("Quorvel.config.nodes_plugins.pkg_timer.managers.timer.cp313-win_amd64",
                                   "Quorvel.config.nodes_plugins.pkg_timer.compiled.timer",
                                   "user_plugins.pkg_timer.compiled.timer"));
  // timer.node and timer.py give the same module name, so they share one entry, and the .py path
  // is the one it holds.
  EXPECT_EQ(entries[1].second, installed / "pkg_timer" / "compiled" / "timer.py");

  data_store_internal::preload_plugin_modules(installed, user, config);  // idempotent
  EXPECT_EQ(DataManager::get_loaded_bytecode_paths(), entries);
}

TEST_F(ModuleRegistryTest, PreloadNamesFilesOutsideTheirRoot) {
  TempDir dir;
  const fs::path installed = dir.path() / "elsewhere";
  write_text(installed / "pkg_a" / "compiled" / "a.py", "");
  data_store_internal::preload_plugin_modules(installed, dir.path() / "none", dir.path() / "config");
  EXPECT_TRUE(names().empty()) << "installation files outside the config folder are skipped";

  // The same folder passed as the user root is accepted, since those names do not depend on where
  // the folder lies.
  data_store_internal::preload_plugin_modules(dir.path() / "none", installed, dir.path() / "config");
  EXPECT_THAT(names(), ElementsAre("user_plugins.pkg_a.compiled.a"));
  // The entry from the call before is still there afterwards: a preload adds to the registry and
  // does not clear it first.
  data_store_internal::preload_plugin_modules(dir.path() / "none", dir.path() / "missing", dir.path());
  EXPECT_EQ(names().size(), 1u) << "missing roots change nothing";
}

}  // namespace
}  // namespace quorvel
