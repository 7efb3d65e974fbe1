// The reader of a graph's output and report channel, on real pipes and a
// real child process: reports come whole line by line, one past the bound
// is dropped and named by its size without holding back the next, and an
// output stream whose reading fails is told, not taken for its end.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/child_process.h"
#include "services/run_output.h"

namespace quorvel {
namespace {

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_write();
    ::close(read_end);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// `true` as the graph: it has ended once its pipes are read.
std::shared_ptr<ChildProcess> short_child() {
  SpawnOptions options;
  options.argv = {"/bin/true"};
  options.stdin_mode = SpawnOptions::Stream::Null;
  return ChildProcess::start(options);
}

RunOutputOptions options_for(const std::shared_ptr<ChildProcess>& child) {
  RunOutputOptions o;
  o.pid = child->pid();
  o.has_exited = [child] { return child->has_exited(); };
  o.emit = [](std::string&, bool) {};
  return o;
}

TEST(RunOutput, ReportsComeWholeAndAnOverlongOneIsNamed) {
  Pipe reports;
  // Written before the reader starts, past what one read takes: a record
  // cut over reads, one over the bound, one after it, one without an end.
  const std::string big(MAX_REPORT_BYTES + 10, 'x');
  const std::string written = "{\"a\": 1}\n" + big + "\n" + std::string(60000, 'y') + "\n{\"b\": 2}\nrest";
  std::thread writer([&] {
    for (size_t at = 0; at < written.size();) at += size_t(::write(reports.write_end, written.data() + at, written.size() - at));
    reports.close_write();
  });
  auto child = short_child();
  RunOutputOptions o = options_for(child);
  o.report_fd = reports.read_end;
  o.grace = std::chrono::seconds(60);  // the channel ends with its writer
  std::vector<std::string> lines;
  std::vector<size_t> overlong;
  o.on_report = [&](const std::string& line) { lines.push_back(line); };
  o.on_overlong_report = [&](size_t bytes) { overlong.push_back(bytes); };
  pump_run_output(o);
  writer.join();
  child->wait();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"a\": 1}");
  EXPECT_TRUE(lines[1] == std::string(60000, 'y')) << lines[1].size() << " bytes";
  EXPECT_EQ(lines[2], "{\"b\": 2}");
  EXPECT_EQ(overlong, std::vector<size_t>{big.size()});
}

TEST(RunOutput, AStreamWhoseReadingFailsIsTold) {
  // A folder reads as an error, never as an end.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  Pipe errors;
  errors.close_write();
  auto child = short_child();
  RunOutputOptions o = options_for(child);
  o.stdout_fd = folder;
  o.stderr_fd = errors.read_end;
  const RunOutputResult result = pump_run_output(o);
  child->wait();
  ::close(folder);
  ASSERT_EQ(result.read_failures.size(), 1u);
  EXPECT_EQ(result.read_failures[0].first, "stdout");
  EXPECT_EQ(result.read_failures[0].second, "Is a directory");
}

}  // namespace
}  // namespace quorvel
