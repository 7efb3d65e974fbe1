// The shared writer's pieces written apart: a value written at its depth,
// an array put together from items written before, and a spliced value,
// each giving the bytes of the whole document written in one go. And the
// atomic file write: what it leaves in place of each kind of target.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/json_writer.h"
#include "test_support.h"

namespace quorvel {
namespace {

TEST(JsonWriter, PiecesWrittenApartGiveTheBytesOfTheWholeDocument) {
  const ordered_json items = ordered_json::parse(
      R"([{"a": 1, "b": [1.0, {"c": "t\u00e9xt"}], "e": {}}, [], "x", {"z": [[]]}, null])");
  for (const JsonLayout* layout : {&JSON_PROJECT_FILE, &JSON_DATA_FILE, &JSON_ONE_LINE}) {
    for (const size_t count : {size_t(0), size_t(1), items.size()}) {
      SCOPED_TRACE("layout indent " + std::to_string(layout->indent) + ", " + std::to_string(count) + " items");
      ordered_json array = ordered_json::array();
      for (size_t i = 0; i < count; ++i) array.push_back(items[i]);
      const ordered_json whole = {{"before", 1}, {"deep", {{"array", array}, {"after", true}}}};
      // "array" of "deep": two levels down; its items three.
      std::vector<std::string> written;
      const std::string separator = item_separator_at(*layout, 3);
      for (const auto& item : array) written.push_back(dump_json_at(item, *layout, 3) + separator);
      SplicedArray spliced_array{std::vector<std::string_view>(written.begin(), written.end()), separator.size()};
      ordered_json spliced = whole;
      spliced["deep"]["array"] = spliced_value();
      int spliced_at = -1;
      const std::string frame = dump_json(spliced, *layout, [&](std::string& out, int depth) {
        spliced_at = depth;
        spliced_array.write_frame(out, *layout, depth);
      });
      const auto pieces = text_pieces(frame, spliced_array);
      EXPECT_EQ(join_pieces(pieces), dump_json(whole, *layout));
      EXPECT_EQ(spliced_at, 2);
      // Each item is written from where it is kept.
      for (size_t i = 0; i < count; ++i)
        EXPECT_NE(std::find_if(pieces.begin(), pieces.end(),
                               [&](std::string_view piece) { return piece.data() == written[i].data(); }),
                  pieces.end());
    }
  }
}

TEST(JsonWriter, AnObjectWrittenMemberByMemberIsItsDump) {
  const ordered_json nested = ordered_json::parse(R"({"l": [1, -2.0, {"m": null}], "e": {}, "a": []})");
  const std::string quoted = "t\u00e9xt \"q\" \\ \n \x7f \U0001F600";
  // Each member of each kind, into the object and into the writer.
  using Member = std::function<void(ordered_json&, JsonObjectWriter&)>;
  const std::vector<Member> members = {
      [&](ordered_json& o, JsonObjectWriter& w) { o["s\u00e9"] = quoted, w.member("s\u00e9", quoted); },
      [](ordered_json& o, JsonObjectWriter& w) { o["b"] = false, w.member("b", false); },
      [](ordered_json& o, JsonObjectWriter& w) { o["i"] = -42LL, w.member("i", -42LL); },
      [&](ordered_json& o, JsonObjectWriter& w) { o["v"] = nested, w.member("v", nested); },
      [](ordered_json& o, JsonObjectWriter& w) { o["t"] = true, w.member("t", true); },
  };
  for (const JsonLayout* layout : {&JSON_PROJECT_FILE, &JSON_DATA_FILE, &JSON_ONE_LINE})
    for (int depth : {0, 2})
      for (size_t count = 0; count <= members.size(); ++count) {
        SCOPED_TRACE("layout indent " + std::to_string(layout->indent) + ", depth " + std::to_string(depth) + ", " +
                     std::to_string(count) + " members");
        ordered_json whole = ordered_json::object();
        std::string text;
        JsonObjectWriter writer(text, *layout, depth);
        for (size_t i = 0; i < count; ++i) members[i](whole, writer);
        writer.close();
        EXPECT_EQ(text, dump_json_at(whole, *layout, depth));
      }
}

TEST(JsonWriter, ASplicedValueWithoutItsWriterIsNoDocument) {
  const ordered_json document = {{"variables", spliced_value()}};
  EXPECT_THROW(dump_json(document, JSON_PROJECT_FILE), std::logic_error);
}

namespace fs = std::filesystem;

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The file replaced is let go of apart from the write: a write returns with
// the new bytes in place, leaves nothing else in the folder, replaces a link
// and not the file it names, and holds no descriptor for long.
TEST(JsonWriter, AnAtomicWriteLeavesTheNewBytesInPlaceOfEachKindOfTarget) {
  testing::TempDir tmp;
  const fs::path named = tmp.path() / "named.qvl";
  testing::write_text(named, "named");
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}},
      {"a small file", [](const fs::path& target) { testing::write_text(target, "old"); }},
      {"a large file", [](const fs::path& target) { testing::write_text(target, std::string(1 << 20, 'o')); }},
      {"a link to a file", [&](const fs::path& target) { fs::create_symlink(named, target); }},
  };
  const int descriptors = open_descriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path target = tmp.path() / "target.qvl";
    fs::remove(target);
    c.make(target);
    for (int round = 0; round < 20; ++round) {
      const std::string bytes = std::string(size_t(1000) * round, 'x') + std::to_string(round);
      std::string error;
      ASSERT_TRUE(write_file_atomic(target, bytes, &error)) << error;
      EXPECT_EQ(testing::read_text(target), bytes);
      EXPECT_FALSE(fs::is_symlink(target));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"named.qvl", "target.qvl"}));
  }
  EXPECT_EQ(testing::read_text(named), "named");
  // The descriptors of the files replaced close on their own thread. (One
  // the process had open at the start for its own ends may be closed since.)
  for (int waited = 0; open_descriptors() > descriptors && waited < 500; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(open_descriptors(), descriptors);
}

// More pieces than one system call takes, empty ones among them, and a
// piece larger than a write moves at once: the file holds them in order.
TEST(JsonWriter, AWriteInPiecesLeavesTheirBytesInOrder) {
  testing::TempDir tmp;
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",\n    ");
  const std::string large(size_t(3) << 20, 'L');
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"no piece", {}},
      {"only empty pieces", {"", ""}},
      {"3,000 pieces", many},
      {"a large piece between small ones", {"[", large, "]"}},
  };
  const fs::path target = tmp.path() / "pieces.qvl";
  for (const auto& [label, texts] : cases) {
    SCOPED_TRACE(label);
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string error;
    ASSERT_TRUE(write_file_atomic(target, pieces, &error)) << error;
    EXPECT_EQ(testing::read_text(target), join_pieces(pieces));
  }
}

}  // namespace
}  // namespace quorvel
