/*
 * Runs posted jobs in order on one thread, with lock_ guarding the queue and both flags. post()
 * queues a job and wakes run(), which gives up the lock while the job executes; end() sets ended_,
 * after which post() can no longer start a thread, so the destructor can join without the lock.
 */
#include "foundation/worker_thread.h"

namespace quorvel {

WorkerThread::WorkerThread(AtEnd at_end) : at_end_(at_end) {}

WorkerThread::~WorkerThread() {
  end();
  if (thread_.joinable()) thread_.join();
}

void WorkerThread::post(Job job) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (ended_) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void WorkerThread::end() {
  // Declared outside the locked block so that dropped jobs, and whatever they hold, are freed
  // after lock_ is released.
  std::deque<Job> dropped;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    if (at_end_ == AtEnd::drop_waiting) dropped.swap(jobs_);
  }
  wake_.notify_all();
}

std::size_t WorkerThread::waiting() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return jobs_.size();
}

bool WorkerThread::busy() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return running_ || !jobs_.empty();
}

void WorkerThread::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return ended_ || !jobs_.empty(); });
    // Being awake with an empty queue means ended_ is set; under run_waiting this is reached only
    // once the waiting jobs have run.
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    hold.unlock();
    job();
    // What the job holds goes here, on this thread, like what it freed.
    job = Job();
    hold.lock();
    running_ = false;
  }
}

}  // namespace quorvel
