#pragma once
// Python's truth of a JSON value, for readers that test a document member the
// way `if value:` does: null, false, 0, "", [] and {} are false, every other
// value is true.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quorvel {

inline bool json_truth(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  // nlohmann's empty() counts a string as a scalar, never empty.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// How stated_truth takes a truth written as text.
inline constexpr const char* TRUTH_WORDS = "true/false, 1/0, yes/no or on/off, in any letter case";

// The truth a caller's value states: true or false, the number 1 or 0, or
// one of the TRUTH_WORDS (blanks around it aside); nothing for any other
// value. Where a caller writes a truth as text, Python's truth would take
// "false" and "0" for true.
inline std::optional<bool> stated_truth(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) {
    const double number = value.get<double>();
    if (number == 1.0) return true;
    if (number == 0.0) return false;
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t\r\n");
  if (last - first + 1 > 5) return std::nullopt;  // longer than any of the words
  std::string word = text.substr(first, last - first + 1);
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (word == "true" || word == "1" || word == "yes" || word == "on") return true;
  if (word == "false" || word == "0" || word == "no" || word == "off") return false;
  return std::nullopt;
}

}  // namespace quorvel
