#pragma once
// The canvas's level of detail: whether the view shows its nodes in
// detail, and the node items switched to it (near the view at once, the
// others while the canvas is idle or before an event reaches them); the
// node items put off until the view comes near them or made ahead and
// held, the index of places the light layers draw the put-off nodes and
// wires from, the node shapes sampled for them.

#include <QEvent>
#include <QLineF>
#include <QList>
#include <QRectF>
#include <QScopedValueRollback>
#include <QSizeF>
#include <QTransform>
#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ui/graph/light_layer_host.h"
#include "ui/graph/place_index.h"

class QGraphicsItem;

namespace quorvel {
class Connection;
class NodeLogic;
}  // namespace quorvel

namespace quorvel::ui {

class IdleWork;
class LightLayer;

class CanvasDetail {
 public:
  // What the level's switch asks of the view.
  class Host {
   public:
    virtual ~Host() = default;
    // The scene area the viewport shows.
    virtual QRectF detail_seen_area() const = 0;
    // The view moved since its last repaint (the switch waits for it).
    virtual bool detail_repaint_coming() const = 0;
    // The scene's changes so far reach the frames and the view; `unseen`:
    // they are changes no picture shows (a node's children hidden or shown).
    virtual void detail_take_scene_changes(bool unseen) = 0;
    // Files the tab's nodes and wires into an empty index.
    virtual void detail_file_places(PlaceIndex& places) = 0;
    // The node's item where it takes a level of detail, or null; whether
    // it shows in low detail, and switching it.
    virtual QGraphicsItem* detail_item(const NodeLogic& node) const = 0;
    virtual bool item_low_detail(const QGraphicsItem& item) const = 0;
    virtual void set_item_low_detail(QGraphicsItem& item, bool low) = 0;
  };
  // The switch done while idle is `idle`'s detail_switch job, bound here.
  CanvasDetail(Host& host, IdleWork& idle);
  CanvasDetail(const CanvasDetail&) = delete;
  CanvasDetail& operator=(const CanvasDetail&) = delete;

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

  // ---- the level ----
  // Whether a view under `view` shows its nodes in low detail.
  static bool low_at(const QTransform& view);
  bool low_detail() const { return low_detail_; }
  // The view's level is now the one of `view`; false where it was already.
  // The items there are (`items`) lag behind it until they take it.
  bool take_level_of(const QTransform& view, bool items);
  // How a move of the view to `landing` crosses the low-detail scale.
  enum class Crossing { none, into_low, into_detail };
  Crossing crossing_to(const QTransform& landing) const;
  // After a notch (`crossing` as it was before the level was taken): into
  // low detail the nodes near the view hide their children once it is
  // repainted (from the frame drawn ahead, which draws none), while the
  // canvas is idle, or before an event that reaches the scene's items
  // (hidden children take no press, hover or drop); into detail those in
  // view show theirs now (`changes_taken`: the scene's changes before the
  // view moved have reached the frames), those around it while idle; else
  // those near the view take the level now.
  void keep_after_notch(Crossing crossing, bool changes_taken);
  // Before a repaint: the nodes a view in detail shows show their children
  // whatever waits.
  void keep_before_repaint();
  // Before an event of `type` reaches the scene's items.
  void keep_before(QEvent::Type type);
  // The nodes near the view (and a pan's first steps around it), or in it,
  // take the view's level now.
  void keep_near_view(bool changes_taken = false);
  void keep_in_view(bool changes_taken = false);
  // Whether the items that meet `area` were put at the view's level last.
  bool level_kept_in(const QRectF& area) const { return !detail_lagging_ || detail_kept_area_.contains(area); }

  // ---- items put off and held ----
  // Whether some nodes of a tab built when shown still wait for their items.
  bool items_pending() const { return items_pending_; }
  void note_items_pending() { items_pending_ = true; }
  void note_no_items_pending() { items_pending_ = false; }
  // Items are being made while the returned guard lives (no search for
  // more starts meanwhile).
  bool making_items() const { return making_items_; }
  [[nodiscard]] QScopedValueRollback<bool> while_making_items() { return QScopedValueRollback<bool>(making_items_, true); }
  // How far right and down of its place a node may reach (the largest item
  // made so far, at least a large node's size).
  double node_reach() const { return places_.node_reach(); }
  // An item of that size was made. Where the reach grows, the index's
  // wires reach as far without being filed anew (an item made ahead
  // would pay that in its slice), and the tab's stamp changes: what was
  // looked for or drawn within the smaller reach is done again.
  void note_item_size(QSizeF size);
  // The area whose nodes' places may lie up and left of `area` within a
  // node's reach.
  QRectF places_reaching(const QRectF& area) const { return area.adjusted(-node_reach(), -node_reach(), 0, 0); }
  // A node item made ahead, held until the view shows it in detail.
  void hold(const NodeLogic& node) { held_items_.insert(&node); }
  bool is_held(const NodeLogic& node) const { return held_items_.count(&node) != 0; }
  bool is_held(const NodeLogic* node) const { return held_items_.count(node) != 0; }
  bool has_held() const { return !held_items_.empty(); }
  // False for a node not held.
  bool release(const NodeLogic* node) { return held_items_.erase(node) != 0; }
  std::vector<const NodeLogic*> held() const { return {held_items_.begin(), held_items_.end()}; }

  // ---- what was looked at ----
  // Whether the items for `now` were made already (the area, the tab and
  // the level as then).
  bool items_checked(const ItemsCheck& now) const;
  // The area whose shapes were sampled at the last check, where the tab and
  // the low level are still as then (else null).
  QRectF sampled_before(const ItemsCheck& now) const;
  void note_items_checked(const ItemsCheck& now) { last_items_check_ = now; }
  void forget_items_check() { last_items_check_.reset(); }
  // Whether the frames drawn ahead had the shapes of `near` sampled over
  // the tab as it is (`tab`); their area grows while the tab stays.
  bool sampled_ahead_over(const QRectF& near, const TabStamp& tab) const;
  void note_sampled_ahead(const QRectF& near, const TabStamp& tab);

  // ---- shapes and light layers ----
  const NodeShapes& shapes() const { return shapes_; }
  // A node item made while others wait: the nodes of its shape drawn
  // without items take its measures.
  void measure(const NodeLogic& node, const QGraphicsItem& item);
  // The shape of a node, found once while the tab stays as `tab` (a shape
  // not known yet is looked for again: its sample item comes soon).
  const NodeShape* shape_of(const NodeLogic& node, const TabStamp& tab) const;
  // The stamp's members this part knows: the places' changes, the shapes'.
  void stamp(TabStamp& tab) const;
  // Another number whenever what the light layers draw may have changed.
  std::uint64_t light_generation(const TabStamp& tab) const;
  bool has_light_layers() const { return !light_layers_.empty(); }
  void add_light_layer(LightLayer* layer) { light_layers_.push_back(layer); }
  // The layers leave with their canvas (they draw from it): the caller
  // deletes them.
  std::vector<LightLayer*> take_light_layers() { return std::exchange(light_layers_, {}); }
  // The wire's lines as the light layers last drew them, or null.
  const QList<QLineF>* kept_lines(const Connection& wire) const;
  // The theme changed: the shapes are measured anew, the layers paint anew.
  void take_theme();

  // ---- places ----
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
  bool places_stale() const { return places_dirty_; }
  // Where the tab's nodes and wires are, filed anew by the host when the
  // tab changed.
  const PlaceIndex& places() {
    return places([this](PlaceIndex& index) { host_.detail_file_places(index); });
  }
  // The same, filed anew by `file` (into an empty index).
  template <typename File>
  const PlaceIndex& places(File&& file) {
    if (places_dirty_) {
      places_dirty_ = false;
      places_.clear();
      file(places_);
    }
    return places_;
  }

 private:
  void keep_in(const QRectF& area, bool changes_taken);
  void keep_when_idle();

  Host& host_;
  IdleWork& idle_;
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
  bool items_pending_ = false;
  bool making_items_ = false;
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
  PlaceIndex places_{1024.0, 800.0};
  bool places_dirty_ = true;
  std::uint64_t places_changes_ = 0;
};

}  // namespace quorvel::ui
