// Placing, moving, deleting and wiring nodes on the current tab. Every edit
// is an undo step of the editor's own kind, so the user can take back what
// an agent did.

#include <QGraphicsItem>
#include <QUndoStack>
#include <map>

#include "core/command_collection_context.h"
#include "core/composite_undo_command.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "ui/graph/graph_edit_steps.h"

namespace quorvel::ui {

using graph_api_detail::failure;
using graph_api_detail::success;

namespace {

// Pushes a step on the tab's undo stack, or only runs it without one.
void push_step(TabGraph &graph, QUndoCommand *command) {
  if (QUndoStack *stack = graph.undo_stack()) {
    push_undo_command(*stack, command);
  } else {
    command->redo();
    delete command;
  }
}

} // namespace

ordered_json GraphAPI::_place_node_impl(const std::string &node_type, double x,
                                        double y) {
  if (auto off = graph_api_detail::position_failure(x, y))
    return *off;
  auto definition = catalogue_node_copy(node_type, ordered_json::array());
  if (!definition)
    return failure("Node type '" + node_type + "' not found");
  auto node = _grid()->create_node(*definition, x, y);
  if (!node)
    throw std::runtime_error("The node of type '" + node_type +
                             "' could not be created");
  return get_node_info(node->id_in_grid);
}

ordered_json GraphAPI::_delete_node_impl(NodeId node_id) {
  auto [node, error] = _get_node_or_error(node_id);
  if (!node)
    return error;
  // The removal takes the node's wires with it and undo brings both back.
  auto graph = _grid();
  push_step(*graph, new RemovedNodeCommand(*graph, node_id,
                                           QStringLiteral("Delete node")));
  return success();
}

ordered_json GraphAPI::_move_node_impl(NodeId node_id, double x, double y) {
  if (auto off = graph_api_detail::position_failure(x, y))
    return *off;
  auto [node, error] = _get_node_or_error(node_id);
  if (!node)
    return error;
  const QGraphicsItem *item = graph_api_detail::node_item(*node);
  const QPointF from = item ? item->pos() : QPointF(node->x, node->y);
  const QPointF to(x, y);
  if (from != to) {
    auto graph = _grid();
    std::map<NodeId, MoveNodesCommand::Move> moves = {{node_id, {from, to}}};
    push_step(*graph, new MoveNodesCommand(GraphRef::of(graph.get()),
                                           std::move(moves), {},
                                           QStringLiteral("Move node")));
  }
  return success();
}

namespace {

// Both nodes of the tab, then both ports; the failure result when one is
// missing. `port_error` is the text for a port that does not resolve.
ordered_json find_ports(TabGraph &graph, NodeId src_node_id,
                        const std::string &src_port_name, NodeId dst_node_id,
                        const std::string &dst_port_name,
                        const std::string &port_error, PortPair &pair) {
  if (!find_node_pair(graph, src_node_id, dst_node_id, pair))
    return failure("Source or destination node not found");
  resolve_ports(pair, src_port_name, dst_port_name);
  if (!pair.src || !pair.dst)
    return failure(port_error);
  return nullptr;
}

} // namespace

ordered_json GraphAPI::_connect_ports_impl(NodeId src_node_id,
                                           const std::string &src_port_name,
                                           NodeId dst_node_id,
                                           const std::string &dst_port_name) {
  PortPair pair;
  ordered_json error = find_ports(
      *_grid(), src_node_id, src_port_name, dst_node_id, dst_port_name,
      "Port not found \u2014 src='" + src_port_name + "', dst='" +
          dst_port_name + "'",
      pair);
  if (!error.is_null())
    return error;
  const uint64_t mark = wire_break_count();
  if (!connect_undoably(pair.src, pair.dst))
    return failure(
        "Connection rejected (type mismatch or port already connected)");
  // Success means the wire is there once the ports have taken their types.
  if (auto error = connect_outcome_error(*pair.src, *pair.dst, mark))
    return failure(*error);
  return success();
}

ordered_json GraphAPI::_disconnect_ports_impl(NodeId src_node_id,
                                              const std::string &src_port_name,
                                              NodeId dst_node_id,
                                              const std::string &dst_port_name) {
  PortPair pair;
  ordered_json error =
      find_ports(*_grid(), src_node_id, src_port_name, dst_node_id,
                 dst_port_name, "Port not found", pair);
  if (!error.is_null())
    return error;
  auto wire = wire_between(*pair.src, *pair.dst);
  if (!wire)
    return failure("No connection found between these ports");
  break_undoably(wire);
  return success();
}

} // namespace quorvel::ui
