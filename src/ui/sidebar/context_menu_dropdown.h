#pragma once
// The type or structure choice of a variable row: a button showing the
// current value that opens a pop-up with a search field and the choices
// (port types with a dot in their colour when show_colors is on). A choice
// becomes one undo step, a structure change for "single" and "array" and a
// type change for any other value.
//
// Every dropdown shows the one pop-up the editor has (only one pop-up can be
// open at a time): a dropdown takes it over when it opens it or asks for its
// parts, and the pop-up then lists that dropdown's choices and its search
// text. So a row costs its button, not a pop-up and a list of its own; and
// the dropdown is that button itself (display_button() is the dropdown).

#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QFrame;
class QLineEdit;

namespace quorvel::ui {

class VariableUI;

class ContextMenuDropdown : public QPushButton {
  Q_OBJECT
 public:
  ContextMenuDropdown(VariableUI* variable, QStringList items, QString current_value = {}, QWidget* parent = nullptr,
                      bool show_colors = false, std::optional<int> fixed_width = std::nullopt);
  ~ContextMenuDropdown() override;

  // New choices, all listed; the search text is left as it is.
  void set_items(const QStringList& items);
  // Makes `value` current and pushes the change as one undo step; the value
  // already current pushes nothing.
  void set_current_value(const QString& value);
  // What the variable's changes (and their undo) show: the current value and
  // the button text, with no step of its own.
  void show_value(const QString& value);

  void toggle_dropdown();
  void open_dropdown();
  void close_dropdown();
  void filter_items(const QString& text);
  void populate_list();
  void on_item_selected(QListWidgetItem* item);
  void update_theme();

  VariableUI* variable() const { return variable_; }
  const QStringList& items() const { return items_; }
  const QStringList& filtered_items() const { return filtered_items_; }
  const QString& current_value() const { return current_value_; }
  const QString& old_value() const { return old_value_; }
  bool is_open() const { return is_open_; }
  bool show_colors() const { return show_colors_; }
  QPushButton* display_button() const { return const_cast<ContextMenuDropdown*>(this); }
  // The pop-up's parts, taken over by this dropdown.
  QFrame* dropdown_container() const;
  QLineEdit* search_bar() const;
  QListWidget* items_list() const;
  // Whether the pop-up shows this dropdown's choices now.
  bool owns_pop_up() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  friend class DropdownPopUp;
  void push_change(bool is_structure);

  VariableUI* variable_;
  QStringList items_;
  QStringList filtered_items_;
  QString current_value_;
  QString old_value_;
  bool is_open_ = false;
  bool show_colors_;
  std::optional<int> fixed_width_;
  // The text typed into the pop-up's search field while this dropdown had it.
  QString search_text_;
};

}  // namespace quorvel::ui
