#pragma once
// The canvas's bridge to its tab's model: the item of each node, wire and
// comment box the model announced (both ways), the boxes' stacking and
// places, whether the items are built or put off while records load, and
// the wires queued for one batched redraw.

#include <QGraphicsItem>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

#include "core/comment_box_logic.h"
#include "ui/graph/place_index.h"

namespace quorvel {
class NodeLogic;
class Connection;
}  // namespace quorvel

namespace quorvel::ui {

class GridView;

class ModelBridge {
 public:
  struct NodeEntry {
    std::shared_ptr<NodeLogic> node;
    QGraphicsItem* item;
  };
  struct BoxEntry {
    CommentBoxLogic::Ptr box;
    QGraphicsItem* item;
  };
  bool items_built() const { return items_built_; }
  bool has_node_item(const NodeLogic& node) const { return node_items_.count(&node) != 0; }
  size_t node_item_count() const { return node_items_.size(); }
  bool has_box_item(const CommentBoxLogic& box) const { return box_items_.count(&box) != 0; }
  size_t box_item_count() const { return box_items_.size(); }
  // The item of the node, or null.
  QGraphicsItem* item_of(const NodeLogic& node) const {
    const auto found = node_items_.find(&node);
    return found == node_items_.end() ? nullptr : found->second.item;
  }
  // The node or comment box an item is the item of (the item itself, not
  // its parents), or null.
  std::shared_ptr<NodeLogic> node_of(const QGraphicsItem* item) const {
    const auto found = item_nodes_.find(item);
    return found == item_nodes_.end() ? nullptr : node_items_.at(found->second).node;
  }
  CommentBoxLogic::Ptr box_of(const QGraphicsItem* item) const {
    const auto found = item_boxes_.find(item);
    return found == item_boxes_.end() ? nullptr : box_items_.at(found->second).box;
  }
  size_t pending_connection_update_count() const { return pending_connection_updates_.size(); }

 private:
  friend class GridView;

  std::unordered_map<const NodeLogic*, NodeEntry> node_items_;
  std::unordered_map<const QGraphicsItem*, const NodeLogic*> item_nodes_;
  std::unordered_map<const CommentBoxLogic*, BoxEntry> box_items_;
  std::unordered_map<const QGraphicsItem*, const CommentBoxLogic*> item_boxes_;
  // The boxes' items by the order their boxes came onto the tab: an item
  // made late goes under the items of the boxes after its own.
  std::map<std::uint64_t, QGraphicsItem*> box_stack_;
  // Where the tab's boxes lie, filed anew when a box came, went or changed.
  PlaceIndex box_places_;
  bool box_places_dirty_ = true;
  // Whether some boxes still wait for their items.
  bool boxes_pending_ = false;
  // A canvas made while its project loads puts off its items until it is
  // first shown or one of them is asked for.
  bool items_built_ = true;
  bool loading_records_ = false;
  // The wires the model announced (not the items made for them: an item
  // made late for a node makes those of its wires).
  size_t wires_announced_ = 0;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> pending_connection_updates_;
};

}  // namespace quorvel::ui
