#pragma once
// A typed value as an outside driver reads it (the graph interface, the test
// server's routes): its JSON form (bytes as hex text), or the value's Python
// text when it has none (a handle object), so one such value does not make a
// whole answer fail. Takes the GIL.

#include <nlohmann/json.hpp>

namespace quorvel {

class VariableType;

nlohmann::ordered_json agent_value(const VariableType& value);

}  // namespace quorvel
