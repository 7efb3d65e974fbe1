#pragma once
// The calls node packages put off "by 0 ms" (Quorvel.core.timer) that have
// not run yet. An automated edit (the test and graph interfaces) answers once
// they, and the calls they put off in turn, have run: a node manager passes a
// change on to its neighbours that way, and what that change removed belongs
// in the answer.
//
// A user's edit that is one undo step holds them instead (DeferredCallsHeld):
// what a manager passes on belongs to the step, so the step runs them itself
// once the edit is done, before the step is pushed, and a later event can
// never slip in between the edit and what it set off.

#include <cstddef>
#include <deque>
#include <functional>

namespace quorvel {

void deferred_call_scheduled();
// The call ran, or was dropped because its node had gone.
void deferred_call_finished();
int pending_deferred_calls();

// While one is open (the innermost counts), a call put off by 0 ms is kept
// here rather than on the event loop. run_kept() runs the kept calls in
// order, and those they put off in turn, up to a bound (a package that keeps
// putting itself off gets the event loop for the rest); whatever is still
// kept when it closes goes to the event loop, so no call is lost. UI thread.
class DeferredCallsHeld {
 public:
  DeferredCallsHeld();
  ~DeferredCallsHeld();
  DeferredCallsHeld(const DeferredCallsHeld&) = delete;
  DeferredCallsHeld& operator=(const DeferredCallsHeld&) = delete;
  void run_kept();

 private:
  friend bool hold_deferred_call(std::function<void()> call);
  std::deque<std::function<void()>> kept_;
  DeferredCallsHeld* outer_ = nullptr;
};

// Keeps `call` in the open DeferredCallsHeld; false (nothing kept) when none
// is open.
bool hold_deferred_call(std::function<void()> call);

}  // namespace quorvel
