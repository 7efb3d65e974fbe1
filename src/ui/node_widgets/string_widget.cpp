/*
 * Holds a text value that set_value and the inline input both change through set_text, which
 * repaints and emits. The mouse handlers feed press_ in press, move, release order, and a release
 * it accepts as a click opens the input with the current text.
 */
#include "ui/node_widgets/string_widget.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPointer>

namespace quorvel::ui {

StringEditorWidget::StringEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                       const nlohmann::ordered_json& styles)
    : NodeEditorWidget(accent_color, parent, styles) {}

py::object StringEditorWidget::get_value() const { return py::str(_value.toStdString()); }

void StringEditorWidget::set_value(py::object value) { set_text(editor_text_of(value)); }

void StringEditorWidget::set_text(const QString& text) {
  // An unchanged text, such as a commit without edits, neither repaints nor emits.
  if (text == _value) return;
  _value = text;
  update();
  emit_value([&] { return py::str(text.toStdString()); });
}

void StringEditorWidget::_commit_from_input(const QString& raw) { set_text(raw); }

void StringEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  _paint_background(painter);
  const QRectF text_area = boundingRect().adjusted(ACCENT_LEFT_BAR_WIDTH + 6, 0, -6, 0);
  // The placeholder exists in the painting alone: _value stays empty, so get_value gives an empty
  // str and the input opens blank.
  const QString shown = _value.isEmpty() ? QStringLiteral("text") : _value;
  const QString elided = elided_to_width(painter->fontMetrics(), shown, static_cast<int>(text_area.width()));
  painter->setPen(QPen(color_of(text_color)));
  painter->drawText(text_area.toRect(), Qt::AlignVCenter | Qt::AlignLeft, elided);
}

void StringEditorWidget::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (_read_only) return;
  press_.press(event->scenePos().x());
  event->accept();
}

// Nothing is scrubbed here; the travel is tracked so that the release can tell a drag from a
// click.
void StringEditorWidget::mouseMoveEvent(QGraphicsSceneMouseEvent* event) { press_.move(event->scenePos().x()); }

void StringEditorWidget::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
  if (!press_.release()) return;
  QPointer<StringEditorWidget> guard(this);
  open_inline_text_input(get_screen_rect(), _value, [guard](const QString& raw) {
    if (guard) guard->_commit_from_input(raw);
  });
}

}  // namespace quorvel::ui
