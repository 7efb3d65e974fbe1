/*
 * Checks, with real pipes and /bin/sh children, how output is cut into lines and how a child
 * process is run, killed, reaped and searched for descendants. The line tests go through two
 * helpers that turn bytes into a list, one over a pipe and one straight into the splitter, so a
 * case is just input and expected pieces. The process tests fill in a SpawnOptions and either
 * capture the whole run or hold the child while it lives.
 */
#include "foundation/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "test_support.h"

namespace quorvel {
namespace {

std::vector<std::string> lines_of(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The bytes come from a second thread because a pipe holds only so much: writing them all first
  // could block with nobody reading. Closing the write end is what lets read_lines return.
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
  // In "d\r\r\ne" the first \r ends "d", and the second pairs with \n into one end, which leaves
  // an empty line between. The final "e" has no line end and gets none added.
  EXPECT_EQ(lines_of("a\nb\r\nc\rd\r\r\ne"),
            (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n", "\n", "e"}));
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  EXPECT_EQ(lines_of("only\n"), std::vector<std::string>{"only\n"});
}

// What a splitter with a bound of 8 bytes hands over for `bytes` fed in
// `chunk`-byte reads, then the rest at the end.
std::vector<std::string> pieces_of(const std::string& bytes, size_t chunk) {
  LineSplitter splitter(8);
  std::vector<std::string> pieces;
  const std::function<void(std::string&)> keep = [&](std::string& piece) { pieces.push_back(piece); };
  // The last read is cut to what is left: 10 bytes in threes are fed as 3, 3, 3 and 1. For bytes
  // that are not empty, chunk must be above 0 or the loop never moves on.
  for (size_t at = 0; at < bytes.size(); at += chunk)
    splitter.feed(bytes.data() + at, std::min(chunk, bytes.size() - at), keep);
  if (std::string rest = splitter.finish(); !rest.empty()) pieces.push_back(rest);
  return pieces;
}

TEST(LineSplitter, AnUnfinishedLineIsHandedOnInPiecesPastTheBound) {
  using Pieces = std::vector<std::string>;
  // "é" is two bytes, "€" three: a piece never ends inside one.
  struct Case {
    const char* name;
    std::string bytes;
    Pieces pieces;
  };
  // In the split character case "é" would fill bytes 8 and 9, so the first piece stops after 7.
  // The next takes 2 + 3 + 3 = 8 bytes, exactly the bound, and the last "€" is left for finish().
  const Case cases[] = {
      {"lines within the bound stay whole", "12345678\nab\n", {"12345678\n", "ab\n"}},
      {"a long line comes in pieces, its end with the last", "abcdefghijklmnopq\nz\n",
       {"abcdefgh", "ijklmnop", "q\n", "z\n"}},
      {"no line end at all", "abcdefghijklmnopqrst", {"abcdefgh", "ijklmnop", "qrst"}},
      {"a carriage return per update ends each", "10%\r20%\r30%", {"10%\n", "20%\n", "30%"}},
      {"a character is never split", "abcdefg\xc3\xa9xyz\xe2\x82\xac\xe2\x82\xac",
       {"abcdefg", "\xc3\xa9xyz\xe2\x82\xac", "\xe2\x82\xac"}},
      {"bytes that are no UTF-8 are cut at the bound", "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80",
       {"\x80\x80\x80\x80\x80\x80\x80\x80", "\x80\x80"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the reads: at once, byte by byte, in threes.
    for (size_t chunk : {c.bytes.size(), size_t(1), size_t(3)}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(pieces_of(c.bytes, chunk), c.pieces);
    }
  }
}

TEST(LineSplitter, HoldsNoMoreThanAPieceOfAnEndlessLine) {
  LineSplitter splitter;  // 64 KiB
  const std::string block(100000, 'x');
  size_t handed = 0, largest = 0;
  const std::function<void(std::string&)> count = [&](std::string& piece) {
    handed += piece.size();
    largest = std::max(largest, piece.size());
  };
  for (int k = 0; k < 200; ++k) splitter.feed(block.data(), block.size(), count);  // 20 MB, no line end
  EXPECT_EQ(largest, LineSplitter::DEFAULT_MAX_PIECE);
  const size_t held = splitter.finish().size();
  EXPECT_LE(held, LineSplitter::DEFAULT_MAX_PIECE);
  // Pieces handed over and the rest still held must add up to the 20,000,000 bytes fed, so none is
  // lost or handed over twice.
  EXPECT_EQ(handed + held, 200 * block.size());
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

  // A child killed at the time limit also ends with -9, like the one above that killed itself, so
  // timed_out is what tells the two apart.
  o.argv = {"/bin/sleep", "1000"};
  r = run_captured(o, std::chrono::milliseconds(100));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -9);
}

TEST(ChildProcess, GroupKillAndReaping) {
  SpawnOptions o;
  // The shell prints only after it has started sleep, so the first line proves both processes
  // exist. Sleep inherits the output pipe: killing the shell alone would keep the pipe open and
  // read_lines waiting.
  o.argv = {"/bin/sh", "-c", "sleep 1000 & echo $!; wait"};
  // The child leads its own process group this way, which is what makes its pid valid for killpg.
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
  // The trailing "true" gives the inner shell something to do after sleep, so it stays as sleep's
  // parent.
  o.argv = {"/bin/sh", "-c", "sh -c 'sleep 1000; true' & echo go; wait"};
  o.new_session = true;
  auto child = ChildProcess::start(o);
  char c;
  ASSERT_EQ(::read(child->stdout_fd(), &c, 1), 1);
  std::vector<pid_t> found;
  // "go" may be printed before the inner shell has started its sleep, so the list is asked for
  // again every 10 ms, for about 5 seconds at most.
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
  // No value means the entry is removed, not set to an empty text.
  set_environment_value(env, "PATHX", std::nullopt);
  EXPECT_EQ(env, std::vector<std::string>{"A=3"});
  EXPECT_EQ(environment_value(env, "A"), "3");
  EXPECT_FALSE(environment_value(env, "B"));
}

}  // namespace
}  // namespace quorvel
