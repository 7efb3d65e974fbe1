/*
 * Checks how DataManager gathers node definitions from four root folders into the single catalogue
 * file all_nodes.json. The fixture points the static table of data files at a temporary folder and
 * puts it back afterwards; a test writes definition files, runs the build and parses the file it
 * produced. Covered on the way are the prefix each root gives to identifiers, which of two equal
 * identifiers stays, which files and folders the walk passes over, and what is printed for a file
 * that cannot be used. Nodes appear in the order they are read, so roots and files that come
 * earlier win.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"
#include "test_support.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Returns what fn printed to standard output. Captures do not nest, and fn has to return normally,
// or the capture is never ended and the next one fails.
std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

// Shows the order of the keys, which comparing single members would not: {"b": 1, "a": 2} gives
// "b,a".
std::string dump_json_keys(const ordered_json& object) {
  std::string out;
  for (auto it = object.begin(); it != object.end(); ++it) out += (out.empty() ? "" : ",") + it.key();
  return out;
}

// version_member has to bring its own trailing comma, as in "\"version\": \"1.3.0\", "; an empty
// one leaves the version out. nodes is the inside of the array, so a caller can also pass elements
// that are no objects.
std::string nodes_file(const std::string& version_member, const std::string& nodes) {
  return "{" + version_member + "\"nodes\": [" + nodes + "]}";
}

// The table of data files is static and shared by the whole process, so TearDown must restore it
// or later tests would work on a deleted folder.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // The first four entries are the roots that are read; "nodes" is the file that is written.
    // None of them is created here, so a test starts with no roots at all.
    DataManager::set_data_files_for_testing({
        {"custom_nodes", root_ / "custom_nodes"},
        {"nodes_default", root_ / "nodes_default"},
        {"nodes_plugins", root_ / "nodes_plugins"},
        {"user_plugins", root_ / "user_plugins"},
        {"nodes", root_ / "user" / "config" / "all_nodes.json"},
    });
  }
  void TearDown() override { DataManager::restore_data_files(); }

  // Reads the result back from disk, so the tests see the file itself and not a copy in memory.
  ordered_json build() {
    DataManager::create_nodes_json();
    return ordered_json::parse(read_text(root_ / "user" / "config" / "all_nodes.json"));
  }
  static std::vector<std::string> types(const ordered_json& catalogue) {
    std::vector<std::string> out;
    for (const auto& n : catalogue["nodes"]) out.push_back(n.value("type", std::string("<none>")));
    return out;
  }

  TempDir dir_;
  fs::path root_;
};

TEST_F(CatalogueTest, NoRootGivesAnEmptyList) {
  EXPECT_EQ(build(), ordered_json::parse(R"({"nodes": []})"));
}

// The prefix is added unless it is already there with its dot: flow.if becomes default.flow.if,
// default.flow.while stays, and defaultflow.for still gets one. In custom_nodes a node without a
// type takes its name, giving custom.Print. With neither, it is listed without a type, and an
// empty type stays empty.
TEST_F(CatalogueTest, PrefixesIdentifiersAndStampsPackageVersion) {
  write_text(root_ / "nodes_default" / "pkg_flow" / "flow.json",
             nodes_file("\"version\": \"1.3.0\", ",
                        R"({"type": "flow.if"}, {"type": "default.flow.while"},
                           {"type": "defaultflow.for", "package_version": "2.0.0"})"));
  write_text(root_ / "custom_nodes" / "mine" / "mine.json",
             nodes_file("", R"({"name": "Print", "id": 7}, {"id": 8}, {"type": "", "name": null})"));
  const ordered_json catalogue = build();
  EXPECT_THAT(types(catalogue), ElementsAre("default.flow.if", "default.flow.while",
                                            "default.defaultflow.for", "custom.Print", "<none>", ""));
  // The version of the file replaces the 2.0.0 the node stated for itself.
  EXPECT_EQ(catalogue["nodes"][2]["package_version"], "1.3.0");
  // Keys the build adds go after the definition's own, in this order.
  EXPECT_EQ(dump_json_keys(catalogue["nodes"][3]), "name,id,package_version,type");
  // A file without a version stamps its nodes with 1.0.0.
  EXPECT_EQ(catalogue["nodes"][4], ordered_json::parse(R"({"id": 8, "package_version": "1.0.0"})"));
}

// Both plug-in roots share the prefix "plugins.", so p.x in each is the same identifier and the
// installed one, read first, stays. The rest of the user file is still used: p.y is listed. The
// same rule holds within one file, where id 1 beats id 2.
TEST_F(CatalogueTest, FirstIdentifierWinsAcrossFilesAndPluginRoots) {
  write_text(root_ / "nodes_default" / "pkg_a" / "a.json",
             nodes_file("", R"({"type": "a.x", "id": 1}, {"type": "a.x", "id": 2})"));
  write_text(root_ / "nodes_plugins" / "pkg_p" / "p.json", nodes_file("", R"({"type": "p.x", "id": "installed"})"));
  write_text(root_ / "user_plugins" / "pkg_p" / "p.json",
             nodes_file("", R"({"type": "p.x", "id": "user"}, {"type": "p.y", "id": "user"})"));
  const ordered_json catalogue = build();
  EXPECT_THAT(types(catalogue), ElementsAre("default.a.x", "plugins.p.x", "plugins.p.y"));
  EXPECT_EQ(catalogue["nodes"][0]["id"], 1);
  EXPECT_EQ(catalogue["nodes"][1]["id"], "installed");
}

// A node type two user packages declare, put there by hand or by an older
// installer: the one the owners record names first keeps it whatever the
// folders' names, and a definition whose code lies in another package is
// never listed; each one left out has a line naming the file and why.
TEST_F(CatalogueTest, ANodeTypeIsThePackagesThatDeclaredItFirst) {
  struct Row {
    const char* name;
    std::vector<std::string> record;  // the owners record, in its order
    bool other_has_code;              // pkg_other/managers/echo.py
    const char* listed_name;          // whose other.echo the catalogue lists
    bool line;                        // a "Leaving out" line for code that is pkg_other's
    const char* dropped;              // the folder whose declaration is named as declared again
  };
  // With code in pkg_other its definition is listed in each row, whatever the record says. In the
  // fifth row no package has code, so the record alone decides and pkg_wolf, named first, wins.
  const Row rows[] = {
      {"recorded first, the later folder sorts after", {"pkg_other", "pkg_wolf"}, true, "Other", false, "later"},
      {"recorded first, the later folder sorts before", {"pkg_other", "pkg_aardvark"}, true, "Other", false,
       "later"},
      {"the later one unrecorded", {"pkg_other"}, true, "Other", false, "later"},
      {"data only, recorded first", {"pkg_other", "pkg_aardvark"}, false, "Other", false, "later"},
      {"data only, the other recorded later", {"pkg_wolf", "pkg_other"}, false, "Later", false, "pkg_other"},
      // Recorded first, but the code the program runs is pkg_other's.
      {"recorded first, code elsewhere", {"pkg_wolf", "pkg_other"}, true, "Other", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty user root; folders or a record left by the row before would
    // change who comes first.
    fs::remove_all(root_ / "user_plugins");
    const fs::path user = root_ / "user_plugins";
    write_text(user / "pkg_other" / "other.json",
               nodes_file("", R"({"type": "other.echo", "name": "Other", "parameters": [{"name": "Text"}]})"));
    if (row.other_has_code) write_text(user / "pkg_other" / "managers" / "echo.py", "# the node's manager\n");
    // Picks the package that competes with pkg_other, on whichever side of the record it stands:
    // {pkg_other, pkg_aardvark} gives pkg_aardvark, {pkg_wolf, pkg_other} gives pkg_wolf, and a
    // record of pkg_other alone falls back to pkg_wolf.
    const std::string later = row.record.size() > 1 && row.record[0] != "pkg_other" ? row.record[0]
                              : row.record.size() > 1                                 ? row.record[1]
                                                                                      : "pkg_wolf";
    // substr(4) cuts off "pkg_", so pkg_wolf declares wolf.howl. This second node is its own, and
    // shows that leaving out one definition does not drop the others in the file.
    write_text(user / later / "later.json",
               nodes_file("", R"({"type": "other.echo", "name": "Later"}, {"type": ")" + later.substr(4) +
                                  R"(.howl", "name": "Howl"})"));
    ordered_json record = ordered_json::object();
    // The order of the keys is what counts here; ordered_json writes them as inserted, where a
    // sorting object would put pkg_aardvark ahead of pkg_other.
    for (const auto& folder : row.record) record[folder] = "id_" + folder;
    write_text(user / ".package_owners.json", record.dump());
    std::string out;
    const ordered_json catalogue = [&] {
      ordered_json built;
      out = captured([&] { built = build(); });
      return built;
    }();
    std::vector<std::string> echoes;
    for (const auto& node : catalogue["nodes"])
      if (node["type"] == "plugins.other.echo") echoes.push_back(node["name"]);
    EXPECT_THAT(echoes, ElementsAre(row.listed_name));
    EXPECT_THAT(types(catalogue), ::testing::Contains("plugins." + later.substr(4) + ".howl"));
    const std::string line = "Leaving out the node type 'plugins.other.echo' of '" + (user / later / "later.json").string() +
                             "': its code is the package pkg_other's, not " + later + "'s.";
    EXPECT_EQ(out.find(line) != std::string::npos, row.line) << out;
    // The start of the other message, up to the package name, so its absence can be checked
    // without knowing which package it would name.
    const std::string again = "': the package ";
    if (!row.dropped) {
      EXPECT_EQ(out.find(again), std::string::npos) << out;
      continue;
    }
    // The line names the file that lost and the package that won. In the fifth row that is
    // other.json of pkg_other, with pkg_wolf as the first to declare it.
    const bool later_dropped = std::string(row.dropped) == "later";
    const fs::path file = later_dropped ? user / later / "later.json" : user / "pkg_other" / "other.json";
    const std::string first = later_dropped ? "pkg_other" : later;
    EXPECT_THAT(out, HasSubstr("Leaving out the node type 'plugins.other.echo' of '" + file.string() + again +
                               first + " declared it first.\n"));
  }
}

TEST_F(CatalogueTest, BrokenFilesAreSkippedWithOneLineAndKeepWhatCameBefore) {
  write_text(root_ / "nodes_default" / "pkg_a" / "1_syntax.json", "{\"nodes\": [");
  write_text(root_ / "nodes_default" / "pkg_b" / "bom.json", "\xEF\xBB\xBF" + nodes_file("", R"({"type": "b"})"));
  // The third element is no object and ends the reading of this file: c.one and c.two were already
  // taken and stay, c.four is never reached.
  write_text(root_ / "nodes_default" / "pkg_c" / "third.json",
             nodes_file("", R"({"type": "c.one"}, {"type": "c.two"}, "text", {"type": "c.four"})"));
  write_text(root_ / "nodes_default" / "pkg_d" / "array.json", "[1]");
  write_text(root_ / "nodes_default" / "pkg_e" / "ident.json", nodes_file("", R"({"type": 5})"));
  write_text(root_ / "nodes_default" / "pkg_f" / "empty_nodes.json", R"({"nodes": {}})");
  write_text(root_ / "nodes_default" / "pkg_g" / "number_nodes.json", R"({"nodes": 3})");
  write_text(root_ / "nodes_default" / "pkg_h" / "post_commands.json", R"({"commands": []})");
  ordered_json catalogue;
  const std::string out = captured([&] { catalogue = build(); });
  EXPECT_THAT(types(catalogue), ElementsAre("default.c.one", "default.c.two"));
  for (const char* file : {"1_syntax.json", "bom.json", "third.json", "array.json", "ident.json",
                           "number_nodes.json"})
    EXPECT_THAT(out, HasSubstr(std::string(file) + "': ")) << file;
  // Eight files give six lines: an empty object as "nodes" and a file with no "nodes" at all are
  // passed over without a word.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_THAT(out, HasSubstr(". Skipping.\n"));
}

TEST_F(CatalogueTest, WalkPrunesFoldersAndTakesOnlyLowerCaseJson) {
  const fs::path pkg = root_ / "nodes_default" / "pkg_a";
  for (const char* pruned : {"compiled", "managers", "external_libs", "resources", "locales", "icons",
                             "languages", "_trash_old"})
    write_text(pkg / pruned / "x.json", nodes_file("", R"({"type": "bad"})"));
  // The folder names are pruned at any depth, not just directly inside a package.
  write_text(pkg / "deep" / "locales" / "x.json", nodes_file("", R"({"type": "bad"})"));
  write_text(pkg / "deep" / "more" / "ok.json", nodes_file("", R"({"type": "nested"})"));
  write_text(pkg / "UPPER.JSON", nodes_file("", R"({"type": "bad"})"));
  // A file lying directly in nodes_default is read, unlike one in a plug-in root.
  write_text(root_ / "nodes_default" / "loose.json", nodes_file("", R"({"type": "loose"})"));
  write_text(root_ / "nodes_default" / "locales" / "x.json", nodes_file("", R"({"type": "bad"})"));
  // Plug-in roots: files lying in the root and "_" folders are passed over,
  // any other folder is walked whatever its name.
  write_text(root_ / "nodes_plugins" / "stray.json", nodes_file("", R"({"type": "bad"})"));
  write_text(root_ / "nodes_plugins" / "_disabled" / "x.json", nodes_file("", R"({"type": "bad"})"));
  write_text(root_ / "nodes_plugins" / "anything" / "x.json", nodes_file("", R"({"type": "plug"})"));
  auto found = types(build());
  // Sorted because this test is about which files are found, not the order in which they are
  // walked.
  std::sort(found.begin(), found.end());
  EXPECT_THAT(found, ElementsAre("default.loose", "default.nested", "plugins.plug"));

  // Pruning applies below the starting folder, never to the folder itself.
  EXPECT_EQ(DataManager::find_json_files(pkg / "compiled").size(), 1u);
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(DataManager::find_json_files(root_ / "nowhere").empty());
}

TEST_F(CatalogueTest, CatalogueInsideARootIsNotReadBack) {
  DataManager::set_data_files_for_testing({
      {"nodes_default", root_ / "nodes_default"},
      {"nodes", root_ / "nodes_default" / "all_nodes.json"},
  });
  write_text(root_ / "nodes_default" / "pkg_a" / "a.json", nodes_file("", R"({"type": "a"})"));
  DataManager::create_nodes_json();
  // The second build runs with the output of the first lying inside the root it walks; the list
  // must still hold just the one node.
  DataManager::create_nodes_json();
  const auto catalogue = ordered_json::parse(read_text(root_ / "nodes_default" / "all_nodes.json"));
  EXPECT_THAT(types(catalogue), ElementsAre("default.a"));
}

TEST_F(CatalogueTest, FileIsEscapedAndTheCachedCopyIsDropped) {
  write_text(root_ / "custom_nodes" / "n.json", nodes_file("", "{\"type\": \"caf\xC3\xA9\"}"));
  DataManager::create_nodes_json();
  DataDocument before = DataManager::get_data("nodes");
  const std::string text = read_text(root_ / "user" / "config" / "all_nodes.json");
  EXPECT_THAT(text, HasSubstr("\"custom.caf\\u00e9\""));
  // The 15 characters fix the layout: an indent of two spaces and a line break after the opening
  // bracket. The file ends without a newline.
  EXPECT_EQ(text.substr(0, 15), "{\n  \"nodes\": [\n");
  EXPECT_NE(text.back(), '\n');

  write_text(root_ / "custom_nodes" / "m.json", nodes_file("", R"({"type": "more"})"));
  DataManager::reload_nodes();
  // A different document from the one held in before, now with the nodes of both n.json and
  // m.json: reload_nodes rebuilt the file and dropped the cached copy.
  DataDocument after = DataManager::get_data("nodes");
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ((*after)["nodes"].size(), 2u);
}

TEST_F(CatalogueTest, UnlistablePluginRootFailsTheBuildAndLeavesNoCatalogue) {
  write_text(root_ / "user" / "config" / "all_nodes.json", R"({"nodes": []})");
  // The root's path exists but cannot be listed. That fails the whole build, whereas a root that
  // is simply absent is passed over.
  write_text(root_ / "nodes_plugins", "a file where a folder should be");
  std::string out = captured([&] { DataManager::create_nodes_json(); });
  EXPECT_THAT(out, HasSubstr("Error creating '" + (root_ / "user" / "config" / "all_nodes.json").string() + "': "));
  // The catalogue written at the start is gone too, so a failed build does not leave an outdated
  // list to be taken for a current one.
  EXPECT_FALSE(fs::exists(root_ / "user" / "config" / "all_nodes.json"));

  // With no "nodes" entry there is no path to write to; the reload prints this one line and
  // returns.
  DataManager::set_data_files_for_testing({{"nodes_default", root_ / "nodes_default"}});
  out = captured([&] { DataManager::reload_nodes(); });
  EXPECT_EQ(out, "Error: Path for 'nodes' (all_nodes.json) is not defined.\n");
}

}  // namespace
}  // namespace quorvel
