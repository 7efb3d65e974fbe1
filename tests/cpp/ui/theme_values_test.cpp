/*
 * Checks how a theme section resolves a key path below its own prefix: `text` and `value` try the
 * live document, then the shipped one, and throw if neither has the key. The variants with a
 * caller's default, and `find`, stop at the live document.
 */
#include "ui/theme_values.h"

#include <gmock/gmock.h>

#include "test_support.h"

namespace quorvel::testing {
namespace {

using ui::theme::Json;
using ui::theme::Section;
using ui::theme::ThemeKeyError;

const Json kLive = Json::parse(R"({"components": {"dialogs": {"box": {
  "border": "1px solid red", "height": 40, "ratio": 0.5, "nested": "not an object"}}}})");
// "radius" exists only here, "border" differs from the live value, and "nested" is an object here
// but a string there.
const Json kShipped = Json::parse(R"({"components": {"dialogs": {"box": {
  "border": "2px solid blue", "radius": "12px", "nested": {"deep": "from shipped"}}}}})");

Section box_section() {
  return Section({"components", "dialogs", "box"}, std::make_shared<const Json>(kLive),
                 std::make_shared<const Json>(kShipped));
}

TEST(ThemeSectionTest, LiveThemeFirstThenTheShippedOne) {
  const Section box = box_section();
  EXPECT_EQ(box.text({"border"}), "1px solid red");
  EXPECT_EQ(box.text({"radius"}), "12px");
  EXPECT_EQ(box.text({"height"}), "40");
  EXPECT_EQ(box.text({"ratio"}), "0.5");
  // A value of the wrong kind on the way counts as missing in that theme.
  EXPECT_EQ(box.text({"nested", "deep"}), "from shipped");
  EXPECT_EQ(box.sub({"nested"}).text({"deep"}), "from shipped");
}

TEST(ThemeSectionTest, MissingFromBothNamesTheWholePath) {
  const Section box = box_section();
  try {
    box.value({"button", "padding"});
    ADD_FAILURE() << "no error";
  } catch (const ThemeKeyError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("components.dialogs.box.button.padding"));
  }
  // With no shipped document at all, a miss is still reported as the same error.
  EXPECT_THROW(Section({"components", "nowhere"}, std::make_shared<const Json>(kLive), nullptr)
                   .text({"x"}),
               ThemeKeyError);
}

TEST(ThemeSectionTest, ReaderDefaultsDoNotAskTheShippedTheme) {
  const Section box = box_section();
  // The shipped "12px" is passed over in favour of the caller's "4px".
  EXPECT_EQ(box.text_or({"radius"}, "4px"), "4px");
  EXPECT_EQ(box.text_or({"border"}, "none"), "1px solid red");
  EXPECT_EQ(box.find({"radius"}), nullptr);
}

}  // namespace
}  // namespace quorvel::testing
