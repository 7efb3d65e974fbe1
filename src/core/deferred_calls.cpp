/*
 * Counts outstanding calls in pending. Open DeferredCallsHeld objects form a stack from innermost
 * through outer_, and the top one keeps new calls in its queue. Calls still queued when it is
 * destroyed are counted and handed to zero-delay timers.
 */
#include "core/deferred_calls.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

namespace quorvel {
namespace {

std::atomic<int> pending{0};
DeferredCallsHeld* innermost = nullptr;

// More than any chain of managers passing a change on makes.
constexpr std::size_t MOST_CALLS_RUN = 1000;

void hand_to_event_loop(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  ++pending;
  QTimer::singleShot(0, app, [call = std::move(call)] {
    call();
    deferred_call_finished();
  });
}

}  // namespace

void deferred_call_scheduled() { ++pending; }

void deferred_call_finished() {
  if (--pending < 0) pending = 0;
}

int pending_deferred_calls() { return pending.load(); }

DeferredCallsHeld::DeferredCallsHeld() : outer_(innermost) { innermost = this; }

DeferredCallsHeld::~DeferredCallsHeld() {
  innermost = outer_;
  while (!kept_.empty()) {
    hand_to_event_loop(std::move(kept_.front()));
    kept_.pop_front();
  }
}

void DeferredCallsHeld::run_kept() {
  // A running call may append to kept_ through hold_deferred_call, so the queue is tested afresh
  // on each pass.
  for (std::size_t run = 0; run < MOST_CALLS_RUN && !kept_.empty(); ++run) {
    std::function<void()> call = std::move(kept_.front());
    kept_.pop_front();
    call();
  }
}

bool hold_deferred_call(std::function<void()> call) {
  if (!innermost) return false;
  innermost->kept_.push_back(std::move(call));
  return true;
}

}  // namespace quorvel
