#pragma once
// Pieces of the canvas's event handler shared by its own source files: the
// guard at an event or action boundary, the Begin node's name and the
// notices a gesture shows. Not for other areas (use grid_event_handler.h).

#include <pybind11/pybind11.h>

#include <QString>
#include <iostream>

class QGraphicsView;

namespace quorvel::ui::grid_event_handler_internal {

namespace py = pybind11;

// Runs one handler operation at an event or action boundary: no exception
// leaves it, the failure is printed.
template <class F>
bool guarded(const char* what, F&& body) {
  try {
    body();
    return true;
  } catch (py::error_already_set& error) {
    std::cout << what << " failed: " << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cout << what << " failed: " << error.what() << std::endl;
  }
  return false;
}

// A notice of a canvas gesture, in the editor's message box over its
// window; printed too.
void show_canvas_notice(QGraphicsView* view, const QString& title, const QString& text, bool warning = false);

QString begin_left_out_text(const char* what, bool nothing_else);

}  // namespace quorvel::ui::grid_event_handler_internal
