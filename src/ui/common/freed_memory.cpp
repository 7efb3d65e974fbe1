#include "ui/common/freed_memory.h"

#include <QCoreApplication>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/common/once_later.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::ui {

namespace {

// The thread that hands the heap back apart from the interface: one trim
// walks every arena's free lists under their locks (malloc waits for it
// there, not for the trim as a whole), and cannot be cut into steps.
class Returner {
 public:
  ~Returner() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  void ask() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (holds_ > 0) return;
      ++taken_;
      asked_ = true;
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }
  bool busy() {
    const std::lock_guard<std::mutex> hold(lock_);
    return asked_ || trimming_;
  }
  void hold() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++holds_;
  }
  void release() {
    const std::lock_guard<std::mutex> hold(lock_);
    --holds_;
  }
  long taken() {
    const std::lock_guard<std::mutex> hold(lock_);
    return taken_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return asked_ || stop_; });
      if (stop_) return;
      asked_ = false;
      trimming_ = true;
      hold.unlock();
      return_freed_memory();
      hold.lock();
      trimming_ = false;
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool trimming_ = false;
  bool stop_ = false;
  int holds_ = 0;
  long taken_ = 0;
  std::thread worker_;
};

Returner& returner() {
  static Returner one;
  return one;
}

}  // namespace

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void return_freed_memory_apart() { returner().ask(); }

bool freed_memory_returning() { return returner().busy(); }

long freed_memory_returns_asked() { return returner().taken(); }

FreedMemoryHold::FreedMemoryHold() { returner().hold(); }

FreedMemoryHold::~FreedMemoryHold() { returner().release(); }

void return_freed_memory_when_idle() {
  static bool scheduled = false;
  if (QCoreApplication* app = QCoreApplication::instance()) once_when_idle(app, scheduled, [] { return_freed_memory_apart(); });
}

}  // namespace quorvel::ui
