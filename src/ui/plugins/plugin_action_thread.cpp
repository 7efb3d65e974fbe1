/*
 * Runs a given action on a worker thread and reports its end through finished. The process-wide
 * slot is separate from the thread: run neither claims nor frees it, so the caller claims before
 * starting and releases after completion.
 */
#include "ui/plugins/plugin_action_thread.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "services/plugin_installer.h"

namespace quorvel::ui::plugin_manager {

namespace {
std::atomic<bool> action_slot_taken{false};
}

PluginActionThread::PluginActionThread(std::function<void(const Progress&)> action_func, bool with_progress)
    : action_func_(std::move(action_func)), with_progress_(with_progress) {}

void PluginActionThread::emit_progress(const std::string& title, const std::string& status) {
  Q_EMIT progress(QString::fromStdString(title), QString::fromStdString(status));
}

bool PluginActionThread::claim() {
  bool expected = false;
  // Test and set are one atomic step, so of two simultaneous callers one gets false.
  return action_slot_taken.compare_exchange_strong(expected, true);
}

void PluginActionThread::release() { action_slot_taken = false; }

bool PluginActionThread::action_running() { return action_slot_taken; }

void PluginActionThread::run() {
  InstallerLockWait wait({[this](bool waiting) {
                            waiting_ = waiting;
                            Q_EMIT waiting_changed(waiting);
                          },
                          [this] { return is_cancelled(); }, std::nullopt});
  try {
    // Without progress the action receives an empty std::function, which throws
    // std::bad_function_call when called; the action must test it first.
    if (with_progress_)
      action_func_([this](const std::string& title, const std::string& status) { emit_progress(title, status); });
    else
      action_func_(nullptr);
    Q_EMIT finished(true, QStringLiteral("Success"));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[ERROR] Plugin action failed: %s\n", error.what());
    std::fflush(stderr);
    Q_EMIT finished(false, QString::fromStdString(error.what()));
  }
}

}  // namespace quorvel::ui::plugin_manager
