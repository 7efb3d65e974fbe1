#pragma once
// Turns the execution orders of all tabs (lists of CompiledNode objects, the
// compile's Python objects) into the one standalone script the graph process
// runs: node-class loading, one function per tab, structured control flow
// rebuilt from the flat order, and the main entry. Every name or value in the
// script is a Python literal made by repr() or an identifier the generator
// sanitises itself. All functions here need the GIL; every failure (a node
// hook's exception, a value without a literal form, a failed write) is thrown
// as py::error_already_set.
//
// What the writer reads of the layout, beyond names, ids and exec maps:
// an entry's `flow_kind` as its manager's class declares it ("if": its exec
// map's "True" and "False" entries are a branch on its Condition;
// "sequence": its "Then n" entries run one after the other; "loop"), never
// its output names, so a node of any other kind is written as its own call;
// a jump's `target_kind` ("index": `target_id` is a position; otherwise it is
// looked up as a node id) and `closes_loop` (only such a jump ends a loop
// body; jumps without either mark are read the older way), and a node's
// `branch_on_result` {output: start position}: its execute call is followed
// by `if res_<id> and '<output>' in res_<id>:` around each chain. The chains
// stand in order of their start, each running to the next one's start, the
// last to the end of the enclosing block, or to an earlier-deferred merge node
// (the target of a node-id jump in an earlier chain) at or behind its start,
// which then runs after the guarded chains. A marked If branch end (an index
// jump without entry port or closes_loop) writes "pass", and a marked
// deferral (node-id jump) does not end an If's false branch; it leads to the
// first entry of its target behind it.
//
// A node whose ctx_args hold a true `evaluated_where_read` (one without
// execution ports) is not written where it stands: each node that reads it
// (an ordinary node, an If's condition, a loop's inputs) is preceded by the
// data nodes it reads, each once, sources first. A loop's inputs are computed
// where its loop text reads them: before the loop for the setup and a header
// that reads once; at the top of every pass for a header
// "while <condition>:", written "while True:" + the data nodes +
// "if not (<condition>): break"; before the body's first or last lines for
// those; the execute-driven loop at the top of every pass. `sequence_chains`
// [[output, start, end], ...] gives the chains of a sequence node in run
// order: each is written in full, one after the other. A node with several
// entries is instantiated once. A branching node's `guarded_merges`
// [[start, end], ...] are stretches of merge nodes that not every run of it
// reaches: each is written under "if _reached_<id>:", the flag cleared before
// the branching node and set by its deferrals marked `reaches_merge`.

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace py = pybind11;

// Writes the script to `output_file` (replaced atomically). `compiled_tabs`
// maps tab name to execution order; `variables` (None: empty) gives the
// initial run-time variables; `grid_id_to_name_map` is accepted and unused.
void generate_execution_script(py::handle compiled_tabs, py::handle variables,
                               py::handle grid_id_to_name_map, const std::string& output_file,
                               bool use_compiled_nodes = false);

// The script's text, without writing it.
std::string build_execution_script(py::handle compiled_tabs, py::handle variables,
                                   bool use_compiled_nodes = false);

// The name of the tab the script's main runs: the first of `compiled_tabs`
// named "Main", else the first one (None when there is none).
py::object entry_tab_name(py::handle compiled_tabs);

// Loop node position to (position, position of its closing jump).
std::map<long long, long long> detect_loops(py::handle nodes_compiled);
// True for a node whose ctx_args hold a true `is_loop` or whose class has its
// own get_loop_inline_code.
bool is_loop_node(py::handle node);

// Writes one tab's execution flow. The generator makes one per tab; tests
// drive it directly with small execution orders.
class ExecutionFlowWriter {
 public:
  explicit ExecutionFlowWriter(py::handle nodes_compiled);
  ~ExecutionFlowWriter();
  ExecutionFlowWriter(const ExecutionFlowWriter&) = delete;
  ExecutionFlowWriter& operator=(const ExecutionFlowWriter&) = delete;

  void write_block(long long start_idx, long long end_idx, int indent_level,
                   std::optional<long long> enclosing_loop_start = std::nullopt,
                   std::optional<long long> enclosing_loop_end = std::nullopt);
  // Expression text for one input of the node at `node_idx`.
  std::string get_input_value_code(long long node_idx, py::handle param_name,
                                   py::handle param_data);
  // The input with pure sources inlined as expressions; nullopt where the
  // plain form must be used.
  std::optional<std::string> resolve_input_as_expression(long long target_node_idx,
                                                         py::handle param_name,
                                                         py::handle param_data, int depth = 0);

  const std::vector<std::string>& lines() const;
  const std::map<long long, long long>& loop_ranges() const;
  long long skip_until() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
