#pragma once
// Until the editor has done what a gesture left it: the shown canvas's idle
// work (the grid layers and images it readies ahead, the items near the
// view), the old scenes freed and the freed memory handed back, over three
// turns of the event loop in a row. A memory level taken earlier counts as
// much of that work as the machine's load let it do.

#include <QApplication>
#include <QElapsedTimer>

#include "ui/common/freed_memory.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/retired_scenes.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"

namespace quorvel::bench {

// False when the work has not ended after `limit_ms`.
inline bool editor_idle(const quorvel::ui::MainWindow& window, int limit_ms) {
  QElapsedTimer guard;
  guard.start();
  for (int quiet = 0; quiet < 3;) {
    if (guard.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto* canvas = quorvel::ui::built_page_canvas(window.current_canvas_page());
    const bool busy = (canvas && canvas->idle_work_pending()) || quorvel::ui::retired_scenes_pending() ||
                      quorvel::ui::freed_memory_returning();
    quiet = busy ? 0 : quiet + 1;
  }
  return true;
}

}  // namespace quorvel::bench
