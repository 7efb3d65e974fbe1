/*
 * Sets up a frameless modal dialog with a single Close button, kept at the bottom by the stretch;
 * Close has the reject role and so ends the dialog through reject().
 */
#include "ui/appearance_window.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace quorvel::ui {

AppearanceWindow::AppearanceWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Theme Editor");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addStretch(1);
  layout->addWidget(buttons);
}

}  // namespace quorvel::ui
