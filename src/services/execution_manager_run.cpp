#include "services/execution_manager.h"

#include <signal.h>
#include <sys/types.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/compile_checks.h"
#include "foundation/child_process.h"
#include "foundation/constants.h"
#include "foundation/json_writer.h"
#include "foundation/data_manager.h"
#include "services/pyproject_merge.h"

namespace quorvel {
namespace {

constexpr const char* MISSING_PACKAGE = "Missing package definition";
constexpr size_t COMPILE_STACK_SIZE = size_t(512) << 20;
// The compile walk recurses through Python overrides; the 512 MiB stack
// carries this depth.
constexpr int COMPILE_RECURSION_LIMIT = 200000;

const char* bool_text(bool value) { return value ? "True" : "False"; }

bool read_use_nuitka_setting() {
  const auto settings = DataManager::get_data("app_config");
  if (!settings || !settings->is_object()) return false;
  const auto it = settings->find("compilation");
  if (it == settings->end() || !it->is_object()) return false;
  const auto flag = it->find("use_nuitka");
  return flag != it->end() && flag->is_boolean() && flag->get<bool>();
}

// The Python name of a C++ failure, for "Unexpected error: <type>: <text>".
std::string exception_type_name(const std::exception& e) {
  if (dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const ProcessError*>(&e))
    return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "RuntimeError";
}

std::optional<std::string> optional_text(const py::handle& value) {
  if (value.is_none()) return std::nullopt;
  return py::str(value).cast<std::string>();
}

// A Python exception as plain values (GIL held).
ExecutionError error_from_python(py::error_already_set& e) {
  ExecutionError error;
  py::object value = e.value();
  error.type_name = py::type::handle_of(value).attr("__name__").cast<std::string>();
  error.message = py::str(value).cast<std::string>();
  py::object node_id = py::getattr(value, "node_id", py::none());
  if (!node_id.is_none()) error.node_id = node_id.cast<long long>();
  error.node_name = optional_text(py::getattr(value, "node_name", py::none()));
  error.port_name = optional_text(py::getattr(value, "port_name", py::none()));
  py::object to_user = py::getattr(value, "to_user_message", py::none());
  if (!to_user.is_none()) error.user_message = py::str(to_user()).cast<std::string>();
  py::object others = py::getattr(value, "other_node_ids", py::none());
  if (!others.is_none())
    for (const py::handle id : others) error.other_node_ids.push_back(id.cast<long long>());
  return error;
}

bool is_python_compile_error(py::error_already_set& e) {
  for (const py::handle& cls : py::type::handle_of(e.value()).attr("__mro__"))
    if (cls.attr("__name__").cast<std::string>() == "CompileError") return true;
  return false;
}

// Runs a slot body; nothing escapes into Qt.
void guarded(const char* context, const std::function<void()>& fn) {
  try {
    fn();
  } catch (py::error_already_set& e) {
    py::gil_scoped_acquire gil;
    std::cerr << "[ERROR] " << context << ": " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "[ERROR] " << context << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[ERROR] " << context << ": unknown exception" << std::endl;
  }
}

std::string join_command(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

ExecutionError os_error(const std::exception& e) {
  ExecutionError error;
  error.type_name = exception_type_name(e);
  const std::string text = e.what();
  if (error.type_name == "OSError" && text.find("[Errno 2]") != std::string::npos)
    error.type_name = "FileNotFoundError";
  error.message = text;
  return error;
}

// The pipe whose end of file tells the graph process that the editor is gone.
// Our end is never inherited; the graph gets the other at LIFELINE_FD.
struct Lifeline {
  int read_end = -1, write_end = -1;
  Lifeline() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw ProcessError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno));
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Lifeline() {
    close_read_end();
    ::close(write_end);
  }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;
  void close_read_end() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
};

// A node error reported by the graph process on standard error:
// "[NODE ERROR] " and one JSON object {node_id, node_name, error}.
std::optional<ExecutionError> parse_node_error_line(const std::string& line) {
  const std::string prefix = NODE_ERROR_PREFIX;
  if (line.rfind(prefix, 0) != 0 || line.size() > (size_t(64) << 10)) return std::nullopt;
  // A report is one flat object: anything nested is dropped unread.
  const nlohmann::json report = nlohmann::json::parse(
      line.begin() + long(prefix.size()), line.end(),
      [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 1; }, false);
  if (!report.is_object()) return std::nullopt;
  const auto id = report.find("node_id");
  const auto name = report.find("node_name");
  const auto text = report.find("error");
  if (id == report.end() || !id->is_number_integer() || text == report.end() || !text->is_string())
    return std::nullopt;
  ExecutionError error;
  error.type_name = "ExecuteError";
  error.message = text->get<std::string>();
  error.node_id = id->get<long long>();
  if (name != report.end() && name->is_string()) error.node_name = name->get<std::string>();
  error.user_message = ExecutionError::compose_user_message(error.message, error.node_name, std::nullopt);
  return error;
}

ExecutionError runtime_error(const std::string& message) {
  ExecutionError error;
  error.type_name = "RuntimeError";
  error.message = message;
  return error;
}

}  // namespace

// ---- construction ------------------------------------------------------------

ExecutionManager::ExecutionManager(ExecutionHost* main_window, RunLayout layout,
                                   CompileBackend backend)
    : main_window_(main_window), backend_(std::move(backend)) {
  apply_layout(std::move(layout));
  use_nuitka_ = read_use_nuitka_setting();
  signals_ = new ExecutionSignals();

  QObject::connect(signals_, &ExecutionSignals::error_occurred, signals_,
                   [this](const ExecutionError& error) {
                     guarded("error routing", [&] {
                       _handle_error(error);
                       if (on_execution_error_) on_execution_error_(error);
                     });
                   });
  QObject::connect(signals_, &ExecutionSignals::clear_ui_errors, signals_,
                   [this] { guarded("clear errors", [&] { _clear_errors_ui(); }); });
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
    std::lock_guard lock(profile_mutex_);
    profile_output_path_ = (layout_.writable_dir() / PROFILE_REPORT_NAME).string();
  }
  use_compiled_files_ = layout_.is_packaged();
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
  stop_requested_ = true;
  if (auto process = execution_process(); process && process->is_running()) kill_tree_of(process);
  std::shared_ptr<ChildProcess> build;
  {
    std::lock_guard lock(handles_mutex_);
    build = nuitka_process_;
  }
  if (build) build->kill();
  wait_for_completion();
  wait_for_compilation();
  delete execution_thread_;
  for (QThread* t : compilation_threads_) delete t;
  delete signals_;
  std::lock_guard lock(handles_mutex_);
  execution_context_.reset();
}

void ExecutionManager::set_compile_backend(CompileBackend backend) { backend_ = std::move(backend); }

void ExecutionManager::set_diagnostic_sink(DiagnosticSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void ExecutionManager::print(const std::string& line) const {
  DiagnosticSink sink;
  {
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  if (sink) {
    sink(line);
  } else {
    static std::mutex stdout_mutex;
    std::lock_guard lock(stdout_mutex);
    std::cout << line << std::endl;
  }
}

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
  use_nuitka_ = use_nuitka;
  print(std::string("[EXEC] Nuitka compilation set to: ") + bool_text(use_nuitka));
}

void ExecutionManager::set_execution_callbacks(std::function<void()> on_start,
                                               std::function<void()> on_complete,
                                               ErrorCallback on_error,
                                               ProgressCallback on_progress) {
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
  if (!thread || thread->isFinished() || !thread->isRunning()) return true;
  if (timeout_seconds)
    return thread->wait(QDeadlineTimer(qint64(*timeout_seconds * 1000)));
  return thread->wait();
}

bool ExecutionManager::wait_for_compilation(std::optional<double> timeout_seconds) {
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
    if (!sort_by.empty()) profile_sort_by_ = sort_by;
    path = profile_output_path_;
    key = profile_sort_by_;
  }
  print(std::string("[PROFILE] Config set: Enabled=") + bool_text(enabled) + ", output='" + path +
        "', sort_by='" + key + "'");
}

void ExecutionManager::write_profile_stats(RunProfiler& profiler, const std::string& context) {
  try {
    profiler.stop();
    const std::string key = profile_sort_by();
    const std::string listing = profiler.render(key);
    const std::string header = "===== Execution Profile (" + context + ") " + local_timestamp() +
                               " | Sort by: " + key + " =====";
    const fs::path path = fs::absolute(profile_output_path());
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error(std::string("[Errno ") + std::to_string(errno) + "] " +
                                       std::strerror(errno) + ": '" + path.string() + "'");
    out << "\n" << header << "\n" << listing << "\n===== End Profile =====\n";
    out.close();
    if (!out) throw std::runtime_error("write failed: '" + path.string() + "'");
    print("[PROFILE] Profile report written to " + path.string());
  } catch (const std::exception& e) {
    print(std::string("[PROFILE] Failed to write profile report: ") + e.what());
  }
}

// ---- compile ------------------------------------------------------------------

void ExecutionManager::compile() {
  if (is_compiling_) return;
  is_compiling_ = true;
  stop_requested_ = false;
  set_compile_failure({});
  // What the compile will read is the workspace as it stands now.
  const std::uint64_t generation = main_window_ ? main_window_->edit_generation() : 0;
  const std::uint64_t serial = ++compile_serial_;
  Q_EMIT signals_->compilation_started();
  // Threads of earlier compiles that have ended are let go here.
  for (auto it = compilation_threads_.begin(); it != compilation_threads_.end();) {
    if ((*it)->isFinished()) {
      delete *it;
      it = compilation_threads_.erase(it);
    } else {
      ++it;
    }
  }
  QThread* thread = QThread::create([this, generation, serial] { compile_thread_body(generation, serial); });
  thread->setStackSize(uint(COMPILE_STACK_SIZE));
  compilation_threads_.push_back(thread);
  thread->start();
}

bool ExecutionManager::is_compile_current() const {
  std::optional<std::uint64_t> compiled;
  {
    std::lock_guard lock(handles_mutex_);
    if (!execution_context_) return false;
    compiled = compiled_generation_;
  }
  return compiled && (!main_window_ || *compiled == main_window_->edit_generation());
}

bool ExecutionManager::execute_current() {
  if (is_compile_current()) return execute();
  if (is_executing_) {
    print("[EXEC] Execution already in progress.");
    return false;
  }
  // A compile already under way: the run follows it and runs what it made
  // (an edit made meanwhile still shows Needs Compilation); otherwise a new
  // one.
  compile();
  run_after_compile_ = compile_serial_;
  return true;
}

void ExecutionManager::set_compile_failure(std::string text) {
  std::lock_guard lock(handles_mutex_);
  compile_failure_ = std::move(text);
}

std::string ExecutionManager::last_compile_failure() const {
  std::lock_guard lock(handles_mutex_);
  return compile_failure_;
}

void ExecutionManager::compile_thread_body(std::uint64_t generation, std::uint64_t serial) {
  bool success = false;
  bool show_popup = false;
  auto set_compile_status = [this](bool compiled) {
    if (ExecutionHost* host = main_window_) post_to_ui([host, compiled] { host->set_compile_status(compiled); });
  };
  // The program made is current unless the workspace changed meanwhile.
  auto compiled = [this, generation] {
    {
      std::lock_guard lock(handles_mutex_);
      compiled_generation_ = generation;
    }
    post_to_ui([this, generation] {
      if (ExecutionHost* host = main_window_; host && host->edit_generation() == generation)
        host->set_compile_status(true);
    });
  };
  {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    const int previous_limit = sys.attr("getrecursionlimit")().cast<int>();
    if (previous_limit < COMPILE_RECURSION_LIMIT) sys.attr("setrecursionlimit")(COMPILE_RECURSION_LIMIT);
    try {
      {
        std::shared_ptr<py::object> previous;
        std::lock_guard lock(handles_mutex_);
        previous.swap(execution_context_);
        compiled_generation_.reset();
      }
      DataManager::clear_bytecode_registry();
      if (!backend_.compile_workspace) throw std::runtime_error("no compile step is installed");
      CompileRequest request;
      request.is_stop_requested = [this] { return stop_requested_.load(); };
      request.post_to_ui = [this](std::function<void()> fn) { post_to_ui(std::move(fn)); };
      std::optional<CompiledWorkspace> compiled_tabs = backend_.compile_workspace(request);
      if (!compiled_tabs) {
        set_compile_failure(NO_BEGIN_MESSAGE);
        show_popup = true;
      } else {
        py::object context =
            py::module_::import("Quorvel.core.execution_context").attr("ExecutionContext")();
        {
          auto holder = std::shared_ptr<py::object>(new py::object(context), [](py::object* p) {
            py::gil_scoped_acquire gil;
            delete p;
          });
          std::lock_guard lock(handles_mutex_);
          execution_context_ = holder;
        }
        initiate_context();
        const fs::path output = layout_.run_dir() / GENERATED_SCRIPT_NAME;
        if (!backend_.write_script) throw std::runtime_error("no script writer is installed");
        backend_.write_script(*compiled_tabs, context.attr("variables"), output);
        bool built = true;
        if (use_nuitka_) {
          // The native build waits on child processes for minutes.
          py::gil_scoped_release release;
          built = _compile_nuitka_build();
        } else {
          _clean_nuitka_artifacts();
        }
        if (!built) {
          if (!stop_requested_) {
            set_compile_failure("Nuitka compilation failed. See compilation.log for details.");
            show_popup = true;
          }
        } else {
          compiled();
          success = true;
          show_popup = false;
        }
      }
    } catch (const CompileFailure& failure) {
      Q_EMIT signals_->error_occurred(failure.error());
      success = show_popup = false;
    } catch (py::error_already_set& e) {
      if (is_python_compile_error(e)) {
        Q_EMIT signals_->error_occurred(error_from_python(e));
        success = show_popup = false;
      } else {
        set_compile_failure(std::string("Compilation failed: ") + e.what());
        set_compile_status(false);
        success = false;
        show_popup = true;
      }
    } catch (const std::exception& e) {
      set_compile_failure(std::string("Compilation failed: ") + e.what());
      set_compile_status(false);
      success = false;
      show_popup = true;
    } catch (...) {
      set_compile_failure("Compilation failed.");
      set_compile_status(false);
      success = false;
      show_popup = true;
    }
    if (previous_limit < COMPILE_RECURSION_LIMIT) {
      try {
        sys.attr("setrecursionlimit")(previous_limit);
      } catch (py::error_already_set&) {
      }
    }
  }
  is_compiling_ = false;
  // A run asked for while the program was old waits for this compile: it
  // starts when the compile succeeded, before anyone hears of the end.
  const bool stopped = stop_requested_;
  post_to_ui([this, serial, run = success && !stopped] {
    if (run_after_compile_ != serial) return;
    run_after_compile_ = 0;
    if (run) execute();
  });
  if (!stopped) Q_EMIT signals_->compilation_finished(success, show_popup);
}

void ExecutionManager::initiate_context() {
  py::object context = execution_context();
  if (context.is_none() || !main_window_) return;
  for (const auto& [name, value] : main_window_->get_all_variables())
    context.attr("set_variable")(name, value);
}

void ExecutionManager::cancel_compilation() {
  if (!is_compiling_) return;
  stop_requested_ = true;
  std::shared_ptr<ChildProcess> build;
  {
    std::lock_guard lock(handles_mutex_);
    build = nuitka_process_;
  }
  if (build && build->is_running()) {
    build->terminate();
    if (!build->wait_for(std::chrono::seconds(5))) build->kill();
  }
  is_compiling_ = false;
  Q_EMIT signals_->compilation_cancelled();
}

void ExecutionManager::_clear_errors_ui() {
  try {
    if (main_window_) main_window_->clear_error_marks();
  } catch (py::error_already_set& e) {
    py::gil_scoped_acquire gil;
    print(std::string("[EXEC] UI clear failed: ") + py::str(e.value()).cast<std::string>());
  } catch (const std::exception& e) {
    print(std::string("[EXEC] UI clear failed: ") + e.what());
  }
}

// ---- error routing ---------------------------------------------------------------

void ExecutionManager::_handle_error(const ExecutionError& error) {
  ExecutionHost* host = main_window_;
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
  const std::string user_message = error.user_message.value_or(error.message);
  for (const long long other : error.other_node_ids)
    if (const std::optional<int> other_tab = host->find_tab_of_node(other))
      host->mark_node_error(*other_tab, other, user_message);
  // After the tab switch and whatever else is queued: the canvas is laid
  // out before the node is centred.
  QTimer::singleShot(0, signals_, [this, host, index = *tab, node_id, user_message] {
    guarded("error focus", [&] {
      print("[EXECUTION ERROR] " + user_message);
      host->focus_on_node(index, node_id, user_message);
    });
  });
}

// ---- run lifecycle -----------------------------------------------------------------

bool ExecutionManager::execute() {
  {
    std::lock_guard lock(handles_mutex_);
    if (execution_thread_ && execution_thread_->isRunning()) {
      print("[EXEC] WARNING: Previous execution thread is still active. Aborting new execution.");
      return false;
    }
  }
  {
    std::lock_guard lock(execution_lock_);
    if (is_executing_) {
      print("[EXEC] Execution already in progress.");
      return false;
    }
    is_executing_ = true;
    stop_requested_ = false;
  }
  Q_EMIT signals_->clear_ui_errors();
  QThread* thread = QThread::create([this] { execute_thread_body(); });
  QThread* previous = nullptr;
  {
    std::lock_guard lock(handles_mutex_);
    previous = execution_thread_;
    execution_thread_ = thread;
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
  try {
    std::optional<ExecutionError> failure;
    try {
      const bool finished = _execute_internal();
      if (stop_requested_) {
        Q_EMIT signals_->execution_stopped();
      } else if (finished) {
        Q_EMIT signals_->execution_completed();
        // A node that failed while the graph ran gets its mark, as a
        // compile error does.
        if (run_node_error_) Q_EMIT signals_->error_occurred(*run_node_error_);
      }
    } catch (const ExecuteFailure& e) {
      failure = ExecutionError::execute_error(e.what());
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
      // No graph process outlives a failed run.
      _stop_execution_internal();
      Q_EMIT signals_->error_occurred(*failure);
    }
  } catch (...) {
    // The internal stop failed: the run still ends below.
  }
  if (profiler) write_profile_stats(*profiler, "async");
  std::lock_guard lock(execution_lock_);
  is_executing_ = false;
  stop_requested_ = false;
}

bool ExecutionManager::_execute_internal() {
  QUORVEL_PROFILE_SCOPE("_execute_internal");
  if (!has_execution_context())
    throw ExecuteFailure("Execution context is not initialized. Please compile first.");
  set_context_stop_flag(false);
  return _execute_in_terminal();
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

// ---- graph process -------------------------------------------------------------------

std::vector<std::string> ExecutionManager::child_environment(std::vector<std::string> env) const {
  const std::string inherited = environment_value(env, "PYTHONPATH").value_or("");
  std::string path = layout_.root.string();
  // A source-tree run's extension modules (the DDS module among them) lie in
  // the build tree; a packaged install carries them in its Quorvel/ folder.
  const fs::path build_root = constants().BUILD_QUORVEL_PATH.parent_path();
  if (!layout_.is_packaged() && build_root != layout_.root) path += ":" + build_root.string();
  set_environment_value(env, "PYTHONPATH", path + ":" + inherited);
  // The desktop programs that DDS nodes start (the dock window, the domain
  // monitor) lie beside the editor's executables.
  const fs::path programs = layout_.is_packaged() ? layout_.root : build_root / "bin";
  set_environment_value(env, "QUORVEL_BIN_DIR", programs.string());
  set_environment_value(env, "PYTHONUNBUFFERED", "1");
  for (const char* name : {"VIRTUAL_ENV", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"})
    set_environment_value(env, name, std::nullopt);
  return env;
}

std::optional<fs::path> ExecutionManager::find_product() const {
  const fs::path folder = layout_.product_dir();
  for (const auto& entry : fs::directory_iterator(folder))
    if (is_native_module_name(entry.path().filename().string())) return entry.path();
  return std::nullopt;
}

bool ExecutionManager::_execute_in_terminal() {
  QUORVEL_PROFILE_SCOPE("_execute_in_terminal");
  ExecutionHost* host = main_window_;
  auto set_run_state = [this, host](bool running) {
    if (host) post_to_ui([host, running] { host->set_execution_state(running); });
  };
  set_run_state(true);
  const bool packaged = layout_.is_packaged();
  const EnvPaths paths = _get_env_paths();
  if (!paths.uv_executable && !packaged) {
    set_run_state(false);
    throw ExecuteFailure("Could not find 'uv.exe'.");
  }
  std::error_code ec;
  if (!fs::exists(paths.venv_python, ec) && !packaged)
    print("[EXEC ERROR] Dedicated python not found at " + paths.venv_python.string() + ".");
  if (packaged) _setup_execution_workspace();

  print("[EXEC] Runner: " + (paths.uv_executable ? paths.uv_executable->string() : std::string("None")));
  print("[EXEC] Env: " + paths.uv_project_path.string());
  print("[EXEC] Python: " + paths.venv_python.string());
  const bool python_exists = fs::exists(paths.venv_python, ec);
  print(std::string("[EXEC] Python exists: ") + bool_text(python_exists));

  fs::path target = layout_.run_dir() / GENERATED_SCRIPT_NAME;
  const fs::path runner = layout_.product_dir() / RUNNER_NAME;
  if (fs::exists(runner, ec) && find_product()) target = runner;

  std::vector<std::string> argv{paths.uv_executable ? paths.uv_executable->string() : std::string(),
                                "run"};
  if (fs::exists(paths.venv_python, ec)) {
    argv.push_back("--python");
    argv.push_back(paths.venv_python.string());
  }
  argv.push_back(target.string());

  run_node_error_.reset();
  std::shared_ptr<ChildProcess> process;
  try {
    SpawnOptions options;
    options.argv = argv;
    options.environment = child_environment(current_environment());
    options.working_dir = paths.uv_project_path;
    options.stdin_mode = SpawnOptions::Stream::Null;
    options.new_session = true;
    // The graph's watchdog reads this pipe: end of file means the editor is
    // gone, however it ended, and the graph ends its process group.
    Lifeline lifeline;
    options.extra_fds.push_back({lifeline.read_end, LIFELINE_FD});
    set_environment_value(*options.environment, LIFELINE_VARIABLE, std::to_string(LIFELINE_FD));
    bool cancelled = false;
    {
      // A stop either comes before the start (and cancels it) or finds the
      // process to kill: never a graph that nobody can stop.
      std::lock_guard lock(execution_lock_);
      if (stop_requested_ && is_executing_) {
        cancelled = true;
      } else {
        process = ChildProcess::start(options);
        std::lock_guard handles(handles_mutex_);
        execution_process_ = process;
      }
    }
    lifeline.close_read_end();
    if (cancelled) {
      print("[EXEC] Launch cancelled: stop requested");
      Q_EMIT signals_->execution_output("\n\n[ERROR] Execution failed with code -9\n", "stderr");
      set_run_state(false);
      return true;
    }
    const RunOutputResult output = follow_graph_output(process);
    int code = 0;
    {
      QUORVEL_PROFILE_SCOPE("wait for the graph process");
      code = process->wait();
    }
    for (pid_t holder : output.pipe_holders) {
      const std::string name = process_name(holder);
      Q_EMIT signals_->execution_output(
          QString::fromStdString("[EXEC] WARNING: process " + std::to_string(holder) +
                                 (name.empty() ? std::string() : " (" + name + ")") +
                                 " left the graph's process tree and still holds its output; it was left "
                                 "running.\n"),
          "stderr");
    }
    if (code != 0)
      Q_EMIT signals_->execution_output(
          QString::fromStdString("\n\n[ERROR] Execution failed with code " + std::to_string(code) + "\n"),
          "stderr");
    else
      Q_EMIT signals_->execution_output("\n\n[SUCCESS] Execution finished with code 0\n", "stdout");
    set_run_state(false);
    return true;
  } catch (const std::exception& e) {
    if (process && process->is_running()) kill_tree_of(process);
    const std::string text = e.what();
    set_run_state(false);
    print("[EXEC ERROR] Failed to launch execution: " + text);
    Q_EMIT signals_->execution_output(
        QString::fromStdString("\n[EXEC ERROR] Failed to launch execution: " + text + "\n"), "stderr");
    Q_EMIT signals_->execution_completed();
    throw ExecuteFailure("Failed to launch execution: " + text);
  }
}

RunOutputResult ExecutionManager::follow_graph_output(const std::shared_ptr<ChildProcess>& process) {
  RunOutputOptions o;
  o.stdout_fd = process->stdout_fd();
  o.stderr_fd = process->stderr_fd();
  o.pid = process->pid();
  const QString out_name = QStringLiteral("stdout"), err_name = QStringLiteral("stderr");
  o.emit = [&](std::string& text, bool is_stderr) {
    Q_EMIT signals_->execution_output(QString::fromUtf8(text.data(), qsizetype(text.size())),
                                      is_stderr ? err_name : out_name);
  };
  // Paced by the UI thread's receipts, unless this is the UI thread itself
  // (a synchronous run), which could never give them.
  if (QThread::currentThread() != signals_->thread())
    o.post_receipt = [this](std::function<void()> receipt) {
      QMetaObject::invokeMethod(signals_, std::move(receipt), Qt::QueuedConnection);
    };
  o.has_exited = [&] { return process->has_exited(); };
  o.on_exited = [&] { end_leftovers_of(process); };
  o.stderr_line_filter = [this](std::string& line) {
    if (auto error = parse_node_error_line(line)) {
      line = "[ERROR] " + error->to_user_message() + "\n";
      if (!run_node_error_) run_node_error_ = std::move(error);
    }
  };
  RunOutputResult result = pump_run_output(o);
  process->close_stdout();
  process->close_stderr();
  return result;
}

void ExecutionManager::end_leftovers_of(const std::shared_ptr<ChildProcess>& process) {
  // The graph's process has exited but is not reaped: its id still names
  // its session and group, and no other process. What it left in them is
  // ended as a stop ends the tree; a forking leftover is met again.
  size_t ended = 0;
  process->with_live_pid([&](pid_t pid) {
    std::vector<pid_t> members = list_session_members(pid);
    ended = members.size();
    ::killpg(pid, SIGKILL);
    for (int round = 0; round < 3 && !members.empty(); ++round) {
      for (pid_t member : members) ::kill(member, SIGKILL);
      members = list_session_members(pid);
    }
  });
  if (ended) print("[EXEC] Ended " + std::to_string(ended) + " process(es) the graph left running");
}

// ---- stop ------------------------------------------------------------------------------

void ExecutionManager::kill_tree_of(const std::shared_ptr<ChildProcess>& process) {
  process->with_live_pid([this](pid_t pid) { _kill_process_tree(pid); });
}

void ExecutionManager::_kill_process_tree(pid_t pid) {
  QUORVEL_PROFILE_SCOPE("_kill_process_tree");
  try {
    const std::vector<pid_t> descendants = list_descendants(pid);
    for (pid_t child : descendants) {
      if (::kill(child, SIGKILL) != 0 && errno != ESRCH)
        throw ProcessError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) +
                           " (pid=" + std::to_string(child) + ")");
    }
    if (::kill(pid, SIGKILL) != 0) {
      if (errno == ESRCH) throw ProcessError("process no longer exists (pid=" + std::to_string(pid) + ")");
      throw ProcessError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) +
                         " (pid=" + std::to_string(pid) + ")");
    }
  } catch (const std::exception& e) {
    print(std::string("[EXEC] Failed to kill process tree: ") + e.what());
  }
  // The graph process leads its own group: members that left the parent
  // chain (orphans taken over by init) die with the group.
  ::killpg(pid, SIGKILL);
}

void ExecutionManager::stop_execution() {
  // A run waiting for its compile does not start either.
  run_after_compile_ = 0;
  {
    std::lock_guard lock(execution_lock_);
    if (!is_executing_) return;
    print("[EXEC] Stop requested");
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

// ---- private environment -----------------------------------------------------------------

void ExecutionManager::_setup_execution_workspace() {
  QUORVEL_PROFILE_SCOPE("_setup_execution_workspace");
  const fs::path root = layout_.root;
  const fs::path install_uv_dir = layout_.install_uv_dir();
  const fs::path target_dir = layout_.uv_project_path();
  const bool is_frozen = layout_.is_packaged();
  print("[EXEC DEBUG] root_path: " + root.string());
  print(std::string("[EXEC DEBUG] is_frozen: ") + bool_text(is_frozen));
  print("[EXEC DEBUG] target_dir: " + target_dir.string());
  Q_EMIT signals_->env_setup_started();
  Q_EMIT signals_->progress_update("Preparing Environment", "Checking configuration...");
  struct Finished {
    ExecutionSignals* s;
    ~Finished() { Q_EMIT s->env_setup_finished(); }
  } finished{signals_};

  fs::create_directories(target_dir);
  std::error_code ec;
  if (fs::weakly_canonical(install_uv_dir, ec) == fs::weakly_canonical(target_dir, ec)) {
    print("[EXEC] Dev mode: Skipping workspace setup (already in source tree)");
    return;
  }
  bool files_copied = false;
  bool pyproject_updated = false;
  auto exists_text = [](const fs::path& p) { return bool_text(fs::exists(p)); };
  for (const std::string filename : {"pyproject.toml", "uv.lock"}) {
    const fs::path src = install_uv_dir / filename;
    const fs::path dst = target_dir / filename;
    print("[EXEC DEBUG] Checking " + filename + ":");
    print("[EXEC DEBUG]   src: " + src.string());
    print(std::string("[EXEC DEBUG]   src.exists(): ") + exists_text(src));
    print("[EXEC DEBUG]   dst: " + dst.string());
    print(std::string("[EXEC DEBUG]   dst.exists(): ") + exists_text(dst));
    if (!fs::exists(src)) {
      print("[EXEC DEBUG]   Skipping " + filename + " - source doesn't exist");
      continue;
    }
    if (filename == "pyproject.toml") {
      try {
        if (smart_update_pyproject(src, dst, [this](const std::string& l) { print(l); })) {
          print("[EXEC] Updated " + filename + " in " + target_dir.string());
          pyproject_updated = files_copied = true;
        } else {
          print("[EXEC] " + filename + " is up to date");
        }
      } catch (const std::exception& e) {
        print("[EXEC] Failed to update " + filename + ": " + e.what());
        if (!fs::exists(dst)) {
          copy_file_with_metadata(src, dst);
          print("[EXEC] Fallback: Copied " + filename);
          files_copied = true;
        }
      }
    } else if (!fs::exists(dst)) {
      try {
        copy_file_with_metadata(src, dst);
        print("[EXEC] Initialized " + filename + " in " + target_dir.string());
        files_copied = true;
      } catch (const std::exception& e) {
        print("[EXEC] Failed to initialize " + filename + ": " + e.what());
      }
    } else {
      print("[EXEC DEBUG]   Skipping " + filename + " - destination exists and it's uv.lock");
    }
  }

  const fs::path venv_path = target_dir / ".venv";
  const EnvPaths paths = _get_env_paths();
  if (pyproject_updated && fs::exists(venv_path)) {
    if (fs::exists(paths.venv_python)) {
      try {
        SpawnOptions query;
        query.argv = {paths.venv_python.string(), "--version"};
        const CapturedRun r = run_captured(query, std::chrono::seconds(5));
        if (r.timed_out)
          throw std::runtime_error("Command '" + join_command(query.argv) + "' timed out after 5 seconds");
        if (r.exit_code != 0)
          throw std::runtime_error("Command '" + join_command(query.argv) +
                                   "' returned non-zero exit status " + std::to_string(r.exit_code) + ".");
        const std::string version = trim(r.out);
        print("[EXEC DEBUG] Current .venv Python: " + version);
        if (version.find("3.14") != std::string::npos) {
          print("[EXEC] Wrong Python version detected (" + version + "), removing .venv...");
          try {
            fs::remove_all(venv_path);
            print("[EXEC] \u2713 Old .venv removed");
          } catch (const std::exception& e) {
            print(std::string("[EXEC] Failed to remove old .venv: ") + e.what());
          }
        } else {
          print("[EXEC] \u2713 Python version is correct, keeping existing .venv with plugin dependencies");
        }
      } catch (const std::exception& e) {
        print(std::string("[EXEC DEBUG] Could not check Python version: ") + e.what());
      }
    } else {
      print("[EXEC DEBUG] .venv exists but Python not found, will recreate");
    }
  }

  if (files_copied || !fs::exists(venv_path)) {
    Q_EMIT signals_->progress_update("Preparing Environment",
                                     "Installing dependencies... (First run takes longer)");
    const EnvPaths now = _get_env_paths();
    if (!now.uv_executable) return;
    print("[EXEC] Creating UV environment in " + target_dir.string() + "...");
    SpawnOptions sync;
    sync.argv = {now.uv_executable->string(), "sync", "--python", "3.13"};
    sync.working_dir = target_dir;
    try {
      const CapturedRun r = run_captured(sync, std::chrono::seconds(120));
      if (r.timed_out)
        throw std::runtime_error("Command '" + join_command(sync.argv) + "' timed out after 120 seconds");
      if (r.exit_code == 0)
        print("[EXEC] \u2713 UV environment created successfully");
      else
        print("[EXEC] UV sync failed: " + r.err);
    } catch (const std::exception& e) {
      print(std::string("[EXEC] Failed to create UV environment: ") + e.what());
    }
  }
}

// ---- native build ---------------------------------------------------------------------

std::string ExecutionManager::runner_text() {
  // The runner ends when the graph ends, so a native run is over like any
  // other run.
  return "import sys\n"
         "import os\n"
         "import multiprocessing\n"
         "import time\n"
         "\n"
         "sys.path.insert(0, os.getcwd())\n"
         "\n"
         "try:\n"
         "    import " + std::string(NATIVE_MODULE_NAME) + " as graph\n"
         "except ImportError as e:\n"
         "    print(f\"[RUNNER ERROR] Import failed: {e}\")\n"
         "    sys.exit(1)\n"
         "\n"
         "if __name__ == \"__main__\":\n"
         "    multiprocessing.freeze_support()\n"
         "    print(f\"[RUNNER] Executing optimized graph (Nuitka)...\")\n"
         "\n"
         "    if hasattr(graph, 'main_execution'):\n"
         "        graph.main_execution()\n"
         "    else:\n"
         "        found = False\n"
         "        if hasattr(graph, 'GRID_ID_TO_NAME') and graph.GRID_ID_TO_NAME:\n"
         "            try:\n"
         "                first_name = list(graph.GRID_ID_TO_NAME.values())[0]\n"
         "                func_name = first_name.replace(\" \", \"_\") \n"
         "                if hasattr(graph, func_name):\n"
         "                    getattr(graph, func_name)()\n"
         "                    found = True\n"
         "            except Exception:\n"
         "                pass\n"
         "        if not found:\n"
         "            for attr in dir(graph):\n"
         "                if attr.startswith(\"Grid_\"):\n"
         "                    getattr(graph, attr)()\n"
         "                    found = True\n"
         "                    break\n"
         "        if not found:\n"
         "            print(\"[RUNNER ERROR] No valid entry point found.\")\n";
}

void ExecutionManager::_clean_nuitka_artifacts() {
  const fs::path folder = layout_.product_dir();
  ::unlink((folder / RUNNER_NAME).c_str());
  for (const auto& entry : fs::directory_iterator(folder)) {
    // unlink, not remove: a folder named like a product stays, as a file
    // removal would leave it.
    if (is_native_module_name(entry.path().filename().string())) ::unlink(entry.path().c_str());
  }
}

void ExecutionManager::log_compilation_error(const std::string& stdout_text,
                                             const std::string& stderr_text,
                                             const std::optional<ExecutionError>& exception) {
  const fs::path path = layout_.run_dir() / COMPILATION_LOG_NAME;
  std::string text = "--- COMPILATION FAILED ---\n\n";
  if (exception) {
    text += "--- EXCEPTION ---\n";
    text += exception->type_name + ": " + exception->message + "\n\n";
    text += "--- TRACEBACK ---\n";
    text += "  in the native build (_compile_nuitka_build)\n" + exception->type_name + ": " +
            exception->message + "\n\n";
  }
  if (!stdout_text.empty()) text += "--- STDOUT ---\n" + stdout_text + "\n\n";
  if (!stderr_text.empty()) text += "--- STDERR ---\n" + stderr_text;
  std::string error;
  if (write_file_atomic(path, text, &error))
    print("[COMPILE ERROR] Details written to " + path.string());
  else
    print("[CRITICAL] Failed to write to log file: " + error);
}

bool ExecutionManager::_compile_nuitka_build() {
  if (stop_requested_) return false;
  const EnvPaths paths = _get_env_paths();
  if (!paths.uv_executable) {
    log_compilation_error({}, "Could not find uv executable. Please check your installation.");
    return false;
  }
  const fs::path writable = layout_.run_dir();
  const fs::path script = writable / GENERATED_SCRIPT_NAME;
  std::error_code ec;
  if (!fs::exists(script, ec)) {
    log_compilation_error({}, "generated_script.py not found.");
    return false;
  }
  _clean_nuitka_artifacts();

  std::vector<std::string> env = current_environment();
  set_environment_value(env, "PATH",
                        paths.uv_executable->parent_path().string() + ":" +
                            paths.venv_python.parent_path().string() + ":" +
                            environment_value(env, "PATH").value_or(""));
  set_environment_value(env, "PYTHONPATH",
                        writable.string() + ":" + environment_value(env, "PYTHONPATH").value_or(""));
  _setup_execution_workspace();

  auto remember = [this](const std::shared_ptr<ChildProcess>& p) {
    std::lock_guard lock(handles_mutex_);
    nuitka_process_ = p;
  };
  auto build_options = [&](std::vector<std::string> argv, const fs::path& cwd) {
    SpawnOptions o;
    o.argv = std::move(argv);
    o.environment = env;
    o.working_dir = cwd;
    o.stdin_mode = SpawnOptions::Stream::Pipe;  // closed when the wait begins
    return o;
  };

  // A cancel during the preparation starts no installer.
  if (stop_requested_) return false;
  // The installer runs at every build; where it cannot install (no index
  // reachable), a Nuitka already in the environment still serves, and
  // without one the script is built with Cython instead.
  try {
    run_captured(build_options({paths.uv_executable->string(), "run", "-m", "pip", "install", "nuitka"},
                               paths.uv_project_path),
                 std::nullopt, remember);
  } catch (const std::exception& e) {
    log_compilation_error({}, {}, os_error(e));
    return false;
  }
  if (stop_requested_) return false;

  const fs::path product_dir = layout_.product_dir();
  bool have_nuitka = false;
  try {
    SpawnOptions probe = build_options({paths.venv_python.string(), "-c", "import nuitka"}, product_dir);
    probe.stdout_mode = probe.stderr_mode = SpawnOptions::Stream::Null;
    have_nuitka = run_captured(probe, std::chrono::seconds(60)).exit_code == 0;
  } catch (const std::exception&) {
    have_nuitka = false;
  }
  std::vector<std::string> compiler;
  std::string failure_text;
  if (have_nuitka) {
    compiler = {paths.venv_python.string(), "-m", "nuitka", "--module", "--remove-output",
                "--no-pyi-file", "--lto=yes", script.string()};
    failure_text = "Nuitka build failed";
  } else {
    compiler = {paths.venv_python.string(), "-m", "Cython.Build.Cythonize", "-i", "-3", "-q",
                script.string()};
    failure_text = "Nuitka build failed (Cython fallback)";
  }
  try {
    const CapturedRun r = run_captured(build_options(compiler, product_dir), std::nullopt, remember);
    if (stop_requested_) return false;
    if (r.exit_code != 0) {
      log_compilation_error(r.out, r.err, runtime_error(failure_text));
      return false;
    }
  } catch (const std::exception& e) {
    const ExecutionError error = os_error(e);
    if (error.type_name != "FileNotFoundError" && stop_requested_) return false;
    log_compilation_error({}, {}, error);
    return false;
  }

  if (!find_product()) {
    log_compilation_error({}, "Compiled artifact not found after Nuitka run.");
    return false;
  }
  std::string error;
  if (!write_file_atomic(product_dir / RUNNER_NAME, runner_text(), &error))
    throw std::runtime_error(error);
  return true;
}

}  // namespace quorvel
