#pragma once
// One row of the variables sidebar, the view of one workspace Variable: the
// name editor on the first line; on the second an indicator in the type's
// colour and the structure's shape, the type dropdown and the structure
// dropdown. The row follows its variable's changes (rename, type, structure,
// also from undo); its choices become undo steps on the workspace's stack.
// Presses, moves and keys go to the sidebar's input handler.

#include <QString>
#include <QWidget>
#include <string>

#include "core/variables_model.h"
#include "ui/painters/variable_row_painter.h"

class QHBoxLayout;
class QLabel;

namespace quorvel {
class Workspace;
}

namespace quorvel::ui {

class ContextMenuDropdown;
class CustomLineEdit;
class SidebarWidget;

class VariableUI : public QWidget, public PaintedVariableRow {
  Q_OBJECT
 public:
  VariableUI(Workspace& workspace, Variable::Ptr variable, QWidget* parent = nullptr);
  ~VariableUI() override;

  const Variable::Ptr& variable() const { return variable_; }
  // Where the row's children push their undo steps.
  Workspace& workspace() const { return workspace_; }
  QString name() const { return QString::fromStdString(variable_->name()); }
  bool is_variable() const { return true; }
  bool selected() const { return variable_->selected; }
  bool hovered() const { return hovered_; }
  bool is_selected() const override { return selected(); }
  bool is_hovered() const override { return hovered_; }
  const VariablePainter& painter() const { return painter_; }

  CustomLineEdit* name_edit() const { return name_edit_; }
  QLabel* structure_indicator() const { return structure_indicator_; }
  ContextMenuDropdown* type_dropdown() const { return type_dropdown_; }
  ContextMenuDropdown* structure_dropdown() const { return structure_dropdown_; }

  // std::invalid_argument "Invalid type 'x'. Must be one of: ['a', 'b']"
  // unless `type_str` is an offered port type.
  static void check_type(const std::string& type_str);
  // "●" single, "■" array, "?" otherwise.
  static QString get_structure_symbol(const QString& structure);

  void update_type_indicator();
  // The row's width (its minimum, or its size hint) were its type button
  // `button_width` wide: rows differ in width by their type's text alone.
  int width_with_type_button(int button_width, bool minimum) const;
  // Name editor, dropdowns and indicator show the variable as it is now.
  void sync_from_model();
  void update_theme();
  void update_selection_style() { update(); }
  // A press on the row or on one of its children, handed to the sidebar's
  // input handler in the sidebar's coordinates.
  void handle_selection(QMouseEvent* event);
  void on_text_live_changed(const QString& text);

 Q_SIGNALS:
  void text_live_changed(quorvel::ui::VariableUI* row, const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void on_name_changed(const QString& old_name, const QString& new_name);
  SidebarWidget* sidebar_of_grandparent() const;

  Workspace& workspace_;
  Variable::Ptr variable_;
  bool hovered_ = false;
  VariablePainter painter_;
  CustomLineEdit* name_edit_ = nullptr;
  QLabel* structure_indicator_ = nullptr;
  ContextMenuDropdown* type_dropdown_ = nullptr;
  ContextMenuDropdown* structure_dropdown_ = nullptr;
  QHBoxLayout* second_line_ = nullptr;
};

}  // namespace quorvel::ui
