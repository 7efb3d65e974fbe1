// The run profiler's listing: calls, own and cumulative times per function in
// pstats' columns, its figures written with a point under every locale.

#include "services/run_profiler.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "locales.h"
#include "services/plugin_installer_internal.h"
#include "test_support.h"

namespace quorvel {
namespace {

void leaf() { QUORVEL_PROFILE_SCOPE("leaf"); }

void branch(int depth) {
  QUORVEL_PROFILE_SCOPE("branch");
  leaf();
  if (depth > 0) branch(depth - 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Under the C locale and under those that write a decimal comma, the listing
// keeps its columns and points, and so does the installer's text of a
// command that ran out of time.
TEST(RunProfiler, ListingFiguresHaveAPointUnderEveryLocale) {
  testing::TempDir folder;
  const std::regex heading(R"( {9}9 function calls in \d+\.\d{3} seconds)");
  const std::regex row(R"( {8}[36] +\d+\.\d{3} +\d+\.\d{3} +\d+\.\d{3} +\d+\.\d{3} run_profiler_test\.cpp:\d+\((leaf|branch)\))");
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(testing::use_locale_everywhere(locale, folder.path()));
    RunProfiler profiler;
    profiler.start();
    branch(2);
    leaf();
    leaf();
    leaf();
    profiler.stop();
    const auto lines = lines_of(profiler.render("calls"));
    ASSERT_EQ(lines.size(), 7u) << profiler.render("calls");
    EXPECT_TRUE(std::regex_match(lines[0], heading)) << lines[0];
    EXPECT_EQ(lines[2], "   Ordered by: call count");
    EXPECT_EQ(lines[4], "   ncalls  tottime  percall  cumtime  percall filename:lineno(function)");
    for (size_t at = 5; at < lines.size(); ++at) EXPECT_TRUE(std::regex_match(lines[at], row)) << lines[at];

    EXPECT_EQ(plugin_installer_internal::timeout_message({"uv", "sync"}, std::chrono::milliseconds(2500)),
              "Command '['uv', 'sync']' timed out after 2.5 seconds");
    EXPECT_EQ(plugin_installer_internal::timeout_message({"uv"}, std::chrono::milliseconds(30000)),
              "Command '['uv']' timed out after 30 seconds");
  }
  std::locale::global(std::locale::classic());
}

}  // namespace
}  // namespace quorvel
