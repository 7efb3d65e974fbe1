#pragma once
// The facade through which automated agents work on the running editor.
// Every operation answers an agent result: `success` first, then either
// `error` (a sanitized text) or the operation's own keys. Callers on other
// threads hand each call to the user-interface thread themselves. The
// operations are synchronous; servers call them through call_async, so that
// a compile or run an operation waits for holds back nothing else.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "foundation/node_id.h"
#include "services/kept_run_output.h"

namespace quorvel {

namespace testing {
class EditorAutomation;
}

using ordered_json = nlohmann::ordered_json;
class FieldLogic;
class NodeLogic;
class PortLogic;
class TabGraph;

namespace ui {
class MainWindow;

// A compile or run that an operation called through call_async waits for.
class OperationWait {
public:
  virtual ~OperationWait() = default;
  // The caller gives up: a compile's wait ends at once (the compile goes
  // on, as after a time-out), a run the call started or waits for is
  // stopped as Stop does (its whole process tree), and compile_and_run
  // starts no run. The answer still comes, as a stop by the caller.
  virtual void cancel() = 0;
};

class GraphAPI {
public:
  // Where an operation's answer goes (UI thread, exactly once).
  using Answer = std::function<void(ordered_json)>;

  explicit GraphAPI(MainWindow *main_window);
  ~GraphAPI();
  GraphAPI(const GraphAPI &) = delete;
  GraphAPI &operator=(const GraphAPI &) = delete;

  // Runs the operation `tool_name` with the named `arguments` (an object) and
  // returns its agent result. An unknown name, an argument the operation does
  // not declare or a missing required one throws std::invalid_argument: that
  // is the caller's fault, not a failure of the operation.
  ordered_json call(const std::string &tool_name,
                    const ordered_json &arguments);
  // As `call`, but the result goes to `answer`: at once for every operation
  // but compile_graph, execute_graph and compile_and_run, which answer when
  // their compile or run has ended. The call returns at once either way; for
  // those three it returns their wait, which the caller may cancel (null for
  // the others). Throws as `call` does, before anything runs.
  std::shared_ptr<OperationWait> call_async(const std::string &tool_name,
                                            const ordered_json &arguments,
                                            Answer answer);
  // The operation names that `call` accepts, in declaration order.
  static std::vector<std::string> tool_names();
  // Every wait under way is cancelled (OperationWait::cancel).
  void cancel_wait();

  // ---- operations (declaration order is the tool order) ----
  // Each public operation runs its `_..._impl` through `_safe_call`.
  // Inspection and clearing (graph_api_inspect.cpp).
  ordered_json clear_workspace();
  ordered_json _clear_workspace_impl();
  ordered_json get_workspace_state();
  ordered_json _get_workspace_state_impl();
  ordered_json get_node_info(NodeId node_id);
  ordered_json _get_node_info_impl(NodeId node_id);
  ordered_json list_canvas_nodes();
  ordered_json _list_canvas_nodes_impl();
  // Placing, moving and deleting (graph_api_edit.cpp).
  ordered_json place_node(const std::string &node_type, double x, double y);
  ordered_json _place_node_impl(const std::string &node_type, double x,
                                double y);
  ordered_json delete_node(NodeId node_id);
  ordered_json _delete_node_impl(NodeId node_id);
  ordered_json move_node(NodeId node_id, double x, double y);
  ordered_json _move_node_impl(NodeId node_id, double x, double y);
  // Parameters and fields (graph_api_values.cpp).
  ordered_json set_parameter(NodeId node_id, const std::string &param_name,
                             const ordered_json &value);
  ordered_json _set_parameter_impl(NodeId node_id, const std::string &param_name,
                                   const ordered_json &value);
  ordered_json interact_field(NodeId node_id, const std::string &field_name,
                              const ordered_json &value = nullptr);
  ordered_json _interact_field_impl(NodeId node_id, const std::string &field_name,
                                    const ordered_json &value = nullptr);
  // Connecting and disconnecting (graph_api_edit.cpp).
  ordered_json connect_ports(NodeId src_node_id, const std::string &src_port_name,
                             NodeId dst_node_id, const std::string &dst_port_name);
  ordered_json _connect_ports_impl(NodeId src_node_id,
                                   const std::string &src_port_name,
                                   NodeId dst_node_id,
                                   const std::string &dst_port_name);
  ordered_json disconnect_ports(NodeId src_node_id,
                                const std::string &src_port_name,
                                NodeId dst_node_id,
                                const std::string &dst_port_name);
  ordered_json _disconnect_ports_impl(NodeId src_node_id,
                                      const std::string &src_port_name,
                                      NodeId dst_node_id,
                                      const std::string &dst_port_name);
  // Variables (graph_api_values.cpp).
  ordered_json list_variables();
  ordered_json _list_variables_impl();
  ordered_json create_variable(const std::string &name,
                               const std::string &var_type,
                               const std::string &data_structure = "single",
                               const ordered_json &default_value = nullptr,
                               bool is_get = true, double x = 0, double y = 0);
  ordered_json _create_variable_impl(const std::string &name,
                                     const std::string &var_type,
                                     const std::string &data_structure,
                                     const ordered_json &default_value,
                                     bool is_get, double x, double y);
  ordered_json delete_variable(const std::string &name);
  ordered_json _delete_variable_impl(const std::string &name);
  ordered_json place_variable_node(const std::string &var_name, bool is_get,
                                   double x, double y);
  ordered_json _place_variable_node_impl(const std::string &var_name,
                                         bool is_get, double x, double y);
  // Tabs (graph_api_values.cpp).
  ordered_json list_tabs();
  ordered_json _list_tabs_impl();
  ordered_json create_tab(const std::string &name);
  ordered_json _create_tab_impl(const std::string &name);
  // An integer, or a text (a tab name, else the text of an index).
  ordered_json switch_tab(const ordered_json &name_or_index);
  ordered_json _switch_tab_impl(const ordered_json &name_or_index);
  ordered_json rename_tab(int index, const std::string &new_name);
  ordered_json _rename_tab_impl(int index, const std::string &new_name);
  ordered_json close_tab(int index);
  ordered_json _close_tab_impl(int index);
  // Compiling and running (graph_api_run.cpp). Each waits for its compile
  // or run, turning the event loop; execute_graph and compile_and_run during
  // a run started elsewhere (a run under way, or one waiting for its
  // compile) wait for that run and answer its outcome. Their _start_ forms
  // answer through `answer` instead and return at once.
  ordered_json compile_graph();
  ordered_json execute_graph();
  ordered_json compile_and_run();
  std::shared_ptr<OperationWait> start_compile_graph(Answer answer);
  std::shared_ptr<OperationWait> start_execute_graph(Answer answer);
  std::shared_ptr<OperationWait> start_compile_and_run(Answer answer);
  // Whole-graph build (graph_api_build.cpp): the main window's build slot.
  ordered_json build_graph(const ordered_json &spec);
  ordered_json _build_graph_impl(const ordered_json &spec);
  // Node search, validation and project files (graph_api_run.cpp).
  ordered_json search_nodes(const std::string &query = "",
                            const std::string &category = "",
                            const std::string &port_type = "",
                            const std::string &role = "");
  ordered_json _search_nodes_impl(const std::string &query,
                                  const std::string &category,
                                  const std::string &port_type,
                                  const std::string &role);
  ordered_json validate_graph();
  ordered_json _validate_graph_impl();
  ordered_json save_project(const std::string &path);
  ordered_json _save_project_impl(const std::string &path);
  ordered_json load_project(const std::string &path);
  ordered_json _load_project_impl(const std::string &path);

  // ---- records (graph_api_inspect.cpp) ----
  ordered_json _port_to_dict(const PortLogic &port) const;
  ordered_json _field_to_dict(const FieldLogic &field) const;
  std::pair<double, double> _node_size(const NodeLogic &node) const;

  // ---- frame ----
  // fn's result unchanged, or {"success": false, "error": sanitized message}.
  ordered_json _safe_call(const std::function<ordered_json()> &fn);
  // The graph of the current tab, read anew each time; throws without one.
  std::shared_ptr<TabGraph> _grid() const;
  // Exactly one of the pair is set; the error is "Node <id> not found".
  std::pair<std::shared_ptr<NodeLogic>, ordered_json>
  _get_node_or_error(NodeId node_id) const;
  // Far ends of the port's wires as {node_id, port_name}; a main execution
  // port is named "main_entry" / "main_exit".
  ordered_json _get_port_connections(const PortLogic &port) const;
  void _ensure_output_capture();
  void _on_execution_output(const QString &text, const QString &output_type);

  // What the runs printed since execute_graph last emptied it: the newest
  // lines within the bound of KeptRunOutput, after the count of the rest.
  std::string captured_stdout() const { return _captured.text(true); }
  std::string captured_stderr() const { return _captured.text(false); }
  // A run's answer (execute_graph, compile_and_run) whose output takes
  // only the newest `bytes` of what is kept, marked as the capture marks
  // what it leaves out.
  void narrow_run_output(ordered_json &result, std::size_t bytes) const;

private:
  class Waiting;
  std::shared_ptr<Waiting> begin_wait(Answer answer);
  void end_wait(Waiting &wait);
  // The steps a wait goes through: a compile, whose answer goes on to
  // `then`; a run (started, or the one under way), whose answer ends it.
  void compile_step(Waiting &wait, std::function<void(ordered_json)> then);
  void run_step(Waiting &wait);
  // Runs a _start_ form to its answer, turning the event loop.
  ordered_json wait_for_answer(
      const std::function<std::shared_ptr<OperationWait>(Answer)> &start);

  MainWindow *_mw;
  // The operations the test server's routes share (the build, the clear).
  std::unique_ptr<testing::EditorAutomation> _automation;
  KeptRunOutput _captured;
  bool _output_connected = false;
  QObject
      _receiver; // context of the capture connection; ends it with this object
  // The waits under way (UI thread); after _receiver, so they go first.
  std::vector<std::shared_ptr<Waiting>> _waits;
};

} // namespace ui
} // namespace quorvel
