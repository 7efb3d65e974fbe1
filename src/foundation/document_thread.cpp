/*
 * Runs document parsing and freeing as jobs on a single worker, made at first use and shared by
 * the functions here. A parsed document comes back through a future, while a disposed one is moved
 * into its job.
 */
#include "foundation/document_thread.h"

#include "foundation/worker_thread.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::document_thread {

namespace {

WorkerThread& worker() {
  // What was asked is done before the thread ends.
  static WorkerThread one(WorkerThread::AtEnd::run_waiting);
  return one;
}

}  // namespace

std::future<nlohmann::ordered_json> read(std::function<nlohmann::ordered_json()> read) {
  std::packaged_task<nlohmann::ordered_json()> task(std::move(read));
  std::future<nlohmann::ordered_json> future = task.get_future();
  // The task can only be moved, so the lambda owns it; what the read throws lands in the future,
  // not in the worker.
  worker().post(WorkerThread::Job([task = std::move(task)]() mutable { task(); }));
  return future;
}

void dispose(nlohmann::ordered_json&& document) {
  if (document.is_null()) return;
  worker().post(WorkerThread::Job([document = std::move(document)]() mutable { document = nullptr; }));
}

void dispose(std::vector<nlohmann::ordered_json>&& documents, bool hand_back) {
  if (documents.empty()) return;
  worker().post(WorkerThread::Job([documents = std::move(documents), hand_back]() mutable {
    documents.clear();
#if defined(__GLIBC__)
    // Has to follow the clear, since only blocks already free can be given back.
    if (hand_back) malloc_trim(0);
#endif
  }));
}

}  // namespace quorvel::document_thread
