#pragma once
// The base of every node's behaviour object and itself the generic one. Node
// packages subclass it in Python (import NodeManager from
// Quorvel.managers.node_manager) and override hooks by name; the node model
// calls them only through the virtual hooks below (the bindings' trampoline
// forwards to Python overrides).
//
// The node holds its manager as a Python object; the manager holds its node
// weakly (cleared when the node is destroyed). Dictionaries that Python code
// shares by identity (compiled_params, compiled_outputs, ctx_args,
// graph_passing_args) and the port lists are Python objects.
//
// GIL: everything here needs it held (hooks are called from the node model,
// which takes it).

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "foundation/node_id.h"

namespace quorvel {

namespace py = pybind11;

class NodeLogic;
class PortLogic;
class FieldLogic;

class NodeManager {
 public:
  using PortPtr = std::shared_ptr<PortLogic>;

  explicit NodeManager(const std::shared_ptr<NodeLogic>& node);
  virtual ~NodeManager();
  NodeManager(const NodeManager&) = delete;
  NodeManager& operator=(const NodeManager&) = delete;

  // ---- state ------------------------------------------------------------
  // The node (nullptr once it was destroyed).
  std::shared_ptr<NodeLogic> node() const { return node_.lock(); }
  void clear_node() { node_.reset(); }
  void set_node(const std::shared_ptr<NodeLogic>& node) { node_ = node; }
  bool node_compiled = false;
  std::string name;  // the node's name when the manager was made
  // Always the node's current id (0 once the node is gone).
  NodeId id_in_grid() const;
  // Renumbers the node itself, so the two never differ.
  void set_id_in_grid(NodeId id);
  // The node's parameters and outputs as Python lists of PortLogic, made at
  // their first read and kept till the ports change (a tab of thousands of
  // nodes makes and frees no port wrapper that nothing reads).
  py::object parameters();
  void set_parameters(py::object list) { parameters_ = std::move(list); }
  py::object outputs();
  void set_outputs(py::object list) { outputs_ = std::move(list); }
  py::object compiled_params;     // dict
  py::object compiled_outputs;    // dict
  py::object ctx_args;            // dict
  py::object graph_passing_args;  // dict (any object set_graph_passing_args got)
  py::object connected_parameters;  // None or list of PortLogic

  // ---- editor hooks (nothing in the base but the two refreshes) -----------
  virtual void on_parameter_connected(const PortPtr& param_port, const PortPtr& other_port) {}
  virtual void on_output_connected(const PortPtr& param_port, const PortPtr& other_port) {}
  virtual void on_parameter_unconnected(const PortPtr& param_port) {}
  virtual void on_output_unconnected(const PortPtr& param_port) {}
  virtual void on_parameter_type_changed(const PortPtr& param_port) {}
  virtual void on_parameter_value_changed(const PortPtr& param_port) {}
  virtual void on_output_type_changed(const PortPtr& output_port) {}
  virtual void on_param_widget_value_changed(const PortPtr& param_port) {}
  virtual void on_field_value_changed(const std::shared_ptr<FieldLogic>& field) {}
  virtual void on_node_double_click() {}
  // Tells every port wired to this node's port `connected_to_port_name` of
  // category "parameters" or "outputs" (trigger_connected, in wire order).
  virtual void trigger_all_connected_ports(const std::string& connected_to_port_name,
                                           const std::string& param_or_output);
  virtual void on_parameter_added();
  virtual void on_parameter_removed();
  virtual py::object get_port_graph_passing_args(const PortPtr& port) { return graph_passing_args; }
  virtual void set_graph_passing_args(py::object new_args) { graph_passing_args = std::move(new_args); }
  // The workspace facade of the node's graph, or None headless.
  virtual py::object get_main_window();
  virtual void on_undo_call() {}
  // The type a port that follows `source` (its class's `type_follows`,
  // type_following.h) takes now that `source` changed: by default the
  // source's own; None leaves the port as it is.
  virtual py::object followed_type(const PortPtr& port, const PortPtr& source);
  // Gives a following port its type (by default change_port_type).
  virtual void retype_follower(const PortPtr& port, const std::string& new_type);

  // ==== Compile methods (compile, base_compile, compile_next_node, ...) =====
  // Defined in node_manager_compile.cpp. They run on the compile thread with
  // the GIL held; `context` is a Quorvel.core.compilation_context
  // CompilationContext. Each is overridable from Python (the trampoline of
  // bindings/node_manager_compile_bindings.h), and the walk calls them
  // virtually so package overrides apply.
  //
  // base_compile, then compile_next_node.
  virtual void compile(py::object context);
  // Data sources first, the parameter/output records, the executable class
  // from the node's package (CompiledNode in its place), appended to the
  // context; node_compiled last. A data cycle or a walk too deep for the
  // stack or the interpreter becomes a CompileError naming the node.
  virtual void base_compile(py::object context);
  virtual std::string path_to_module_name(py::object script_path);
  static void _ensure_plugin_parent_packages(const std::string& module_name, py::object script_path);
  virtual py::object load_node_class(py::object script_path);
  // Follows the execution ports depth first: compile, defer a merge point
  // (jump with target_kind "node_id") or jump to a compiled node ("index").
  virtual void compile_next_node(py::object context);
  // Execution port name -> NodeLogic, connected ports only.
  virtual py::object get_next_nodes();
  virtual void initialize_exec_outputs();
  virtual void register_as_execution_output(const PortPtr& output);
  // Jump back to this node's entry (target_kind "index", closes_loop True).
  virtual void add_jump_to_self(py::object context);
  // Jump to the innermost execution controller's entry (-2 without one).
  virtual void add_jump_to_last_exec(py::object context);
  // Every execution output name -> NodeLogic or None.
  virtual py::object get_execution_outputs();
  // Puts the map into this node's own (latest) entry; compiled_node unused.
  virtual void register_exec_node_id(py::object context, py::object exec_connected_nodes,
                                     py::object compiled_node = py::none());
  // func() with this node on top of the context's controller stack, popped
  // also when func fails.
  virtual void with_exec_controller(py::object context, py::object func);
  // The id a jump made here carries: minus the definition's id minus 1, or,
  // for a definition id that is not an integer, minus the node id minus 1.
  long long jump_id() const;
  // Nonzero while base_compile compiles this node's data sources: a source
  // found in that state closes a data cycle.
  int compiling_data_sources = 0;
  // ==== end of the compile block ============================================

 private:
  std::weak_ptr<NodeLogic> node_;
  // Null until read (and again once the parameters change).
  py::object parameters_;
  py::object outputs_;
};

}  // namespace quorvel
