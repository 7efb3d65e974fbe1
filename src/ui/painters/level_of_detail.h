#pragma once
// How much of the canvas is worth drawing at a given on-screen scale. Below
// LOW_DETAIL_SCALE text, ports and editors are a few pixels tall: a node is
// drawn as its body and header band, its child items are skipped, and a
// wire is drawn as straight lines through its anchors.

#include <QPainter>
#include <QStyleOptionGraphicsItem>

namespace quorvel::ui {

inline constexpr double LOW_DETAIL_SCALE = 0.4;

inline bool is_low_detail(const QTransform& world) {
  return QStyleOptionGraphicsItem::levelOfDetailFromTransform(world) < LOW_DETAIL_SCALE;
}

inline bool is_low_detail(const QPainter& painter) { return is_low_detail(painter.worldTransform()); }

}  // namespace quorvel::ui
