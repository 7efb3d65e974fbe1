#include "ui/common/ui_call_queue.h"

#include "foundation/program_exit.h"

#include <exception>
#include <iostream>
#include <utility>

namespace quorvel::ui {

bool UiCallQueue::draining_ = false;

UiCallQueue::UiCallQueue(std::string owner) : owner_(std::move(owner)) {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] { drain(); });
}

UiCallQueue::~UiCallQueue() {
  timer_.stop();
  clear();
}

void UiCallQueue::start() { timer_.start(); }

void UiCallQueue::push(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void UiCallQueue::clear() {
  std::deque<Call> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(calls_);
  }
}

void UiCallQueue::drain() {
  if (draining_ || !open_) return;
  draining_ = true;
  for (;;) {
    // A program asked to end starts no further call (a run among them
    // would outlive the window it ran for).
    if (requested_exit_status()) break;
    Call call;
    {
      std::lock_guard lock(mutex_);
      if (calls_.empty()) break;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    try {
      call();
    } catch (const std::exception& error) {
      std::cerr << "[" << owner_ << "] A queued call failed: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "[" << owner_ << "] A queued call failed" << std::endl;
    }
  }
  draining_ = false;
}

}  // namespace quorvel::ui
