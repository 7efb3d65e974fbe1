#pragma once
// The application object: installs the editor's canvas item makers, gives
// the program its look from the theme, has big freed blocks go back to the
// system, and is the last net for exceptions thrown from event handlers,
// slots and timer callbacks, which must never end the program.

#include <QApplication>

namespace quorvel::ui {

class QuorvelApplication : public QApplication {
 public:
  QuorvelApplication(int& argc, char** argv);
  // The Fusion style, the palette from the theme's global.colors.palette
  // and the theme's style sheet: what the program entry gives the editor,
  // and what the benchmarks and the assembled-editor tests give theirs.
  void apply_theme_look();
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace quorvel::ui
