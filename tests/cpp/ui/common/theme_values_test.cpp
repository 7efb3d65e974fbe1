#include "ui/common/theme_values.h"

#include <gmock/gmock.h>

#include "test_support.h"

namespace quorvel::testing {
namespace {

using ui::theme::Json;
using ui::theme::Section;
using ui::theme::ThemeKeyError;

const Json kTheme = Json::parse(R"({"components": {"dialogs": {"box": {
  "border": "1px solid red", "height": 40, "ratio": 0.5, "nested": "not an object",
  "button": {"padding": "6px"}}}}})");

Section box_section() {
  return Section({"components", "dialogs", "box"}, std::make_shared<const Json>(kTheme));
}

TEST(ThemeSectionTest, ValuesAsStyleSheetText) {
  const Section box = box_section();
  EXPECT_EQ(box.text({"border"}), "1px solid red");
  EXPECT_EQ(box.text({"height"}), "40");
  EXPECT_EQ(box.text({"ratio"}), "0.5");
  EXPECT_EQ(box.sub({"button"}).text({"padding"}), "6px");
  EXPECT_EQ(box.text_or({"radius"}, "4px"), "4px");
  EXPECT_EQ(box.text_or({"border"}, "none"), "1px solid red");
}

TEST(ThemeSectionTest, MissingMemberNamesTheWholePath) {
  const Section box = box_section();
  struct Case {
    std::vector<std::string> base;
    std::string key, expected;
  };
  for (const Case& c : {Case{{"components", "dialogs", "box", "button"}, "margin",
                             "components.dialogs.box.button.margin"},
                        // a level that is not an object counts as missing
                        Case{{"components", "dialogs", "box", "nested"}, "deep",
                             "components.dialogs.box.nested.deep"},
                        Case{{"components", "nowhere"}, "x", "components.nowhere.x"}}) {
    SCOPED_TRACE(c.expected);
    try {
      Section(c.base, std::make_shared<const Json>(kTheme)).value({c.key});
      ADD_FAILURE() << "no error";
    } catch (const ThemeKeyError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.expected));
    }
  }
  EXPECT_EQ(box.find({"nested", "deep"}), nullptr);
}

// The one walk every reader of the theme takes: a member, a required one, a
// record or an empty one in its place.
TEST(ThemeWalkTest, MembersRecordsAndGaps) {
  using ui::theme::find_member;
  using ui::theme::required_member;
  using ui::theme::section;
  EXPECT_EQ(*find_member(kTheme, {"components", "dialogs", "box", "height"}), 40);
  EXPECT_EQ(find_member(kTheme, {}), &kTheme);
  EXPECT_EQ(find_member(kTheme, {"components", "dialogs", "box", "nested", "deep"}), nullptr);
  EXPECT_EQ(find_member(kTheme, {"components", "missing"}), nullptr);
  EXPECT_EQ(section(kTheme, {"components", "dialogs", "box", "button"}), Json({{"padding", "6px"}}));
  // Absent, and present but no record: an empty record either way.
  EXPECT_EQ(section(kTheme, {"components", "missing"}), Json::object());
  EXPECT_EQ(section(kTheme, {"components", "dialogs", "box", "nested"}), Json::object());
  EXPECT_EQ(required_member(kTheme, {"components", "dialogs", "box", "ratio"}), 0.5);
  try {
    required_member(kTheme, {"components", "dialogs", "box", "nested", "deep"});
    ADD_FAILURE() << "no error";
  } catch (const ThemeKeyError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("components.dialogs.box.nested.deep"));
  }
}

// What the number and length readers take, whole or not: a whole reader
// cuts what the reader reads toward zero, from a text as from a JSON number.
// A number may be a JSON number or a text that spells one; a length may
// also carry "px" anywhere, every one of them taken out (as the theme's
// Python readers do); a text that is not wholly a number is none, and the
// caller takes its default. Every painter, the plug-in store and the
// port-group header read through these four.
TEST(ThemeNumberTest, NumbersAndPixelLengths) {
  using ui::theme::number;
  using ui::theme::pixel_length;
  using ui::theme::whole_number;
  using ui::theme::whole_pixels;
  using Opt = std::optional<double>;
  using Whole = std::optional<int>;
  struct Case {
    Json value;
    Opt as_number, as_length;
    Whole as_whole, as_whole_pixels;
  };
  const Case cases[] = {
      {12, 12.0, 12.0, 12, 12},
      {12.7, 12.7, 12.7, 12, 12},  // a JSON fraction is cut toward zero as a whole number
      {-3, -3.0, -3.0, -3, -3},
      {"12", 12.0, 12.0, 12, 12},
      {" 1.5 ", 1.5, 1.5, 1, 1},
      {"+4", 4.0, 4.0, 4, 4},
      {"1e3", 1000.0, 1000.0, 1000, 1000},
      {"3", 3.0, 3.0, 3, 3},  // a number in a text, as a border_width may be written
      {"180px", std::nullopt, 180.0, std::nullopt, 180},  // a length, not a number: a card height
      {"-2.5px", std::nullopt, -2.5, std::nullopt, -2},
      {"20px", std::nullopt, 20.0, std::nullopt, 20},
      {" 12 px ", std::nullopt, 12.0, std::nullopt, 12},
      {"12.5px", std::nullopt, 12.5, std::nullopt, 12},
      {"1e300px", std::nullopt, 1e300, std::nullopt, std::nullopt},  // no int holds it: no whole length
      {1e300, 1e300, 1e300, std::nullopt, std::nullopt},
      {"px12", std::nullopt, 12.0, std::nullopt, 12},       // a "px" before the number is taken out too
      {"12pxpx", std::nullopt, 12.0, std::nullopt, 12},     // every "px" is taken out
      {"ppxx", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"12em", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // none: the caller's default, never 0
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // never the user's decimal comma
      {true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(number(c.value), c.as_number);
    EXPECT_EQ(pixel_length(c.value), c.as_length);
    EXPECT_EQ(whole_number(c.value), c.as_whole);
    EXPECT_EQ(whole_pixels(c.value), c.as_whole_pixels);
  }
  EXPECT_EQ(whole_number(Json(1e12)), std::nullopt);  // no int holds it
  EXPECT_EQ(whole_number(Json("nan")), std::nullopt);
  EXPECT_EQ(whole_pixels(Json("-infpx")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::testing
