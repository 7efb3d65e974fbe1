// The graph process: its environment, its launch with the lifeline pipe, its
// output handed to the UI thread with node errors picked out, and the
// processes it leaves behind when it ends.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QMetaObject>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "foundation/child_process.h"
#include "foundation/constants.h"
#include "foundation/json_bounds.h"
#include "foundation/json_reader.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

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

// The report channel: our reading end is never inherited; the graph gets
// the writing end at REPORT_FD, and ours of it goes once the graph has it.
struct ReportChannel {
  int read_end = -1, write_end = -1;
  ReportChannel() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      throw ProcessError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno));
    read_end = fds[0];
    write_end = fds[1];
  }
  ~ReportChannel() {
    close_write_end();
    ::close(read_end);
  }
  ReportChannel(const ReportChannel&) = delete;
  ReportChannel& operator=(const ReportChannel&) = delete;
  void close_write_end() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// A node error of the report channel: {"kind": "node_error", node_id,
// node_name, error}; its texts excerpted as answers carry them.
std::optional<ExecutionError> node_error_of(const nlohmann::ordered_json& report) {
  const auto id = report.find("node_id");
  const auto name = report.find("node_name");
  const auto text = report.find("error");
  if (id == report.end() || !id->is_number_integer() || text == report.end() || !text->is_string())
    return std::nullopt;
  ExecutionError error;
  error.type_name = "ExecuteError";
  error.message = bounded_error_text(text->get<std::string>());
  error.node_id = id->get<long long>();
  if (name != report.end() && name->is_string()) error.node_name = bounded_error_text(name->get<std::string>());
  error.user_message = ExecutionError::compose_user_message(error.message, error.node_name, std::nullopt);
  return error;
}

}  // namespace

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
  // The user's plug-ins and logs are where the editor keeps its data, which
  // may not be the place the generated script's fixed lines name.
  set_environment_value(env, USER_DATA_PATH_VARIABLE, constants().USER_DATA_PATH.string());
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
  run_warnings_.clear();
  run_warnings_left_out_ = 0;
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
    // Node errors and warnings come on a channel of their own, never on the
    // standard error that the programs the graph starts share.
    ReportChannel reports;
    options.extra_fds.push_back({reports.write_end, REPORT_FD});
    set_environment_value(*options.environment, REPORT_VARIABLE, std::to_string(REPORT_FD));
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
    reports.close_write_end();
    // A stop asked for is told as such, with who asked: it is no failure.
    auto stopped_line = [this] {
      return QString::fromStdString("\n\n[STOPPED] " + stopped_text(stop_cause_) + "\n");
    };
    if (cancelled) {
      run_end_ = RunOutcome::stopped(stop_cause_);
      print("[EXEC] Launch cancelled: stop requested");
      Q_EMIT signals_->execution_output(stopped_line(), "stderr");
      set_run_state(false);
      return true;
    }
    const RunOutputResult output = follow_graph_output(process, reports.read_end);
    int code = 0;
    {
      QUORVEL_PROFILE_SCOPE("wait for the graph process");
      code = process->wait();
    }
    for (pid_t holder : output.pipe_holders) {
      const std::string name = process_name(holder);
      const std::string text = "process " + std::to_string(holder) + (name.empty() ? std::string() : " (" + name + ")") +
                               " left the graph's process tree and still holds its output; it was left running.";
      Q_EMIT signals_->execution_output(QString::fromStdString("[EXEC] WARNING: " + text + "\n"), "stderr");
      add_run_warning("A " + text);
    }
    for (const auto& [stream, reason] : output.read_failures)
      add_run_warning("The graph's " + stream + " could not be read to its end (" + reason +
                      "); what it printed after that is missing.");
    // Killed by the stop (a graph that ended by itself first keeps its code).
    const bool killed_by_stop = stop_requested_ && code < 0;
    run_end_ = killed_by_stop ? RunOutcome::stopped(stop_cause_, code) : RunOutcome::ended(code, run_node_error_);
    run_end_->warnings = run_warnings_;
    if (run_warnings_left_out_)
      run_end_->warnings.push_back("... and " + std::to_string(run_warnings_left_out_) + " more warnings");
    if (killed_by_stop)
      Q_EMIT signals_->execution_output(stopped_line(), "stderr");
    else if (code != 0)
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

RunOutputResult ExecutionManager::follow_graph_output(const std::shared_ptr<ChildProcess>& process, int report_fd) {
  RunOutputOptions o;
  o.stdout_fd = process->stdout_fd();
  o.stderr_fd = process->stderr_fd();
  o.report_fd = report_fd;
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
  o.on_report = [this](const std::string& line) { take_report(line); };
  o.on_overlong_report = [this](size_t bytes) {
    print("[EXEC] A report of the graph of " + std::to_string(bytes) + " bytes was longer than " +
          std::to_string(MAX_REPORT_BYTES) + " and was not read");
  };
  RunOutputResult result = pump_run_output(o);
  process->close_stdout();
  process->close_stderr();
  return result;
}

void ExecutionManager::take_report(const std::string& line) {
  const auto report = try_parse_ordered_json(line);
  const std::string kind = report && report->is_object() ? report->value("kind", "") : "";
  if (kind == "node_error") {
    // The first node's error is the run's.
    if (auto error = node_error_of(*report); error && !run_node_error_) run_node_error_ = std::move(error);
  } else if (kind == "warning" && report->contains("text") && (*report)["text"].is_string()) {
    add_run_warning((*report)["text"].get<std::string>());
  } else {
    print("[EXEC] A report of the graph could not be read: " + bounded_error_text(line));
  }
}

void ExecutionManager::add_run_warning(std::string text) {
  if (run_warnings_.size() >= MAX_RUN_WARNINGS) {
    ++run_warnings_left_out_;
    return;
  }
  run_warnings_.push_back(bounded_error_text(text));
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

}  // namespace quorvel
