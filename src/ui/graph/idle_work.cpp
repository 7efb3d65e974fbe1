// The canvas's queue of deferred work.

#include "ui/graph/idle_work.h"

#include <QTimer>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/common/once_later.h"

namespace quorvel::ui {

namespace {

// Every canvas's queue (a handful), on the interface thread.
std::vector<const IdleWork*>& queues() {
  static std::vector<const IdleWork*> all;
  return all;
}

}  // namespace

IdleWork::IdleWork(QObject& context) : context_(context) { queues().push_back(this); }

IdleWork::~IdleWork() { std::erase(queues(), this); }

bool IdleWork::any_pending() {
  return std::any_of(queues().begin(), queues().end(), [](const IdleWork* queue) { return queue->pending(); });
}

IdleWork::Bound& IdleWork::bound(Job job, const char* what) {
  const auto at = static_cast<size_t>(job);
  // A negative job cast to size_t becomes a huge number, so this one comparison turns away both
  // ends of the range.
  if (at >= jobs_.size()) throw std::logic_error(std::string(what) + ": no such idle job");
  return jobs_[at];
}

void IdleWork::bind(Job job, std::function<void()> work, bool after_repaint) {
  Bound& bound = this->bound(job, "bind");
  if (bound.work) throw std::logic_error("idle job " + std::to_string(int(job)) + " is bound already");
  if (!work) throw std::logic_error("idle job " + std::to_string(int(job)) + " bound to no work");
  bound.work = std::move(work);
  bound.after_repaint = after_repaint;
}

void IdleWork::bind_after(Job job, int delay_ms, std::function<void()> work) {
  bind(job, std::move(work));
  // bind() has thrown by now for a job out of range, so the plain index holds. A negative delay is
  // raised to 0, since below 0 marks a job done in idle slices.
  jobs_[static_cast<size_t>(job)].delay_ms = std::max(delay_ms, 0);
}

void IdleWork::bind_last(Job job, std::function<void()> work) {
  bind(job, std::move(work));
  jobs_[static_cast<size_t>(job)].last = true;
}

void IdleWork::ask(Job job) {
  Bound& bound = this->bound(job, "ask");
  if (!bound.work) throw std::logic_error("idle job " + std::to_string(int(job)) + " asked for before it was bound");
  if (bound.delay_ms >= 0) {
    if (bound.asked) return;
    bound.asked = true;
    // The number ties a timer to its ask: asked (1), cancelled and asked again (2), the first
    // timer finds 2 instead of 1 and leaves the work to the second, which keeps its full delay.
    const std::uint64_t ask = ++bound.asks;
    QTimer::singleShot(bound.delay_ms, &context_, [this, job, ask] {
      Bound& due = jobs_[static_cast<size_t>(job)];
      if (!due.asked || due.asks != ask) return;
      due.asked = false;
      due.work();
    });
    return;
  }
  // Only the first ask sets the mark; asking again while waiting does not put the job off.
  if (!bound.asked) bound.asked_at = repaints_;
  bound.asked = true;
  post_turn();
}

// A timer or turn already posted still comes, and finds the flag down.
void IdleWork::cancel(Job job) { bound(job, "cancel").asked = false; }

bool IdleWork::pending() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const Bound& bound) { return bound.asked; });
}

void IdleWork::post_turn() {
  if (turn_posted_) return;
  turn_posted_ = true;
  post_when_idle(&context_, [this] {
    // Lowered before the turn runs, or the post_turn() inside it would be ignored and the queue
    // would stall.
    turn_posted_ = false;
    run_turn();
  });
}

void IdleWork::run_turn() {
  // Whether a sliced job is asked for, those bound last counted or not.
  const auto sliced_asked = [this](bool counting_last) {
    return std::any_of(jobs_.begin(), jobs_.end(), [counting_last](const Bound& left) {
      return left.asked && left.delay_ms < 0 && (counting_last || !left.last);
    });
  };
  if (hold_ && hold_() && sliced_asked(true)) {
    if (!hold_timed_) {
      hold_timed_ = true;
      QTimer::singleShot(1, &context_, [this] {
        hold_timed_ = false;
        post_turn();
      });
    }
    return;
  }
  // The next job done while idle after the last one to run, that did not
  // ask before a repaint since: those wait for the next turn.
  int chosen = -1;
  bool sliced_left = false;
  const bool others_asked = sliced_asked(false);
  // With 15 jobs and last_ at 14, step 1 looks at job 0, and step 15 comes back to job 14, so the
  // last to run is considered last.
  for (size_t step = 1; step <= jobs_.size(); ++step) {
    const size_t at = (last_ + step) % jobs_.size();
    Bound& bound = jobs_[at];
    if (!bound.asked || bound.delay_ms >= 0) continue;
    // Set before the checks that pass a job over, so that one left waiting still gets another
    // turn.
    sliced_left = true;
    if (bound.last && others_asked) continue;
    // Asked at repaint 7 and met at 8, the job is marked 8 and passed over; it can run next turn
    // if no repaint came between.
    if (bound.after_repaint && bound.asked_at != repaints_) {
      bound.asked_at = repaints_;
      continue;
    }
    // The loop goes on after the choice, so the jobs behind it get their repaint marks in this
    // same turn.
    if (chosen < 0) chosen = int(at);
  }
  if (chosen >= 0) {
    last_ = size_t(chosen);
    Bound& bound = jobs_[last_];
    // Lowered before the work, so that a job asking for itself again from within stays asked for.
    bound.asked = false;
    slice_clock_.start();
    bound.work();
    const double took = slice_ms();
    slice_clock_.invalidate();
    ++slices_.count;
    if (took > slices_.longest_ms) {
      slices_.longest_ms = took;
      slices_.longest_job = Job(chosen);
    }
    double& longest_of = slices_.longest_of[last_];
    longest_of = std::max(longest_of, took);
    if (took > SLICE_MS + 1) ++slices_.over;
    // Looked up afresh, because the work may have asked for jobs or cancelled them.
    sliced_left = sliced_asked(true);
  }
  if (sliced_left) post_turn();
}

}  // namespace quorvel::ui
