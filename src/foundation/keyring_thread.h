#pragma once
// The one thread of the process on which the token stores meet the system
// keyring. A keyring call may wait on a prompt (a locked keyring's unlock, a
// new keyring's password) for as long as the user takes to answer, or for
// ever where nobody can see it; on this thread that wait holds up no one,
// and start-up never asks the keyring on the user-interface thread. The
// keyring's client library is used from this one thread only.
//
// The program's end stops it: the work posted before runs, keyring waits
// then under way or begun later end at once (their calls fail), and the end
// waits for the thread, so no work runs while static objects go.

#include <functional>

class QEventLoop;
class QThread;

namespace quorvel {

class KeyringThread {
 public:
  // Started on first use; lives for the process.
  static KeyringThread& instance();

  // Runs `work` there, after everything posted before it; returns at once.
  void post(std::function<void()> work);

  // Runs `work` there and waits until it has run. The user-interface thread
  // processes its events meanwhile (as a keyring call always let it); other
  // threads block. Returns false when the wait ended first: the program's
  // event loops were told to end, or the program's end has begun. `work`
  // may then still run later, so it keeps what it needs by value.
  bool run_and_wait(std::function<void()> work);

  // Whether the caller runs on the keyring thread.
  bool is_current() const;

  // On the keyring thread: runs `loop` until it is quit or the program's
  // end comes (at once when it has begun already).
  void wait_here(QEventLoop& loop);

 private:
  KeyringThread();
  void queue(std::function<void()> work);
  void stop();
  QThread* thread_ = nullptr;
};

}  // namespace quorvel
