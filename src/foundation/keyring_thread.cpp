#include "foundation/keyring_thread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <exception>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>

#include "foundation/background_threads.h"
#include "foundation/diagnostic_line.h"

namespace quorvel {
namespace {

// The object the work is queued to: it lives on the keyring thread.
QObject* work_target = nullptr;

void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    diagnostic() << "[SecureStorage] A keyring call failed: " << e.what();
  }
}

// A UI-thread wait for one piece of work: the work's end quits the loop,
// but only while the loop still exists.
struct Wait {
  std::mutex mutex;
  bool done = false;
  QEventLoop* loop = nullptr;
};

}  // namespace

KeyringThread& KeyringThread::instance() {
  static KeyringThread* keyring = new KeyringThread();  // lives as long as the process
  return *keyring;
}

KeyringThread::KeyringThread() {
  thread_ = new QThread();
  thread_->setObjectName("keyring");
  work_target = new QObject();
  work_target->moveToThread(thread_);
  thread_->start();
  wait_at_program_end(thread_, [this] { stop(); });
}

void KeyringThread::stop() {
  // Queued behind the work posted so far, which then fails its keyring
  // calls at once. A keyring wait under way runs the thread's events, so it
  // reaches this too; the thread's quit ends every loop of the thread, and
  // any begun after it returns at once.
  queue([] { QThread::currentThread()->quit(); });
}

void KeyringThread::wait_here(QEventLoop& loop) {
  if (program_ending()) return;
  loop.exec();
}

bool KeyringThread::is_current() const { return QThread::currentThread() == thread_; }

void KeyringThread::queue(std::function<void()> work) {
  QMetaObject::invokeMethod(work_target, [work = std::move(work)] { run_guarded(work); }, Qt::QueuedConnection);
}

void KeyringThread::post(std::function<void()> work) {
  // Once the end has begun the thread takes no more work.
  if (program_ending() && !is_current()) return;
  queue(std::move(work));
}

bool KeyringThread::run_and_wait(std::function<void()> work) {
  if (is_current()) {
    run_guarded(work);
    return true;
  }
  const bool on_ui_thread = QCoreApplication::instance() &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
  if (program_ending()) return false;
  if (!on_ui_thread) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([work = std::move(work), done] {
      run_guarded(work);
      done->set_value();
    });
    // Work queued just after the thread's quit never runs; the end waits
    // for this thread too.
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      if (thread_->isFinished()) return false;
    return true;
  }
  auto wait = std::make_shared<Wait>();
  post([work = std::move(work), wait] {
    run_guarded(work);
    std::lock_guard lock(wait->mutex);
    wait->done = true;
    if (wait->loop) QMetaObject::invokeMethod(wait->loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QEventLoop loop;
  {
    std::lock_guard lock(wait->mutex);
    if (wait->done) return true;
    wait->loop = &loop;
  }
  loop.exec();
  std::lock_guard lock(wait->mutex);
  wait->loop = nullptr;
  return wait->done;
}

}  // namespace quorvel
