// The execution-flow writer of one tab: structured control flow (loops,
// if/else, sequences, chains chosen at run time, guarded merge nodes, data
// nodes written where they are read) rebuilt from the flat execution order.

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/execution_script_generator.h"
#include "core/execution_script_generator_internal.h"

namespace quorvel {

using namespace execution_script_generator_internal;

namespace {

// The lines of `text`, as views of it.
std::vector<std::string_view> split_line_views(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> pieces;
  for (const std::string_view piece : split_line_views(text)) pieces.emplace_back(piece);
  return pieces;
}

const std::string& indent_of(int level) {
  // A deque keeps references valid while it grows.
  static thread_local std::deque<std::string> cache;
  while (int(cache.size()) <= level) cache.push_back(std::string(4 * cache.size(), ' '));
  return cache[size_t(level)];
}

// ---------------------------------------------------------------------------
// The execution-flow writer of one tab. write_block keeps its calls on an
// explicit stack, so nesting is bounded by memory, not by the C++ stack.

class TabFlow {
 public:
  TabFlow(std::vector<NodeView> nodes, PyTools& tools)
      : tools_(tools), literal_(tools), nodes_(std::move(nodes)), n_(Index(nodes_.size())) {
    for (long long k = 0; k < n_; ++k) {
      if (const auto& key = nodes_[size_t(k)].id_key) {
        id_to_idx_[*key] = k;
        first_idx_by_id_.emplace(*key, k);
        positions_by_id_[*key].push_back(k);
      }
    }
    loop_ranges_ = find_loop_ranges(nodes_, tools_);
    closes_loop_at_.assign(size_t(n_), 0);
    for (const auto& [start, end] : loop_ranges_) {
      loop_starts_.insert(start);
      closes_loop_at_[size_t(end)] = 1;
    }
    find_breaks_out_of_nested_loops();
    processed_.assign(size_t(n_), 0);
  }

  std::vector<std::string> lines;
  const std::vector<NodeView>& nodes() const { return nodes_; }
  const std::map<long long, long long>& loop_ranges() const { return loop_ranges_; }
  long long skip_until() const { return skip_until_; }

  void write_block(long long start, long long end, int indent, std::optional<long long> loop_start,
                   std::optional<long long> loop_end) {
    std::vector<Frame> stack;
    stack.push_back(make_frame(start, end, indent, loop_start, loop_end));
    while (!stack.empty()) {
      const size_t top = stack.size() - 1;
      if (advance(stack, top)) continue;
      if (lines.size() == stack[top].lines_start) lines.push_back(indent_of(stack[top].indent) + "pass");
      stack.pop_back();
    }
  }

  std::string get_input_value_code(long long node_idx, py::handle name, py::handle record) {
    if (truthy(get_entry(record, "is_connected"))) {
      py::object from_id = required_entry(record, "from_node_id", node_idx, name);
      py::object from_port = required_entry(record, "from_port_name", node_idx, name);
      const std::optional<long long> source = first_position_of(from_id);
      if (source && nodes_[size_t(*source)].is_get)
        return "variables.get(" + literal_of(from_port) + ")";
      if (source && read_data_nodes_ && nodes_[size_t(*source)].evaluated_where_read)
        read_data_nodes_->push_back(*source);
      return "var_node_" + id_token(from_id) + "_" + sanitize(from_port);
    }
    return literal_of(get_entry(record, "value"));
  }

  std::optional<std::string> resolve_input_as_expression(long long target_idx, py::handle name,
                                                         py::handle record, int depth) {
    if (depth > 5) return std::nullopt;
    if (!truthy(get_entry(record, "is_connected"))) return literal_of(get_entry(record, "value"));
    py::object from_id = required_entry(record, "from_node_id", target_idx, name);
    required_entry(record, "from_port_name", target_idx, name);
    const std::optional<long long> source_idx = first_position_of(from_id);
    if (!source_idx) return std::nullopt;
    const NodeView& source = nodes_[size_t(*source_idx)];
    py::dict source_inputs;
    // The data nodes the source's input texts read count only when the
    // source is written in place.
    std::vector<long long> read_by_source;
    {
      ReadDataNodes noting(*this, read_data_nodes_ ? &read_by_source : nullptr);
      for (const auto& [input_name, input_record] : items_of(source.parameters)) {
        std::optional<std::string> expr =
            resolve_input_as_expression(*source_idx, input_name, input_record, depth + 1);
        if (!expr || expr->empty())
          expr = get_input_value_code(*source_idx, input_name, input_record);
        source_inputs[input_name] = py::str(*expr);
      }
    }
    py::object expr = source.obj.attr("get_inline_expression")(source_inputs);
    if (truthy(expr)) {
      if (read_data_nodes_)
        read_data_nodes_->insert(read_data_nodes_->end(), read_by_source.begin(), read_by_source.end());
      std::string text = required_text(expr, "get_inline_expression of node " + source.token);
      std::vector<py::object> outputs = keys_of(source.outputs);
      if (outputs.size() == 1)
        return "(" + output_variable(source, outputs[0]) + " := " + text + ")";
      return text;
    }
    return get_input_value_code(target_idx, name, record);
  }

 private:
  enum class Step { WALK, LOOP_BODY_DONE, IF_TRUE_DONE, IF_FALSE_DONE, IF_MERGE_DONE,
                    SEQUENCE_BRANCH_DONE, CHAIN_DONE, GUARD_DONE };

  struct Chain {
    py::object output;
    long long start, end;
  };

  struct Frame {
    long long start = 0, end = 0, i = 0;
    int indent = 1;
    std::optional<long long> loop_start, loop_end;
    size_t lines_start = 0;
    Step step = Step::WALK;
    // the construct in progress
    long long node_idx = 0;
    long long body_end_idx = 0;
    py::object body_end;
    std::vector<long long> body_end_reads;
    long long true_idx = 0, false_idx = 0, false_end_idx = 0, chain_end = 0;
    Items pairs;
    std::vector<Chain> chains;
    size_t next_part = 0;
    long long after_parts = 0;
    bool chains_guarded = false;
    long long guard_end = 0;
  };

  Frame make_frame(long long start, long long end, int indent, std::optional<long long> loop_start,
                   std::optional<long long> loop_end) {
    Frame f;
    f.start = start;
    f.end = end;
    f.i = start;
    f.indent = indent;
    f.loop_start = loop_start;
    f.loop_end = loop_end;
    f.lines_start = lines.size();
    return f;
  }

  // Pushes a nested call; the caller's frame reference is invalid afterwards.
  static bool call(std::vector<Frame>& stack, Frame child) {
    stack.push_back(std::move(child));
    return true;
  }

  // Runs the frame on top until it finishes (false) or pushes a call (true).
  bool advance(std::vector<Frame>& stack, size_t top) {
    switch (stack[top].step) {
      case Step::WALK: break;
      case Step::LOOP_BODY_DONE: finish_loop(stack[top]); break;
      case Step::IF_TRUE_DONE: return write_false_branch(stack, top);
      case Step::IF_FALSE_DONE:
        if (continue_after_if(stack, top)) return true;
        break;
      case Step::IF_MERGE_DONE: finish_merge_chain(stack[top]); break;
      case Step::SEQUENCE_BRANCH_DONE:
        if (next_sequence_branch(stack, top)) return true;
        break;
      case Step::CHAIN_DONE:
        if (next_chain(stack, top)) return true;
        break;
      case Step::GUARD_DONE:
        stack[top].i = stack[top].guard_end;
        stack[top].step = Step::WALK;
        break;
    }
    return walk(stack, top);
  }

  bool walk(std::vector<Frame>& stack, size_t top) {
    while (true) {
      Frame& f = stack[top];
      if (!(f.i < f.end)) return false;
      const long long i = f.i;
      const bool in_range = i >= 0 && i < n_;
      if (in_range && processed_[size_t(i)]) {
        ++f.i;
        continue;
      }
      if (i < skip_until_) {
        ++f.i;
        continue;
      }
      if (!in_range)
        throw py::index_error("execution order position " + std::to_string(i) +
                              " lies outside the tab's " + std::to_string(n_) + " entries");
      if (auto guard = guarded_.find(i); guard != guarded_.end()) {
        f.guard_end = std::max(guard->second, i + 1);
        guarded_.erase(guard);
        lines.push_back(indent_of(f.indent) + "if " + reached_flag(nodes_[size_t(i)].id) + ":");
        f.step = Step::GUARD_DONE;
        return call(stack, make_frame(i, f.guard_end, f.indent + 1, f.loop_start, f.loop_end));
      }
      processed_[size_t(i)] = 1;
      const NodeView& node = nodes_[size_t(i)];
      if (node.is_begin) {
        ++f.i;
        continue;
      }
      if (node.is_jump) {
        write_jump(node, i, f);
        ++f.i;
        continue;
      }
      if (node.evaluated_where_read) {
        ++f.i;
        continue;
      }
      if (auto range = loop_ranges_.find(i); range != loop_ranges_.end())
        return start_loop(stack, top, range->second);
      py::object exec_map = get_entry(node.ctx, "exec_connected_nodes");
      if (!truthy(exec_map)) exec_map = py::dict();
      if (node.is_if && !get_entry(exec_map, "True").is_none() && !get_entry(exec_map, "False").is_none())
        return start_if(stack, top, exec_map);
      py::object chains = get_entry(node.ctx, "sequence_chains");
      if (truthy(chains)) {
        if (start_sequence_chains(stack, top, chains)) return true;
        continue;
      }
      if (Items then = node.is_sequence ? then_outputs(exec_map) : Items(); then.size() >= 2) {
        if (start_sequence(stack, top, std::move(then))) return true;
        continue;
      }
      py::object branches = get_entry(node.ctx, "branch_on_result");
      if (truthy(branches)) {
        if (start_result_branches(stack, top, branches)) return true;
        continue;
      }
      write_node(i, f.indent, false);
      ++f.i;
    }
  }

  // --- merge nodes that not every run of their branching node reaches -------
  //
  // `guarded_merges` [[start, end], ...] of a branching node: each stretch
  // runs only when a deferral marked `reaches_merge` was passed on the way.

  static std::string reached_flag(py::handle merge_id) { return "_reached_" + id_token(merge_id); }

  void start_guarded_merges(const NodeView& node, long long i, int indent_level) {
    py::object guarded = get_entry(node.ctx, "guarded_merges");
    if (!truthy(guarded)) return;
    for (py::handle item : guarded) {
      py::sequence stretch = py::reinterpret_borrow<py::sequence>(item);
      if (py::len(stretch) != 2) throw py::value_error("a guarded merge is [start, end]");
      const long long start = std::clamp(int_of(stretch[0]), i + 1, n_);
      if (start >= n_) continue;
      guarded_[start] = std::clamp(int_of(stretch[1]), start, n_);
      lines.push_back(indent_of(indent_level) + reached_flag(nodes_[size_t(start)].id) + " = False");
    }
  }

  // --- jumps and ordinary nodes --------------------------------------------

  std::optional<long long> resolve_jump(const NodeView& jump) {
    py::object target = get_entry(jump.ctx, "target_id");
    if (is_text(get_entry(jump.ctx, "target_kind"), "index")) {
      const std::optional<long long> position = as_integer(target);
      if (position && *position >= 0 && *position < n_) return position;
      return std::nullopt;
    }
    return position_of(target);
  }

  // The end of an If branch (an index jump without an entry port that closes
  // no loop) only marks where the branch stops: the flow goes on behind the
  // if/else, so it must not become "continue" and cut a loop body short.
  static bool is_branch_end(const NodeView& jump) {
    return is_text(get_entry(jump.ctx, "target_kind"), "index") && !has_entry(jump.ctx, "target_port_name") &&
           !truthy(get_entry(jump.ctx, "closes_loop"));
  }

  // A deferral to a merge node laid out behind the branches: the branch goes
  // on there, so it does not end the branch.
  static bool is_deferral(const NodeView& jump) {
    return is_text(get_entry(jump.ctx, "target_kind"), "node_id") && !truthy(get_entry(jump.ctx, "closes_loop"));
  }

  // A Break jump ends the loop it targets. From inside a loop nested in that
  // one, Python's break would end only the inner loop: the target loop gets a
  // flag, set before the break and tested behind each loop in between.
  void find_breaks_out_of_nested_loops() {
    for (long long j = 0; j < n_; ++j) {
      const NodeView& node = nodes_[size_t(j)];
      if (!node.is_jump || !py_equal(get_entry(node.ctx, "target_port_name"), py::str("Break"))) continue;
      const std::optional<long long> target = resolve_jump(node);
      if (!target) continue;
      auto loop = loop_ranges_.find(*target);
      if (loop == loop_ranges_.end() || !(loop->first < j && j < loop->second)) continue;
      for (const auto& [start, end] : loop_ranges_) {
        if (start > *target && start < j && j < end) {
          exits_after_[start].insert(*target);
          flagged_loops_.insert(*target);
        }
      }
    }
  }

  std::string break_flag(long long loop_idx) const { return "_break_" + nodes_[size_t(loop_idx)].token; }

  void write_jump(const NodeView& jump, long long at, const Frame& f) {
    const std::string& indent = indent_of(f.indent);
    if (is_branch_end(jump)) {
      lines.push_back(indent + "pass");
      return;
    }
    if (is_deferral(jump) && truthy(get_entry(jump.ctx, "reaches_merge"))) {
      lines.push_back(indent + reached_flag(get_entry(jump.ctx, "target_id")) + " = True");
      return;
    }
    std::optional<long long> target_idx;
    // A deferral leads to the merge node laid out behind it; a node laid out
    // more than once has other entries with that id.
    if (is_deferral(jump)) target_idx = position_after(get_entry(jump.ctx, "target_id"), at);
    if (!target_idx) target_idx = resolve_jump(jump);
    if (!target_idx) {
      lines.push_back(indent + "pass");
      return;
    }
    py::object port = get_entry(jump.ctx, "target_port_name");
    if (py_equal(port, py::str("Break"))) {
      auto loop = loop_ranges_.find(*target_idx);
      if (loop != loop_ranges_.end() && !(loop->first < at && at < loop->second)) {
        // The loop it would end is not running here (a wire from behind it).
        lines.push_back(indent + "pass");
        return;
      }
      if (loop != loop_ranges_.end() && f.loop_start != *target_idx && flagged_loops_.count(*target_idx))
        lines.push_back(indent + break_flag(*target_idx) + " = True");
      lines.push_back(indent + "break");
    } else if (f.loop_start && *target_idx == *f.loop_start) {
      lines.push_back(indent + "continue");
    } else if (f.loop_end && *target_idx > *f.loop_end) {
      lines.push_back(indent + "break");
    } else {
      lines.push_back(indent + "pass # Jump to " + comment_text(get_entry(jump.ctx, "target_id")) +
                      " (Port: " + comment_text(port) + ")");
    }
  }

  // Notes the data nodes that the input texts made meanwhile read.
  class ReadDataNodes {
   public:
    ReadDataNodes(TabFlow& flow, std::vector<long long>* into) : flow_(flow), outer_(flow.read_data_nodes_) {
      flow_.read_data_nodes_ = into;
    }
    ~ReadDataNodes() { flow_.read_data_nodes_ = outer_; }

   private:
    TabFlow& flow_;
    std::vector<long long>* outer_;
  };

  // The data nodes a data node reads, by position.
  const std::vector<long long>& data_sources_of(long long idx) {
    auto cached = data_sources_.find(idx);
    if (cached != data_sources_.end()) return cached->second;
    std::vector<long long> sources;
    for (const auto& [name, record] : items_of(nodes_[size_t(idx)].parameters)) {
      if (!truthy(get_entry(record, "is_connected"))) continue;
      const std::optional<long long> source = first_position_of(get_entry(record, "from_node_id"));
      if (source && nodes_[size_t(*source)].evaluated_where_read && !nodes_[size_t(*source)].is_get)
        sources.push_back(*source);
    }
    return data_sources_.emplace(idx, std::move(sources)).first->second;
  }

  // Computes the data nodes that a reader's inputs read, each once and each
  // after its own sources, from the values their inputs have here: nothing
  // between these lines and the reader can change them.
  void write_data_nodes(const std::vector<long long>& read, int indent_level) {
    if (read.empty()) return;
    enum : char { FRESH, ON_PATH, WRITTEN };
    std::unordered_map<long long, char> state;
    std::vector<long long> order;
    for (long long root : read) {
      if (state[root] != FRESH) continue;
      std::vector<std::pair<long long, size_t>> path{{root, 0}};
      state[root] = ON_PATH;
      while (!path.empty()) {
        auto& [at, next] = path.back();
        const std::vector<long long>& sources = data_sources_of(at);
        if (next < sources.size()) {
          const long long source = sources[next++];
          if (state[source] == ON_PATH)
            throw py::value_error("data connections form a cycle through node " + nodes_[size_t(source)].token);
          if (state[source] == FRESH) {
            state[source] = ON_PATH;
            path.emplace_back(source, 0);
          }
          continue;
        }
        state[at] = WRITTEN;
        order.push_back(at);
        path.pop_back();
      }
    }
    for (long long idx : order) write_node(idx, indent_level, false, false);
  }

  // Writes a node's inputs, inline code or execute call and output variables,
  // after the data nodes it reads (unless `with_sources` is false: those of a
  // data node are written by its reader).
  void write_node(long long idx, int indent_level, bool force_execute, bool with_sources = true) {
    const NodeView& node = nodes_[size_t(idx)];
    const std::string& indent = indent_of(indent_level);
    py::dict input_vars;
    // Each input's name as a literal and its text, held once: as the str
    // the node's hooks are given.
    std::vector<std::pair<std::string, py::str>> inputs;
    std::vector<long long> read;
    {
      ReadDataNodes noting(*this, with_sources ? &read : nullptr);
      for (const auto& [name, record] : items_of(node.parameters)) {
        py::str text(get_input_value_code(idx, name, record));
        input_vars[name] = text;
        inputs.emplace_back(literal_of(name), std::move(text));
      }
    }
    write_data_nodes(read, indent_level);
    std::vector<py::object> outputs = keys_of(node.outputs);
    std::vector<std::string> variables;
    py::dict output_vars;
    for (const py::object& output : outputs) {
      variables.push_back(output_variable(node, output));
      output_vars[output] = py::str(variables.back());
    }
    if (!force_execute) {
      py::object inline_code = node.obj.attr("get_inline_code")(input_vars, output_vars);
      if (truthy(inline_code)) {
        // What the node was given goes before its code's lines are made.
        input_vars = py::dict();
        inputs.clear();
        const std::string_view code = required_text_view(inline_code, "get_inline_code of node " + node.token);
        // The node's id in the mark lets a run-time error name the node.
        lines.push_back(indent + "# " + comment_text(node.name) + " (Inlined)" +
                        (node.id_key ? " [node " + std::to_string(*node.id_key) + "]" : std::string()));
        for (const std::string_view piece : split_line_views(code)) {
          std::string line;
          line.reserve(indent.size() + piece.size());
          line += indent;
          line += piece;
          lines.push_back(std::move(line));
        }
        return;
      }
    }
    input_vars = py::dict();
    for (const std::string& variable : variables) lines.push_back(indent + variable + " = None");
    lines.push_back(indent + "# " + comment_text(node.name));
    const std::string result = "res_" + node.token;
    // res = node.execute(**{<name>: <text>, ..., '_variables': variables}),
    // made at its size: a text may be megabytes.
    const std::string head = indent + result + " = node_" + node.token + ".execute(**{";
    const std::string_view tail = "'_variables': variables})";
    size_t size = head.size() + tail.size();
    for (const auto& [name, text] : inputs) size += name.size() + 2 + utf8_view_of_str(text).size() + 2;
    std::string call;
    call.reserve(size);
    call += head;
    for (const auto& [name, text] : inputs) {
      call += name;
      call += ": ";
      call += utf8_view_of_str(text);
      call += ", ";
    }
    call += tail;
    inputs.clear();
    lines.push_back(std::move(call));
    if (!outputs.empty()) {
      lines.push_back(indent + "if " + result + ":");
      for (size_t k = 0; k < outputs.size(); ++k)
        lines.push_back(indent + "    " + variables[k] + " = " + result + ".get(" +
                        literal_of(outputs[k]) + ")");
    }
  }

  // --- loops ---------------------------------------------------------------

  // A loop's inputs are read where its loop text reads them, and the data
  // nodes they need are computed there: before the loop for its setup and for
  // a header that reads them once (a for statement); at the top of every pass
  // for a `while` header, which tests its condition before every pass
  //   while True: <data nodes>; if not (<condition>): break
  // and before the body's first or last lines for those. The execute-driven
  // loop reads them at every pass, before its call.
  bool start_loop(std::vector<Frame>& stack, size_t top, long long loop_end) {
    Frame& f = stack[top];
    const long long i = f.i;
    const NodeView& node = nodes_[size_t(i)];
    const std::string& indent = indent_of(f.indent);
    const std::string& inner = indent_of(f.indent + 1);
    if (flagged_loops_.count(i)) lines.push_back(indent + break_flag(i) + " = False");
    Items parameters = items_of(node.parameters);
    py::dict input_vars;
    // Each input's text and the data nodes that text reads.
    std::vector<std::pair<std::string, std::vector<long long>>> inputs;
    for (const auto& [name, record] : parameters) {
      std::vector<long long> read;
      {
        ReadDataNodes noting(*this, &read);
        std::optional<std::string> expr = resolve_input_as_expression(i, name, record, 0);
        if (!expr || expr->empty()) expr = get_input_value_code(i, name, record);
        input_vars[name] = py::str(*expr);
        inputs.emplace_back(*expr, std::move(read));
      }
    }
    auto read_by = [&inputs](const std::string& text) {
      std::vector<long long> read;
      for (const auto& [expr, nodes] : inputs)
        if (!nodes.empty() && text.find(expr) != std::string::npos) read.insert(read.end(), nodes.begin(), nodes.end());
      return read;
    };
    std::vector<py::object> outputs = keys_of(node.outputs);
    py::dict output_vars;
    for (const py::object& output : outputs) output_vars[output] = py::str(output_variable(node, output));
    py::object loop_inline = node.obj.attr("get_loop_inline_code")(input_vars, output_vars);
    f.body_end = py::none();
    f.body_end_reads.clear();
    if (truthy(loop_inline)) {
      const std::string what = "loop code of node " + node.token;
      auto text_of_entry = [&](const char* key) {
        py::object piece = get_entry(loop_inline, key);
        return truthy(piece) ? required_text(piece, what) : std::string();
      };
      const std::string setup = text_of_entry("setup");
      const std::string header = has_entry(loop_inline, "header")
                                     ? required_text(get_entry(loop_inline, "header"), what)
                                     : std::string("while True:");
      const std::string body_start = text_of_entry("body_start");
      std::vector<long long> before = read_by(setup);
      std::vector<long long> at_head = read_by(header);
      const std::optional<std::string> condition = at_head.empty() ? std::nullopt : while_condition(header);
      if (!condition) before.insert(before.end(), at_head.begin(), at_head.end());
      write_data_nodes(before, f.indent);
      lines.push_back(indent + "# Loop Controller: " + comment_text(node.name));
      if (!setup.empty())
        for (const std::string& piece : split_lines(setup)) lines.push_back(indent + piece);
      if (condition) {
        lines.push_back(indent + "while True:");
        write_data_nodes(at_head, f.indent + 1);
        lines.push_back(inner + "if not (" + *condition + "):");
        lines.push_back(inner + "    break");
      } else {
        lines.push_back(indent + header);
      }
      write_data_nodes(read_by(body_start), f.indent + 1);
      if (!body_start.empty())
        for (const std::string& piece : split_lines(body_start)) lines.push_back(inner + piece);
      f.body_end = get_entry(loop_inline, "body_end");
      if (truthy(f.body_end)) f.body_end_reads = read_by(required_text(f.body_end, what));
    } else {
      lines.push_back(indent + "# Loop Controller: " + comment_text(node.name));
      std::string exec_args = "{";
      std::vector<long long> read;
      {
        ReadDataNodes noting(*this, &read);
        for (const auto& [name, record] : parameters)
          exec_args += literal_of(name) + ": " + get_input_value_code(i, name, record) + ", ";
      }
      exec_args += "'_variables': variables}";
      const std::string result = "res_" + node.token;
      lines.push_back(indent + "while True:");
      write_data_nodes(read, f.indent + 1);
      lines.push_back(inner + "# Execute Loop Node");
      lines.push_back(inner + result + " = node_" + node.token + ".execute(**" + exec_args + ")");
      lines.push_back(inner + "if " + result + " and " + result + ".get('finished'):");
      lines.push_back(inner + "    break");
      for (const py::object& output : outputs)
        lines.push_back(inner + output_variable(node, output) + " = " + result + ".get(" + literal_of(output) + ")");
    }
    f.step = Step::LOOP_BODY_DONE;
    f.node_idx = i;
    f.body_end_idx = loop_end;
    return call(stack, make_frame(i + 1, loop_end, f.indent + 1, i, loop_end));
  }

  // The condition of a loop header "while <condition>:", else nullopt.
  static std::optional<std::string> while_condition(const std::string& header) {
    const size_t first = header.find_first_not_of(' ');
    const size_t last = header.find_last_not_of(' ');
    if (first == std::string::npos || header.compare(first, 6, "while ") != 0 || header[last] != ':')
      return std::nullopt;
    return header.substr(first + 6, last - first - 6);
  }

  void finish_loop(Frame& f) {
    if (truthy(f.body_end)) {
      write_data_nodes(f.body_end_reads, f.indent + 1);
      for (const std::string& piece : split_lines(utf8_of_str(f.body_end)))
        lines.push_back(indent_of(f.indent) + "    " + piece);
    }
    f.body_end = py::none();
    if (auto outer = exits_after_.find(f.node_idx); outer != exits_after_.end()) {
      for (long long target : outer->second) {
        lines.push_back(indent_of(f.indent) + "if " + break_flag(target) + ":");
        lines.push_back(indent_of(f.indent) + "    break");
      }
    }
    skip_until_ = f.body_end_idx + 1;
    f.i = skip_until_;
    f.step = Step::WALK;
  }

  // --- if / else -----------------------------------------------------------

  bool start_if(std::vector<Frame>& stack, size_t top, py::handle exec_map) {
    Frame& f = stack[top];
    const long long i = f.i;
    const NodeView& node = nodes_[size_t(i)];
    f.true_idx = int_of(get_entry(exec_map, "True"));
    f.false_idx = int_of(get_entry(exec_map, "False"));
    std::string condition = "False";
    if (has_entry(node.parameters, "Condition")) {
      py::str name("Condition");
      std::vector<long long> read;
      {
        ReadDataNodes noting(*this, &read);
        condition = get_input_value_code(i, name, node.parameters[name]);
      }
      write_data_nodes(read, f.indent);
    }
    start_guarded_merges(node, i, f.indent);
    lines.push_back(indent_of(f.indent) + "# IF Control Flow");
    lines.push_back(indent_of(f.indent) + "if " + condition + ":");
    f.node_idx = i;
    f.step = Step::IF_TRUE_DONE;
    return call(stack, make_frame(f.true_idx, f.false_idx, f.indent + 1, f.loop_start, f.loop_end));
  }

  // The false branch runs up to and including its first jump that does not
  // close a loop inside it, or that closes the enclosing loop; deferrals to a
  // merge node are passed over, so the merge node runs after either branch.
  long long if_branch_end(long long from, std::optional<long long> loop_end) const {
    for (long long j = std::max<long long>(from, 0); j < n_; ++j) {
      if (!nodes_[size_t(j)].is_jump || is_deferral(nodes_[size_t(j)])) continue;
      if (!closes_loop_at_[size_t(j)] || (loop_end && j == *loop_end)) return j + 1;
    }
    return n_;
  }

  bool write_false_branch(std::vector<Frame>& stack, size_t top) {
    Frame& f = stack[top];
    lines.push_back(indent_of(f.indent) + "else:");
    f.false_end_idx = if_branch_end(f.false_idx, f.loop_end);
    f.step = Step::IF_FALSE_DONE;
    return call(stack, make_frame(f.false_idx, f.false_end_idx, f.indent + 1, f.loop_start, f.loop_end));
  }

  bool is_jump_position(long long p) const { return p >= 0 && p < n_ && nodes_[size_t(p)].is_jump; }

  bool continue_after_if(std::vector<Frame>& stack, size_t top) {
    Frame& f = stack[top];
    f.step = Step::WALK;
    const long long true_jump = f.false_idx - 1;
    const long long false_jump = f.false_end_idx - 1;
    if (is_jump_position(true_jump) && is_jump_position(false_jump)) {
      py::object true_target = get_entry(nodes_[size_t(true_jump)].ctx, "target_id");
      py::object false_target = get_entry(nodes_[size_t(false_jump)].ctx, "target_id");
      if (!true_target.is_none() && py_equal(true_target, false_target)) {
        std::optional<long long> merge;
        // Branch ends back to a loop node hold its position, not a node id.
        if (py_compare_to_zero(true_target, Py_LT) || is_branch_end(nodes_[size_t(true_jump)])) {
          if (f.false_end_idx < n_) merge = f.false_end_idx;
        } else {
          merge = position_of(true_target);
        }
        skip_until_ = (merge && *merge < n_) ? *merge : f.false_end_idx;
        f.i = skip_until_;
        return false;
      }
    }
    py::object false_target = is_jump_position(false_jump)
                                  ? get_entry(nodes_[size_t(false_jump)].ctx, "target_id")
                                  : py::object(py::none());
    if (!false_target.is_none() && py_compare_to_zero(false_target, Py_GT)) {
      const std::optional<long long> merge = position_of(false_target);
      if (merge && *merge >= f.false_end_idx) {
        long long chain_end = *merge + 1;
        while (chain_end < n_ && !ends_merge_chain(nodes_[size_t(chain_end)])) ++chain_end;
        f.chain_end = chain_end;
        f.step = Step::IF_MERGE_DONE;
        return call(stack, make_frame(*merge, chain_end, f.indent + 1, f.loop_start, f.loop_end));
      }
    }
    skip_until_ = f.false_end_idx;
    f.i = skip_until_;
    return false;
  }

  bool ends_merge_chain(const NodeView& node) {
    if (node.is_jump) return true;
    py::object exec_map = get_entry(node.ctx, "exec_connected_nodes");
    if (node.is_if && truthy(exec_map) && !get_entry(exec_map, "True").is_none()) return true;
    return node.is_loop_kind || truthy(get_entry(node.ctx, "is_loop"));
  }

  void finish_merge_chain(Frame& f) {
    skip_until_ = f.chain_end <= f.end ? f.chain_end : f.false_end_idx;
    f.i = skip_until_;
    f.step = Step::WALK;
  }

  // --- sequences -------------------------------------------------------------

  static Items then_outputs(py::handle exec_map) {
    Items found;
    for (auto& [name, value] : items_of(exec_map)) {
      if (!PyUnicode_Check(name.ptr()) || value.is_none()) continue;
      if (utf8_of_str(name).starts_with("Then ")) found.emplace_back(name, value);
    }
    return found;
  }

  // The number after "Then ": the second blank-separated piece when it is all
  // digits, else 0; compared as digit strings so no size overflows.
  static std::string sequence_number(const py::object& name) {
    const std::string text = utf8_of_str(name);
    const size_t first = text.find(' ');
    const size_t second = text.find(' ', first + 1);
    std::string piece = text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                            : second - first - 1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "0";
    const size_t nonzero = piece.find_first_not_of('0');
    return nonzero == std::string::npos ? "0" : piece.substr(nonzero);
  }

  long long sequence_branch_end(long long from, std::optional<long long> loop_end) {
    for (long long j = std::max<long long>(from, 0); j < n_; ++j) {
      const NodeView& node = nodes_[size_t(j)];
      if (!node.is_jump) continue;
      if (loop_end && j == *loop_end) return j + 1;
      bool belongs_to_loop = closes_loop_at_[size_t(j)] != 0;
      if (!belongs_to_loop) {
        const std::optional<long long> target = as_integer(get_entry(node.ctx, "target_id"));
        belongs_to_loop = target && loop_starts_.count(*target);
      }
      if (!belongs_to_loop) return j + 1;
    }
    return n_;
  }

  bool start_sequence(std::vector<Frame>& stack, size_t top, Items then) {
    Frame& f = stack[top];
    std::vector<std::pair<std::string, size_t>> keys;
    for (size_t k = 0; k < then.size(); ++k) keys.emplace_back(sequence_number(then[k].first), k);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
      return a.first < b.first;
    });
    f.pairs.clear();
    for (const auto& key : keys) f.pairs.push_back(then[key.second]);
    lines.push_back(indent_of(f.indent) + "# SEQUENCE Control Flow");
    f.node_idx = f.i;
    f.next_part = 0;
    f.step = Step::SEQUENCE_BRANCH_DONE;
    return next_sequence_branch(stack, top);
  }

  bool next_sequence_branch(std::vector<Frame>& stack, size_t top) {
    Frame& f = stack[top];
    while (f.next_part < f.pairs.size()) {
      const size_t k = f.next_part++;
      const std::optional<long long> target = position_of(f.pairs[k].second);
      if (!target) continue;
      long long branch_end;
      if (k + 1 < f.pairs.size()) {
        const std::optional<long long> next = position_of(f.pairs[k + 1].second);
        branch_end = next ? *next : n_;
      } else {
        branch_end = sequence_branch_end(*target, f.loop_end);
      }
      lines.push_back(indent_of(f.indent) + "# Sequence " + comment_text(f.pairs[k].first));
      const long long branch_start = k == 0 ? f.node_idx + 1 : *target;
      return call(stack, make_frame(branch_start, branch_end, f.indent, f.loop_start, f.loop_end));
    }
    f.step = Step::WALK;
    const std::optional<long long> last = position_of(f.pairs.back().second);
    if (!last) {
      f.i = f.node_idx + 1;
    } else {
      f.end = sequence_branch_end(*last, f.loop_end);
      skip_until_ = f.end;
      f.i = f.end;
    }
    f.pairs.clear();
    return false;
  }

  // `sequence_chains`: [output name, first position, end position] of each
  // chain in run order, as the sequence manager laid them out; every chain
  // holds all it runs, so writing goes on behind the last.
  bool start_sequence_chains(std::vector<Frame>& stack, size_t top, py::handle chains) {
    Frame& f = stack[top];
    f.chains.clear();
    long long floor = f.i + 1;
    for (py::handle item : chains) {
      py::sequence chain = py::reinterpret_borrow<py::sequence>(item);
      if (py::len(chain) != 3) throw py::value_error("a sequence chain is [output name, start, end]");
      const long long start = std::clamp(int_of(chain[1]), floor, n_);
      const long long end = std::clamp(int_of(chain[2]), start, n_);
      f.chains.push_back({py::reinterpret_borrow<py::object>(chain[0]), start, end});
      floor = end;
    }
    lines.push_back(indent_of(f.indent) + "# SEQUENCE Control Flow");
    f.node_idx = f.i;
    f.next_part = 0;
    f.after_parts = floor;
    f.chains_guarded = false;
    f.step = Step::CHAIN_DONE;
    return next_chain(stack, top);
  }

  // --- nodes that choose their chain at run time ---------------------------
  //
  // `branch_on_result` maps an output name to the position where its chain
  // begins. The chains stand one after another in order of their start; each
  // runs to the start of the next, the last to the end of the block, unless a
  // node-id jump in an earlier chain defers a node placed at or behind the
  // last chain's start: that node is reached from several chains and ends
  // the last one, so it runs whichever chain ran.
  bool start_result_branches(std::vector<Frame>& stack, size_t top, py::handle branches) {
    Frame& f = stack[top];
    const long long i = f.i;
    start_guarded_merges(nodes_[size_t(i)], i, f.indent);
    write_node(i, f.indent, true);
    std::vector<Chain> chains;
    const long long block_end = std::max(i + 1, std::min(f.end, n_));
    for (auto& [output, start] : items_of(branches))
      chains.push_back({output, std::clamp(int_of(start), i + 1, block_end), 0});
    std::stable_sort(chains.begin(), chains.end(),
                     [](const Chain& a, const Chain& b) { return a.start < b.start; });
    long long last_end = block_end;
    const long long last_start = chains.back().start;
    for (long long j = chains.front().start; j < last_start; ++j) {
      const NodeView& node = nodes_[size_t(j)];
      if (!node.is_jump || !is_text(get_entry(node.ctx, "target_kind"), "node_id")) continue;
      const std::optional<long long> target = position_after(get_entry(node.ctx, "target_id"), j);
      if (target && *target >= last_start && *target < last_end) last_end = *target;
    }
    for (size_t k = 0; k < chains.size(); ++k)
      chains[k].end = k + 1 < chains.size() ? chains[k + 1].start : last_end;
    f.chains = std::move(chains);
    f.next_part = 0;
    f.after_parts = last_end;
    f.node_idx = i;
    f.chains_guarded = true;
    f.step = Step::CHAIN_DONE;
    return next_chain(stack, top);
  }

  // The next chain of a sequence (at the node's own indentation) or of a
  // node that branches on its result (guarded by its result).
  bool next_chain(std::vector<Frame>& stack, size_t top) {
    Frame& f = stack[top];
    if (f.next_part < f.chains.size()) {
      const Chain& chain = f.chains[f.next_part++];
      int indent = f.indent;
      if (f.chains_guarded) {
        const std::string result = "res_" + nodes_[size_t(f.node_idx)].token;
        lines.push_back(indent_of(f.indent) + "if " + result + " and " + literal_of(chain.output) + " in " +
                        result + ":");
        ++indent;
      } else {
        lines.push_back(indent_of(f.indent) + "# Sequence " + comment_text(chain.output));
      }
      return call(stack, make_frame(chain.start, chain.end, indent, f.loop_start, f.loop_end));
    }
    f.chains.clear();
    if (!f.chains_guarded) skip_until_ = f.after_parts;
    f.i = f.after_parts;
    f.step = Step::WALK;
    return false;
  }

  // --- lookups and names -----------------------------------------------------

  using PositionsById = std::unordered_map<long long, long long>;

  static std::optional<long long> lookup(const PositionsById& positions, py::handle node_id) {
    const std::optional<long long> key = as_integer(node_id);
    if (!key) return std::nullopt;
    auto it = positions.find(*key);
    if (it == positions.end()) return std::nullopt;
    return it->second;
  }

  // Jump targets and branch entries: the last entry with that id.
  std::optional<long long> position_of(py::handle node_id) const { return lookup(id_to_idx_, node_id); }
  // A merge node a deferral leads to: the first entry with that id behind
  // the deferral (a node laid out again elsewhere has later entries too).
  std::optional<long long> position_after(py::handle node_id, long long after) const {
    const std::optional<long long> key = as_integer(node_id);
    if (!key) return std::nullopt;
    auto it = positions_by_id_.find(*key);
    if (it == positions_by_id_.end()) return std::nullopt;
    auto found = std::upper_bound(it->second.begin(), it->second.end(), after);
    if (found == it->second.end()) return std::nullopt;
    return *found;
  }

  // Input sources: the first entry with that id.
  std::optional<long long> first_position_of(py::handle node_id) const {
    return lookup(first_idx_by_id_, node_id);
  }

  py::object required_entry(py::handle record, const char* key, long long node_idx, py::handle name) {
    if (!has_entry(record, key)) {
      const NodeView& node = nodes_[size_t(std::clamp<long long>(node_idx, 0, std::max<long long>(n_ - 1, 0)))];
      throw py::value_error("input " + comment_text(name) + " of node " + node.token +
                            " is connected but its record has no '" + key + "'");
    }
    return get_entry(record, key);
  }

  static std::string output_variable(const NodeView& node, py::handle output) {
    return "var_node_" + node.token + "_" + sanitize(output);
  }

  std::string literal_of(py::handle value) {
    try {
      return literal_(value);
    } catch (const NotLiteral& e) {
      throw py::value_error(std::string("cannot write an input or output name or value into the script: ") + e.what());
    }
  }

  PyTools& tools_;
  LiteralWriter literal_;
  std::vector<NodeView> nodes_;
  long long n_;
  PositionsById id_to_idx_, first_idx_by_id_;
  std::unordered_map<long long, std::vector<long long>> positions_by_id_;
  // While set, get_input_value_code notes here the positions of the data
  // nodes whose output variables the texts it gives read.
  std::vector<long long>* read_data_nodes_ = nullptr;
  std::unordered_map<long long, std::vector<long long>> data_sources_;
  // First position of a guarded merge stretch to its end.
  std::map<long long, long long> guarded_;
  std::map<long long, long long> loop_ranges_;
  std::unordered_set<long long> loop_starts_;
  std::vector<char> closes_loop_at_;
  std::map<long long, std::set<long long>> exits_after_;
  std::set<long long> flagged_loops_;
  std::vector<char> processed_;
  long long skip_until_ = -1;
};

}  // namespace

namespace execution_script_generator_internal {

std::vector<std::string> write_tab_flow(std::vector<NodeView> nodes, PyTools& tools) {
  TabFlow flow(std::move(nodes), tools);
  flow.write_block(0, Index(flow.nodes().size()), 1, std::nullopt, std::nullopt);
  return std::move(flow.lines);
}

}  // namespace execution_script_generator_internal

struct ExecutionFlowWriter::Impl {
  explicit Impl(py::handle nodes) : flow(read_nodes(nodes), tools) {}
  PyTools tools;
  TabFlow flow;
};

ExecutionFlowWriter::ExecutionFlowWriter(py::handle nodes_compiled)
    : impl_(as_python_error([&] { return std::make_unique<Impl>(nodes_compiled); })) {}
ExecutionFlowWriter::~ExecutionFlowWriter() = default;

void ExecutionFlowWriter::write_block(long long start_idx, long long end_idx, int indent_level,
                                      std::optional<long long> enclosing_loop_start,
                                      std::optional<long long> enclosing_loop_end) {
  as_python_error([&] {
    impl_->flow.write_block(start_idx, end_idx, indent_level, enclosing_loop_start, enclosing_loop_end);
    return 0;
  });
}

std::string ExecutionFlowWriter::get_input_value_code(long long node_idx, py::handle param_name,
                                                      py::handle param_data) {
  return as_python_error([&] { return impl_->flow.get_input_value_code(node_idx, param_name, param_data); });
}

std::optional<std::string> ExecutionFlowWriter::resolve_input_as_expression(
    long long target_node_idx, py::handle param_name, py::handle param_data, int depth) {
  return as_python_error([&] {
    return impl_->flow.resolve_input_as_expression(target_node_idx, param_name, param_data, depth);
  });
}

const std::vector<std::string>& ExecutionFlowWriter::lines() const { return impl_->flow.lines; }
const std::map<long long, long long>& ExecutionFlowWriter::loop_ranges() const {
  return impl_->flow.loop_ranges();
}
long long ExecutionFlowWriter::skip_until() const { return impl_->flow.skip_until(); }

}  // namespace quorvel
