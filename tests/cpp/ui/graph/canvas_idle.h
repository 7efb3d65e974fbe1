#pragma once
// Waiting for a canvas to finish what it does while idle (the grids, frames
// and node images readied for the next notch or pan, the items near the
// view, the detail switch after a notch), by polling its queue of that work
// and, where a count of repaints needs it, its wires' own timers.

#include <QApplication>
#include <QTest>

#include <QTimer>

#include "core/tab_graph.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"

namespace quorvel::testing {

// True once `view` has no idle work queued over a few turns of the event
// loop in a row (a turn's repaint queues the work for the view it shows);
// false after `timeout_ms`.
inline bool idle_work_done(const ui::GridView& view, int timeout_ms = 60000) {
  int quiet_turns = 0;
  return QTest::qWaitFor(
      [&] {
        QApplication::processEvents();
        quiet_turns = view.idle_work_pending() ? 0 : quiet_turns + 1;
        return quiet_turns >= 3;
      },
      timeout_ms);
}

// True while a wire item of `view` waits on its own redraw timer (a wire
// routes again 20 ms after its ends moved): work outside the view's queue.
inline bool wire_redraw_timed(const ui::GridView& view) {
  for (const auto& wire : view.graph()->connections()) {
    auto* item = dynamic_cast<ui::ConnectionUI*>(view.connection_item(*wire));
    if (item && item->pending_update_timer() && item->pending_update_timer()->isActive()) return true;
  }
  return false;
}

// idle_work_done, its items' timers included: true once neither the view's
// queue nor a wire's timer holds work over a few turns in a row (a timer's
// redraw queues work for the view, and the view's work starts timers).
inline bool canvas_settled(const ui::GridView& view, int timeout_ms = 60000) {
  int quiet_turns = 0;
  return QTest::qWaitFor(
      [&] {
        QApplication::processEvents();
        quiet_turns = view.idle_work_pending() || wire_redraw_timed(view) ? 0 : quiet_turns + 1;
        return quiet_turns >= 3;
      },
      timeout_ms);
}

}  // namespace quorvel::testing
