/*
 * Implements the draggable bend point of a wire. An ordinary drag moves the point, has its wire
 * re-routed and carries along points of sibling wires lying on the same spot; an Alt+left press
 * instead pulls a temporary branch wire out of the point. The press picks the mode, moves feed it,
 * and the release turns the branch into an undoable connection, opens the node palette or drops
 * the branch. Other items can vanish between these events, so pointers to them are kept with
 * guards and checked before use.
 */
#include "ui/graph/bend_point_ui.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QPen>
#include <cmath>
#include <iostream>

#include "core/connection.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"
#include "foundation/color_utils.h"
#include "foundation/diagnostic_line.h"
#include "services/context_sensitive.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/graph/connection_ui.h"
#include "ui/palette/node_menu.h"

namespace quorvel::ui {

namespace {

double manhattan(QPointF d) { return std::abs(d.x()) + std::abs(d.y()); }

// Takes a temporary wire off its port and retires it with its bend points.
void discard_wire(const std::shared_ptr<Connection>& wire) {
  // The argument must be the caller's own pointer, not an element of the port's list, since the
  // erase below would change it before the last use.
  if (!wire) return;
  if (auto port = wire->start_port()) {
    auto& list = port->connections();
    list.erase(std::remove(list.begin(), list.end(), wire), list.end());
    if (port->current_connection() == wire) port->set_current_connection(nullptr);
  }
  wire->check_if_destroy();
}

}  // namespace

BendPointUI::BendPointUI(QPointF pos, ConnectionUI* parent, PortTypeRecordPtr connection_config)
    : guard_(std::make_unique<QObject>()), connection_config_(std::move(connection_config)) {
  // Throws before anything is drawn; the radius and z value read next are required as well.
  if (!connection_config_ || !connection_config_->normal_color)
    throw WireSettingsError("a bend point needs the normal_color of its wire's type");
  const WireSettings& settings = wire_settings();
  const double r = settings.require_point_radius();
  const double z = settings.require_point_z_value();
  color_ = ColorUtils::parse_color(*connection_config_->normal_color);
  auto start = parent ? parent->start_port() : nullptr;
  QPainterPath shape;
  // A wire from an array port gets a square, any other a circle of the same width, 2r. Both are
  // centred on the origin, so the item's position is the middle of the point.
  if (start && start->data_structure_str() == "array")
    shape.addRect(QRectF(-r, -r, 2 * r, 2 * r));
  else
    shape.addEllipse(QPointF(0, 0), r, r);
  setPath(shape);
  setPos(pos);
  setBrush(color_);
  setPen(QPen(color_));
  setZValue(z);
  // The flags come after the position: building the point re-routes nothing.
  setFlag(ItemIsMovable);
  // Qt reports position changes to itemChange only with this flag set; without it the wire would
  // not hear of moves.
  setFlag(ItemSendsGeometryChanges);
  setFlag(ItemIsSelectable);
  parent_connection_ = parent;
  setAcceptHoverEvents(true);
}

BendPointUI::~BendPointUI() {
  if (parent_connection_) parent_connection_->bend_point_destroyed(this);
}

// A record without a colour is ignored and the old one stays. With repaint false the new colour is
// merely stored, and shows when update_glow_effect next runs.
void BendPointUI::set_type_config(const PortTypeRecordPtr& config, bool repaint) {
  if (!config || !config->normal_color) return;
  connection_config_ = config;
  color_ = ColorUtils::parse_color(*config->normal_color);
  if (repaint) {
    setBrush(color_);
    setPen(QPen(color_));
  }
}

void BendPointUI::update_glow_effect(bool is_glowing) {
  if (is_glowing) {
    const QColor glow = color_.lighter(150);
    setPen(QPen(glow, 3));
    setBrush(glow.darker(120));
  } else {
    setPen(QPen(color_));
    setBrush(color_);
  }
}

void BendPointUI::_safe_set_hover(bool state) {
  if (parent_connection_) parent_connection_->set_hover_state(state);
}

// Gives null once the branch is destroyed, even though branch_ still holds its old address.
ConnectionUI* BendPointUI::active_branch_connection() const { return branch_guard_ ? branch_ : nullptr; }

std::vector<BendPointUI*> BendPointUI::coincident_points() const {
  std::vector<BendPointUI*> alive;
  for (const auto& [point, guard] : coincident_)
    if (guard) alive.push_back(point);
  return alive;
}

QVariant BendPointUI::itemChange(GraphicsItemChange change, const QVariant& value) {
  QVariant result = QGraphicsPathItem::itemChange(change, value);
  // Reacts to the "has changed" notice, sent after the move, so the wire sees the new position.
  if (change == ItemPositionHasChanged && parent_connection_) parent_connection_->bend_point_moved(this);
  return result;
}

void BendPointUI::hoverEnterEvent(QGraphicsSceneHoverEvent*) {
  if (!parent_connection_) return;
  // The lambda uses this, so the point's guard is handed over with it.
  CanvasItemWork::follow_up_on(scene(), guard_.get(), [this] { _safe_set_hover(true); });
}

void BendPointUI::hoverLeaveEvent(QGraphicsSceneHoverEvent*) {
  if (!parent_connection_) return;
  CanvasItemWork::follow_up_on(scene(), guard_.get(), [this] { _safe_set_hover(false); });
}

// ---- press, move, release ------------------------------------------------------------

bool BendPointUI::start_branch() {
  // Returns false when neither port can start another wire, and the press then counts as an
  // ordinary one. True means the press is used up, even if no branch came of it.
  ConnectionUI* wire = parent_connection_;
  if (!wire) return false;
  auto start = wire->start_port();
  auto end = wire->end_port();
  std::shared_ptr<PortLogic> port;
  if (start && start->can_start_multi_connection())
    port = start;
  else if (end && end->can_start_multi_connection())
    port = end;
  if (!port) return false;
  auto new_conn = port->set_connection(true);
  if (!new_conn) return true;
  ConnectionUI* branch = nullptr;
  try {
    branch = ConnectionUI::attach(new_conn, scene());
    const auto& points = wire->intermediate_points();
    // Copies the wire's points up to and including this one: with A, B, C and a press on B, the
    // branch gets A and B.
    auto it = std::find(points.begin(), points.end(), this);
    if (it != points.end())
      for (auto copy = points.begin(); copy != it + 1; ++copy)
        if (*copy) branch->add_point_marker((*copy)->scenePos());
  } catch (const WireSettingsError& error) {
    diagnostic_error() << "[Point] " << error.what();
    // The wire is already on its port by now, so a failure half way must take it off again.
    discard_wire(new_conn);
    return true;
  }
  branch->update_end_position(scenePos());
  branch->draw_only_last_segment = true;
  branch_ = branch;
  branch_guard_ = branch->guard();
  is_branching_ = true;
  return true;
}

void BendPointUI::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  const bool alt = event->modifiers() & Qt::AltModifier;
  if (event->button() == Qt::LeftButton && alt && start_branch()) {
    // Having accepted the press, the point grabs the mouse: the drag's moves
    // and its release come here.
    event->accept();
    return;
  }
  if (!alt) {
    // Gathered once per press, so points that the drag merely passes over are not picked up.
    coincident_.clear();
    auto own = parent_connection_ ? parent_connection_->connection() : nullptr;
    auto start = parent_connection_ ? parent_connection_->start_port() : nullptr;
    if (own && start) {
      for (const auto& sibling : start->connections()) {
        if (sibling == own) continue;
        ConnectionUI* item = ConnectionUI::of(*sibling);
        if (!item) continue;
        // Coincident means that the x and y distances add up to less than 1: an offset of (0.4,
        // 0.5) counts, (0.6, 0.6) does not.
        for (BendPointUI* point : item->intermediate_points())
          if (point && manhattan(point->scenePos() - scenePos()) < 1.0) coincident_.emplace_back(point, point->guard());
      }
    }
  }
  QGraphicsPathItem::mousePressEvent(event);
}

void BendPointUI::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (is_branching_) {
    if (ConnectionUI* branch = active_branch_connection()) {
      // Returning before the base handler keeps this point in place while the branch's loose end
      // follows the mouse.
      branch->update_end_position(event->scenePos());
      return;
    }
  }
  QGraphicsPathItem::mouseMoveEvent(event);
  if (parent_connection_) parent_connection_->update_path();
  const QPointF here = scenePos();
  for (BendPointUI* point : coincident_points()) {
    point->setPos(here);
    if (point->parent_connection()) point->parent_connection()->update_path();
  }
}

void BendPointUI::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (!is_branching_) {
    QGraphicsPathItem::mouseReleaseEvent(event);
    return;
  }
  // Cleared before finish_branch, so a move arriving while that runs is no longer taken for a
  // branch drag.
  is_branching_ = false;
  finish_branch(event);
  branch_ = nullptr;
  branch_guard_.clear();
}

void BendPointUI::finish_branch(QGraphicsSceneMouseEvent* event) {
  ConnectionUI* temp = active_branch_connection();
  if (!temp) return;
  auto wire = temp->connection();
  auto start = temp->start_port();
  QGraphicsScene* here = scene();

  std::shared_ptr<PortLogic> target;
  if (here && start) {
    // The scene lists items topmost first, so the uppermost valid port wins; unsuitable items
    // above it are skipped.
    for (QGraphicsItem* item : here->items(event->scenePos())) {
      auto* port_item = dynamic_cast<WirePortItem*>(item);
      if (!port_item) continue;
      auto logic = port_item->wire_port_logic();
      if (logic && start->is_valid_end_port(*logic)) {
        target = logic;
        break;
      }
    }
  }
  QGraphicsView* view = here && !here->views().isEmpty() ? here->views().first() : nullptr;
  auto* canvas = dynamic_cast<WireCanvas*>(view);
  // Copied now, because discarding the wire retires its points.
  std::vector<QPointF> positions;
  for (BendPointUI* point : temp->intermediate_points())
    if (point) positions.push_back(point->scenePos());

  // A target that is taken and accepts one wire only fails this test, and the drop goes on to the
  // palette. The temporary wire leaves the start port before the real connection is made.
  if (target && canvas && (target->can_receive_multi_connection() || !target->has_connections())) {
    discard_wire(wire);
    create_connection_with_undo(start, target, positions);
    return;
  }
  if (!canvas || !start) {
    // Nowhere to open a palette: the branch leaves no trace.
    discard_wire(wire);
    return;
  }
  // Turns screen into view coordinates: a release at (500, 400) with the view's corner at (120,
  // 80) opens the palette at (380, 320).
  const QPoint origin = view->mapToGlobal(QPoint(0, 0));
  canvas->trigger_add_node_menu(event->screenPos().x() - origin.x(), event->screenPos().y() - origin.y());
  if (SearchableNodeMenu* menu = canvas->searchable_node_menu())
    menu->set_source_port(std::make_shared<PortLogicSource>(start), QList<QPointF>(positions.begin(), positions.end()));
  // The canvas retires the wire (the port's newest) when the palette is done.
  if (temp->scene()) temp->scene()->removeItem(temp);
}

}  // namespace quorvel::ui
