#include "foundation/document_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::document_thread {

namespace {

class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void post(std::packaged_task<void()> job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
        // What was asked is done before the thread ends.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

Worker& worker() {
  static Worker one;
  return one;
}

}  // namespace

std::future<nlohmann::ordered_json> read(std::function<nlohmann::ordered_json()> read) {
  std::packaged_task<nlohmann::ordered_json()> task(std::move(read));
  std::future<nlohmann::ordered_json> future = task.get_future();
  worker().post(std::packaged_task<void()>([task = std::move(task)]() mutable { task(); }));
  return future;
}

void dispose(nlohmann::ordered_json&& document) {
  if (document.is_null()) return;
  worker().post(std::packaged_task<void()>([document = std::move(document)]() mutable { document = nullptr; }));
}

void dispose(std::vector<nlohmann::ordered_json>&& documents, bool hand_back) {
  if (documents.empty()) return;
  worker().post(std::packaged_task<void()>([documents = std::move(documents), hand_back]() mutable {
    documents.clear();
#if defined(__GLIBC__)
    if (hand_back) malloc_trim(0);
#endif
  }));
}

}  // namespace quorvel::document_thread
