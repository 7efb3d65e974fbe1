/*
 * Shows a boolean as a circle and flips it on a press. Presses and set_value both end in set_bool,
 * which is the one place that stores, repaints and emits.
 */
#include "ui/node_widgets/bool_widget.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>

namespace quorvel::ui {

BoolEditorWidget::BoolEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                   const nlohmann::ordered_json& styles)
    : NodeEditorWidget(accent_color, parent, styles) {}

py::object BoolEditorWidget::get_value() const { return py::bool_(_value); }

void BoolEditorWidget::set_value(py::object value) { set_bool(editor_truth_of(value)); }

void BoolEditorWidget::set_bool(bool value) {
  // Besides keeping equal sets silent, this ends the loop when a listener writes the same value
  // back.
  if (value == _value) return;
  _value = value;
  update();
  emit_value([&] { return py::bool_(value); });
}

void BoolEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  _paint_background(painter);
  const QRectF area = boundingRect();
  // At the default height of 22 the circle is 12.1 across, centred whatever the width.
  const qreal d = area.height() * 0.55;
  const QPointF centre = area.center();
  const QRectF circle(centre.x() - d / 2, centre.y() - d / 2, d, d);
  if (_value) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(_accent_color));
  } else {
    painter->setPen(QPen(color_of(border_color), 1.5));
    painter->setBrush(QBrush(color_of(hover_bg_color)));
  }
  painter->drawEllipse(circle);
}

void BoolEditorWidget::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  // Uses set_bool rather than the field, so a user's toggle is reported like a set from code.
  if (!_read_only) set_bool(!_value);
  // Left unaccepted, so the node beneath sees the press as well.
  QGraphicsWidget::mousePressEvent(event);
}

}  // namespace quorvel::ui
