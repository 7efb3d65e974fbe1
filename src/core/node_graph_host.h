#pragma once
// What a node reaches of the graph it stands in: the tab's graph model
// implements this (nodes by id, the shared undo stack, the workspace facade,
// wire bookkeeping). A node built alone, headless, has no host (nullptr) and
// then applies every change directly, with no undo step.

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "foundation/node_id.h"

class QUndoStack;

namespace quorvel {

namespace py = pybind11;

class NodeLogic;
class PortLogic;
class Connection;
class ValueEditRecording;

class NodeGraphHost {
 public:
  virtual ~NodeGraphHost() = default;

  // The node of this workspace with that id (any tab), or nullptr.
  virtual std::shared_ptr<NodeLogic> get_node_by_id(NodeId id_in_grid) const = 0;
  // The one undo stack of the workspace; nullptr when there is none.
  virtual QUndoStack* undo_stack() const = 0;
  // The workspace facade handed to node packages as get_main_window()
  // (get_all_grids, get_all_variables, update_variables_args, stack); None
  // when there is none. Needs the GIL.
  virtual py::object main_window() const = 0;

  // A wire was completed between two ports of this graph (both ends set).
  virtual void connection_created(const std::shared_ptr<Connection>& connection) {}
  // A wire lost its ends and left the graph (Connection::check_if_destroy).
  virtual void connection_removed(const std::shared_ptr<Connection>& connection) {}
  // Wires whose drawn path must follow their ports; the view coalesces them
  // into one redraw after 0 ms. Headless: nothing to do.
  virtual void schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) {}
  // The undoable break of `connection` at `port` as part of the current
  // command collection (the break-connection command, by ids). Returns false
  // when the host makes no such command; the wire is then broken directly.
  virtual bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic& port) {
    return false;
  }
  // The model moved the node (set_position), whether it has an item or not.
  virtual void node_moved(const NodeLogic& node) {}
  // A change of the node's values or wires: the compile state shown by the
  // menu bar goes back to "not compiled" and the project counts as unsaved.
  virtual void reset_compile_status() {}
  // The user's value edit being recorded on the undo stack this graph shares
  // (value_edit_step.h), or nullptr; the edit sets it for as long as it runs.
  virtual ValueEditRecording* value_edit_recording() const { return nullptr; }
  virtual void set_value_edit_recording(ValueEditRecording* recording) {}
};

}  // namespace quorvel
