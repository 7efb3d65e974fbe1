#include "core/compile_glue.h"

#include <stdexcept>

#include "core/execution_script_generator.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/tab_graph.h"
#include "core/workspace.h"

namespace quorvel {
namespace {

using namespace pybind11::literals;

constexpr const char* MISSING_PACKAGE = "Missing package definition";
constexpr const char* ENTRY_NAME = "BEGIN";

[[noreturn]] void raise_missing_package(const NodeLogic& node) {
  py::object cls = py::module_::import("Quorvel.core.errors").attr("CompileError");
  py::object error = cls(*node.error_message, "node_id"_a = node.id_in_grid);
  PyErr_SetObject(cls.ptr(), error.ptr());
  throw py::error_already_set();
}

NodeManager& manager_of(const NodeLogic& node) {
  NodeManager* manager = node.manager();
  if (!manager) throw std::runtime_error("node " + std::to_string(node.id_in_grid) + " has no behaviour object");
  return *manager;
}

}  // namespace

std::vector<CompileTab> compile_tabs_of(const Workspace& workspace) {
  std::vector<CompileTab> tabs;
  for (const auto& tab : workspace.get_all_grids())
    tabs.push_back({tab->name(), tab->get_all_nodes(), py::cast(tab)});
  return tabs;
}

std::optional<CompiledWorkspace> compile_tabs(const std::vector<CompileTab>& tabs, const CompileRequest& request) {
  // Clearing pass: every node of every tab, before anything compiles.
  for (const auto& tab : tabs) {
    for (const auto& node : tab.nodes) {
      if (node->error_state && node->error_message &&
          node->error_message->find(MISSING_PACKAGE) != std::string::npos)
        raise_missing_package(*node);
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
      if (node->name == ENTRY_NAME) {
        begin_nodes.emplace_back(tab.name, node);
        grid_id_to_name[py::int_(node->id_in_grid)] = tab.name;
      }
  if (begin_nodes.empty()) return std::nullopt;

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
  return CompiledWorkspace{compiled_tabs, grid_id_to_name};
}

void write_run_script(const CompiledWorkspace& compiled, const py::object& variables, const fs::path& output_file) {
  generate_execution_script(compiled.compiled_tabs, variables, compiled.grid_id_to_name_map, output_file.string(),
                            false);
}

}  // namespace quorvel
