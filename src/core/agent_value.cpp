/*
 * Reads a value as JSON while holding the GIL, turning only std::invalid_argument into Python's
 * str() text; any other exception reaches the caller.
 */
#include "core/agent_value.h"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "core/variable_types/VariableType.h"

namespace py = pybind11;

namespace quorvel {

nlohmann::ordered_json agent_value(const VariableType& value) {
  py::gil_scoped_acquire gil;
  try {
    return value.json_value();
  } catch (const std::invalid_argument&) {
    return py::str(value.get_value()).cast<std::string>();
  }
}

}  // namespace quorvel
