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
  LineSplitter splitter;
  // Each line without its end ("\n", "\r\n" or a lone "\r"); a line too
  // long for one piece comes as several, the last one with the end.
  const std::function<void(std::string&)> hand_over = [&](std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    on_line(line);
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
        splitter.feed(buffer, size_t(got), hand_over);
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    if (!result.timed_out && !child->wait_for(milliseconds(left()))) result.timed_out = true;
    if (result.timed_out) kill_process_tree(*child);
    if (const std::string rest = splitter.finish(); !rest.empty()) on_line(rest);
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
