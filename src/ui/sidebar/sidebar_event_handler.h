#pragma once
// The input handler of the variables sidebar; it alone changes the
// selection. Presses select (plain click: that row alone; Ctrl+click: toggle;
// beside the rows: none), a move with the left button held drags the
// selected variables (mime text "variables"), Delete and Backspace remove
// them with their GET and SET nodes as one undo step, and the standard Copy
// and Paste keys move them through the system clipboard.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/variables_model.h"

class QDrag;
class QKeyEvent;
class QMouseEvent;

namespace quorvel::ui {

class SidebarWidget;

class SidebarEventHandler {
 public:
  SidebarEventHandler() = default;
  virtual ~SidebarEventHandler() = default;

  // `event` is in the sidebar's coordinates; left button only.
  virtual void handle_mouse_press_event(QMouseEvent* event);
  virtual void handle_mouse_move_event(QMouseEvent* event);
  virtual void handle_mouse_release_event(QMouseEvent*) {}
  virtual void handle_key_press_event(QKeyEvent* event);
  // Every row deselected; detail_variable(null) when asked.
  virtual void clear_all_selection(bool emit_signal = true);
  // The selected variables as clipboard JSON {"app", "type", "variables", ...}.
  virtual void _copy_selected_variables();
  // Adds the clipboard's variables, renaming taken names to name_1, name_2, ...
  virtual void _paste_variables();

  // {"app": "Harvolinde", "type": "variables", "version": 1, "variables": [records]}.
  static nlohmann::ordered_json clipboard_document(const std::vector<Variable::Ptr>& variables);

  SidebarWidget* sidebar() const { return sidebar_; }
  Variable::Ptr currently_selected() const { return currently_selected_.lock(); }
  // The selected variables, in display order.
  std::vector<Variable::Ptr> selected() const;
  // While a drag runs: the variables it carries (the canvas's drop reads them).
  const std::vector<Variable::Ptr>& selected_variables() const { return dragged_; }
  // Runs a built drag (Qt's drag loop by default, copy only); tests replace it.
  std::function<void(QDrag&)> exec_drag;

 private:
  friend class SidebarWidget;
  SidebarWidget* sidebar_ = nullptr;
  std::weak_ptr<Variable> currently_selected_;
  std::vector<Variable::Ptr> dragged_;
};

}  // namespace quorvel::ui
