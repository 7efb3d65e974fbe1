#include "core/deferred_calls.h"

#include <atomic>

namespace quorvel {
namespace {

std::atomic<int> pending{0};

}  // namespace

void deferred_call_scheduled() { ++pending; }

void deferred_call_finished() {
  if (--pending < 0) pending = 0;
}

int pending_deferred_calls() { return pending.load(); }

}  // namespace quorvel
