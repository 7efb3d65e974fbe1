#include "ui/common/ui_call_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>

#include "foundation/diagnostic_line.h"
#include "foundation/program_exit.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

namespace quorvel::ui {

namespace {

// How long a drain runs calls before the event loop gets its turn.
constexpr qint64 SLICE_MS = 100;

// UI thread only: the queues whose drain came while another call ran. Their
// calls were pushed with one wake-up, which that call used up.
std::vector<UiCallQueue*>& held_back() {
  static std::vector<UiCallQueue*> queues;
  return queues;
}

}  // namespace

bool UiCallQueue::draining_ = false;

UiCallQueue::UiCallQueue(std::string owner) : owner_(std::move(owner)) {}

UiCallQueue::~UiCallQueue() {
  std::erase(held_back(), this);
  clear();
}

void UiCallQueue::open() {
  open_ = true;
  wake();
}

void UiCallQueue::push(Call call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  wake();
}

void UiCallQueue::wake() {
  if (wake_posted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      &context_,
      [this] {
        // Cleared before the drain looks: a call pushed from here on posts
        // a wake-up of its own.
        wake_posted_ = false;
        drain();
      },
      Qt::QueuedConnection);
}

void UiCallQueue::clear() {
  std::deque<Call> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(calls_);
  }
}

void UiCallQueue::drain() {
  if (!open_) return;
  if (draining_) {
    if (std::find(held_back().begin(), held_back().end(), this) == held_back().end()) held_back().push_back(this);
    return;
  }
  draining_ = true;
  QElapsedTimer slice;
  slice.start();
  bool next_slice = false;
  for (;;) {
    // A program asked to end starts no further call (a run among them
    // would outlive the window it ran for).
    if (requested_exit_status()) break;
    Call call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) break;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    try {
      call();
    } catch (const std::exception& error) {
      diagnostic_error() << "[" << owner_ << "] A queued call failed: " << error.what();
    } catch (...) {
      diagnostic_error() << "[" << owner_ << "] A queued call failed";
    }
    // A burst of calls (thousands of nodes placed) goes back to the event
    // loop now and then: what the calls posted (layouts, polish, repaints)
    // is done there, and the loop's queue of posted events, which keeps
    // every event posted until the turn that runs this drain is over, is
    // cleared. Kept for the whole burst, each object going meanwhile scanned
    // all of it, and the editor's end after the burst took half a minute.
    if (slice.elapsed() >= SLICE_MS) {
      next_slice = true;
      break;
    }
  }
  draining_ = false;
  if (next_slice) wake();
  std::vector<UiCallQueue*> waiting;
  waiting.swap(held_back());
  for (UiCallQueue* queue : waiting) queue->wake();
}

}  // namespace quorvel::ui
