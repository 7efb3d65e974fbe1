#pragma once
// The run controller: compiles every tab's graph on a worker thread into the
// run script (in this process's own run folder), optionally builds it into a
// native module, prepares the private environment, runs the script as a child
// process whose output it hands to the UI thread in batches of whole lines,
// stops the whole process tree on request and routes compile and run errors
// (a node that failed while the graph ran included) to their nodes. One per
// main window.
//
// Threads: the UI thread calls the public operations; the compile thread (a
// QThread with a 512 MiB stack, holding the GIL for compile and generation
// and releasing it around a native build) and the run thread, which also
// reads the graph's output, reach the UI only through `signals()` (queued)
// and queued calls to the host.

#include <pybind11/pybind11.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/compile_glue.h"
#include "services/execution_host.h"
#include "services/execution_signals.h"
#include "services/run_output.h"
#include "services/run_paths.h"
#include "services/run_profiler.h"

class QThread;

namespace quorvel {

namespace py = pybind11;
class ChildProcess;

// ---- the compile step, as the compile glue provides it -------------------
// (CompiledWorkspace and CompileRequest: core/compile_glue.h)

// A graph that cannot be compiled, as a C++ exception. A Python CompileError
// raised through the interpreter (py::error_already_set) is taken the same
// way.
class CompileFailure : public std::runtime_error {
 public:
  explicit CompileFailure(ExecutionError error)
      : std::runtime_error(error.message), error_(std::move(error)) {}
  const ExecutionError& error() const { return error_; }

 private:
  ExecutionError error_;
};

// Steps of a compile that belong to the workspace and the compile glue, run
// on the compile thread with the GIL held:
//  * compile_workspace: clear every node's compile mark (refusing with a
//    CompileFailure naming the node when a mark holds "Missing package
//    definition"), take each tab's Begin nodes and compile each tab through
//    its Begin node's manager. Returns none when no tab has a Begin node;
//    throws CompileFailure / a Python CompileError for a node at fault; any
//    other exception is an unexpected failure.
//  * write_script: writes the run script (generate_execution_script with
//    use_compiled_nodes false) for the compiled tabs and the run variables.
struct CompileBackend {
  std::function<std::optional<CompiledWorkspace>(const CompileRequest&)> compile_workspace;
  std::function<void(const CompiledWorkspace&, const py::object& variables,
                     const fs::path& output_file)>
      write_script;
};

// A run error raised inside the run thread.
// What the graph process gets to learn that its editor is gone: a pipe at
// this descriptor (named in this variable) whose end of file means so.
inline constexpr int LIFELINE_FD = 3;
inline constexpr const char* LIFELINE_VARIABLE = "QUORVEL_EDITOR_LIFELINE_FD";
// The graph's report channel (the node at fault, warnings): a pipe whose
// writing end only the graph process holds, at REPORT_FD.
inline constexpr int REPORT_FD = 4;
inline constexpr const char* REPORT_VARIABLE = "QUORVEL_EDITOR_REPORT_FD";
// A run's answer lists at most this many warnings (and says how many more).
inline constexpr size_t MAX_RUN_WARNINGS = 20;

class ExecuteFailure : public std::runtime_error {
 public:
  explicit ExecuteFailure(const std::string& message)
      : std::runtime_error(message), error_(ExecutionError::execute_error(message)) {}
  // One that names the node at fault.
  explicit ExecuteFailure(ExecutionError error) : std::runtime_error(error.message), error_(std::move(error)) {}
  const ExecutionError& error() const { return error_; }

 private:
  ExecutionError error_;
};

class ExecutionManager {
 public:
  using ErrorCallback = std::function<void(const ExecutionError&)>;
  using ProgressCallback = std::function<void(int, const QString&)>;
  using DiagnosticSink = std::function<void(const std::string&)>;

  // On the UI thread. Reads "compilation" -> "use_nuitka" of the settings
  // and creates the writable folder.
  explicit ExecutionManager(ExecutionHost* main_window, RunLayout layout = RunLayout::detect(),
                            CompileBackend backend = {});
  // Stops a running graph (its whole tree) and waits for the worker threads.
  ~ExecutionManager();
  ExecutionManager(const ExecutionManager&) = delete;
  ExecutionManager& operator=(const ExecutionManager&) = delete;

  ExecutionSignals* signals() const { return signals_; }
  ExecutionHost* main_window() const { return main_window_; }
  const RunLayout& layout() const { return layout_; }
  void set_compile_backend(CompileBackend backend);
  // Later compiles and runs use `layout` (tests give a window's controller a
  // tree of their own). Only while idle: throws std::logic_error otherwise.
  void set_layout(RunLayout layout);
  // Where the diagnostic lines go (standard output by default).
  void set_diagnostic_sink(DiagnosticSink sink);

  // ---- state ---------------------------------------------------------------
  bool is_compiling() const { return is_compiling_; }
  // Without the lock, as the status of the test interface reads it.
  bool is_executing() const { return is_executing_; }
  bool stop_requested() const { return stop_requested_; }
  // UI thread: a run is executing, or was asked for and waits for its
  // compile (a Stop ends either).
  bool has_run_under_way() const { return is_executing_ || run_after_compile_ != 0; }
  bool use_nuitka() const { return use_nuitka_; }
  bool USE_COMPILED_FILES() const { return use_compiled_files_; }
  bool has_execution_context() const;
  // The run context of the last compile (GIL held), or None.
  py::object execution_context() const;
  std::shared_ptr<ChildProcess> execution_process() const;
  // The last child of a native build (installer or compiler), or none.
  std::shared_ptr<ChildProcess> nuitka_process() const;

  bool profiling_enabled() const { return profiling_enabled_; }
  std::string profile_output_path() const;
  std::string profile_sort_by() const;

  // ---- operations ------------------------------------------------------------
  void set_nuitka_compilation(bool use_nuitka);
  void compile();
  void cancel_compilation();
  bool execute();
  // Whether the run script is that of the workspace as it stands: a compile
  // made one and nothing changed since that compile started.
  bool is_compile_current() const;
  // Runs what the workspace holds now: when the last compile is older than
  // the workspace (or there is none) it compiles first and runs only if that
  // compile succeeds. False when refused at once (a run is going on).
  bool execute_current();
  // Why the last compile that failed without an error of a node failed, in
  // words for the user ("" when it did not fail so).
  std::string last_compile_failure() const;
  // Where the program of the run under way starts (or of the last run, or
  // none before the first): its tab and Begin node, as compiled.
  std::optional<ProgramEntry> running_entry() const;
  // How many runs execute() has started.
  std::uint64_t runs_started() const;
  // One run on the calling thread; not stoppable, takes no run state.
  void execute_sync();
  // Stops the run (its whole process tree) for `cause`, which the closing
  // line and execution_stopped name; a second stop of the same run keeps
  // the first one's cause.
  void stop_execution(StopCause cause = StopCause::User);
  // Waits for the run thread, at most `timeout_seconds` (none: no limit).
  bool wait_for_completion(std::optional<double> timeout_seconds = std::nullopt);
  // Waits for every compile thread (tests, shutdown).
  bool wait_for_compilation(std::optional<double> timeout_seconds = std::nullopt);
  bool is_execution_running();
  void set_profiling(bool enabled = true, std::optional<std::string> output_path = std::nullopt,
                     const std::string& sort_by = "cumulative");
  // Callbacks run on the UI thread; an empty one leaves the stored one.
  void set_execution_callbacks(std::function<void()> on_start = nullptr,
                               std::function<void()> on_complete = nullptr,
                               ErrorCallback on_error = nullptr,
                               ProgressCallback on_progress = nullptr);

  // ---- internal to the subsystem, public for its tests ----------------------
  EnvPaths _get_env_paths() const { return layout_.env_paths(); }
  void _setup_execution_workspace();
  bool _compile_nuitka_build();
  void _clean_nuitka_artifacts();
  bool _execute_in_terminal();
  bool _execute_internal();
  void _kill_process_tree(pid_t pid);
  void _stop_execution_internal();
  void _clear_errors_ui();
  void _handle_error(const ExecutionError& error);
  void initiate_context();
  // Writes "compilation.log" in the writable folder.
  void log_compilation_error(const std::string& stdout_text = {},
                             const std::string& stderr_text = {},
                             const std::optional<ExecutionError>& exception = std::nullopt);
  // The text of the runner of the native build.
  static std::string runner_text();
  // The graph process's environment, made from `base`.
  std::vector<std::string> child_environment(std::vector<std::string> base) const;

 private:
  void apply_layout(RunLayout layout);
  void print(const std::string& line) const;
  void post_to_ui(std::function<void()> fn) const;
  void compile_thread_body(std::uint64_t generation, std::uint64_t serial);
  void set_compile_failure(std::string text);
  void execute_thread_body();
  // Throws an ExecuteFailure on the node whose code file is gone.
  void check_compiled_code() const;
  void write_profile_stats(RunProfiler& profiler, const std::string& context);
  void set_context_stop_flag(bool value);
  void kill_tree_of(const std::shared_ptr<ChildProcess>& process);
  RunOutputResult follow_graph_output(const std::shared_ptr<ChildProcess>& process, int report_fd);
  // A record of the graph's report channel (reader thread).
  void take_report(const std::string& line);
  void add_run_warning(std::string text);
  void end_leftovers_of(const std::shared_ptr<ChildProcess>& process);
  std::optional<fs::path> find_product() const;

  ExecutionHost* main_window_;
  RunLayout layout_;
  CompileBackend backend_;
  ExecutionSignals* signals_;  // owned; lives on the UI thread

  std::atomic<bool> is_executing_{false};
  std::atomic<bool> is_compiling_{false};
  std::atomic<bool> stop_requested_{false};
  // Who asked for the current run's stop (set with stop_requested_).
  std::atomic<StopCause> stop_cause_{StopCause::User};
  std::atomic<bool> use_nuitka_{false};
  bool use_compiled_files_ = false;
  std::mutex execution_lock_;  // never nested, never held while emitting or waiting

  mutable std::mutex handles_mutex_;  // the handles and the context below
  std::shared_ptr<py::object> execution_context_;
  std::shared_ptr<ChildProcess> execution_process_;
  std::shared_ptr<ChildProcess> nuitka_process_;
  // The first node error the graph reported in this run, and how its graph
  // process ended, as its closing line tells it (run thread only).
  std::optional<ExecutionError> run_node_error_;
  // What the run went on with despite trouble, for its answer (run thread).
  std::vector<std::string> run_warnings_;
  size_t run_warnings_left_out_ = 0;
  std::optional<RunOutcome> run_end_;
  // Under handles_mutex_: the workspace count the last compile that
  // succeeded started with (with its run context), and why the last compile
  // failed.
  std::optional<std::uint64_t> compiled_generation_;
  std::string compile_failure_;
  // Under handles_mutex_: where the program of the last compile that
  // succeeded starts, and that of the run under way or the last one.
  std::optional<ProgramEntry> compiled_entry_;
  std::optional<ProgramEntry> running_entry_;
  std::uint64_t runs_started_ = 0;
  // The code files of the nodes the last compile laid out (with its run
  // context): a run that finds one gone refuses to start, on its node.
  std::vector<CompiledWorkspace::NodeCode> compiled_code_;
  // UI thread only: each compile's number, and that of the compile whose
  // end starts a run (0: none).
  std::uint64_t compile_serial_ = 0;
  std::uint64_t run_after_compile_ = 0;
  QThread* execution_thread_ = nullptr;
  std::vector<QThread*> compilation_threads_;

  std::atomic<bool> profiling_enabled_{false};
  mutable std::mutex profile_mutex_;
  std::string profile_output_path_;
  std::string profile_sort_by_ = "cumulative";

  mutable std::mutex sink_mutex_;
  DiagnosticSink sink_;

  std::function<void()> on_execution_start_;
  std::function<void()> on_execution_complete_;
  ErrorCallback on_execution_error_;
  ProgressCallback on_execution_progress_;
};

}  // namespace quorvel
