#pragma once
// What the run controller needs of the main window and its workspace: the
// sidebar variables, the menu bar's run state and compile status, and the
// canvases for routing an error to its node. The main window implements it;
// headless users (tests, tools) may implement only part. Every operation is
// called on the user-interface thread unless its comment says otherwise.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace py = pybind11;

class ExecutionHost {
 public:
  virtual ~ExecutionHost() = default;

  // Menu bar: the Compile button's done / needs-compilation state.
  virtual void set_compile_status(bool is_compiled) {}
  // The workspace's count of changes (Workspace::edit_generation): a compile
  // is current while the count it started with is the count now.
  virtual std::uint64_t edit_generation() const { return 0; }
  // Menu bar: the run button's running state.
  virtual void set_execution_state(bool is_executing) {}

  // The sidebar variables in sidebar order, as (name, current value of the
  // typed value). Called on the compile thread with the GIL held.
  virtual std::vector<std::pair<std::string, py::object>> get_all_variables() { return {}; }

  // Removes the error marks of every node of every tab, except marks whose
  // text contains "Missing package definition", repainting the items and
  // each canvas's viewport. An exception stops the clearing where it is.
  virtual void clear_error_marks() {}

  // Error routing: the position (tab order) of the first canvas that holds
  // the node, or none.
  virtual std::optional<int> find_tab_of_node(long long node_id) { return std::nullopt; }
  // Brings tab `index` to the front.
  virtual void switch_to_tab(int index) {}
  // Marks the node of canvas `index` with `message`, selects and centres it
  // (the canvas's focus_on_node with highlight_error true).
  virtual void focus_on_node(int index, long long node_id, const std::string& message) {}
  // Marks the node of canvas `index` with `message` only.
  virtual void mark_node_error(int index, long long node_id, const std::string& message) {}
};

}  // namespace quorvel
