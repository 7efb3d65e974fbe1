#pragma once
// The test-automation server as the main window sees it: made and started
// while the window is built (test mode only), it serves calls only once
// open_for_calls() has been called at the very end of construction.

#include <string>

namespace quorvel::ui {

class TestingServer {
 public:
  virtual ~TestingServer() = default;
  virtual void start() = 0;
  virtual void open_for_calls() = 0;
  // The graph process's output as captured since the last run request: its
  // newest lines within a bound, after a line counting those left out; the
  // run operation empties it.
  virtual std::string captured_stdout() const { return {}; }
  virtual std::string captured_stderr() const { return {}; }
  virtual void clear_captured_output() {}
};

}  // namespace quorvel::ui
