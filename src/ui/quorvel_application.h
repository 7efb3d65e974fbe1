#pragma once
// The application object: the last net for exceptions thrown from event
// handlers, slots and timer callbacks, which must never end the program.

#include <QApplication>

namespace quorvel::ui {

class QuorvelApplication : public QApplication {
 public:
  QuorvelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quorvel::ui
