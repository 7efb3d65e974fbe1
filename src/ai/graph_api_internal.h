#pragma once
// Result records shared by the graph interface's operation files.

#include <optional>
#include <string>

#include "ai/graph_api.h"
#include "core/canvas_reach.h"

class QGraphicsItem;

namespace quorvel {
class VariableType;
}

namespace quorvel::ui::graph_api_detail {

// {"success": false, "error": text}, in that order.
inline ordered_json failure(const std::string &text) {
  ordered_json out = ordered_json::object();
  out["success"] = false;
  out["error"] = text;
  return out;
}

// The failure for a position (x, y) off the canvas, or none.
inline std::optional<ordered_json> position_failure(double x, double y) {
  if (auto error = canvas_coordinate_error("x", x)) return failure(*error);
  if (auto error = canvas_coordinate_error("y", y)) return failure(*error);
  return std::nullopt;
}

// {"success": true}; callers append their own keys after it.
inline ordered_json success() {
  ordered_json out = ordered_json::object();
  out["success"] = true;
  return out;
}

// The answer of a run its caller stopped, however far it had come: the
// stop's words, the exit status of the graph it ended (null when none ran)
// and what the run printed, as every run's answer has them.
ordered_json caller_stop_answer(const GraphAPI &api,
                                std::optional<int> exit_code = std::nullopt);

// The node's graphics item, or null headless.
const QGraphicsItem *node_item(const NodeLogic &node);

// The tab entries {index, name, node_count, is_active} of the workspace
// tabs, in tab order; the "+" tab is never listed.
ordered_json tab_entries(const MainWindow &window);

// The variable entries {name, type, structure, value} of the sidebar rows,
// in sidebar order; empty without a sidebar.
ordered_json variable_entries(const MainWindow &window);

} // namespace quorvel::ui::graph_api_detail
