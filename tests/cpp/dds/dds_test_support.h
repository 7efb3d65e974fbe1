#pragma once
// Loopback-only DDS for the library's tests: the configuration file goes
// into CYCLONEDDS_URI before any participant is made, and each test program
// claims domain ids no other test process of this machine holds (a lock
// file per id, shared with the Python tests' claims).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/participant.h"

namespace quorvel::dds::testing {

inline void use_loopback_configuration() {
  static bool done = false;
  if (done) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path path = std::filesystem::path(tmp ? tmp : "/tmp") /
                                     ("cyclonedds-loopback-" + std::to_string(::getpid()) + ".xml");
  std::ofstream(path) << loopback_configuration();
  ::setenv("CYCLONEDDS_URI", ("file://" + path.string()).c_str(), 1);
  static std::filesystem::path written;
  written = path;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(written, ec);
  });
  done = true;
}

// A domain id of this process's own, held until it ends.
inline int claim_domain() {
  use_loopback_configuration();
  const std::filesystem::path dir = "/tmp/quorvel-dds-domains";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0777);
  const int span = 230;
  const int start = int(::getpid() % span);
  for (int step = 0; step < span; ++step) {
    const int domain = 1 + (start + step) % span;
    const std::string file = (dir / ("domain-" + std::to_string(domain) + ".lock")).string();
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return domain;  // fd stays open: the claim holds
    ::close(fd);
  }
  throw std::runtime_error("every DDS domain id of the tests is in use");
}

inline bool wait_until(const std::function<bool()>& done, int limit_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvel::dds::testing
