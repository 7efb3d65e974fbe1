#pragma once
// Spreadsheet values: "sheet" and "range" are text exactly like "string";
// "workbook" holds a workbook object unchanged; "excel_data" holds a table
// (a list of rows), starting as a new [] and stored unchecked.

#include "core/variable_types/VariableType.h"
#include "core/variable_types/string_type.h"

namespace quorvel {

class SheetType : public StringType {
 public:
  using StringType::StringType;
};

class RangeType : public StringType {
 public:
  using StringType::StringType;
};

class WorkbookType : public VariableType {
 public:
  using VariableType::VariableType;
};

class ExcelDataType : public VariableType {
 public:
  using VariableType::VariableType;
  void initialize(py::object value) override;
  py::object get_default_element_value() const override { return py::list(); }
  // "[]" when the value is empty, else str() of it.
  std::string str() const;
};

}  // namespace quorvel
