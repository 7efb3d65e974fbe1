#pragma once
// The canvas's bridge to its tab's model: the items of the nodes and wires
// made (one asked for, a batch, or all at once), each node's item stacked
// in the tab's order and a wire's made once both its ends have theirs; the
// item of each node, wire and comment box the model announced (both ways),
// the boxes' stacking and places, whether the items are built or put off
// while records load, and the wires queued for one batched redraw. It
// finds the items a spot, an area or its unmeasured shapes want, and makes
// them a step at a time within the canvas's idle slices.

#include <QGraphicsItem>
#include <QPointF>
#include <QRectF>
#include <QScopedValueRollback>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/comment_box_logic.h"
#include "ui/graph/idle_work.h"
#include "ui/graph/place_index.h"

class QGraphicsScene;

namespace quorvel {
class NodeLogic;
class Connection;
}  // namespace quorvel

namespace quorvel::ui {

class LightLayerHost;
struct NodeShape;

class ModelBridge {
 public:
  using NodePtr = std::shared_ptr<NodeLogic>;
  // What making the items asks of the view.
  class Host {
   public:
    virtual ~Host() = default;
    virtual QGraphicsScene& bridge_scene() = 0;
    // The tab's nodes in the order they came onto it, and its wires.
    virtual const std::vector<NodePtr>& bridge_nodes() const = 0;
    virtual std::vector<std::shared_ptr<Connection>> bridge_wires() const = 0;
    // A new item for the node or the wire (not in a scene yet), or null.
    virtual QGraphicsItem* new_node_item(const NodePtr& node) = 0;
    virtual QGraphicsItem* new_wire_item(const std::shared_ptr<Connection>& wire) = 0;
    // The node's item is in the scene and registered: what the view adds
    // to it.
    virtual void node_item_added(const NodeLogic& node, QGraphicsItem& item) = 0;
    // The node waits for its item (a wire to it waits with it).
    virtual bool node_put_off(const NodeLogic* node) const = 0;
    // Where the tab's nodes and wires lie, how far right and down of its
    // place a node may reach, and a node's measured shape (null where none
    // of its shape was measured yet).
    virtual const PlaceIndex& bridge_places() = 0;
    virtual double bridge_node_reach() const = 0;
    virtual const NodeShape* bridge_shape(const NodeLogic& node) const = 0;
    // Where the wires of the nodes without items anchor.
    virtual const LightLayerHost& bridge_anchors() const = 0;
    // Whether the view holds the node's item (made, drawn light until it
    // is released, its wires waiting).
    virtual bool node_held(const NodeLogic* node) const = 0;
    // The node's item was made for the view (not as the model's newest
    // node): what the view notes of it, and, with `hold`, whether it holds
    // it.
    virtual bool node_item_made(const NodeLogic& node, QGraphicsItem& item, bool hold) = 0;
    // The scene's changes so far reach the view now; `unseen`: no picture
    // shows them (an item held).
    virtual void bridge_take_scene_changes(bool unseen) = 0;
  };
  // How far past its body or curve (scene units) a node's glow and shadow
  // or a wire's pen may draw, with room to spare.
  static constexpr double DRAWN_OUTSIDE = 60.0;
  // The model's own holder of a node the index names, or null.
  static NodePtr holder_of(const NodeLogic* node);
  // The items made while idle are paced on `idle`'s slice clock.
  ModelBridge(Host& host, const IdleWork& idle) : host_(host), idle_(idle) {}
  ModelBridge(const ModelBridge&) = delete;
  ModelBridge& operator=(const ModelBridge&) = delete;

  struct NodeEntry {
    std::shared_ptr<NodeLogic> node;
    QGraphicsItem* item;
  };
  struct BoxEntry {
    CommentBoxLogic::Ptr box;
    QGraphicsItem* item;
  };

  // ---- built or put off ----
  // A canvas made while its project loads puts off its items until it is
  // first shown or one of them is asked for.
  bool items_built() const { return items_built_; }
  void put_off_items() { items_built_ = false; }
  // The items are built from now on; false where they were already.
  bool start_building() { return !std::exchange(items_built_, true); }
  // Records load while the returned guard lives: on a tab built, the
  // items of what they make are put off.
  [[nodiscard]] QScopedValueRollback<bool> loading_records() { return QScopedValueRollback<bool>(loading_records_, true); }
  bool puts_off_loaded() const { return loading_records_ && items_built_; }

  // ---- making items ----
  // The node's item, stacked where a build of every item at once puts it;
  // null where none was made (the node had one, or the view gave none).
  QGraphicsItem* make_node_item(const NodePtr& node);
  // The same on top of the others (a node the model just made, the last
  // in the tab's order).
  QGraphicsItem* attach_node(const NodePtr& node);
  // The nodes among `wanted`, each once, from the last in the tab's order
  // to the first: the order to make their items in (each is stacked under
  // an item just made or one already there, a short search).
  std::vector<NodePtr> in_tab_order(const std::vector<NodePtr>& wanted) const;
  // The wire's item, once the items of both its ends are made (and none
  // was made for it yet).
  void make_wire_item(const std::shared_ptr<Connection>& wire);
  // The items of the node's wires whose other ends have theirs.
  void make_wires_of(const NodeLogic& node);
  // The item of every node and wire that has none (on a tab built at once).
  void make_all();
  // The nodes put off that may show in `area`: a node of a measured shape
  // where its body, with room for its glow and shadow, meets it, another
  // where its place lies within a node's reach of it; and the ends put off
  // of the wires whose curves may cross it. Each once.
  std::vector<NodePtr> items_wanted_in(const QRectF& area);
  // The node's item, stacked in the tab's order, then the items of its
  // wires whose other ends have theirs; with `held`, where the view holds
  // it, its wires wait for its release.
  QGraphicsItem* make_item_with_wires(const NodePtr& node, bool held = false);
  // `nodes` by their places, nearest `centre` first.
  static void sort_nearest_first(std::vector<NodePtr>& nodes, QPointF centre);

  // ---- finding what is wanted ----
  // The nodes put off whose shape no item measured yet, one of each shape,
  // among those that may show in `near` (a node reaches right and down of
  // its place) and may not in `done` (null: nothing was looked at).
  std::vector<NodePtr> shape_samples_in(const QRectF& near, const QRectF& done = QRectF());
  // What a spot of `radius` around the scene point `at` (a pointer there)
  // wants: the items of the nodes put off whose bodies meet it, and of the
  // ends put off of the wires drawn light whose lines pass within twice
  // the radius; and the held items there to release.
  struct AtSpot {
    std::vector<NodePtr> wanted;
    std::vector<const NodeLogic*> released;
  };
  AtSpot items_at(QPointF at, double radius);

  // ---- making while the canvas is idle ----
  // The items of `wanted` in that order, one a step within the idle slice,
  // each with the scene's changes it brings: the slice's first step
  // whatever it costs, each next one only where a step as long as the
  // last still fits. How many were made (one failing counts).
  size_t make_in_slice(const std::vector<NodePtr>& wanted);
  // Ahead of a notch into detail: the items of the nodes put off that may
  // show in `area`, nearest its centre first, each held, a step at a time
  // where one at the pace of those before fits the slice (`stepped`: the
  // slice took a step already; else the first goes whatever it costs).
  // True once they are all made.
  bool make_ahead_in(const QRectF& area, bool& stepped);

  // ---- nodes ----
  bool has_node_item(const NodeLogic& node) const { return node_items_.count(&node) != 0; }
  size_t node_item_count() const { return node_items_.size(); }
  // The item of the node, or null (the node may be gone: only its address
  // is looked up).
  QGraphicsItem* item_for(const NodeLogic* node) const {
    const auto found = node_items_.find(node);
    return found == node_items_.end() ? nullptr : found->second.item;
  }
  QGraphicsItem* item_of(const NodeLogic& node) const { return item_for(&node); }
  // The node or comment box an item is the item of (the item itself, not
  // its parents), or null.
  std::shared_ptr<NodeLogic> node_of(const QGraphicsItem* item) const {
    const auto found = item_nodes_.find(item);
    return found == item_nodes_.end() ? nullptr : node_items_.at(found->second).node;
  }
  bool is_node_item(const QGraphicsItem* item) const { return item_nodes_.count(item) != 0; }
  // Where a node stands in the scene (its item's place once made).
  QPointF place_of(const NodeLogic& node) const;
  void add_node(const std::shared_ptr<NodeLogic>& node, QGraphicsItem* item);
  // The items of the nodes the model dropped leave the scene and go; the
  // nodes whose items went.
  std::vector<const NodeLogic*> drop_dead_nodes();
  // The nodes take the places their items stand at (what a record holds).
  void write_item_places() const;
  template <typename Each>
  void each_node(Each&& each) const {
    for (const auto& [raw, entry] : node_items_) each(entry);
  }

  // ---- comment boxes ----
  bool has_box_item(const CommentBoxLogic& box) const { return box_items_.count(&box) != 0; }
  size_t box_item_count() const { return box_items_.size(); }
  QGraphicsItem* item_of(const CommentBoxLogic& box) const {
    const auto found = box_items_.find(&box);
    return found == box_items_.end() ? nullptr : found->second.item;
  }
  CommentBoxLogic::Ptr box_of(const QGraphicsItem* item) const {
    const auto found = item_boxes_.find(item);
    return found == item_boxes_.end() ? nullptr : box_items_.at(found->second).box;
  }
  // The box's item, stacked under the items of the boxes that came onto the
  // tab after its own (as when every item is made at once).
  void add_box(const CommentBoxLogic::Ptr& box, QGraphicsItem* item);
  // The items of the boxes not in `live` leave the scene and go.
  void drop_boxes_not_in(const std::vector<CommentBoxLogic::Ptr>& live);
  // The boxes let go of their items (which go with the scene).
  void release_boxes();
  template <typename Each>
  void each_box_item(Each&& each) const {
    for (const auto& [raw, entry] : box_items_) each(*entry.item);
  }
  // A box came, went or changed: their places are filed anew.
  void note_boxes_changed() { box_places_dirty_ = true; }
  // Where the tab's `boxes` lie, with room for what their items draw
  // outside their areas (`drawn_outside`, scene units).
  const PlaceIndex& box_places(const std::vector<CommentBoxLogic::Ptr>& boxes, double drawn_outside);
  // Whether some boxes still wait for their items.
  bool boxes_pending() const { return boxes_pending_; }
  void note_boxes_pending() { boxes_pending_ = true; }
  // The items were made where the view came: none waits once there is one
  // for each of the tab's `boxes`.
  void note_box_items_made(size_t boxes) {
    if (box_items_.size() >= boxes) boxes_pending_ = false;
  }

  // ---- wires ----
  // The wires the model announced (not the items made for them: an item
  // made late for a node makes those of its wires).
  void note_wire_announced() { ++wires_announced_; }
  size_t wires_announced() const { return wires_announced_; }
  // The wire, each once, for the next batched redraw.
  void queue_redraw(const std::shared_ptr<Connection>& connection);
  size_t pending_connection_update_count() const { return pending_connection_updates_.size(); }
  // The wires queued, redrawn (those destroyed since are not touched).
  void redraw_queued();
  void drop_queued_redraws() { pending_connection_updates_.clear(); }

 private:
  void stack_in_tab_order(const NodeLogic& node, QGraphicsItem* item);
  // One item made in a slice: a failing maker costs only that item.
  void make_one(const NodePtr& node, bool held);

  Host& host_;
  const IdleWork& idle_;
  // How long making an item ahead takes: the longest of late, forgotten
  // slowly (a long step after short ones is what runs a slice past its
  // end).
  double making_ms_ = 0.5;
  std::unordered_map<const NodeLogic*, NodeEntry> node_items_;
  std::unordered_map<const QGraphicsItem*, const NodeLogic*> item_nodes_;
  std::unordered_map<const CommentBoxLogic*, BoxEntry> box_items_;
  std::unordered_map<const QGraphicsItem*, const CommentBoxLogic*> item_boxes_;
  // The boxes' items by the order their boxes came onto the tab: an item
  // made late goes under the items of the boxes after its own.
  std::map<std::uint64_t, QGraphicsItem*> box_stack_;
  PlaceIndex box_places_;
  bool box_places_dirty_ = true;
  bool boxes_pending_ = false;
  bool items_built_ = true;
  bool loading_records_ = false;
  size_t wires_announced_ = 0;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> pending_connection_updates_;
};

}  // namespace quorvel::ui
