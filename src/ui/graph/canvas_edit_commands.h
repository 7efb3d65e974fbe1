#pragma once
// The edit operations of a canvas's input handler that the Edit menu calls.

namespace quorvel::ui {

class CanvasEditCommands {
 public:
  virtual ~CanvasEditCommands() = default;
  virtual void _cut_selected_nodes() = 0;
  virtual void _copy_selected_nodes() = 0;
  virtual void _paste_selected_nodes() = 0;
  virtual void _select_all_nodes() = 0;
};

}  // namespace quorvel::ui
