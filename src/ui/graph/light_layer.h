#pragma once
// What a canvas draws for the nodes whose items it has not made. At a zoom
// where nodes are drawn in low detail, their items would show only the body
// and header band and straight wires: one scene item draws that for every
// node without an item, at its model's place, with the node painter the
// items use, and one draws the wires that have no item (and their bend
// points), anchored where the node items anchor them. A node's size and its
// ports' anchors come from the first item made of a node of the same shape
// (NodeShapes), so a zoomed-out tab of thousands of alike nodes builds a
// handful of items instead of thousands.

#include <QGraphicsItem>
#include <QRectF>
#include <QLineF>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/graph/light_layer_host.h"
#include "ui/painters/node_painter.h"

class QGraphicsWidget;

namespace quorvel {
class Connection;
class NodeLogic;
class PortLogic;
class TabGraph;
}  // namespace quorvel

namespace quorvel::ui {

// The anchors of wire ends during one drawing or hit test, each light
// node's shape looked up once.
class LightAnchors {
 public:
  explicit LightAnchors(const LightLayerHost& host) : host_(host) {}
  // Where wires meet the port: its item's anchor, or its light node's; none
  // when it cannot be placed.
  std::optional<QPointF> of(const PortLogic& port);
  // The low-detail lines of a wire without an item, or none.
  std::optional<QList<QLineF>> wire_lines(const Connection& wire);
  // The bounds of the places of the wire's two nodes and of its bend
  // points; none for a wire without both ends.
  std::optional<QRectF> place_span(const Connection& wire) const;
  // An area the wire's low-detail lines stay inside, from its nodes' places
  // alone (cheap: no shape is looked up).
  QRectF rough_bounds(const Connection& wire) const;

 private:
  const LightLayerHost& host_;
  std::unordered_map<const NodeLogic*, const NodeShape*> shapes_;
};

class LightLayer : public QGraphicsItem {
 public:
  enum class Part { wires, bend_points, nodes };
  // Drawn wherever the view goes (nodes may stand outside the scene rect).
  LightLayer(LightLayerHost& host, Part part);

  QRectF boundingRect() const override { return bounds_; }
  // Never hit: a press goes to the items made under it.
  QPainterPath shape() const override { return {}; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  void update_theme();
  // The low-detail lines of a wire drawn light as this layer drew them last
  // (while the host's generation stays), or null.
  const QList<QLineF>* kept_lines(const Connection& wire) const;

 private:
  // What a paint shows of the scene: the exposed rect, within each of the
  // areas a render draws over (what meets none of them is left out).
  class Exposed {
   public:
    Exposed(const QRectF& exposed, const std::vector<QRectF>& areas);
    // Each area grown by `margin` on every side.
    Exposed grown(double margin) const;
    // The areas, each adjusted by these.
    std::vector<QRectF> adjusted(double left, double top, double right, double bottom) const;
    bool meets(const QRectF& rect) const;
    const std::vector<QRectF>& parts() const { return parts_; }
    bool empty() const { return parts_.empty(); }

   private:
    std::vector<QRectF> parts_;
    QRectF bounds_;
  };
  void paint_nodes(QPainter* painter, const Exposed& exposed, const QStyleOptionGraphicsItem* option, QWidget* widget);
  void paint_wires(QPainter* painter, const Exposed& exposed);
  void paint_bend_points(QPainter* painter, const Exposed& exposed);

  // What a wire or a node is drawn with, worked out once while the host's
  // generation stays: a zoomed-out view draws thousands of them, and
  // routing a wire's curve or reading a node's visuals at every repaint
  // cost more than drawing them.
  struct WireDrawing {
    QList<QLineF> lines;
    QRectF bounds;
    std::optional<QColor> color;
  };
  // A node's shape (which stays while the generation does: a shape measured
  // or forgotten changes it) and its visuals, once it is drawn.
  struct NodeDrawing {
    const NodeShape* shape = nullptr;
    std::optional<NodeVisuals> visuals;
  };
  void keep_generation();
  std::uint64_t generation_ = ~std::uint64_t(0);
  std::unordered_map<const Connection*, WireDrawing> wires_;
  std::unordered_map<const NodeLogic*, NodeDrawing> nodes_;

  LightLayerHost& host_;
  Part part_;
  QRectF bounds_;
  NodePainter painter_;
};

}  // namespace quorvel::ui
