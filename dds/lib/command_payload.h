#pragma once
// The payload of a subprocess command: the JSON text of one object, as the
// graph side writes it (", " and ": " separators, \u escapes, NaN, Infinity
// and -Infinity as bare words for non-finite numbers). The decoder keeps
// member order and reads the three bare words back as numbers, which
// standard JSON parsers refuse.

#include <nlohmann/json.hpp>
#include <string_view>

namespace quorvel::dds {

// The value of `text`: std::invalid_argument with a short reason ("not JSON:
// ... at offset 12", "nested deeper than 512 levels") when it is no JSON
// value. A repeated key keeps its first place and takes its last value.
// Integers that fit 64 bits stay integers; others become floating numbers.
nlohmann::ordered_json parse_command_payload(std::string_view text);

}  // namespace quorvel::dds
