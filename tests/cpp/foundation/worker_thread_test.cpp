#include "foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// A job that holds the thread until `open` is set, and tells when it began.
struct Gate {
  std::promise<void> began, open;
  std::future<void> has_begun = began.get_future();
  std::shared_future<void> opened = open.get_future().share();
  WorkerThread::Job job() {
    return WorkerThread::Job([this, opened = opened] {
      began.set_value();
      opened.wait();
    });
  }
};

void wait_until_idle(const WorkerThread& worker) {
  while (worker.busy()) std::this_thread::yield();
}

// Jobs run in the order they came, a throwing one included, all on one
// thread that is not the caller's, also after the thread was idle; waiting()
// and busy() say what is left.
TEST(WorkerThread, JobsRunInTheirOrderOnOneThreadOfItsOwn) {
  WorkerThread worker(WorkerThread::AtEnd::run_waiting);
  EXPECT_FALSE(worker.busy());
  Gate gate;
  worker.post(gate.job());
  gate.has_begun.wait();
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  const auto record = [&](int index) {
    return WorkerThread::Job([&, index] {
      order.push_back(index);
      threads.push_back(std::this_thread::get_id());
    });
  };
  worker.post(record(0));
  WorkerThread::Job failing([] { throw std::runtime_error("refused"); });
  std::future<void> failed = failing.get_future();
  worker.post(std::move(failing));
  for (int index = 1; index < 4; ++index) worker.post(record(index));
  EXPECT_EQ(worker.waiting(), 5u);
  EXPECT_TRUE(worker.busy());
  gate.open.set_value();
  EXPECT_THROW(failed.get(), std::runtime_error);
  wait_until_idle(worker);
  EXPECT_EQ(worker.waiting(), 0u);
  for (int index = 4; index < 6; ++index) worker.post(record(index));
  wait_until_idle(worker);

  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(threads.size(), 6u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  for (const auto& thread : threads) EXPECT_EQ(thread, threads[0]);
}

// Ended while a job runs: that job runs to its end; those waiting run after
// it (their holdings freed on the thread), or are dropped (freed by the one
// ending it); a job posted after the end never runs; nothing is kept.
TEST(WorkerThread, AtItsEndTheWaitingJobsRunOrAreDropped) {
  const struct {
    WorkerThread::AtEnd at_end;
    const char* name;
    std::vector<int> ran;
    // In the order freed: the job posted after the end first, by its
    // poster, then those waiting.
    std::vector<bool> freed_by_the_caller;
  } rows[] = {
      {WorkerThread::AtEnd::run_waiting, "run_waiting", {0, 1, 2}, {true, false, false, false}},
      {WorkerThread::AtEnd::drop_waiting, "drop_waiting", {}, {true, true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto worker = std::make_unique<WorkerThread>(row.at_end);
    Gate gate;
    bool gate_ran = false;
    worker->post(WorkerThread::Job([&, job = gate.job()]() mutable {
      job();
      gate_ran = true;
    }));
    gate.has_begun.wait();
    std::vector<int> ran;
    std::vector<std::thread::id> freed_on;
    std::vector<std::weak_ptr<int>> held;
    const auto job = [&](int index) {
      auto holding = std::shared_ptr<int>(new int(index), [&freed_on](int* value) {
        freed_on.push_back(std::this_thread::get_id());
        delete value;
      });
      held.push_back(holding);
      return WorkerThread::Job([&ran, index, holding = std::move(holding)] { ran.push_back(index); });
    };
    for (int index = 0; index < 3; ++index) worker->post(job(index));
    worker->end();
    worker->post(job(3));
    EXPECT_EQ(worker->waiting(), row.ran.size());
    gate.open.set_value();
    worker.reset();

    EXPECT_TRUE(gate_ran);
    EXPECT_EQ(ran, row.ran);
    for (const auto& holding : held) EXPECT_TRUE(holding.expired());
    std::vector<bool> freed_by_the_caller;
    for (const auto& thread : freed_on) freed_by_the_caller.push_back(thread == std::this_thread::get_id());
    EXPECT_EQ(freed_by_the_caller, row.freed_by_the_caller);
  }
}

}  // namespace
}  // namespace quorvel
