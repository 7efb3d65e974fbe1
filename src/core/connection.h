#pragma once
// The model of one wire: its two ports, its bend points and the type that
// colours it. Wire logic (connect, disconnect, unconnect_port under the
// current undo collection) lives here; the wire item of the canvas attaches
// through ConnectionView and only draws.
//
// Ownership: the ports' `connections` lists hold the wire (shared_ptr); the
// wire holds its ports weakly. A wire that lost its ends (check_if_destroy)
// is dead: is_alive() is false for a Python reference kept past that point.

#include <QPointF>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/shared_text.h"

namespace quorvel {

class PortLogic;
class NodeGraphHost;

// What the wire item offers its model; every call is a redraw, never a
// change of the model.
class ConnectionView {
 public:
  virtual ~ConnectionView() = default;
  virtual void update_path() = 0;
  virtual void change_type(const std::string& new_type) = 0;
  virtual void update_glow() {}
  // The wire lost its end, or the model wire is being destroyed: take the
  // item and its bend points off the scene (the model is not to be used).
  virtual void remove_from_scene() = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Ptr = std::shared_ptr<Connection>;

  // A wire that starts at `start_port` (end unset, type from the start port).
  // It does not add itself to any port's connections.
  static Ptr create(const std::shared_ptr<PortLogic>& start_port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::shared_ptr<PortLogic> start_port() const { return start_port_.lock(); }
  std::shared_ptr<PortLogic> end_port() const { return end_port_.lock(); }
  void set_start_port(const std::shared_ptr<PortLogic>& port) { start_port_ = port; }
  void set_end_port(const std::shared_ptr<PortLogic>& port) { end_port_ = port; }

  // end_port when `port` is the very start port, else start_port (also for a
  // port at neither end).
  std::shared_ptr<PortLogic> get_other_port(const PortLogic* port) const;

  // Completes the wire at `to_port`: end_port = to_port, to_port takes the
  // wire (set_connection, adopting type and structure) and is told
  // (trigger_connected); then the graph hears of it and the path follows.
  void connect_ports(const std::shared_ptr<PortLogic>& to_port, bool is_auto_connect = false,
                     bool apply_delay = false);

  // Breaks the wire at `port_to_unconnect`. On a graph with a command
  // collection open, the host's undoable break joins that collection;
  // otherwise both ends are detached at once (remove_connection without
  // calling back). Then check_if_destroy.
  void unconnect_port(PortLogic& port_to_unconnect);
  // What the undoable break does when it runs: detaches both ends without
  // calling back, glow off, check_if_destroy, compile status reset.
  void break_now();
  // A wire without end port leaves the graph: view removed, bend points
  // dropped, the host told, the wire dead. A wire with an end port: nothing.
  void check_if_destroy();

  // The colour type of the wire (the start port's type at creation).
  const std::string& type_str() const { return type_str_; }
  void change_type(const std::string& new_type);
  void update_path();

  std::vector<QPointF> bend_points;
  bool is_auto_connect = false;
  // What the wire record it was loaded from held beyond what a wire is made
  // of (wire_record_extras), written back into its record; null: nothing.
  nlohmann::ordered_json kept_record_members;

  // Whether connect_ports is announcing the wire to its graph: an item made
  // then follows the connection (an automatic one is routed 20 ms later),
  // one made for a wire connected before is routed at once.
  bool connecting() const { return connecting_; }

  bool is_alive() const { return alive_; }
  ConnectionView* view() const { return view_; }
  void set_view(ConnectionView* view) { view_ = view; }
  // The graph of the start port's node, or nullptr.
  NodeGraphHost* graph_host() const;

 private:
  Connection() = default;
  std::weak_ptr<PortLogic> start_port_;
  std::weak_ptr<PortLogic> end_port_;
  SharedText type_str_;
  ConnectionView* view_ = nullptr;
  NodeGraphHost* host_ = nullptr;  // the graph told of the wire's creation
  bool alive_ = true;
  bool connecting_ = false;
};

}  // namespace quorvel
