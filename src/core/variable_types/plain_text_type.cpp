/*
 * Stores text through store_converted, passing str() as converter and a prefix for error messages.
 */
#include "core/variable_types/plain_text_type.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void PlainTextType::set_value(py::object new_value) {
  store_converted(std::move(new_value), "str", true, "PlainTextType error: ");
}

}  // namespace quorvel
