#pragma once
// Pieces of the script generator shared by its own source files: the
// Python helpers (GIL held), the interpreter objects one generation needs,
// the literal writer, one entry of an execution order and the loop ranges,
// a tab's flow, and the one kind of failure that leaves them. Not for other
// areas (use execution_script_generator.h).

#include <pybind11/pybind11.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/execution_script_generator.h"

namespace quorvel::execution_script_generator_internal {

namespace fs = std::filesystem;
using Index = long long;

// ---------------------------------------------------------------------------
// Python helpers (GIL held): execution_script_generator_python.cpp

[[noreturn]] void throw_python();
std::string utf8_of_str(py::handle str);
// The same without a copy: valid while `str` lives.
std::string_view utf8_view_of_str(py::handle str);
// Appends `piece`; a big piece leaves an eighth of room after it instead of
// letting the next small append double the whole text.
void append_growing(std::string& out, std::string_view piece);

// str(value) as UTF-8.
std::string text_of(py::handle value);
// Text a node hook must return: a str, or a clear error.
std::string required_text(py::handle value, const std::string& what);
// The same without a copy: valid while `value` lives.
std::string_view required_text_view(py::handle value, const std::string& what);
bool truthy(py::handle value);
bool py_equal(py::handle a, py::handle b);
bool py_compare_to_zero(py::handle a, int op);
bool is_text(py::handle value, const char* text);
py::object get_entry(py::handle mapping, const char* key);
bool has_entry(py::handle mapping, const char* key);

using Items = std::vector<std::pair<py::object, py::object>>;

// A copy of the entries, so hooks called while they are used cannot upset
// the iteration.
Items items_of(py::handle mapping);
std::vector<py::object> keys_of(py::handle mapping);
// The integer a Python value equals, as dict keys and == see it (1, 1.0 and
// True alike); nullopt for anything else.
std::optional<long long> as_integer(py::handle value);
// int(value), as the branch writer reads "True"/"False" entries.
long long int_of(py::handle value);
std::string type_repr(PyTypeObject* type, PyObject* o);
bool is_plain_ascii(std::string_view s);

// The script's own identifier rule: every character that is not an ASCII
// letter, digit or "_" becomes one "_" (by code point, as re.sub does).
std::string sanitize(py::handle value);
std::string sanitize_text(const std::string& text);
// Decimal text of a node id inside script identifiers (node_<id>, res_<id>,
// var_node_<id>_...): ids are integers, anything else is sanitised too.
std::string id_token(py::handle id);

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

// The literal of a value (execution_script_generator_literals.cpp).
class LiteralWriter {
 public:
  explicit LiteralWriter(PyTools& tools) : tools_(tools) {}

  std::string operator()(py::handle value);

  static std::string str_literal(py::handle str);
  // str_literal(str), appended to `out`.
  static void append_str_literal(std::string& out, py::handle str);

 private:
  void write_items(std::string& out, py::handle iterable, int depth);
  void write_mapping(std::string& out, py::handle mapping, int depth);
  void write(std::string& out, py::handle value, int depth);

  PyTools& tools_;
};

// The text of a value inside a comment: never a line break, a NUL or any
// other character Python would not print.
std::string comment_text(py::handle value);
// A path as a raw literal when it reads back unchanged that way, else repr().
std::string path_literal(const std::string& path);

// ---------------------------------------------------------------------------
// One entry of an execution order, read once.

struct NodeView {
  py::object obj, name, id, parameters, outputs, ctx;
  std::optional<long long> id_key;
  std::string token;
  // From the entry's `node_role` (CompiledNode), never from its name.
  bool is_jump = false;
  bool is_begin = false;
  bool is_get = false;
  // The entry's `flow_kind` as its manager declared it ("if", "sequence",
  // "loop"): only such an entry's exec map is read as a branch or a
  // sequence (a loop is also one whose ctx_args say `is_loop`, or whose
  // class writes loop code).
  bool is_if = false;
  bool is_sequence = false;
  bool is_loop_kind = false;
  // A node without execution ports: written in the block of each node that
  // reads it, before that node, not where it stands.
  bool evaluated_where_read = false;
};

// execution_script_generator_nodes.cpp
NodeView read_node(py::handle node);
std::vector<NodeView> read_nodes(py::handle list);
bool is_loop_view(const NodeView& node, PyTools& tools);

// Loop detection. A jump made by the compile glue holds `target_kind` and,
// when it closes a loop body, `closes_loop`; only those close a loop. A jump
// without these marks is read the older way: its target is the loop node's
// position or its negated id.
std::map<long long, long long> find_loop_ranges(const std::vector<NodeView>& nodes,
                                                PyTools& tools);

// ---------------------------------------------------------------------------
// The execution-flow writer: execution_script_generator_flow.cpp

// One tab's execution flow: the lines of its function's body.
std::vector<std::string> write_tab_flow(std::vector<NodeView> nodes, PyTools& tools);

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

}  // namespace quorvel::execution_script_generator_internal
