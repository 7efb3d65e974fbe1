#include "ui/graph/reroute_port_ui.h"

#include <QDebug>
#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QPen>
#include <iostream>

#include "ui/graph/painted_label.h"
#include "ui/node_widgets/base.h"


namespace quorvel::ui {

namespace {

std::string describe_button(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return "LeftButton";
    case Qt::RightButton: return "RightButton";
    case Qt::MiddleButton: return "MiddleButton";
    case Qt::NoButton: return "NoButton";
    default: return "Button(" + std::to_string(static_cast<int>(button)) + ")";
  }
}

std::string describe_modifiers(Qt::KeyboardModifiers modifiers) {
  std::string text;
  auto add = [&](Qt::KeyboardModifier flag, const char* name) {
    if (!(modifiers & flag)) return;
    if (!text.empty()) text += "|";
    text += name;
  };
  add(Qt::ShiftModifier, "ShiftModifier");
  add(Qt::ControlModifier, "ControlModifier");
  add(Qt::AltModifier, "AltModifier");
  add(Qt::MetaModifier, "MetaModifier");
  add(Qt::KeypadModifier, "KeypadModifier");
  return text.empty() ? "NoModifier" : text;
}

void say(const std::string& line) { std::cout << line << std::endl; }

}  // namespace

ReroutePortUI::ReroutePortUI(std::shared_ptr<PortLogic> logic_port) : PortUI(std::move(logic_port), DeferredBuild{}) {
  // Built here, not in the base, so that the knot's cover is the shape from
  // the first build on.
  build();
  keep_only_the_cell();
  // Wires meet at the knot's centre.
  knot_anchor_ = new QGraphicsRectItem(QRectF(0, 0, KNOT_SIZE, KNOT_SIZE), this);
  knot_anchor_->setPen(Qt::NoPen);
  knot_anchor_->setBrush(Qt::NoBrush);
  knot_anchor_->setAcceptedMouseButtons(Qt::NoButton);
  knot_anchor_->setFlag(QGraphicsItem::ItemHasNoContents);
}

void ReroutePortUI::keep_only_the_cell() {
  // The node painter draws the knot; its port items are covers over it. The
  // cell, which holds the cover, leaves the port's row (whose label and
  // stretch would push it aside) for the item's origin, which the node item
  // puts at its own: the knots of a node's ports lie on one another, and no
  // label shows.
  while (_layout->count() > 0) _layout->removeAt(0);
  if (label_) label_->hide();
  if (editor_widget_) editor_widget_->hide();
  if (PortCell* cell = port_cell()) cell->setGeometry(QRectF(QPointF(0, 0), cell->geometry().size()));
  // Its own relayouts keep it the knot's size.
  setMinimumSize(KNOT_SIZE, KNOT_SIZE);
  setPreferredSize(KNOT_SIZE, KNOT_SIZE);
}

QGraphicsItem* ReroutePortUI::wire_anchor_item() const { return knot_anchor_; }

QAbstractGraphicsShapeItem* ReroutePortUI::_create_port_shape(double, QGraphicsItem* parent) {
  auto* shape = new QGraphicsRectItem(QRectF(0, 0, KNOT_SIZE, KNOT_SIZE), parent);
  shape->setBrush(QBrush(QColor(0, 0, 0, 0)));
  shape->setPen(Qt::NoPen);
  return shape;
}

QPointF ReroutePortUI::anchor_scene_pos() const {
  return knot_anchor_->mapToScene(knot_anchor_->rect().center());
}

void ReroutePortUI::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  say("DEBUG: ReroutePortUI mousePressEvent. Button: " + describe_button(event->button()) +
      ", Modifiers: " + describe_modifiers(event->modifiers()));
  if (event->button() != Qt::LeftButton) {
    PortUI::mousePressEvent(event);
    return;
  }
  if (!(event->modifiers() & Qt::AltModifier)) {
    say("DEBUG: No Alt modifier. Ignoring event for NodeUI to handle.");
    event->ignore();
    return;
  }
  say("DEBUG: Alt+Click detected in ReroutePortUI");
  if (!port_logic_->can_start_multi_connection()) {
    say("DEBUG: Cannot start multi connection. Calling super.");
    PortUI::mousePressEvent(event);
    return;
  }
  say("DEBUG: Can start multi connection. Starting connection.");
  current_connection_ = port_logic_->set_connection(true);
  show_dragged_connection();
  event->accept();
}

}  // namespace quorvel::ui
