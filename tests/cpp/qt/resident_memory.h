#pragma once
// This process's resident memory, as the tests that bound the editor's
// memory read it.

#include <fstream>
#include <string>

namespace quorvel::testing {

// VmRSS of /proc/self/status in MiB (0 when it cannot be read).
inline double resident_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

}  // namespace quorvel::testing
