#pragma once
// What a canvas asks of the window it sits in. The main window is one; a
// canvas without a host (tests, benchmarks) takes the undo stack and the
// variables from its graph's workspace and parents its reports to itself.

class QUndoStack;
class QWidget;

namespace quorvel::ui {

class NodeMenuSidebar;

class CanvasHost {
 public:
  virtual ~CanvasHost() = default;
  // The stack the canvas's edits are undo steps on.
  virtual QUndoStack& canvas_undo_stack() = 0;
  // The variables the palette lists and creates, or null for the graph's own.
  virtual NodeMenuSidebar* canvas_variable_sidebar() = 0;
  // The window a canvas's reports are modal to.
  virtual QWidget* canvas_dialog_parent() = 0;
};

}  // namespace quorvel::ui
