#pragma once
// The canvas's work done while it is idle, in one queue: the grid's band
// and the grids of the next notches, the nodes' images drawn ahead, the
// frames of the next notches, the items near the view, the drawings no
// notch reaches any more dropped, and the detail switch after a notch into
// low detail. Each job runs once at a later turn of the event loop however
// often it is asked for, after the events already waiting and their
// repaints; a job that is not done asks for itself again.
//
// One job runs at a turn, for one slice of at most SLICE_MS, the jobs
// asked for taking turns: input and repaints that come meanwhile wait for
// one slice, never for one of each job.

#include <QElapsedTimer>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::ui {

class IdleWork {
 public:
  enum class Job : int { grid_band, images_ahead, frames_ahead, items_near, old_drawings, detail_switch };
  static constexpr int JOB_COUNT = 6;
  // What one slice of a job may take: a job starts no step of its work
  // once its slice has run this long, and each step is a fraction of it.
  static constexpr int SLICE_MS = 4;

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
  bool is_asked(Job job) const { return jobs_[static_cast<size_t>(job)].asked; }
  // Whether any job waits to run.
  bool pending() const;
  // The viewport's repaint began.
  void note_repaint() { ++repaints_; }

  // The time left of the slice running now (what a job's steps check).
  bool slice_left() const { return slice_clock_.isValid() && slice_clock_.elapsed() < SLICE_MS; }
  // Whether a step of about `step_ms` still ends within the slice.
  bool slice_left_for(double step_ms) const {
    return slice_clock_.isValid() && double(slice_clock_.nsecsElapsed()) / 1e6 + step_ms <= SLICE_MS;
  }
  // Its clock, started with it.
  const QElapsedTimer& slice_clock() const { return slice_clock_; }

  // How long the slices took (the benchmarks read them).
  struct Slices {
    int count = 0;
    double longest_ms = 0;
    Job longest_job = Job::grid_band;
    // Those that ran past SLICE_MS by more than a step (1 ms).
    int over = 0;
  };
  const Slices& slices() const { return slices_; }
  void forget_slices() { slices_ = Slices(); }

 private:
  struct Asked {
    std::function<void()> work;
    bool asked = false;
    bool after_repaint = true;
    std::uint64_t asked_at = 0;
  };
  void post_turn();
  void run_turn();

  QObject& context_;
  std::array<Asked, JOB_COUNT> jobs_{};
  bool turn_posted_ = false;
  // The job that had the last turn: the next one after it goes first.
  size_t last_ = JOB_COUNT - 1;
  std::uint64_t repaints_ = 0;
  QElapsedTimer slice_clock_;
  Slices slices_;
};

}  // namespace quorvel::ui
