/*
 * Checks that LocalizationManager builds one translation tree for a locale out of many JSON files
 * and answers name, description and tooltip lookups from it. The fixture lays out a config folder
 * and three package roots in a temporary folder; a test writes locale files there first and then
 * makes the manager, since it loads on construction and again when the locale changes. The sources
 * are merged in the order they are passed, later ones over earlier ones. The last test calls the
 * merge itself on plain JSON values.
 */
#include "foundation/localization_manager.h"

#include <gmock/gmock.h>

#include <QSignalSpy>

#include "test_support.h"

namespace quorvel {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

// The helpers only name folders; one comes to exist when a test writes a file below it. Most tests
// therefore also run with roots that are absent.
class TranslationsTest : public ::testing::Test {
 protected:
  fs::path config() { return dir_.path() / "config"; }
  fs::path defaults() { return dir_.path() / "nodes_default"; }
  fs::path installed() { return dir_.path() / "nodes_plugins"; }
  fs::path user() { return dir_.path() / "user_plugins"; }
  // The order inside the braces is the precedence: the config folder is weakest, then defaults,
  // installed and user, so swapping two of them changes which text wins.
  std::unique_ptr<LocalizationManager> make(const std::string& code) {
    return std::make_unique<LocalizationManager>(LocalizationSources{config(), {defaults(), installed(), user()}},
                                                 code);
  }
  TempDir dir_;
};

// Traced for "name": "App" from config, then "Défaut", then "Utilisateur" from the user root. The
// description is set by config alone and survives the later merges, because objects merge key by
// key.
TEST_F(TranslationsTest, LaterRootsWinKeyByKey) {
  write_text(config() / "locales" / "fr.json",
             R"({"nodes": {"default.a.x": {"name": "App", "description": "Desc app", "tags": ["a", "b"]}}})");
  write_text(defaults() / "pkg_a" / "locales" / "fr.json",
             R"({"nodes": {"default.a.x": {"name": "Défaut", "parameters": {"p": {"name": "P", "tooltip": "T"}}}}})");
  // A package folder needs no special prefix to have its locales read.
  write_text(installed() / "any_name" / "locales" / "fr.json",
             R"({"nodes": {"default.a.x": {"parameters": {"p": "Texte"}, "tags": ["c"]}}})");
  write_text(user() / "pkg_u" / "locales" / "fr.json", R"({"nodes": {"default.a.x": {"name": "Utilisateur"}}})");
  write_text(dir_.path() / "custom_nodes" / "pkg_c" / "locales" / "fr.json",
             R"({"nodes": {"default.a.x": {"name": "Custom"}}})");  // never read

  const auto store = make("fr");
  EXPECT_EQ(store->get_node_name("default.a.x"), "Utilisateur");
  EXPECT_EQ(store->get_node_description("default.a.x"), "Desc app");
  // The object entry was replaced by a text: a name, no tooltip.
  EXPECT_EQ(store->get_port_name("default.a.x", "p"), "Texte");
  EXPECT_EQ(store->get_port_tooltip("default.a.x", "p"), std::nullopt);
  // Arrays are replaced whole, not joined: ["a", "b"] followed by ["c"] leaves ["c"].
  EXPECT_EQ(store->translations()["nodes"]["default.a.x"]["tags"], json::parse(R"(["c"])"));
  EXPECT_EQ(store->get_node_name("a.x"), std::nullopt) << "no prefix is added";
}

// Four files would spoil the result if they were read: cut-off JSON, an array at the top, a file
// with a byte order mark, and one lying directly in the root. The name staying "App" shows that
// the last two had no effect, and pkg_d, beside them, is still merged.
TEST_F(TranslationsTest, DamagedFilesAreSkippedSilently) {
  write_text(config() / "locales" / "en.json", R"({"nodes": {"t": {"name": "App"}}})");
  write_text(defaults() / "pkg_a" / "locales" / "en.json", "{broken");
  write_text(defaults() / "pkg_b" / "locales" / "en.json", R"([{"nodes": {}}])");
  write_text(defaults() / "pkg_c" / "locales" / "en.json", "\xEF\xBB\xBF{\"nodes\": {\"t\": {\"name\": \"BOM\"}}}");
  write_text(defaults() / "loose_file.json", R"({"nodes": {"t": {"name": "Loose"}}})");
  write_text(defaults() / "pkg_d" / "locales" / "en.json",
             R"({"nodes": {"t": {"description": "D", "outputs": {"n": 5, "a": [1], "o": {"name": "O", "tooltip": "Tip"}}}}})");
  ::testing::internal::CaptureStdout();
  const auto store = make("en");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(store->get_node_name("t"), "App");
  EXPECT_EQ(store->get_node_description("t"), "D");
  // A port entry that is a number, an array or absent gives nullopt from both lookups and does not
  // throw.
  for (const char* port : {"n", "a", "missing"}) {
    EXPECT_EQ(store->get_port_name("t", port, "outputs"), std::nullopt) << port;
    EXPECT_EQ(store->get_port_tooltip("t", port, "outputs"), std::nullopt) << port;
  }
  EXPECT_EQ(store->get_port_name("t", "o", "outputs"), "O");
  EXPECT_EQ(store->get_port_tooltip("t", "o", "outputs"), "Tip");
  EXPECT_EQ(store->get_port_name("t", "o"), std::nullopt) << "the default kind is parameters";
}

TEST_F(TranslationsTest, SwitchingReloadsAndAnnouncesOnlyRealChanges) {
  write_text(config() / "locales" / "fr.json", R"({"nodes": {"t": {"name": "Bonjour"}}})");
  write_text(config() / "locales" / "en.json", R"({"nodes": {"t": {"name": "Hello"}}})");
  auto store = make("en");
  QSignalSpy spy(store.get(), &LocalizationManager::locale_changed);
  // Setting the locale already in use emits no signal.
  store->set_locale("en");
  EXPECT_EQ(spy.count(), 0);
  store->set_locale("fr");
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), "fr");
  EXPECT_EQ(store->get_locale(), "fr");
  EXPECT_EQ(store->get_node_name("t"), "Bonjour");
  // There is no file for "de", yet the switch is made and announced. The tree becomes an empty
  // object, so nothing of the French texts stays behind as a fallback.
  store->set_locale("de");
  EXPECT_EQ(spy.count(), 2);
  EXPECT_EQ(store->get_node_name("t"), std::nullopt);
  EXPECT_EQ(store->translations(), json::object());
}

TEST(DeepMerge, ObjectsMergeEverythingElseReplaces) {
  json target = json::parse(R"({"a": {"x": 1, "y": 2}, "b": {"k": 1}, "c": "text", "d": [1, 2]})");
  // One key for each case: "a" is an object on both sides and is merged (y goes from 2 to 3, z is
  // added, x stays); "b" turns from object to text and "c" from text to object; "d" is an array
  // and is replaced; "e" is new and is added.
  LocalizationManager::deep_merge(
      target, json::parse(R"({"a": {"y": 3, "z": 4}, "b": "now text", "c": {"k": 2}, "d": [3], "e": {"n": 1}})"));
  EXPECT_EQ(target, json::parse(R"({"a": {"x": 1, "y": 3, "z": 4}, "b": "now text", "c": {"k": 2}, "d": [3],
                                    "e": {"n": 1}})"));
}

}  // namespace
}  // namespace quorvel
