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

}  // namespace
}  // namespace quorvel::testing
