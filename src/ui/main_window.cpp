/*
 * Sets the window's title, puts a centred label with the version in as its central widget, and
 * starts at 1280 by 800.
 */
#include "ui/main_window.h"

#include <QLabel>

#include "foundation/constants.h"

namespace quorvel::ui {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle("Quorvel - Untitled Project");
  auto* label = new QLabel(QString::fromStdString("Quorvel " + constants().VERSION), this);
  label->setAlignment(Qt::AlignCenter);
  setCentralWidget(label);
  resize(1280, 800);
}

}  // namespace quorvel::ui
