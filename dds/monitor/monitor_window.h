#pragma once
// The domain monitor's main window: one domain's live view (DomainView) in
// one of two palettes. Closing it stops the refresh and the discovery
// thread (waiting for the thread at most 2 s) before the window goes.

#include <QMainWindow>
#include <QString>

#include "monitor_widgets/domain_view.h"

class QCloseEvent;

namespace quorvel::monitor {

class MonitorWindow : public QMainWindow {
  Q_OBJECT
 public:
  // Discovery errors go to standard error, each text once.
  MonitorWindow(int domain_id, int refresh_rate_hz = 10, const QString& theme = "Dark",
                DomainView::ErrorSink on_error = {});

  const int domain_id;
  DomainView* view() const { return view_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void apply_dark_theme();
  void apply_light_theme();

  DomainView* view_ = nullptr;
};

// The program's entry: options, application, window, event loop.
int monitor_main(int argc, char** argv);

}  // namespace quorvel::monitor
