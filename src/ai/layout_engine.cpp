/*
 * Turns node records and two lists of wires into canvas coordinates. Names are first split into
 * execution nodes and data-only nodes; the execution wires then give each execution node a layer,
 * which fixes its x, and a depth-first walk from the start nodes gives its y. Data-only nodes come
 * last, because their places are taken from nodes already placed. All working state is local to
 * one call, and the output order is the order of placement.
 */
#include "ai/layout_engine.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/json_truth.h"

namespace quorvel::ai {
namespace {

using ordered_json = nlohmann::ordered_json;

// A set of names walked in the order the names were first added.
class NameSet {
 public:
  void add(const std::string& name) {
    if (members_.insert(name).second) order_.push_back(name);
  }
  // The name stays in order_; in_order() leaves it out because it is no longer a member.
  void remove(const std::string& name) { members_.erase(name); }
  bool contains(const std::string& name) const { return members_.count(name) != 0; }
  bool empty() const { return members_.empty(); }
  // The members in order (a name removed and added again keeps its first
  // place).
  std::vector<std::string> in_order() const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& name : order_)
      if (members_.count(name) && seen.insert(name).second) out.push_back(name);
    return out;
  }

 private:
  std::unordered_set<std::string> members_;
  std::vector<std::string> order_;
};

std::vector<std::pair<std::string, std::string>> edge_list(const ordered_json& edges, const char* what) {
  if (!edges.is_array()) throw std::invalid_argument(std::string(what) + " must be a list of pairs of names");
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(edges.size());
  for (const auto& edge : edges) {
    // The size is tested before the entries are indexed. The replace handler lets a name with bad
    // UTF-8 be quoted here instead of making the dump itself throw another exception type.
    if (!edge.is_array() || edge.size() != 2 || !edge[0].is_string() || !edge[1].is_string())
      throw std::invalid_argument(std::string("an entry of ") + what + " is not a pair of names: " +
                                  edge.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    out.emplace_back(edge[0].get<std::string>(), edge[1].get<std::string>());
  }
  return out;
}

}  // namespace

ordered_json LayoutEngine::compute_layout(const ordered_json& nodes, const ordered_json& exec_edges,
                                          const ordered_json& data_edges) {
  // Returns before the wires are looked at, so malformed wires raise nothing when there are no
  // nodes.
  if (nodes.is_null() || (nodes.is_array() && nodes.empty())) return ordered_json::object();
  if (!nodes.is_array()) throw std::invalid_argument("nodes must be a list of node records");

  // Names: a later record of a name replaces an earlier one.
  std::unordered_map<std::string, const ordered_json*> records;
  NameSet exec_nodes, pure_data_nodes;
  std::vector<std::string> record_names;
  for (const auto& record : nodes) {
    if (!record.is_object() || !record.contains("local_name") || !record["local_name"].is_string())
      throw std::invalid_argument("a node record has no local_name");
    const std::string name = record["local_name"].get<std::string>();
    // Points into the caller's `nodes`, which must stay unchanged during the call.
    records[name] = &record;
    record_names.push_back(name);
    if (json_truth(record.value("has_entry", ordered_json(false))) ||
        json_truth(record.value("has_exit", ordered_json(false))))
      exec_nodes.add(name);
  }
  // A second pass, since one name may have several records: it is an execution node if any of them
  // has an entry or exit, even when the last one, which supplies the width, has neither.
  for (const auto& name : record_names)
    if (!exec_nodes.contains(name)) pure_data_nodes.add(name);
  const auto exec = edge_list(exec_edges, "exec_edges");
  const auto data = edge_list(data_edges, "data_edges");
  // Both ends of an execution wire count as execution nodes, even without flags or a record of
  // their own.
  for (const auto& [source, destination] : exec) {
    for (const auto* name : {&source, &destination}) {
      exec_nodes.add(*name);
      pure_data_nodes.remove(*name);
    }
  }

  const std::vector<std::string> exec_order = exec_nodes.in_order();
  const std::vector<std::string> data_order = pure_data_nodes.in_order();

  // Adjacency, duplicates kept.
  std::unordered_map<std::string, std::vector<std::string>> exec_children, data_consumers;
  std::unordered_set<std::string> has_incoming;
  for (const auto& [source, destination] : exec) {
    exec_children[source].push_back(destination);
    has_incoming.insert(destination);
  }
  for (const auto& [source, destination] : data) data_consumers[source].push_back(destination);
  auto children_of = [&](const std::string& name) -> const std::vector<std::string>& {
    static const std::vector<std::string> none;
    auto it = exec_children.find(name);
    return it == exec_children.end() ? none : it->second;
  };

  // Start nodes.
  std::vector<std::string> roots;
  for (const auto& name : exec_order)
    if (!has_incoming.count(name)) roots.push_back(name);
  // With every execution node on or behind a cycle, none lacks an incoming wire, so the first one
  // serves as the start.
  if (roots.empty() && !exec_order.empty()) roots.push_back(exec_order.front());

  // Layers: the longest chain from a start node. On acyclic wires no chain
  // is longer than the number of execution nodes less one; around a cycle
  // the layers stop rising there, so the relaxation ends.
  const long max_layer = static_cast<long>(exec_order.size()) - 1;
  std::unordered_map<std::string, long> layers;
  std::vector<std::string> queue;
  for (const auto& root : roots) {
    layers[root] = 0;
    queue.push_back(root);
  }
  // Walked by index, with the name copied, because push_back may move the queue's storage. A node
  // is queued again whenever its layer rises: for A-B, A-C, B-C, C first gets 1 and then 2 through
  // B.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::string name = queue[head];
    const long candidate = layers[name] + 1;
    if (candidate > max_layer) continue;
    for (const auto& child : children_of(name)) {
      auto it = layers.find(child);
      if (it == layers.end() || it->second < candidate) {
        layers[child] = candidate;
        queue.push_back(child);
      }
    }
  }
  long highest = 0;
  for (const auto& name : exec_order) {
    // Nodes no start node reaches, such as a separate cycle beside a tree, get layer 0; layers
    // already found stay.
    auto [it, inserted] = layers.emplace(name, 0);
    highest = std::max(highest, it->second);
  }

  // Columns.
  std::map<long, double> column_width;
  for (const auto& name : exec_order) {
    double width = 350;
    if (auto it = records.find(name); it != records.end() && it->second->contains("width")) {
      const ordered_json& value = (*it->second)["width"];
      if (!value.is_number()) throw std::invalid_argument("the width of '" + name + "' is not a number");
      width = value.get<double>();
    }
    auto [column, inserted] = column_width.emplace(layers[name], 0.0);
    column->second = std::max(column->second, width);
  }
  std::vector<double> col_x(static_cast<std::size_t>(highest) + 1);
  double x_cursor = 0.0;
  for (long k = 0; k <= highest; ++k) {
    col_x[static_cast<std::size_t>(k)] = x_cursor;
    auto it = column_width.find(k);
    // Widths of 350 and 500 put the first three columns at 0, 400 and 950. A column can be empty:
    // with A-B, B-A, B-C, A is raised from 0 to 2, and column 0 still takes 350 plus the gap.
    x_cursor += (it == column_width.end() ? 350.0 : it->second) + X_GAP;
  }

  // Positions in the order they are placed; the largest y so far.
  std::vector<std::string> placed;
  std::unordered_map<std::string, std::pair<double, double>> at;
  double largest_y = 0;
  auto place = [&](const std::string& name, double x, double y) {
    largest_y = placed.empty() ? y : std::max(largest_y, y);
    placed.push_back(name);
    at[name] = {x, y};
  };

  // The walk: depth first, each node before its successors, each branch's
  // whole subtree before the next branch (an explicit stack: chains may be
  // long).
  std::unordered_set<std::string> visited;
  auto walk = [&](const std::string& start, double start_y) {
    std::vector<std::pair<std::string, double>> stack{{start, start_y}};
    while (!stack.empty()) {
      auto [name, y] = stack.back();
      stack.pop_back();
      // A node reached along several branches keeps the y of the first visit.
      if (!visited.insert(name).second) continue;
      place(name, col_x[static_cast<std::size_t>(layers[name])], y);
      const auto& children = children_of(name);
      if (children.size() == 1) {
        stack.emplace_back(children.front(), y);
      } else {
        // Pushed last to first, so the first branch is popped first. Three children of a node at y
        // 0 get 0, 600 and 1200; a repeated wire uses up a step too.
        for (std::size_t i = children.size(); i-- > 0;)
          stack.emplace_back(children[i], y + static_cast<double>(i) * BRANCH_Y_SEP);
      }
    }
  };

  double y_cursor = 0.0;
  for (const auto& root : roots) {
    if (visited.count(root)) continue;
    walk(root, y_cursor);
    // largest_y covers everything placed so far, so a tree reaching down to 600 makes the next one
    // start at 1200.
    y_cursor = largest_y + BRANCH_Y_SEP;
  }
  for (const auto& name : exec_order) {
    if (visited.count(name)) continue;
    visited.insert(name);
    place(name, col_x[static_cast<std::size_t>(layers[name])], y_cursor);
    y_cursor += BRANCH_Y_SEP;
  }

  // Data-only nodes, above the first node that reads them, stacked upwards
  // by the data-only nodes placed in that column before.
  std::unordered_map<double, int> data_nodes_at_x;
  for (const auto& name : data_order) {
    auto consumers = data_consumers.find(name);
    // Only the first data wire counts. A reader that is itself data-only is found only if it was
    // placed earlier; otherwise the node goes to the rows at x 0 below the execution nodes.
    auto consumer = consumers == data_consumers.end() ? at.end() : at.find(consumers->second.front());
    if (consumer != at.end()) {
      const auto [x, y] = consumer->second;
      int& existing_feeders = data_nodes_at_x[x];
      place(name, x, y + DATA_NODE_Y_OFFSET * (existing_feeders + 1));
      ++existing_feeders;
    } else {
      place(name, 0.0, y_cursor);
      ++data_nodes_at_x[0.0];
      y_cursor += 200;
    }
  }

  // Each name is placed once: appended without the member lookup.
  ordered_json positions = ordered_json::object();
  // Appending through the underlying vector skips the duplicate check, so `placed` must hold no
  // name twice; the execution and data-only lists are disjoint and each lists a name once.
  auto& members = static_cast<ordered_json::object_t::Container&>(positions.get_ref<ordered_json::object_t&>());
  members.reserve(placed.size());
  for (const auto& name : placed)
    members.emplace_back(name, ordered_json{{"x", at[name].first}, {"y", at[name].second}});
  return positions;
}

}  // namespace quorvel::ai
