#include "foundation/background_threads.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

struct OwnThread {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> finished;
};

struct WaitedThread {
  QPointer<QThread> thread;
  std::function<void()> hurry;
};

struct Registry {
  std::mutex mutex;
  std::list<OwnThread> own;
  std::vector<WaitedThread> waited;
};

std::atomic<bool> ending{false};

// Never destroyed: exit handlers use it.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void hook_the_end() {
  static std::once_flag hooked;
  std::call_once(hooked, [] {
    // The application object's end comes first: the keyring's client and
    // the web client need what it holds.
    qAddPostRoutine(&end_background_threads);
    std::atexit(&end_background_threads);
  });
}

// Registry lock held.
void forget_finished(Registry& r) {
  for (auto it = r.own.begin(); it != r.own.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = r.own.erase(it);
    } else {
      ++it;
    }
  }
  r.waited.erase(std::remove_if(r.waited.begin(), r.waited.end(), [](const WaitedThread& w) { return !w.thread; }),
                 r.waited.end());
}

}  // namespace

void run_in_background(std::function<void()> work) {
  hook_the_end();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (ending) return;
  forget_finished(r);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), finished] {
    try {
      work();
    } catch (const std::exception&) {
      // Background work reports its own failures; nothing escapes a thread.
    }
    finished->store(true);
  });
  r.own.push_back({std::move(thread), std::move(finished)});
}

void wait_at_program_end(QThread* thread, std::function<void()> hurry) {
  if (!thread) return;
  hook_the_end();
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (!ending) {
      forget_finished(r);
      r.waited.push_back({thread, std::move(hurry)});
      return;
    }
  }
  // The end has begun and runs once: no later end would wait for it.
  if (hurry) hurry();
  if (thread != QThread::currentThread()) thread->wait();
}

void retire_thread(QThread* thread, std::function<void()> hurry) {
  if (!thread) return;
  if (!thread->isRunning()) {
    delete thread;
    return;
  }
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  // It may have ended before the connection was made.
  if (!thread->isRunning()) {
    thread->deleteLater();
    return;
  }
  wait_at_program_end(thread, std::move(hurry));
}

bool program_ending() { return ending.load(); }

void end_background_threads() {
  Registry& r = registry();
  std::list<OwnThread> own;
  std::vector<WaitedThread> waited;
  {
    std::lock_guard lock(r.mutex);
    // Hooked twice (the application object's end, then exit) and callable
    // directly: whoever comes first does the work, later calls return.
    if (ending) return;
    ending = true;
    own.swap(r.own);
    waited.swap(r.waited);
  }
  for (const WaitedThread& w : waited)
    if (w.thread && w.hurry) w.hurry();
  for (const WaitedThread& w : waited)
    if (w.thread && w.thread != QThread::currentThread()) w.thread->wait();
  for (OwnThread& t : own) {
    if (t.thread.get_id() == std::this_thread::get_id())
      t.thread.detach();  // exit called from background work itself
    else
      t.thread.join();
  }
}

}  // namespace quorvel
