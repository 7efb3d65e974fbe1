#pragma once
// Helpers of the tests on a real X display.

#include <QTest>

#include "ui/main_window.h"

namespace quorvel::testing {

// The main window at the top left of the screen, shown and active (no
// window manager places or activates it here).
inline bool show_active(ui::MainWindow& window) {
  window.setGeometry(0, 0, 1000, 700);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace quorvel::testing
