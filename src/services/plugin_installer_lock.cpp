// The installer lock: an in-process mutex and a lock file in the
// environment folder, re-entrant per thread, and how a thread waits for it
// (InstallerLockWait).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

constexpr const char* LOCK_FILE_NAME = ".plugin_installer.lock";

// The lock is re-entrant per thread through `lock_depth`; the mutex and the
// lock file's descriptor belong to the thread whose depth is not zero.
std::mutex& environment_mutex() {
  static std::mutex mutex;
  return mutex;
}
thread_local int lock_depth = 0;
int lock_file_fd = -1;
thread_local const InstallerLockWait* current_lock_wait = nullptr;

// How often a waiting thread looks again (and at its cancel flag).
constexpr milliseconds LOCK_POLL{50};

}  // namespace

InstallerLockWait::InstallerLockWait(Options options) : options_(std::move(options)), outer_(current_lock_wait) {
  if (options_.timeout) deadline_ = std::chrono::steady_clock::now() + *options_.timeout;
  current_lock_wait = this;
}

InstallerLockWait::~InstallerLockWait() { current_lock_wait = outer_; }

const InstallerLockWait* InstallerLockWait::current() { return current_lock_wait; }

PluginInstaller::Lock::Lock(const PluginInstaller& owner) {
  if (lock_depth > 0) {
    ++lock_depth;
    return;
  }
  acquire(owner.uv_project_dir() / LOCK_FILE_NAME);
  lock_depth = 1;
}

PluginInstaller::Lock::~Lock() {
  if (--lock_depth > 0) return;
  if (lock_file_fd >= 0) {
    ::flock(lock_file_fd, LOCK_UN);
    ::close(lock_file_fd);
    lock_file_fd = -1;
  }
  environment_mutex().unlock();
}

// Never blocks in a system call: another installation may hold the lock
// for minutes, and a waiting thread must be able to say so and give up.
void PluginInstaller::Lock::acquire(const fs::path& file) {
  const InstallerLockWait* wait = InstallerLockWait::current();
  bool announced = false;
  for (;;) {
    if (environment_mutex().try_lock()) {
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
      // No folder yet (or no file locks there): the in-process lock still holds.
      if (fd < 0) break;
      int locked = -1;
      do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      if (locked == 0 || errno != EWOULDBLOCK) {
        if (locked == 0)
          lock_file_fd = fd;
        else
          ::close(fd);
        break;
      }
      ::close(fd);
      environment_mutex().unlock();
    }
    if (!announced) {
      announced = true;
      if (wait && wait->options().on_wait) wait->options().on_wait(true);
    }
    if (wait && wait->options().cancelled && wait->options().cancelled())
      throw InstallerBusyError(INSTALLER_WAIT_CANCELLED_TEXT, true);
    if (wait && wait->deadline() && std::chrono::steady_clock::now() >= *wait->deadline())
      throw InstallerBusyError("Another installation is still running: gave up waiting for it after " +
                                   seconds_text(*wait->options().timeout) + " seconds.",
                               false);
    std::this_thread::sleep_for(LOCK_POLL);
  }
  if (announced && wait && wait->options().on_wait) {
    try {
      wait->options().on_wait(false);
    } catch (...) {
      Lock::release_after_failure();
      throw;
    }
  }
}

void PluginInstaller::Lock::release_after_failure() {
  if (lock_file_fd >= 0) {
    ::flock(lock_file_fd, LOCK_UN);
    ::close(lock_file_fd);
    lock_file_fd = -1;
  }
  environment_mutex().unlock();
}

}  // namespace quorvel
