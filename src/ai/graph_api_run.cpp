// Compiling and running, node search, validation and project files.

#include <pybind11/pybind11.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "core/compile_checks.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/load_entry.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/json_dump.h"
#include "foundation/python_repr.h"
#include "foundation/sanitizer.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "services/outside_paths.h"
#include "services/run_answer.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "testing/editor_automation.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"

namespace quorvel::ui {

namespace {

namespace py = pybind11;
using graph_api_detail::failure;
using graph_api_detail::success;
using Clock = std::chrono::steady_clock;

constexpr auto COMPILE_DEADLINE = std::chrono::seconds(60);
constexpr auto RUN_DEADLINE = std::chrono::seconds(300);
// The longest the wait sleeps between two looks at its flag and the clock.
constexpr int PUMP_TURN_MS = 10;
constexpr auto RUN_STATE_GRACE = std::chrono::milliseconds(2000);
// How often a cancelled run's wait looks whether the run is over.
constexpr auto RUN_STATE_CHECK = std::chrono::milliseconds(50);
// A compile the caller gave up waiting for (a run call answers with the
// stop's own words: stopped_text).
constexpr const char *CANCELLED = "Cancelled by the caller";

ExecutionManager &controller_of(const MainWindow &window) {
  ExecutionManager *manager = window.execution_manager();
  if (!manager || !manager->signals())
    throw std::runtime_error("No run controller");
  return *manager;
}

// Runs the event loop until `done` holds or `deadline` passes; true when
// done. Queued reports of the worker threads are delivered here, and they
// wake the wait at once; the timer bounds each sleep so the deadline holds
// when nothing arrives.
bool pump_until(const std::function<bool()> &done, Clock::time_point deadline) {
  QTimer tick;
  tick.start(PUMP_TURN_MS);
  while (!done() && Clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!done())
      QCoreApplication::processEvents(QEventLoop::AllEvents |
                                      QEventLoop::WaitForMoreEvents);
  }
  return done();
}

// Python's str() of a catalogue value: text as it stands, others as repr.
std::string text_form(const ordered_json &value) {
  return value.is_string() ? value.get<std::string>() : python_repr(value);
}

std::string lower(const std::string &text) {
  return QString::fromStdString(text).toLower().toStdString();
}

// The member, or `fallback` when the definition lacks it.
ordered_json member(const ordered_json &def, const char *key,
                    const ordered_json &fallback) {
  auto it = def.find(key);
  return it == def.end() ? fallback : *it;
}

ordered_json parameter_record(const ordered_json &port) {
  if (!port.is_object())
    throw std::runtime_error("A parameter definition is not a dictionary");
  ordered_json out = ordered_json::object();
  out["name"] = member(port, "name", nullptr);
  out["type"] = member(port, "type", nullptr);
  out["authorized_types"] =
      member(port, "authorized_types", ordered_json::array());
  out["data_structure"] = member(port, "data_structure", "single");
  out["editable"] = member(port, "editable", true);
  out["default"] = member(port, "default", nullptr);
  return out;
}

ordered_json output_record(const ordered_json &port) {
  if (!port.is_object())
    throw std::runtime_error("An output definition is not a dictionary");
  ordered_json out = ordered_json::object();
  out["name"] = member(port, "name", nullptr);
  out["type"] = member(port, "type", nullptr);
  out["data_structure"] = member(port, "data_structure", "single");
  return out;
}

ordered_json records_of(const ordered_json &def, const char *key,
                        ordered_json (*record)(const ordered_json &)) {
  ordered_json list = ordered_json::array();
  const ordered_json ports = member(def, key, ordered_json::array());
  if (!ports.is_array())
    throw std::runtime_error(std::string("The '") + key +
                             "' of a catalogue entry is not a list");
  for (const auto &port : ports)
    list.push_back(record(port));
  return list;
}

ordered_json search_entry(const ordered_json &def) {
  ordered_json entry = ordered_json::object();
  entry["type"] = member(def, "type", "");
  entry["name"] = member(def, "name", "");
  entry["description"] = member(def, "description", "");
  entry["ai_description"] = member(def, "ai_description", "");
  entry["category"] = member(def, "category", "");
  entry["has_entry"] = member(def, "main_input", false);
  entry["has_exit"] = member(def, "main_output", false);
  entry["parameters"] = records_of(def, "parameters", parameter_record);
  entry["outputs"] = records_of(def, "outputs", output_record);
  return entry;
}

// Agents name project files only: anything else could overwrite or read an
// arbitrary file through the editor. A relative name lands in the user's
// projects folder.
std::filesystem::path project_path(const std::string &text) {
  std::filesystem::path path = path_from_outside(text, "path");
  if (path.extension() != ".qvl")
    throw std::invalid_argument("Project path must be a .qvl file");
  return path;
}

} // namespace

ordered_json graph_api_detail::caller_stop_answer(const GraphAPI &api,
                                                  std::optional<int> exit_code) {
  ordered_json out = run_outcome_answer(
      RunOutcome::stopped(StopCause::Caller, exit_code), sanitize_error);
  reserve_members(out, out.size() + 2);
  out["stdout"] = sanitize_error(api.captured_stdout());
  out["stderr"] = sanitize_error(api.captured_stderr());
  return out;
}

// One compile or run a call waits for. Its handlers hold it by address: it
// lives in the interface's list until it has answered, and a moment longer
// (its handlers may be running when it answers).
class GraphAPI::Waiting final : public OperationWait {
public:
  Waiting(GraphAPI &api, Answer answer) : api(api), answer_(std::move(answer)) {}

  void cancel() override {
    if (answered_ || cancelled)
      return;
    cancelled = true;
    // Taken out first: what it does may end the step.
    std::function<void()> act = std::move(on_cancel);
    on_cancel = nullptr;
    if (act)
      guarded(act);
  }

  // After a stop: the run's end answers; should none come once nothing
  // runs any more, the stop's words all the same.
  void settle_after_stop(ExecutionManager &em) {
    if (em.has_run_under_way())
      return after(RUN_STATE_CHECK, [this, &em] { settle_after_stop(em); });
    after(RUN_STATE_GRACE,
          [this] { finish(graph_api_detail::caller_stop_answer(api)); });
  }

  bool is_answered() const { return answered_; }

  // Connects `fn` to a signal of the run controller for the current step.
  template <typename Signal, typename Fn>
  void on(ExecutionSignals *sender, Signal signal, Fn fn) {
    connections_.push_back(QObject::connect(sender, signal, &context_,
                                            [this, fn](auto &&...args) {
                                              if (answered_)
                                                return;
                                              guarded([&] { fn(args...); });
                                            }));
  }
  // Runs `fn` after `delay`, unless the step has ended by then.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) {
    QTimer::singleShot(delay, &context_, [this, step = step_, fn] {
      if (!answered_ && step == step_)
        guarded(fn);
    });
  }
  // The current step's handlers, timers and cancel end.
  void end_step() {
    for (const auto &c : connections_)
      QObject::disconnect(c);
    connections_.clear();
    on_cancel = nullptr;
    ++step_;
  }
  void finish(ordered_json result) {
    if (answered_)
      return;
    answered_ = true;
    end_step();
    Answer answer = std::move(answer_);
    api.end_wait(*this);
    answer(std::move(result));
  }
  // A failure inside a handler is the call's answer, as the safe call
  // makes it.
  void guarded(const std::function<void()> &fn) {
    try {
      fn();
    } catch (const std::exception &error) {
      finish(failure(sanitize_error(error.what())));
    }
  }

  GraphAPI &api;
  bool cancelled = false;
  // What a cancel does at the current step.
  std::function<void()> on_cancel;

private:
  Answer answer_;
  bool answered_ = false;
  int step_ = 0;
  QObject context_; // the handlers' and timers' context: they end with it
  std::vector<QMetaObject::Connection> connections_;
};

// Waits under way end with the interface, unanswered: their handlers and
// timers go with them.
GraphAPI::~GraphAPI() = default;

std::shared_ptr<GraphAPI::Waiting> GraphAPI::begin_wait(Answer answer) {
  _waits.push_back(std::make_shared<Waiting>(*this, std::move(answer)));
  return _waits.back();
}

void GraphAPI::end_wait(Waiting &wait) {
  auto it = std::find_if(_waits.begin(), _waits.end(),
                         [&wait](const auto &w) { return w.get() == &wait; });
  if (it == _waits.end())
    return;
  // Released at the next turn of the event loop, not inside its handler.
  QMetaObject::invokeMethod(&_receiver, [kept = std::move(*it)] {},
                            Qt::QueuedConnection);
  _waits.erase(it);
}

void GraphAPI::cancel_wait() {
  // A copy: a cancel may answer, which takes the wait off the list.
  const auto waits = _waits;
  for (const auto &wait : waits)
    wait->cancel();
}

ordered_json GraphAPI::wait_for_answer(
    const std::function<std::shared_ptr<OperationWait>(Answer)> &start) {
  std::optional<ordered_json> answer;
  start([&answer](ordered_json result) { answer = std::move(result); });
  // The answer comes by the handlers of the wait, which the events deliver.
  pump_until([&] { return answer.has_value(); }, Clock::time_point::max());
  return std::move(*answer);
}

void GraphAPI::compile_step(Waiting &wait,
                            std::function<void(ordered_json)> then) {
  ExecutionManager &em = controller_of(*_mw);
  if (em.is_compiling())
    return then(failure("Compilation already in progress"));
  auto errors = std::make_shared<std::vector<std::string>>();
  auto done = [&wait, then](ordered_json result) {
    wait.end_step();
    then(std::move(result));
  };
  wait.on(em.signals(), &ExecutionSignals::compilation_finished,
          [&em, errors, done](bool ok, bool) {
            ordered_json result = success();
            result["success"] = ok;
            if (!ok) {
              const std::string why = em.last_compile_failure();
              result["error"] = !errors->empty() ? sanitize_error(errors->front())
                                : why.empty() ? std::string("Compilation failed")
                                              : sanitize_error(why);
            }
            done(std::move(result));
          });
  wait.on(em.signals(), &ExecutionSignals::error_occurred,
          [errors](const ExecutionError &error) {
            errors->push_back(error.to_user_message());
          });
  // A wait that ends early leaves the compile to end on its own.
  wait.after(COMPILE_DEADLINE, [done] { done(failure("Compilation timed out")); });
  wait.on_cancel = [done] { done(failure(CANCELLED)); };
  em.compile();
}

void GraphAPI::run_step(Waiting &wait) {
  _ensure_output_capture();
  _captured.clear();
  ExecutionManager &em = controller_of(*_mw);
  // A run being stopped is over for everyone but its thread: the call's own
  // run starts once it has gone.
  if (em.is_executing() && em.stop_requested()) {
    wait.on(em.signals(), &ExecutionSignals::run_finished,
            [this, &wait](const RunOutcome &) {
              wait.end_step();
              run_step(wait);
            });
    wait.after(RUN_DEADLINE, [&wait] { wait.finish(failure("Execution timed out")); });
    wait.on_cancel = [this, &wait] { wait.finish(graph_api_detail::caller_stop_answer(*this)); };
    return;
  }
  // A run asked for elsewhere is waited for as one's own: its caller hears
  // its outcome, and a cancel stops it.
  const bool joined = em.has_run_under_way();
  auto ran = std::make_shared<bool>(joined && em.is_executing());
  // The capture is connected before these handlers: the run's output, its
  // closing line among it, is in the lists by the time its end comes. The
  // answer is what the run came to, with that output and the tab it
  // started at.
  wait.on(em.signals(), &ExecutionSignals::run_finished,
          [this, &wait, &em, ran](const RunOutcome &outcome) {
            ordered_json result = run_outcome_answer(outcome, sanitize_error);
            reserve_members(result, result.size() + 3);
            result["stdout"] = sanitize_error(captured_stdout());
            result["stderr"] = sanitize_error(captured_stderr());
            if (*ran)
              if (const auto entry = em.running_entry())
                result["tab"] = entry->tab;
            wait.finish(std::move(result));
          });
  wait.on(em.signals(), &ExecutionSignals::execution_started,
          [ran] { *ran = true; });
  // An error before the run starts is its compile's (the run's own are in
  // its outcome).
  wait.on(em.signals(), &ExecutionSignals::error_occurred,
          [&wait, ran](const ExecutionError &error) {
            if (!*ran)
              wait.finish(failure(sanitize_error(error.to_user_message())));
          });
  // A program older than the graph is compiled first; a compile that fails
  // without a node's error ends the call with its reason.
  wait.on(em.signals(), &ExecutionSignals::compilation_finished,
          [&wait, &em](bool ok, bool) {
            if (ok)
              return;
            const std::string why = em.last_compile_failure();
            wait.finish(failure(why.empty() ? std::string("Compilation failed")
                                            : sanitize_error(why)));
          });
  if (!joined) {
    // With nothing compiled the controller would accept the run and then
    // end it with an error report only: the call answers at once.
    if (!em.has_execution_context())
      return wait.finish(failure(
          "Execution context is not initialized. Please compile first."));
    if (!em.execute_current())
      return wait.finish(failure("Could not start execution (a run is going on)"));
  }
  wait.after(RUN_DEADLINE, [&wait] { wait.finish(failure("Execution timed out")); });
  // A cancel stops the run; its end answers, in the stop's words.
  wait.on_cancel = [&wait, &em] {
    em.stop_execution(StopCause::Caller);
    wait.settle_after_stop(em);
  };
}

std::shared_ptr<OperationWait> GraphAPI::start_compile_graph(Answer answer) {
  auto wait = begin_wait(std::move(answer));
  Waiting &w = *wait;
  w.guarded([&] {
    compile_step(w, [&w](ordered_json result) { w.finish(std::move(result)); });
  });
  return wait;
}

std::shared_ptr<OperationWait> GraphAPI::start_execute_graph(Answer answer) {
  auto wait = begin_wait(std::move(answer));
  wait->guarded([&] { run_step(*wait); });
  return wait;
}

std::shared_ptr<OperationWait> GraphAPI::start_compile_and_run(Answer answer) {
  auto wait = begin_wait(std::move(answer));
  Waiting &w = *wait;
  w.guarded([&] {
    compile_step(w, [this, &w](ordered_json compiled) {
      // A caller that gave up during the compile gave up the run: told as
      // a stop of it, as during the run; the run asked for printed nothing.
      if (w.cancelled) {
        _captured.clear();
        return w.finish(graph_api_detail::caller_stop_answer(*this));
      }
      if (!(compiled.contains("success") && compiled["success"] == true))
        return w.finish(std::move(compiled));
      run_step(w);
    });
  });
  return wait;
}

ordered_json GraphAPI::compile_graph() {
  return wait_for_answer([this](Answer a) { return start_compile_graph(std::move(a)); });
}

ordered_json GraphAPI::execute_graph() {
  return wait_for_answer([this](Answer a) { return start_execute_graph(std::move(a)); });
}

ordered_json GraphAPI::compile_and_run() {
  return wait_for_answer([this](Answer a) { return start_compile_and_run(std::move(a)); });
}

void GraphAPI::narrow_run_output(ordered_json &result,
                                 std::size_t bytes) const {
  const KeptRunOutput narrower = _captured.within(bytes);
  // The wider texts go first, not after their narrower ones are made.
  result["stdout"] = std::string();
  result["stderr"] = std::string();
  result["stdout"] = sanitize_error(narrower.text(true));
  result["stderr"] = sanitize_error(narrower.text(false));
}

ordered_json GraphAPI::_search_nodes_impl(const std::string &query,
                                          const std::string &category,
                                          const std::string &,
                                          const std::string &) {
  // The port type and role arguments narrow nothing: every caller's filter
  // is the text and the category.
  const DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  if (!catalogue || !catalogue->is_object())
    throw std::runtime_error("The node catalogue is not available");
  const std::string filter = lower(query);
  const std::string wanted_category = lower(category);
  ordered_json nodes = ordered_json::array();
  const ordered_json definitions =
      member(*catalogue, "nodes", ordered_json::array());
  if (!definitions.is_array())
    throw std::runtime_error("The node catalogue holds no list of nodes");
  for (const auto &def : definitions) {
    if (!def.is_object())
      throw std::runtime_error("A catalogue entry is not a dictionary");
    const ordered_json cat = member(def, "category", "");
    if (!filter.empty()) {
      const std::string haystack =
          lower(text_form(member(def, "type", "")) + " " + text_form(cat) +
                " " + text_form(member(def, "name", "")) + " " +
                text_form(member(def, "ai_description", "")));
      if (haystack.find(filter) == std::string::npos)
        continue;
    }
    if (!wanted_category.empty()) {
      if (!cat.is_string())
        throw std::runtime_error("The category of a catalogue entry is not text");
      if (lower(cat.get<std::string>()).find(wanted_category) ==
          std::string::npos)
        continue;
    }
    nodes.push_back(search_entry(def));
  }
  ordered_json out = success();
  out["nodes"] = std::move(nodes);
  return out;
}

// The verdict a compile would give, in its words (as compile_graph answers
// them), without compiling: every tab the compile reads is checked.
ordered_json GraphAPI::_validate_graph_impl() {
  const auto shown = _grid()->get_all_nodes();
  std::vector<TabNodes> tabs;
  for (const auto &tab : _mw->workspace().get_all_grids())
    tabs.push_back({tab->name(), tab->get_all_nodes()});
  ordered_json errors = ordered_json::array();
  for (const auto &problem : problems_before_compile(tabs)) {
    ordered_json issue = ordered_json::object();
    issue["node_id"] = problem.node_id ? ordered_json(*problem.node_id) : ordered_json(nullptr);
    issue["node_name"] = problem.node ? ordered_json(problem.node->name) : ordered_json(nullptr);
    issue["issue"] = sanitize_error(ExecutionError::compose_user_message(
        problem.message, problem.node_name, problem.port_name));
    issue["severity"] = "error";
    errors.push_back(std::move(issue));
  }
  ordered_json out = success();
  out["valid"] = errors.empty();
  out["errors"] = std::move(errors);
  out["warnings"] = ordered_json::array();
  out["statistics"] = {{"total_nodes", shown.size()}};
  return out;
}

ordered_json GraphAPI::_save_project_impl(const std::string &text) {
  const std::filesystem::path path = project_path(text);
  ProjectManager *projects = _mw->project_manager();
  if (!projects)
    throw std::runtime_error("No project manager");
  // A file that could not be written is a failure, not a success.
  if (auto error = projects->save_project_to(path))
    throw std::runtime_error(*error);
  return success();
}

ordered_json GraphAPI::_load_project_impl(const std::string &text) {
  const std::filesystem::path path = project_path(text);
  ProjectManager *projects = _mw->project_manager();
  if (!projects)
    throw std::runtime_error("No project manager");
  try {
    projects->load_project(path, StopCause::Caller);
  } catch (py::error_already_set &error) {
    std::string text;
    {
      py::gil_scoped_acquire gil;
      text = py::str(error.value()).cast<std::string>();
    }
    throw std::runtime_error(text);
  }
  // What could not be loaded is kept in the file, but the load did not
  // give the whole project: no success.
  if (!projects->load_problems().empty()) {
    ordered_json out = failure(ProjectManager::partly_loaded_text(projects->load_problems()));
    out["problems"] = projects->load_problems();
    out["report_entries"] = answer_entries(projects->load_entries());
    return out;
  }
  return success();
}

} // namespace quorvel::ui
