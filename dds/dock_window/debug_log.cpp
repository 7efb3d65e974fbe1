#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace quorvel::dock {

namespace {

std::mutex log_mutex;

std::string user_data_folder() {
  // The editor's data folder, named by the editor that started the graph.
  const char* chosen = std::getenv("QUORVEL_USER_DATA_PATH");
  if (chosen && *chosen == '/') return chosen;
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? home : ".";
  return base + "/.local/share/Harvolinde";
}

// Makes each missing folder of `path` with mode 0700.
void make_private_folders(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

// Opens the log for appending only when what is there is our regular file.
int open_safely(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void rotate_if_large(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (std::size_t(st.st_size) < LOG_SIZE_LIMIT) return;
  ::rename(path.c_str(), (path + ".1").c_str());
}

}  // namespace

const std::string& debug_log_path() {
  static const std::string path = [] {
    const std::string folder = user_data_folder() + "/logs";
    make_private_folders(folder);
    return folder + "/dock_window_debug.log";
  }();
  return path;
}

void dock_log(const std::string& message) {
  try {
    std::lock_guard lock(log_mutex);
    const std::string& path = debug_log_path();
    rotate_if_large(path);
    const int fd = open_safely(path);
    if (fd < 0) return;
    const std::string line = message + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      done += std::size_t(n);
    }
    ::close(fd);
  } catch (...) {
    // A message that cannot be logged is dropped; the caller goes on.
  }
}

int open_log_descriptor() {
  std::lock_guard lock(log_mutex);
  return open_safely(debug_log_path());
}

}  // namespace quorvel::dock
