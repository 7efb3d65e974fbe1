// The canvas's mouse: a press that picks, starts a drag or a rubber band, a
// move that pans, drags or selects, the selection itself, and a release that
// opens a menu, selects or records the move as one step; a double click
// reaches the node's manager.

#include <pybind11/pybind11.h>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <iostream>
#include <utility>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "foundation/color_utils.h"
#include "foundation/diagnostic_line.h"
#include "ui/common/theme_values.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_event_handler_internal.h"

namespace quorvel::ui {

namespace py = pybind11;

using namespace grid_event_handler_internal;

// ---- press, move, selection -----------------------------------------------------------------

void GridEventHandler::handle_mouse_press_event(QMouseEvent* event) {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  const QPoint pos = event->position().toPoint();
  QGraphicsItem* unselected_before = std::exchange(_unselected_at_press, nullptr);
  _selected_by_press = nullptr;
  if (event->button() == Qt::RightButton) {
    if (_selection_rect) {
      scene->removeItem(_selection_rect);
      delete _selection_rect;
      _selection_rect = nullptr;
      _left_button_pressed = false;
    }
    _right_button_pressed = true;
    _last_pos = pos;
    _press_pos = pos;
    _drag_started = false;
    event->ignore();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _left_button_pressed = true;
  _last_pos = pos;
  _press_pos = pos;
  _drag_started = false;

  _initial_node_positions.clear();
  _initial_point_positions.clear();
  auto record = [&](QGraphicsItem* item) {
    if (auto node = grid_view_.node_of_item(item)) {
      for (const auto& [id, _] : _initial_node_positions)
        if (id == node->id_in_grid) return;
      _initial_node_positions.emplace_back(node->id_in_grid, item->pos());
    } else if (grid_view_.bend_point_of_item(item)) {
      for (const auto& [point, _] : _initial_point_positions)
        if (point == item) return;
      _initial_point_positions.emplace_back(item, item->pos());
    }
  };
  for (QGraphicsItem* item : scene->selectedItems()) record(item);

  QGraphicsView* view = grid_view_.canvas_view();
  const QPointF scene_pos = view->mapToScene(pos);
  QGraphicsItem* clicked_item = scene->itemAt(scene_pos, view->transform());

  QGraphicsItem* node_item = clicked_item;
  while (node_item && kind_of(node_item) != Kind::Node && node_item->parentItem()) node_item = node_item->parentItem();
  if (kind_of(node_item) == Kind::Node && !node_item->isSelected()) record(node_item);
  const Kind clicked_kind = kind_of(clicked_item);
  if (clicked_kind == Kind::BendPoint && !clicked_item->isSelected()) record(clicked_item);

  for (QGraphicsItem* walk = clicked_item; walk; walk = walk->parentItem())
    if (kind_of(walk) == Kind::Port) return;
  if (clicked_kind == Kind::BendPoint || clicked_kind == Kind::Connection) return;

  QGraphicsItem* target = clicked_item;
  auto is_target = [&](QGraphicsItem* item) {
    const Kind kind = kind_of(item);
    return kind == Kind::Node || kind == Kind::CommentBox;
  };
  while (target && !is_target(target) && target->parentItem()) target = target->parentItem();
  if (target && is_target(target)) {
    if (event->modifiers() & Qt::ControlModifier) {
      target->setSelected(!target->isSelected());
    } else if (!target->isSelected()) {
      _clear_selection(false);
      target->setSelected(true);
      Q_EMIT detail_view(detail_of(target));
    } else if (target == unselected_before) {
      // Selected by the view's own press: shown once a drag starts (a click
      // shows it at the release).
      _selected_by_press = target;
    }
    return;
  }

  if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) _clear_selection();
  // The theme as it is now: an applied theme colours the next band.
  const theme::Section band({"components", "node_graph", "selection_rectangle"});
  const theme::Json* border = band.find({"rect_border_color"});
  const theme::Json* fill = band.find({"rect_color"});
  if (!border || !border->is_string() || !fill || !fill->is_string()) {
    diagnostic() << "The theme has no components.node_graph.selection_rectangle colours; no rubber band";
    return;
  }
  const QPen selection_pen(ColorUtils::parse_color(theme::style_text(*border)));
  const QBrush selection_brush(ColorUtils::parse_color(theme::style_text(*fill)));
  _selection_rect = scene->addRect(QRectF(scene_pos, scene_pos), selection_pen, selection_brush);
  _selection_rect->setZValue(100);
}

void GridEventHandler::handle_mouse_move_event(QMouseEvent* event) {
  const QPoint current_pos = event->position().toPoint();
  if ((_left_button_pressed || _right_button_pressed) && _press_pos) {
    const int dist = (current_pos - *_press_pos).manhattanLength();
    if (dist > _drag_threshold) _drag_started = true;
  }
  if (_drag_started && _left_button_pressed && _selected_by_press) {
    QGraphicsItem* dragged = std::exchange(_selected_by_press, nullptr);
    if (grid_view_.canvas_scene()->items().contains(dragged) && dragged->isSelected())
      Q_EMIT detail_view(detail_of(dragged));
  }
  if (_right_button_pressed && _drag_started && _last_pos) {
    const int dx = current_pos.x() - _last_pos->x();
    const int dy = current_pos.y() - _last_pos->y();
    _last_pos = current_pos;
    Q_EMIT pan_view(dx, dy);
    return;
  }
  if (_left_button_pressed && _selection_rect && _press_pos) {
    QGraphicsView* view = grid_view_.canvas_view();
    const QPointF current_scene_pos = view->mapToScene(current_pos);
    const QPointF start_scene_pos = view->mapToScene(*_press_pos);
    const QRectF rect = QRectF(start_scene_pos, current_scene_pos).normalized();
    _selection_rect->setRect(rect);
    QPainterPath path;
    path.addRect(rect);
    if (!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)) _clear_selection();
    _update_selection(path);
  }
}

void GridEventHandler::_update_selection(const QPainterPath& path) {
  const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
  grid_view_.make_items_in_area(path.boundingRect());
  const auto items = grid_view_.canvas_scene()->items(path, Qt::IntersectsItemBoundingRect);
  for (QGraphicsItem* item : items) {
    const Kind kind = kind_of(item);
    if (kind != Kind::Node && kind != Kind::BendPoint && kind != Kind::CommentBox) continue;
    // A box is reached by its title band and borders only.
    if (kind == Kind::CommentBox && !path.intersects(item->mapToScene(item->shape()))) continue;
    if (modifiers & Qt::ShiftModifier)
      item->setSelected(true);
    else if (modifiers & Qt::ControlModifier)
      item->setSelected(!item->isSelected());
    else
      item->setSelected(true);
  }
}

void GridEventHandler::_clear_selection(bool emit_none) {
  for (QGraphicsItem* item : grid_view_.canvas_scene()->selectedItems())
    if (is_selectable_kind(item)) item->setSelected(false);
  if (emit_none) Q_EMIT detail_view(DetailElement{});
}

void GridEventHandler::_handle_item_selection(QGraphicsItem* item, bool ctrl_pressed) {
  QGraphicsItem* selectable = item;
  while (selectable && !is_selectable_kind(selectable) && selectable->parentItem())
    selectable = selectable->parentItem();
  if (!selectable || !is_selectable_kind(selectable)) return;
  const Kind kind = kind_of(selectable);
  if (ctrl_pressed) {
    selectable->setSelected(!selectable->isSelected());
    if (kind != Kind::BendPoint && selectable->isSelected()) Q_EMIT detail_view(detail_of(selectable));
    return;
  }
  _clear_selection(false);
  selectable->setSelected(true);
  if (kind != Kind::BendPoint) Q_EMIT detail_view(detail_of(selectable));
}

void GridEventHandler::_select_all_nodes() {
  _clear_selection();
  // Every node of the tab, also those whose items were put off (asking
  // makes them).
  for (const auto& node : grid_view_.tab_graph().get_all_nodes()) grid_view_.item_of_node(*node);
  for (QGraphicsItem* item : grid_view_.canvas_scene()->items())
    if (kind_of(item) == Kind::Node) item->setSelected(true);
}

// ---- release and double click ------------------------------------------------------------

void GridEventHandler::handle_mouse_release_event(QMouseEvent* event) {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  if (event->button() == Qt::RightButton) {
    if (!_drag_started) {
      QGraphicsItem* item = item_at(event->position().toPoint());
      while (item && kind_of(item) != Kind::Port && kind_of(item) != Kind::Node && item->parentItem())
        item = item->parentItem();
      const Kind kind = kind_of(item);
      if (kind == Kind::Node) {
        guarded("Node menu", [&] { _show_node_context_menu(item, event->position().toPoint()); });
      } else if (kind != Kind::Port) {
        Q_EMIT add_node(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
      }
    }
    _right_button_pressed = false;
    _drag_started = false;
    _last_pos.reset();
    _press_pos.reset();
    return;
  }
  if (event->button() != Qt::LeftButton) return;

  _left_button_pressed = false;
  _selected_by_press = nullptr;
  if (_selection_rect) {
    scene->removeItem(_selection_rect);
    delete _selection_rect;
    _selection_rect = nullptr;
  }
  if (!_drag_started) {
    QGraphicsItem* item = item_at(event->position().toPoint());
    if (kind_of(item) != Kind::BendPoint)
      _handle_item_selection(item, (event->modifiers() & Qt::ControlModifier) != 0);
  } else {
    std::map<NodeId, MoveNodesCommand::Move> node_moves;
    for (const auto& [node_id, old_pos] : _initial_node_positions) {
      auto node = grid_view_.tab_graph().get_node_by_id(node_id);
      QGraphicsItem* node_item = node ? grid_view_.item_of_node(*node) : nullptr;
      if (!node_item) continue;
      const QPointF new_pos = node_item->pos();
      if (new_pos != old_pos) node_moves[node_id] = {old_pos, new_pos};
    }
    std::map<PointKey, MoveNodesCommand::Move> point_moves;
    const auto scene_items = scene->items();
    for (const auto& [point, old_pos] : _initial_point_positions) {
      // The item may have gone with its wire since the press.
      if (!scene_items.contains(point)) continue;
      const QPointF new_pos = point->pos();
      if (new_pos == old_pos) continue;
      auto ref = grid_view_.bend_point_of_item(point);
      if (!ref || !ref->connection || !ref->connection->start_port()) continue;
      if (ref->index < 0 || ref->index >= static_cast<int>(ref->connection->bend_points.size())) continue;
      point_moves[point_key(*ref->connection, ref->index)] = {old_pos, new_pos};
    }
    if (!node_moves.empty() || !point_moves.empty())
      guarded("Move", [&] {
        push_step(new MoveNodesCommand(GraphRef::of(&grid_view_.tab_graph()), std::move(node_moves),
                                       std::move(point_moves)));
      });
    _initial_node_positions.clear();
    _initial_point_positions.clear();
  }
  _drag_started = false;
}

void GridEventHandler::handle_mouse_double_click_event(QMouseEvent* event) {
  QGraphicsItem* item = item_at(event->position().toPoint());
  if (kind_of(item) == Kind::Connection) return;
  while (item && kind_of(item) != Kind::Node && item->parentItem()) item = item->parentItem();
  auto node = grid_view_.node_of_item(item);
  if (!node) return;
  guarded("Double click", [&] {
    py::gil_scoped_acquire gil;
    py::object manager = node->node_manager();
    if (!manager.is_none()) manager.attr("on_node_double_click")();
  });
}
}  // namespace quorvel::ui
