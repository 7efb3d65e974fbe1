#pragma once
// "realtime_graph": a reference to a live graph handle ("No Graph" when empty).

#include "core/variable_types/realtime_reference_type.h"

namespace quorvel {

class RealtimeGraphType : public RealtimeReferenceType {
 public:
  RealtimeGraphType(std::string type_str, std::string data_structure)
      : RealtimeReferenceType(std::move(type_str), std::move(data_structure), "No Graph") {}
};

}  // namespace quorvel
