#pragma once
// A Python interpreter the tests start that loads the project's instrumented
// modules (the DDS module, say). In the sanitizer build it needs the
// sanitizer runtimes preloaded, which no other program the tests start gets;
// tests/CMakeLists.txt names them in QUORVEL_SANITIZER_PRELOAD. Elsewhere
// these change nothing.

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::testing {

// The runtimes to preload, or empty.
inline std::string sanitizer_runtimes() {
  const char* runtimes = std::getenv("QUORVEL_SANITIZER_PRELOAD");
  return runtimes ? runtimes : "";
}

// This process's environment for such an interpreter, as "NAME=value".
inline std::vector<std::string> instrumented_python_environment() {
  const std::string runtimes = sanitizer_runtimes();
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!runtimes.empty() && text.starts_with("LD_PRELOAD=")) continue;
    env.push_back(text);
  }
  if (!runtimes.empty()) env.push_back("LD_PRELOAD=" + runtimes);
  return env;
}

}  // namespace quorvel::testing
