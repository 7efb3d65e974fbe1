#pragma once
// What a test program needs of the environment CTest gives it. Started by
// hand without it, a program says which variables it lacks and ends with
// status 1 before any case runs: its cases would reach the user's own home
// folder, display and the maker's web service, or fail without saying why.
// C++17 and Qt-free: the Qt 5 programs use it too.

#include <cstdio>
#include <cstdlib>
#include <string>

// The names of the variables this program needs, separated by spaces; each
// test program gets its own definition from tests/test_needs.cmake.
extern const char* const quorvel_test_needs;

namespace quorvel::testing {

inline void say_what_ctest_gives(const char* program, const std::string& lacking) {
  std::fprintf(stderr,
               "%s: not set:%s. This test program runs under CTest, which sets them: "
               "ctest --test-dir <build folder> -R <test name>\n",
               program && *program ? program : "this test program", lacking.c_str());
  std::fflush(stderr);
}

// True when every variable of quorvel_test_needs is set; otherwise says
// which are not. Once it holds, the program's own children (the program
// started again in a mode of its own, some variables changed on purpose)
// are not checked again: they inherit the mark.
inline bool has_ctest_environment(const char* program) {
  constexpr const char* CHECKED = "QUORVEL_TEST_ENVIRONMENT_CHECKED";
  if (const char* checked = std::getenv(CHECKED); checked && *checked) return true;
  std::string lacking;
  const std::string needs = quorvel_test_needs;
  for (std::size_t at = 0; at < needs.size();) {
    const std::size_t end = needs.find(' ', at);
    const std::string name = needs.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? needs.size() : end + 1;
    if (name.empty()) continue;
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) lacking += " " + name;
  }
  if (lacking.empty()) {
    ::setenv(CHECKED, "1", 1);
    return true;
  }
  say_what_ctest_gives(program, lacking);
  return false;
}

// The value of a variable the program needs; where it is not set (a caller
// that got past the check above), the program ends with status 1 naming it.
// It ends at once: a test function may not throw (QtTest aborts on it), and
// exit handlers would run under live windows.
inline const char* needed_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  say_what_ctest_gives(nullptr, std::string(" ") + name);
  std::fflush(stdout);
  std::_Exit(1);
}

// A test run's exit status: 0 when every case passed, 1 otherwise (QtTest
// returns the number of failures, which a caller could take for a signal).
inline int verdict(int failures) { return failures == 0 ? 0 : 1; }

}  // namespace quorvel::testing
