#pragma once
// Work that other threads hand to the user-interface thread: a FIFO that a
// 5 ms timer drains there, in arrival order. A call that pumps events (a
// compile, a run) never starts another queued call inside itself, whichever
// queue holds it, so calls run one at a time. Once the program is asked to
// end, no further call starts. The test server, the
// model-context server and the assistant each queue their calls here.

#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace quorvel::ui {

class UiCallQueue {
 public:
  using Call = std::function<void()>;

  // UI thread. `owner` names the server in the line a failing call prints.
  explicit UiCallQueue(std::string owner);
  ~UiCallQueue();
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // UI thread: starts the timer. Calls are held until open().
  void start();
  // Queued calls run only from here on.
  void open() { open_ = true; }
  // Any thread.
  void push(Call call);
  // Drops the calls not yet run.
  void clear();
  // UI thread: runs every queued call, in arrival order.
  void drain();

 private:
  std::string owner_;
  QTimer timer_;
  std::atomic<bool> open_{false};
  // UI thread only: set while any queue runs a call.
  static bool draining_;
  std::mutex mutex_;
  std::deque<Call> calls_;
};

}  // namespace quorvel::ui
