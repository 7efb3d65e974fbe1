/*
 * Lays out a titled dialog whose sole control is a Close button at the bottom; Close has the
 * reject role, so rejected() closes the dialog.
 */
#include "ui/shortcuts_window.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace quorvel::ui {

ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Shortcuts");
  resize(800, 600);
  setMinimumSize(600, 400);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addStretch(1);
  layout->addWidget(buttons);
}

}  // namespace quorvel::ui
