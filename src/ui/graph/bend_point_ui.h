#pragma once
// A bend point of a wire on the canvas: a small disc (a square on wires from
// an "array" port) in the wire's type colour, a top-level scene item that is
// movable and selectable. Its position is the model's bend-point position:
// moving the item (a drag, a selection move, a comment box carrying it, an
// undo step) writes the model and re-routes the wire. A drag also carries the
// bend points of sibling wires (same start port) that sit on the same spot.
//
// Alt + left drag pulls a new wire out of the wire's data output through
// copies of the bend points up to this one; dropped on a port that takes it,
// it becomes one undoable "Create connection"; dropped elsewhere the canvas's
// node palette opens there in context mode for that output.
//
// Items are made by their wire (ConnectionUI) only.

#include <QColor>
#include <QGraphicsPathItem>
#include <QPointer>
#include <memory>
#include <vector>

#include "ui/graph/wire_settings.h"

class QGraphicsSceneHoverEvent;
class QGraphicsSceneMouseEvent;

namespace quorvel::ui {

class ConnectionUI;

class BendPointUI : public QGraphicsPathItem {
 public:
  enum { Type = UserType + 16 };
  int type() const override { return Type; }

  // At `pos`, for `parent` (may be null: a circle with no wire), coloured by
  // `connection_config`'s normal colour. Throws WireSettingsError when the
  // colour, the radius or the z value is missing.
  BendPointUI(QPointF pos, ConnectionUI* parent, PortTypeRecordPtr connection_config);
  ~BendPointUI() override;

  ConnectionUI* parent_connection() const { return parent_connection_; }
  void set_parent_connection(ConnectionUI* wire) { parent_connection_ = wire; }
  const PortTypeRecordPtr& connection_config() const { return connection_config_; }
  const QColor& color() const { return color_; }
  // A new type: configuration and colour; with `repaint`, the normal look.
  void set_type_config(const PortTypeRecordPtr& config, bool repaint);

  // Glow: pen lighter(150) 3 wide, brush that darker(120); else the normal
  // look (pen and brush in the colour).
  void update_glow_effect(bool is_glowing);
  // Passes the hover state to the wire when both items still exist.
  void _safe_set_hover(bool state);

  bool is_branching() const { return is_branching_; }
  ConnectionUI* active_branch_connection() const;
  // Bend points of sibling wires found on this spot at the last press
  // without Alt (those still alive).
  std::vector<BendPointUI*> coincident_points() const;

  QObject* guard() const { return guard_.get(); }

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  bool start_branch();
  void finish_branch(QGraphicsSceneMouseEvent* event);

  std::unique_ptr<QObject> guard_;
  PortTypeRecordPtr connection_config_;
  QColor color_;
  ConnectionUI* parent_connection_ = nullptr;
  bool is_branching_ = false;
  ConnectionUI* branch_ = nullptr;
  QPointer<QObject> branch_guard_;
  std::vector<std::pair<BendPointUI*, QPointer<QObject>>> coincident_;
};

}  // namespace quorvel::ui
