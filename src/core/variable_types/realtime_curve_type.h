#pragma once
// "realtime_curve": a reference to a live curve object ("No Curve" when empty).

#include "core/variable_types/realtime_reference_type.h"

namespace quorvel {

class RealtimeCurveType : public RealtimeReferenceType {
 public:
  RealtimeCurveType(std::string type_str, std::string data_structure)
      : RealtimeReferenceType(std::move(type_str), std::move(data_structure), "No Curve") {}
};

}  // namespace quorvel
