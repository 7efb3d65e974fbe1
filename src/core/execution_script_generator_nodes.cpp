// One entry of an execution order, read once, and the loop ranges of an
// execution order: which loop node each closing jump ends.

#include <algorithm>
#include <unordered_map>

#include "core/execution_script_generator.h"
#include "core/execution_script_generator_internal.h"

namespace quorvel {

using namespace execution_script_generator_internal;

namespace execution_script_generator_internal {

NodeView read_node(py::handle node) {
  NodeView v;
  // The view holds its own references, so it stays valid even if the list it was read from
  // changes.
  v.obj = py::reinterpret_borrow<py::object>(node);
  v.name = node.attr("name");
  v.id = node.attr("id_in_grid");
  v.parameters = node.attr("parameters");
  v.outputs = node.attr("outputs");
  v.ctx = node.attr("ctx_args");
  // Empty for an id that is not an integer; such a node can then be matched as a loop only by its
  // position.
  v.id_key = as_integer(v.id);
  v.token = id_token(v.id);
  // What the entry is, never what it is called: a node may be renamed to
  // "Jump" or "GET", and a Begin node to anything.
  const py::object role = py::getattr(node, "node_role", py::none());
  v.is_jump = is_text(role, "jump");
  v.is_begin = is_text(role, "begin");
  v.is_get = is_text(role, "get");
  const py::object flow_kind = py::getattr(node, "flow_kind", py::none());
  v.is_if = is_text(flow_kind, "if");
  v.is_sequence = is_text(flow_kind, "sequence");
  v.is_loop_kind = is_text(flow_kind, "loop");
  // A jump or begin entry never gets this flag, even when its ctx_args carry the mark.
  v.evaluated_where_read = !v.is_jump && !v.is_begin && truthy(get_entry(v.ctx, "evaluated_where_read"));
  return v;
}

std::vector<NodeView> read_nodes(py::handle list) {
  std::vector<NodeView> nodes;
  for (py::handle node : list) nodes.push_back(read_node(node));
  return nodes;
}

bool is_loop_view(const NodeView& node, PyTools& tools) {
  // The cheap marks come first; the class lookup runs only when both are missing, and its answer
  // is cached per type in tools.
  return node.is_loop_kind || truthy(get_entry(node.ctx, "is_loop")) || tools.class_overrides_loop_code(node.obj);
}

std::map<long long, long long> find_loop_ranges(const std::vector<NodeView>& nodes,
                                                PyTools& tools) {
  enum Key { POSITION, NEGATED_ID, NODE_ID };
  // For each way of naming a target, maps the target value to the positions of the jumps using it.
  // Jumps are visited in order, so each list is ascending, as the binary search below requires.
  std::unordered_map<long long, std::vector<long long>> closers[3];
  for (size_t j = 0; j < nodes.size(); ++j) {
    const NodeView& node = nodes[j];
    if (!node.is_jump) continue;
    const std::optional<long long> target = as_integer(get_entry(node.ctx, "target_id"));
    if (!target) continue;
    const bool marked = has_entry(node.ctx, "target_kind") || has_entry(node.ctx, "closes_loop");
    if (marked) {
      // A marked jump that does not close a loop is dropped here, so its target cannot be mistaken
      // for a loop by the older reading.
      if (!truthy(get_entry(node.ctx, "closes_loop"))) continue;
      py::object kind = get_entry(node.ctx, "target_kind");
      if (is_text(kind, "index")) {
        closers[POSITION][*target].push_back(Index(j));
        continue;
      }
      if (is_text(kind, "node_id")) {
        closers[NODE_ID][*target].push_back(Index(j));
        continue;
      }
    }
    // Reached by unmarked jumps, and by closing jumps whose target_kind is neither known word. The
    // target is filed under both readings: 3 can mean the loop at position 3, -7 the loop with id
    // 7.
    closers[POSITION][*target].push_back(Index(j));
    closers[NEGATED_ID][*target].push_back(Index(j));
  }
  auto first_after = [&](Key key, long long value, long long idx) -> std::optional<long long> {
    auto it = closers[key].find(value);
    if (it == closers[key].end()) return std::nullopt;
    // Finds the first jump strictly after the loop: with jumps at 2, 5 and 9 and the loop at 4,
    // the answer is 5. Jumps before the loop never close it.
    auto pos = std::upper_bound(it->second.begin(), it->second.end(), idx);
    if (pos == it->second.end()) return std::nullopt;
    return *pos;
  };
  std::map<long long, long long> ranges;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const long long idx = Index(k);
    if (!is_loop_view(nodes[k], tools)) continue;
    // The nearest closing jump wins, whichever way it names the loop. For a loop at position 2
    // with id 7, the lookups use 2, -7 and 7; if they find jumps at 9, 6 and nothing, the range is
    // 2 to 6.
    std::optional<long long> best = first_after(POSITION, idx, idx);
    if (const auto& id = nodes[k].id_key) {
      for (auto found : {first_after(NEGATED_ID, -*id, idx), first_after(NODE_ID, *id, idx)})
        if (found && (!best || *found < *best)) best = found;
    }
    // A loop without a closing jump gets no entry, so callers must expect a missing key.
    if (best) ranges.emplace(idx, *best);
  }
  return ranges;
}

}  // namespace execution_script_generator_internal

std::map<long long, long long> detect_loops(py::handle nodes_compiled) {
  return as_python_error([&] {
    // Built inside the wrapped call because its constructor imports modules, so a failed import
    // also leaves as a Python exception. The class cache lasts for this call only.
    PyTools tools;
    return find_loop_ranges(read_nodes(nodes_compiled), tools);
  });
}

bool is_loop_node(py::handle node) {
  return as_python_error([&] {
    PyTools tools;
    return is_loop_view(read_node(node), tools);
  });
}

}  // namespace quorvel
