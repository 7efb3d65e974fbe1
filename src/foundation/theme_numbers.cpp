/*
 * Reads numbers and pixel lengths from JSON values or plain text, giving nullopt instead of
 * throwing when a value does not fit. Text loses its outer blanks before read_decimal sees it, and
 * the pixel readers take out "px" before that. The whole-number readers follow the same path and
 * end in whole_of, so they differ from the others only in the final cut and range check.
 */
#include "foundation/theme_numbers.h"

#include <cmath>
#include <limits>
#include <string>

#include "foundation/number_text.h"

namespace quorvel::theme_numbers {

namespace {

constexpr const char* BLANKS = " \t\n\r\f\v";

// The result is a view into the caller's characters and must not outlive them; empty or all-blank
// text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string without_px(std::string_view text) {
  std::string rest(text);
  for (auto at = rest.find("px"); at != std::string::npos; at = rest.find("px", at)) rest.erase(at, 2);
  return rest;
}

// A number cut toward zero, where an int holds it.
std::optional<int> whole_of(std::optional<double> value) {
  if (!value) return std::nullopt;
  const double number = std::trunc(*value);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused along
  // with the infinities and numbers too large; casting those to int would be undefined. The cut
  // comes first, so 2147483647.9 still fits and -0.5 gives 0.
  if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

std::optional<double> number_text(std::string_view text) { return read_decimal(trimmed(text)); }

std::optional<double> number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<double> number(const Json* value) { return value ? number(*value) : std::nullopt; }

std::optional<int> whole_number_text(std::string_view text) { return whole_of(number_text(text)); }

std::optional<int> whole_number(const Json& value) { return whole_of(number(value)); }

std::optional<int> whole_number(const Json* value) { return value ? whole_number(*value) : std::nullopt; }

std::optional<double> pixel_length_text(std::string_view text) { return number_text(without_px(text)); }

std::optional<double> pixel_length(const Json& value) {
  if (value.is_string()) return pixel_length_text(value.get_ref<const std::string&>());
  return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

std::optional<double> pixel_length(const Json* value) { return value ? pixel_length(*value) : std::nullopt; }

std::optional<int> whole_pixels_text(std::string_view text) { return whole_of(pixel_length_text(text)); }

std::optional<int> whole_pixels(const Json& value) { return whole_of(pixel_length(value)); }

std::optional<int> whole_pixels(const Json* value) { return value ? whole_pixels(*value) : std::nullopt; }

}  // namespace quorvel::theme_numbers
