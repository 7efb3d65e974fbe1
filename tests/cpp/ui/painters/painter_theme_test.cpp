// The one reading of a border theme value ("1px solid <colour>") that every
// painter takes, and what each painter's own border operation gives for it.

#include <gtest/gtest.h>

#include <optional>

#include "ui/painters/detail_panel_painter.h"
#include "ui/painters/painter_theme.h"
#include "ui/painters/sidebar_painter.h"
#include "ui/painters/variable_row_painter.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;
using painters::ThemeBorder;

struct BorderCase {
  json text;
  std::optional<ThemeBorder> border;  // none: the text holds no border
};

// The first line-style word parts a border text: the width before it (1
// where that reads as no number), the colour after it, blanks inside kept.
const std::vector<BorderCase>& border_cases() {
  static const std::vector<BorderCase> cases = {
      {"1px solid rgba(255, 255, 255, 0.1)", ThemeBorder{1, "rgba(255, 255, 255, 0.1)"}},
      {"3px solid #ff0000", ThemeBorder{3, "#ff0000"}},
      {"0px solid red", ThemeBorder{0, "red"}},
      {"wide solid red", ThemeBorder{1, "red"}},
      {" 4 px solid blue ", ThemeBorder{4, "blue"}},  // blanks around the width and the "px"
      {"solid #ff0000", ThemeBorder{1, "#ff0000"}},   // no width: 1
      {"2px dashed red", ThemeBorder{2, "red"}},      // any line style parts it; painted solid
      {"2px SOLID red", ThemeBorder{2, "red"}},       // in any letter case
      {"1px solid rgba(1,  2, 3, 0.5)", ThemeBorder{1, "rgba(1,  2, 3, 0.5)"}},  // the colour as written
      {"3px solid red solid blue", ThemeBorder{3, "red solid blue"}},          // the first style word parts it
      {"2px solid", std::nullopt},     // no colour after the style
      {"1pxsolid red", std::nullopt},  // the style must be a word of its own
      {"2px none red", std::nullopt},  // "none" is no line style
      {"none", std::nullopt},
      {"", std::nullopt},
      {12, std::nullopt},
  };
  return cases;
}

TEST(ThemeBorder, ReadsWidthLineStyleAndColour) {
  for (const BorderCase& c : border_cases()) {
    SCOPED_TRACE(c.text.dump());
    const auto border = ThemeBorder::parse(c.text);
    ASSERT_EQ(border.has_value(), c.border.has_value());
    if (!border) continue;
    EXPECT_DOUBLE_EQ(border->width, c.border->width);
    EXPECT_EQ(border->color, c.border->color);
  }
}

// Where a text holds no border, the panels take the shipped theme's and the
// row takes its caller's colour.
TEST(ThemeBorder, EveryPainterReadsBordersTheOneWay) {
  const std::pair<double, std::string> shipped_panel{1.0, "rgba(255, 255, 255, 0.1)"};
  for (const BorderCase& c : border_cases()) {
    SCOPED_TRACE(c.text.dump());
    const auto read = c.border ? std::pair<double, std::string>(c.border->width, c.border->color) : shipped_panel;
    EXPECT_EQ(SidebarPainter::_parse_border(c.text), read);
    if (c.text.is_string()) {
      EXPECT_EQ(DetailPanelPainter::_parse_border(c.text.get<std::string>()), read);
    }
    const auto row = c.border ? read : std::pair<double, std::string>(1.0, "#123456");
    EXPECT_EQ(VariablePainter::_parse_border(c.text, "#123456"), row);
  }
}

TEST(ThemeBorder, AnAbsentBorderIsTheShippedThemes) {
  const ThemeBorder panel = painters::theme_border(nullptr, {"components", "sidebar", "panel", "border"});
  EXPECT_DOUBLE_EQ(panel.width, 1);
  EXPECT_EQ(panel.color, "rgba(255, 255, 255, 0.1)");
  const ThemeBorder row = painters::theme_border(json("thick"), {"components", "sidebar", "variable", "select_border"});
  EXPECT_DOUBLE_EQ(row.width, 1);
  EXPECT_EQ(row.color, "rgba(56, 189, 248, 0.5)");
  const ThemeBorder own = painters::theme_border(json("2px solid #abcdef"), {"components", "sidebar", "panel", "border"});
  EXPECT_DOUBLE_EQ(own.width, 2);
  EXPECT_EQ(own.color, "#abcdef");
}

}  // namespace
}  // namespace quorvel::ui
