#include "ui/shell/node_inspection.h"

#include <QRectF>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "ui/shell/canvas_view.h"

namespace quorvel::ui {

ordered_json port_connection_records(const PortLogic& port) {
  ordered_json entries = ordered_json::array();
  for (const auto& wire : port.connections()) {
    if (!wire) continue;
    auto other = wire->get_other_port(&port);
    if (!other) continue;  // a wire still being drawn
    auto node = other->parent_node();
    if (!node) continue;
    std::string name = other->name();
    if (other == node->get_main_entry_port())
      name = "main_entry";
    else if (other == node->get_main_exit_port())
      name = "main_exit";
    ordered_json entry = ordered_json::object();
    entry["node_id"] = node->id_in_grid;
    entry["port_name"] = name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::pair<double, double> node_item_size(const NodeLogic& node) {
  const QRectF bounds = canvas_node_bounds(node);
  return {bounds.width(), bounds.height()};
}

}  // namespace quorvel::ui
