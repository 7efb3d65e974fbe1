#pragma once
// Pieces of the canvas view shared by its own source files: its scene, the
// guard at a slot's boundary, a member of a JSON document by its path, and
// the item makers and broken-wire report the view's registration sets. Not
// for other areas (use grid_view.h).

#include <QGraphicsScene>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <initializer_list>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "ui/graph/grid_view.h"

namespace quorvel::ui::grid_view_internal {

// The canvas's scene. A render of it can be kept to some node items: the
// drawings made ahead draw those alone.
class CanvasScene : public QGraphicsScene {
 public:
  using QGraphicsScene::QGraphicsScene;
  const std::unordered_set<const QGraphicsItem*>* only = nullptr;

  // The items that meet `area`, drawn on `painter` as the view draws them
  // (no clip of its own, unlike render(), whose clip changes how lines
  // blend).
  void draw_items_in(QPainter* painter, const QRectF& area) {
    QList<QGraphicsItem*> found = items(area, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder);
    if (found.isEmpty()) return;
    // Unused by the scene's drawing (each item's option is worked out there).
    std::vector<QStyleOptionGraphicsItem> options(size_t(found.size()));
    QGraphicsScene::drawItems(painter, int(found.size()), found.data(), options.data(), nullptr);
  }

 protected:
  void drawItems(QPainter* painter, int count, QGraphicsItem* items[], const QStyleOptionGraphicsItem options[],
                 QWidget* widget) override {
    if (!only) return QGraphicsScene::drawItems(painter, count, items, options, widget);
    std::vector<QGraphicsItem*> kept;
    std::vector<QStyleOptionGraphicsItem> kept_options;
    for (int i = 0; i < count; ++i)
      if (only->count(items[i]->topLevelItem())) {
        kept.push_back(items[i]);
        kept_options.push_back(options[i]);
      }
    QGraphicsScene::drawItems(painter, int(kept.size()), kept.data(), kept_options.data(), widget);
  }
};

inline const ordered_json* at_path(const ordered_json& document, std::initializer_list<const char*> keys) {
  const ordered_json* at = &document;
  for (const char* key : keys) {
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
  }
  return at;
}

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
