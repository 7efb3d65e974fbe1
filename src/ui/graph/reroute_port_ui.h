#pragma once
// The port items of a reroute knot: an invisible 20 x 20 cover over the whole
// knot, without a label. A plain left press goes through to the node item (the knot is
// selected and moved like any node); Alt+left starts a branch wire from the
// knot's output while that output may start several wires; everything else
// is the ordinary port item's.

#include <QGraphicsRectItem>
#include <memory>

#include "ui/graph/port_ui.h"

namespace quorvel::ui {

class ReroutePortUI : public PortUI {
  Q_OBJECT
 public:
  static constexpr double KNOT_SIZE = 20.0;

  explicit ReroutePortUI(std::shared_ptr<PortLogic> logic_port);

  // The knot's centre: every wire of a reroute node meets at one point,
  // whatever the port item's own layout makes of its cell and label.
  QPointF anchor_scene_pos() const override;
  QGraphicsItem* wire_anchor_item() const override;

 protected:
  QAbstractGraphicsShapeItem* _create_port_shape(double diameter, QGraphicsItem* parent) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  void keep_only_the_cell();

  // An empty 20 x 20 square over the knot, where the wires anchor.
  QGraphicsRectItem* knot_anchor_ = nullptr;
};

}  // namespace quorvel::ui
