#include "foundation/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "test_support.h"

namespace quorvel {
namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // Byte by byte, so a "\r" and its "\n" arrive in separate reads.
    for (char c : bytes) EXPECT_EQ(::write(fds[1], &c, 1), 1);
    ::close(fds[1]);
  });
  std::vector<std::string> lines;
  read_lines(fds[0], [&](const std::string& l) { lines.push_back(l); });
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(ReadLines, NormalisesLineEnds) {
  EXPECT_EQ(lines_of("a\nb\r\nc\rd\r\r\ne"),
            (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n", "\n", "e"}));
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  EXPECT_EQ(lines_of("only\n"), std::vector<std::string>{"only\n"});
}

TEST(ChildProcess, ExitCodesSignalsAndMissingPrograms) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "echo out; echo err >&2; exit 4"};
  auto r = run_captured(o);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  o.argv = {"/bin/sh", "-c", "kill -9 $$"};
  EXPECT_EQ(run_captured(o).exit_code, -9);

  o.argv = {"/no/such/program"};
  try {
    run_captured(o);
    FAIL() << "started a missing program";
  } catch (const ProcessError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '/no/such/program'");
  }

  o.argv = {"/bin/sleep", "1000"};
  r = run_captured(o, std::chrono::milliseconds(100));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -9);
}

TEST(ChildProcess, GroupKillAndReaping) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "sleep 1000 & echo $!; wait"};
  o.new_session = true;
  auto child = ChildProcess::start(o);
  // The whole session's group dies at once; the pipe then ends.
  read_lines(child->stdout_fd(), [&](const std::string&) {
    child->with_live_pid([](pid_t pid) { ::killpg(pid, SIGKILL); });
  });
  EXPECT_EQ(child->wait(), -9);
  EXPECT_FALSE(child->poll() == std::nullopt);
  // Once reaped, the id is no longer ours to signal.
  bool ran = false;
  child->with_live_pid([&](pid_t) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_THROW(list_descendants(999999999), ProcessError);
}

TEST(ChildProcess, ListsGrandchildren) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", "sh -c 'sleep 1000; true' & echo go; wait"};
  o.new_session = true;
  auto child = ChildProcess::start(o);
  char c;
  ASSERT_EQ(::read(child->stdout_fd(), &c, 1), 1);
  std::vector<pid_t> found;
  for (int i = 0; i < 500 && found.size() < 2; ++i) {
    found = list_descendants(child->pid());
    if (found.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(found.size(), 2u);  // the inner shell (or sleep) and its sleep
  child->with_live_pid([](pid_t pid) { ::killpg(pid, SIGKILL); });
  child->wait();
}

TEST(Environment, SetAndFind) {
  std::vector<std::string> env{"A=1", "PATHX=2"};
  set_environment_value(env, "A", "3");
  set_environment_value(env, "PATHX", std::nullopt);
  EXPECT_EQ(env, std::vector<std::string>{"A=3"});
  EXPECT_EQ(environment_value(env, "A"), "3");
  EXPECT_FALSE(environment_value(env, "B"));
}

}  // namespace
}  // namespace quorvel
