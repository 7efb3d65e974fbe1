/*
 * Lists the names of the model's variables as labels, one below the other. The model's change
 * signals lead to rebuild(), which drops the labels and makes them anew, so no label has to follow
 * its variable.
 */
#include "ui/sidebar_widget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quorvel::ui {

SidebarWidget::SidebarWidget(VariablesModel& variables, QWidget* parent)
    : QWidget(parent), variables_(variables), event_handler_(std::make_unique<SidebarEventHandler>()) {
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  rows_ = new QVBoxLayout();
  // The rows have a layout of their own, so rebuild() can empty it without touching the stretch
  // that keeps them at the top.
  layout->addLayout(rows_);
  layout->addStretch(1);
  connect(&variables_, &VariablesModel::variables_changed, this, &SidebarWidget::rebuild);
  connect(&variables_, &VariablesModel::variable_name_changed, this, &SidebarWidget::rebuild);
  rebuild();
}

void SidebarWidget::clear_selection(bool emit_signal) {
  for (const auto& variable : variables_.get_all_variables()) variable->selected = false;
  update();
  if (emit_signal) Q_EMIT detail_variable(nullptr);
}

void SidebarWidget::mousePressEvent(QMouseEvent* event) {
  // The sidebar itself holds the focus after a click on its own area, so
  // Copy and Paste go to its variables.
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void SidebarWidget::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    // takeAt() hands over the item alone; deleting that would leave its label on screen, so the
    // label goes first.
    delete item->widget();
    delete item;
  }
  for (const auto& variable : variables_.get_all_variables())
    rows_->addWidget(new QLabel(QString::fromStdString(variable->name()), this));
}

}  // namespace quorvel::ui
