/*
 * Draws one comment box and turns the left-button gestures on it into changes of its logic
 * record's rectangle. A press notes the starting rectangle and decides between a resize, near an
 * edge, and a move, which captures the nodes and bend points inside. While a move runs, itemChange
 * places the captured items by the offsets noted at the press; a resize works from the press
 * values too. The release compares the end with the start, pushes one undo step if they differ and
 * writes the record. Changes made to the record elsewhere come back through the graph's signal
 * into sync_from_logic, where syncing_ keeps itemChange from writing to the record.
 */
#include "ui/graph/comment_box_ui.h"

#include <QBrush>
#include <QCursor>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QPainter>
#include <QPen>
#include <QUndoStack>
#include <cmath>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_workspace.h"
#include "foundation/color_utils.h"
#include "foundation/text_bounds.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"

namespace quorvel::ui {

namespace {

using ordered_json = nlohmann::ordered_json;

// A rect that is no object, a missing key and a value that is no number all give the fallback, so
// a half-filled record still makes a usable box.
double rect_value(const ordered_json& rect, const char* key, double fallback) {
  // A NaN or an infinity (a file written before they were refused) is no size.
  if (rect.is_object() && rect.contains(key) && rect[key].is_number() && std::isfinite(rect[key].get<double>()))
    return rect[key].get<double>();
  return fallback;
}

QColor with_alpha(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

QColor parse_box_colour(const std::string& text) {
  try {
    return ColorUtils::parse_color(text);
  } catch (const std::exception&) {
    return QColor();  // a colour text that does not parse draws as Qt's invalid (black) colour
  }
}

}  // namespace

CommentBoxUI::CommentBoxUI(CommentBoxLogic::Ptr logic, QGraphicsItem* parent)
    : QGraphicsRectItem(parent), logic_(std::move(logic)), guard_(std::make_unique<QObject>()) {
  const ordered_json& rect = logic_->rect;
  const double x = rect_value(rect, "x", 0.0), y = rect_value(rect, "y", 0.0);
  setRect(0, 0, rect_value(rect, "width", 200.0), rect_value(rect, "height", 150.0));
  // Placed before the flags are set: without ItemSendsGeometryChanges Qt sends no position change,
  // so itemChange does not write to the record while the item is being built.
  setPos(x, y);
  setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
  // A movable item would take the right press, which the canvas needs for
  // a pan or, without a drag, its palette.
  setAcceptedMouseButtons(Qt::LeftButton);
  // Below the wires, which stand at -1, so a wire crossing the box is drawn over it and gets the
  // pointer first.
  setZValue(-10);
  title_item_ = new QGraphicsTextItem(this);
  title_item_->setPlainText(QString::fromStdString(shown_name(logic_->title)));
  QFont font("Inter", 14);
  font.setWeight(QFont::Bold);
  title_item_->setFont(font);
  title_item_->setDefaultTextColor(QColor("white"));
  title_item_->setPos(5, 5);
  setAcceptHoverEvents(true);
}

CommentBoxUI::~CommentBoxUI() = default;

void CommentBoxUI::update_properties() {
  title_item_->setPlainText(QString::fromStdString(shown_name(logic_->title)));
  update();
}

void CommentBoxUI::sync_from_logic() {
  // setPos runs itemChange, which would otherwise treat this as a move of the box and write the
  // position back into the record being read.
  syncing_ = true;
  const ordered_json& rect = logic_->rect;
  setPos(rect_value(rect, "x", 0.0), rect_value(rect, "y", 0.0));
  setRect(0, 0, rect_value(rect, "width", 200.0), rect_value(rect, "height", 150.0));
  syncing_ = false;
  update_properties();
}

void CommentBoxUI::follow_changes_of(QObject* graph) {
  auto* tab = qobject_cast<TabGraph*>(graph);
  if (!tab) return;
  // A graphics item is no QObject, so guard_ stands in as the connection's context. It dies with
  // the item and ends the connection, so the captured `this` is not called afterwards. Each call
  // adds another connection; call it once per item.
  QObject::connect(tab, &TabGraph::comment_box_changed, guard_.get(), [this](NodeId id_in_grid) {
    if (id_in_grid == logic_->id_in_grid) sync_from_logic();
  });
}

// Hides the base's setRect, which is not virtual: a call through a QGraphicsRectItem pointer would
// change the rectangle but leave the old hit shape in the cache.
void CommentBoxUI::setRect(const QRectF& rect) {
  cached_shape_.reset();
  QGraphicsRectItem::setRect(rect);
}

// For a 200 x 150 box the parts are the band (200 x 40), two side strips (15 x 110, from y 40) and
// a bottom strip (170 x 15, at y 135). The strips meet without overlapping, and the area from x 15
// to 185 and y 40 to 135 stays open to the pointer.
QPainterPath CommentBoxUI::shape() const {
  if (cached_shape_) return *cached_shape_;
  QPainterPath path;
  const QRectF r = rect();
  // Resizing stops at 50, so a box lower than the band comes from its record; the strips would get
  // negative heights, hence the plain rectangle.
  if (r.height() < top_bar_height) {
    path.addRect(r);
  } else {
    path.addRect(r.x(), r.y(), r.width(), top_bar_height);
    path.addRect(r.x(), r.y() + top_bar_height, margin, r.height() - top_bar_height);
    path.addRect(r.x() + r.width() - margin, r.y() + top_bar_height, margin, r.height() - top_bar_height);
    path.addRect(r.x() + margin, r.y() + r.height() - margin, r.width() - 2 * margin, margin);
  }
  cached_shape_ = path;
  return path;
}

void CommentBoxUI::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QRectF r = rect();
  const bool selected = isSelected();
  const QColor base = parse_box_colour(logic_->color);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QBrush(with_alpha(base, selected ? 60 : 20)));
  painter->drawRoundedRect(r, 5, 5);

  painter->setBrush(QBrush(with_alpha(base, selected ? 150 : 80)));
  QPainterPath band;
  // The rounded and the square part overlap. Qt's default odd-even rule would leave the overlap
  // unfilled; winding fills both as one band, with round corners at the top and square ones below.
  band.setFillRule(Qt::WindingFill);
  band.addRoundedRect(QRectF(r.x(), r.y(), r.width(), top_bar_height), 5, 5);
  band.addRect(r.x(), r.y() + 5, r.width(), top_bar_height - 5);
  painter->drawPath(band);

  const QPen outline = selected ? QPen(QColor(255, 255, 255, 250), 3, Qt::SolidLine)
                                : QPen(with_alpha(base, 150), 2, Qt::DashLine);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(outline);
  painter->drawRoundedRect(r, 5, 5);
  painter->drawLine(QPointF(r.x(), r.y() + top_bar_height), QPointF(r.x() + r.width(), r.y() + top_bar_height));
}

// The vertical edge comes first, so corners read "top_left", not "left_top", as cursor_for_edge
// expects. In a 200 x 150 box the point (5, 145) gives "bottom" (145 >= 135), then "left" (5 <=
// 15): "bottom_left". The upper 15 units of the title band resize; the rest of it moves the box.
QString CommentBoxUI::_get_resize_edge(const QPointF& pos) const {
  const QRectF r = rect();
  QString edge;
  if (pos.y() <= r.top() + margin) edge = "top";
  else if (pos.y() >= r.bottom() - margin) edge = "bottom";
  QString side;
  if (pos.x() <= r.left() + margin) side = "left";
  else if (pos.x() >= r.right() - margin) side = "right";
  if (!side.isEmpty()) edge += (edge.isEmpty() ? "" : "_") + side;
  return edge;
}

Qt::CursorShape CommentBoxUI::cursor_for_edge(const QString& edge) {
  if (edge == "top_left" || edge == "bottom_right") return Qt::SizeFDiagCursor;
  if (edge == "top_right" || edge == "bottom_left") return Qt::SizeBDiagCursor;
  if (edge == "left" || edge == "right") return Qt::SizeHorCursor;
  if (edge == "top" || edge == "bottom") return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

// The rectangle itself starts at (0, 0), so the place comes from pos() and just the size from
// rect().
ordered_json CommentBoxUI::current_rect() const {
  return {{"x", pos().x()}, {"y", pos().y()}, {"width", rect().width()}, {"height", rect().height()}};
}

void CommentBoxUI::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
  setCursor(cursor_for_edge(_get_resize_edge(event->pos())));
  QGraphicsRectItem::hoverMoveEvent(event);
}

void CommentBoxUI::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // Both gestures measure against this on release, and it becomes the undo step's old rectangle.
    old_rect_ = current_rect();
    const QString edge = _get_resize_edge(event->pos());
    if (!edge.isEmpty()) {
      is_resizing_ = true;
      resize_edge_ = edge;
      resize_start_rect_ = rect();
      resize_start_pos_ = pos();
      resize_mouse_start_ = event->scenePos();
      // Turned back on at the release, so a resize must end in mouseReleaseEvent for the box to be
      // movable again.
      setFlag(ItemIsMovable, false);
    } else {
      is_dragging_ = true;
      _capture_items();
    }
  }
  QGraphicsRectItem::mousePressEvent(event);
}

void CommentBoxUI::_capture_items() {
  captured_items_.clear();
  captured_offsets_.clear();
  if (!scene()) return;
  const QRectF mine = sceneBoundingRect();
  // The nodes in the box whose items were put off move with it too.
  if (GridView* canvas = GridView::of_scene(scene())) canvas->make_items_in(mine);
  // The scene also returns the children of nodes, such as labels, so each hit climbs to the
  // nearest node or bend point above it. A hit without such an ancestor, the box itself included,
  // is dropped, and so is a node that merely overlaps the edge with its centre outside.
  for (QGraphicsItem* item : scene()->items(mine, Qt::IntersectsItemBoundingRect)) {
    QGraphicsItem* candidate = item;
    auto carried = [](QGraphicsItem* i) {
      return dynamic_cast<NodeUI*>(i) != nullptr || dynamic_cast<BendPointUI*>(i) != nullptr;
    };
    while (!carried(candidate) && candidate->parentItem()) candidate = candidate->parentItem();
    if (!carried(candidate) || !mine.contains(candidate->sceneBoundingRect().center())) continue;
    // Several children of one node lead to the same candidate; it is captured once.
    if (std::find(captured_items_.begin(), captured_items_.end(), candidate) != captured_items_.end()) continue;
    captured_items_.push_back(candidate);
    captured_offsets_[candidate] = candidate->pos() - pos();
  }
}

void CommentBoxUI::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  if (!is_resizing_) {
    QGraphicsRectItem::mouseMoveEvent(event);
    return;
  }
  // Measured from the press, not from the last event, so a size held at the minimum picks up no
  // drift when the pointer comes back.
  const QPointF delta = event->scenePos() - resize_mouse_start_;
  double x = resize_start_pos_.x(), y = resize_start_pos_.y();
  double w = resize_start_rect_.width(), h = resize_start_rect_.height();
  if (resize_edge_.contains("left")) {
    x += delta.x();
    w -= delta.x();
  } else if (resize_edge_.contains("right")) {
    w += delta.x();
  }
  if (resize_edge_.contains("top")) {
    y += delta.y();
    h -= delta.y();
  } else if (resize_edge_.contains("bottom")) {
    h += delta.y();
  }
  // A left or top edge gives back what it went too far, so the opposite edge stands still. A box
  // at x 100, 200 wide, with its left edge dragged 170 to the right gets x 270 and width 30; 20 is
  // missing, so x becomes 250 and the width 50, and the right edge stays at 300.
  if (w < min_size) {
    if (resize_edge_.contains("left")) x -= min_size - w;
    w = min_size;
  }
  if (h < min_size) {
    if (resize_edge_.contains("top")) y -= min_size - h;
    h = min_size;
  }
  setPos(x, y);
  setRect(0, 0, w, h);
}

QVariant CommentBoxUI::itemChange(GraphicsItemChange change, const QVariant& value) {
  // Sent before the box moves, so the new place is in `value` while pos() still holds the old one.
  // The items are set to place plus offset, not shifted by a step, so repeated events cannot add
  // up.
  if (change == ItemPositionChange && scene() && is_dragging_) {
    const QPointF new_pos = value.toPointF();
    for (QGraphicsItem* item : captured_items_) {
      auto offset = captured_offsets_.find(item);
      if (offset != captured_offsets_.end()) item->setPos(new_pos + offset->second);
    }
  }
  // Moved along with a selection (not by its own gesture, nor by an undo
  // step): the record takes the new place, so a save keeps it.
  if (change == ItemPositionHasChanged && !is_dragging_ && !is_resizing_ && !syncing_ && logic_->rect.is_object()) {
    logic_->rect["x"] = pos().x();
    logic_->rect["y"] = pos().y();
  }
  return QGraphicsRectItem::itemChange(change, value);
}

GridView* CommentBoxUI::grid_view() const { return scene() ? GridView::of_scene(scene()) : nullptr; }

void CommentBoxUI::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const bool was_resizing = is_resizing_;
    if (was_resizing) {
      is_resizing_ = false;
      setFlag(ItemIsMovable, true);
    } else {
      // Cleared before the rest, so itemChange no longer drags the captured items with whatever
      // position change follows.
      is_dragging_ = false;
    }
    const ordered_json new_rect = current_rect();
    // Without a starting rectangle each side counts as changed. A plain click changes none and
    // leaves no undo step.
    auto differs = [&](const char* key) {
      return !old_rect_.is_object() || rect_value(old_rect_, key, 0.0) != new_rect[key].get<double>();
    };
    if (differs("x") || differs("y") || differs("width") || differs("height")) {
      GridView* view = grid_view();
      QUndoStack* stack = view ? view->undo_stack() : nullptr;
      if (stack && view->graph()) {
        std::vector<std::pair<NodeId, QPointF>> nodes;
        std::vector<std::pair<PointKey, QPointF>> points;
        // A resize carries nothing along, so the captured list, which may still hold an earlier
        // move's items, must not be read; the command then gets empty lists.
        if (!was_resizing) {
          for (QGraphicsItem* item : captured_items_) {
            const QPointF offset = captured_offsets_[item];
            // Nodes go into the step by their id and bend points by wire and index, not as item
            // pointers.
            if (auto* node_item = dynamic_cast<NodeUI*>(item)) {
              nodes.emplace_back(node_item->node_logic()->id_in_grid, offset);
            } else if (auto* point = dynamic_cast<BendPointUI*>(item); point && point->parent_connection()) {
              const auto& all = point->parent_connection()->intermediate_points();
              const auto at = std::find(all.begin(), all.end(), point);
              auto connection = point->parent_connection()->connection();
              if (at != all.end() && connection)
                points.emplace_back(point_key(*connection, int(at - all.begin())), offset);
            }
          }
        }
        // The stack owns the command and runs its redo at once.
        stack->push(new MoveCommentBoxCommand(*view->graph(), logic_->id_in_grid, old_rect_, new_rect,
                                              std::move(nodes), std::move(points)));
      }
      // Also reached without a view, graph or undo stack: the record takes the new rectangle even
      // when no step could be pushed.
      if (!logic_->rect.is_object()) logic_->rect = ordered_json::object();
      for (const char* key : {"x", "y", "width", "height"}) logic_->rect[key] = new_rect[key];
    }
  }
  QGraphicsRectItem::mouseReleaseEvent(event);
}

}  // namespace quorvel::ui
