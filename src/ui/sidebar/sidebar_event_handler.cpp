/*
 * Turns mouse and key events of the sidebar into selection, dragging, copying, pasting and
 * deletion of variables. The selection lives in the selected flag of the variables themselves; a
 * press changes it, and moves, copies and deletions read it back through selected(). Beside it,
 * currently_selected_ weakly tracks a single variable as the current one. Copy and paste share a
 * JSON document on the clipboard, which paste checks before it adds any row.
 */
#include "ui/sidebar/sidebar_event_handler.h"

#include <pybind11/pybind11.h>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <iostream>

#include "core/undo_commands_workspace.h"
#include "core/workspace.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "ui/sidebar/drag_variable_widget.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/sidebar/variable_row_list.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

namespace {

using json = nlohmann::ordered_json;

// A key that is absent or holds something other than a string gives the fallback, so an odd record
// does not throw here.
std::string text_member(const json& record, const char* key, const char* fallback) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// The result follows the order of get_all_variables(), which is why its front element can stand
// for the topmost selected row.
std::vector<Variable::Ptr> SidebarEventHandler::selected() const {
  std::vector<Variable::Ptr> out;
  if (!sidebar_) return out;
  for (const auto& variable : sidebar_->get_all_variables())
    if (variable->selected) out.push_back(variable);
  return out;
}

void SidebarEventHandler::handle_mouse_press_event(QMouseEvent* event) {
  if (!sidebar_ || event->button() != Qt::LeftButton) return;
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  // Moving the focus here also ends an open name edit, because the name field confirms on focus
  // loss.
  sidebar_->setFocus(Qt::MouseFocusReason);
  // The event position is relative to the sidebar, while row_at() is asked in the container's
  // coordinates.
  const QPoint at = sidebar_->variables_container()->mapFrom(sidebar_, event->position().toPoint());
  VariableUI* clicked = sidebar_->variables_container()->row_at(at);
  if (!clicked) {
    clear_all_selection();
    return;
  }
  const Variable::Ptr variable = clicked->variable();
  if (ctrl) {
    variable->selected = !variable->selected;
    clicked->update_selection_style();
    if (variable->selected) {
      currently_selected_ = variable;
      sidebar_->trigger_detail_panel(variable);
    } else if (currently_selected() == variable) {
      // When the current variable is deselected, the first one still selected takes its place:
      // with A, B and C selected and C current, a Ctrl press on C makes A current.
      const auto still = selected();
      currently_selected_ = still.empty() ? std::weak_ptr<Variable>() : still.front();
    }
    return;
  }
  // A plain press on a selected row keeps a multiple selection for a drag.
  if (variable->selected) return;
  // Clearing has to come first: it resets the flags of the listed variables and
  // currently_selected_, and would undo the new selection if it ran after the lines below.
  clear_all_selection();
  variable->selected = true;
  clicked->update_selection_style();
  currently_selected_ = variable;
  sidebar_->trigger_detail_panel(variable);
}

void SidebarEventHandler::handle_mouse_move_event(QMouseEvent* event) {
  // A filled dragged_ means a drag is still running, so moves delivered during it do not start a
  // second one.
  if (!sidebar_ || !event->buttons().testFlag(Qt::LeftButton) || !dragged_.empty()) return;
  const auto carried = selected();
  if (carried.empty()) return;
  auto* drag = new QDrag(sidebar_);
  auto* mime = new QMimeData();
  // The text is only a marker; the variables being carried are kept in dragged_.
  mime->setText(QStringLiteral("variables"));
  drag->setMimeData(mime);
  // The chip names the topmost selected variable, whichever row the pointer is on.
  if (const auto& var_type = carried.front()->var_type()) {
    // The chip's constructor throws when the theme or the port-type table lacks a value; the drag
    // then goes ahead without a picture.
    try {
      DragVariableWidget chip(QString::fromStdString(carried.front()->name()), *var_type);
      chip.adjustSize();
      const QPixmap pixmap = chip.grab();
      drag->setPixmap(pixmap);
      // The pointer holds the chip 10 pixels from its left edge and halfway down, so a chip 30
      // pixels high gets the hot spot (10, 15).
      drag->setHotSpot(QPoint(10, pixmap.height() / 2));
    } catch (const std::exception& error) {
      diagnostic() << "Drag chip unavailable: " << error.what();
    }
  }
  // Filled before the drag starts and emptied once it returns, since QDrag::exec blocks until the
  // drop or cancellation.
  dragged_ = carried;
  if (exec_drag)
    exec_drag(*drag);
  else
    drag->exec(Qt::CopyAction);
  dragged_.clear();
}

void SidebarEventHandler::handle_key_press_event(QKeyEvent* event) {
  if (!sidebar_) return;
  // Typing in a name or in the search field is not a sidebar command.
  if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget()); edit && !edit->isReadOnly()) return;
  if (event->matches(QKeySequence::Copy)) {
    _copy_selected_variables();
    event->accept();
    return;
  }
  if (event->matches(QKeySequence::Paste)) {
    _paste_variables();
    event->accept();
    return;
  }
  if (event->key() != Qt::Key_Delete && event->key() != Qt::Key_Backspace) return;
  const auto doomed = selected();
  // With nothing selected the key event is left unaccepted.
  if (doomed.empty()) return;
  std::vector<std::string> names;
  for (const auto& variable : doomed) {
    if (currently_selected() == variable) currently_selected_.reset();
    names.push_back(variable->name());
  }
  {
    // The inner braces limit the GIL to the removal, so it is released again before the selection
    // is cleared.
    pybind11::gil_scoped_acquire gil;
    remove_variables_with_undo(sidebar_->workspace(), names);
  }
  clear_all_selection();
  event->accept();
}

void SidebarEventHandler::clear_all_selection(bool emit_signal) {
  currently_selected_.reset();
  if (!sidebar_) return;
  // The flags belong to the variables and are reset whether or not a row is built; only the rows
  // from built_rows() have a style to refresh.
  for (const auto& variable : sidebar_->get_all_variables()) variable->selected = false;
  for (VariableUI* row : sidebar_->built_rows()) row->update_selection_style();
  if (emit_signal) sidebar_->trigger_detail_panel(nullptr);
}

json SidebarEventHandler::clipboard_document(const std::vector<Variable::Ptr>& variables) {
  json document = json::object();
  document["app"] = "Harvolinde";
  document["type"] = "variables";
  document["version"] = 1;
  document["variables"] = json::array();
  pybind11::gil_scoped_acquire gil;
  for (const auto& variable : variables) {
    // The try sits inside the loop so that a variable that cannot be written is logged and left
    // out while the others are still copied.
    try {
      document["variables"].push_back(variable->get_variable_json());
    } catch (const std::exception& error) {
      std::cout << "Error copying variable " << variable->name() << ": " << error.what() << std::endl;
    }
  }
  return document;
}

void SidebarEventHandler::_copy_selected_variables() {
  if (!sidebar_) return;
  QApplication::clipboard()->setText(QString::fromStdString(dump_json(clipboard_document(selected()), JSON_ONE_LINE)));
}

void SidebarEventHandler::_paste_variables() {
  if (!sidebar_) return;
  const auto parsed = try_parse_ordered_json(QApplication::clipboard()->text().toStdString());
  const json document = parsed ? json(*parsed) : json();
  // Text that did not parse became a null document and stops at is_object(), which must be tested
  // first because value() throws on anything but an object. An absent key yields null, which
  // matches neither string.
  if (!document.is_object() || document.value("app", json()) != json("Harvolinde") ||
      document.value("type", json()) != json("variables"))
    return;
  auto records = document.find("variables");
  if (records == document.end() || !records->is_array()) return;
  for (const json& record : *records) {
    if (!record.is_object()) continue;
    const std::string base = text_member(record, "var_name", "");
    std::string name = base;
    // The copied name is tried first, then numbered forms built from the same base: if "speed" and
    // "speed_1" are refused, the result is "speed_2", not "speed_1_1".
    for (int n = 1; !sidebar_->is_valid_name(name); ++n) name = base + "_" + std::to_string(n);
    try {
      pybind11::gil_scoped_acquire gil;
      const json value = record.contains("value") ? record["value"] : json();
      // A record without usable type strings is read as a single "int", and one without a value
      // passes null to the factory.
      auto kind = variable_type_factory().create_from_json(text_member(record, "var_type_str", "int"),
                                                           text_member(record, "data_structure", "single"), value);
      Variable::Ptr pasted = sidebar_->add_variable_frame(kind, name);
      // The new row starts from its type's default; the copied value goes with it.
      pasted->set_value(kind->get_value());
      pasted->load_from_json(record);
    } catch (const pybind11::error_already_set& error) {
      std::cout << "Error pasting variable " << name << ": " << error.what() << std::endl;
    } catch (const std::exception& error) {
      std::cout << "Error pasting variable " << name << ": " << error.what() << std::endl;
    }
  }
}

}  // namespace quorvel::ui
