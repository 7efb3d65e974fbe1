#include "foundation/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "foundation/utf8.h"

extern char** environ;

namespace quorvel {

std::string errno_text(int err, const std::string& subject) {
  std::string text = "[Errno " + std::to_string(err) + "] " + std::strerror(err);
  if (!subject.empty()) text += ": '" + subject + "'";
  return text;
}

namespace {

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return status;
}

int decode_siginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1, write = -1;
  void open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ProcessError(errno_text(errno));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
};

// The ids of every process, from /proc.
std::vector<pid_t> all_process_ids() {
  std::vector<pid_t> ids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ids.push_back(pid_t(std::stol(name)));
  }
  return ids;
}

struct ProcessStat {
  pid_t ppid = 0, pgrp = 0, session = 0;
  char state = 0;
};

// Fields 3 to 6 of /proc/<pid>/stat.
std::optional<ProcessStat> read_stat(pid_t pid) {
  const auto fields = process_stat_fields(pid);
  if (!fields || fields->size() < 4 || (*fields)[0].empty()) return std::nullopt;
  ProcessStat result;
  try {
    result.state = (*fields)[0][0];
    result.ppid = pid_t(std::stol((*fields)[1]));
    result.pgrp = pid_t(std::stol((*fields)[2]));
    result.session = pid_t(std::stol((*fields)[3]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return result;
}

// The parent's map from process id to parent id, read from /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> map;
  for (pid_t pid : all_process_ids())
    if (auto stat = read_stat(pid)) map.emplace(stat->ppid, pid);
  return map;
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const SpawnOptions& options) {
  if (options.argv.empty() || options.argv[0].empty())
    throw ProcessError(errno_text(ENOENT, options.argv.empty() ? "" : options.argv[0]));
  using Stream = SpawnOptions::Stream;
  Pipe in, out, err;
  if (options.stdin_mode == Stream::Pipe) in.open();
  if (options.stdout_mode == Stream::Pipe) out.open();
  if (options.stderr_mode == Stream::Pipe && !options.stderr_to_stdout) err.open();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  auto setup = [&](Stream mode, int pipe_end, int target) {
    if (mode == Stream::Pipe && pipe_end >= 0)
      posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
    else if (mode == Stream::Null)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
  };
  setup(options.stdin_mode, in.read, 0);
  setup(options.stdout_mode, out.write, 1);
  if (options.stderr_to_stdout)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    setup(options.stderr_mode, err.write, 2);
  for (const auto& [source, target] : options.extra_fds)
    posix_spawn_file_actions_adddup2(&actions, source, target);
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    for (const auto& e : *options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  // A working folder that does not exist would be reported as a missing
  // program; name the folder instead.
  if (!options.working_dir.empty()) {
    struct stat st {};
    if (::stat(options.working_dir.c_str(), &st) != 0)
      throw ProcessError(errno_text(errno, options.working_dir.string()));
  }
  pid_t pid = -1;
  const bool search = options.argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                        : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  if (rc != 0) throw ProcessError(errno_text(rc, options.argv[0]));

  auto child = std::shared_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  std::swap(child->stdin_fd_, in.write);
  std::swap(child->stdout_fd_, out.read);
  std::swap(child->stderr_fd_, err.read);
  return child;
}

ChildProcess::~ChildProcess() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }
void ChildProcess::close_stdout() { close_fd(stdout_fd_); }
void ChildProcess::close_stderr() { close_fd(stderr_fd_); }

std::optional<int> ChildProcess::peek_exit_locked() {
  if (exit_code_) return exit_code_;
  siginfo_t info{};
  // WNOWAIT: the process stays a zombie until wait() reaps it under the
  // lock, so its id stays ours while another thread may signal it.
  if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == ECHILD) return exit_code_;
    return std::nullopt;
  }
  if (info.si_pid == 0) return std::nullopt;
  return decode_siginfo(info);
}

int ChildProcess::wait() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (exit_code_) return *exit_code_;
    }
    siginfo_t info{};
    int rc = ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (exit_code_) return *exit_code_;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
      exit_code_ = decode_status(status);
    } else if (rc == 0) {
      exit_code_ = decode_siginfo(info);
    } else {
      throw ProcessError(errno_text(errno));
    }
    return *exit_code_;
  }
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(mutex_);
  return peek_exit_locked();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (poll()) return wait();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::with_live_pid(const std::function<void(pid_t)>& fn) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return;
  fn(pid_);
}

void ChildProcess::terminate() {
  with_live_pid([](pid_t pid) { ::kill(pid, SIGTERM); });
}

void ChildProcess::kill() {
  with_live_pid([](pid_t pid) { ::kill(pid, SIGKILL); });
}

CapturedRun run_captured(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout,
                         const std::function<void(const std::shared_ptr<ChildProcess>&)>& on_started) {
  using Stream = SpawnOptions::Stream;
  if (options.stdout_mode != Stream::Null) options.stdout_mode = Stream::Pipe;
  if (options.stderr_mode != Stream::Null && !options.stderr_to_stdout)
    options.stderr_mode = Stream::Pipe;
  if (options.stdin_mode == Stream::Inherit) options.stdin_mode = Stream::Null;
  auto child = ChildProcess::start(options);
  if (on_started) on_started(child);
  child->close_stdin();

  CapturedRun result;
  const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                : std::chrono::steady_clock::time_point::max();
  struct Source {
    int fd;
    std::string* sink;
  };
  std::vector<Source> sources;
  if (child->stdout_fd() >= 0) sources.push_back({child->stdout_fd(), &result.out});
  if (child->stderr_fd() >= 0) sources.push_back({child->stderr_fd(), &result.err});
  while (!sources.empty()) {
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = int(std::min<long long>(left.count(), 1000 * 60));
    }
    std::vector<pollfd> fds;
    for (const auto& s : sources) fds.push_back({s.fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      char buffer[8192];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].sink->append(buffer, size_t(got));
      } else if (got == 0 || errno != EINTR) {
        sources.erase(sources.begin() + long(i));
      }
    }
  }
  if (result.timed_out) {
    child->kill();
  } else if (timeout) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!child->wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      result.timed_out = true;
      child->kill();
    }
  }
  result.exit_code = child->wait();
  return result;
}

LineSplitter::LineSplitter(size_t max_piece) : max_piece_(std::max<size_t>(max_piece, 4)) {}

void LineSplitter::hand_on_pieces(const std::function<void(std::string&)>& on_line) {
  size_t from = 0;
  std::string piece;
  while (line_.size() - from > max_piece_) {
    const size_t cut = utf8::cut_before(line_, from + max_piece_);
    piece.assign(line_, from, cut - from);
    from = cut;
    on_line(piece);
  }
  line_.erase(0, from);
}

void LineSplitter::feed(const char* data, size_t size, const std::function<void(std::string&)>& on_line) {
  const char* end = data + size;
  const char* p = data;
  if (skip_newline_ && p < end) {
    skip_newline_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    // Most lines are plain: find the next end in one scan.
    const char* stop = p;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    line_.append(p, size_t(stop - p));
    if (stop == end) break;
    if (line_.size() > max_piece_) hand_on_pieces(on_line);
    line_ += '\n';
    on_line(line_);
    line_.clear();
    p = stop + 1;
    if (*stop == '\r') {
      if (p == end) {
        skip_newline_ = true;
      } else if (*p == '\n') {
        ++p;
      }
    }
  }
  if (line_.size() > max_piece_) hand_on_pieces(on_line);
}

std::string LineSplitter::finish() {
  std::string rest;
  rest.swap(line_);
  skip_newline_ = false;
  return rest;
}

void read_lines(int fd, const std::function<void(const std::string&)>& on_line) {
  LineSplitter splitter;
  const std::function<void(std::string&)> forward = [&](std::string& line) { on_line(line); };
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    splitter.feed(buffer, size_t(got), forward);
  }
  const std::string rest = splitter.finish();
  if (!rest.empty()) on_line(rest);
}

std::vector<pid_t> list_descendants(pid_t pid) {
  std::error_code ec;
  if (!fs::exists(fs::path("/proc") / std::to_string(pid), ec))
    throw ProcessError("process no longer exists (pid=" + std::to_string(pid) + ")");
  const auto map = children_by_parent();
  std::vector<pid_t> result;
  std::vector<pid_t> frontier{pid};
  // Breadth first: every parent comes before its children.
  for (size_t i = 0; i < frontier.size(); ++i) {
    auto range = map.equal_range(frontier[i]);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == pid) continue;
      result.push_back(it->second);
      frontier.push_back(it->second);
    }
  }
  return result;
}

void kill_process_tree(ChildProcess& process) {
  process.with_live_pid([](pid_t pid) {
    try {
      for (pid_t child : list_descendants(pid)) ::kill(child, SIGKILL);
    } catch (const ProcessError&) {
    }
    ::kill(pid, SIGKILL);
    if (::getpgid(pid) == pid) ::killpg(pid, SIGKILL);
  });
}

std::optional<std::vector<std::string>> process_stat_fields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name in parentheses may hold blanks and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(std::move(field));
  return fields;
}

std::vector<pid_t> list_session_members(pid_t leader) {
  std::vector<pid_t> members;
  for (pid_t pid : all_process_ids()) {
    if (pid == leader) continue;
    auto stat = read_stat(pid);
    // A zombie holds nothing and cannot be killed any more.
    if (stat && stat->state != 'Z' && (stat->session == leader || stat->pgrp == leader)) members.push_back(pid);
  }
  return members;
}

std::vector<pid_t> list_pipe_holders(int fd) {
  struct stat own {};
  std::vector<pid_t> holders;
  if (::fstat(fd, &own) != 0 || !S_ISFIFO(own.st_mode)) return holders;
  const std::string wanted = "pipe:[" + std::to_string(own.st_ino) + "]";
  const pid_t self = ::getpid();
  for (pid_t pid : all_process_ids()) {
    if (pid == self) continue;
    std::error_code ec;
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec).string() == wanted) {
        holders.push_back(pid);
        break;
      }
    }
  }
  return holders;
}

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set_environment_value(std::vector<std::string>& env, const std::string& name,
                           const std::optional<std::string>& value) {
  const std::string prefix = name + "=";
  for (auto it = env.begin(); it != env.end();) {
    if (it->starts_with(prefix))
      it = env.erase(it);
    else
      ++it;
  }
  if (value) env.push_back(prefix + *value);
}

std::optional<std::string> environment_value(const std::vector<std::string>& env,
                                             const std::string& name) {
  const std::string prefix = name + "=";
  for (const auto& e : env)
    if (e.starts_with(prefix)) return e.substr(prefix.size());
  return std::nullopt;
}

std::optional<fs::path> find_executable_on_path(const std::string& name,
                                                const std::string& search_path) {
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    std::string folder = search_path.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const fs::path candidate = fs::path(folder) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace quorvel
