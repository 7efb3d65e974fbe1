// The run controller's construction, its state and handles, its callbacks,
// waits and profiling, and the routing of errors to their nodes. Compile,
// run, graph process, stop, private environment and native build are in
// execution_manager_*.cpp.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "foundation/child_process.h"
#include "foundation/data_manager.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

constexpr const char* MISSING_PACKAGE = "Missing package definition";

// Each missing or mistyped level counts as off, so a hand-edited settings file cannot make the
// constructor fail here: {"compilation": {"use_nuitka": 1}} gives false, because 1 is a number and
// not a boolean.
bool read_use_nuitka_setting() {
  const auto settings = DataManager::get_data("app_config");
  if (!settings || !settings->is_object()) return false;
  const auto it = settings->find("compilation");
  if (it == settings->end() || !it->is_object()) return false;
  const auto flag = it->find("use_nuitka");
  return flag != it->end() && flag->is_boolean() && flag->get<bool>();
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own struct instead of a shared static one, so worker threads
  // can make timestamps at the same time.
  localtime_r(&now, &tm);
  // The format yields 19 characters plus the terminator, which fits the 32 bytes.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

}  // namespace

// ---- construction ------------------------------------------------------------

ExecutionManager::ExecutionManager(ExecutionHost* main_window, RunLayout layout,
                                   CompileBackend backend)
    : main_window_(main_window), backend_(std::move(backend)) {
  apply_layout(std::move(layout));
  use_nuitka_ = read_use_nuitka_setting();
  // Created on the constructing thread, which becomes its home: the handlers connected below and
  // the calls queued by post_to_ui run there.
  signals_ = new ExecutionSignals();

  // signals_ is sender and receiver context at once, so an emission from a worker thread is queued
  // to the UI thread, while one from the UI thread runs the handler directly. Routing and callback
  // share one guarded body: if the routing throws, the callback is skipped.
  QObject::connect(signals_, &ExecutionSignals::error_occurred, signals_,
                   [this](const ExecutionError& error) {
                     guarded("error routing", [&] {
                       _handle_error(error);
                       if (on_execution_error_) on_execution_error_(error);
                     });
                   });
  QObject::connect(signals_, &ExecutionSignals::clear_ui_errors, signals_,
                   [this] { guarded("clear errors", [&] { _clear_errors_ui(); }); });
  // Drops the run that waits for the cancelled compile. Serials start at 1, so once this is 0 the
  // end-of-compile check in compile_thread_body finds no match and does not call execute().
  QObject::connect(signals_, &ExecutionSignals::compilation_cancelled, signals_, [this] { run_after_compile_ = 0; });
  QObject::connect(signals_, &ExecutionSignals::execution_started, signals_, [this] {
    guarded("execution start callback", [&] {
      if (on_execution_start_) on_execution_start_();
    });
  });
  QObject::connect(signals_, &ExecutionSignals::execution_completed, signals_, [this] {
    guarded("execution complete callback", [&] {
      if (on_execution_complete_) on_execution_complete_();
    });
  });
  QObject::connect(signals_, &ExecutionSignals::execution_progress, signals_,
                   [this](int index, const QString& name) {
                     guarded("execution progress callback", [&] {
                       if (on_execution_progress_) on_execution_progress_(index, name);
                     });
                   });
  on_execution_error_ = [](const ExecutionError&) {};
}

void ExecutionManager::apply_layout(RunLayout layout) {
  layout_ = std::move(layout);
  // Folders that editors killed outright left behind; those of running
  // editors stay.
  layout_.remove_stale_run_dirs();
  {
    // Applying a layout also replaces a report path chosen earlier through set_profiling.
    std::lock_guard lock(profile_mutex_);
    profile_output_path_ = (layout_.writable_dir() / PROFILE_REPORT_NAME).string();
  }
  use_compiled_files_ = layout_.is_packaged();
  // The variable can only turn the flag on, and only with exactly "1"; with "0" or "true" the
  // layout's own answer stands.
  if (const char* force = std::getenv("QUORVEL_FORCE_COMPILED"); force && std::string(force) == "1") {
    use_compiled_files_ = true;
    print("[EXEC] QUORVEL_FORCE_COMPILED override enabled");
  }
}

void ExecutionManager::set_layout(RunLayout layout) {
  // The worker threads read the layout without a lock.
  if (is_compiling_ || is_executing_) throw std::logic_error("the run layout changes only while idle");
  apply_layout(std::move(layout));
}

ExecutionManager::~ExecutionManager() {
  // Set before the waits: a compile under way sees it through the request's is_stop_requested, and
  // its end then neither starts a run nor emits compilation_finished.
  stop_requested_ = true;
  // The waits below have no time limit, so the children that the worker threads may be waiting for
  // are killed first.
  if (auto process = execution_process(); process && process->is_running()) kill_tree_of(process);
  std::shared_ptr<ChildProcess> build;
  {
    // Only the handle is copied under the lock; the kill happens outside it, since the worker
    // threads take the same mutex.
    std::lock_guard lock(handles_mutex_);
    build = nuitka_process_;
  }
  if (build) build->kill();
  wait_for_completion();
  wait_for_compilation();
  // A QThread must not be destroyed while it runs, so the deletes come after both waits.
  delete execution_thread_;
  for (QThread* t : compilation_threads_) delete t;
  // Workers emit and queue calls through this object, so it goes only after they have ended. Its
  // deletion also discards queued calls that captured this manager and have not run yet.
  delete signals_;
  std::lock_guard lock(handles_mutex_);
  execution_context_.reset();
}

// Takes no lock, and the compile thread calls through backend_, so call it while no compile is
// running.
void ExecutionManager::set_compile_backend(CompileBackend backend) { backend_ = std::move(backend); }

void ExecutionManager::set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void ExecutionManager::print(const std::string& line) const {
  DiagnosticSink sink;
  {
    // The sink is copied so that it runs unlocked; a sink that itself calls set_diagnostic_sink
    // does not deadlock.
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) {
    sink(line);
  } else {
    // Static, hence shared by all managers in the process: lines printed from different threads do
    // not mix.
    static std::mutex stdout_mutex;
    std::lock_guard lock(stdout_mutex);
    std::cout << line << std::endl;
  }
}

// Queued even when called on the UI thread, so fn runs only once control is back in the event
// loop, never inside the caller.
void ExecutionManager::post_to_ui(std::function<void()> fn) const {
  QMetaObject::invokeMethod(
      signals_, [fn = std::move(fn)] { guarded("queued call", fn); }, Qt::QueuedConnection);
}

bool ExecutionManager::has_execution_context() const {
  std::lock_guard lock(handles_mutex_);
  return bool(execution_context_);
}

py::object ExecutionManager::execution_context() const {
  std::shared_ptr<py::object> context;
  {
    std::lock_guard lock(handles_mutex_);
    // The shared copy keeps the context alive if a new compile swaps the member out meanwhile. The
    // py::object copy made on return changes a Python reference count, hence the GIL requirement.
    context = execution_context_;
  }
  return context ? *context : py::none();
}

std::shared_ptr<ChildProcess> ExecutionManager::execution_process() const {
  std::lock_guard lock(handles_mutex_);
  return execution_process_;
}

std::shared_ptr<ChildProcess> ExecutionManager::nuitka_process() const {
  std::lock_guard lock(handles_mutex_);
  return nuitka_process_;
}

std::string ExecutionManager::profile_output_path() const {
  std::lock_guard lock(profile_mutex_);
  return profile_output_path_;
}

std::string ExecutionManager::profile_sort_by() const {
  std::lock_guard lock(profile_mutex_);
  return profile_sort_by_;
}

// ---- small operations ---------------------------------------------------------

void ExecutionManager::set_nuitka_compilation(bool use_nuitka) {
  // A compile under way reads this only after writing its script, so a change made before that
  // point still applies to it.
  use_nuitka_ = use_nuitka;
  print(std::string("[EXEC] Nuitka compilation set to: ") + bool_text(use_nuitka));
}

void ExecutionManager::set_execution_callbacks(std::function<void()> on_start,
                                               std::function<void()> on_complete,
                                               ErrorCallback on_error,
                                               ProgressCallback on_progress) {
  // To silence a stored callback, pass a function that does nothing, as the constructor does for
  // errors; an empty one changes nothing.
  if (on_start) on_execution_start_ = std::move(on_start);
  if (on_complete) on_execution_complete_ = std::move(on_complete);
  if (on_error) on_execution_error_ = std::move(on_error);
  if (on_progress) on_execution_progress_ = std::move(on_progress);
}

bool ExecutionManager::wait_for_completion(std::optional<double> timeout_seconds) {
  QThread* thread = nullptr;
  {
    std::lock_guard lock(handles_mutex_);
    thread = execution_thread_;
  }
  // No thread yet, or one that has ended, counts as complete.
  if (!thread || thread->isFinished() || !thread->isRunning()) return true;
  // 1.5 seconds becomes 1500 ms; anything under a millisecond truncates to 0 and merely polls.
  // False means the time ran out with the run still going.
  if (timeout_seconds)
    return thread->wait(QDeadlineTimer(qint64(*timeout_seconds * 1000)));
  return thread->wait();
}

bool ExecutionManager::wait_for_compilation(std::optional<double> timeout_seconds) {
  // One deadline covers all the threads together: with 2 seconds and three threads the whole call
  // takes about 2 seconds at most, not 6.
  QDeadlineTimer deadline = timeout_seconds ? QDeadlineTimer(qint64(*timeout_seconds * 1000))
                                            : QDeadlineTimer(QDeadlineTimer::Forever);
  for (QThread* t : compilation_threads_)
    if (!t->wait(deadline)) return false;
  return true;
}

bool ExecutionManager::is_execution_running() {
  std::lock_guard lock(execution_lock_);
  return is_executing_;
}

void ExecutionManager::set_profiling(bool enabled, std::optional<std::string> output_path,
                                     const std::string& sort_by) {
  profiling_enabled_ = enabled;
  std::string path, key;
  {
    std::lock_guard lock(profile_mutex_);
    if (output_path && !output_path->empty()) profile_output_path_ = *output_path;
    // The default argument is "cumulative", not empty, so a call that omits sort_by resets the
    // stored key; only an explicit empty string keeps it.
    if (!sort_by.empty()) profile_sort_by_ = sort_by;
    path = profile_output_path_;
    key = profile_sort_by_;
  }
  print(std::string("[PROFILE] Config set: Enabled=") + bool_text(enabled) + ", output='" + path +
        "', sort_by='" + key + "'");
}

// Failures end in a diagnostic line and are not passed on, so a report that cannot be written does
// not turn into a run error.
void ExecutionManager::write_profile_stats(RunProfiler& profiler, const std::string& context) {
  try {
    profiler.stop();
    const std::string key = profile_sort_by();
    const std::string listing = profiler.render(key);
    const std::string header = "===== Execution Profile (" + context + ") " + local_timestamp() +
                               " | Sort by: " + key + " =====";
    const fs::path path = fs::absolute(profile_output_path());
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // Opened for appending: reports of successive runs collect in one file, told apart by their
    // headers.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error(std::string("[Errno ") + std::to_string(errno) + "] " +
                                       std::strerror(errno) + ": '" + path.string() + "'");
    out << "\n" << header << "\n" << listing << "\n===== End Profile =====\n";
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore
    // checked again before success is reported.
    out.close();
    if (!out) throw std::runtime_error("write failed: '" + path.string() + "'");
    print("[PROFILE] Profile report written to " + path.string());
  } catch (const std::exception& e) {
    print(std::string("[PROFILE] Failed to write profile report: ") + e.what());
  }
}

// ---- error routing ---------------------------------------------------------------

void ExecutionManager::_handle_error(const ExecutionError& error) {
  ExecutionHost* host = main_window_;
  // Applies to run errors as well as compile errors, and comes before the node lookup, so it
  // happens even when no node can be shown.
  if (host) host->set_compile_status(false);
  if (!error.node_id) {
    print("[EXECUTION ERROR] " + error.message);
    return;
  }
  if (!host) return;
  const long long node_id = *error.node_id;
  const std::optional<int> tab = host->find_tab_of_node(node_id);
  if (!tab) return;
  host->switch_to_tab(*tab);
  // Marks show the wording meant for the user when the error has one, else the raw message.
  const std::string user_message = error.user_message.value_or(error.message);
  // The other nodes involved are only marked; selection and centring are kept for the node at
  // fault. Those found in no tab are passed over.
  for (const long long other : error.other_node_ids)
    if (const std::optional<int> other_tab = host->find_tab_of_node(other))
      host->mark_node_error(*other_tab, other, user_message);
  // After the tab switch and whatever else is queued: the canvas is laid
  // out before the node is centred.
  QTimer::singleShot(0, signals_, [this, host, index = *tab, node_id, user_message] {
    // Runs after this method has returned, so it works on copies of the node id and message rather
    // than on the error reference.
    guarded("error focus", [&] {
      print("[EXECUTION ERROR] " + user_message);
      host->focus_on_node(index, node_id, user_message);
    });
  });
}

void ExecutionManager::_clear_errors_ui() {
  try {
    if (main_window_) main_window_->clear_error_marks();
  } catch (py::error_already_set& e) {
    // The handler reads the Python exception's value and converts it to text, which needs the GIL;
    // the UI thread may not hold it here. This catch stands before std::exception, from which
    // error_already_set derives.
    py::gil_scoped_acquire gil;
    print(std::string("[EXEC] UI clear failed: ") + py::str(e.value()).cast<std::string>());
  } catch (const std::exception& e) {
    print(std::string("[EXEC] UI clear failed: ") + e.what());
  }
}

}  // namespace quorvel
