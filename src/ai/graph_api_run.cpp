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
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/python_repr.h"
#include "foundation/sanitizer.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "services/outside_paths.h"
#include "services/run_answer.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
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
constexpr auto RUN_STATE_GRACE = std::chrono::seconds(2);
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

// Ends the connections on every way out of the call, so a late report never
// reaches a finished one.
struct Disconnect {
  std::vector<QMetaObject::Connection> connections;
  ~Disconnect() {
    for (const auto &c : connections)
      QObject::disconnect(c);
  }
};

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
  out["stdout"] = sanitize_error(api.captured_stdout());
  out["stderr"] = sanitize_error(api.captured_stderr());
  return out;
}

ordered_json GraphAPI::_compile_graph_impl() {
  ordered_json result = ordered_json::object();
  std::vector<std::string> errors;
  bool finished = false;
  ExecutionManager &em = controller_of(*_mw);
  if (em.is_compiling())
    return failure("Compilation already in progress");
  QObject context; // the handlers run on this thread, inside the pump
  Disconnect guard;
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::compilation_finished, &context,
      [&](bool ok, bool) {
        if (finished)
          return;
        result["success"] = ok;
        if (!ok) {
          const std::string why = em.last_compile_failure();
          result["error"] = !errors.empty() ? sanitize_error(errors.front())
                            : why.empty()   ? std::string("Compilation failed")
                                            : sanitize_error(why);
        }
        finished = true;
      }));
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::error_occurred, &context,
      [&](const ExecutionError &error) {
        errors.push_back(error.to_user_message());
      }));
  em.compile();
  // A cancelled wait leaves the compile to end on its own, as a time-out does.
  if (!pump_until([&] { return finished || _cancelled; },
                  Clock::now() + COMPILE_DEADLINE))
    return failure("Compilation timed out");
  if (!finished)
    return failure(CANCELLED);
  return result;
}

void GraphAPI::narrow_run_output(ordered_json &result,
                                 std::size_t bytes) const {
  const KeptRunOutput narrower = _captured.within(bytes);
  result["stdout"] = sanitize_error(narrower.text(true));
  result["stderr"] = sanitize_error(narrower.text(false));
}

ordered_json GraphAPI::_execute_graph_impl() {
  _ensure_output_capture();
  _captured.clear();
  ordered_json result = ordered_json::object();
  bool finished = false;
  ExecutionManager &em = controller_of(*_mw);
  QObject context;
  Disconnect guard;
  // The capture is connected before this handler: the run's output, its
  // closing line among it, is in the lists by the time its end comes. The
  // answer is what the run came to, with that output.
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::run_finished, &context,
      [&](const RunOutcome &outcome) {
        if (finished)
          return;
        result = run_outcome_answer(outcome, sanitize_error);
        result["stdout"] = sanitize_error(captured_stdout());
        result["stderr"] = sanitize_error(captured_stderr());
        finished = true;
      }));
  // An error before the run starts is its compile's (the run's own are in
  // its outcome).
  bool run_started = false;
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::execution_started, &context,
      [&] { run_started = true; }));
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::error_occurred, &context,
      [&](const ExecutionError &error) {
        if (finished || run_started)
          return;
        result = failure(sanitize_error(error.to_user_message()));
        finished = true;
      }));
  // A program older than the graph is compiled first; a compile that fails
  // without a node's error ends the call with its reason.
  guard.connections.push_back(QObject::connect(
      em.signals(), &ExecutionSignals::compilation_finished, &context,
      [&](bool ok, bool) {
        if (finished || ok)
          return;
        const std::string why = em.last_compile_failure();
        result = failure(why.empty() ? std::string("Compilation failed")
                                     : sanitize_error(why));
        finished = true;
      }));
  // With nothing compiled the controller would accept the run and then end
  // it with an error report only: the call answers at once.
  if (!em.has_execution_context())
    return failure("Execution context is not initialized. Please compile first.");
  // Whether the caller's stop finds the run under way, waiting for its
  // compile or not yet asked for, it is told in the same words.
  if (_cancelled)
    return graph_api_detail::caller_stop_answer(*this);
  if (!em.execute_current())
    return failure("Could not start execution (a run is going on)");
  _in_run_wait = true;
  struct EndWait {
    bool &flag;
    ~EndWait() { flag = false; }
  } end_wait{_in_run_wait};
  const auto deadline = Clock::now() + RUN_DEADLINE;
  // A cancel stops the run: the wait ends once its process tree is gone and
  // its end has come (a run that never started has none).
  if (!pump_until([&] { return finished || (_cancelled && !em.is_executing()); },
                  deadline))
    return failure("Execution timed out");
  if (!finished)
    pump_until([&] { return finished; },
               std::min(deadline, Clock::now() + RUN_STATE_GRACE));
  if (!finished)
    return graph_api_detail::caller_stop_answer(*this);
  return result;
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
    return out;
  }
  return success();
}

} // namespace quorvel::ui
