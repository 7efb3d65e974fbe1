#pragma once
// SIGTERM and SIGINT delivered as a Qt signal on the thread that made the
// object (the UI thread), so the program can end as its Exit does. The
// handler itself only writes the signal's number into a pipe; a socket
// notifier reads it in the event loop.

#include <QObject>

class QSocketNotifier;

namespace quorvel {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; one object at a time in a process.
  explicit TerminationSignals(QObject* parent = nullptr);
  // Puts the default handlers back.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 Q_SIGNALS:
  void termination_requested(int signal_number);

 private:
  void read_signals();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorvel
