#pragma once
// How far a canvas reaches from its origin, either way, in scene units: the
// view grows its scene up to it and no further, so something placed beyond
// it could never be seen or reached.

#include <cmath>
#include <optional>
#include <string>

#include "foundation/python_repr.h"

namespace quorvel {

inline constexpr double CANVAS_REACH = 1e8;

// Why `value` cannot be the coordinate `name` of something placed on a
// canvas (not a finite number, or beyond the reach), or nullopt when it can.
inline std::optional<std::string> canvas_coordinate_error(const std::string& name, double value) {
  if (std::isfinite(value) && std::abs(value) <= CANVAS_REACH) return std::nullopt;
  return "'" + name + "' must be a position on the canvas, from -100000000 to 100000000, not " +
         (std::isfinite(value) ? python_repr(nlohmann::ordered_json(value)) : std::string("a number that is not finite"));
}

}  // namespace quorvel
