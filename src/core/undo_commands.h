#pragma once
// Undo commands on wires, bend points, moves and port types. Every command
// keeps node ids and port ids and finds nodes, ports and wires again each
// time it runs, so a step still works after other steps removed and
// re-created the nodes under the same ids. A command never keeps a wire, a
// port or a node; its graph it holds through a guard, so a closed tab reads
// as gone and the command then does nothing.
//
// Wires come back as new wire objects between the ports found by id, with
// their bend points in the recorded order.

#include <QPointF>
#include <QPointer>
#include <QObject>
#include <QUndoCommand>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/composite_undo_command.h"
#include "foundation/node_id.h"

namespace pybind11 {
class object;
}

namespace quorvel {

class Connection;
class NodeGraphHost;
class NodeLogic;
class PortLogic;

// The graph (a tab) a command acts on: a QObject that implements
// NodeGraphHost. Held by a guard: after the tab is gone, host() is null.
class GraphRef {
 public:
  GraphRef() = default;
  // Empty unless `host` is also a QObject (one that can tell it is gone).
  static GraphRef of(NodeGraphHost* host);
  static GraphRef of_port(const PortLogic& port);
  NodeGraphHost* host() const;
  QObject* object() const { return guard_.data(); }
  // A node of this graph's workspace, or null (also once the graph is gone).
  std::shared_ptr<NodeLogic> node(std::optional<NodeId> id_in_grid) const;
  // The project needs compiling again.
  void reset_compile_status() const;

 private:
  QPointer<QObject> guard_;
  NodeGraphHost* host_ = nullptr;
};

// The port registered under `port_id` on the node `node_id` of the graph;
// null for missing ids, an unknown node or a field.
std::shared_ptr<PortLogic> port_by_ids(const GraphRef& graph, std::optional<NodeId> node_id,
                                       std::optional<int> port_id);

// One wire, by ids, so it can be made again after the wire object is gone.
struct ConnectionRecord {
  std::optional<NodeId> from_node_id;
  std::optional<int> from_port_id;
  std::optional<NodeId> to_node_id;
  std::optional<int> to_port_id;
  std::vector<QPointF> intermediate_points;
};
// The wire as seen from `from` (its node and port first), or in its own
// direction when `from` is null.
ConnectionRecord record_connection(const Connection& wire, const PortLogic* from = nullptr);
// A new wire from `start` to `end` with `points` as its bend points (null
// when the start port gives none).
std::shared_ptr<Connection> make_connection(const std::shared_ptr<PortLogic>& start,
                                            const std::shared_ptr<PortLogic>& end,
                                            const std::vector<QPointF>& points);
// Re-creates a record's wire between the ports found by id; false when one
// of them is missing (nothing made).
bool restore_connection(const GraphRef& graph, const ConnectionRecord& record);
// True when a wire of `start` already ends at `end` (either direction).
bool connection_already_exists(const PortLogic& start, const PortLogic& end);
// The first wire of the start port whose other end is the port named by the
// record's to-ids (or, without to-ids, the first wire with no other end).
std::shared_ptr<Connection> find_connection(const GraphRef& graph, const ConnectionRecord& ids);

// ---- wires ----------------------------------------------------------------

class CreateConnectionCommand : public QUndoCommand, public TabStep {
 public:
  CreateConnectionCommand(const std::shared_ptr<PortLogic>& start_port, const std::shared_ptr<PortLogic>& end_port,
                          GraphRef graph, std::vector<QPointF> intermediate_points = {},
                          const QString& description = QStringLiteral("Create connection"), bool auto_collect = true);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }
  bool mergeWith(const QUndoCommand*) override { return false; }
  // For code that breaks the wire by hand outside the history: from now on
  // redo and undo do nothing.
  void mark_obsolete();
  bool should_execute_immediately() const { return !added_to_context_; }
  bool is_active() const { return is_active_; }
  // The wire made or taken over by the last redo while it is attached.
  std::shared_ptr<Connection> connection() const;

 private:
  GraphRef graph_;
  ConnectionRecord ids_;
  std::weak_ptr<Connection> connection_ref_;
  bool is_active_ = false;
  bool obsolete_ = false;
  bool added_to_context_ = false;
};

class BreakConnectionCommand : public QUndoCommand, public TabStep {
 public:
  BreakConnectionCommand(const std::shared_ptr<Connection>& connection, GraphRef graph,
                         const QString& description = QStringLiteral("Break connection"), bool auto_collect = true);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }
  bool should_execute_immediately() const { return !added_to_context_; }
  const ConnectionRecord& record() const { return ids_; }
  // Why undo could not give the wire back as it ran: an end gone, or ends
  // that no longer fit (a port re-typed since); nullopt when it can (or the
  // wire is there already).
  std::optional<std::string> restore_refusal() const;

 private:
  GraphRef graph_;
  ConnectionRecord ids_;
  // The wire to break (guarded): the given one, then the one each undo made.
  std::weak_ptr<Connection> wire_;
  bool added_to_context_ = false;
};

// Joins the open collection, or is pushed on the graph's undo stack (which
// makes the wire at once) when none is open. The command is owned by the
// step that holds it; null only when there is nowhere to put it.
CreateConnectionCommand* create_connection_with_undo(const std::shared_ptr<PortLogic>& start_port,
                                                     const std::shared_ptr<PortLogic>& end_port,
                                                     std::vector<QPointF> intermediate_points = {});
// Joins the open collection when one is active and returns the command
// (owned by the collection); with none open it is returned unrun and the
// caller owns it. What NodeGraphHost::queue_break_connection of a tab graph
// uses.
BreakConnectionCommand* create_break_connection_command(const std::shared_ptr<Connection>& connection,
                                                        const QString& description = QStringLiteral("Break connection"));

// ---- bend points and moves -------------------------------------------------

// Removes the bend point at `point_index` of a wire; undo puts it back at the
// same index and position.
class RemovePointCommand : public QUndoCommand, public TabStep {
 public:
  RemovePointCommand(const Connection& connection, int point_index, const QString& description = QStringLiteral("Remove Point"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }

 private:
  GraphRef graph_;
  ConnectionRecord ids_;
  int point_index_;
  QPointF point_position_;
  bool removed_ = false;
};

// Inserts a bend point at `scene_pos` into the wire's nearest segment (by its
// bend points; the port ends count as the ends of the line).
class AddPointCommand : public QUndoCommand, public TabStep {
 public:
  AddPointCommand(const Connection& connection, QPointF scene_pos, const QString& description = QStringLiteral("Add Point"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }

 private:
  GraphRef graph_;
  ConnectionRecord ids_;
  QPointF scene_pos_;
  std::optional<int> inserted_index_;
};

// Names a bend point: its wire's start node and port, end node and port
// (null for a wire without end) and its index on the wire.
using PointKey = std::tuple<std::optional<NodeId>, std::optional<int>, std::optional<NodeId>, std::optional<int>, int>;
PointKey point_key(const Connection& connection, int point_index);

class MoveNodesCommand : public QUndoCommand, public TabStep {
 public:
  using Move = std::pair<QPointF, QPointF>;  // old, new
  MoveNodesCommand(GraphRef graph, std::map<NodeId, Move> node_moves, std::map<PointKey, Move> point_moves = {},
                   const QString& description = QStringLiteral("Move items"));
  void redo() override { apply(false); }
  void undo() override { apply(true); }
  const QObject* step_tab() const override { return graph_.object(); }

 private:
  void apply(bool to_old);
  GraphRef graph_;
  std::map<NodeId, Move> node_moves_;
  std::map<PointKey, Move> point_moves_;
};

// ---- port type and structure ----------------------------------------------

// A change of a port's shape, its type or its structure: it takes every
// wire off the port; undo gives the old shape back with the value the port
// held (the new shape converts it, or gives one of its own), then re-creates
// the recorded wires.
class ChangePortShapeCommand : public QUndoCommand, public TabStep {
 public:
  ~ChangePortShapeCommand() override;
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }

 protected:
  // `what` names the shape in the step's text ("type", "structure").
  ChangePortShapeCommand(const std::shared_ptr<PortLogic>& port, const char* what, std::string old_shape,
                         std::string new_shape);

 private:
  // Gives `port` the shape `shape`.
  virtual void change_shape(PortLogic& port, const std::string& shape) const = 0;

  GraphRef graph_;
  NodeId node_id_;
  int port_id_;
  std::string old_shape_;
  std::string new_shape_;
  std::vector<ConnectionRecord> broken_connections_;
  std::shared_ptr<pybind11::object> old_value_;
};

class ChangePortTypeCommand final : public ChangePortShapeCommand {
 public:
  ChangePortTypeCommand(const std::shared_ptr<PortLogic>& port, std::string old_type, std::string new_type)
      : ChangePortShapeCommand(port, "type", std::move(old_type), std::move(new_type)) {}

 private:
  void change_shape(PortLogic& port, const std::string& type) const override;
};

class ChangePortStructureCommand final : public ChangePortShapeCommand {
 public:
  ChangePortStructureCommand(const std::shared_ptr<PortLogic>& port, std::string old_structure,
                             std::string new_structure)
      : ChangePortShapeCommand(port, "structure", std::move(old_structure), std::move(new_structure)) {}

 private:
  void change_shape(PortLogic& port, const std::string& structure) const override;
};

// Takes every wire off the port (both ends, no break command of their own).
void take_all_connections_off(PortLogic& port);

// ---- the notice of a removed wire ----------------------------------------

// The notice a node shows above itself (its warning banner) when a type or
// structure change took one of its wires: `line` added to what the notice
// already says (its last lines kept), then `tail`, what undo brings back;
// on undo the notice as it was.
class WireNoticeCommand : public QUndoCommand, public TabStep {
 public:
  WireNoticeCommand(const NodeLogic& node, std::string line, std::string tail);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.object(); }

 private:
  GraphRef graph_;
  NodeId node_id_;
  std::string line_;
  std::string tail_;
  bool had_warning_ = false;
  std::optional<std::string> previous_;
};

// Puts the notice up as part of the edit being collected (it then goes with
// that step's undo), or at once when none is.
void post_wire_notice(NodeLogic& node, const std::string& line);
// Takes a wire notice down (a wire was made to the node again); any other
// warning the node shows stays.
void clear_wire_notice(NodeLogic& node);

// A deep copy of a Python value that a command keeps; dropped with the GIL
// taken, wherever the command is deleted. Needs the GIL.
std::shared_ptr<pybind11::object> hold_python_copy(const pybind11::object& value);

}  // namespace quorvel
