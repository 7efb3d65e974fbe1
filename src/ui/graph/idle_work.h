#pragma once
// The canvas's deferred work, in one queue. Each job is bound to its work
// once, when the canvas is made, and asked for by name: it runs once at a
// later turn of the event loop however often it is asked for.
//
// Most jobs are done while the canvas is idle (the grid's band and the
// grids of the next notches, the nodes' images drawn ahead, the frames of
// the next notches, the items near the view, the drawings no notch reaches
// any more dropped, the detail switch after a notch into low detail, the
// heap's free memory handed back): after the events already waiting and
// their repaints, one job at a turn, for one slice of at most SLICE_MS, the
// jobs asked for taking turns: input and repaints that come meanwhile wait
// for one slice, never for one of each job. A job that is not done asks for
// itself again.
//
// The others are bound with a delay: the wires' batched redraw, the view
// state handed over, the focus on a node and the items' follow-ups (hover,
// a port move; the next turn, before its repaint), the wires that wait for
// their nodes to settle (20 ms), the items the canvas retired deleted (the
// next turn), the view's re-centre once the layout
// settled (100 ms), the report of broken wires (250 ms).

#include <QElapsedTimer>
#include <QObject>
#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::ui {

class IdleWork {
 public:
  enum class Job : int {
    grid_band,
    images_ahead,
    frames_ahead,
    items_near,
    old_drawings,
    detail_switch,
    freed_memory,
    wire_redraw,
    view_state,
    focus,
    recentre,
    broken_report,
    item_follow_ups,
    wire_settle,
    retired_items,
  };
  static constexpr int JOB_COUNT = 15;
  // What one slice of a job may take: a job starts no step of its work
  // once its slice has run this long, and each step is a fraction of it.
  static constexpr int SLICE_MS = 4;

  // The jobs' calls go with `context` (the canvas that holds the queue).
  explicit IdleWork(QObject& context);
  ~IdleWork();
  IdleWork(const IdleWork&) = delete;
  IdleWork& operator=(const IdleWork&) = delete;

  // The job's work, done while idle. `after_repaint`: not in the turn of a
  // repaint that came after it was asked for (the notch's, say): that turn
  // ends with the repaint on screen, and what comes next (input) goes
  // first; the job then waits for the next turn. A job is bound once
  // (std::logic_error otherwise).
  void bind(Job job, std::function<void()> work, bool after_repaint = true);
  // The job's work, done `delay_ms` after it was first asked for (0: at the
  // next turn, before the repaints then), outside the idle slices.
  void bind_after(Job job, int delay_ms, std::function<void()> work);
  // The job's work, done while idle once no other job done while idle is
  // asked for: work that runs apart and would slow their slices meanwhile.
  void bind_last(Job job, std::function<void()> work);
  // While `busy()`, no slice runs (the turns look again a millisecond
  // later): work done apart that a slice would only wait on.
  void hold_while(std::function<bool()> busy) { hold_ = std::move(busy); }
  // The job's work at a later turn (std::logic_error for a job not bound).
  void ask(Job job);
  // The job asked for is not wanted any more (it was done otherwise).
  void cancel(Job job);
  bool is_asked(Job job) const { return jobs_[static_cast<size_t>(job)].asked; }
  // Whether any job waits to run.
  bool pending() const;
  // Whether a job waits in any canvas's queue: the program's own work that
  // can wait longer (the items of a canvas gone) lets it go first.
  static bool any_pending();
  // The viewport's repaint began.
  void note_repaint() { ++repaints_; }

  // The time left of the slice running now (what a job's steps check).
  bool slice_left() const { return slice_clock_.isValid() && slice_clock_.elapsed() < SLICE_MS; }
  // Whether a step of about `step_ms` still ends within the slice.
  bool slice_left_for(double step_ms) const { return slice_clock_.isValid() && slice_ms() + step_ms <= SLICE_MS; }
  // How long the slice running now has run, in ms.
  double slice_ms() const { return double(slice_clock_.nsecsElapsed()) / 1e6; }
  // Its clock, started with it.
  const QElapsedTimer& slice_clock() const { return slice_clock_; }

  // How long the slices took (the benchmarks read them).
  struct Slices {
    int count = 0;
    double longest_ms = 0;
    Job longest_job = Job::grid_band;
    // Those that ran past SLICE_MS by more than a step (1 ms).
    int over = 0;
    // Each job's longest slice.
    std::array<double, JOB_COUNT> longest_of{};
  };
  const Slices& slices() const { return slices_; }
  void forget_slices() { slices_ = Slices(); }

 private:
  struct Bound {
    std::function<void()> work;
    // Below 0: done while idle, in a slice.
    int delay_ms = -1;
    bool after_repaint = true;
    bool last = false;
    bool asked = false;
    std::uint64_t asked_at = 0;
    // Each ask of a delayed job: a timer of an ask taken back runs nothing.
    std::uint64_t asks = 0;
  };
  Bound& bound(Job job, const char* what);
  void post_turn();
  void run_turn();

  QObject& context_;
  std::array<Bound, JOB_COUNT> jobs_{};
  bool turn_posted_ = false;
  std::function<bool()> hold_;
  bool hold_timed_ = false;
  // The job that had the last turn: the next one after it goes first.
  size_t last_ = JOB_COUNT - 1;
  std::uint64_t repaints_ = 0;
  QElapsedTimer slice_clock_;
  Slices slices_;
};

}  // namespace quorvel::ui
