#pragma once
// The tools the assistant offers a model: one definition per graph interface
// operation of the same name, built once and never changed afterwards.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::ai {

using ordered_json = nlohmann::ordered_json;

// Builds one definition: {name, description, parameters: {type "object",
// properties, required (only when not empty)}}.
ordered_json _tool(const std::string& name, const std::string& description,
                   const ordered_json& properties = ordered_json::object(),
                   const std::vector<std::string>& required = {});

// The 28 definitions, in the graph interface's tool order.
extern const std::vector<ordered_json> TOOLS;

// The stored definition of that exact name, or null.
const ordered_json* get_tool_by_name(const std::string& name);

// The structural errors of a table, in the order found; empty when sound.
std::vector<std::string> validate_schema(const std::vector<ordered_json>& tools = TOOLS);

}  // namespace quorvel::ai
