#include "services/run_answer.h"

namespace quorvel {

nlohmann::ordered_json run_outcome_answer(const RunOutcome& outcome,
                                          const std::function<std::string(const std::string&)>& clean) {
  auto text = [&](const std::string& value) { return clean ? clean(value) : value; };
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["success"] = outcome.success;
  auto with_warnings = [&] {
    if (outcome.warnings.empty()) return;
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    for (const auto& warning : outcome.warnings) warnings.push_back(text(warning));
    answer["warnings"] = std::move(warnings);
  };
  if (outcome.success) {
    with_warnings();
    return answer;
  }
  answer["error"] = text(outcome.error);
  answer["exit_code"] = outcome.exit_code ? nlohmann::ordered_json(*outcome.exit_code) : nlohmann::ordered_json();
  if (const auto& node = outcome.failed_node) {
    nlohmann::ordered_json failed = nlohmann::ordered_json::object();
    failed["node_id"] = node->node_id ? nlohmann::ordered_json(*node->node_id) : nlohmann::ordered_json();
    failed["node_name"] = node->node_name ? nlohmann::ordered_json(text(*node->node_name)) : nlohmann::ordered_json();
    failed["error"] = text(node->message);
    answer["failed_node"] = std::move(failed);
  }
  with_warnings();
  return answer;
}

}  // namespace quorvel
