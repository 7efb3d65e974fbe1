// The canvas's queue of idle work.

#include "ui/graph/grid_view_idle.h"

#include <algorithm>
#include <utility>

#include "ui/common/once_later.h"

namespace quorvel::ui {

void IdleWork::ask(Job job, std::function<void()> work, bool after_repaint) {
  Asked& asked = jobs_[static_cast<size_t>(job)];
  asked.work = std::move(work);
  // A job asked for again before it ran keeps its first stamp, while its work and after_repaint
  // come from the latest ask.
  if (!asked.asked) asked.asked_at = repaints_;
  asked.asked = true;
  asked.after_repaint = after_repaint;
  post_turn();
}

void IdleWork::cancel(Job job) {
  Asked& asked = jobs_[static_cast<size_t>(job)];
  asked.asked = false;
  asked.work = nullptr;
}

bool IdleWork::pending() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const Asked& asked) { return asked.asked; });
}

void IdleWork::post_turn() {
  if (turn_posted_) return;
  turn_posted_ = true;
  post_when_idle(&context_, [this] {
    // Cleared before the turn runs, so that an ask made inside a job can post the next one.
    turn_posted_ = false;
    run_turn();
  });
}

void IdleWork::run_turn() {
  // The next job after the last one to run, that did not ask before a
  // repaint since: those wait for the next turn.
  int chosen = -1;
  for (size_t step = 1; step <= jobs_.size(); ++step) {
    const size_t at = (last_ + step) % jobs_.size();
    Asked& asked = jobs_[at];
    if (!asked.asked) continue;
    // Asked at repaint count 7 and now at 8, the job sits out this turn, is stamped 8, and may run
    // at the next unless another repaint came.
    if (asked.after_repaint && asked.asked_at != repaints_) {
      asked.asked_at = repaints_;
      continue;
    }
    if (chosen < 0) chosen = int(at);
  }
  if (chosen >= 0) {
    last_ = size_t(chosen);
    Asked& asked = jobs_[last_];
    // Taken out and unmarked before the call: a job asking for itself again inside work() would
    // otherwise have that request wiped.
    const std::function<void()> work = std::exchange(asked.work, nullptr);
    asked.asked = false;
    slice_clock_.start();
    work();
    const double took = double(slice_clock_.nsecsElapsed()) / 1e6;
    // Outside a slice, slice_left() is false.
    slice_clock_.invalidate();
    ++slices_.count;
    if (took > slices_.longest_ms) {
      slices_.longest_ms = took;
      slices_.longest_job = Job(chosen);
    }
    if (took > SLICE_MS + 1) ++slices_.over;
  }
  // Jobs passed over above still need a turn.
  if (pending()) post_turn();
}

}  // namespace quorvel::ui
