#pragma once
// Pieces of the run controller shared by its own source files: a truth
// value as Python writes it, the Python name of a C++ failure, and the guard
// that keeps exceptions out of Qt. Not for other areas (use
// execution_manager.h).

#include <pybind11/pybind11.h>

#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "foundation/child_process.h"

namespace quorvel::execution_manager_internal {

inline const char* bool_text(bool value) { return value ? "True" : "False"; }

// The Python name of a C++ failure, for "Unexpected error: <type>: <text>".
inline std::string exception_type_name(const std::exception& e) {
  if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const ProcessError*>(&e))
    return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "RuntimeError";
}

// Runs a slot body; nothing escapes into Qt.
inline void guarded(const char* context, const std::function<void()>& fn) {
  try {
    fn();
  } catch (py::error_already_set& e) {
    py::gil_scoped_acquire gil;
    std::cerr << "[ERROR] " << context << ": " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "[ERROR] " << context << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[ERROR] " << context << ": unknown exception" << std::endl;
  }
}

}  // namespace quorvel::execution_manager_internal
