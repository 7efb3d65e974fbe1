// Placing, moving, deleting and wiring nodes on the current tab.

#include <stdexcept>

#include "ui/graph_api.h"
#include "ui/graph_api_internal.h"

namespace quorvel::ui {

// Throws before touching the tab, so a caller sees std::runtime_error and gets no record;
// graph_api_detail::failure plays no part here.
ordered_json GraphAPI::_place_node_impl(const std::string &, double, double) {
  throw std::runtime_error("place_node is not available");
}

ordered_json GraphAPI::_delete_node_impl(int) {
  throw std::runtime_error("delete_node is not available");
}

ordered_json GraphAPI::_move_node_impl(int, double, double) {
  throw std::runtime_error("move_node is not available");
}

// The arguments are left unnamed because none is read: whatever nodes or ports are passed, the
// outcome is the same exception and no wire changes.
ordered_json GraphAPI::_connect_ports_impl(int, const std::string &, int,
                                           const std::string &) {
  throw std::runtime_error("connect_ports is not available");
}

ordered_json GraphAPI::_disconnect_ports_impl(int, const std::string &, int,
                                              const std::string &) {
  throw std::runtime_error("disconnect_ports is not available");
}

} // namespace quorvel::ui
