// The canvas's queue of idle work: each job once however often it is
// asked for, pending until it ran (or until a job that asks for itself
// again stops), a job taken back never running, and a job asked for before
// a repaint waiting for the turn after it.

#include "ui/graph/grid_view_idle.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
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

}  // namespace
}  // namespace quorvel::ui
