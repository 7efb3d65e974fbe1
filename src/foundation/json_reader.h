#pragma once
// Reading JSON text into an ordered document.
//
// ordered_json::parse grows each object's member vector one member at a
// time, and because the keys are const the vector copies (not moves) every
// member, value and all, whenever it regrows: for a project file that is a
// deep copy of whole tabs. This reader gathers an object's members first and
// builds the object in one allocation.

#include <nlohmann/json.hpp>
#include <string_view>

namespace quorvel {

// The document ordered_json::parse(text) gives (member order kept, a repeated
// key keeps its first place and takes its last value), with the same
// exceptions (nlohmann::json parse_error / out_of_range, same texts).
nlohmann::ordered_json parse_ordered_json(std::string_view text);

}  // namespace quorvel
