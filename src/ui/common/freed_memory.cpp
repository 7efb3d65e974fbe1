#include "ui/common/freed_memory.h"

#include <QCoreApplication>
#include <mutex>

#include "foundation/worker_thread.h"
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
  void ask() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (holds_ > 0) return;
    ++taken_;
    // A trim not yet begun serves every ask made before it begins; one
    // asked while a trim runs comes after it.
    if (thread_.waiting() == 0) thread_.post(WorkerThread::Job([] { return_freed_memory(); }));
  }
  bool busy() const { return thread_.busy(); }
  void hold() {
    const std::lock_guard<std::mutex> hold(lock_);
    ++holds_;
  }
  void release() {
    const std::lock_guard<std::mutex> hold(lock_);
    --holds_;
  }
  bool held() {
    const std::lock_guard<std::mutex> hold(lock_);
    return holds_ > 0;
  }
  long taken() {
    const std::lock_guard<std::mutex> hold(lock_);
    return taken_;
  }

 private:
  std::mutex lock_;
  int holds_ = 0;
  long taken_ = 0;
  // A trim asked for and not begun when the program ends is not worth
  // the wait.
  WorkerThread thread_{WorkerThread::AtEnd::drop_waiting};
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

bool FreedMemoryHold::held() { return returner().held(); }

void return_freed_memory_when_idle() {
  static bool scheduled = false;
  if (QCoreApplication* app = QCoreApplication::instance()) once_when_idle(app, scheduled, [] { return_freed_memory_apart(); });
}

}  // namespace quorvel::ui
