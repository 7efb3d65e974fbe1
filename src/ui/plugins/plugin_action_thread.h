#pragma once
// Runs one install, uninstall or setup on a worker thread and reports its
// progress. One action runs at a time in the whole process: a second is
// refused. While another installation holds the installer lock it says so
// (waiting), and a cancel then gives the action up; once the lock is taken a
// cancel stops the command the action runs (InstallerLockWait).

#include <QString>
#include <functional>
#include <string>

#include "ui/plugins/store_worker.h"

namespace quorvel::ui::plugin_manager {

class PluginActionThread : public StoreWorker {
  Q_OBJECT
 public:
  using Progress = std::function<void(const std::string& title, const std::string& status)>;
  // `with_progress`: the action gets emit_progress as its progress callback.
  PluginActionThread(std::function<void(const Progress&)> action_func, bool with_progress);

  void emit_progress(const std::string& title, const std::string& status);

  // Claims the one action slot of the process; false when an action runs.
  static bool claim();
  // Frees it (the completion handler, on the user-interface thread).
  static void release();
  static bool action_running();

  // Waiting for another installation to let go of the installer lock.
  bool is_waiting() const { return waiting_; }

 Q_SIGNALS:
  void finished(bool success, const QString& message);
  void progress(const QString& title, const QString& status);
  void waiting_changed(bool waiting);

 protected:
  void run() override;

 private:
  std::function<void(const Progress&)> action_func_;
  const bool with_progress_;
  std::atomic<bool> waiting_{false};
};

}  // namespace quorvel::ui::plugin_manager
