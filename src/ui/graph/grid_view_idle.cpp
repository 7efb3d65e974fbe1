// The canvas's queue of work done while it is idle.

#include "ui/graph/grid_view_idle.h"

#include <algorithm>
#include <utility>

#include "ui/common/once_later.h"

namespace quorvel::ui {

void IdleWork::ask(Job job, std::function<void()> work, bool after_repaint) {
  const auto at = static_cast<size_t>(job);
  cancelled_[at] = false;
  if (posted_[at]) return;
  posted_[at] = true;
  post_when_idle(&context_, [this, job, at, work = std::move(work), after_repaint, asked_at = repaints_] {
    posted_[at] = false;
    if (std::exchange(cancelled_[at], false)) return;
    if (after_repaint && repaints_ != asked_at) return ask(job, work, after_repaint);
    work();
  });
}

void IdleWork::cancel(Job job) {
  const auto at = static_cast<size_t>(job);
  if (posted_[at]) cancelled_[at] = true;
}

bool IdleWork::pending() const {
  for (size_t at = 0; at < posted_.size(); ++at)
    if (posted_[at] && !cancelled_[at]) return true;
  return false;
}

}  // namespace quorvel::ui
