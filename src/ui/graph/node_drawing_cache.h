#pragma once
// A node item's drawing, with its ports, labels and editors, kept as one
// image while nothing in it changes, so a repaint of the canvas blits each
// node instead of drawing its shadow, translucent body and every child
// again. The image is used only on the canvas's own viewport, and only while
// the view keeps its zoom and moves the node by whole pixels (a node cut by
// the viewport's edge: only while nothing moves). In low detail, and in
// renders into images such as screenshots, the node is drawn directly.
//
// Besides the image of the last repaint a node keeps that of the scale the
// view left last, and one drawn beforehand, while the canvas was idle, for
// the scale a wheel notch goes to next. Each is the image a repaint at that
// scale would draw, so a notch there blits it. A node just out of view
// draws its image for the view as it is beforehand too: a pan blits it.

#include <QBrush>
#include <QFont>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPen>
#include <QPixmapCache>
#include <QPointF>
#include <QRegion>
#include <QTransform>
#include <optional>
#include <vector>

#include "ui/painters/node_painter.h"

namespace quorvel::ui {

class NodeDrawingCache : public QGraphicsEffect {
 public:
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

  // What a canvas shares with the effects on its nodes.
  struct Shared {
    // The region of the viewport the canvas is repainting (empty outside
    // its paint event).
    QRegion painting;
    // The painter state and device pixel ratio of the viewport's last
    // repaint of a node.
    std::optional<Inherited> viewport_state;
    double viewport_ratio = 1.0;
    // While drawings are made beforehand: what takes a node from where the
    // scene render places it to where the viewport will (its transform
    // there is the painter's times this one), and whether that is the view
    // as it is (for nodes a pan brings in) rather than after a notch, and
    // whether that notch goes in.
    std::optional<QTransform> ahead_to_view;
    bool ahead_this_scale = false;
    bool ahead_in = false;
    // The viewport's rectangle (device-independent pixels) while drawings
    // are made ahead of a notch: a node the view after it cuts at the
    // viewport's left or top edge is drawn for that very view, as its
    // repaint will draw it.
    QRect ahead_viewport;
    // While the canvas draws its nodes in low detail ahead of a notch into
    // it, the view still showing them in detail: what draws a node's body
    // alone (its children, shown in detail, are not drawn, and their level
    // is left as it is).
    const NodePainter* body_painter = nullptr;
    // While the scene reports the canvas hiding or showing nodes' children
    // for the level of detail: the images draw the children whatever that
    // level, and are kept.
    bool detail_switching = false;
  };

  // `shared` and `node`, the item the effect is set on, outlive the effect
  // (or its canvas lets go of it first: leave_canvas).
  NodeDrawingCache(Shared& shared, PaintedNode& node) : shared_(&shared), node_(node) {}
  ~NodeDrawingCache() override;
  // The canvas goes before the node's item (which is freed later, with the
  // rest of its scene): the effect reads nothing of the canvas's any more
  // and keeps its images only until it goes.
  void leave_canvas();

  // Room the images of the nodes on a viewport of `pixels` device pixels
  // need in Qt's pixmap cache (nodes cut by the edges, overlapping ones and
  // the images kept for another scale included), so the cache does not
  // evict them at every repaint.
  static void make_room_for(qint64 pixels);
  // Drops the images drawn at none of these scales (they are never shown
  // again, and only hold memory); the bytes they held.
  qint64 forget_unless_scale(const std::vector<double>& scales);
  // Whether an image kept now was drawn under `node_transform` moved by
  // whole pixels (a repaint there blits it unless the viewport's edges cut
  // the node). With `viewport`: whether a repaint of all of it under
  // `node_transform` blits one, the node cut by its left or top edge
  // included.
  bool has_image_for(const QTransform& node_transform, const QRect* viewport = nullptr) const;
  // A held node draws nothing in low detail (but ahead of a notch): its
  // canvas draws it without its item there.
  void set_held(bool held) { held_ = held; }
  bool held() const { return held_; }

 protected:
  void draw(QPainter* painter) override;
  void sourceChanged(ChangeFlags flags) override;

 private:
  struct Kept {
    QPixmapCache::Key image;
    QTransform drawn_with;  // the world transform the image was drawn with
    QPointF origin;         // where its top-left went then, in viewport coordinates
    QRegion drawn_in;       // the region repainted then
    bool whole = false;     // that region held the whole node
    double ratio = 0;
    Inherited state;        // the painter state it was drawn with

    void forget();
    bool serves(const QTransform& now, const Inherited& now_state, double now_ratio, const QRegion& painting) const;
  };
  // The node's image drawn under `now` (from the viewport's left and top
  // edges on where `from_edge`), where its top-left goes and (`reached`) the
  // area the node's drawing reaches.
  QPixmap drawn(const QTransform& now, const Inherited& state, double ratio, bool from_edge, QPointF& origin,
                QRectF* reached = nullptr);
  // The area (viewport coordinates) the node's drawing reaches under `now`.
  QRectF reach_under(const QTransform& now) const;
  // Whether the viewport's left or top edge cuts that area.
  bool cut_at_start(const QTransform& now, double ratio) const;
  void draw_ahead(const QPainter& painter);
  // `drawn` becomes the image of the scale shown; the one it replaces, if of
  // another scale, that of the scale left.
  void keep_as_shown(const Kept& drawn);

  Shared* shared_;
  PaintedNode& node_;
  void forget_all();

  Kept kept_;   // the last repaint's
  Kept left_;   // the scale left's
  Kept ahead_;     // drawn ahead for the next notch out
  Kept ahead_in_;  // and in, where the last notch went in
  bool held_ = false;
};

}  // namespace quorvel::ui
