#pragma once
// What a run's answer says of its outcome, the same over the test interface
// and the graph interface (and so the model-context server): `success`, and
// for a run that is no success `error` (the words of the console's closing
// line, or the failing node's line), `exit_code` (null when no graph process
// ended) and, when a node failed, `failed_node` {node_id, node_name, error};
// then, for any run that went on despite trouble, `warnings` (texts). The
// run's output members follow them, added by each interface.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "services/execution_signals.h"

namespace quorvel {

// `clean` passes every text the members carry (the graph interface's
// sanitizer); none keeps them as they are.
nlohmann::ordered_json run_outcome_answer(const RunOutcome& outcome,
                                          const std::function<std::string(const std::string&)>& clean = {});

}  // namespace quorvel
