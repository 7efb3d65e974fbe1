#pragma once
// Node ids (`id_in_grid`): one 64-bit type from project files, the clipboard
// and both interfaces down to the model, and the one check of an id that
// comes from outside. Comment boxes take their ids from the same counter.

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

using NodeId = std::int64_t;

// The ids the workspace keeps and hands out: 0 to MAX_NODE_ID. Every such id
// is exact as a JSON number read into a double (2^53), and the counter that
// follows the largest one never overflows.
inline constexpr NodeId MAX_NODE_ID = (NodeId{1} << 53) - 1;

inline bool is_valid_node_id(NodeId id) { return id >= 0 && id <= MAX_NODE_ID; }

// The id a JSON value names: an integer, or a number with no fractional
// part, within 0 to MAX_NODE_ID; nullopt for anything else (fractions,
// negative or huge numbers, non-finite values, other kinds).
template <class Json>
std::optional<NodeId> node_id_from_json(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(MAX_NODE_ID)) return static_cast<NodeId>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if (is_valid_node_id(number)) return number;
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double number = value.template get<double>();
    if (std::isfinite(number) && number == std::trunc(number) && number >= 0 &&
        number <= static_cast<double>(MAX_NODE_ID))
      return static_cast<NodeId>(number);
  }
  return std::nullopt;
}

// The id that decimal text names ("12"; no sign, blank or fraction).
inline std::optional<NodeId> node_id_from_text(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  NodeId number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (!is_valid_node_id(number)) return std::nullopt;
  return number;
}

// "'<member>' is not a node id (a whole number from 0 to 9007199254740991): <value>".
inline std::string not_a_node_id_text(const std::string& member, const std::string& value) {
  return "'" + member + "' is not a node id (a whole number from 0 to " + std::to_string(MAX_NODE_ID) +
         "): " + value;
}

}  // namespace quorvel
