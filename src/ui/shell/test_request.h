#pragma once
// One request of the test-automation interface as the request thread and the
// UI-thread slot share it: the request members, the result record and the
// one-shot completion event. Shared ownership keeps all three alive for a
// slot that runs (or completes from a signal) after its request timed out.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::ui {

class TestRequest {
 public:
  using Ptr = std::shared_ptr<TestRequest>;
  using ordered_json = nlohmann::ordered_json;

  explicit TestRequest(ordered_json members = ordered_json::object()) : req(std::move(members)) {
    // The server's own event and result record take the place of any
    // members of those names.
    if (req.is_object()) {
      req.erase("_event");
      req.erase("_result");
    }
  }

  // The request members (a POST body or a GET route's arguments).
  ordered_json req;
  // The result record: written on the UI thread before set_event, read by
  // the request thread only after the event is set.
  ordered_json result = ordered_json::object();

  // Releases the waiting request thread (once; later calls do nothing).
  void set_event() {
    {
      std::lock_guard lock(mutex_);
      if (set_) return;
      set_ = true;
    }
    cv_.notify_all();
  }
  // Answers with a refusal: success false and `error` (a text or a record).
  void refuse(const ordered_json& error) {
    result["success"] = false;
    result["error"] = error;
    set_event();
  }
  // Answers with success, or with the refusal `error` when there is one.
  void answer(const std::optional<std::string>& error) {
    if (error) return refuse(*error);
    result["success"] = true;
    set_event();
  }
  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True when the event was set within `seconds`; false on time-out or
  // when the request was abandoned (the server is going away).
  bool wait(double seconds) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_ || abandoned_; });
    return set_;
  }
  // Wakes the waiter without an answer.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    cv_.notify_all();
  }
  bool is_abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  // The slot's call takes the request (true), unless the waiter gave it up
  // before it began: then it must do nothing.
  bool begin() {
    std::lock_guard lock(mutex_);
    if (withdrawn_) return false;
    begun_ = true;
    return true;
  }
  // The waiter gives up: true when the call had not begun, which it then
  // never does; false when it runs and goes on.
  bool withdraw() {
    std::lock_guard lock(mutex_);
    if (begun_) return false;
    withdrawn_ = true;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  bool abandoned_ = false;
  bool begun_ = false;
  bool withdrawn_ = false;
};

}  // namespace quorvel::ui
