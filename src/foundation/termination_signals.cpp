/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop through a pipe held in
 * file-level state. The constructor opens the pipe before it installs the handler, and the
 * destructor restores the defaults before it closes the pipe.
 */
#include "foundation/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace quorvel {
namespace {

constexpr int HANDLED[] = {SIGTERM, SIGINT};
int pipe_fds[2] = {-1, -1};

// Async-signal-safe: one write, errno kept.
extern "C" void on_termination_signal(int number) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (pipe_fds[1] >= 0) (void)!::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (pipe_fds[0] >= 0) throw std::logic_error("termination signals are already handled");
  // Non-blocking on both ends: a full pipe cannot hang the handler, and read_signals stops once
  // the pipe is drained.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe for termination signals");
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { read_signals(); });
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : HANDLED) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  for (int number : HANDLED) ::signal(number, SIG_DFL);
  // Goes before the descriptor it watches is closed.
  delete notifier_;
  for (int& fd : pipe_fds) {
    ::close(fd);
    // Lets a later object pass the constructor's check.
    fd = -1;
  }
}

void TerminationSignals::read_signals() {
  unsigned char numbers[16];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], numbers, sizeof numbers)) > 0)
    for (ssize_t k = 0; k < got; ++k) Q_EMIT termination_requested(numbers[k]);
}

}  // namespace quorvel
