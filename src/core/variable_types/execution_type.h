#pragma once
// "execution": the typed value of execution ports; the port model tells
// execution ports from data ports by this type string. All of the base.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class ExecutionType : public VariableType {
 public:
  using VariableType::VariableType;
};

}  // namespace quorvel
