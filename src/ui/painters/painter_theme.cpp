/*
 * Splits border texts into width and colour at their line-style word, and prints each distinct
 * warning once per process. theme_border tries the given value, then the shipped theme's, then a
 * default ThemeBorder, so its callers always get a border back. The only state kept between calls
 * is the set of lines already printed.
 */
#include "ui/painters/painter_theme.h"
#include "foundation/diagnostic_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <mutex>
#include <set>

namespace quorvel::ui::painters {

namespace {

constexpr const char* BLANKS = " \t\n\r\f\v";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(BLANKS) - first + 1));
}

// The line styles of a style-sheet border that draw a line ("none" and
// "hidden" draw none, so a text naming them holds no border).
bool is_line_style(std::string_view word) {
  static constexpr std::array<std::string_view, 8> STYLES = {"solid",  "dashed", "dotted", "double",
                                                            "groove", "ridge",  "inset",  "outset"};
  // Equal sizes are checked first because std::equal takes its length from `style` alone. The cast
  // is needed since tolower is undefined for negative char values.
  return std::any_of(STYLES.begin(), STYLES.end(), [&](std::string_view style) {
    return style.size() == word.size() && std::equal(style.begin(), style.end(), word.begin(), [](char a, char b) {
             return a == std::tolower(static_cast<unsigned char>(b));
           });
  });
}

}  // namespace

std::optional<ThemeBorder> ThemeBorder::parse(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  for (auto start = text.find_first_not_of(BLANKS); start != std::string::npos;) {
    // The last word has no blank after it; min turns npos into the text's size. For "2px Dashed
    // #fff" the second word spans 4 to 10, leaving "2px" as width and "#fff" as colour.
    const auto end = std::min(text.find_first_of(BLANKS, start), text.size());
    if (is_line_style(std::string_view(text).substr(start, end - start))) {
      std::string color = trimmed(std::string_view(text).substr(end));
      // The first line-style word decides; later words are not tried.
      if (color.empty()) return std::nullopt;
      return ThemeBorder{pixel_length_text(trimmed(std::string_view(text).substr(0, start))).value_or(1.0),
                         std::move(color)};
    }
    start = text.find_first_not_of(BLANKS, end);
  }
  return std::nullopt;
}

ThemeBorder theme_border(const Json& value, std::initializer_list<std::string_view> shipped_path) {
  if (auto border = ThemeBorder::parse(value)) return *border;
  if (const Json* shipped = find_member(shipped_theme(), shipped_path))
    if (auto border = ThemeBorder::parse(*shipped)) return *border;
  // Only an unreadable installation gets here; a test loads the shipped theme.
  return ThemeBorder{};
}

void warn_once(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  // Held across the insert and the print, as painters share the set. The whole line is the key, so
  // the same gap with another error text prints again.
  std::lock_guard lock(mutex);
  if (said.insert(line).second) diagnostic() << line;
}

}  // namespace quorvel::ui::painters
