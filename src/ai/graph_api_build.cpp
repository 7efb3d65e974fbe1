// The whole-graph build: the main window builds, this hands over and sanitizes.

#include "foundation/sanitizer.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "ui/shell/main_window.h"
#include "ui/shell/test_request.h"

namespace quorvel::ui {

ordered_json GraphAPI::_build_graph_impl(const ordered_json &spec) {
  if (!spec.is_object())
    throw std::invalid_argument("the graph description must be a JSON object");
  // A request of its own (a copy of the description with a fresh event and result);
  // the build completes within the call, so the event is never waited on.
  auto request = std::make_shared<TestRequest>(spec);
  _mw->_test_api_build_graph(request);
  return sanitize_response(request->result);
}

} // namespace quorvel::ui
