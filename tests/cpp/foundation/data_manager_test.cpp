/*
 * Exercises the keyed JSON store from reading and caching to writing and the repair of damaged
 * settings. Each test points the store's keys at files in a temporary folder, writes a file, calls
 * the store and compares the returned document, the bytes on disk, the text printed and the signal
 * sent. The store's state is shared by the whole process, so fixtures swap the key table in and
 * out, and tests clear the cache whenever they change a file behind the store's back. The second
 * fixture also turns on the repair of the settings file.
 */
#include "foundation/data_manager.h"

#include <gmock/gmock.h>

#include <QSignalSpy>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/data_store_internal.h"
#include "foundation/shipped_settings.h"
#include "test_support.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Every test runs against its own key table in a temporary folder.
class DataStoreTest : public ::testing::Test {
 protected:
  // Only the table is set up: none of these files or folders exists until a test makes it.
  void SetUp() override {
    const fs::path root = dir_.path();
    DataManager::set_data_files_for_testing({
        {"custom_nodes", root / "custom_nodes"},
        {"app_config", root / "config" / "app.config.json"},
        {"theme", root / "config" / "theme.json"},
        {"nodes_default", root / "nodes_default"},
        {"nodes_plugins", root / "nodes_plugins"},
        {"nodes", root / "user" / "all_nodes.json"},
        {"port_types", root / "ports" / "port_types.json"},
    });
  }
  // The table belongs to the whole process, so the real one must come back before another test
  // uses the store. GoogleTest calls this before dir_ is destroyed.
  void TearDown() override { DataManager::restore_data_files(); }

  // The key must be in the table, since the result is dereferenced without a check.
  fs::path path_of(const std::string& key) { return *DataManager::data_file(key); }

  TempDir dir_;
};

// Returns what fn prints to stdout; other results leave through the variables fn captures.
// GoogleTest allows one stdout capture at a time, so calls must not be nested.
std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(DataStoreTest, UnreadableDocumentsGiveEmptyObjectAndAreRetried) {
  struct Case {
    const char* name;
    const char* key;
    const char* content;  // nullptr: no file
    const char* message;
  };
  const Case cases[] = {
      {"unknown key", "no_such_key", nullptr, "Error: No path registered for key 'no_such_key'."},
      {"missing file", "theme", nullptr, "' not found."},
      {"folder key", "custom_nodes", nullptr, "custom_nodes' not found."},
      {"syntax error", "theme", "{\"a\": ", "' contains invalid JSON (for key 'theme')."},
      {"byte-order mark", "theme", "\xEF\xBB\xBF{}", "' contains invalid JSON (for key 'theme')."},
      {"invalid UTF-8", "theme", "{\"a\": \"\xC3\x28\"}", "Unexpected error loading 'theme' ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes what an earlier case left. The error code keeps a file that is already gone from
    // throwing.
    fs::remove(path_of("theme"), ec);
    if (c.content) write_text(path_of(c.key), c.content);
    if (std::string(c.key) == "custom_nodes") fs::create_directories(path_of("custom_nodes"));
    DataDocument first, second;
    // Reads twice on purpose: if the empty object from a failure were cached, the second call
    // would print nothing.
    const std::string out1 = captured([&] { first = DataManager::get_data(c.key); });
    const std::string out2 = captured([&] { second = DataManager::get_data(c.key); });
    EXPECT_THAT(out1, HasSubstr(c.message));
    EXPECT_THAT(out2, HasSubstr(c.message)) << "a failure must not be cached";
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, ordered_json::object());
    // Both documents are still held here, so equal addresses could only mean one shared object.
    // Sharing it would let a caller's change leak into the next failed read.
    EXPECT_NE(first.get(), second.get()) << "each failure hands out a new object";
  }
}

TEST_F(DataStoreTest, CachedDocumentIsSharedUntilDropped) {
  write_text(path_of("theme"), R"({"global": {"x": 1}})");
  write_text(path_of("port_types"), R"({"types": {}})");
  DataDocument a = DataManager::get_data("theme");
  DataDocument b = DataManager::get_data("theme");
  EXPECT_EQ(a.get(), b.get());
  (*a)["global"]["x"] = 2;  // in place: every reader sees it, the file does not
  // get_data hands out the cached object itself, not a copy, so the change made through one holder
  // shows up for the next caller.
  EXPECT_EQ((*DataManager::get_data("theme"))["global"]["x"], 2);
  EXPECT_THAT(read_text(path_of("theme")), HasSubstr("1"));

  DataDocument types = DataManager::get_data("port_types");
  DataManager::clear_cache("theme");
  // The value is 1 again because the document was read anew from the file, which the change in
  // memory never reached.
  EXPECT_EQ((*DataManager::get_data("theme"))["global"]["x"], 1);
  EXPECT_EQ(DataManager::get_data("port_types").get(), types.get()) << "other keys stay cached";
  // An empty key drops every document, not one with an empty name.
  DataManager::clear_cache("");
  EXPECT_NE(DataManager::get_data("port_types").get(), types.get());
  EXPECT_EQ((*a)["global"]["x"], 2) << "a holder keeps the document it took";
}

TEST_F(DataStoreTest, SettingAPathReplacesNonObjectsAndKeepsTheRest) {
  const std::pair<const char*, const char*> starts[] = {
      {"window missing", R"({"grid": {"size": 10}, "z": [1, 2]})"},
      {"window a string", R"({"grid": {"size": 10}, "window": "wide", "z": [1, 2]})"},
  };
  // Where the section is missing it is added at the end, behind "z". Where it holds a string it is
  // replaced in its old place. ordered_json compares members in order, so the checks below cover
  // the position too.
  for (const auto& [name, text] : starts) {
    SCOPED_TRACE(name);
    write_text(path_of("app_config"), text);
    // Without this, the second round would work on the document cached in the first and never see
    // the new text.
    DataManager::clear_cache();
    // The spy is made anew in each round, so exactly one signal is expected each time.
    QSignalSpy spy(&DataManager::signals(), &DataSignals::data_updated);
    ASSERT_TRUE(DataManager::update_data("app_config", {"window", "language"}, "fr"));
    const ordered_json expected = ordered_json::parse(
        std::string(name) == std::string("window missing")
            ? R"({"grid": {"size": 10}, "z": [1, 2], "window": {"language": "fr"}})"
            : R"({"grid": {"size": 10}, "window": {"language": "fr"}, "z": [1, 2]})");
    EXPECT_EQ(ordered_json::parse(read_text(path_of("app_config"))), expected);
    EXPECT_EQ(*DataManager::get_data("app_config"), expected);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "app_config");
  }
}

TEST_F(DataStoreTest, WrittenFileHasTheStoreLayoutAndIsServedFromCache) {
  write_text(path_of("app_config"), R"({"window": {"min_width": 800}, "e": {}, "l": []})");
  ASSERT_TRUE(DataManager::update_data("app_config", {"window", "title"}, "\xC3\x84rger 1.0"));
  EXPECT_EQ(read_text(path_of("app_config")),
            "{\n  \"window\": {\n    \"min_width\": 800,\n    \"title\": \"\\u00c4rger 1.0\"\n  },\n"
            "  \"e\": {},\n  \"l\": []\n}");
  write_text(path_of("app_config"), "{}");  // not read again: the cache holds the written document
  EXPECT_EQ((*DataManager::get_data("app_config"))["window"]["title"], "\xC3\x84rger 1.0");
}

TEST_F(DataStoreTest, EmptyPathReplacesTheWholeDocument) {
  write_text(path_of("theme"), R"({"old": true})");
  const ordered_json theme = ordered_json::parse(R"({"global": {"metrics": {}}, "components": {}})");
  // With no path the value is the new document itself, not merged into the old one: "old" must be
  // gone afterwards.
  ASSERT_TRUE(DataManager::update_data("theme", {}, theme));
  EXPECT_EQ(ordered_json::parse(read_text(path_of("theme"))), theme);
  EXPECT_EQ(*DataManager::get_data("theme"), theme);
}

TEST_F(DataStoreTest, MissingFileIsCreatedWithTheOneSetting) {
  // The update reads the document first, which reports the missing file, then goes on from an
  // empty object. The config folder does not exist yet either, so writing has to make it.
  std::string out = captured([&] {
    EXPECT_TRUE(DataManager::update_data("app_config", {"compilation", "use_nuitka"}, true));
  });
  EXPECT_THAT(out, HasSubstr("not found."));
  EXPECT_EQ(ordered_json::parse(read_text(path_of("app_config"))),
            ordered_json::parse(R"({"compilation": {"use_nuitka": true}})"));
}

TEST_F(DataStoreTest, ReadOnlyAndUnknownKeysAreRefused) {
  write_text(path_of("nodes"), R"({"nodes": []})");
  DataDocument before = DataManager::get_data("nodes");
  QSignalSpy spy(&DataManager::signals(), &DataSignals::data_updated);
  for (const char* key : {"nodes", "nodes_default", "nodes_plugins"}) {
    // Starts as true, so the check below passes only if the update really returned false.
    bool ok = true;
    const std::string out = captured([&] { ok = DataManager::update_data(key, {"nodes"}, 1); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr(std::string("Warning: Attempted to write to read-only data key '") + key +
                               "'. Operation cancelled."));
  }
  const std::string out = captured([&] { EXPECT_FALSE(DataManager::update_data("nope", {}, 1)); });
  EXPECT_THAT(out, HasSubstr("Error: No path defined for key 'nope'\n"));
  EXPECT_EQ(read_text(path_of("nodes")), R"({"nodes": []})");
  // A refused write must leave the cached object in place too; before keeps the old one alive for
  // the comparison.
  EXPECT_EQ(DataManager::get_data("nodes").get(), before.get());
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(DataStoreTest, FailedWriteIsReportedAndLeavesTheCacheAsItWas) {
  write_text(path_of("app_config"), R"({"window": {"language": "en"}})");
  DataDocument cached = DataManager::get_data("app_config");
  // The file turns into a folder with content: nothing can be renamed over it.
  fs::remove(path_of("app_config"));
  // A folder with something in it now stands at the path of the settings file. An empty one might
  // not be enough to show that its content survives.
  write_text(path_of("app_config") / "keep", "x");
  QSignalSpy spy(&DataManager::signals(), &DataSignals::data_updated);
  bool ok = true;
  const std::string out =
      captured([&] { ok = DataManager::update_data("app_config", {"window", "language"}, "fr"); });
  EXPECT_FALSE(ok);
  EXPECT_THAT(out, HasSubstr("Error saving 'app_config' to file '"));
  EXPECT_EQ(spy.count(), 0);
  // The change has to be made on a copy and enter the cache only after the write worked. Changed
  // in place, the cached document would already say "fr" here although the file never did.
  EXPECT_EQ(DataManager::get_data("app_config").get(), cached.get());
  EXPECT_EQ((*cached)["window"]["language"], "en");
  EXPECT_EQ(read_text(path_of("app_config") / "keep"), "x");
}

TEST_F(DataStoreTest, AFileThatCannotBeReplacedIsReportedWithTheSystemsReason) {
  write_text(path_of("app_config"), R"({"window": {"language": "en"}})");
  // The folder takes new files, but the file itself may not be replaced.
  const int fd = ::open(path_of("app_config").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int flags = 0;
  // The flags are read first and the immutable bit added to them, so the file's other flags are
  // kept. Setting this bit takes a privilege and a file system that supports it, hence the skip
  // below.
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                         ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = flags | FS_IMMUTABLE_FL)) == 0;
  if (!immutable) {
    ::close(fd);
    // GTEST_SKIP returns from the test, so the descriptor is closed before it.
    GTEST_SKIP() << "the file system here cannot mark a file immutable";
  }
  bool ok = true;
  std::string error;
  const std::string out =
      captured([&] { ok = DataManager::update_data("app_config", {"window", "language"}, "fr", &error); });
  // The bit is cleared before any check, since an immutable file cannot be deleted and would keep
  // the temporary folder from being removed.
  flags &= ~FS_IMMUTABLE_FL;
  ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  ::close(fd);
  EXPECT_FALSE(ok);
  EXPECT_THAT(error, HasSubstr("cannot replace"));
  // Replacing an immutable file fails with EPERM, and the caller's error text must carry the
  // system's words for it.
  EXPECT_THAT(error, HasSubstr(std::strerror(EPERM)));
  EXPECT_THAT(out, Not(HasSubstr("Success")));
  EXPECT_EQ(read_text(path_of("app_config")), R"({"window": {"language": "en"}})");
  // No temporary file is left beside it.
  for (const auto& entry : fs::directory_iterator(path_of("app_config").parent_path()))
    EXPECT_EQ(entry.path().filename(), "app.config.json");
}

TEST_F(DataStoreTest, ANumberPastTheDoubleRangeIsAnUnreadableFile) {
  // The largest double is about 1.8e308, so 1e309 does not fit. It must not turn into infinity or
  // a cut value: the whole file counts as unreadable.
  write_text(path_of("port_types"), R"({"int": {"size": 1e309}})");
  DataDocument document;
  const std::string out = captured([&] { document = DataManager::get_data("port_types"); });
  EXPECT_EQ(*document, ordered_json::object());
  EXPECT_THAT(out, HasSubstr("contains invalid JSON (for key 'port_types')."));
  std::string error;
  // Called directly, the reader gives an empty result and the parser's own message, which get_data
  // shortens to its general one.
  EXPECT_FALSE(DataManager::read_json_file(path_of("port_types"), &error));
  EXPECT_THAT(error, HasSubstr("number overflow"));
}

TEST_F(DataStoreTest, UnreadableSettingsFileIsNotReplacedByOneSetting) {
  // Unlike a missing file, an unreadable one is not treated as empty: writing one setting over it
  // would wipe out all others the user might still rescue by hand.
  for (const char* broken : {"{\"window\": {\"language\": \"en\"}, ", "\xEF\xBB\xBF{}"}) {
    write_text(path_of("app_config"), broken);
    bool ok = true;
    const std::string out =
        captured([&] { ok = DataManager::update_data("app_config", {"window", "language"}, "fr"); });
    EXPECT_FALSE(ok);
    EXPECT_THAT(out, HasSubstr("contains invalid JSON"));
    EXPECT_THAT(out, HasSubstr("Error saving 'app_config' to file '"));
    EXPECT_EQ(read_text(path_of("app_config")), broken);
  }
  // The whole document may still replace it.
  EXPECT_TRUE(DataManager::update_data("app_config", {}, ordered_json::parse(R"({"window": {}})")));
}

TEST_F(DataStoreTest, WriteOverAFolderKeyFails) {
  fs::create_directories(path_of("custom_nodes"));
  bool ok = true;
  const std::string out = captured([&] { ok = DataManager::update_data("custom_nodes", {}, ordered_json::object()); });
  EXPECT_FALSE(ok);
  EXPECT_THAT(out, HasSubstr("Error saving 'custom_nodes' to file '"));
  EXPECT_TRUE(fs::is_directory(path_of("custom_nodes")));
}

TEST_F(DataStoreTest, TopLevelThatIsNotAnObjectCannotTakeAPath) {
  write_text(path_of("theme"), "[1, 2]");
  // The file is valid JSON, so this is not reported as a failed save: a list has no named members
  // to follow the path into, and the call throws before writing.
  EXPECT_THROW(DataManager::update_data("theme", {"a"}, 1), std::invalid_argument);
  EXPECT_EQ(read_text(path_of("theme")), "[1, 2]");
  // An empty list, an empty text, 0 and null hold nothing that could be lost, so they are replaced
  // by an object with the one setting.
  for (const char* empty : {"[]", "\"\"", "0", "null"}) {  // empty counts as a fresh object
    write_text(path_of("theme"), empty);
    EXPECT_TRUE(DataManager::update_data("theme", {"a"}, 1)) << empty;
    EXPECT_EQ(ordered_json::parse(read_text(path_of("theme"))), ordered_json::parse(R"({"a": 1})"));
  }
}

// Damaged settings files: every setting falls back to its shipped value, the
// damaged file is kept aside and a sound one written in its place.
class DamagedSettingsTest : public DataStoreTest {
 protected:
  void SetUp() override {
    // Comes first because settings() looks its path up in the table set there.
    DataStoreTest::SetUp();
    // Only this fixture turns the repair on; the tests above expect an unreadable settings file to
    // stay as it is.
    data_store_internal::set_settings_repair_for_testing(true);
    // kept_copies lists this folder, and directory_iterator throws if it does not exist.
    fs::create_directories(settings().parent_path());
  }
  fs::path settings() { return path_of("app_config"); }
  std::vector<fs::path> kept_copies() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(settings().parent_path()))
      if (entry.path().filename().string().starts_with("app.config.json.damaged-")) found.push_back(entry.path());
    return found;
  }
  // Parses the text anew on each call, so a test may change what it gets.
  static ordered_json shipped() { return ordered_json::parse(SHIPPED_SETTINGS_TEXT); }
};

TEST_F(DamagedSettingsTest, EachSettingFallsBackAndTheDamagedFileIsKept) {
  struct Case {
    const char* name;
    std::string content;
    // Settings of the file that survive the repair (dotted path -> value).
    std::vector<std::pair<std::string, ordered_json>> kept;
  };
  // A file that cannot be parsed loses everything, even the 800 that stands readable in the
  // truncated text. In a file that parses, each setting is judged alone: the section held as a
  // string is replaced, while the size of 300 beside it stays, as do members that are not shipped,
  // such as "own".
  const std::vector<Case> cases = {
      {"truncated", R"({"window": {"min_width": 800, "language": "fr")", {}},
      {"empty file", "", {}},
      {"a list", "[]", {}},
      {"null", "null", {}},
      {"a section of the wrong kind beside sound ones",
       R"({"service": {"base_url": "https://example.invalid"}, "sidebar": {"initial_size": 300}, "window": "wide"})",
       {{"/service/base_url", "https://example.invalid"}, {"/sidebar/initial_size", 300}}},
      {"wrong kinds", R"({"window": [], "sidebar": {"initial_size": "wide"}, "grid": {"size": 1e300, "spacing": 2.5},
                          "connection": {"line_width": 3}, "own": {"kept": true}})",
       {{"/connection/line_width", 3}, {"/own/kept", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the copies of the round before, so that exactly one can be expected below.
    for (const auto& old : kept_copies()) fs::remove(old);
    write_text(settings(), c.content);
    DataManager::clear_cache("app_config");
    DataDocument document;
    const std::string out = captured([&] { document = DataManager::get_data("app_config"); });
    EXPECT_THAT(out, HasSubstr("is damaged"));
    // Every shipped setting is there with a usable value.
    const ordered_json flat = shipped().flatten();
    for (const auto& [path, value] : flat.items()) {
      const auto pointer = ordered_json::json_pointer(path);
      bool overridden = false;
      for (const auto& [kept_path, kept_value] : c.kept) overridden |= kept_path == path;
      // Checked before at(), which throws on a path that is not there.
      ASSERT_TRUE(document->contains(pointer)) << path;
      // (flatten() gives an empty list as null)
      if (!overridden && !value.is_null()) EXPECT_EQ(document->at(pointer), value) << path;
    }
    for (const auto& [path, value] : c.kept) EXPECT_EQ(document->at(ordered_json::json_pointer(path)), value) << path;
    // The damaged file is kept as it was; the one in its place is sound.
    const auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(copies[0]), c.content);
    // The repaired document is written at once, not just served: disk and memory hold the same.
    EXPECT_EQ(ordered_json::parse(read_text(settings())), *document);
    // Read again, the sound file needs no repair.
    DataManager::clear_cache("app_config");
    EXPECT_THAT(captured([] { DataManager::get_data("app_config"); }), Not(HasSubstr("is damaged")));
    EXPECT_EQ(kept_copies().size(), 1u);
  }
}

TEST_F(DamagedSettingsTest, TheWarningAndTheRepairNameWhatWasReplaced) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> members;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"sections of the wrong kind", R"({"window": 5, "shortcuts": []})", {}, "missing or wrong: window, shortcuts"},
      {"a number past the double range", R"({"window": {"min_width": 1e309}})", {}, "it cannot be read: "},
      {"a list", "[]", {}, "it holds no settings object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : kept_copies()) fs::remove(old);
    write_text(settings(), c.content);
    DataManager::clear_cache("app_config");
    const std::string out = captured([] { DataManager::get_data("app_config"); });
    // Taking the repairs also empties the list, which is why each round finds exactly one.
    const auto repairs = DataManager::take_settings_repairs();
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].file, settings());
    // Compared by its start only, because after "it cannot be read: " follows the parser's own
    // message.
    EXPECT_THAT(repairs[0].reason, ::testing::StartsWith(c.reason));
    EXPECT_THAT(out, HasSubstr(repairs[0].reason));
    ASSERT_TRUE(repairs[0].kept_as);
    EXPECT_EQ(read_text(*repairs[0].kept_as), c.content);
  }
  // The members of the first file held as the wrong kind are each named, in
  // the warning as in the repair; those it only lacks are filled in unnamed.
  write_text(settings(), R"({"window": 5, "shortcuts": []})");
  DataManager::clear_cache("app_config");
  const std::string out = captured([] { DataManager::get_data("app_config"); });
  const auto repairs = DataManager::take_settings_repairs();
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].members, (std::vector<std::string>{"window", "shortcuts"}));
  EXPECT_THAT(out, HasSubstr("missing or wrong: window, shortcuts)"));
}

// A settings file from an older version lacks what a later one ships: the
// shipped values fill the gaps in place, behind the user's own, and that is
// no repair (no notice, no copy kept aside, one line said).
TEST_F(DamagedSettingsTest, AnOlderFileTakesTheSettingsItLacksWithoutARepair) {
  // The user's file: some settings of their own choosing, in their order.
  const ordered_json reference = shipped();
  // "own" goes in first, ahead of every shipped section, so a merge that starts from the shipped
  // order would be noticed.
  ordered_json user = ordered_json::object();
  user["own"] = {{"x", 1}};
  for (const auto& [key, value] : reference.items()) user[key] = value;
  user["window"]["language"] = "fr";
  user["window"]["recent_projects"] = {"/home/me/a.qvl", "/home/me/b.qvl"};
  user["sidebar"]["initial_size"] = 333;
  // Puts spacing ahead of size, again to show that the user's order is kept. The old size is read
  // before the assignment replaces the section.
  user["grid"] = {{"spacing", 7}, {"size", user["grid"]["size"]}};
  user["connection"]["own_style"] = "dashed";
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> lack;  // what the older file lacks
    const char* said;                          // the members named in the line
  };
  // The line names a single setting with its section, as in window.min_width, but a section that
  // is missing altogether by its name alone.
  const std::vector<Case> cases = {
      {"one setting", [](ordered_json& d) { d["plugin_installer"].erase("startup_lock_wait_seconds"); },
       "had no plugin_installer.startup_lock_wait_seconds; the shipped value is added"},
      {"a section and a setting",
       [](ordered_json& d) {
         d.erase("plugin_installer");
         d["window"].erase("min_width");
       },
       "had no window.min_width, plugin_installer; the shipped values are added"},
      {"everything", [](ordered_json& d) { d = ordered_json::object(); }, "the shipped values are added"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json older = user;
    c.lack(older);
    write_text(settings(), older.dump(4));
    DataManager::clear_cache("app_config");
    DataDocument document;
    const std::string out = captured([&] { document = DataManager::get_data("app_config"); });
    EXPECT_THAT(out, HasSubstr(c.said));
    // One newline means one line for all the gaps together, however many there are.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_THAT(out, Not(HasSubstr("Warning")));
    EXPECT_TRUE(DataManager::take_settings_repairs().empty());
    EXPECT_TRUE(kept_copies().empty());
    // Each setting the file held stays as it was, where it was; the lacking
    // ones come after them in their section, with their shipped value.
    const ordered_json written = ordered_json::parse(read_text(settings()));
    EXPECT_EQ(written, *document);
    // Walks the user's section and the written one side by side. It is a std::function because it
    // calls itself for nested sections, which a lambda held by auto could not do by name.
    std::function<void(const ordered_json&, const ordered_json&, const ordered_json&)> kept =
        [&](const ordered_json& mine, const ordered_json& result, const ordered_json& reference) {
          auto at = result.begin();
          for (auto it = mine.begin(); it != mine.end(); ++it, ++at) {
            ASSERT_NE(at, result.end());
            ASSERT_EQ(at.key(), it.key());
            // Only sections that are also shipped can have been filled up, so these are walked
            // member by member. Anything else, such as "own", must be equal as a whole.
            if (it.value().is_object() && reference.contains(it.key()))
              kept(it.value(), at.value(), reference.at(it.key()));
            else
              EXPECT_EQ(at.value(), it.value()) << it.key();
          }
          // What is left after the user's members was added by the store, so each must be a
          // shipped value. For the empty file this covers the whole document.
          for (; at != result.end(); ++at) EXPECT_EQ(at.value(), reference.at(at.key())) << at.key();
        };
    kept(older, written, reference);
    const ordered_json every = reference.flatten();
    for (const auto& [path, value] : every.items())
      EXPECT_TRUE(written.contains(ordered_json::json_pointer(path))) << path;
    // Complete now: the next start says nothing and writes nothing.
    const std::string before = read_text(settings());
    DataManager::clear_cache("app_config");
    // No output shows that the first read wrote the filled document back; had it stayed in memory,
    // the same gaps would be reported again.
    EXPECT_EQ(captured([] { DataManager::get_data("app_config"); }), "");
    EXPECT_EQ(read_text(settings()), before);
  }
}

TEST_F(DamagedSettingsTest, ASoundFileIsServedAsItIs) {
  ordered_json sound = shipped();
  sound["window"]["language"] = "fr";
  sound["own"] = {{"x", 1}};
  // Written without indentation, unlike the store's own layout, so even a rewrite with the same
  // content would change the bytes compared below.
  write_text(settings(), sound.dump());
  const std::string before = read_text(settings());
  DataDocument document;
  EXPECT_EQ(captured([&] { document = DataManager::get_data("app_config"); }), "");
  EXPECT_EQ(*document, sound);
  EXPECT_EQ(read_text(settings()), before);
  EXPECT_TRUE(kept_copies().empty());
}

TEST_F(DamagedSettingsTest, AnUnwritableFolderRunsWithTheSettingsInMemoryAndSaysSoOnce) {
  // A folder that cannot be made (a file stands in its place), even for root.
  const fs::path blocked = dir_.path() / "blocked";
  write_text(blocked, "a file, not a folder");
  // Replaces the fixture's table, so the settings file now lies below a plain file. Repair is then
  // turned on again for the new table.
  DataManager::set_data_files_for_testing({{"app_config", blocked / "app.config.json"}});
  data_store_internal::set_settings_repair_for_testing(true);
  std::string out;
  DataDocument document;
  out = captured([&] { document = DataManager::get_data("app_config"); });
  out += captured([&] {
    // Clearing the cache forces a second full attempt, so the notice could be printed again; it
    // must not be.
    DataManager::clear_cache("app_config");
    DataManager::get_data("app_config");
  });
  EXPECT_EQ(*document, shipped());
  size_t said = 0;
  // Counts how often the phrase occurs in the output of both reads, searching on from one
  // character past each find.
  for (size_t at = out.find("runs with them in memory"); at != std::string::npos;
       at = out.find("runs with them in memory", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << out;
  // The file that stands in the way must not be removed or replaced to make room for the folder.
  EXPECT_EQ(read_text(blocked), "a file, not a folder");
}

}  // namespace
}  // namespace quorvel
