#include "core/execution_script_generator.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "foundation/json_writer.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Index = long long;

// ---------------------------------------------------------------------------
// Python helpers (GIL held)

[[noreturn]] void throw_python() { throw py::error_already_set(); }

std::string utf8_of_str(py::handle str) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (!data) throw_python();
  return std::string(data, size_t(size));
}

// str(value) as UTF-8.
std::string text_of(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return utf8_of_str(value);
  return utf8_of_str(py::str(value));
}

// Text a node hook must return: a str, or a clear error.
std::string required_text(py::handle value, const std::string& what) {
  if (!PyUnicode_Check(value.ptr()))
    throw py::type_error(what + " must be text, not " + std::string(Py_TYPE(value.ptr())->tp_name));
  return utf8_of_str(value);
}

bool truthy(py::handle value) {
  const int result = PyObject_IsTrue(value.ptr());
  if (result < 0) throw_python();
  return result != 0;
}

bool py_equal(py::handle a, py::handle b) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (result < 0) throw_python();
  return result != 0;
}

bool py_compare_to_zero(py::handle a, int op) {
  py::int_ zero(0);
  const int result = PyObject_RichCompareBool(a.ptr(), zero.ptr(), op);
  if (result < 0) throw_python();
  return result != 0;
}

bool is_text(py::handle value, const char* text) {
  return PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
}

py::object get_entry(py::handle mapping, const char* key) {
  if (PyDict_Check(mapping.ptr())) {
    PyObject* found = PyDict_GetItemString(mapping.ptr(), key);
    return found ? py::reinterpret_borrow<py::object>(found) : py::none();
  }
  return mapping.attr("get")(key, py::none());
}

bool has_entry(py::handle mapping, const char* key) {
  if (PyDict_Check(mapping.ptr())) return PyDict_GetItemString(mapping.ptr(), key) != nullptr;
  py::str name(key);
  const int result = PySequence_Contains(mapping.ptr(), name.ptr());
  if (result < 0) throw_python();
  return result != 0;
}

using Items = std::vector<std::pair<py::object, py::object>>;

// A copy of the entries, so hooks called while they are used cannot upset
// the iteration.
Items items_of(py::handle mapping) {
  Items items;
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    items.reserve(size_t(PyDict_Size(mapping.ptr())));
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      items.emplace_back(py::reinterpret_borrow<py::object>(key),
                         py::reinterpret_borrow<py::object>(value));
    return items;
  }
  for (py::handle item : mapping.attr("items")()) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    items.emplace_back(pair[0], pair[1]);
  }
  return items;
}

std::vector<py::object> keys_of(py::handle mapping) {
  std::vector<py::object> keys;
  if (PyDict_Check(mapping.ptr())) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(mapping.ptr(), &pos, &key, &value))
      keys.push_back(py::reinterpret_borrow<py::object>(key));
    return keys;
  }
  for (py::handle key : mapping) keys.push_back(py::reinterpret_borrow<py::object>(key));
  return keys;
}

// The integer a Python value equals, as dict keys and == see it (1, 1.0 and
// True alike); nullopt for anything else.
std::optional<long long> as_integer(py::handle value) {
  PyObject* o = value.ptr();
  if (PyLong_Check(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    return v;
  }
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e18) return (long long)d;
  }
  return std::nullopt;
}

// int(value), as the branch writer reads "True"/"False" entries.
long long int_of(py::handle value) {
  py::object number = py::reinterpret_steal<py::object>(PyNumber_Long(value.ptr()));
  if (!number) throw_python();
  const long long v = PyLong_AsLongLong(number.ptr());
  if (v == -1 && PyErr_Occurred()) throw_python();
  return v;
}

std::string type_repr(PyTypeObject* type, PyObject* o) {
  py::object text = py::reinterpret_steal<py::object>(type->tp_repr(o));
  if (!text) throw_python();
  return utf8_of_str(text);
}

bool is_plain_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The script's own identifier rule: every character that is not an ASCII
// letter, digit or "_" becomes one "_" (by code point, as re.sub does).
std::string sanitize(py::handle value) {
  py::object text = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                 : py::object(py::str(value));
  if (PyUnicode_READY(text.ptr()) < 0) throw_python();
  const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  std::string out;
  out.reserve(size_t(size));
  for (Py_ssize_t k = 0; k < size; ++k) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, k);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '_';
    out += keep ? char(c) : '_';
  }
  return out;
}

std::string sanitize_text(const std::string& text) { return sanitize(py::str(text)); }

// Decimal text of a node id inside script identifiers (node_<id>, res_<id>,
// var_node_<id>_...): ids are integers, anything else is sanitised too.
std::string id_token(py::handle id) {
  if (PyLong_Check(id.ptr()) && !PyBool_Check(id.ptr()))
    return sanitize_text(type_repr(&PyLong_Type, id.ptr()));
  return sanitize(id);
}

// ---------------------------------------------------------------------------
// Interpreter objects one generation needs.

struct PyTools {
  py::object mapping_abc = py::module_::import("collections.abc").attr("Mapping");
  py::object sequence_abc = py::module_::import("collections.abc").attr("Sequence");
  py::object literal_eval = py::module_::import("ast").attr("literal_eval");
  py::object base_loop_method = py::module_::import("Quorvel.core.compiled_node")
                                    .attr("CompiledNode")
                                    .attr("get_loop_inline_code");
  std::unordered_map<PyTypeObject*, bool> overrides_loop_code;

  bool class_overrides_loop_code(py::handle node) {
    PyTypeObject* type = Py_TYPE(node.ptr());
    auto it = overrides_loop_code.find(type);
    if (it != overrides_loop_code.end()) return it->second;
    py::object method = py::getattr(py::handle(reinterpret_cast<PyObject*>(type)),
                                    "get_loop_inline_code", py::none());
    const bool overrides = !method.is_none() && !method.is(base_loop_method);
    overrides_loop_code.emplace(type, overrides);
    return overrides;
  }
};

// ---------------------------------------------------------------------------
// Literals: Python's repr() for plain data, built so that no value can write
// anything but a literal into the script.

struct NotLiteral : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LiteralWriter {
 public:
  explicit LiteralWriter(PyTools& tools) : tools_(tools) {}

  std::string operator()(py::handle value) {
    std::string out;
    write(out, value, 0);
    return out;
  }

  static std::string str_literal(py::handle str) {
    if (PyUnicode_IS_ASCII(str.ptr())) {
      std::string text = utf8_of_str(str);
      if (is_plain_ascii(text) && text.find('\'') == std::string::npos &&
          text.find('\\') == std::string::npos)
        return "'" + text + "'";
    }
    return type_repr(&PyUnicode_Type, str.ptr());
  }

 private:
  void write_items(std::string& out, py::handle iterable, int depth) {
    bool first = true;
    for (py::handle item : iterable) {
      if (!first) out += ", ";
      first = false;
      write(out, item, depth + 1);
    }
  }

  void write_mapping(std::string& out, py::handle mapping, int depth) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : items_of(mapping)) {
      if (!first) out += ", ";
      first = false;
      write(out, key, depth + 1);
      out += ": ";
      write(out, value, depth + 1);
    }
    out += '}';
  }

  void write(std::string& out, py::handle value, int depth) {
    // Far deeper than any node setting; a self-containing value ends here.
    if (depth > 200) throw NotLiteral("a value nested too deeply (or containing itself)");
    PyObject* o = value.ptr();
    if (o == Py_None) {
      out += "None";
    } else if (PyBool_Check(o)) {
      out += o == Py_True ? "True" : "False";
    } else if (PyLong_Check(o)) {
      out += type_repr(&PyLong_Type, o);
    } else if (PyFloat_Check(o)) {
      const double d = PyFloat_AS_DOUBLE(o);
      if (std::isnan(d)) out += "float('nan')";
      else if (std::isinf(d)) out += d > 0 ? "float('inf')" : "-float('inf')";
      else out += type_repr(&PyFloat_Type, o);
    } else if (PyUnicode_Check(o)) {
      out += str_literal(value);
    } else if (PyBytes_Check(o)) {
      out += type_repr(&PyBytes_Type, o);
    } else if (PyDict_Check(o)) {
      write_mapping(out, value, depth);
    } else if (PyList_Check(o)) {
      out += '[';
      write_items(out, value, depth);
      out += ']';
    } else if (PyTuple_Check(o)) {
      out += '(';
      write_items(out, value, depth);
      if (PyTuple_GET_SIZE(o) == 1) out += ',';
      out += ')';
    } else if (PyAnySet_Check(o)) {
      const bool frozen = PyFrozenSet_Check(o);
      const bool empty = PySet_GET_SIZE(o) == 0;
      if (frozen) out += "frozenset(";
      if (empty) {
        if (!frozen) out += "set()";
      } else {
        out += '{';
        write_items(out, value, depth);
        out += '}';
      }
      if (frozen) out += ')';
    } else if (py::isinstance(value, tools_.mapping_abc)) {
      write_mapping(out, value, depth);
    } else if (py::isinstance(value, tools_.sequence_abc)) {
      out += '[';
      write_items(out, value, depth);
      out += ']';
    } else {
      // Other types (numpy scalars, say) only when their repr reads back as
      // a literal.
      std::string text = utf8_of_str(py::repr(value));
      try {
        tools_.literal_eval(py::str(text));
      } catch (py::error_already_set&) {
        throw NotLiteral(std::string("a value of type ") + Py_TYPE(o)->tp_name +
                         " has no literal form");
      }
      out += text;
    }
  }

  PyTools& tools_;
};

// The text of a value inside a comment: never a line break, a NUL or any
// other character Python would not print.
std::string comment_text(py::handle value) {
  py::object text = PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value)
                                                 : py::object(py::str(value));
  if (PyUnicode_IS_ASCII(text.ptr())) {
    std::string plain = utf8_of_str(text);
    if (is_plain_ascii(plain)) return plain;
  }
  if (truthy(text.attr("isprintable")()))
    return utf8_of_str(text);
  std::string escaped = type_repr(&PyUnicode_Type, text.ptr());
  return escaped.substr(1, escaped.size() - 2);
}

// A path as a raw literal when it reads back unchanged that way, else repr().
std::string path_literal(const std::string& path) {
  py::str text(path);
  std::string literal = LiteralWriter::str_literal(text);
  if (literal == "'" + path + "'") return "r" + literal;
  return literal;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) {
      pieces.push_back(text.substr(begin));
      return pieces;
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

const std::string& indent_of(int level) {
  // A deque keeps references valid while it grows.
  static thread_local std::deque<std::string> cache;
  while (int(cache.size()) <= level) cache.push_back(std::string(4 * cache.size(), ' '));
  return cache[size_t(level)];
}

// ---------------------------------------------------------------------------
// One entry of an execution order, read once.

struct NodeView {
  py::object obj, name, id, parameters, outputs, ctx;
  std::optional<long long> id_key;
  std::string token;
  bool is_jump = false;
  bool is_begin = false;
  // A node without execution ports: written in the block of each node that
  // reads it, before that node, not where it stands.
  bool evaluated_where_read = false;
};

NodeView read_node(py::handle node) {
  NodeView v;
  v.obj = py::reinterpret_borrow<py::object>(node);
  v.name = node.attr("name");
  v.id = node.attr("id_in_grid");
  v.parameters = node.attr("parameters");
  v.outputs = node.attr("outputs");
  v.ctx = node.attr("ctx_args");
  v.id_key = as_integer(v.id);
  v.token = id_token(v.id);
  v.is_jump = is_text(v.name, "Jump");
  v.is_begin = is_text(v.name, "BEGIN");
  v.evaluated_where_read = !v.is_jump && !v.is_begin && truthy(get_entry(v.ctx, "evaluated_where_read"));
  return v;
}

std::vector<NodeView> read_nodes(py::handle list) {
  std::vector<NodeView> nodes;
  for (py::handle node : list) nodes.push_back(read_node(node));
  return nodes;
}

bool is_loop_view(const NodeView& node, PyTools& tools) {
  return truthy(get_entry(node.ctx, "is_loop")) || tools.class_overrides_loop_code(node.obj);
}

// Loop detection. A jump made by the compile glue holds `target_kind` and,
// when it closes a loop body, `closes_loop`; only those close a loop. A jump
// without these marks is read the older way: its target is the loop node's
// position or its negated id.
std::map<long long, long long> find_loop_ranges(const std::vector<NodeView>& nodes,
                                                PyTools& tools) {
  enum Key { POSITION, NEGATED_ID, NODE_ID };
  std::unordered_map<long long, std::vector<long long>> closers[3];
  for (size_t j = 0; j < nodes.size(); ++j) {
    const NodeView& node = nodes[j];
    if (!node.is_jump) continue;
    const std::optional<long long> target = as_integer(get_entry(node.ctx, "target_id"));
    if (!target) continue;
    const bool marked = has_entry(node.ctx, "target_kind") || has_entry(node.ctx, "closes_loop");
    if (marked) {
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
    closers[POSITION][*target].push_back(Index(j));
    closers[NEGATED_ID][*target].push_back(Index(j));
  }
  auto first_after = [&](Key key, long long value, long long idx) -> std::optional<long long> {
    auto it = closers[key].find(value);
    if (it == closers[key].end()) return std::nullopt;
    auto pos = std::upper_bound(it->second.begin(), it->second.end(), idx);
    if (pos == it->second.end()) return std::nullopt;
    return *pos;
  };
  std::map<long long, long long> ranges;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const long long idx = Index(k);
    if (!is_loop_view(nodes[k], tools)) continue;
    std::optional<long long> best = first_after(POSITION, idx, idx);
    if (const auto& id = nodes[k].id_key) {
      for (auto found : {first_after(NEGATED_ID, -*id, idx), first_after(NODE_ID, *id, idx)})
        if (found && (!best || *found < *best)) best = found;
    }
    if (best) ranges.emplace(idx, *best);
  }
  return ranges;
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
      if (source && is_text(nodes_[size_t(*source)].name, "GET"))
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
      if (!get_entry(exec_map, "True").is_none() && !get_entry(exec_map, "False").is_none())
        return start_if(stack, top, exec_map);
      py::object chains = get_entry(node.ctx, "sequence_chains");
      if (truthy(chains)) {
        if (start_sequence_chains(stack, top, chains)) return true;
        continue;
      }
      if (Items then = then_outputs(exec_map); then.size() >= 2) {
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
      if (source && nodes_[size_t(*source)].evaluated_where_read && !is_text(nodes_[size_t(*source)].name, "GET"))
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
    std::string exec_args = "{";
    std::vector<long long> read;
    {
      ReadDataNodes noting(*this, with_sources ? &read : nullptr);
      for (const auto& [name, record] : items_of(node.parameters)) {
        std::string text = get_input_value_code(idx, name, record);
        input_vars[name] = py::str(text);
        exec_args += literal_of(name) + ": " + text + ", ";
      }
    }
    exec_args += "'_variables': variables}";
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
        std::string code = required_text(inline_code, "get_inline_code of node " + node.token);
        // The node's id in the mark lets a run-time error name the node.
        lines.push_back(indent + "# " + comment_text(node.name) + " (Inlined)" +
                        (node.id_key ? " [node " + std::to_string(*node.id_key) + "]" : std::string()));
        for (const std::string& piece : split_lines(code)) lines.push_back(indent + piece);
        return;
      }
    }
    for (const std::string& variable : variables) lines.push_back(indent + variable + " = None");
    lines.push_back(indent + "# " + comment_text(node.name));
    const std::string result = "res_" + node.token;
    lines.push_back(indent + result + " = node_" + node.token + ".execute(**" + exec_args + ")");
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
    if (truthy(exec_map) && !get_entry(exec_map, "True").is_none()) return true;
    return truthy(get_entry(node.ctx, "is_loop"));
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
      if (utf8_of_str(name).rfind("Then ", 0) == 0) found.emplace_back(name, value);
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

// One tab's execution flow: the lines of its function's body.
std::vector<std::string> write_tab_flow(std::vector<NodeView> nodes, PyTools& tools) {
  TabFlow flow(std::move(nodes), tools);
  flow.write_block(0, Index(flow.nodes().size()), 1, std::nullopt, std::nullopt);
  return std::move(flow.lines);
}

// ---------------------------------------------------------------------------
// The whole script.

const char* const HEADER_LINES[] = {
    "import sys",
    "import builtins",
    "import importlib.util",
    "import time",
    "import math",
    "import random",
    "import json",
    "",
    "# --- sys.path setup ---",
    "import os, platform, pathlib",
    "if platform.system() == 'Windows':",
    "    _uv_sp = pathlib.Path.home() / 'AppData' / 'Local' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'Lib' / 'site-packages'",
    "else:",
    "    _uv_sp = pathlib.Path.home() / '.local' / 'share' / 'Harvolinde' / 'utils' / 'uv' / '.venv' / 'lib' / 'python3.13' / 'site-packages'",
    "if _uv_sp.exists() and str(_uv_sp) not in sys.path:",
    "    sys.path.insert(0, str(_uv_sp))",
};

const char* const PLUGIN_PATH_LINES[] = {
    "",
    "if platform.system() == 'Windows':",
    "    _user_plugin_path = os.path.join(os.environ.get('LOCALAPPDATA', ''), 'Harvolinde', 'plugins')",
    "else:",
    "    _user_plugin_path = os.path.expanduser('~/.local/share/Harvolinde/plugins')",
    "import Quorvel.config.nodes_plugins as _nsp",
    "if os.path.exists(_user_plugin_path) and _user_plugin_path not in _nsp.__path__:",
    "    _nsp.__path__.insert(0, _user_plugin_path)  # User-installed plugins take priority over bundled",
};

const char* const HELPER_LINES[] = {
    "",
    "# --- Helpers ---",
    "import re",
    "def sanitize_name(name: str) -> str:",
    "    return re.sub(r'[^a-zA-Z0-9_]', '_', name)",
};

const char* const MAIN_TAIL_LINES[] = {
    "    from Quorvel.core import graph_process as _qv_graph_process",
    "    _qv_graph_process.watch_editor()",
    "    variables['_active_processes'] = []",
    "    try:",
    nullptr,  // the entry tab's call
    "    except Exception as _qv_error:",
    "        _qv_graph_process.report_node_error(_qv_error)",
    "        raise",
    "    finally:",
    "        for p in variables.get('_active_processes', []):",
    "            try:",
    "                if getattr(p, '_keep_alive_after_execution', False):",
    "                    continue",
    "                p.terminate()",
    "                p.wait(timeout=2)",
    "            except Exception:",
    "                pass",
    "",
    "if __name__ == '__main__':",
    "    main_execution()",
};

// Globals of the script (and locals that would shadow them) that a tab
// function or class binding must not take.
const char* const SCRIPT_NAMES[] = {
    "sys", "builtins", "importlib", "time", "math", "random", "json", "os", "platform", "pathlib",
    "re", "sanitize_name", "main_execution", "_nsp", "_uv_sp", "_user_plugin_path", "variables",
    "p", "__file__", "__builtins__", "__cached__", "__annotations__",
};

struct ClassRecord {
  bool from_main = false;
  std::string module;       // as written into the script
  std::string class_name;
  std::optional<std::string> file;
};

#ifdef _WIN32
constexpr const char* COMPILED_SUFFIX = ".pyd";
#else
constexpr const char* COMPILED_SUFFIX = ".so";
#endif

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec);
}

// A source path that is gone may have its compiled module beside it.
std::optional<std::string> compiled_sibling(const std::string& file) {
  size_t cut = 0;
  if (ends_with(file, ".py")) cut = 3;
  else if (ends_with(file, ".pyc")) cut = 4;
  if (!cut || path_exists(file)) return std::nullopt;
  const fs::path base(file.substr(0, file.size() - cut));
  const fs::path folder = fs::path(file).parent_path();
  const std::string prefix = base.filename().string() + ".";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && ends_with(name, COMPILED_SUFFIX)) return (folder / name).string();
  }
  if (ec) throw std::runtime_error("cannot list " + folder.string() + ": " + ec.message());
  return std::nullopt;
}

class ScriptBuilder {
 public:
  ScriptBuilder() : literal_(tools_) {
    py::module_ keyword = py::module_::import("keyword");
    for (py::handle word : keyword.attr("kwlist")) reserved_.insert(utf8_of_str(word));
    for (py::handle word : keyword.attr("softkwlist")) reserved_.insert(utf8_of_str(word));
    for (py::handle name : py::module_::import("builtins").attr("__dict__").attr("keys")())
      reserved_.insert(utf8_of_str(name));
    for (const char* name : SCRIPT_NAMES) reserved_.insert(name);
    normpath_ = py::module_::import("os.path").attr("normpath");
  }

  std::string build(py::handle compiled_tabs, py::handle variables, bool use_compiled_nodes) {
    std::vector<std::pair<py::object, std::vector<NodeView>>> tabs;
    for (auto& [name, order] : items_of(compiled_tabs)) tabs.emplace_back(name, read_nodes(order));
    if (tabs.empty()) throw py::value_error("there is no compiled tab to write a script for");

    // Node classes, one triple per (module, class, file).
    std::set<std::tuple<std::string, std::string, std::optional<std::string>>> imports;
    for (auto& tab : tabs)
      for (const NodeView& node : tab.second) {
        const ClassRecord& record = class_record(node.obj);
        if (!record.from_main) imports.emplace(record.module, record.class_name, record.file);
      }
    for (const auto& [module, class_name, file] : imports) {
      taken_.insert("module_" + sanitize_text(module));
      taken_.insert("spec_" + sanitize_text(module));
    }
    for (const auto& [module, class_name, file] : imports) class_identifier(module, class_name);

    std::vector<std::string> tab_functions;
    for (auto& tab : tabs) tab_functions.push_back(new_identifier(tab.first, "tab_"));

    std::vector<std::string> out(std::begin(HEADER_LINES), std::end(HEADER_LINES));
    std::set<std::string> roots;
    for (const auto& [module, class_name, file] : imports)
      if (auto root = search_root(module, file)) roots.insert(*root);
    for (const std::string& root : roots) {
      const std::string literal = path_literal(root);
      out.push_back("if " + literal + " not in sys.path:");
      out.push_back("    sys.path.insert(0, " + literal + ")");
    }
    out.insert(out.end(), std::begin(PLUGIN_PATH_LINES), std::end(PLUGIN_PATH_LINES));
    write_imports(out, imports, use_compiled_nodes);
    out.insert(out.end(), std::begin(HELPER_LINES), std::end(HELPER_LINES));

    for (size_t t = 0; t < tabs.size(); ++t) {
      auto& [tab_name, nodes] = tabs[t];
      out.push_back("");
      out.push_back("def " + tab_functions[t] + "(variables):");
      out.push_back("    print(f'Starting execution of tab: " + fstring_text(tab_name) + "')");
      out.push_back("    # --- Instantiation ---");
      // A node laid out more than once (a chain run again) is one object.
      std::unordered_set<std::string> instantiated;
      for (const NodeView& node : nodes) {
        if (node.is_jump || node.is_begin || !instantiated.insert(node.token).second) continue;
        const ClassRecord& record = class_record(node.obj);
        out.push_back("    node_" + node.token + " = " +
                      class_identifier(record.module, record.class_name) + "(");
        out.push_back("        id_in_grid=" + node_literal(node, node.id, "id_in_grid") + ",");
        out.push_back("        name=" + node_literal(node, node.name, "name") + ",");
        out.push_back("        parameters=" + node_literal(node, node.parameters, "parameters") + ",");
        out.push_back("        outputs=" + node_literal(node, node.outputs, "outputs") + ",");
        out.push_back("        ctx_args=" + node_literal(node, node.ctx, "ctx_args"));
        out.push_back("    )");
      }
      out.push_back("");
      out.push_back("    # --- Execution Flow ---");
      std::vector<std::string> flow = write_tab_flow(std::move(nodes), tools_);
      std::move(flow.begin(), flow.end(), std::back_inserter(out));
    }

    out.push_back("");
    out.push_back("def main_execution():");
    out.push_back("    variables = {}");
    if (!variables.is_none()) {
      for (auto& [name, value] : items_of(variables)) {
        try {
          out.push_back("    variables[" + literal_(name) + "] = " + literal_(value));
        } catch (const NotLiteral& e) {
          throw py::value_error("cannot write variable " + comment_text(py::repr(name)) +
                                " into the script: " + e.what());
        }
      }
    }
    size_t entry = 0;
    for (size_t t = 0; t < tabs.size(); ++t) {
      out.push_back("    variables[" + LiteralWriter::str_literal(py::str(tabs[t].first)) + "] = " +
                    tab_functions[t]);
      if (is_text(tabs[t].first, "Main") && !is_text(tabs[entry].first, "Main")) entry = t;
    }
    for (const char* line : MAIN_TAIL_LINES)
      out.push_back(line ? std::string(line) : "        " + tab_functions[entry] + "(variables)");

    size_t size = 0;
    for (const std::string& line : out) size += line.size() + 1;
    std::string text;
    text.reserve(size);
    for (size_t k = 0; k < out.size(); ++k) {
      if (k) text += '\n';
      text += out[k];
    }
    return text;
  }

 private:
  // Where the graph process finds a node module, read once per class.
  const ClassRecord& class_record(py::handle node) {
    PyTypeObject* type = Py_TYPE(node.ptr());
    auto it = records_.find(type);
    if (it != records_.end()) return it->second;
    py::handle cls(reinterpret_cast<PyObject*>(type));
    ClassRecord record;
    const std::string registered = text_of(cls.attr("__module__"));
    record.class_name = text_of(cls.attr("__name__"));
    record.from_main = registered == "__main__";
    record.module = registered;
    if (registered.rfind("Quorvel.Quorvel.", 0) == 0) record.module = "Quorvel." + registered.substr(16);
    if (!record.from_main) {
      py::dict modules = py::module_::import("sys").attr("modules");
      py::str key(registered);
      if (modules.contains(key)) {
        py::object file = py::getattr(modules[key], "__file__", py::none());
        if (PyUnicode_Check(file.ptr())) record.file = utf8_of_str(file);
      }
      if (record.file)
        if (auto sibling = compiled_sibling(*record.file)) record.file = sibling;
      if (record.file && path_exists(*record.file))
        record.file = utf8_of_str(normpath_(py::str(*record.file)));
    }
    return records_.emplace(type, std::move(record)).first->second;
  }

  // The folder that holds a package module's top package.
  static std::optional<std::string> search_root(const std::string& module,
                                                const std::optional<std::string>& file) {
    if (module.find("pkg_") == std::string::npos || !file || !path_exists(*file)) return std::nullopt;
    const size_t depth = size_t(std::count(module.begin(), module.end(), '.')) + 1;
    const fs::path path(*file);
    std::vector<fs::path> parts(path.begin(), path.end());
    if (parts.size() <= depth) return std::nullopt;
    fs::path root;
    for (size_t k = 0; k < parts.size() - depth; ++k) root /= parts[k];
    return root.string();
  }

  void write_imports(std::vector<std::string>& out,
                     const std::set<std::tuple<std::string, std::string, std::optional<std::string>>>& imports,
                     bool use_compiled_nodes) {
    out.push_back("");
    out.push_back("# --- Imports ---");
    if (use_compiled_nodes) {
      std::set<std::string> texts;
      for (const auto& [module, class_name, file] : imports) {
        const std::string& ident = class_identifier(module, class_name);
        if (is_dotted_name(module) && is_identifier(class_name))
          texts.insert("from " + module + " import " + class_name +
                       (ident == class_name ? "" : " as " + ident));
        else
          texts.insert(ident + " = getattr(importlib.import_module(" + text_literal(module) + "), " +
                       text_literal(class_name) + ")");
      }
      out.insert(out.end(), texts.begin(), texts.end());
      return;
    }
    out.push_back("# Force loading from source .py files (Dev Mode)");
    std::set<std::string> loaded;
    for (const auto& [module, class_name, file] : imports) {
      const std::string safe = sanitize_text(module);
      const std::string name = text_literal(module);
      if (loaded.insert(module).second) {
        if (file && path_exists(*file)) {
          const std::string path = path_literal(*file);
          const std::string stem = fs::path(*file).filename().string();
          const std::string bare = text_literal(stem.substr(0, stem.find('.')));
          for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string& load_name = attempt == 0 ? name : bare;
            out.push_back(attempt == 0 ? "try:" : "except ImportError:");
            out.push_back("    spec_" + safe + " = importlib.util.spec_from_file_location(" + load_name +
                          ", " + path + ")");
            out.push_back("    module_" + safe + " = importlib.util.module_from_spec(spec_" + safe + ")");
            out.push_back("    sys.modules[" + name + "] = module_" + safe);
            out.push_back("    spec_" + safe + ".loader.exec_module(module_" + safe + ")");
          }
        } else {
          out.push_back(is_dotted_name(module) ? "import " + module
                                               : "importlib.import_module(" + name + ")");
          out.push_back("module_" + safe + " = sys.modules[" + name + "]");
        }
      }
      out.push_back(class_identifier(module, class_name) + " = getattr(module_" + safe + ", " +
                    text_literal(class_name) + ")");
    }
  }

  bool is_identifier(const std::string& name) {
    py::str text(name);
    return truthy(text.attr("isidentifier")()) && !keyword_iskeyword(name);
  }

  bool keyword_iskeyword(const std::string& name) {
    static const char* const words[] = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
        "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global",
        "if", "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return",
        "try", "while", "with", "yield"};
    return std::find_if(std::begin(words), std::end(words),
                        [&](const char* w) { return name == w; }) != std::end(words);
  }

  bool is_dotted_name(const std::string& module) {
    size_t begin = 0;
    while (true) {
      const size_t dot = module.find('.', begin);
      if (!is_identifier(module.substr(begin, dot == std::string::npos ? dot : dot - begin))) return false;
      if (dot == std::string::npos) return true;
      begin = dot + 1;
    }
  }

  static bool has_local_prefix(const std::string& name) {
    for (const char* prefix : {"node_", "res_", "var_node_"})
      if (name.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // A fresh script identifier: the sanitised name where it is free, else
  // prefixed or numbered so that no two tabs or classes share one and none
  // shadows a name the script relies on.
  std::string new_identifier(py::handle wanted, const std::string& prefix) {
    std::string base = sanitize(wanted);
    if (base.empty() || (base[0] >= '0' && base[0] <= '9') || has_local_prefix(base)) base = prefix + base;
    std::string candidate = base;
    for (int k = 2; reserved_.count(candidate) || taken_.count(candidate); ++k)
      candidate = base + "_" + std::to_string(k);
    taken_.insert(candidate);
    return candidate;
  }

  const std::string& class_identifier(const std::string& module, const std::string& class_name) {
    auto key = std::make_pair(module, class_name);
    auto it = class_identifiers_.find(key);
    if (it != class_identifiers_.end()) return it->second;
    return class_identifiers_.emplace(key, new_identifier(py::str(class_name), "Class_")).first->second;
  }

  static std::string text_literal(const std::string& text) { return LiteralWriter::str_literal(py::str(text)); }

  // The tab name inside the single-quoted f-string that prints it.
  static std::string fstring_text(py::handle tab_name) {
    py::object text = py::str(tab_name);
    if (PyUnicode_IS_ASCII(text.ptr())) {
      std::string plain = utf8_of_str(text);
      if (is_plain_ascii(plain) && plain.find_first_of("'\\{}") == std::string::npos) return plain;
    }
    std::string body;
    // A double quote forces repr() to use single quotes, so its escapes fit.
    py::str quote("\"");
    py::object forced = py::reinterpret_steal<py::object>(PyUnicode_Concat(text.ptr(), quote.ptr()));
    if (!forced) throw_python();
    std::string escaped = type_repr(&PyUnicode_Type, forced.ptr());
    escaped = escaped.substr(1, escaped.size() - 3);
    for (char c : escaped) {
      body += c;
      if (c == '{' || c == '}') body += c;
    }
    return body;
  }

  std::string node_literal(const NodeView& node, py::handle value, const char* field) {
    try {
      return literal_(value);
    } catch (const NotLiteral& e) {
      throw py::value_error("cannot write " + std::string(field) + " of node " + node.token + " (" +
                            comment_text(node.name) + ") into the script: " + e.what());
    }
  }

  PyTools tools_;
  LiteralWriter literal_;
  py::object normpath_;
  std::unordered_map<PyTypeObject*, ClassRecord> records_;
  std::map<std::pair<std::string, std::string>, std::string> class_identifiers_;
  std::unordered_set<std::string> reserved_, taken_;
};

// Every failure leaves as a Python exception, so callers handle one kind.
template <class F>
auto as_python_error(F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  throw_python();
}

}  // namespace

// ---------------------------------------------------------------------------

std::string build_execution_script(py::handle compiled_tabs, py::handle variables,
                                   bool use_compiled_nodes) {
  return as_python_error([&] {
    ScriptBuilder builder;
    return builder.build(compiled_tabs, variables, use_compiled_nodes);
  });
}

void generate_execution_script(py::handle compiled_tabs, py::handle variables,
                               py::handle /*grid_id_to_name_map*/, const std::string& output_file,
                               bool use_compiled_nodes) {
  const std::string text = build_execution_script(compiled_tabs, variables, use_compiled_nodes);
  std::string error;
  if (!write_file_atomic(fs::path(output_file), text, &error)) {
    PyErr_SetString(PyExc_OSError, ("cannot write the script: " + error).c_str());
    throw_python();
  }
}

std::map<long long, long long> detect_loops(py::handle nodes_compiled) {
  return as_python_error([&] {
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
