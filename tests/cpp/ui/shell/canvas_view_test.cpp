// The main window's canvases follow the shortcuts editor.

#include <gtest/gtest.h>

#include <QKeySequence>

#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tab_widget.h"
#include "ui/shortcuts/shortcuts_window.h"

namespace quorvel::ui {
namespace {

// Emits the shortcuts window's update signal directly, with two tabs open, and checks that each
// tab's canvas handler took the new key.
TEST(CanvasView, SavedShortcutsReachEveryOpenCanvas) {
  MainWindow window;
  window.add_new_tab(QStringLiteral("Second"));
  std::vector<GridView*> views;
  for (int i = 0; i < window.tab_widget()->count(); ++i)
    if (auto* view = page_canvas(window.tab_widget()->widget(i))) views.push_back(view);
  // Pages without a canvas are skipped above, so this count keeps the final loop from passing on
  // too few views.
  ASSERT_EQ(views.size(), 2u);

  Q_EMIT window.shortcuts_window()->shortcuts_updated(
      nlohmann::ordered_json::parse(R"({"delete": {"current": "Ctrl+K"}})"));
  // No event loop runs after the emit, so the update must arrive synchronously.
  for (auto* view : views)
    EXPECT_EQ(view->event_handler()->shortcuts().at("delete"), QKeySequence(Qt::CTRL | Qt::Key_K));
}

}  // namespace
}  // namespace quorvel::ui
