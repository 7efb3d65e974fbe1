#pragma once
// Python's truth of a JSON value, for readers that test a document member the
// way `if value:` does: null, false, 0, "", [] and {} are false, every other
// value is true.

#include <nlohmann/json.hpp>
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

}  // namespace quorvel
