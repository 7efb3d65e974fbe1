#pragma once
// The calls node packages put off "by 0 ms" (Quorvel.core.timer) that have
// not run yet. An automated edit (the test and graph interfaces) answers once
// they, and the calls they put off in turn, have run: a node manager passes a
// change on to its neighbours that way, and what that change removed belongs
// in the answer.

namespace quorvel {

void deferred_call_scheduled();
// The call ran, or was dropped because its node had gone.
void deferred_call_finished();
int pending_deferred_calls();

}  // namespace quorvel
