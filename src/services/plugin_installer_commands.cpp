// The installer's child processes: a command run in a session of its own
// with its output handed over line by line and its whole tree killed at its
// time-out, and a command judged by its exit status alone.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/child_process.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel::plugin_installer_internal {

StreamedRun run_streamed(SpawnOptions options, milliseconds timeout,
                         const std::function<void(const std::string&)>& on_line) {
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
  StreamedRun result;
  std::string pending;
  // "\n", "\r\n" and a lone "\r" end a line; a "\r" at the end of what has
  // arrived waits for the next read, which may bring its "\n".
  auto hand_over = [&](bool at_end) {
    size_t start = 0;
    for (;;) {
      const size_t cut = pending.find_first_of("\r\n", start);
      if (cut == std::string::npos) break;
      if (pending[cut] == '\r' && cut + 1 == pending.size() && !at_end) break;
      on_line(pending.substr(start, cut - start));
      start = cut + 1;
      if (pending[cut] == '\r' && start < pending.size() && pending[start] == '\n') ++start;
    }
    pending.erase(0, start);
    if (at_end && !pending.empty()) {
      on_line(pending);
      pending.clear();
    }
  };
  try {
    const int fd = child->stdout_fd();
    for (;;) {
      const long long wait_ms = left();
      if (wait_ms == 0) {
        result.timed_out = true;
        break;
      }
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, int(std::min<long long>(wait_ms, 1000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        pending.append(buffer, size_t(got));
        hand_over(false);
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    if (!result.timed_out && !child->wait_for(milliseconds(left()))) result.timed_out = true;
    if (result.timed_out) kill_process_tree(*child);
    hand_over(true);
  } catch (...) {
    // A failing callback: the command does not outlive the operation.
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
  QuietRun run;
  const StreamedRun r = run_streamed(options, timeout, [&](const std::string& line) { run.output += line + "\n"; });
  if (r.timed_out) throw CommandTimeoutError(timeout_message(cmd, timeout), run.output);
  run.exit_code = r.exit_code;
  return run;
}

}  // namespace quorvel::plugin_installer_internal
