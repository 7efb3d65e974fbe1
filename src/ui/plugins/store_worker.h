#pragma once
// The worker threads of the plug-in store (catalogue, manifests, update
// check, profile refresh, install and uninstall). The window never waits for
// one: when its owner goes it is told to stop (a request in flight is
// aborted, a wait for the installer lock given up) and ends on its own, so a
// worker holds nothing of its owner but shared state. Each is deleted once
// it has finished.

#include <QPointer>
#include <QThread>
#include <QVector>
#include <atomic>
#include <memory>

namespace quorvel::ui::plugin_manager {

class StoreWorker : public QThread {
  Q_OBJECT
 public:
  using QThread::QThread;

  void cancel() { cancel_->store(true); }
  bool is_cancelled() const { return cancel_->load(); }
  // The flag the worker's requests carry.
  std::shared_ptr<const std::atomic<bool>> cancel_flag() const { return cancel_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// The workers an owner started.
class WorkerSet {
 public:
  WorkerSet() = default;
  ~WorkerSet() { cancel_all(); }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  void start(StoreWorker* worker);
  // Tells every running worker to stop and forgets them; none is waited for.
  void cancel_all();
  bool any_running() const;

 private:
  QVector<QPointer<StoreWorker>> workers_;
};

// Starts a worker of no set; it still counts for wait_for_store_workers.
void start_store_worker(StoreWorker* worker);
// Blocks until every store worker of the process has ended: at the end of
// the program (they use the process's sign-in service) and of a test.
void wait_for_store_workers();

}  // namespace quorvel::ui::plugin_manager
