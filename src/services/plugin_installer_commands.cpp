// The installer's child processes: a command run through the launcher, so
// that it ends with its own exit (what it left running gets a moment, then
// goes with it, however it detached), with its output handed over line by
// line and its whole tree killed at its time-out or when its operation is
// told to stop; and a command judged by its exit status alone.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/child_process.h"
#include "services/collected_output.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"
#include "services/run_paths.h"

namespace quorvel::plugin_installer_internal {

bool stop_requested() {
  const InstallerLockWait* wait = InstallerLockWait::current();
  return wait && wait->options().cancelled && wait->options().cancelled();
}

namespace {

// After the command's own end: how long what it left running may go on
// writing before the launcher ends it, and how much longer the output is
// read for what was written meanwhile.
constexpr milliseconds LEFTOVER_GRACE{1000};
constexpr milliseconds DRAIN_MARGIN{2000};
// How long a launcher told to stop may take to end its tree.
constexpr milliseconds STOP_WAIT{5000};

// The status descriptor the launcher writes to, at this number in it.
constexpr int STATUS_FD = 3;

// The launcher's line: "exited N", "signal N" (the command's end, as
// ChildProcess gives it: the status, or the negative signal number),
// "error N" (the program could not start: ProcessError).
std::optional<int> command_end_of(const std::string& line, const std::string& program) {
  const auto space = line.find(' ');
  const std::string word = line.substr(0, space);
  int value = 0;
  try {
    value = space == std::string::npos ? 0 : std::stoi(line.substr(space + 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (word == "exited") return value;
  if (word == "signal") return -value;
  if (word == "error") throw ProcessError(errno_text(value, program));
  return std::nullopt;
}

// Ends what is left of a command's tree: the launcher, told to stop, kills
// it all; a launcher that does not go in time, or a command run without
// one, is killed with its descendants and its session.
void end_tree(ChildProcess& child, bool launched) {
  if (launched) {
    child.terminate();
    if (child.wait_for(STOP_WAIT)) return;
  }
  kill_process_tree(child);
  child.with_live_pid([](pid_t pid) {
    for (pid_t member : list_session_members(pid)) ::kill(member, SIGKILL);
  });
}

}  // namespace

StreamedRun run_streamed(SpawnOptions options, milliseconds timeout,
                         const std::function<void(const std::string& piece, bool ends_line)>& on_piece) {
  options.stdout_mode = SpawnOptions::Stream::Pipe;
  options.stderr_to_stdout = true;
  options.new_session = true;
  const std::string program = options.argv.empty() ? std::string() : options.argv.front();
  // Through the launcher the command's tree ends with the command, however
  // it detached; without one (a tree that lacks it) the command runs as it is.
  const auto launcher = own_program_path(COMMAND_LAUNCHER_NAME);
  int status_fds[2] = {-1, -1};
  struct Closer {
    int* fds;
    ~Closer() {
      for (int k = 0; k < 2; ++k)
        if (fds[k] >= 0) ::close(fds[k]);
    }
  } closer{status_fds};
  if (launcher) {
    if (::pipe2(status_fds, O_CLOEXEC) != 0) throw ProcessError(errno_text(errno));
    // Handed over at a number of its own: a descriptor already at that
    // number would keep its close-on-exec mark.
    if (status_fds[1] == STATUS_FD) {
      const int moved = ::fcntl(status_fds[1], F_DUPFD_CLOEXEC, STATUS_FD + 1);
      if (moved < 0) throw ProcessError(errno_text(errno));
      ::close(status_fds[1]);
      status_fds[1] = moved;
    }
    options.extra_fds.push_back({status_fds[1], STATUS_FD});
    std::vector<std::string> argv{launcher->string(),       "--parent",   std::to_string(::getpid()),
                                  "--status-fd",            std::to_string(STATUS_FD), "--drain-ms",
                                  std::to_string(LEFTOVER_GRACE.count()), "--"};
    argv.insert(argv.end(), options.argv.begin(), options.argv.end());
    options.argv = std::move(argv);
  }
  auto child = ChildProcess::start(options);
  child->close_stdin();
  if (status_fds[1] >= 0) {
    ::close(status_fds[1]);
    status_fds[1] = -1;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  auto until = [](Clock::time_point when) {
    return std::max<long long>(0, std::chrono::duration_cast<milliseconds>(when - Clock::now()).count());
  };
  auto stop_if_asked = [] {
    if (stop_requested()) throw InstallCancelledError("cancelled before it ended");
  };
  StreamedRun result;
  LineSplitter splitter;
  // A line comes without its end ("\n", "\r\n" or a lone "\r"); a line too
  // long for one piece comes as several, the last one ending it.
  const std::function<void(std::string&)> hand_over = [&](std::string& line) {
    const bool ended = !line.empty() && line.back() == '\n';
    if (ended) line.pop_back();
    on_piece(line, ended);
  };
  // The command's own end (its status, or the negative signal number):
  // from then on its output is read for a bounded while only.
  std::optional<int> command_end;
  Clock::time_point drain_until;
  auto note_end = [&](int code) {
    command_end = code;
    drain_until = Clock::now() + LEFTOVER_GRACE + DRAIN_MARGIN;
  };
  try {
    const int out = child->stdout_fd();
    bool out_open = true;
    bool status_open = status_fds[0] >= 0;
    std::string status_text;
    // Big reads: a command may print hundreds of megabytes.
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
      stop_if_asked();
      if (until(deadline) == 0) {
        result.timed_out = true;
        break;
      }
      if (command_end && (!out_open || until(drain_until) == 0)) break;
      if (!launcher && !command_end && child->has_exited()) {
        note_end(*child->poll());
        continue;
      }
      // A launcher that ends without a word: its own status stands for it.
      if (launcher && !status_open && !command_end) {
        if (const auto code = child->wait_for(milliseconds(std::min<long long>(until(deadline), 100)))) note_end(*code);
        continue;
      }
      pollfd fds[2];
      nfds_t count = 0;
      int out_index = -1, status_index = -1;
      if (out_open) {
        out_index = int(count);
        fds[count++] = {out, POLLIN, 0};
      }
      if (status_open) {
        status_index = int(count);
        fds[count++] = {status_fds[0], POLLIN, 0};
      }
      // Short enough that a cancel, and a command's end without a launcher,
      // are seen at once.
      long long wait_ms = std::min<long long>(until(deadline), 100);
      if (command_end) wait_ms = std::min(wait_ms, until(drain_until));
      if (count == 0) {
        // Its output has ended; the command still runs.
        if (const auto code = child->wait_for(milliseconds(wait_ms))) note_end(*code);
        continue;
      }
      const int n = ::poll(fds, count, int(wait_ms));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw ProcessError(errno_text(errno));
      if (n == 0) continue;
      if (out_index >= 0 && fds[out_index].revents) {
        const ssize_t got = ::read(out, buffer.data(), buffer.size());
        if (got > 0)
          splitter.feed(buffer.data(), size_t(got), hand_over);
        else if (got == 0 || errno != EINTR)
          out_open = false;
      }
      if (status_index >= 0 && fds[status_index].revents) {
        char piece[128];
        const ssize_t got = ::read(status_fds[0], piece, sizeof piece);
        if (got > 0) {
          status_text.append(piece, size_t(got));
          for (size_t end; !command_end && (end = status_text.find('\n')) != std::string::npos;) {
            const std::string line = status_text.substr(0, end);
            status_text.erase(0, end + 1);
            if (const auto code = command_end_of(line, program)) note_end(*code);
          }
        } else if (got == 0 || errno != EINTR) {
          status_open = false;
        }
      }
    }
    if (std::string rest = splitter.finish(); !rest.empty()) on_piece(rest, true);
    if (result.timed_out) {
      end_tree(*child, bool(launcher));
    } else if (launcher) {
      // It ends what the command left once their while is over.
      if (!child->wait_for(LEFTOVER_GRACE + STOP_WAIT)) end_tree(*child, true);
    } else {
      end_tree(*child, false);
    }
  } catch (...) {
    // A cancel, or a failing callback: the command does not outlive the operation.
    end_tree(*child, bool(launcher));
    child->wait();
    throw;
  }
  child->close_stdout();
  const int own = child->wait();
  result.exit_code = command_end.value_or(own);
  return result;
}

QuietRun run_quietly(const std::vector<std::string>& cmd, const fs::path& cwd, milliseconds timeout,
                     const std::optional<std::vector<std::string>>& env) {
  SpawnOptions options;
  options.argv = cmd;
  options.working_dir = cwd;
  options.environment = env;
  options.stdin_mode = SpawnOptions::Stream::Pipe;  // closed at once
  CollectedOutput collected;
  const StreamedRun r =
      run_streamed(options, timeout, [&](const std::string& piece, bool ended) { collected.add(piece, ended); });
  collected.finish();
  if (r.timed_out) throw CommandTimeoutError(timeout_message(cmd, timeout), collected.text());
  return {r.exit_code, collected.text()};
}

}  // namespace quorvel::plugin_installer_internal
