#pragma once
// What an outside driver does to the running editor: place, wire and set
// nodes, build a whole graph, compile, run and stop, save, load and clear,
// inspect and keep variables. The test server's routes and the graph
// interface both work through it; the main window only hosts it. Every
// operation runs on the UI thread, acts on the selected tab, fills its
// request's result ("success", then "error" or its own members) and sets
// the request's event as its last act; compile and run complete later, from
// the run controller's end signals. It knows the window only as its host.

#include <string>

#include "ui/shell/automation_host.h"
#include "ui/shell/test_request.h"

namespace quorvel::testing {

using ui::TestRequest;

class EditorAutomation {
 public:
  explicit EditorAutomation(ui::AutomationHost& host) : host_(host) {}

  // Runs the operation a route names ("_test_api_place_node", ...); false
  // when there is none of that name.
  bool call(const std::string& name, const TestRequest::Ptr& request);

  // ---- nodes, wires, the run (editor_automation.cpp) ---------------------------
  void place_node(const TestRequest::Ptr& request);
  void connect_ports(const TestRequest::Ptr& request);
  void disconnect_ports(const TestRequest::Ptr& request);
  void compile(const TestRequest::Ptr& request);
  void execute(const TestRequest::Ptr& request);
  void get_execution_status(const TestRequest::Ptr& request);
  void get_execution_logs(const TestRequest::Ptr& request);
  void stop_execution(const TestRequest::Ptr& request);
  void clear_workspace(const TestRequest::Ptr& request);
  void save_project(const TestRequest::Ptr& request);
  void load_project(const TestRequest::Ptr& request);

  // ---- whole graphs and pictures (editor_automation_build.cpp) -----------------
  // The whole graph of one description on the selected tab; a failure
  // takes back only what this call made or changed.
  void build_graph(const TestRequest::Ptr& request);
  // One node of the selected tab rendered offscreen into a PNG file.
  void take_node_screenshot(const TestRequest::Ptr& request);

  // ---- values, inspection, variables (editor_automation_inspect.cpp) -----------
  void set_parameter(const TestRequest::Ptr& request);
  void interact_field(const TestRequest::Ptr& request);
  void list_node_types(const TestRequest::Ptr& request);
  void list_canvas_nodes(const TestRequest::Ptr& request);
  void get_node_info(const TestRequest::Ptr& request);
  void create_variable(const TestRequest::Ptr& request);
  void delete_variable(const TestRequest::Ptr& request);
  void set_variable_default(const TestRequest::Ptr& request);
  void place_variable_node(const TestRequest::Ptr& request);

  // A run stopped for its caller, every graph tab closed without a question,
  // the node counter at 0 and one empty tab "Group 1"; the variables stay.
  void clear_tabs();
  // clear_tabs, then every sidebar variable gone.
  void clear_all();

 private:
  ui::AutomationHost& host_;
};

}  // namespace quorvel::testing
