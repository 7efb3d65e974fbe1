#pragma once
// The canvas's work done while it is idle, in one queue: the grid's band
// and the grids of the next notches, the nodes' images drawn ahead, the
// frames of the next notches, the items near the view, the drawings no
// notch reaches any more dropped, and the detail switch after a notch into
// low detail. Each job runs once at a later turn of the event loop however
// often it is asked for, after the events already waiting and their
// repaints; a job that is not done asks for itself again.

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::ui {

class IdleWork {
 public:
  enum class Job : int { grid_band, images_ahead, frames_ahead, items_near, old_drawings, detail_switch };
  static constexpr int JOB_COUNT = 6;

  // The jobs' calls go with `context` (the canvas that holds the queue).
  explicit IdleWork(QObject& context) : context_(context) {}
  IdleWork(const IdleWork&) = delete;
  IdleWork& operator=(const IdleWork&) = delete;

  // `work` at a later turn of the event loop. `after_repaint`: not in the
  // turn of a repaint that came after it was asked for (the notch's, say):
  // that turn ends with the repaint on screen, and what comes next (input)
  // goes first; the job then waits for the next turn.
  void ask(Job job, std::function<void()> work, bool after_repaint = true);
  // The job asked for is not wanted any more (it was done otherwise).
  void cancel(Job job);
  bool is_asked(Job job) const {
    const auto at = static_cast<size_t>(job);
    return posted_[at] && !cancelled_[at];
  }
  // Whether any job waits to run.
  bool pending() const;
  // The viewport's repaint began.
  void note_repaint() { ++repaints_; }

 private:
  QObject& context_;
  std::array<bool, JOB_COUNT> posted_{};
  std::array<bool, JOB_COUNT> cancelled_{};
  std::uint64_t repaints_ = 0;
};

}  // namespace quorvel::ui
