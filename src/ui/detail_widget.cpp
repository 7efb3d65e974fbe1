/*
 * Shows a centred title for the selected element, with a stretch below that keeps it at the top.
 * The constructor creates the label before it selects an empty element, because
 * set_selected_element writes to that label.
 */
#include "ui/detail_widget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel::ui {

DetailWidget::DetailWidget(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_);
  layout->addStretch(1);
  set_selected_element({});
}

void DetailWidget::set_selected_element(const DetailElement& element) {
  element_ = element;
  if (element.kind == DetailElement::Kind::None)
    title_->setText("No element selected");
  else
    title_->setText("Details - " + (element.name.isEmpty() ? QString("Unknown Element") : element.name));
}

QString DetailWidget::title_text() const { return title_->text(); }

}  // namespace quorvel::ui
