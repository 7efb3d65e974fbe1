// The editor's automation: node placement, wiring, compile, run, the run
// controller's state, clear, save and load. The connections a compile or a
// run waits on live as long as the host (the window), whoever asked.

#include "testing/editor_automation.h"

#include <QMetaObject>
#include <QUndoStack>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "core/load_entry.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/data_manager.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "services/outside_paths.h"
#include "services/run_answer.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/automation_host.h"
#include "ui/shell/project_manager.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/testing_server.h"
#include "testing/editor_automation_values.h"

namespace quorvel::testing {

using namespace ui;

namespace {

using ordered_json = nlohmann::ordered_json;

using automation_values::as_text;
using automation_values::current_graph;
using automation_values::required;
using automation_values::to_decimal;
using automation_values::to_position;
using automation_values::to_integer;

struct ResolvedPorts : PortPair {
  std::string src_name;
  std::string dst_name;
};

// Nodes of the selected tab, then ports by exact name, then the execution
// aliases of each side. False when the request was refused already.
bool resolve_request_ports(const ui::AutomationHost& host, const TestRequest::Ptr& request, ResolvedPorts& out) {
  const ordered_json& req = request->req;
  const NodeId src_id = to_integer(required(req, "src_node_id"), "src_node_id");
  const NodeId dst_id = to_integer(required(req, "dst_node_id"), "dst_node_id");
  if (!find_node_pair(*current_graph(host), src_id, dst_id, out)) {
    request->refuse("Source or destination node not found");
    return false;
  }
  out.src_name = as_text(required(req, "src_port_name"));
  out.dst_name = as_text(required(req, "dst_port_name"));
  resolve_ports(out, out.src_name, out.dst_name);
  if (!out.src || !out.dst) {
    request->refuse("Port not found \u2014 src='" + out.src_name + "', dst='" + out.dst_name + "'");
    return false;
  }
  return true;
}

}  // namespace

bool EditorAutomation::call(const std::string& name, const TestRequest::Ptr& request) {
  using Operation = void (EditorAutomation::*)(const TestRequest::Ptr&);
  static const std::map<std::string, Operation> operations = {
      {"_test_api_place_node", &EditorAutomation::place_node},
      {"_test_api_connect_ports", &EditorAutomation::connect_ports},
      {"_test_api_disconnect_ports", &EditorAutomation::disconnect_ports},
      {"_test_api_compile", &EditorAutomation::compile},
      {"_test_api_execute", &EditorAutomation::execute},
      {"_test_api_get_execution_status", &EditorAutomation::get_execution_status},
      {"_test_api_get_execution_logs", &EditorAutomation::get_execution_logs},
      {"_test_api_stop_execution", &EditorAutomation::stop_execution},
      {"_test_api_clear_workspace", &EditorAutomation::clear_workspace},
      {"_test_api_save_project", &EditorAutomation::save_project},
      {"_test_api_load_project", &EditorAutomation::load_project},
      {"_test_api_build_graph", &EditorAutomation::build_graph},
      {"_test_api_take_node_screenshot", &EditorAutomation::take_node_screenshot},
      {"_test_api_set_parameter", &EditorAutomation::set_parameter},
      {"_test_api_interact_field", &EditorAutomation::interact_field},
      {"_test_api_list_node_types", &EditorAutomation::list_node_types},
      {"_test_api_list_canvas_nodes", &EditorAutomation::list_canvas_nodes},
      {"_test_api_get_node_info", &EditorAutomation::get_node_info},
      {"_test_api_create_variable", &EditorAutomation::create_variable},
      {"_test_api_delete_variable", &EditorAutomation::delete_variable},
      {"_test_api_set_variable_default", &EditorAutomation::set_variable_default},
      {"_test_api_place_variable_node", &EditorAutomation::place_variable_node},
  };
  auto it = operations.find(name);
  if (it == operations.end()) return false;
  (this->*(it->second))(request);
  return true;
}

void EditorAutomation::place_node(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  ordered_json& result = request->result;
  const std::string type = req.contains("type") ? as_text(req["type"]) : std::string();
  const double x = req.contains("x") ? to_position(req["x"], "x") : 0.0;
  const double y = req.contains("y") ? to_position(req["y"], "y") : 0.0;
  // The node model reads "fields" unconditionally.
  const auto copy = catalogue_node_copy(type, ordered_json::object());
  if (!copy) {
    request->refuse("Node type '" + type + "' not found");
    return;
  }
  auto node = current_graph(host_)->create_node(*copy, x, y);
  if (!node) throw std::runtime_error("the node of type '" + type + "' could not be created");
  result["success"] = true;
  result["node_id"] = node->id_in_grid;
  result["name"] = node->name;
  request->set_event();
}

void EditorAutomation::connect_ports(const TestRequest::Ptr& request) {
  ResolvedPorts ports;
  if (!resolve_request_ports(host_, request, ports)) return;
  const std::string rejected = "Connection rejected (type mismatch or port already connected) \u2014 src='" +
                               ports.src_name + "', dst='" + ports.dst_name + "'";
  const uint64_t mark = wire_break_count();
  // The editor's own rules, as one undo step with what the wire sets off
  // (ports it re-types, wires that no longer fit): were the wire left out of
  // the history, undo would give back a wire it took while the wire that
  // took it stayed.
  if (!connect_undoably(ports.src, ports.dst)) {
    request->refuse(rejected);
    return;
  }
  // Success means the wire is there once the ports have taken their types.
  request->answer(connect_outcome_error(*ports.src, *ports.dst, mark));
}

void EditorAutomation::disconnect_ports(const TestRequest::Ptr& request) {
  ResolvedPorts ports;
  if (!resolve_request_ports(host_, request, ports)) return;
  auto found = wire_between(*ports.src, *ports.dst);
  if (!found) {
    request->refuse("No connection found from '" + ports.src_name + "' to '" + ports.dst_name + "'");
    return;
  }
  // The wire item and its bend points leave the canvas (no undo step).
  detach_wire(found);
  request->result["success"] = true;
  request->set_event();
}

void EditorAutomation::compile(const TestRequest::Ptr& request) {
  ExecutionManager* manager = host_.execution_manager();
  ExecutionSignals* signals = manager->signals();
  auto captured = std::make_shared<std::vector<std::string>>();
  auto on_error = std::make_shared<QMetaObject::Connection>();
  auto on_done = std::make_shared<QMetaObject::Connection>();
  *on_error = QObject::connect(signals, &ExecutionSignals::error_occurred, host_.automation_context(),
                      [captured](const ExecutionError& error) { captured->push_back(error.to_user_message()); });
  *on_done = QObject::connect(signals, &ExecutionSignals::compilation_finished, host_.automation_context(),
                     [manager, request, captured, on_error, on_done](bool success, bool) {
                       QObject::disconnect(*on_done);
                       QObject::disconnect(*on_error);
                       request->result["success"] = success;
                       if (!success) {
                         const std::string why = manager->last_compile_failure();
                         request->result["error"] = !captured->empty() ? "Compilation failed: " + captured->front()
                                                    : why.empty() ? "Compilation failed (no specific error message)"
                                                                  : why;
                       }
                       request->set_event();
                     });
  if (manager->is_compiling()) {
    QObject::disconnect(*on_done);
    QObject::disconnect(*on_error);
    request->refuse("Compilation already in progress");
    return;
  }
  manager->compile();
}

void EditorAutomation::execute(const TestRequest::Ptr& request) {
  ExecutionManager* manager = host_.execution_manager();
  ui::AutomationHost* host = &host_;
  QObject* context = host_.automation_context();
  // Nothing compiled: the run would only end with this error, after the
  // request's whole wait.
  if (!manager->has_execution_context()) {
    request->refuse("Execution context is not initialized. Please compile first.");
    return;
  }
  if (host_.testing_server()) host_.testing_server()->clear_captured_output();
  ExecutionSignals* signals = manager->signals();
  auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
  auto done = [connections] {
    for (const auto& connection : *connections) QObject::disconnect(connection);
  };
  // Each end is answered once: calls queued before done() still arrive.
  // The answer is what the run came to, with its output.
  const std::uint64_t runs_before = manager->runs_started();
  auto finish = [manager, host, request, done, runs_before](const RunOutcome& outcome) {
    done();
    if (request->is_set()) return;
    request->result = run_outcome_answer(outcome);
    request->result["stdout"] = host->testing_server() ? host->testing_server()->captured_stdout() : std::string();
    request->result["stderr"] = host->testing_server() ? host->testing_server()->captured_stderr() : std::string();
    // The tab the run started at, as the graph interface names it.
    if (manager->runs_started() != runs_before)
      if (const auto entry = manager->running_entry()) request->result["tab"] = entry->tab;
    request->set_event();
  };
  // A program older than the workspace is compiled first; a compile that
  // fails answers with its error (the run's own errors are in its outcome).
  auto fail = [request, done](const std::string& error) {
    done();
    if (!request->is_set()) request->refuse(error);
  };
  auto run_started = std::make_shared<bool>(false);
  connections->push_back(QObject::connect(signals, &ExecutionSignals::execution_started, context, [run_started] { *run_started = true; }));
  connections->push_back(QObject::connect(signals, &ExecutionSignals::run_finished, context, finish));
  connections->push_back(QObject::connect(signals, &ExecutionSignals::error_occurred, context,
                                 [fail, run_started](const ExecutionError& error) {
                                   if (!*run_started) fail(error.to_user_message());
                                 }));
  connections->push_back(QObject::connect(signals, &ExecutionSignals::compilation_finished, context, [manager, fail](bool success, bool) {
    if (success) return;
    const std::string why = manager->last_compile_failure();
    fail(why.empty() ? std::string("Compilation failed (no specific error message)") : why);
  }));
  if (!manager->execute_current()) fail("Could not start execution (already running or compile failed)");
}

void EditorAutomation::get_execution_status(const TestRequest::Ptr& request) {
  ExecutionManager* manager = host_.execution_manager();
  request->result["success"] = true;
  request->result["is_executing"] = manager->is_executing();
  request->result["is_compiling"] = manager->is_compiling();
  request->set_event();
}

void EditorAutomation::stop_execution(const TestRequest::Ptr& request) {
  ExecutionManager* manager = host_.execution_manager();
  request->result["success"] = true;
  // A run waiting for its compile is under way too: the stop ends it.
  request->result["was_running"] = manager->has_run_under_way();
  manager->stop_execution(StopCause::Caller);
  request->set_event();
}

void EditorAutomation::get_execution_logs(const TestRequest::Ptr& request) {
  request->result["success"] = true;
  request->result["stdout"] = host_.testing_server() ? host_.testing_server()->captured_stdout() : std::string();
  request->result["stderr"] = host_.testing_server() ? host_.testing_server()->captured_stderr() : std::string();
  request->set_event();
}

void EditorAutomation::clear_tabs() {
  host_.end_run_of_the_project(StopCause::Caller);
  host_.close_all_tabs();
  // The cleared workspace is a new project's: the closed one's document
  // (its description, members of its own) is not saved with it.
  if (auto* projects = host_.project_manager()) projects->start_new_document();
  host_.set_node_counter(0);
  host_.add_new_tab("Group 1");
  // Undo steps of the closed tabs must not act on them any more, and the
  // fresh tab's Begin node is where the workspace starts, not a step.
  host_.stack().clear();
}

void EditorAutomation::clear_all() {
  clear_tabs();
  if (auto* sidebar = host_.sidebar_widget()) sidebar->clear_all_variables();
}

void EditorAutomation::clear_workspace(const TestRequest::Ptr& request) {
  clear_all();
  request->result["success"] = true;
  request->set_event();
}

namespace {

// The `path` member; empty for absent, null or empty. Any other kind than
// text is refused: its JSON text ("true", "[1]") would name a file. So is a
// name with a control character; a relative one lands in the user's
// projects folder.
std::filesystem::path path_member(const nlohmann::ordered_json& req) {
  auto it = req.find("path");
  if (it == req.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument("'path' must be a text, not " + it->dump());
  return path_from_outside(it->get<std::string>(), "path");
}

}  // namespace

void EditorAutomation::save_project(const TestRequest::Ptr& request) {
  const std::filesystem::path path = path_member(request->req);
  if (path.empty()) {
    request->refuse("No path provided");
    return;
  }
  request->answer(host_.project_manager()->save_project_to(path));
}

void EditorAutomation::load_project(const TestRequest::Ptr& request) {
  const std::filesystem::path path = path_member(request->req);
  if (path.empty()) {
    request->refuse("No path provided");
    return;
  }
  try {
    host_.project_manager()->load_project(path, StopCause::Caller);
    const auto& problems = host_.project_manager()->load_problems();
    request->result["success"] = problems.empty();
    // The records that could not be loaded stay in the file, but the
    // workspace does not hold the whole project.
    if (!problems.empty()) {
      request->result["error"] = ProjectManager::partly_loaded_text(problems);
      request->result["problems"] = problems;
      request->result["report_entries"] = answer_entries(host_.project_manager()->load_entries());
    }
  } catch (py::error_already_set& error) {
    py::gil_scoped_acquire gil;
    return request->refuse(std::string(py::str(error.value())));
  } catch (const std::exception& error) {
    return request->refuse(error.what());
  }
  request->set_event();
}

}  // namespace quorvel::testing
