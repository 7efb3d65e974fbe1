#pragma once
// A function-level profiler of the run thread: the controller's run steps
// open a Scope, and the report lists calls, own time and cumulative time per
// function, sorted by a key as Python's pstats listing is.

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

class RunProfiler {
 public:
  // Starts measuring the calling thread.
  void start();
  // Ends the measured span; scopes opened later are not counted.
  void stop();
  // The statistics listing sorted by `sort_by` ("cumulative"/"cumtime",
  // "tottime"/"time", "calls"/"ncalls", "name", "filename"/"file", "line").
  // Throws std::invalid_argument for another key.
  std::string render(const std::string& sort_by) const;

  // Counts one call of a function on the thread whose profiler is active.
  class Scope {
   public:
    Scope(const char* function, const char* file, int line);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunProfiler* profiler_;
    size_t index_ = 0;
    std::chrono::steady_clock::time_point start_;
    double child_seconds_ = 0;
    Scope* parent_ = nullptr;
  };

 private:
  struct Entry {
    std::string function, file;
    int line = 0;
    long calls = 0;
    double own = 0, cumulative = 0;
    int active = 0;  // recursion depth: only the outermost call adds cumulative time
  };
  size_t entry_for(const char* function, const char* file, int line);

  std::vector<Entry> entries_;
  std::map<std::string, size_t> index_;
  std::chrono::steady_clock::time_point started_;
  double total_seconds_ = 0;
  bool running_ = false;
};

#define QUORVEL_PROFILE_CONCAT2(a, b) a##b
#define QUORVEL_PROFILE_CONCAT(a, b) QUORVEL_PROFILE_CONCAT2(a, b)
#define QUORVEL_PROFILE_SCOPE(name)                                                      \
  ::quorvel::RunProfiler::Scope QUORVEL_PROFILE_CONCAT(quorvel_profile_scope_, __LINE__)( \
      name, __FILE__, __LINE__)

}  // namespace quorvel
