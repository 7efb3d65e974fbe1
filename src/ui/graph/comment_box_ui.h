#pragma once
// The canvas item of one comment box: a translucent rounded frame with a title
// band, beneath the wires and nodes. Only the title band and a frame of edge
// bands take the pointer, so the inside stays open to what lies beneath. The
// band moves the box and carries the nodes and bend points whose centre lies
// inside; edges and corners resize it down to 50 x 50. Each finished gesture
// that changed the box is one undo step.

#include <QGraphicsRectItem>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/comment_box_logic.h"

class QObject;

namespace quorvel::ui {

class GridView;

class CommentBoxUI : public QGraphicsRectItem {
 public:
  enum { Type = UserType + 5 };
  int type() const override { return Type; }

  static constexpr double top_bar_height = 40;
  static constexpr double margin = 15;
  static constexpr double min_size = 50;

  explicit CommentBoxUI(CommentBoxLogic::Ptr logic, QGraphicsItem* parent = nullptr);
  ~CommentBoxUI() override;

  const CommentBoxLogic::Ptr& logic() const { return logic_; }
  QGraphicsTextItem* title_item() const { return title_item_; }

  // Shows the record's current title; the colour is read at the next paint.
  void update_properties();
  // Position and rectangle from the record (after an undo step changed it),
  // then update_properties.
  void sync_from_logic();
  // Drops the cached hit shape, then sets the rectangle.
  void setRect(const QRectF& rect);
  void setRect(qreal x, qreal y, qreal w, qreal h) { setRect(QRectF(x, y, w, h)); }

  QPainterPath shape() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

  // "top", "bottom", "left", "right", "top_left", ... or empty (the move zone).
  QString _get_resize_edge(const QPointF& pos) const;
  static Qt::CursorShape cursor_for_edge(const QString& edge);

  bool is_dragging() const { return is_dragging_; }
  bool is_resizing() const { return is_resizing_; }
  const std::vector<QGraphicsItem*>& captured_items() const { return captured_items_; }
  // {x, y, width, height} of the box as it stands.
  nlohmann::ordered_json current_rect() const;

  // Lets the item follow its tab graph's box changes (undo and redo).
  void follow_changes_of(QObject* graph);

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  void _capture_items();
  GridView* grid_view() const;

  CommentBoxLogic::Ptr logic_;
  QGraphicsTextItem* title_item_ = nullptr;
  bool is_dragging_ = false;
  std::vector<QGraphicsItem*> captured_items_;
  std::map<QGraphicsItem*, QPointF> captured_offsets_;
  bool is_resizing_ = false;
  QString resize_edge_;
  QRectF resize_start_rect_;
  QPointF resize_start_pos_;
  QPointF resize_mouse_start_;
  mutable std::optional<QPainterPath> cached_shape_;
  nlohmann::ordered_json old_rect_;
  bool syncing_ = false;
  std::unique_ptr<QObject> guard_;  // context of the connection to the graph
};

}  // namespace quorvel::ui
