#include "core/compile_glue.h"

#include <pybind11/stl.h>

#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/compile_checks.h"
#include "core/execution_script_generator.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/node_id.h"

namespace quorvel {
namespace {

using namespace pybind11::literals;

// Raises the Python CompileError naming `node_id`; `also` are further nodes
// the error is shown on.
[[noreturn]] void raise_compile_error(const std::string& message, NodeId node_id, const std::vector<NodeId>& also = {},
                                      const std::optional<std::string>& node_name = std::nullopt) {
  py::object cls = py::module_::import("Quorvel.core.errors").attr("CompileError");
  py::object error = node_name ? cls(message, "node_id"_a = node_id, "node_name"_a = *node_name)
                               : cls(message, "node_id"_a = node_id);
  if (!also.empty()) error.attr("other_node_ids") = py::cast(also);
  PyErr_SetObject(cls.ptr(), error.ptr());
  throw py::error_already_set();
}

// The variable a GET (its output) or SET node (its input) names; none for
// other nodes.
std::optional<std::string> variable_of(const NodeLogic& node) {
  if (!is_variable_role(node.role())) return std::nullopt;
  if (const auto inputs = node.get_all_parameters(); !inputs.empty()) return inputs.front()->name();
  if (const auto outputs = node.get_all_outputs(); !outputs.empty()) return outputs.front()->name();
  return std::string();
}

NodeManager& manager_of(const NodeLogic& node) {
  NodeManager* manager = node.manager();
  if (!manager) throw std::runtime_error("node " + std::to_string(node.id_in_grid) + " has no behaviour object");
  return *manager;
}

// Of each node in the execution orders, the file its class was loaded from.
std::vector<CompiledWorkspace::NodeCode> code_files_of(const py::dict& compiled_tabs, const std::vector<CompileTab>& tabs) {
  std::unordered_map<NodeId, const NodeLogic*> nodes;
  for (const auto& tab : tabs)
    for (const auto& node : tab.nodes) nodes.emplace(node->id_in_grid, node.get());
  py::object modules = py::module_::import("sys").attr("modules");
  std::vector<CompiledWorkspace::NodeCode> found;
  std::set<NodeId> seen;
  for (const auto& item : compiled_tabs)
    for (const py::handle entry : py::reinterpret_borrow<py::list>(item.second)) {
      const py::object id = py::getattr(entry, "id_in_grid", py::none());
      if (!py::isinstance<py::int_>(id)) continue;
      const auto node = nodes.find(id.cast<NodeId>());
      if (node == nodes.end() || !seen.insert(node->first).second) continue;
      const py::object module = modules.attr("get")(py::type::handle_of(entry).attr("__module__"));
      const py::object file = module.is_none() ? py::none() : py::getattr(module, "__file__", py::none());
      if (file.is_none()) continue;
      const std::string module_name = py::str(py::type::handle_of(entry).attr("__module__")).cast<std::string>();
      const fs::path path(py::str(file).cast<std::string>());
      auto stamp = node_loading::loaded_code_stamp(module_name, path);
      if (!stamp) stamp = node_loading::code_stamp_of(path);
      found.push_back({node->first, node->second->name, node->second->node_type(), path, stamp});
    }
  return found;
}

}  // namespace

std::vector<CompileTab> compile_tabs_of(const Workspace& workspace) {
  std::vector<CompileTab> tabs;
  for (const auto& tab : workspace.get_all_grids())
    tabs.push_back({tab->name(), tab->get_all_nodes(), py::cast(tab)});
  return tabs;
}

std::optional<CompiledWorkspace> compile_tabs(const std::vector<CompileTab>& tabs, const CompileRequest& request) {
  CarriedTypesScope carried;
  // Clearing pass: every node of every tab, before anything compiles. A
  // package another editor removed leaves no mark here: the disk says it.
  CodeCheck code;
  for (const auto& tab : tabs) {
    for (const auto& node : tab.nodes) {
      // A mark the editor gave (its package went while the node was there)
      // lasts as long as the package is gone: back on the disk, whoever put
      // it there, the node compiles again. A node loaded while its package
      // was gone was built without its package's code and stays marked.
      if (auto refusal = code.mark_refusal(*node)) raise_compile_error(*refusal, node->id_in_grid);
      if (misses_its_package(*node)) node->error_message.reset();
      if (auto problem = code.problem_of(*node))
        raise_compile_error(*problem, node->id_in_grid, {},
                            names_missing_package(*problem) ? std::nullopt : std::optional(node->name));
      manager_of(*node).node_compiled = false;
      node->error_state = false;
      if (node->view() && request.post_to_ui) {
        std::weak_ptr<NodeLogic> weak = node;
        request.post_to_ui([weak] {
          if (auto alive = weak.lock())
            if (NodeView* view = alive->view()) view->update_error_display();
        });
      }
    }
  }

  std::vector<std::pair<std::string, std::shared_ptr<NodeLogic>>> begin_nodes;
  py::dict grid_id_to_name;
  for (const auto& tab : tabs)
    for (const auto& node : tab.nodes)
      if (is_entry_node(*node)) {
        begin_nodes.emplace_back(tab.name, node);
        grid_id_to_name[py::int_(node->id_in_grid)] = tab.name;
      }
  if (begin_nodes.empty()) return std::nullopt;
  // A tab starts at one Begin node (an older file, or a copy made before
  // copies left Begin out, may hold two): refused, shown on each of them.
  for (const auto& tab : tabs)
    if (auto several = several_entries({tab.name, tab.nodes}))
      raise_compile_error(several->message, *several->node_id, several->other_node_ids);

  if (request.variable_names)
    for (const auto& tab : tabs)
      for (const auto& node : tab.nodes) {
        const auto variable = variable_of(*node);
        if (!variable || request.variable_names->count(*variable)) continue;
        raise_compile_error(variable->empty() ? std::string("The node names no variable: delete it, or place a GET "
                                                            "or SET node from the Variables panel.")
                                              : "Variable '" + *variable +
                                                    "' does not exist: add it in the Variables panel, or "
                                                    "delete this node.",
                            node->id_in_grid, {}, node->name);
      }

  py::list grids;
  for (const auto& tab : tabs) grids.append(tab.model);
  py::object context_class = py::module_::import("Quorvel.core.compilation_context").attr("CompilationContext");
  py::object analyze = py::module_::import("Quorvel.core.execution_graph_analyzer").attr("analyze_execution_graph");

  py::dict compiled_tabs;
  for (const auto& [tab_name, entry] : begin_nodes) {
    py::object context = context_class();
    context.attr("set_merge_points")(analyze(py::cast(entry)));
    context.attr("set_grids")(grids);
    manager_of(*entry).compile(context);
    // A later Begin node of the same name replaces the value in place.
    compiled_tabs[py::str(tab_name)] = context.attr("execution_order");
  }
  CompiledWorkspace compiled{compiled_tabs, grid_id_to_name, {}};
  compiled.node_code = code_files_of(compiled_tabs, tabs);
  return compiled;
}

ProgramEntry program_entry(const CompiledWorkspace& compiled) {
  ProgramEntry entry;
  const py::object name = entry_tab_name(compiled.compiled_tabs);
  if (name.is_none()) return entry;
  entry.tab = py::str(name).cast<std::string>();
  for (auto [id, tab] : py::reinterpret_borrow<py::dict>(compiled.grid_id_to_name_map))
    if (tab.equal(name)) {
      entry.begin_node_id = id.cast<std::int64_t>();
      break;
    }
  return entry;
}

void write_run_script(const CompiledWorkspace& compiled, const py::object& variables, const fs::path& output_file) {
  generate_execution_script(compiled.compiled_tabs, variables, compiled.grid_id_to_name_map, output_file.string(),
                            false);
}

}  // namespace quorvel
