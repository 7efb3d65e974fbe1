#pragma once
// Result records shared by the graph interface's operation files.

#include <string>

#include "ui/graph_api.h"

namespace quorvel::ui::graph_api_detail {

// {"success": false, "error": text}, in that order.
inline ordered_json failure(const std::string &text) {
  ordered_json out = ordered_json::object();
  out["success"] = false;
  out["error"] = text;
  return out;
}

// {"success": true}; callers append their own keys after it.
inline ordered_json success() {
  ordered_json out = ordered_json::object();
  out["success"] = true;
  return out;
}

} // namespace quorvel::ui::graph_api_detail
