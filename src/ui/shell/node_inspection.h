#pragma once
// What the inspection answers of the test server and of the graph interface
// both say about a node on the canvas: where its ports' wires lead and how
// big its item is drawn.

#include <nlohmann/json.hpp>
#include <utility>

namespace quorvel {

class NodeLogic;
class PortLogic;

namespace ui {

using ordered_json = nlohmann::ordered_json;

// The far ends of the port's wires, in wire order, each {node_id, port_name};
// a far port that is its node's main entry (tested first) or main exit port
// is named "main_entry" or "main_exit". Wires without a far port or whose far
// port belongs to no node are skipped.
ordered_json port_connection_records(const PortLogic& port);

// Width and height of the bounding rectangle the node's item has, or would
// have, on its canvas, in scene units (an error or warning banner
// included), without making the item; (0, 0) without a canvas or an item.
std::pair<double, double> node_item_size(const NodeLogic& node);

}  // namespace ui
}  // namespace quorvel
