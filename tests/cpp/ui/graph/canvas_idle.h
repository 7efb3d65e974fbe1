#pragma once
// Waiting for a canvas to finish what it defers (the grids, frames and node
// images readied for the next notch or pan, the items near the view, the
// detail switch after a notch, the wires that wait to route, the items'
// follow-ups), by polling its one queue of that work.

#include <QApplication>
#include <QTest>

#include "ui/graph/grid_view.h"

namespace quorvel::testing {

// True once `view` has no deferred work queued over a few turns of the
// event loop in a row (a turn's repaint queues the work for the view it
// shows); false after `timeout_ms`.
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

}  // namespace quorvel::testing
