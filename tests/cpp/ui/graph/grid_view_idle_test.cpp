// The canvas's queue of idle work: each job once however often it is
// asked for, pending until it ran (or until a job that asks for itself
// again stops), a job taken back never running, a job asked for before a
// repaint waiting for the turn after it, and one slice of one job at a turn
// of the event loop, the jobs taking turns; a step begun only where it ends
// within its slice.

#include "ui/graph/grid_view_idle.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>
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
  for (int i = 0; i < 5; ++i) idle.ask(Job::grid_band, [&] { ++band; });
  // Three slices: each one not done asks for the next.
  std::function<void()> slice = [&] {
    if (++frames < 3) idle.ask(Job::frames_ahead, slice);
  };
  idle.ask(Job::frames_ahead, slice);
  EXPECT_TRUE(idle.pending());
  EXPECT_TRUE(idle.is_asked(Job::grid_band));
  EXPECT_FALSE(idle.is_asked(Job::items_near));
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(band, 1);
  EXPECT_EQ(frames, 3);
  // Asked again once it ran, it runs again.
  idle.ask(Job::grid_band, [&] { ++band; });
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(band, 2);
}

TEST(IdleWork, AJobTakenBackNeverRunsUnlessAskedForAgain) {
  QObject canvas;
  IdleWork idle(canvas);
  int switches = 0;
  idle.ask(Job::detail_switch, [&] { ++switches; });
  idle.cancel(Job::detail_switch);
  EXPECT_FALSE(idle.pending());
  EXPECT_FALSE(idle.is_asked(Job::detail_switch));
  QTest::qWait(20);
  EXPECT_EQ(switches, 0);

  // Taken back and asked for again before its turn: it runs, once.
  idle.ask(Job::detail_switch, [&] { ++switches; });
  idle.cancel(Job::detail_switch);
  idle.ask(Job::detail_switch, [&] { ++switches; });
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
    idle.ask(Job::images_ahead, [&] { order.push_back("job"); }, after_repaint);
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
  std::array<std::function<void()>, 3> slice;
  for (size_t j = 0; j < 3; ++j)
    slice[j] = [&, j] {
      order.push_back("job " + std::to_string(j));
      EXPECT_TRUE(idle.slice_left());
      if (++slices[j] < 4) idle.ask(jobs[j], slice[j]);
    };
  for (size_t j = 0; j < 3; ++j) idle.ask(jobs[j], slice[j]);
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

// A step is started only where it still ends within the slice: one longer
// than the whole slice never fits, even at its start, and outside a slice
// nothing does.
TEST(IdleWork, AStepFitsOnlyWhereItEndsWithinTheSlice) {
  QObject canvas;
  IdleWork idle(canvas);
  EXPECT_FALSE(idle.slice_left_for(0)) << "no slice runs";
  bool ran = false;
  idle.ask(Job::images_ahead, [&] {
    ran = true;
    EXPECT_FALSE(idle.slice_left_for(IdleWork::SLICE_MS + 0.5));
  });
  ASSERT_TRUE(ran_out(idle));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(idle.slice_left_for(0)) << "the slice ended";
}

}  // namespace
}  // namespace quorvel::ui
