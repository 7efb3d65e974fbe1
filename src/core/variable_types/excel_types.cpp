/*
 * Replaces a None start value with a new list, and prints a value whose truth is false as "[]".
 */
#include "core/variable_types/excel_types.h"

#include "core/variable_types/python_values.h"

namespace quorvel {

using namespace variable_types;

void ExcelDataType::initialize(py::object value) {
  VariableType::initialize(std::move(value));
  if (value_.is_none()) value_ = py::list();
}

std::string ExcelDataType::str() const {
  if (!truth_of(value_)) return "[]";
  return text_of(value_);
}

}  // namespace quorvel
