// The main window's test-automation slots: node placement, wiring, compile,
// run and the run controller's state. They run on the UI thread, called by
// the test server's call queue, and act on the selected tab's graph.

#include <QMetaObject>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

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
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"
#include "testing/test_slot_values.h"

namespace quorvel::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

using test_slot::as_text;
using test_slot::current_graph;
using test_slot::required;
using test_slot::to_decimal;
using test_slot::to_position;
using test_slot::to_integer;

struct ResolvedPorts : PortPair {
  std::string src_name;
  std::string dst_name;
};

// Nodes of the selected tab, then ports by exact name, then the execution
// aliases of each side. False when the request was refused already.
bool resolve_request_ports(const MainWindow& window, const TestRequest::Ptr& request, ResolvedPorts& out) {
  const ordered_json& req = request->req;
  const NodeId src_id = to_integer(required(req, "src_node_id"), "src_node_id");
  const NodeId dst_id = to_integer(required(req, "dst_node_id"), "dst_node_id");
  if (!find_node_pair(*current_graph(window), src_id, dst_id, out)) {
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

bool MainWindow::call_test_slot(const std::string& slot_name, const TestRequest::Ptr& req) {
  using Slot = void (MainWindow::*)(const TestRequest::Ptr&);
  static const std::map<std::string, Slot> slots = {
      {"_test_api_place_node", &MainWindow::_test_api_place_node},
      {"_test_api_connect_ports", &MainWindow::_test_api_connect_ports},
      {"_test_api_disconnect_ports", &MainWindow::_test_api_disconnect_ports},
      {"_test_api_compile", &MainWindow::_test_api_compile},
      {"_test_api_execute", &MainWindow::_test_api_execute},
      {"_test_api_get_execution_status", &MainWindow::_test_api_get_execution_status},
      {"_test_api_get_execution_logs", &MainWindow::_test_api_get_execution_logs},
      {"_test_api_stop_execution", &MainWindow::_test_api_stop_execution},
      {"_test_api_clear_workspace", &MainWindow::_test_api_clear_workspace},
      {"_test_api_save_project", &MainWindow::_test_api_save_project},
      {"_test_api_load_project", &MainWindow::_test_api_load_project},
      {"_test_api_build_graph", &MainWindow::_test_api_build_graph},
      {"_test_api_take_node_screenshot", &MainWindow::_test_api_take_node_screenshot},
      // Values, inspection and variables (main_window_test_inspect.cpp).
      {"_test_api_set_parameter", &MainWindow::_test_api_set_parameter},
      {"_test_api_interact_field", &MainWindow::_test_api_interact_field},
      {"_test_api_list_node_types", &MainWindow::_test_api_list_node_types},
      {"_test_api_list_canvas_nodes", &MainWindow::_test_api_list_canvas_nodes},
      {"_test_api_get_node_info", &MainWindow::_test_api_get_node_info},
      {"_test_api_create_variable", &MainWindow::_test_api_create_variable},
      {"_test_api_delete_variable", &MainWindow::_test_api_delete_variable},
      {"_test_api_set_variable_default", &MainWindow::_test_api_set_variable_default},
      {"_test_api_place_variable_node", &MainWindow::_test_api_place_variable_node},
  };
  auto it = slots.find(slot_name);
  if (it == slots.end()) return false;
  (this->*(it->second))(req);
  return true;
}

void MainWindow::_test_api_place_node(const TestRequest::Ptr& request) {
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
  auto node = current_graph(*this)->create_node(*copy, x, y);
  if (!node) throw std::runtime_error("the node of type '" + type + "' could not be created");
  result["success"] = true;
  result["node_id"] = node->id_in_grid;
  result["name"] = node->name;
  request->set_event();
}

void MainWindow::_test_api_connect_ports(const TestRequest::Ptr& request) {
  ResolvedPorts ports;
  if (!resolve_request_ports(*this, request, ports)) return;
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

void MainWindow::_test_api_disconnect_ports(const TestRequest::Ptr& request) {
  ResolvedPorts ports;
  if (!resolve_request_ports(*this, request, ports)) return;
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

void MainWindow::_test_api_compile(const TestRequest::Ptr& request) {
  ExecutionSignals* signals = execution_manager_->signals();
  auto captured = std::make_shared<std::vector<std::string>>();
  auto on_error = std::make_shared<QMetaObject::Connection>();
  auto on_done = std::make_shared<QMetaObject::Connection>();
  *on_error = connect(signals, &ExecutionSignals::error_occurred, this,
                      [captured](const ExecutionError& error) { captured->push_back(error.to_user_message()); });
  *on_done = connect(signals, &ExecutionSignals::compilation_finished, this,
                     [this, request, captured, on_error, on_done](bool success, bool) {
                       QObject::disconnect(*on_done);
                       QObject::disconnect(*on_error);
                       request->result["success"] = success;
                       if (!success) {
                         const std::string why = execution_manager_->last_compile_failure();
                         request->result["error"] = !captured->empty() ? "Compilation failed: " + captured->front()
                                                    : why.empty() ? "Compilation failed (no specific error message)"
                                                                  : why;
                       }
                       request->set_event();
                     });
  if (execution_manager_->is_compiling()) {
    disconnect(*on_done);
    disconnect(*on_error);
    request->refuse("Compilation already in progress");
    return;
  }
  execution_manager_->compile();
}

void MainWindow::_test_api_execute(const TestRequest::Ptr& request) {
  // Nothing compiled: the run would only end with this error, after the
  // request's whole wait.
  if (!execution_manager_->has_execution_context()) {
    request->refuse("Execution context is not initialized. Please compile first.");
    return;
  }
  if (testing_server_) testing_server_->clear_captured_output();
  ExecutionSignals* signals = execution_manager_->signals();
  auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
  auto done = [connections] {
    for (const auto& connection : *connections) QObject::disconnect(connection);
  };
  // Each end is answered once: calls queued before done() still arrive.
  // The answer is what the run came to, with its output.
  const std::uint64_t runs_before = execution_manager_->runs_started();
  auto finish = [this, request, done, runs_before](const RunOutcome& outcome) {
    done();
    if (request->is_set()) return;
    request->result = run_outcome_answer(outcome);
    request->result["stdout"] = testing_server_ ? testing_server_->captured_stdout() : std::string();
    request->result["stderr"] = testing_server_ ? testing_server_->captured_stderr() : std::string();
    // The tab the run started at, as the graph interface names it.
    if (execution_manager_->runs_started() != runs_before)
      if (const auto entry = execution_manager_->running_entry()) request->result["tab"] = entry->tab;
    request->set_event();
  };
  // A program older than the workspace is compiled first; a compile that
  // fails answers with its error (the run's own errors are in its outcome).
  auto fail = [request, done](const std::string& error) {
    done();
    if (!request->is_set()) request->refuse(error);
  };
  auto run_started = std::make_shared<bool>(false);
  connections->push_back(connect(signals, &ExecutionSignals::execution_started, this, [run_started] { *run_started = true; }));
  connections->push_back(connect(signals, &ExecutionSignals::run_finished, this, finish));
  connections->push_back(connect(signals, &ExecutionSignals::error_occurred, this,
                                 [fail, run_started](const ExecutionError& error) {
                                   if (!*run_started) fail(error.to_user_message());
                                 }));
  connections->push_back(connect(signals, &ExecutionSignals::compilation_finished, this, [this, fail](bool success, bool) {
    if (success) return;
    const std::string why = execution_manager_->last_compile_failure();
    fail(why.empty() ? std::string("Compilation failed (no specific error message)") : why);
  }));
  if (!execution_manager_->execute_current()) fail("Could not start execution (already running or compile failed)");
}

void MainWindow::_test_api_get_execution_status(const TestRequest::Ptr& request) {
  request->result["success"] = true;
  request->result["is_executing"] = execution_manager_->is_executing();
  request->result["is_compiling"] = execution_manager_->is_compiling();
  request->set_event();
}

void MainWindow::_test_api_stop_execution(const TestRequest::Ptr& request) {
  request->result["success"] = true;
  // A run waiting for its compile is under way too: the stop ends it.
  request->result["was_running"] = execution_manager_->has_run_under_way();
  execution_manager_->stop_execution(StopCause::Caller);
  request->set_event();
}

void MainWindow::_test_api_get_execution_logs(const TestRequest::Ptr& request) {
  request->result["success"] = true;
  request->result["stdout"] = testing_server_ ? testing_server_->captured_stdout() : std::string();
  request->result["stderr"] = testing_server_ ? testing_server_->captured_stderr() : std::string();
  request->set_event();
}

void MainWindow::_clear_workspace_inline() {
  end_run_of_the_project(StopCause::Caller);
  close_all_tabs();
  // The cleared workspace is a new project's: the closed one's document
  // (its description, members of its own) is not saved with it.
  if (project_manager_) project_manager_->start_new_document();
  set_node_counter(0);
  add_new_tab("Group 1");
  // Undo steps of the closed tabs must not act on them any more, and the
  // fresh tab's Begin node is where the workspace starts, not a step.
  stack().clear();
}

void MainWindow::_test_api_clear_workspace(const TestRequest::Ptr& request) {
  _clear_workspace_inline();
  if (sidebar_widget_) sidebar_widget_->clear_all_variables();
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

void MainWindow::_test_api_save_project(const TestRequest::Ptr& request) {
  const std::filesystem::path path = path_member(request->req);
  if (path.empty()) {
    request->refuse("No path provided");
    return;
  }
  request->answer(project_manager_->save_project_to(path));
}

void MainWindow::_test_api_load_project(const TestRequest::Ptr& request) {
  const std::filesystem::path path = path_member(request->req);
  if (path.empty()) {
    request->refuse("No path provided");
    return;
  }
  try {
    project_manager_->load_project(path, StopCause::Caller);
    const auto& problems = project_manager_->load_problems();
    request->result["success"] = problems.empty();
    // The records that could not be loaded stay in the file, but the
    // workspace does not hold the whole project.
    if (!problems.empty()) {
      request->result["error"] = ProjectManager::partly_loaded_text(problems);
      request->result["problems"] = problems;
    }
  } catch (py::error_already_set& error) {
    py::gil_scoped_acquire gil;
    return request->refuse(std::string(py::str(error.value())));
  } catch (const std::exception& error) {
    return request->refuse(error.what());
  }
  request->set_event();
}

}  // namespace quorvel::ui
