// The shared writer's pieces written apart: a value written at its depth,
// an array put together from items written before, and a spliced value,
// each giving the bytes of the whole document written in one go.

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/json_writer.h"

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
      for (const auto& item : array) written.push_back(dump_json_at(item, *layout, 3));
      const std::vector<std::string_view> texts(written.begin(), written.end());
      ordered_json spliced = whole;
      spliced["deep"]["array"] = spliced_value();
      int spliced_at = -1;
      const std::string text = dump_json(spliced, *layout, [&](std::string& out, int depth) {
        spliced_at = depth;
        append_written_array(out, texts, *layout, depth);
      });
      EXPECT_EQ(text, dump_json(whole, *layout));
      EXPECT_EQ(spliced_at, 2);
    }
  }
}

TEST(JsonWriter, ASplicedValueWithoutItsWriterIsNoDocument) {
  const ordered_json document = {{"variables", spliced_value()}};
  EXPECT_THROW(dump_json(document, JSON_PROJECT_FILE), std::logic_error);
}

}  // namespace
}  // namespace quorvel
