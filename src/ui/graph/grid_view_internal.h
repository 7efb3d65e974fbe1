#pragma once
// Pieces of the canvas view shared by its own source files: its scene, the
// guard at a slot's boundary, a member of a JSON document by its path, and
// the item makers and broken-wire report the view's registration sets. Not
// for other areas (use grid_view.h).

#include <QGraphicsScene>
#include <QPointF>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "core/node_logic.h"
#include "ui/graph/grid_view.h"

namespace quorvel::ui::grid_view_internal {

// The canvas's scene, which draws a set of its items as the view draws them.
class CanvasScene : public QGraphicsScene {
 public:
  using QGraphicsScene::QGraphicsScene;

  // The items that meet one of `areas`, drawn on `painter` as the view
  // draws them (no clip of its own, unlike render(), whose clip changes how
  // lines blend). With `out_of_time`: asked before each few items, which
  // are not drawn once it says so.
  void draw_items_in(QPainter* painter, const std::vector<QRectF>& areas,
                     const std::function<bool()>& out_of_time = {}) {
    QRectF all;
    for (const QRectF& area : areas) all |= area;
    QList<QGraphicsItem*> found = items(all, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder);
    if (areas.size() > 1)
      found.removeIf([&](const QGraphicsItem* item) {
        // A little wider than the item: a line's bounds may have no width.
        const QRectF bounds = item->sceneBoundingRect().adjusted(-0.5, -0.5, 0.5, 0.5);
        return std::none_of(areas.begin(), areas.end(), [&](const QRectF& area) { return area.intersects(bounds); });
      });
    if (!out_of_time) return draw_items(painter, found.data(), int(found.size()));
    // The items under each top-level one in the order one call draws them:
    // that item's whole tree where the first of them comes.
    std::vector<QGraphicsItem*> tops;
    std::unordered_set<QGraphicsItem*> seen;
    for (QGraphicsItem* item : found)
      if (QGraphicsItem* top = item->topLevelItem(); seen.insert(top).second) tops.push_back(top);
    constexpr size_t AT_ONCE = 4;
    for (size_t first = 0; first < tops.size() && !out_of_time(); first += AT_ONCE)
      draw_items(painter, tops.data() + first, int(std::min(AT_ONCE, tops.size() - first)));
  }
  // These top-level items, each with its children, drawn on `painter`
  // under its transform: without the search of the whole scene a render
  // makes for the area they cover.
  void draw_items(QPainter* painter, QGraphicsItem** drawn, int count) {
    if (count == 0) return;
    // Unused by the scene's drawing (each item's option is worked out there).
    std::vector<QStyleOptionGraphicsItem> options(static_cast<size_t>(count));
    QGraphicsScene::drawItems(painter, count, drawn, options.data(), nullptr);
  }
};

// The makers in use: the built-in ones unless registered (grid_view.cpp).
GridView::NodeItemMaker& node_item_maker();
GridView::ConnectionItemMaker& connection_item_maker();
GridView::CommentBoxItemMaker& comment_box_item_maker();
GridView::BrokenConnectionsReport& broken_report();

// A slot body must not let an exception out into the event loop.
template <typename Body>
void guarded(const char* what, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    std::cerr << "[ERROR] " << what << ": " << error.what() << std::endl;
  }
}

}  // namespace quorvel::ui::grid_view_internal
