/*
 * Supplies the properties panel and its nested editors with style sheet texts built from theme
 * values, and with a few helpers for Python values and layouts. The input style builder puts the
 * text from get_shadow_border_style into its rules; the other helpers work independently of each
 * other. PyRef lets a widget keep a Python object that may be destroyed where the GIL is not held.
 */
#include "ui/details/detail_styles.h"

#include <QLayout>
#include <QLayoutItem>
#include <QWidget>

#include "foundation/data_manager.h"

namespace quorvel::ui {

theme::Section details_panel_section() { return theme::Section({"components", "panels", "details"}); }

QString get_shadow_border_style(const theme::Json& config) {
  QString width = "0px", color = "transparent";
  if (config.is_object()) {
    if (auto it = config.find("shadow_border_width"); it != config.end()) width = theme::style_text(*it);
    if (auto it = config.find("shadow_border_color"); it != config.end()) color = theme::style_text(*it);
  }
  if (width == "0px" || color == "transparent") return {};
  return QString("border-right: %1 solid %2; border-bottom: %1 solid %2;").arg(width, color);
}

QString get_shadow_border_style(const theme::Section& group) {
  // The empty path asks for the group itself.
  const theme::Json* found = group.find({});
  return found ? get_shadow_border_style(*found) : QString();
}

QString nested_input_style(const theme::Section& dict_group, const QString& hover_border) {
  const QString shadow = get_shadow_border_style(dict_group);
  // The focus and hover rules repeat the shadow after their own border, since that shorthand
  // resets all four edges. Hover stands last, so a field both focused and hovered shows
  // hover_border.
  return QString("QLineEdit, QSpinBox, QDoubleSpinBox { background-color: %1; border: %2; border-radius: %3; "
                 "color: %4; padding: 2px 6px; font-size: 10px; "
                 "selection-background-color: rgba(34, 211, 238, 0.3); selection-color: white; %5 }"
                 "QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: %6; %5 }"
                 "QLineEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover { border: %7; %5 }")
      .arg(dict_group.text({"nested_editor_input_background"}), dict_group.text({"nested_editor_input_border"}),
           dict_group.text({"nested_editor_input_border_radius"}), dict_group.text({"nested_editor_input_color"}),
           shadow, dict_group.text({"nested_editor_input_focus_border"}), hover_border);
}

QString nested_check_box_style(const theme::Section& dict_group, const QString& checked_color) {
  const QString border = dict_group.text({"nested_editor_checkbox_indicator_border"});
  return QString("QCheckBox { color: %1; font-size: %2; background: transparent; }"
                 "QCheckBox::indicator { width: %3; height: %3; border: %4; border-radius: %5; "
                 "background-color: %6; }"
                 "QCheckBox::indicator:checked { background-color: %7; border: %4; }")
      .arg(dict_group.text({"nested_editor_checkbox_color"}), dict_group.text({"nested_editor_checkbox_font_size"}),
           dict_group.text({"nested_editor_checkbox_indicator_size"}), border,
           dict_group.text({"nested_editor_checkbox_indicator_radius"}),
           dict_group.text({"nested_editor_checkbox_indicator_background"}), checked_color);
}

QString port_type_color(const std::string& type_str, const QString& fallback) {
  DataDocument types = DataManager::get_data(data_keys::PORT_TYPES);
  if (!types || !types->is_object()) return fallback;
  auto table = types->find("types");
  // Each level is checked before the next lookup, so a missing or wrongly shaped entry ends in the
  // fallback.
  if (table == types->end() || !table->is_object()) return fallback;
  auto entry = table->find(type_str);
  if (entry == table->end() || !entry->is_object()) return fallback;
  auto color = entry->find("normal_color");
  return color == entry->end() ? fallback : theme::style_text(*color);
}

QString value_display_text(py::handle value) {
  py::str text = py::str(value);
  // Counted and sliced as Python text: 50 characters pass unchanged, 51 become 47 plus the dots,
  // 50 again. Cutting the UTF-8 std::string instead could split a character.
  if (py::len(text) <= 50) return QString::fromStdString(text.cast<std::string>());
  py::object head = text.attr("__getitem__")(py::slice(0, 47, 1));
  return QString::fromStdString(head.cast<std::string>() + "...");
}

void clear_layout_deferred(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Deferred because the call may come from a signal of one of these widgets. The layout item
    // does not own its widget and can go at once.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
}

PyRef::PyRef(py::object object)
    : held_(new py::object(std::move(object)), [](py::object* held) {
        // Checked first, as the GIL can be taken only while the interpreter runs; the guard then
        // outlives the delete that drops the reference.
        if (Py_IsInitialized()) {
          py::gil_scoped_acquire gil;
          delete held;
        } else {
          // The interpreter is gone: the reference cannot be dropped.
          held->release();
          // release() emptied the handle, so this frees the heap cell alone and touches no
          // reference count.
          delete held;
        }
      }) {}

}  // namespace quorvel::ui
