#pragma once
// The one reader of the theme's numbers and pixel lengths, the same under
// every locale: the theme document's check at start-up and every widget and
// painter read them here (the interface through ui/common/theme_values.h).

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quorvel::theme_numbers {

using Json = nlohmann::ordered_json;

// A number of the theme: a JSON number, or a text that spells a decimal
// number with blanks around it allowed ("12", " 1.5 ", "1e3", and inf or
// nan as Python's float() reads them). None for anything else.
std::optional<double> number_text(std::string_view text);
std::optional<double> number(const Json& value);
std::optional<double> number(const Json* value);
// The same cut toward zero to a whole number, where an int holds it ("12",
// 12.7 and "12.7" give 12; 1e12 gives none).
std::optional<int> whole_number_text(std::string_view text);
std::optional<int> whole_number(const Json& value);
std::optional<int> whole_number(const Json* value);

// A length in pixels: a number as above once every "px" is taken out of the
// text ("12px", " 12 px", "12"), or a JSON number.
std::optional<double> pixel_length_text(std::string_view text);
std::optional<double> pixel_length(const Json& value);
std::optional<double> pixel_length(const Json* value);
// The same as whole pixels, cut toward zero: "140px", "140", 140, 140.7
// and "140.7px" give 140.
std::optional<int> whole_pixels_text(std::string_view text);
std::optional<int> whole_pixels(const Json& value);
std::optional<int> whole_pixels(const Json* value);

}  // namespace quorvel::theme_numbers
