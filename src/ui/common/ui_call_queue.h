#pragma once
// Work that other threads hand to the user-interface thread: a FIFO drained
// there, in arrival order. A push wakes the UI thread with a posted event,
// so an idle editor is not woken at all. A call that pumps events (a
// compile, a run) never starts another queued call inside itself, whichever
// queue holds it, so calls run one at a time; the calls it held back are
// served once it has returned. Once the program is asked to end, no further
// call starts. The test server, the model-context server and the assistant
// each queue their calls here.

#include <QObject>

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
  // Calls are held until open().
  explicit UiCallQueue(std::string owner);
  ~UiCallQueue();
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // Queued calls run from here on, those already queued first.
  void open();
  // Any thread.
  void push(Call call);
  // Drops the calls not yet run.
  void clear();
  // UI thread: runs the queued calls in arrival order, for about a tenth of
  // a second at a time: the rest wait for the event loop's next turn.
  void drain();

 private:
  // Any thread: has drain() run on the UI thread soon, once however many
  // pushes ask before it runs.
  void wake();

  std::string owner_;
  // Lives on the UI thread: the wake-ups are posted to it, and go with it.
  QObject context_;
  std::atomic<bool> open_{false};
  std::atomic<bool> wake_posted_{false};
  // UI thread only: set while any queue runs a call.
  static bool draining_;
  std::mutex mutex_;
  std::deque<Call> calls_;
};

}  // namespace quorvel::ui
