#pragma once
// Theme reading shared by the painters: forgiving walks into sections, the
// number form of theme texts, and the shipped theme behind the few members a
// painter cannot do without (the store fills gaps when it loads a theme, but
// a document edited in place may still have them).

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/theme_values.h"

namespace quorvel::ui::painters {

using Json = nlohmann::ordered_json;

// The walks into the theme, its pixel lengths and the shipped theme
// (theme_values.h).
using theme::find_member;
using theme::pixel_length_text;
using theme::section;
using theme::shipped_theme;

// A border theme value, written in the order of a style sheet's border:
// "<width>px <line style> <colour>", as in "1px solid rgba(255, 255, 255, 0.1)".
// Painters draw every border as a solid line, so the line-style word only
// parts the width from the colour text.
struct ThemeBorder {
  double width = 1.0;
  std::string color;

  // The border a text holds: the first line-style word ("solid", "dashed",
  // ... in any letter case) parts it; the text before that word, with every
  // "px" taken out, is the width (1.0 when it reads as no number) and the
  // text after it the colour. None for a text without a line-style word or
  // without a colour after it, and for a value that is not text.
  static std::optional<ThemeBorder> parse(const Json& value);
};

// The border `value` holds; where it holds none (null for an absent member),
// the shipped theme's border at `shipped_path`.
ThemeBorder theme_border(const Json& value, std::initializer_list<std::string_view> shipped_path);

// Prints `line` on standard output the first time it is asked in this
// process: every node item has a painter, and one theme gap is one message.
void warn_once(const std::string& line);

}  // namespace quorvel::ui::painters
