#pragma once
// The built-in recipe "arduino_dashboard": a serial source, a data
// acquisition session and, per configured channel, a read-stream node and a
// log node, chained on the execution path behind the tab's Begin node.
//
// Configuration: {"channels": [{"name": ...}, ...] (at least one),
// "com_port" (default "COM3"), "baud_rate" (default 9600)}; other keys are
// ignored.

#include "ai/recipes/base_recipe.h"

namespace quorvel::ai {

class ArduinoDashboardRecipe : public BaseRecipe {
 public:
  std::string name() const override { return "arduino_dashboard"; }
  std::string description() const override {
    return "Build a complete Arduino sensor dashboard with serial source, data acquisition session, "
           "per-channel read streams, and logging.";
  }
  std::vector<std::string> required_plugins() const override {
    return {"pkg_arduino", "pkg_data_acquisition_pro"};
  }
  nlohmann::ordered_json generate_spec(const nlohmann::ordered_json& config) const override;
};

}  // namespace quorvel::ai
