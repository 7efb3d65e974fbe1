#pragma once
// The editor of a dictionary value: a count line, then one row per entry in
// the dictionary's order. A nested dictionary opens in a collapsible section
// holding a further editor, a list in a section holding one frame per
// element, every other value is a simple row (an editor unless read-only).
// It edits values only (no key is added, removed or renamed), works on the
// dictionary it is given in place and reports every change by calling its
// callback with the whole dictionary; a nested editor reports to its parent,
// which reports upward in turn.
//
// GIL: every member that takes or gives Python objects needs it; the
// callback is called with it held.

#include <pybind11/pybind11.h>

#include <QFrame>
#include <QWidget>
#include <functional>

#include "core/variable_types/editor_hooks.h"
#include "ui/common/theme_values.h"
#include "ui/details/detail_styles.h"

class QLabel;
class QVBoxLayout;

namespace quorvel::ui {

class ModernDictEditor : public QWidget {
  Q_OBJECT
 public:
  // A non-empty dict is edited itself (shared with the caller); anything
  // else is replaced by a new empty dict of the editor's own.
  ModernDictEditor(py::object current_value, PropertyChangedCallback property_changed_callback,
                   bool readonly = false, QWidget* parent = nullptr);

  void populate_dict();
  void refresh_display() { populate_dict(); }
  void create_dict_entry(py::object key, py::object value);
  QWidget* create_simple_property(py::object key, py::object value, const QString& value_type);
  // An editor for one value styled like the panel's inputs, and a compact
  // one styled like the nested inputs (the rows use the compact one); a value
  // of a kind without an editor gives its text in a label.
  QWidget* create_editable_widget(py::object value, py::object key);
  QWidget* create_sober_editable_widget(py::object value, py::object key, const QString& value_type);
  void update_nested_value(py::object key, py::object new_value);
  void update_simple_value(py::object key, py::object new_value);
  QString get_type_color(const std::string& type_str) const;

  // ---- lists held in the dictionary -------------------------------------------
  QWidget* create_enhanced_list_editor(py::list list_value, py::object parent_key);
  QFrame* create_list_item_widget(int index, py::object item, py::object parent_key, py::list parent_list);
  QWidget* create_nested_property(py::object key, py::object value, PropertyChangedCallback callback);
  // Each does nothing for an absent key or an index outside 0..len-1.
  void update_list_item(py::object parent_key, int index, py::object value);
  void update_dict_in_list(py::object parent_key, int list_index, py::object dict_key, py::object value);
  // Appends "" to the list under the key (the second argument is not used),
  // then rebuilds.
  void add_list_item(py::object parent_key, py::object current_list);
  void remove_list_item(py::object parent_key, int index);

  py::dict current_value() const;
  bool readonly() const { return readonly_; }
  QLabel* info_label() const { return info_label_; }
  QVBoxLayout* content_layout() const { return content_layout_; }

 Q_SIGNALS:
  // Declared for holders of the editor; changes go through the callback.
  void dict_changed(const pybind11::object& value);

 private:
  void setup_ui();
  void report();
  // The list stored under the key (borrowed), or null when there is none.
  py::object list_under(const py::object& key) const;

  // Builds the editor of one simple value; `panel_style` picks the panel's
  // input style over the nested one.
  QWidget* build_value_editor(py::object value, py::object key, const QString& value_type, bool panel_style);

  PyRef current_value_;
  // Released with the GIL: the callback may hold Python objects.
  std::shared_ptr<PropertyChangedCallback> property_changed_callback_;
  bool readonly_ = false;
  theme::Section styles_;
  QLabel* info_label_ = nullptr;
  QWidget* content_widget_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
};

// Makes the dictionary type's panel editor a read-only ModernDictEditor;
// idempotent.
void install_dict_editor();

}  // namespace quorvel::ui
