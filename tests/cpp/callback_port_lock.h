#pragma once
// The browser sign-in's callback port is fixed (8888), so tests that bind it
// take this machine-wide lock: test runs of several checkouts never meet there.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvel::testing {

class CallbackPortLock {
 public:
  CallbackPortLock() : fd_(::open("/tmp/quorvel-callback-port-8888.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CallbackPortLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CallbackPortLock(const CallbackPortLock&) = delete;
  CallbackPortLock& operator=(const CallbackPortLock&) = delete;

 private:
  int fd_;
};

}  // namespace quorvel::testing
