/*
 * Refuses each request for an editor widget by throwing NotImplementedError.
 */
#include "core/variable_types/handle_type.h"

namespace quorvel {

QWidget* HandleType::get_editor_widget(py::object, PropertyChangedCallback) const {
  throw NotImplementedError("Handle types are not editable");
}

}  // namespace quorvel
