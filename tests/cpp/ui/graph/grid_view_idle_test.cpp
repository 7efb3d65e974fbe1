// The canvas's queue of idle work: each job once however often it is
// asked for, pending until it ran (or until a job that asks for itself
// again stops), a job taken back never running, a job asked for before a
// repaint waiting for the turn after it, and one slice of one job at a turn
// of the event loop, the jobs taking turns; a step begun only where it ends
// within its slice; each job bound to one work, and the jobs bound with a
// delay run once after it.

#include "ui/graph/idle_work.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "ui/common/once_later.h"

namespace quorvel::ui {
namespace {

using Job = IdleWork::Job;

bool ran_out(const IdleWork& idle) {
  return QTest::qWaitFor([&] { return !idle.pending(); }, 20000);
}

TEST(IdleWork, RunsEachJobOnceAndIsPendingUntilTheLastSliceRan) {
  QObject canvas;
  IdleWork idle(canvas);
  EXPECT_FALSE(idle.pending());
  int band = 0, frames = 0;
  idle.bind(Job::grid_band, [&] { ++band; });
  // Three slices: each one not done asks for the next.
  idle.bind(Job::frames_ahead, [&] {
    if (++frames < 3) idle.ask(Job::frames_ahead);
  });
  for (int i = 0; i < 5; ++i) idle.ask(Job::grid_band);
  idle.ask(Job::frames_ahead);
  EXPECT_TRUE(idle.pending());
  EXPECT_TRUE(idle.is_asked(Job::grid_band));
  EXPECT_FALSE(idle.is_asked(Job::items_near));
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(band, 1);
  EXPECT_EQ(frames, 3);
  // Asked again once it ran, it runs again.
  idle.ask(Job::grid_band);
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(band, 2);
}

TEST(IdleWork, AJobTakenBackNeverRunsUnlessAskedForAgain) {
  QObject canvas;
  IdleWork idle(canvas);
  int switches = 0;
  idle.bind(Job::detail_switch, [&] { ++switches; });
  idle.ask(Job::detail_switch);
  idle.cancel(Job::detail_switch);
  EXPECT_FALSE(idle.pending());
  EXPECT_FALSE(idle.is_asked(Job::detail_switch));
  QTest::qWait(20);
  EXPECT_EQ(switches, 0);

  // Taken back and asked for again before its turn: it runs, once.
  idle.ask(Job::detail_switch);
  idle.cancel(Job::detail_switch);
  idle.ask(Job::detail_switch);
  EXPECT_TRUE(idle.is_asked(Job::detail_switch));
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(switches, 1);
  // Nothing asked: taking back does nothing.
  idle.cancel(Job::detail_switch);
  EXPECT_FALSE(idle.pending());
}

// A repaint after the ask (the notch's) has its turn end on screen: the job
// that waits for it runs at the turn after, behind what was posted in
// between; one that does not wait runs in its turn.
TEST(IdleWork, AJobAskedForBeforeARepaintWaitsForTheTurnAfterIt) {
  QObject canvas;
  for (const bool after_repaint : {true, false}) {
    SCOPED_TRACE(after_repaint);
    IdleWork idle(canvas);
    std::vector<std::string> order;
    idle.bind(Job::images_ahead, [&] { order.push_back("job"); }, after_repaint);
    idle.ask(Job::images_ahead);
    idle.note_repaint();
    post_when_idle(&canvas, [&] { order.push_back("posted after"); });
    ASSERT_TRUE(ran_out(idle));
    QTest::qWait(20);
    const std::vector<std::string> expected =
        after_repaint ? std::vector<std::string>{"posted after", "job"} : std::vector<std::string>{"job", "posted after"};
    EXPECT_EQ(order, expected);
  }
}

// What comes between two turns of the event loop (input, a repaint) waits
// for one slice at most, whichever jobs are asked for: here a ticker posted
// at each turn runs between every two slices of three jobs that each ask
// for four, and each job has its turn before any has its second.
TEST(IdleWork, OneSliceRunsAtATurnTheJobsTakingTurns) {
  QObject canvas;
  IdleWork idle(canvas);
  std::vector<std::string> order;
  bool ticking = true;
  std::function<void()> tick = [&] {
    order.push_back("tick");
    if (ticking) QTimer::singleShot(0, &canvas, tick);
  };
  QTimer::singleShot(0, &canvas, tick);
  std::array<int, 3> slices{};
  const Job jobs[] = {Job::images_ahead, Job::frames_ahead, Job::items_near};
  for (size_t j = 0; j < 3; ++j)
    idle.bind(jobs[j], [&, j] {
      order.push_back("job " + std::to_string(j));
      EXPECT_TRUE(idle.slice_left());
      if (++slices[j] < 4) idle.ask(jobs[j]);
    });
  for (size_t j = 0; j < 3; ++j) idle.ask(jobs[j]);
  ASSERT_TRUE(ran_out(idle));
  ticking = false;
  QTest::qWait(20);
  EXPECT_EQ(slices, (std::array<int, 3>{4, 4, 4}));
  std::vector<std::string> ran;
  std::string before;
  for (const std::string& step : order) {
    if (step != "tick") {
      EXPECT_NE(before.rfind("job", 0), 0u) << "two slices in one turn: " << before << ", " << step;
      ran.push_back(step);
    }
    before = step;
  }
  ASSERT_EQ(ran.size(), 12u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(ran[i], ran[(i + 1) % 3]) << "the jobs take turns";
  EXPECT_FALSE(idle.slice_left()) << "no slice runs";
  EXPECT_EQ(idle.slices().count, 12);
}

// Work that runs apart and would slow the slices (the heap's trim) starts
// once no other job is asked for, and while the work apart is under way no
// slice runs: each waits until it ended, then runs.
TEST(IdleWork, AJobBoundLastWaitsForTheOthersAndAHoldKeepsEverySliceBack) {
  QObject canvas;
  IdleWork idle(canvas);
  std::vector<std::string> order;
  int frames = 0;
  bool busy = false;
  idle.bind_last(Job::freed_memory, [&] {
    order.push_back("last");
    busy = true;
  });
  idle.bind(Job::frames_ahead, [&] {
    order.push_back(busy ? "frames while busy" : "frames");
    if (++frames < 3) idle.ask(Job::frames_ahead);
  });
  idle.bind(Job::grid_band, [&] { order.push_back(busy ? "band while busy" : "band"); }, false);
  idle.hold_while([&] { return busy; });
  idle.ask(Job::freed_memory);
  idle.ask(Job::frames_ahead);
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(order, (std::vector<std::string>{"frames", "frames", "frames", "last"}));
  // Asked for while the work apart is under way, a job waits for its end.
  idle.ask(Job::grid_band);
  QTest::qWait(50);
  EXPECT_EQ(order.size(), 4u) << order.back();
  EXPECT_TRUE(idle.pending());
  busy = false;
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(order.back(), "band");
}

// A step is started only where it still ends within the slice: one longer
// than the whole slice never fits, even at its start, and outside a slice
// nothing does.
TEST(IdleWork, AStepFitsOnlyWhereItEndsWithinTheSlice) {
  QObject canvas;
  IdleWork idle(canvas);
  EXPECT_FALSE(idle.slice_left_for(0)) << "no slice runs";
  bool ran = false;
  idle.bind(Job::images_ahead, [&] {
    ran = true;
    EXPECT_FALSE(idle.slice_left_for(IdleWork::SLICE_MS + 0.5));
  });
  idle.ask(Job::images_ahead);
  ASSERT_TRUE(ran_out(idle));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(idle.slice_left_for(0)) << "the slice ended";
}

// A job has one work, bound once: asking again never swaps it, binding it
// again is refused (the second work would never run), and a job asked for
// before it was bound is refused rather than lost.
TEST(IdleWork, AJobIsBoundToItsWorkOnce) {
  QObject canvas;
  IdleWork idle(canvas);
  EXPECT_THROW(idle.ask(Job::items_near), std::logic_error);
  EXPECT_THROW(idle.bind(Job::items_near, nullptr), std::logic_error);
  std::vector<std::string> ran;
  idle.bind(Job::items_near, [&] { ran.push_back("bound"); });
  EXPECT_THROW(idle.bind(Job::items_near, [&] { ran.push_back("second"); }), std::logic_error);
  EXPECT_THROW(idle.bind_after(Job::items_near, 0, [&] { ran.push_back("second"); }), std::logic_error);
  idle.ask(Job::items_near);
  idle.ask(Job::items_near);
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(ran, std::vector<std::string>{"bound"});
}

// A job bound with a delay runs once, that long after it was first asked
// for, outside the idle slices; it is pending until then, and one taken back
// does not run even if its timer was started. At 0 ms it runs at the next
// turn, before what is posted for when the canvas is idle.
TEST(IdleWork, ADelayedJobRunsOnceAfterItsDelayAndIsPendingUntilThen) {
  QObject canvas;
  IdleWork idle(canvas);
  std::vector<std::string> order;
  QElapsedTimer clock;
  qint64 recentred_at = -1;
  idle.bind_after(Job::wire_redraw, 0, [&] {
    order.push_back("redraw");
    EXPECT_FALSE(idle.slice_left());
  });
  idle.bind_after(Job::recentre, 100, [&] {
    order.push_back("recentre");
    recentred_at = clock.elapsed();
  });
  idle.bind_after(Job::broken_report, 0, [&] { order.push_back("report"); });
  clock.start();
  post_when_idle(&canvas, [&] { order.push_back("posted when idle"); });
  for (int i = 0; i < 3; ++i) {
    idle.ask(Job::wire_redraw);
    idle.ask(Job::recentre);
    idle.ask(Job::broken_report);
  }
  idle.cancel(Job::broken_report);
  EXPECT_TRUE(idle.is_asked(Job::recentre));
  EXPECT_FALSE(idle.is_asked(Job::broken_report));
  ASSERT_TRUE(ran_out(idle));
  EXPECT_GE(recentred_at, 100);
  QTest::qWait(20);
  EXPECT_EQ(order, (std::vector<std::string>{"redraw", "posted when idle", "recentre"}));
  EXPECT_EQ(idle.slices().count, 0) << "delayed jobs are not idle slices";
}

}  // namespace
}  // namespace quorvel::ui
