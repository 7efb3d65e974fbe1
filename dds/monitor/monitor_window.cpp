/*
 * Reads the options, puts one DomainView in a main window and runs the Qt event loop. The theme
 * text is used twice: the window picks its own palette and splitter handle colour by it, and the
 * view gets it for its widgets. Closing the window stops the view before Qt handles the close
 * event.
 */
#include "monitor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QPalette>
#include <iostream>

#include "lib/command_line.h"
#include "monitor_widgets/termination.h"

namespace quorvel::monitor {

namespace {

// The message is joined into one string before it is written, since the sink is called from the
// discovery thread as well as the UI thread and separate insertions could interleave.
DomainView::ErrorSink standard_error_sink() {
  return [](const std::string& text) { std::cerr << "quorvel-dds-monitor: " + text + "\n" << std::flush; };
}

// Each number is one grey level from 0 to 255 used for red, green and blue alike, so 30 gives
// #1E1E1E.
void set_palette(QWidget* window, int window_bg, int text, int base, int alternate, int button) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(window_bg, window_bg, window_bg));
  palette.setColor(QPalette::WindowText, QColor(text, text, text));
  palette.setColor(QPalette::Base, QColor(base, base, base));
  palette.setColor(QPalette::AlternateBase, QColor(alternate, alternate, alternate));
  palette.setColor(QPalette::Text, QColor(text, text, text));
  palette.setColor(QPalette::Button, QColor(button, button, button));
  palette.setColor(QPalette::ButtonText, QColor(text, text, text));
  window->setPalette(palette);
}

}  // namespace

MonitorWindow::MonitorWindow(int domain_id_, int refresh_rate_hz, const QString& theme,
                             DomainView::ErrorSink on_error)
    : QMainWindow(nullptr), domain_id(domain_id_) {
  setWindowTitle(QString::fromUtf8("DDS Domain Monitor \u2014 Domain ") + QString::number(domain_id));
  resize(900, 600);
  view_ = new DomainView(domain_id, refresh_rate_hz, theme, theme == "Dark" ? "#333333" : "#DDDDDD",
                         on_error ? on_error : standard_error_sink());
  // The main window takes ownership of the view here, so view_ is never deleted by hand.
  setCentralWidget(view_);
  if (theme == "Light")
    apply_light_theme();
  else
    apply_dark_theme();
}

void MonitorWindow::apply_dark_theme() { set_palette(this, 30, 220, 25, 35, 45); }
void MonitorWindow::apply_light_theme() { set_palette(this, 240, 30, 255, 245, 230); }

void MonitorWindow::closeEvent(QCloseEvent* event) {
  // This can hold the UI thread while the discovery thread ends. The result is ignored, so the
  // window closes even after a timeout.
  view_->stop();
  QMainWindow::closeEvent(event);
}

int monitor_main(int argc, char** argv) {
  static const dds::CommandLine line(
      "quorvel-dds-monitor", "The DDS domain monitor: the topics, participants and live values of one domain.",
      {{"--domain", "DOMAIN", true, std::nullopt, "DDS domain to watch"},
       {"--rate", "HZ", true, std::string("10"), "refresh rate in hertz (1 to 30)"},
       {"--theme", "THEME", false, std::string("Dark"), "Dark or Light"}});
  dds::CommandLine::Result options;
  // A returned status becomes the exit code before a QApplication, and so a display, is needed.
  if (auto status = line.parse_or_report(argc, argv, options)) return *status;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvel DDS Domain Monitor");
  // Declared after app so that it is destroyed first: widgets must not outlive the application
  // object.
  MonitorWindow window(options.integer("--domain"), options.integer("--rate"),
                       QString::fromStdString(options.text("--theme")));
  desktop::close_on_termination_signals(&window);
  window.show();
  return app.exec();
}

}  // namespace quorvel::monitor
