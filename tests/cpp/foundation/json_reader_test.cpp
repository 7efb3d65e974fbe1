// The ordered reader against ordered_json::parse: the same document for every
// kind of text (member order, repeated keys, every number form, escapes,
// nesting), the same exception and text for bad input.

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/json_reader.h"

namespace {

using quorvel::parse_ordered_json;
using ordered_json = nlohmann::ordered_json;

// Equal values and the same member order at every depth.
void expect_same_document(const ordered_json& got, const ordered_json& want, const std::string& text) {
  EXPECT_EQ(got, want) << text;
  EXPECT_EQ(got.dump(), want.dump()) << text;
  // The kinds of number survive as the parser makes them.
  if (want.is_primitive()) {
    EXPECT_EQ(got.type(), want.type()) << text;
  }
}

TEST(JsonReader, GivesTheDocumentTheLibraryParserGives) {
  const std::vector<std::string> texts = {
      R"({"z": 1, "a": 2, "m": {"y": [], "b": {}}})",
      // A repeated key keeps its first place and takes the last value.
      R"({"a": 1, "b": 2, "a": {"x": 3}, "c": 4, "b": [5]})",
      R"([1, -2, 18446744073709551615, -9223372036854775808, 1.5, -0.0, 1e300, 2E-5, 120.0])",
      R"({"text": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t", "raw": "Grüße"})",
      R"([null, true, false, "", [], {}, [[[]]], {"": {"": null}}])",
      R"(  {"grids": {"grid_tabs": {"Group 1": {"nodes": [{"id_in_grid": 0, "position": {"x": 1, "y": 2}}],
          "connections": [], "comments": []}, "Group 2": {}}, "last_grid_id": 1}}  )",
      "42",
      "\"only a string\"",
      "null",
  };
  for (const auto& text : texts) expect_same_document(parse_ordered_json(text), ordered_json::parse(text), text);
}

TEST(JsonReader, KeepsTheOrderOfObjectsThatGrowLarge) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += (i ? ", \"k" : "\"k") + std::to_string(299 - i) + "\": [" + std::to_string(i) + "]";
  text += "}";
  const ordered_json document = parse_ordered_json(text);
  ASSERT_EQ(document.size(), 300u);
  EXPECT_EQ(document.begin().key(), "k299");
  EXPECT_EQ(document.dump(), ordered_json::parse(text).dump());
}

TEST(JsonReader, RefusesBadTextWithTheParsersOwnError) {
  const std::vector<std::string> texts = {
      "",
      "{",
      R"({"a": 1,})",
      R"({"a" 1})",
      "[1, 2",
      "{} trailing",
      "tru",
      R"("unterminated)",
      "\"bad \xff byte\"",
      R"("\ud800 lone surrogate")",
      "1e99999",
      "// comment\n{}",
  };
  for (const auto& text : texts) {
    std::string want;
    int want_id = 0;
    const std::type_info* want_kind = nullptr;
    try {
      [[maybe_unused]] const ordered_json parsed = ordered_json::parse(text);
    } catch (const nlohmann::json::exception& error) {
      want = error.what();
      want_id = error.id;
      want_kind = &typeid(error);
    }
    ASSERT_FALSE(want.empty()) << "the library parser took: " << text;
    try {
      [[maybe_unused]] const ordered_json parsed = parse_ordered_json(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const nlohmann::json::exception& error) {
      EXPECT_EQ(error.what(), want) << text;
      EXPECT_EQ(error.id, want_id) << text;
      EXPECT_TRUE(typeid(error) == *want_kind) << text;
    }
  }
}

}  // namespace
