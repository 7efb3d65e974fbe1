#pragma once
// A node item's drawing, with its ports, labels and editors, kept as one
// image while nothing in it changes, so a repaint of the canvas blits each
// node instead of drawing its shadow, translucent body and every child
// again. The image is used only on the canvas's own viewport, and only while
// the view keeps its zoom and moves the node by whole pixels (a node cut by
// the viewport's edge: only while nothing moves). In low detail, and in
// renders into images such as screenshots, the node is drawn directly.

#include <QBrush>
#include <QFont>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPen>
#include <QPixmapCache>
#include <QPointF>
#include <QRegion>
#include <QTransform>

#include "ui/painters/node_painter.h"

namespace quorvel::ui {

class NodeDrawingCache : public QGraphicsEffect {
 public:
  // `painting` is the region of the viewport the canvas is repainting (empty
  // outside its paint event); it and `node`, the item the effect is set on,
  // outlive the effect.
  NodeDrawingCache(const QRegion& painting, const PaintedNode& node) : painting_(painting), node_(node) {}
  ~NodeDrawingCache() override;

  // Room the images of the nodes on a viewport of `pixels` device pixels
  // need in Qt's pixmap cache (nodes cut by the edges and overlapping ones
  // included), so the cache does not evict them at every repaint.
  static void make_room_for(qint64 pixels);
  // Drops the kept image unless it was drawn at this scale (one drawn at
  // another scale is never shown again, and only holds memory).
  void forget_unless_scale(double scale);

 protected:
  void draw(QPainter* painter) override;
  void sourceChanged(ChangeFlags flags) override;

 private:
  const QRegion& painting_;
  const PaintedNode& node_;
  QPixmapCache::Key image_;
  QTransform drawn_with_;  // the world transform the image was drawn with
  QPointF origin_;         // where its top-left went then, in viewport coordinates
  QRegion drawn_in_;       // the region repainted then
  bool whole_ = false;     // that region held the whole node
  double drawn_ratio_ = 0;
  // The painter state a child inherits when it sets none of its own.
  struct Inherited {
    QPainter::RenderHints hints;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QFont font;
    QPen pen;
    QBrush brush;
    QBrush background;

    static Inherited of(const QPainter& painter);
    void give(QPainter& painter) const;
    bool operator==(const Inherited&) const = default;
  };
  Inherited drawn_state_;  // the one the image was drawn with
};

}  // namespace quorvel::ui
