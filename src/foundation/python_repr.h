#pragma once
// Python repr() text of JSON values, for diagnostics and generated code.
// Values that are Python objects are formatted by the interpreter instead.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

std::string python_repr(const nlohmann::ordered_json& value);
std::string python_repr(const nlohmann::json& value);
// repr() of a str given as UTF-8.
std::string python_str_repr(const std::string& utf8);

}  // namespace quorvel
