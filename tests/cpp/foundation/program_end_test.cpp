// The end of a program whose keyring thread is busy with the token store
// (quorvel-program-end-child): the end waits for that work, the process
// ends with status 0, and under the sanitizers with no report (a report
// ends the process with another status).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "foundation/child_process.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

std::string describe(const CapturedRun& run) {
  std::string text = run.timed_out               ? "still running after 120 s"
                     : run.exit_code >= 0 ? "exit status " + std::to_string(run.exit_code)
                                          : "ended by signal " + std::to_string(-run.exit_code);
  return text + "\n--- output:\n" + run.out + run.err;
}

std::string child_program() {
  return (fs::path(ctest_variable("QUORVEL_BUILD_DIR")) / "bin" / "quorvel-program-end-child").string();
}

class ProgramEndTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramEndTest, KeyringWorkUnderWayAtTheEndRunsToItsEndAndTheProgramEndsWithStatusZero) {
  TempDir folder;
  SpawnOptions options;
  options.argv = {child_program(), folder.path().string(), GetParam()};
  const CapturedRun run = run_captured(options, std::chrono::seconds(120));
  EXPECT_EQ(run.exit_code, 0) << describe(run);
  EXPECT_FALSE(run.timed_out) << describe(run);
  EXPECT_TRUE(fs::exists(folder.path() / "started")) << describe(run);
  EXPECT_TRUE(fs::exists(folder.path() / "finished")) << "the program ended before its keyring work\n"
                                                       << describe(run);
}

// Returning from main, and exit while the application object is there.
INSTANTIATE_TEST_SUITE_P(Ends, ProgramEndTest, ::testing::Values("app", "exit"));

// The end runs once, though the application object's end and exit both call
// it after a direct call: a thread is hurried once, at the first end, and a
// thread handed over after it is hurried and waited for at the hand-over.
TEST(ProgramEnd, TheEndRunsOnceAndAThreadHandedOverLaterIsEndedAtOnce) {
  TempDir folder;
  SpawnOptions options;
  options.argv = {child_program(), folder.path().string(), "once"};
  const CapturedRun run = run_captured(options, std::chrono::seconds(120));
  ASSERT_EQ(run.exit_code, 0) << describe(run);
  EXPECT_EQ(run.out,
            "first end: hurried 1 times, finished 1\n"
            "second end: hurried 1 times\n"
            "handed over after the end: hurried 1 times, finished 1\n"
            "third end: hurried 1 times\n"
            "at exit: hurried 1 and 1 times\n")
      << describe(run);
}

}  // namespace
}  // namespace quorvel::testing
