#pragma once
// Ending the program with a status from the UI thread at any moment of its
// run. QCoreApplication::exit ends the event loops that run, but does
// nothing before the program entry has started the main one (a hand-off to
// the updater, a termination signal or the end of the model-context input
// during start-up); the entry asks requested_exit_status() first and then
// does not start it.

#include <optional>

namespace quorvel {

// Ends every running event loop with `status` and remembers it.
void end_program(int status);

// The status of the first end_program, if any.
std::optional<int> requested_exit_status();

}  // namespace quorvel
