// The ordered reader against ordered_json::parse: the same document for every
// kind of text (member order, repeated keys, every number form, escapes,
// nesting), the same exception and text for bad input; and where it departs
// from it: a nesting limit, Python's non-finite tokens, huge objects.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/color_utils.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/number_text.h"
#include "foundation/py_json.h"
#include "locales.h"
#include "test_support.h"

namespace {

using quorvel::parse_ordered_json;
using ordered_json = nlohmann::ordered_json;
namespace py = pybind11;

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

std::string nested(size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReader, RefusesNestingBeyondTheLimitBeforeBuildingAnything) {
  EXPECT_NO_THROW(parse_ordered_json(nested(quorvel::MAX_JSON_DEPTH)));
  const std::vector<std::string> too_deep = {
      nested(quorvel::MAX_JSON_DEPTH + 1),
      // The size that overflowed the stack of the writer and of comparisons.
      nested(100000),
      // Objects count as levels too, and text inside strings does not hide them.
      "{\"a\": \"[[[\", \"b\": " + nested(quorvel::MAX_JSON_DEPTH, "{}") + "}",
      // Unclosed: refused for its depth, not read to the end.
      std::string(200000, '['),
  };
  for (const auto& text : too_deep) {
    try {
      [[maybe_unused]] const ordered_json parsed = parse_ordered_json(text);
      ADD_FAILURE() << "accepted a text of " << text.size() << " characters";
    } catch (const nlohmann::json::parse_error& error) {
      EXPECT_NE(std::string(error.what()).find("nesting deeper than 512 levels"), std::string::npos) << error.what();
    }
  }
  // Brackets inside strings are text.
  const ordered_json document = parse_ordered_json("[\"" + std::string(5000, '[') + "\\\"\"]");
  EXPECT_EQ(document[0].get<std::string>().size(), 5001u);
  EXPECT_FALSE(quorvel::try_parse_ordered_json(nested(600)));
}

TEST(JsonReader, ReadsTheNonFiniteTokensPythonWrites) {
  const ordered_json document = parse_ordered_json(
      R"({"x": NaN, "list": [Infinity, -Infinity, 0E0, 0E+00000, -0E+00000, 1.5], "text": "NaN Infinity"})");
  EXPECT_TRUE(std::isnan(document["x"].get<double>()));
  const auto& list = document["list"];
  EXPECT_EQ(list[0].get<double>(), INFINITY);
  EXPECT_EQ(list[1].get<double>(), -INFINITY);
  // Numbers that are spelt like the reader's stand-ins stay numbers.
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_TRUE(list[i].is_number_float());
    EXPECT_EQ(list[i].get<double>(), 0.0) << i;
  }
  EXPECT_EQ(list[5].get<double>(), 1.5);
  EXPECT_EQ(document["text"], "NaN Infinity");
  EXPECT_FALSE(quorvel::json_is_finite(document));
  EXPECT_TRUE(quorvel::json_is_finite(parse_ordered_json(R"({"a": [1.5, 2, "NaN"]})")));
  // Bad text around such tokens is still refused where it is bad.
  for (const std::string text : {"[NaN,]", "[Infinit]", "[nan]", "{NaN: 1}", "[-NaN]", "[NaN5]", "[1NaN]", "[Infinity.5]", "[--Infinity]"})
    EXPECT_THROW(parse_ordered_json(text), nlohmann::json::parse_error) << text;
}

TEST(JsonReader, KeepsNumbersBeyondADoublesRangeAsTheyWereWritten) {
  const std::string big = "1" + std::string(400, '0');
  const std::string text = R"({"a": 1e999, "b": [-1E+400, 0e000, 0e00, 2.5e10, 1e308, 1e-999, )" + big +
                           R"(], "c": "1e999", "d": NaN})";
  // Refused as the library's parser refuses it, unless asked otherwise.
  EXPECT_THROW(parse_ordered_json(text), nlohmann::json::out_of_range);
  const ordered_json document = parse_ordered_json(text, quorvel::OutOfRangeNumbers::keep_raw);
  EXPECT_TRUE(quorvel::is_raw_number(document["a"]));
  EXPECT_EQ(quorvel::raw_number_text(document["a"]), "1e999");
  const auto& list = document["b"];
  EXPECT_EQ(quorvel::raw_number_text(list[0]), "-1E+400");
  // Numbers spelt like the stand-in of such a number stay numbers.
  EXPECT_EQ(list[1], 0.0);
  EXPECT_EQ(list[2], 0.0);
  EXPECT_EQ(list[3], 2.5e10);
  EXPECT_EQ(list[4], 1e308);
  EXPECT_EQ(quorvel::raw_number_text(list[5]), "1e-999") << "a number no double holds but as a zero";
  EXPECT_EQ(quorvel::raw_number_text(list[6]), big);
  EXPECT_EQ(document["c"], "1e999");
  EXPECT_TRUE(std::isnan(document["d"].get<double>()));
  EXPECT_EQ(quorvel::find_raw_number(document["b"]), "-1E+400");
  EXPECT_EQ(quorvel::find_raw_number(document["c"]), std::nullopt);
  // Written back as the text it was read from.
  EXPECT_EQ(quorvel::dump_json(document["b"]), "[-1E+400, 0.0, 0.0, 25000000000.0, 1e+308, 1e-999, " + big + "]");
  // The smallest a double holds is read as it; below it, the text is kept.
  const ordered_json smallest = parse_ordered_json("[5e-324, 2e-324, -1e-400, 0e-400]", quorvel::OutOfRangeNumbers::keep_raw);
  EXPECT_EQ(smallest[0], 5e-324);
  EXPECT_EQ(quorvel::raw_number_text(smallest[1]), "2e-324");
  EXPECT_EQ(quorvel::raw_number_text(smallest[2]), "-1e-400");
  EXPECT_EQ(smallest[3], 0.0);
  // Read as Python reads them, such numbers are zeros of their sign.
  const ordered_json as_python = parse_ordered_json("[1e-400, -1e-400]", quorvel::OutOfRangeNumbers::as_infinity);
  EXPECT_EQ(as_python[0], 0.0);
  EXPECT_TRUE(std::signbit(as_python[1].get<double>()));
  // An error elsewhere is still reported where it is.
  EXPECT_THROW(parse_ordered_json("[1e999, ]", quorvel::OutOfRangeNumbers::keep_raw), nlohmann::json::parse_error);
}

// The reading the DDS command payloads take: such a number is infinity of
// its sign, as Python's json module reads it, and the rest reads as before.
TEST(JsonReader, ReadsNumbersBeyondADoublesRangeAsInfinityWhenAsked) {
  const std::string text = R"({"a": 1e999, "b": [-1E+400, 0e000, 2.5e10, 1e-999, )" + std::string(310, '9') +
                           R"(, 18446744073709551616], "c": "1e999", "d": NaN})";
  const ordered_json document = parse_ordered_json(text, quorvel::OutOfRangeNumbers::as_infinity);
  EXPECT_EQ(document["a"], INFINITY);
  const auto& list = document["b"];
  EXPECT_EQ(list[0], -INFINITY);
  EXPECT_EQ(list[1], 0.0);
  EXPECT_EQ(list[2], 2.5e10);
  EXPECT_EQ(list[3], 0.0);
  EXPECT_EQ(list[4], INFINITY);
  // An integer beyond 64 bits that a double holds is that double.
  EXPECT_EQ(list[5], 18446744073709551616.0);
  EXPECT_EQ(document["c"], "1e999");
  EXPECT_TRUE(std::isnan(document["d"].get<double>()));
  EXPECT_EQ(quorvel::find_raw_number(document), std::nullopt);
  EXPECT_THROW(parse_ordered_json("[1e999, ]", quorvel::OutOfRangeNumbers::as_infinity), nlohmann::json::parse_error);
}

// A number reads the same under a locale whose decimal point is a comma:
// in a project, in a theme's value, in a value handed to Python.
TEST(JsonReader, ReadsNumbersTheSameUnderEveryLocale) {
  quorvel::testing::TempDir folder;
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case decimals[] = {
      {"1.5", 1.5},          {"+2.5e3", 2500.0},    {"-0.25", -0.25},      {"1e999", INFINITY},
      {"-1.5E+400", -INFINITY}, {"1e-999", 0.0},    {"4.9e-324", 4.9e-324}, {"Infinity", INFINITY},
      {"-inf", -INFINITY},  {"1,5", std::nullopt}, {" 1", std::nullopt},  {"0x10", std::nullopt},
      {"1e", std::nullopt}, {"+-1", std::nullopt}, {"", std::nullopt},    {"1.5abc", std::nullopt},
  };
  const std::string project =
      R"({"a": 1.5e999, "b": 1.5, "c": -9223372036854775809, "d": 2.5e-3, "e": 1e-999, "f": -Infinity, "g": 0.0E+000})";
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    ASSERT_TRUE(quorvel::testing::use_locale(locale, folder.path())) << locale;
    // The locale reads with a comma, as the toolkit would make it read.
    if (std::string(locale) != "C") ASSERT_STREQ(std::localeconv()->decimal_point, ",") << locale;
    for (const Case& c : decimals) {
      const auto read = quorvel::read_decimal(c.text);
      ASSERT_EQ(read.has_value(), c.value.has_value()) << locale << " " << c.text;
      if (read) {
        EXPECT_EQ(*read, *c.value) << locale << " " << c.text;
        EXPECT_EQ(std::signbit(*read), std::signbit(*c.value)) << locale << " " << c.text;
      }
    }
    EXPECT_TRUE(std::isnan(*quorvel::read_decimal("nan"))) << locale;
    EXPECT_TRUE(quorvel::decimal_overflows("-1.5e999")) << locale;
    EXPECT_FALSE(quorvel::decimal_overflows("1.5e-999")) << locale;
    EXPECT_FALSE(quorvel::decimal_overflows("1.5")) << locale;

    const ordered_json document = parse_ordered_json(project, quorvel::OutOfRangeNumbers::keep_raw);
    EXPECT_EQ(quorvel::raw_number_text(document["a"]), "1.5e999") << locale;
    EXPECT_EQ(document["b"], 1.5) << locale;
    EXPECT_EQ(quorvel::big_integer_text(document["c"]), "-9223372036854775809") << locale;
    EXPECT_EQ(document["d"], 2.5e-3) << locale;
    EXPECT_EQ(quorvel::raw_number_text(document["e"]), "1e-999") << locale;
    EXPECT_EQ(document["f"], -INFINITY) << locale;
    EXPECT_EQ(document["g"], 0.0) << locale;
    EXPECT_EQ(quorvel::dump_json(document),
              R"({"a": 1.5e999, "b": 1.5, "c": -9223372036854775809, "d": 0.0025, "e": 1e-999, "f": -Infinity, "g": 0.0})")
        << locale;
    {
      py::gil_scoped_acquire gil;
      EXPECT_EQ(quorvel::to_python(document["a"]).cast<double>(), INFINITY) << locale;
      EXPECT_EQ(py::str(quorvel::to_python(document["c"])).cast<std::string>(), "-9223372036854775809") << locale;
    }
    // A theme's value given as text.
    const auto shadow = quorvel::ColorUtils::parse_shadow_config(ordered_json{{"blur_radius", "2.5"}});
    EXPECT_EQ(shadow.blur_radius, 2.5) << locale;
  }
  std::setlocale(LC_ALL, "C");
}

TEST(JsonReader, HugeObjectsKeepOrderAndTheLastValueOfARepeatedKey) {
  // 200,000 members with every key twice: linear work, so it takes moments.
  std::string text = "{";
  const int count = 100000;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < count; ++i)
      text += (text.size() > 1 ? ", \"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(round * count + i);
  text += "}";
  const ordered_json document = parse_ordered_json(text);
  ASSERT_EQ(document.size(), static_cast<size_t>(count));
  auto it = document.begin();
  EXPECT_EQ(it.key(), "k0");
  EXPECT_EQ(it.value(), count);
  EXPECT_EQ(document["k99999"], 2 * count - 1);
  EXPECT_EQ(std::prev(document.end()).key(), "k99999");
}

}  // namespace
