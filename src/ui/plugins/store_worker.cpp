#include "ui/plugins/store_worker.h"

#include <algorithm>

namespace quorvel::ui::plugin_manager {

namespace {

// Every worker started and not yet deleted; used on the user-interface
// thread only.
QVector<QPointer<StoreWorker>>& all_workers() {
  static QVector<QPointer<StoreWorker>> workers;
  return workers;
}

void forget_gone(QVector<QPointer<StoreWorker>>& workers) {
  workers.erase(std::remove_if(workers.begin(), workers.end(), [](const QPointer<StoreWorker>& w) { return !w; }),
                workers.end());
}

}  // namespace

void start_store_worker(StoreWorker* worker) {
  QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  forget_gone(all_workers());
  all_workers().push_back(worker);
  worker->start();
}

void wait_for_store_workers() {
  for (const QPointer<StoreWorker>& worker : all_workers())
    if (worker) worker->wait();
  forget_gone(all_workers());
}

void WorkerSet::start(StoreWorker* worker) {
  forget_gone(workers_);
  workers_.push_back(worker);
  start_store_worker(worker);
}

void WorkerSet::cancel_all() {
  for (const QPointer<StoreWorker>& worker : workers_)
    if (worker) worker->cancel();
  workers_.clear();
}

bool WorkerSet::any_running() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const QPointer<StoreWorker>& w) { return w && w->isRunning(); });
}

}  // namespace quorvel::ui::plugin_manager
