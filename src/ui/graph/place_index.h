#pragma once
// Where a tab's nodes stand, where its wires may run and where its comment
// boxes lie, filed by squares of the scene: what lies in an area is found
// by looking at the squares it covers, so the canvas's searches for what a
// view needs cost what the view shows, not the whole tab. The canvas files
// everything anew when the tab changes (a node or wire added or removed, a
// node moved by the model, an undo step); between those it only asks. A
// node item larger than any before widens every wire's reach: that is kept
// beside the squares (each lookup reaches that much further), not filed.

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace quorvel {
class CommentBoxLogic;
class Connection;
class NodeLogic;
}  // namespace quorvel

namespace quorvel::ui {

class PlaceIndex {
 public:
  // A node at its place, with its rank in the tab's order of nodes.
  struct Node {
    const NodeLogic* node;
    QPointF place;
    size_t order;
  };
  // A wire with the area its drawing (and the search for its ends) may
  // reach as filed, and its rank in the tab's list of wires.
  struct Wire {
    const Connection* wire;
    QRectF reach;
    size_t order;
  };
  // A comment box with the area it covers, and its rank in the tab's list
  // of boxes.
  struct Box {
    const CommentBoxLogic* box;
    QRectF reach;
    size_t order;
  };

  explicit PlaceIndex(double square = 1024.0, double node_reach = 0.0)
      : square_(square), node_reach_(node_reach), filed_reach_(node_reach) {}

  // How far right and down of its place a node may reach. A wire filed
  // reaches as far as its ends' nodes did then: when this grows, each
  // wire's reach grows right and down by as much.
  double node_reach() const { return node_reach_; }
  void set_node_reach(double reach) { node_reach_ = reach; }

  // Empties the index; what is filed next reaches as nodes do now.
  void clear();
  void add(const Node& node);
  void add(const Wire& wire);
  void add(const Box& box);

  // The nodes whose place lies in `area`, and the wires and boxes whose
  // reach meets it, each once, in the tab's order.
  std::vector<const Node*> nodes_in(const QRectF& area) const;
  std::vector<const Wire*> wires_meeting(const QRectF& area) const;
  // Those of any of `areas` (each once, in the tab's order).
  std::vector<const Node*> nodes_in(const std::vector<QRectF>& areas) const;
  std::vector<const Wire*> wires_meeting(const std::vector<QRectF>& areas) const;
  std::vector<const Box*> boxes_meeting(const QRectF& area) const;
  size_t node_count() const { return nodes_.size(); }

 private:
  using Key = std::int64_t;
  Key key_of(std::int64_t column, std::int64_t row) const;
  // The squares an area covers (columns and rows, both ends included).
  struct Span {
    std::int64_t left, top, right, bottom;
  };
  Span span_of(const QRectF& area) const;

  // Entries that cover an area, by each square they cover.
  template <typename Entry>
  struct Reaching {
    std::vector<Entry> entries;
    std::unordered_map<Key, std::vector<size_t>> squares;
    // Entries reaching over more squares than MAX_SQUARES, tested one by
    // one (a few long wires across a tab).
    std::vector<size_t> wide;
  };
  template <typename Entry>
  void add_reaching(Reaching<Entry>& into, const Entry& entry);
  // Each entry's reach widened right and down by `grown`.
  template <typename Entry>
  std::vector<const Entry*> meeting(const Reaching<Entry>& from, const std::vector<QRectF>& areas, double grown) const;
  double wires_grown() const { return node_reach_ - filed_reach_; }

  double square_;
  double node_reach_;
  // The node reach the wires filed since the last clear were filed for.
  double filed_reach_;
  std::vector<Node> nodes_;
  std::unordered_map<Key, std::vector<size_t>> node_squares_;
  static constexpr std::int64_t MAX_SQUARES = 256;
  Reaching<Wire> wires_;
  Reaching<Box> boxes_;
};

}  // namespace quorvel::ui
