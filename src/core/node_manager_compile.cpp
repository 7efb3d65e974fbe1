// NodeManager's compile methods: one node into the tab's execution order,
// then along its execution ports; the operations branching and loop nodes
// lay their branches out with; the loading of the node's executable class.

#include <pthread.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/compile_checks.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/node_module_loading.h"
#include "core/port_logic.h"
#include "foundation/data_manager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace pybind11::literals;

constexpr const char* TOO_DEEP = "The graph is nested too deeply to compile.";
// What the walk keeps free of the thread's stack for the frames below it
// (interpreter calls, loaders, the error path).
constexpr size_t STACK_RESERVE = size_t(2) << 20;

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

py::object errors_module() { return py::module_::import("Quorvel.core.errors"); }

[[noreturn]] void raise_compile_error(const std::string& message, const NodeManager& manager,
                                      const std::optional<std::string>& port_name = std::nullopt,
                                      bool named = true) {
  py::object cls = errors_module().attr("CompileError");
  auto node = manager.node();
  py::object error = cls(message, "node_id"_a = manager.id_in_grid(),
                         "node_name"_a = node && named ? py::object(py::str(node->name)) : py::object(py::none()),
                         "port_name"_a = port_name ? py::object(py::str(*port_name)) : py::object(py::none()));
  PyErr_SetObject(cls.ptr(), error.ptr());
  throw py::error_already_set();
}

// The lowest usable address of this thread's stack (cached per thread).
uintptr_t stack_floor() {
  thread_local uintptr_t floor = [] {
    pthread_attr_t attr;
    uintptr_t low = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return floor;
}

bool stack_nearly_exhausted() {
  const uintptr_t floor = stack_floor();
  if (floor == 0) return false;
  char here;
  return reinterpret_cast<uintptr_t>(&here) < floor + STACK_RESERVE;
}

// A RecursionError below this node becomes a CompileError naming it; when
// even that cannot be built this deep, the RecursionError goes on up and an
// outer node names itself.
void rethrow_naming(py::error_already_set& e, const NodeManager& manager) {
  if (!e.matches(PyExc_RecursionError)) throw;
  try {
    raise_compile_error(TOO_DEEP, manager);
  } catch (py::error_already_set& built) {
    if (built.matches(PyExc_RecursionError)) throw e;
    throw;
  }
}

std::shared_ptr<NodeLogic> node_of(const NodeManager& manager) {
  auto node = manager.node();
  if (!node) raise(PyExc_RuntimeError, "the node of this behaviour object is gone");
  return node;
}

py::object make_jump(long long id, py::dict ctx_args) {
  py::object cls = py::module_::import("Quorvel.core.JumpNode").attr("JumpNode");
  return cls("id_in_grid"_a = id, "name"_a = "Jump", "parameters"_a = py::dict(), "outputs"_a = py::dict(),
             "ctx_args"_a = ctx_args);
}

std::string text_of(const py::handle& path) {
  return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

// The text of an error of a node's code as a line, "<type>: <text>". An
// exit request or an interrupt that the code raises while it is loaded
// (sys.exit() at import) is its failure like any other: it names the node,
// never ends the compile with a bare traceback.
std::optional<std::string> code_error_line() {
  try {
    throw;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_BaseException)) return std::nullopt;
    return py::type::handle_of(e.value()).attr("__name__").cast<std::string>() + ": " +
           py::str(e.value()).cast<std::string>();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// A node's code file as its package holds it ("pkg_echo/compiled/echo.py"),
// where the user finds it whatever root the package lies in.
std::string shown_code_path(const fs::path& file) {
  fs::path shown;
  bool inside = false;
  for (const auto& part : file) {
    inside = inside || part.string().starts_with("pkg_");
    if (inside) shown /= part;
  }
  return (inside ? shown : file).generic_string();
}

constexpr const char* EVALUATED_WHERE_READ = "evaluated_where_read";

bool is_data_node(const NodeLogic& node) {
  if (node.has_entry() || !node.get_all_exec_ports().empty()) return false;
  for (const auto& param : node.get_all_parameters())
    if (param->is_execution_parameter()) return false;
  return true;
}

// Marks a node's data sources as being compiled for the guard's lifetime.
struct DataSourceScope {
  explicit DataSourceScope(NodeManager& m) : manager(m) { ++manager.compiling_data_sources; }
  ~DataSourceScope() { --manager.compiling_data_sources; }
  NodeManager& manager;
};

}  // namespace

long long NodeManager::jump_id() const {
  auto node = node_of(*this);
  const auto& id = node->node_id();
  if (id.is_number_integer()) return -id.get<long long>() - 1;
  return -static_cast<long long>(node->id_in_grid) - 1;
}

void NodeManager::compile(py::object context) {
  base_compile(context);
  compile_next_node(context);
}

void NodeManager::base_compile(py::object context) {
  auto node = node_of(*this);
  if (stack_nearly_exhausted()) raise_compile_error(TOO_DEEP, *this);

  // 1. Data sources first.
  const auto connected = node->get_connected_parameters();
  connected_parameters = py::cast(connected);
  {
    DataSourceScope scope(*this);
    for (const auto& param : connected) {
      auto far = param->get_connected_port();
      if (!far) raise(PyExc_AssertionError, "connected parameter without a port at its other end");
      // A wire whose ports were re-typed under it would hand the run a value
      // its node cannot take.
      if (auto unfit = unfit_wire(*param)) raise_compile_error(*unfit, *this, param->name());
      auto source = far->parent_node();
      NodeManager* source_manager = source ? source->manager() : nullptr;
      if (!source_manager) raise(PyExc_AssertionError, "data source without a behaviour object");
      if (source_manager->node_compiled) continue;
      if (source_manager->compiling_data_sources > 0) raise_compile_error(DATA_CYCLE_MESSAGE, *this, param->name());
      try {
        source_manager->compile(context);
      } catch (py::error_already_set& e) {
        rethrow_naming(e, *this);
      }
    }
  }

  // 2. Parameters.
  py::dict params;
  compiled_params = params;
  for (const auto& param : node->get_all_parameters()) {
    py::object value = param->compile_value();
    if (auto far = param->get_connected_port()) {
      auto owner = far->parent_node();
      params[py::str(param->name())] =
          py::dict("is_connected"_a = true, "from_node_id"_a = owner ? owner->id_in_grid : 0,
                   "from_port_name"_a = far->name(), "value"_a = value);
      continue;
    }
    if (!param->is_shown()) continue;
    if (needs_its_wire(*param)) raise_compile_error(NOT_CONNECTED_MESSAGE, *this, param->name());
    params[py::str(param->name())] = py::dict("is_connected"_a = false, "value"_a = value);
  }

  // A node laid out a second time in one run (a chain that runs to its end
  // on its own is laid out again by the next route that reaches it) gets a
  // context-argument dictionary of its own, so the layout it records here
  // leaves the earlier entry's as it was.
  if (py::hasattr(context, "holds_entry_for") &&
      py::bool_(context.attr("holds_entry_for")(node->id_in_grid)))
    ctx_args = py::module_::import("builtins").attr("dict")(ctx_args);
  // The generator computes a node without execution ports in the block of
  // each node that reads it, from its inputs' values at that moment.
  if (is_data_node(*node)) {
    ctx_args[py::str(EVALUATED_WHERE_READ)] = true;
  } else if (ctx_args.contains(py::str(EVALUATED_WHERE_READ))) {
    ctx_args.attr("pop")(EVALUATED_WHERE_READ);
  }

  // 3. Outputs and execution outputs.
  initialize_exec_outputs();
  const auto all_outputs = node->get_all_outputs();
  outputs_ = py::cast(all_outputs);
  for (const auto& output : all_outputs) {
    auto port = node->get_output_by_name(output->name());
    if (!port) raise(PyExc_AssertionError, "output " + output->name() + " not found on its node");
    compiled_outputs[py::str(output->name())] = port->compile_value();
    if (output->is_execution_output()) register_as_execution_output(output);
  }

  // 4-6. The executable class, CompiledNode in its place.
  py::object base = py::module_::import("Quorvel.core.compiled_node").attr("CompiledNode");
  py::dict kwargs("name"_a = name, "id_in_grid"_a = id_in_grid(), "parameters"_a = compiled_params,
                  "outputs"_a = compiled_outputs, "ctx_args"_a = ctx_args);
  py::object instance = py::none();
  std::error_code ec;
  const auto found = node_loading::find_compiled_node_path(node->node_type());
  // The compile checked every node's code before it began: a package
  // removed since then (by another editor) fails here, on its node.
  if (!found || !fs::exists(*found, ec))
    if (auto problem = code_problem(*node))
      raise_compile_error(*problem, *this, std::nullopt, !names_missing_package(*problem));
  if (found && fs::exists(*found, ec)) {
    const std::string path = found->string();
    // Why the file gives no class to run: a node without one would do
    // nothing at all while the run says it succeeded.
    std::optional<std::string> refusal;
    try {
      py::object cls = load_node_class(py::str(path));
      if (cls.is_none()) {
        refusal = "its loader gave none";
      } else {
        DataManager::register_bytecode_path(path_to_module_name(py::str(path)), *found);
        instance = cls(**kwargs);
      }
    } catch (...) {
      const std::optional<std::string> error_text = code_error_line();
      if (!error_text) throw;
      const std::string suffix = found->extension().string();
      if (suffix == ".pyd" || suffix == ".so") {
        const fs::path source = found->parent_path() / (node_loading::module_stem(*found) + ".py");
        try {
          if (fs::exists(source, ec)) {
            py::object cls = load_node_class(py::str(source.string()));
            if (!cls.is_none() && !cls.attr("execute").is(base.attr("execute"))) {
              DataManager::register_bytecode_path(path_to_module_name(py::str(source.string())), source);
              instance = cls(**kwargs);
            }
          }
        } catch (...) {
          if (!code_error_line()) throw;
          instance = py::none();
        }
      }
      if (instance.is_none()) refusal = *error_text;
    }
    if (instance.is_none())
      raise_compile_error("Its code file " + shown_code_path(*found) + " gives no node class: " + *refusal, *this);
  }
  if (instance.is_none()) instance = base(**kwargs);
  // The generator knows a Begin, GET or SET entry by this, never by its name.
  if (const char* role = node_role_text(node->role())) instance.attr("node_role") = role;
  // How its flow is written ("if", "sequence"), as its manager's class
  // declares it: never read from its output names.
  const py::object flow_kind = py::getattr(node->node_manager(), "flow_kind", py::none());
  if (py::isinstance<py::str>(flow_kind)) instance.attr("flow_kind") = flow_kind;

  // 7-8.
  context.attr("add_to_exec_queue")(instance);
  node_compiled = true;
}

std::string NodeManager::path_to_module_name(py::object script_path) {
  return node_loading::path_to_module_name(text_of(script_path));
}

void NodeManager::_ensure_plugin_parent_packages(const std::string& module_name, py::object script_path) {
  node_loading::ensure_plugin_parent_packages(module_name, text_of(script_path));
}

py::object NodeManager::load_node_class(py::object script_path) {
  // Through the object, so a package's overrides of both steps apply.
  py::object self = py::cast(this, py::return_value_policy::reference);
  return node_loading::load_node_class(
      text_of(script_path), [this](const std::string& path) { return path_to_module_name(py::str(path)); },
      [self](const std::string& module_name, const std::string& path) {
        self.attr("_ensure_plugin_parent_packages")(module_name, path);
      });
}

void NodeManager::compile_next_node(py::object context) {
  auto node = node_of(*this);
  // An arrival from this node brings the paths it waited for itself (the
  // context weighs it by the node's own count).
  const NodeId own_id = node->id_in_grid;
  for (const auto& port : node->get_all_exec_ports()) {
    auto far = port->get_connected_port();
    if (!far) continue;
    auto successor = far->parent_node();
    if (!successor || !(successor->id_in_grid > 0)) continue;
    NodeManager* next = successor->manager();
    if (!next) raise(PyExc_AssertionError, "");
    const NodeId successor_id = successor->id_in_grid;
    const bool is_merge = py::bool_(context.attr("is_merge_point")(successor_id, own_id));
    const bool all_paths_ready = py::bool_(context.attr("record_merge_path")(successor_id, own_id));
    if (next->node_compiled) {
      context.attr("add_to_exec_queue")(make_jump(
          jump_id(), py::dict("target_id"_a = context.attr("get_index")(successor_id),
                              "target_port_name"_a = far->name(), "target_kind"_a = "index")));
      continue;
    }
    const bool nested = py::object(context.attr("nesting_depth")) > py::int_(0);
    if (is_merge && (!all_paths_ready || nested)) {
      context.attr("add_to_exec_queue")(
          make_jump(jump_id(), py::dict("target_id"_a = successor_id, "target_port_name"_a = far->name(),
                                        "target_kind"_a = "node_id")));
      continue;
    }
    try {
      next->compile(context);
    } catch (py::error_already_set& e) {
      rethrow_naming(e, *this);
    }
  }
}

py::object NodeManager::get_next_nodes() {
  auto node = node_of(*this);
  py::dict found;
  for (const auto& port : node->get_all_exec_ports())
    if (auto far = port->get_connected_port()) found[py::str(port->name())] = py::cast(far->parent_node());
  return found;
}

void NodeManager::initialize_exec_outputs() { ctx_args["exec_connected_nodes"] = py::dict(); }

void NodeManager::register_as_execution_output(const PortPtr& output) {
  py::object exec_outputs = ctx_args["exec_connected_nodes"];
  exec_outputs[py::str(output->name())] = py::none();
  if (auto far = output->get_connected_port()) {
    auto owner = far->parent_node();
    exec_outputs[py::str(output->name())] = owner ? py::object(py::int_(owner->id_in_grid)) : py::object(py::none());
  }
}

void NodeManager::add_jump_to_self(py::object context) {
  auto node = node_of(*this);
  py::object target = context.attr("get_index")(node->id_in_grid);
  context.attr("add_to_exec_queue")(make_jump(
      -static_cast<long long>(node->id_in_grid),
      py::dict("target_id"_a = target, "target_kind"_a = "index", "closes_loop"_a = true)));
}

void NodeManager::add_jump_to_last_exec(py::object context) {
  auto node = node_of(*this);
  py::object controller = context.attr("get_last_exec_controller")();
  py::object target = controller.equal(py::int_(-1)) ? py::object(py::int_(-2))
                                                     : py::object(context.attr("get_index")(controller));
  context.attr("add_to_exec_queue")(
      make_jump(-static_cast<long long>(node->id_in_grid), py::dict("target_id"_a = target, "target_kind"_a = "index")));
}

py::object NodeManager::get_execution_outputs() {
  py::dict found;
  std::vector<PortPtr> ports;
  for (const auto& item : py::iter(outputs())) {
    auto port = py::cast<PortPtr>(item);
    if (port && port->is_execution_output()) {
      found[py::str(port->name())] = py::none();
      ports.push_back(port);
    }
  }
  for (const auto& port : ports)
    if (auto far = port->get_connected_port()) found[py::str(port->name())] = py::cast(far->parent_node());
  return found;
}

void NodeManager::register_exec_node_id(py::object context, py::object exec_connected_nodes,
                                        py::object /*compiled_node*/) {
  auto node = node_of(*this);
  py::list order = context.attr("execution_order");
  for (ssize_t i = ssize_t(order.size()) - 1; i >= 0; --i) {
    py::object entry = order[size_t(i)];
    if (py::object(entry.attr("id_in_grid")).equal(py::int_(node->id_in_grid))) {
      entry.attr("ctx_args")["exec_connected_nodes"] = exec_connected_nodes;
      return;
    }
  }
}

void NodeManager::with_exec_controller(py::object context, py::object func) {
  const NodeId id = id_in_grid();
  context.attr("add_exec_controller")(id);
  try {
    func();
  } catch (...) {
    context.attr("remove_exec_controller")(id);
    throw;
  }
  context.attr("remove_exec_controller")(id);
}

}  // namespace quorvel
