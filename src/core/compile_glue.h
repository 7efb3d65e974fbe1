#pragma once
// The compile of a whole workspace, as the run controller's compile thread
// runs it: every node's compile mark cleared (a node that lacks its package
// refuses the compile), each tab's Begin nodes found (by type), and each tab laid
// out through its Begin node's behaviour object into a fresh
// CompilationContext whose merge points come from analyze_execution_graph;
// then the run script written from the execution orders.
//
// The compile reads only the model (ports' compile_value() and is_shown()),
// never a view. GIL: every function here needs it held, on the compile
// thread (whose large stack and raised recursion limit the run controller
// provides).

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/node_module_loading.h"

namespace quorvel {

namespace py = pybind11;
namespace fs = std::filesystem;
class NodeLogic;
class Workspace;

// What one compile of the whole workspace produced (Python objects: touch
// them only with the GIL held).
struct CompiledWorkspace {
  py::object compiled_tabs;        // dict: tab name -> execution order (list of executable nodes)
  py::object grid_id_to_name_map;  // dict: Begin node id -> tab name
  // The code file each compiled node's class came from: the run imports
  // them, and a run finds out first whether they are all still there.
  struct NodeCode {
    long long node_id = 0;
    std::string node_name;
    std::string node_type;
    fs::path file;
    // The file as the compile loaded it: a run of a file changed since
    // compiles again first.
    std::optional<node_loading::CodeStamp> stamp;
  };
  std::vector<NodeCode> node_code;
};

// What the compile may consult while it runs.
struct CompileRequest {
  std::function<bool()> is_stop_requested;
  // Posts `fn` to the UI thread, queued before any later signal of the
  // compile (the repaint of a node item whose mark was cleared).
  std::function<void(std::function<void()>)> post_to_ui;
  // The workspace's variables: a GET or SET node of any other variable is
  // refused, as the script would read or write a variable that is not
  // there. None: not checked (tabs compiled without a workspace).
  std::optional<std::set<std::string>> variable_names;
};

// One tab as the compile sees it: its name, its nodes in canvas order and
// the tab's graph model as Python sees it (what CompilationContext.set_grids
// receives; its get_node_by_id finds deferred merge nodes).
struct CompileTab {
  std::string name;
  std::vector<std::shared_ptr<NodeLogic>> nodes;
  py::object model;
};

// The workspace's tabs in tab order, each with its nodes in canvas order and
// its TabGraph as the Python object that set_grids hands to node packages.
std::vector<CompileTab> compile_tabs_of(const Workspace& workspace);

// Compiles the tabs. None when no tab holds a Begin node. A node marked
// "Missing package definition" or whose package or code is gone from the
// disk (code_problem), a tab with two Begin nodes, a GET or SET
// node of a variable not in request.variable_names, and every compile error of a node's
// behaviour object, is raised as the Python CompileError (py::error_already_set);
// a node without a behaviour object is an unexpected failure (other errors).
std::optional<CompiledWorkspace> compile_tabs(const std::vector<CompileTab>& tabs, const CompileRequest& request);

// The tab the program of a compile starts at (the script's main runs it)
// and its Begin node, whose id no other tab shares.
struct ProgramEntry {
  std::string tab;
  std::optional<std::int64_t> begin_node_id;
};
ProgramEntry program_entry(const CompiledWorkspace& compiled);

// Writes the run script for what compile_tabs produced (use_compiled_nodes
// false).
void write_run_script(const CompiledWorkspace& compiled, const py::object& variables, const fs::path& output_file);

}  // namespace quorvel
