// The whole-graph build: the main window builds, this hands over and sanitizes.

#include <stdexcept>

#include "ui/graph_api.h"
#include "ui/graph_api_internal.h"

namespace quorvel::ui {

ordered_json GraphAPI::_build_graph_impl(const ordered_json &) {
  throw std::runtime_error("build_graph is not available");
}

} // namespace quorvel::ui
