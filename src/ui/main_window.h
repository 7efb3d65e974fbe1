#pragma once
// The editor's main window.

#include <QMainWindow>

namespace quorvel::ui {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace quorvel::ui
