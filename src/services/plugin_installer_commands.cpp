// The installer's child processes: a command run in a session of its own
// with its output handed over line by line and its whole tree killed at its
// time-out or when its operation is told to stop, and a command judged by
// its exit status alone.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/child_process.h"
#include "services/collected_output.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel::plugin_installer_internal {

bool stop_requested() {
  const InstallerLockWait* wait = InstallerLockWait::current();
  return wait && wait->options().cancelled && wait->options().cancelled();
}

StreamedRun run_streamed(SpawnOptions options, milliseconds timeout,
                         const std::function<void(const std::string& piece, bool ends_line)>& on_piece) {
  options.stdout_mode = SpawnOptions::Stream::Pipe;
  options.stderr_to_stdout = true;
  options.new_session = true;
  auto child = ChildProcess::start(options);
  child->close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left = [&] {
    return std::max<long long>(
        0, std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count());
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
  try {
    const int fd = child->stdout_fd();
    // Big reads: a command may print hundreds of megabytes.
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
      stop_if_asked();
      const long long wait_ms = left();
      if (wait_ms == 0) {
        result.timed_out = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      // Short enough that a cancel is seen at once.
      const int n = ::poll(&p, 1, int(std::min<long long>(wait_ms, 100)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        splitter.feed(buffer.data(), size_t(got), hand_over);
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    // Its output has ended; the command may still run.
    while (!result.timed_out && !child->wait_for(milliseconds(std::min<long long>(left(), 100)))) {
      stop_if_asked();
      if (left() == 0) result.timed_out = true;
    }
    if (result.timed_out) kill_process_tree(*child);
    if (std::string rest = splitter.finish(); !rest.empty()) on_piece(rest, true);
  } catch (...) {
    // A cancel, or a failing callback: the command does not outlive the operation.
    kill_process_tree(*child);
    child->wait();
    throw;
  }
  child->close_stdout();
  result.exit_code = child->wait();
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
