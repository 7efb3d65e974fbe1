// The run's lifecycle (its thread, the synchronous run, the run context's
// stop flag) and the stop of a run with its whole process tree.

#include <signal.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "core/compile_checks.h"
#include "foundation/child_process.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

// The longest a new run waits for the thread of one that has ended.
constexpr int FINISHING_RUN_WAIT_MS = 2000;

}  // namespace

// ---- run lifecycle -----------------------------------------------------------------

bool ExecutionManager::execute() {
  QThread* previous_thread = nullptr;
  {
    std::lock_guard lock(handles_mutex_);
    previous_thread = execution_thread_;
  }
  // A run answered as over may still be leaving its thread: that takes a
  // moment, not a refusal of the next run.
  if (previous_thread && previous_thread->isRunning() && !is_executing_)
    previous_thread->wait(QDeadlineTimer(FINISHING_RUN_WAIT_MS));
  if (previous_thread && previous_thread->isRunning()) {
    print("[EXEC] WARNING: Previous execution thread is still active. Aborting new execution.");
    return false;
  }
  {
    std::lock_guard lock(execution_lock_);
    if (is_executing_) {
      print("[EXEC] Execution already in progress.");
      return false;
    }
    is_executing_ = true;
    stop_requested_ = false;
    stop_cause_ = StopCause::User;
  }
  Q_EMIT signals_->clear_ui_errors();
  QThread* thread = QThread::create([this] { execute_thread_body(); });
  QThread* previous = nullptr;
  {
    std::lock_guard lock(handles_mutex_);
    previous = execution_thread_;
    execution_thread_ = thread;
    running_entry_ = compiled_entry_;
    ++runs_started_;
  }
  delete previous;  // it has ended: the test above saw it not running
  thread->start();
  return true;
}

void ExecutionManager::execute_thread_body() {
  Q_EMIT signals_->execution_started();
  std::unique_ptr<RunProfiler> profiler;
  if (profiling_enabled_) {
    profiler = std::make_unique<RunProfiler>();
    profiler->start();
  }
  RunOutcome outcome = RunOutcome::failed("The run ended without a closing status.");
  try {
    std::optional<ExecutionError> failure;
    try {
      run_end_.reset();
      const bool finished = _execute_internal();
      if (stop_requested_) {
        Q_EMIT signals_->execution_stopped(QString::fromStdString(stopped_text(stop_cause_)));
        // A graph that ended by itself before the stop came keeps its end.
        outcome = run_end_ ? *run_end_ : RunOutcome::stopped(stop_cause_);
      } else if (finished) {
        Q_EMIT signals_->execution_completed();
        // A node that failed while the graph ran gets its mark, as a
        // compile error does.
        if (run_node_error_) Q_EMIT signals_->error_occurred(*run_node_error_);
        if (run_end_) outcome = *run_end_;
      }
    } catch (const ExecuteFailure& e) {
      failure = e.error();
    } catch (py::error_already_set& e) {
      py::gil_scoped_acquire gil;
      failure = ExecutionError::execute_error(
          "Unexpected error: " + py::type::handle_of(e.value()).attr("__name__").cast<std::string>() +
          ": " + py::str(e.value()).cast<std::string>());
    } catch (const std::exception& e) {
      failure = ExecutionError::execute_error("Unexpected error: " + exception_type_name(e) + ": " +
                                              e.what());
    }
    if (failure) {
      outcome = RunOutcome::failed(failure->to_user_message(),
                                   failure->node_id ? failure : std::optional<ExecutionError>());
      // No graph process outlives a failed run.
      _stop_execution_internal();
      Q_EMIT signals_->error_occurred(*failure);
    }
  } catch (...) {
    // The internal stop failed: the run still ends below.
  }
  if (profiler) write_profile_stats(*profiler, "async");
  {
    std::lock_guard lock(execution_lock_);
    is_executing_ = false;
    stop_requested_ = false;
  }
  Q_EMIT signals_->run_finished(outcome);
}

bool ExecutionManager::_execute_internal() {
  QUORVEL_PROFILE_SCOPE("_execute_internal");
  try {
    if (!has_execution_context())
      throw ExecuteFailure("Execution context is not initialized. Please compile first.");
    check_compiled_code();
  } catch (const ExecuteFailure& refusal) {
    // No graph starts: the console, shown for the run, says why, as the
    // node's banner does.
    const std::string line = "[ERROR] Run refused: " + refusal.error().to_user_message();
    print("[EXEC] " + line);
    Q_EMIT signals_->execution_output(QString::fromStdString("\n" + line + "\n"), "stderr");
    throw;
  }
  set_context_stop_flag(false);
  return _execute_in_terminal();
}

void ExecutionManager::check_compiled_code() const {
  std::vector<CompiledWorkspace::NodeCode> code;
  {
    std::lock_guard lock(handles_mutex_);
    code = compiled_code_;
  }
  for (const auto& node : code) {
    std::error_code ec;
    if (fs::exists(node.file, ec)) continue;
    // Removed since the compile (by another editor, say): the graph would
    // stop at its import with a traceback. The node hears why, as a compile
    // would tell it.
    const std::string problem = code_problem_of_type(node.node_type)
                                    .value_or("Its code file " + node.file.string() + " is gone since the compile.");
    ExecutionError error;
    error.message = problem;
    error.node_id = node.node_id;
    error.node_name = node.node_name;
    error.user_message = names_missing_package(problem)
                             ? problem
                             : ExecutionError::compose_user_message(problem, node.node_name, std::nullopt);
    throw ExecuteFailure(error);
  }
}

void ExecutionManager::execute_sync() {
  const bool on_ui_thread = QThread::currentThread() == signals_->thread();
  if (on_ui_thread)
    _clear_errors_ui();
  else
    QMetaObject::invokeMethod(signals_, [this] { guarded("clear errors", [&] { _clear_errors_ui(); }); },
                              Qt::BlockingQueuedConnection);
  std::unique_ptr<RunProfiler> profiler;
  if (profiling_enabled_) {
    profiler = std::make_unique<RunProfiler>();
    profiler->start();
  }
  try {
    if (_execute_internal()) {
      print("--- Execution completed (sync) ---");
      if (const auto error = run_node_error_) {
        if (on_ui_thread)
          _handle_error(*error);
        else
          post_to_ui([this, error] { _handle_error(*error); });
      }
    }
  } catch (const ExecuteFailure& e) {
    const ExecutionError error = ExecutionError::execute_error(e.what());
    if (on_ui_thread)
      _handle_error(error);
    else
      post_to_ui([this, error] { _handle_error(error); });
  } catch (const std::exception& e) {
    print(std::string("[EXEC] Unexpected sync execution error: ") + e.what());
    if (profiler) write_profile_stats(*profiler, "sync");
    throw;
  }
  if (profiler) write_profile_stats(*profiler, "sync");
}

void ExecutionManager::set_context_stop_flag(bool value) {
  std::shared_ptr<py::object> context;
  {
    std::lock_guard lock(handles_mutex_);
    context = execution_context_;
  }
  if (!context) return;
  py::gil_scoped_acquire gil;
  try {
    context->attr("stop_requested") = value;
  } catch (py::error_already_set& e) {
    print(std::string("[EXEC] Could not set the run context's stop flag: ") + e.what());
  }
}

// ---- stop ------------------------------------------------------------------------------

void ExecutionManager::kill_tree_of(const std::shared_ptr<ChildProcess>& process) {
  process->with_live_pid([this](pid_t pid) { _kill_process_tree(pid); });
}

void ExecutionManager::_kill_process_tree(pid_t pid) {
  QUORVEL_PROFILE_SCOPE("_kill_process_tree");
  try {
    // The tree is read before anything in it dies, and the graph process
    // goes first: killed, it runs none of its code again. Killed after its
    // children, it could see a program it waits on end, carry on and exit
    // with 0, a stopped run then told as a success.
    const std::vector<pid_t> descendants = list_descendants(pid);
    const auto failed_on = [](pid_t which) {
      const int error = errno;
      return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + " (pid=" + std::to_string(which) + ")";
    };
    std::string failure;
    if (::kill(pid, SIGKILL) != 0)
      failure = errno == ESRCH ? "process no longer exists (pid=" + std::to_string(pid) + ")" : failed_on(pid);
    for (pid_t child : descendants)
      if (::kill(child, SIGKILL) != 0 && errno != ESRCH) throw ProcessError(failed_on(child));
    if (!failure.empty()) throw ProcessError(failure);
  } catch (const std::exception& e) {
    print(std::string("[EXEC] Failed to kill process tree: ") + e.what());
  }
  // The graph process leads its own group: members that left the parent
  // chain (orphans taken over by init) die with the group.
  ::killpg(pid, SIGKILL);
}

void ExecutionManager::stop_execution(StopCause cause) {
  // A run waiting for its compile does not start either; whoever asked for
  // it hears it stopped.
  if (run_after_compile_ != 0) {
    run_after_compile_ = 0;
    QMetaObject::invokeMethod(
        signals_, [this, cause] { Q_EMIT signals_->run_finished(RunOutcome::stopped(cause)); },
        Qt::QueuedConnection);
  }
  {
    std::lock_guard lock(execution_lock_);
    if (!is_executing_) return;
    print("[EXEC] Stop requested");
    if (!stop_requested_) stop_cause_ = cause;
    stop_requested_ = true;
    auto process = execution_process();
    if (process && process->is_running()) {
      print("[EXEC] Terminating execution process tree...");
      kill_tree_of(process);
    }
  }
  // Outside the lock: the GIL may be busy with a compile.
  set_context_stop_flag(true);
}

void ExecutionManager::_stop_execution_internal() {
  stop_requested_ = true;
  set_context_stop_flag(true);
  auto process = execution_process();
  if (process && process->is_running()) kill_tree_of(process);
}

}  // namespace quorvel
