#pragma once
// Carries a graph process's output to the user-interface thread: both pipes
// are read in blocks on one thread, cut into whole lines (kept in the order
// they arrive across the two streams; a line that grows past 64 KiB without
// an end is handed on in pieces) and handed over in batches. While the UI
// thread still has two batches to show, reading pauses (the graph then
// waits on its full pipe), so the UI thread never falls behind by more than
// two batches however fast or in whatever shape the graph prints, and a
// Stop is seen at once.
//
// The run is over when the graph's own process has ended: what its pipes
// still hold is read, and a process outside the graph's tree that keeps a
// pipe open past a short grace is named, not waited for.
//
// A third pipe, when given, is the graph's report channel: whole lines of at
// most MAX_REPORT_BYTES each, handed on as they come; a longer one is read
// and dropped, and named by its size.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// The UI thread's receipts for batches, shared with the queued calls that
// give them (so a late receipt never reaches a finished run).
class OutputCredit {
 public:
  OutputCredit();
  ~OutputCredit();
  OutputCredit(const OutputCredit&) = delete;
  OutputCredit& operator=(const OutputCredit&) = delete;

  // UI thread: one batch has been shown.
  void receipt();
  int wake_fd() const { return wake_fd_; }
  int in_flight() const { return in_flight_; }
  void sent() { ++in_flight_; }
  void clear_wake();

 private:
  int wake_fd_ = -1;
  std::atomic<int> in_flight_{0};
};

struct RunOutputOptions {
  int stdout_fd = -1;
  int stderr_fd = -1;
  pid_t pid = -1;  // the graph's own process
  // Hands one piece (lines of one stream, in order; the last may lack its
  // end, which a later piece of the stream brings) to the UI thread.
  std::function<void(std::string& text, bool is_stderr)> emit;
  // After the pieces of a batch: posts `receipt` to the UI thread, behind
  // them. Empty: no pacing (the caller is the UI thread itself).
  std::function<void(std::function<void()> receipt)> post_receipt;
  // True once the graph's own process has exited (not reaped yet).
  std::function<bool()> has_exited;
  // Runs once, on this thread, when the graph's own process has exited.
  std::function<void()> on_exited;
  // The report channel's reading end (-1: none), and where its lines go
  // (without their line end); `on_overlong_report` gets the size of one
  // that passed the bound.
  int report_fd = -1;
  std::function<void(const std::string& line)> on_report;
  std::function<void(size_t bytes)> on_overlong_report;
  size_t batch_lines = 8192;
  size_t batch_bytes = size_t(1) << 20;
  // How long pipes may stay open after the graph's process has ended.
  std::chrono::milliseconds grace{500};
};

// A line of the report channel is at most this long.
inline constexpr size_t MAX_REPORT_BYTES = size_t(64) << 10;

struct RunOutputResult {
  // Processes outside the graph's tree that still held a pipe at the end.
  std::vector<pid_t> pipe_holders;
  // The output streams whose reading failed before their end ("stdout",
  // "stderr"), each with the system's reason: what came after is missing.
  std::vector<std::pair<std::string, std::string>> read_failures;
};

// Reads both pipes until they close, or until the graph's process has ended
// and the grace has passed. Runs on the calling thread.
RunOutputResult pump_run_output(const RunOutputOptions& options);

}  // namespace quorvel
