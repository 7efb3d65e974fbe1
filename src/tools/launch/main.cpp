// quorvel-launch: runs one command so that the command's whole tree ends
// with it. The launcher makes itself a child subreaper, so every process the
// command starts, detached ones (double forks, new sessions) included, stays
// its descendant; once the command itself has exited, the rest get a short
// while to go by themselves and are then killed. SIGTERM, SIGINT and SIGHUP
// (a cancel, and the editor's own end through the parent-death signal) kill
// the tree at once.
//
//   quorvel-launch --parent <pid> --status-fd <fd> --drain-ms <ms> -- <program> [args...]
//
// On the status descriptor it writes one line as soon as it is known:
// "exited <status>", "signal <number>" or "error <errno>" (the program could
// not be started), and "stopped" when a signal ended the tree before the
// command exited. Its own exit status mirrors the command's. Small and free
// of any library but the C++ runtime.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

namespace {

int status_fd = -1;

void report(const std::string& line) {
  if (status_fd < 0) return;
  const std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(status_fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= size_t(n);
  }
}

// Every descendant of this process, from /proc: the parent of each process
// read from its stat line (after the command name, which may hold anything).
std::vector<pid_t> descendants() {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid <= 0 || *end != '\0') continue;
      char path[64];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buffer[1024];
      const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
      ::close(fd);
      if (got <= 0) continue;
      buffer[got] = '\0';
      const char* close = std::strrchr(buffer, ')');
      if (!close) continue;
      char state = 0;
      long parent = 0;
      if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) continue;
      children.emplace(pid_t(parent), pid_t(pid));
    }
    ::closedir(proc);
  }
  std::vector<pid_t> found{::getpid()};
  for (size_t i = 0; i < found.size(); ++i) {
    const auto range = children.equal_range(found[i]);
    for (auto it = range.first; it != range.second; ++it) found.push_back(it->second);
  }
  found.erase(found.begin());
  return found;
}

// Kills what is left of the tree until nothing is: a process forked while
// the others were killed is met in the next round, and the orphans of the
// killed come to this process (the subreaper) to be reaped.
void kill_tree() {
  for (;;) {
    for (pid_t pid : descendants()) ::kill(pid, SIGKILL);
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0 && errno == ECHILD) return;
  }
}

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int usage(const char* why) {
  std::fprintf(stderr, "quorvel-launch: %s\n", why);
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  long parent = -1;
  long drain_ms = 1000;
  int first = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      first = i + 1;
      break;
    }
    if (i + 1 >= argc) return usage("an option lacks its value");
    if (arg == "--parent")
      parent = std::strtol(argv[++i], nullptr, 10);
    else if (arg == "--status-fd")
      status_fd = int(std::strtol(argv[++i], nullptr, 10));
    else if (arg == "--drain-ms")
      drain_ms = std::strtol(argv[++i], nullptr, 10);
    else
      return usage(("unknown option " + arg).c_str());
  }
  if (first < 0 || first >= argc) return usage("no program given");
  if (status_fd >= 0) ::fcntl(status_fd, F_SETFD, FD_CLOEXEC);

  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, sig);
  // Blocked too: once the editor is gone, so is the status line's reader,
  // and a line written then would end the launcher before it ends the tree.
  // The command gets the mask it was started with.
  sigset_t blocked = handled;
  sigaddset(&blocked, SIGPIPE);
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The editor gone, by any means: the tree goes too.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (parent > 0 && ::getppid() != pid_t(parent)) {
    report("stopped");
    return 143;
  }

  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report("error " + std::to_string(errno));
    return 127;
  }
  const pid_t command = ::fork();
  if (command < 0) {
    report("error " + std::to_string(errno));
    return 127;
  }
  if (command == 0) {
    ::close(exec_pipe[0]);
    ::prctl(PR_SET_PDEATHSIG, 0);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execvp(argv[first], argv + first);
    const int error = errno;
    (void)!::write(exec_pipe[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(exec_pipe[1]);
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  // The output is the tree's: once the command and what it left have let
  // go of it, its reader sees its end.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd : {0, 1, 2}) ::dup2(null, fd);
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    report("error " + std::to_string(exec_error));
    kill_tree();
    return 127;
  }

  int own_status = 0;
  bool command_ended = false;
  long long drain_until = 0;
  for (;;) {
    // Reap whatever has ended; the command's end is said at once.
    for (;;) {
      int status = 0;
      const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
      if (reaped <= 0) {
        if (reaped < 0 && errno == ECHILD && command_ended) return own_status;
        break;
      }
      if (reaped != command) continue;
      command_ended = true;
      drain_until = now_ms() + drain_ms;
      if (WIFSIGNALED(status)) {
        report("signal " + std::to_string(WTERMSIG(status)));
        own_status = 128 + WTERMSIG(status);
      } else {
        report("exited " + std::to_string(WEXITSTATUS(status)));
        own_status = WEXITSTATUS(status);
      }
    }
    long long wait_ms = 1000;
    if (command_ended) {
      wait_ms = drain_until - now_ms();
      if (wait_ms <= 0) {
        kill_tree();
        return own_status;
      }
    }
    timespec timeout{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000) * 1000000};
    siginfo_t info{};
    const int sig = ::sigtimedwait(&handled, &info, &timeout);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      if (!command_ended) report("stopped");
      kill_tree();
      return command_ended ? own_status : 128 + sig;
    }
  }
}
