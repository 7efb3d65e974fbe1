#pragma once
// Child processes started from argument lists (never through a shell), with
// pipes for their standard streams, a wait that can be shared between
// threads, and the kill of a whole process tree.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

// A failure to start, wait for or signal a process; the text is the
// operating system's ("[Errno 2] No such file or directory: 'uv'").
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operating system's words for `err`, as ProcessError carries them.
std::string errno_text(int err, const std::string& subject = {});

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=value" entries; none means the program's own environment.
  std::optional<std::vector<std::string>> environment;
  fs::path working_dir;  // empty: the program's own
  enum class Stream { Null, Pipe, Inherit };
  Stream stdin_mode = Stream::Null;
  Stream stdout_mode = Stream::Pipe;
  Stream stderr_mode = Stream::Pipe;
  bool stderr_to_stdout = false;
  // More of our descriptors the child gets, each at a number of its own
  // (source, target); given after the standard streams.
  std::vector<std::pair<int, int>> extra_fds;
  // The child leads a new session (and so a process group of its own) and
  // has no controlling terminal.
  bool new_session = false;
};

class ChildProcess {
 public:
  // Throws ProcessError when the program cannot be started.
  static std::shared_ptr<ChildProcess> start(const SpawnOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Our ends of the pipes (-1 when not piped); the caller may close them.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  void close_stdout();
  void close_stderr();

  // Blocks until the process has exited: its exit status, or the negative
  // number of the signal that ended it. Any thread may wait.
  int wait();
  // True once the process has exited; it is not reaped, so until wait() its
  // id (and the process group and session it leads) names no other process.
  bool has_exited() { return poll().has_value(); }
  // The exit code once exited, without blocking; nullopt while it runs.
  std::optional<int> poll();
  bool is_running() { return !poll().has_value(); }
  // Waits at most `timeout`; nullopt when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

  // Runs `fn` with the process id while the process has not been reaped,
  // so the id cannot name another process meanwhile. Not run once reaped.
  void with_live_pid(const std::function<void(pid_t)>& fn);
  void terminate();  // SIGTERM to this process only
  void kill();       // SIGKILL to this process only

 private:
  ChildProcess() = default;
  std::optional<int> peek_exit_locked();

  pid_t pid_ = -1;
  int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
  std::mutex mutex_;  // guards reaping against with_live_pid
  std::optional<int> exit_code_;
};

struct CapturedRun {
  int exit_code = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts the program, feeds it no input, collects both output streams
// concurrently (so a chatty child never stalls) and waits for its end. With a
// timeout, a child still running then is killed and `timed_out` set.
// `on_started` sees the process as soon as it runs (for a cancel).
CapturedRun run_captured(SpawnOptions options,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                         const std::function<void(const std::shared_ptr<ChildProcess>&)>&
                             on_started = nullptr);

// Splits a byte stream into lines: "\n", "\r\n" and a lone "\r" each end a
// line, which is handed over ending in "\n"; a last line without an end is
// handed over as it is by finish(). A line that grows past `max_piece`
// bytes without an end is handed over in pieces of about that size, without
// a line end (cut where no UTF-8 character is split), so an output that
// never ends a line is held back by no more than one piece.
class LineSplitter {
 public:
  static constexpr size_t DEFAULT_MAX_PIECE = size_t(64) << 10;
  explicit LineSplitter(size_t max_piece = DEFAULT_MAX_PIECE);
  // Hands over every line that `data` completes, and every piece of an
  // unfinished line that passed the bound.
  void feed(const char* data, size_t size, const std::function<void(std::string&)>& on_line);
  // The unfinished last line (maybe empty); the splitter starts afresh.
  std::string finish();

 private:
  void hand_on_pieces(const std::function<void(std::string&)>& on_line);

  size_t max_piece_;
  std::string line_;
  bool skip_newline_ = false;  // the "\n" of a "\r\n" whose "\r" ended a line
};

// Reads `fd` until end of stream or a read error, line by line (LineSplitter).
void read_lines(int fd, const std::function<void(const std::string&)>& on_line);

// All descendants of `pid` (children, their children, ...), parents before
// their children. Throws ProcessError "process no longer exists (pid=N)"
// when there is no such process.
std::vector<pid_t> list_descendants(pid_t pid);

// Kills (SIGKILL) `process` and all it started while it has not been reaped:
// its descendants first, then the process, then the members of its process
// group that left the parent chain (when it leads a group of its own).
void kill_process_tree(ChildProcess& process);

// The processes other than `leader` itself whose session or process group is
// `leader` (what a process that started a session of its own left behind).
std::vector<pid_t> list_session_members(pid_t leader);

// The processes (other than this one) that hold an end of the pipe that
// `fd` is one end of.
std::vector<pid_t> list_pipe_holders(int fd);

// The fields of /proc/<pid>/stat from the third (the state) on, or none when
// there is no such process.
std::optional<std::vector<std::string>> process_stat_fields(pid_t pid);

// The command name of a process ("sleep"), empty when it is gone.
std::string process_name(pid_t pid);

// The program's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Sets (or with nullopt removes) one variable of an environment list.
void set_environment_value(std::vector<std::string>& env, const std::string& name,
                           const std::optional<std::string>& value);
std::optional<std::string> environment_value(const std::vector<std::string>& env,
                                             const std::string& name);

// The first executable file named `name` in the folders of `search_path`
// (a colon-separated list, as PATH).
std::optional<fs::path> find_executable_on_path(const std::string& name,
                                                const std::string& search_path);

}  // namespace quorvel
