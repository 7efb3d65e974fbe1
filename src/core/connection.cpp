#include "core/connection.h"

#include <QScopeGuard>
#include <stdexcept>

#include "core/command_collection_context.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"

namespace quorvel {
Connection::Ptr Connection::create(const std::shared_ptr<PortLogic>& start_port) {
  // One block for the wire and its count.
  struct Made : Connection {};
  Ptr wire = std::make_shared<Made>();
  wire->start_port_ = start_port;
  if (start_port) wire->type_str_ = start_port->type_str();
  return wire;
}

// A wire let go without being retired (a tab emptied for a load drops its
// ports' lists) takes its drawing along.
Connection::~Connection() {
  if (view_) view_->remove_from_scene();
}

std::shared_ptr<PortLogic> Connection::get_other_port(const PortLogic* port) const {
  auto start = start_port();
  if (start && start.get() == port) return end_port();
  return start;
}

NodeGraphHost* Connection::graph_host() const {
  for (const auto& port : {start_port(), end_port()}) {
    if (!port) continue;
    if (auto node = port->parent_node(); node && node->graph_host()) return node->graph_host();
  }
  return host_;
}

void Connection::connect_ports(const std::shared_ptr<PortLogic>& to_port, bool is_auto_connect, bool apply_delay) {
  // Callers from Python may hand None (a node without that port): refuse it
  // before the wire changes.
  if (!to_port) throw std::invalid_argument("connect_ports needs the port the wire ends at, not None");
  auto self = shared_from_this();
  // A knot placed from the palette takes the kind of its first wire first,
  // so the wire joins two ports of one kind.
  PortLogic::fit_undecided_knot(start_port(), to_port);
  end_port_ = to_port;
  // A node wired again no longer needs telling of a wire it lost before;
  // one this wire's types take from it is told below, as the wire lands.
  for (const auto& end : {start_port(), end_port()})
    if (auto node = end ? end->parent_node() : nullptr) clear_wire_notice(*node);
  to_port->set_connection(false, self);
  this->is_auto_connect = is_auto_connect;
  if (auto start = start_port()) to_port->trigger_connected(start);
  if (start_port() && end_port()) {
    host_ = graph_host();
    if (host_) {
      connecting_ = true;
      const auto done = qScopeGuard([this] { connecting_ = false; });
      host_->connection_created(self);
    }
  }
  update_path();
  if (view_) view_->update_glow();
}

void Connection::unconnect_port(PortLogic& port_to_unconnect) {
  auto self = shared_from_this();
  auto start = start_port();
  auto end = end_port();
  NodeGraphHost* host = graph_host();
  bool queued = false;
  if (start && end && host && CommandCollectionContext::is_active()) queued = host->queue_break_connection(self, port_to_unconnect);
  if (!queued) {
    // Also the case of a graph with no collection open: leaving the wire on
    // its other port while this one has let go would keep half a wire.
    if (start) {
      start->remove_connection(self, false);
      start_port_.reset();
    }
    if (end) {
      end->remove_connection(self, false);
      end_port_.reset();
    }
  }
  if (view_) view_->update_glow();
  check_if_destroy();
}

void Connection::break_now() {
  auto self = shared_from_this();
  NodeGraphHost* host = graph_host();
  if (auto start = start_port()) start->remove_connection(self, false);
  if (auto end = end_port()) end->remove_connection(self, false);
  start_port_.reset();
  end_port_.reset();
  if (view_) view_->update_glow();
  check_if_destroy();
  if (host) host->reset_compile_status();
}

void Connection::check_if_destroy() {
  if (end_port()) return;
  if (view_) {
    ConnectionView* view = view_;
    view_ = nullptr;
    view->remove_from_scene();
  }
  bend_points.clear();
  if (!alive_) return;
  alive_ = false;
  if (host_) host_->connection_removed(shared_from_this());
}

void Connection::change_type(const std::string& new_type) {
  type_str_ = new_type;
  if (view_) view_->change_type(new_type);
}

void Connection::update_path() {
  if (view_) view_->update_path();
}

}  // namespace quorvel
