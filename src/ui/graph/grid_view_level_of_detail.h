#pragma once
// The canvas's level of detail: whether the view shows its nodes in
// detail, the node items put off until the view comes near them or made
// ahead and held, the index of places the light layers draw the put-off
// nodes and wires from, the node shapes sampled for them, and the node
// items' lag behind the view's level.

#include <QRectF>
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/graph/light_layer_host.h"
#include "ui/graph/place_index.h"

namespace quorvel {
class NodeLogic;
}

namespace quorvel::ui {

class GridView;
class LightLayer;

class CanvasDetail {
 public:
  bool low_detail() const { return low_detail_; }
  const NodeShapes& shapes() const { return shapes_; }
  // How far right and down of its place a node may reach (the largest item
  // made so far, at least a large node's size).
  double node_reach() const { return node_reach_; }
  bool is_held(const NodeLogic& node) const { return held_items_.count(&node) != 0; }
  // Nodes or wires were added, removed or moved: the index is filed anew.
  void note_places_changed() {
    places_dirty_ = true;
    ++places_changes_;
  }
  // A node moved (a wire drawn light follows it).
  void note_node_moved() {
    places_dirty_ = true;
    ++moves_;
  }

  // What the tab is now: each change of its program, nodes, wires, places
  // or undo history, or of the shapes known, gives another stamp.
  struct TabStamp {
    std::uint64_t edits = 0;
    int undo_index = 0;
    int undo_count = 0;
    size_t wires = 0;
    size_t nodes = 0;
    std::uint64_t places = 0;
    std::uint64_t shape_clears = 0;
    bool operator==(const TabStamp&) const = default;
  };
  // The area the items in view were last made for, and the tab then (its
  // places aside: a node moved has its item, and a view that moves is
  // checked anew).
  struct ItemsCheck {
    QRectF area;
    TabStamp tab;
    bool low_detail = false;
    // Below the low-detail scale: the area whose nodes' shapes were looked
    // at.
    QRectF sampled;
  };

 private:
  friend class GridView;

  bool low_detail_ = false;
  // Some node items may lag the view's detail level; the area whose items
  // were put at it last.
  bool detail_lagging_ = false;
  QRectF detail_kept_area_;
  // The items made zoomed out, ahead of a notch into detail: until the view
  // shows them in detail (or the pointer, a selection or a caller reaches
  // them) they draw nothing there and the light layers go on drawing their
  // nodes and wires, so making them changes no pixel of the view.
  std::unordered_set<const NodeLogic*> held_items_;
  // Some nodes of a tab built when shown still wait for their items.
  bool items_pending_ = false;
  bool making_items_ = false;
  double node_reach_ = 800.0;
  std::optional<ItemsCheck> last_items_check_;
  // The area the frames drawn ahead had the shapes of their nodes sampled
  // over, and the tab then.
  std::optional<ItemsCheck> sampled_ahead_;
  NodeShapes shapes_;
  // The shape found for each node, while the tab stays as it is: a shape's
  // key names every port of its node, and working it out for thousands of
  // nodes at every repaint and zoom cost more than drawing them.
  mutable std::optional<TabStamp> found_shapes_stamp_;
  mutable std::unordered_map<const NodeLogic*, const NodeShape*> found_shapes_;
  std::vector<LightLayer*> light_layers_;  // owned by the scene
  // What the light layers' generation follows: the tab, the shapes
  // measured (the nodes of a shape are drawn light once one of them was
  // measured) and the nodes moved (a wire drawn light follows an end whose
  // item is dragged). Not the items made: an item made zoomed out draws its
  // node and wires where and as the layers drew them, and the scene reports
  // its area.
  std::uint64_t moves_ = 0;
  mutable std::optional<std::tuple<TabStamp, size_t, std::uint64_t>> light_state_;
  mutable std::uint64_t light_generation_ = 0;
  // Where the tab's nodes and wires are, filed anew when the tab changed.
  PlaceIndex places_;
  bool places_dirty_ = true;
  std::uint64_t places_changes_ = 0;
};

}  // namespace quorvel::ui
