// Inspection and clearing of the workspace, and the records that describe
// nodes, ports and fields to an agent.

#include <stdexcept>

#include "core/tab_graph.h"
#include "ui/graph_api.h"
#include "ui/graph_api_internal.h"
#include "ui/main_window.h"
#include "ui/sidebar_widget.h"
#include "ui/tab_widget.h"

namespace quorvel::ui {

// Calls the main window's clearing first, then the sidebar's, and reports success once both have
// returned; an exception from either passes to the caller, so no success record is made then.
ordered_json GraphAPI::_clear_workspace_impl() {
  _mw->_clear_workspace_inline();
  // With no sidebar (a null pointer) the variables step is skipped and the result is still
  // success.
  if (auto *sidebar = _mw->sidebar_widget())
    sidebar->clear_all_variables();
  return graph_api_detail::success();
}

ordered_json GraphAPI::_get_workspace_state_impl() {
  throw std::runtime_error("get_workspace_state is not available");
}

ordered_json GraphAPI::_get_node_info_impl(int) {
  throw std::runtime_error("get_node_info is not available");
}

ordered_json GraphAPI::_list_canvas_nodes_impl() {
  throw std::runtime_error("list_canvas_nodes is not available");
}

ordered_json GraphAPI::_port_to_dict(const PortLogic &) const {
  throw std::runtime_error("not available");
}

ordered_json GraphAPI::_field_to_dict(const FieldLogic &) const {
  throw std::runtime_error("not available");
}

// Throws as well, so no size pair, not even a zero one, comes back.
std::pair<double, double> GraphAPI::_node_size(const NodeLogic &) const {
  throw std::runtime_error("not available");
}

} // namespace quorvel::ui
