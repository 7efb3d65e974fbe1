#pragma once
// Undo commands that add and remove nodes: placing a node or a variable GET
// or SET node (the tab graph makes the node, the command adopts it), removing
// one node, and inserting a reroute knot into a wire. A node comes back under
// its old id with the definition it had (values included) and the wires it
// had, found again by ids; so later steps that name the node by id still
// find it.
//
// The tab graph's creation commands are these once install_node_commands()
// ran (the core library runs it when it loads).

#include <QPointF>
#include <QUndoCommand>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/composite_undo_command.h"
#include "core/graph_records.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

// A node taken off its tab, kept so it can be put back as it was.
struct NodeSnapshot {
  NodeId id_in_grid = 0;
  ordered_json definition;  // with its current values written back
  double x = 0, y = 0;
  std::vector<ConnectionRecord> connections;  // seen from the node's ports
  // The records of its file it kept as they were, which its saves write back.
  std::vector<StoredInputs::Kept> kept_entries;
  std::shared_ptr<const RecordAsLoaded> record_as_loaded;
};

// Takes a node and its wires off the tab (no break steps of their own) and
// returns what re-creates it; nullopt when the tab has no such node.
std::optional<NodeSnapshot> take_node_off(TabGraph& graph, NodeId id_in_grid);
// Re-creates the node under its id and its wires whose far ends exist.
std::shared_ptr<NodeLogic> put_node_back(TabGraph& graph, const NodeSnapshot& snapshot);

class AddNodeCommand : public NodeCreationCommand, public TabStep {
 public:
  // `created`: the node the graph made for this step (the first redo adopts
  // it). The graph itself adds the command to an open collection
  // (`in_collection`), so the command never joins one.
  AddNodeCommand(TabGraph& graph, const std::shared_ptr<NodeLogic>& created, const QString& description = {},
                 bool in_collection = false);
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.lock().get(); }
  std::shared_ptr<NodeLogic> created_node() const override { return node_.lock(); }
  std::optional<NodeId> node_id() const { return node_id_; }
  bool should_execute_immediately() const { return !added_to_context_; }

 private:
  std::weak_ptr<TabGraph> graph_;
  std::optional<NodeId> node_id_;
  std::weak_ptr<NodeLogic> node_;
  std::optional<NodeSnapshot> removed_;
  bool adopted_ = true;
  bool added_to_context_ = false;
};

class AddVariableNodeCommand : public AddNodeCommand {
 public:
  AddVariableNodeCommand(TabGraph& graph, const VariableNodeSpec& spec, const std::shared_ptr<NodeLogic>& created,
                         bool in_collection = false);
};

// One node's removal. Kept apart in a composite step: run before the other
// sub-commands both ways, so wires and bend points find their node.
class RemovedNodeCommand : public RemovalUndoCommand, public TabStep {
 public:
  RemovedNodeCommand(TabGraph& graph, NodeId node_id_in_grid, const QString& description = QStringLiteral("Remove node"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.lock().get(); }
  NodeId node_id() const { return node_id_; }

 private:
  std::weak_ptr<TabGraph> graph_;
  NodeId node_id_;
  std::optional<NodeSnapshot> removed_;
};

// Splits a wire by a reroute knot at `scene_pos`: the knot takes the wire's
// kind and type; undo takes knot and its two wires away and restores the wire
// with its bend points. The knot keeps its id through undo and redo.
class AddQuindravelCommand : public QUndoCommand, public TabStep {
 public:
  AddQuindravelCommand(TabGraph& graph, const Connection& connection, QPointF scene_pos, ordered_json quindravel_json,
                       const QString& description = QStringLiteral("Add Quindravel"));
  void redo() override;
  void undo() override;
  const QObject* step_tab() const override { return graph_.lock().get(); }
  std::optional<NodeId> knot_id() const { return knot_id_; }

 private:
  std::weak_ptr<TabGraph> graph_;
  ConnectionRecord wire_;
  QPointF scene_pos_;
  ordered_json quindravel_json_;
  std::string start_port_type_;
  std::string start_port_struct_;
  bool is_execution_ = false;
  std::optional<NodeId> knot_id_;
};

// Makes these the tab graph's creation commands.
void install_node_commands();

}  // namespace quorvel
