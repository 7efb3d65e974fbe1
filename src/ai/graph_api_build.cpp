// The whole-graph build: the editor's automation builds, this hands over and
// sanitizes.

#include <QCoreApplication>
#include <QEventLoop>

#include "foundation/sanitizer.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "testing/editor_automation.h"
#include "ui/shell/test_request.h"

namespace quorvel::ui {

ordered_json GraphAPI::_build_graph_impl(const ordered_json &spec) {
  if (!spec.is_object())
    throw std::invalid_argument("the graph description must be a JSON object");
  // A request of its own (a copy of the description with a fresh event and result).
  auto request = std::make_shared<TestRequest>(spec);
  _automation->build_graph(request);
  // A build that succeeds answers once the managers have passed its values
  // on (naming the wires that took away), within a few seconds.
  while (!request->is_set())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return sanitize_response(request->result);
}

} // namespace quorvel::ui
