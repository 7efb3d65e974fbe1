#pragma once
// One thread of its own that runs the jobs handed to it, one after another
// in the order they came. The thread starts with the first job and stays
// until the object ends: every job runs on that one thread, so what a job
// leaves in the thread's heap is in the same heap for the jobs after it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel {

class WorkerThread {
 public:
  // What a job throws stays in its task (and reaches its future, if
  // anyone holds one); the thread goes on with the next.
  using Job = std::packaged_task<void()>;

  // What becomes of the jobs still waiting when the thread is ended: run
  // first, or dropped (freed on the thread that ends it). A job already
  // running always runs to its end.
  enum class AtEnd { run_waiting, drop_waiting };

  explicit WorkerThread(AtEnd at_end);
  // end(), then waits for the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `job` after every job posted before it; returns at once. Dropped
  // once the thread was ended.
  void post(Job job);

  // The thread ends once it is done with its job (and, with run_waiting,
  // with those waiting); takes no job from now on. Returns at once.
  void end();

  // The jobs posted and not yet begun.
  std::size_t waiting() const;
  // Whether a job waits or runs.
  bool busy() const;

 private:
  void run();

  const AtEnd at_end_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace quorvel
