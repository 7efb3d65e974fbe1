/*
 * Builds the label text for a live object; an error raised by its truth test or its str() reaches
 * the caller.
 */
#include "core/variable_types/realtime_reference_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

py::object RealtimeReferenceType::panel_initial_value(py::object current_value) const {
  if (is_nothing(current_value) || !truth_of(current_value)) return py::str(placeholder_);
  return py::str(text_of(current_value));
}

}  // namespace quorvel
