#pragma once
// Conversion between JSON documents and plain Python objects (dict, list,
// str, int, float, bool, None). The GIL must be held.

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorvel {

namespace py = pybind11;

py::object to_python(const nlohmann::ordered_json& value);
py::object to_python(const nlohmann::json& value);

// Raises std::invalid_argument for objects that have no JSON form (sets are
// written as lists, tuples as lists; dict keys must be str, or int/float/bool/
// None, which json.dumps turns into their text).
nlohmann::ordered_json from_python(py::handle value);

}  // namespace quorvel
