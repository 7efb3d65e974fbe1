#pragma once
// Decimal numbers read from text and written as text, the same under every
// locale: the one reader of them for project files, the theme and the values
// handed to Python, and the one writer of fixed-point figures in reports.
// std::from_chars and std::to_chars never look at the locale; strtod and
// printf follow the one the toolkit sets at start-up, where "1.5" stops at
// the point under a German or French locale and 0.5 is written "0,5".
//
// Header-only and C++17, on the standard library alone: json_reader.h,
// which the DDS library takes too, reads with it.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvel {

// Whether the decimal number `text` spells (sign, digits, point, exponent)
// lies beyond the range of a double, as 1e999 does; a value too small for
// one (1e-999) does not. False for text that is no decimal number.
inline bool decimal_overflows(std::string_view text);

// Whether the decimal number `text` spells is not zero but too small for a
// double, which would read it as zero (1e-400).
inline bool decimal_underflows(std::string_view text);

// The double `text` spells, the whole of it: a decimal number with an
// optional sign ("+" too), or inf, infinity or nan in any letter case with
// an optional sign, as Python's float() reads them; no blanks around it,
// no hexadecimal form. A value beyond the range of a double reads as an
// infinity of its sign and one too small for it as a zero of its sign, as
// strtod gives them. nullopt for anything else.
inline std::optional<double> read_decimal(std::string_view text);

// `value` with `decimals` digits after a point (0 to 30), right-aligned in
// `width` characters: what printf's "%*.*f" writes under the C locale
// ("   0.125", "2.5", "nan", "-inf").
inline std::string fixed_decimal(double value, int decimals, int width = 0);

// ---------------------------------------------------------------------------

namespace number_text_internal {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The power of ten of the leading digit of a decimal number (1.5e3: 3,
// 0.02: -2), or nullopt for a number whose digits are all zeros or for
// text that is no decimal number. Exponents beyond any double's are cut.
inline std::optional<std::int64_t> leading_power(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::int64_t power = 0;
  bool found = false, any_digit = false;
  std::int64_t whole_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    any_digit = true;
    if (found) {
      ++whole_digits;
    } else if (text[i] != '0') {
      found = true;
      whole_digits = 0;
    }
  }
  if (found) power = whole_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::int64_t zeros = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      any_digit = true;
      if (found) continue;
      if (text[i] == '0') {
        ++zeros;
      } else {
        found = true;
        power = -(zeros + 1);
      }
    }
  }
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || !is_digit(text[i])) return std::nullopt;
    std::int64_t exponent = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    power += negative ? -exponent : exponent;
  }
  if (i != text.size() || !found) return std::nullopt;
  return power;
}

}  // namespace number_text_internal

inline bool decimal_overflows(std::string_view text) {
  const auto power = number_text_internal::leading_power(text);
  if (!power) return false;
  // From_chars calls a value out of range both ways; its first digit's
  // place tells which way.
  double value = 0;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  const auto result = std::from_chars(begin, text.data() + text.size(), value);
  return result.ec == std::errc::result_out_of_range && *power >= 0;
}

inline bool decimal_underflows(std::string_view text) {
  const auto power = number_text_internal::leading_power(text);
  if (!power || *power >= 0) return false;
  double value = 0;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  const auto result = std::from_chars(begin, text.data() + text.size(), value);
  return result.ec == std::errc::result_out_of_range || (result.ec == std::errc() && value == 0.0);
}

inline std::optional<double> read_decimal(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin == end) return std::nullopt;
  // From_chars takes a leading "-" only.
  bool plus = false;
  if (*begin == '+') {
    plus = true;
    ++begin;
    if (begin == end || *begin == '+' || *begin == '-') return std::nullopt;
  }
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (stop != end) return std::nullopt;
  if (error == std::errc()) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  const auto power = number_text_internal::leading_power(text.substr(plus ? 1 : 0));
  if (!power) return std::nullopt;
  const bool negative = *begin == '-';
  const double magnitude = *power >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

inline std::string fixed_decimal(double value, int decimals, int width) {
  decimals = decimals < 0 ? 0 : decimals > 30 ? 30 : decimals;
  // The largest double has 309 digits before the point.
  char digits[320 + 30];
  const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  std::string text(digits, written.ptr);
  if (width > static_cast<int>(text.size())) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace quorvel
