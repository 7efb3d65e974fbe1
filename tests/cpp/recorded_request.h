#pragma once
// Reading the requests that the fake web service recorded.

#include <cctype>
#include <optional>
#include <string>

namespace quorvel::testing {

// A header of a recorded request, in any letter case.
template <class Json>
std::optional<std::string> recorded_header(const Json& request, const std::string& name) {
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& pair : request.at("headers")) {
    if (lower(pair[0].template get<std::string>()) == lower(name)) return pair[1].template get<std::string>();
  }
  return std::nullopt;
}

}  // namespace quorvel::testing
