// The compile: every tab's graph compiled on a worker thread with a large
// stack into the run script (and the native build when it is on), the
// compile's state and failure, a run that waits for it, and its cancel.

#include <QThread>
#include <chrono>

#include "core/compile_checks.h"
#include "foundation/child_process.h"
#include "foundation/data_manager.h"
#include "services/execution_manager.h"
#include "services/execution_manager_internal.h"

namespace quorvel {

using namespace execution_manager_internal;

namespace {

constexpr size_t COMPILE_STACK_SIZE = size_t(512) << 20;
// The compile walk recurses through Python overrides; the 512 MiB stack
// carries this depth.
constexpr int COMPILE_RECURSION_LIMIT = 200000;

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

}  // namespace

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
  std::vector<CompiledWorkspace::NodeCode> code;
  {
    std::lock_guard lock(handles_mutex_);
    if (!execution_context_) return false;
    compiled = compiled_generation_;
    code = compiled_code_;
  }
  if (!compiled || (main_window_ && *compiled != main_window_->edit_generation())) return false;
  // A node's code file changed or gone since the compile: what would run
  // is not what was compiled, so a run compiles again (and a compile that
  // fails says so on the node).
  for (const auto& node : code)
    if (!node.stamp || node_loading::code_stamp_of(node.file) != node.stamp) return false;
  return true;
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

std::optional<ProgramEntry> ExecutionManager::running_entry() const {
  std::lock_guard lock(handles_mutex_);
  return running_entry_;
}

std::uint64_t ExecutionManager::runs_started() const {
  std::lock_guard lock(handles_mutex_);
  return runs_started_;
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
        compiled_entry_.reset();
        compiled_code_.clear();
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
        {
          ProgramEntry entry = program_entry(*compiled_tabs);
          std::lock_guard lock(handles_mutex_);
          compiled_entry_ = std::move(entry);
        }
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
          {
            std::lock_guard lock(handles_mutex_);
            compiled_code_ = compiled_tabs->node_code;
          }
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

}  // namespace quorvel
