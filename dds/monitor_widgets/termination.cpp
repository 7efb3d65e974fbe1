/*
 * Turns the two signals into an ordinary close of the window. The handler just writes a byte into
 * a socket pair, because little else is allowed inside a signal handler, and a notifier on the
 * other end closes the window from the event loop.
 */
#include "termination.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

namespace quorvel::desktop {

namespace {

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

void close_on_termination_signals(QWidget* window) {
  if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
  ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, window);
  QPointer<QWidget> target = window;
  QObject::connect(notifier, &QSocketNotifier::activated, window, [target] {
    char buffer[16];
    // Reads up to 16 waiting bytes at once, so signals in quick succession can share one close.
    ssize_t ignored = ::read(signal_pipe[0], buffer, sizeof buffer);
    (void)ignored;
    if (target) target->close();
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace quorvel::desktop
