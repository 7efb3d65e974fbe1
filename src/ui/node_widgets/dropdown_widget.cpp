/*
 * Keeps the option texts and the current text of an in-node choice, paints that text, and on a
 * press passes both to the popup list. The chosen row returns through _on_selected to
 * set_current_value, which set_value uses too, so both ways are checked and emitted alike.
 * Replacing the items repaints without emitting.
 */
#include "ui/node_widgets/dropdown_widget.h"

#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPointer>

namespace quorvel::ui {

namespace {

QStringList texts_of(const py::object& items) {
  QStringList texts;
  if (!items || items.is_none()) return texts;
  for (py::handle item : items) texts << editor_text_of(py::reinterpret_borrow<py::object>(item));
  return texts;
}

}  // namespace

DropdownEditorWidget::DropdownEditorWidget(const QStringList& items, const QString& current,
                                           const QString& accent_color, QGraphicsItem* parent,
                                           const nlohmann::ordered_json& styles)
    : NodeEditorWidget(accent_color, parent, styles), _items(items), _current(current) {
  if (_current.isEmpty() && !_items.isEmpty()) _current = _items.front();
}

DropdownEditorWidget::DropdownEditorWidget(py::object items, const QString& current,
                                           const nlohmann::ordered_json& styles)
    : DropdownEditorWidget(texts_of(items), current, dropdown_editor::ACCENT, nullptr, styles) {
  // Moved only after the delegated constructor has read the texts; from here on items() returns
  // this very object until set_items drops it.
  original_items_ = std::move(items);
}

DropdownEditorWidget::~DropdownEditorWidget() {
  // Releasing a Python reference needs the GIL, so it is dropped here under the lock; the member's
  // own destructor runs after the lock is gone and finds nothing to release.
  if (!original_items_) return;
  py::gil_scoped_acquire gil;
  original_items_ = py::object();
}

py::object DropdownEditorWidget::items() const {
  if (original_items_) return original_items_;
  py::list list;
  for (const QString& item : _items) list.append(py::str(item.toStdString()));
  return std::move(list);
}

py::object DropdownEditorWidget::get_value() const { return py::str(_current.toStdString()); }

void DropdownEditorWidget::set_value(py::object value) { set_current_value(editor_text_of(value)); }

void DropdownEditorWidget::set_items(const QStringList& items) {
  _items = items;
  // The original objects no longer describe the list.
  if (original_items_) {
    py::gil_scoped_acquire gil;
    original_items_ = py::object();
  }
  if (!_items.contains(_current)) _current = _items.isEmpty() ? QString() : _items.front();
  update();
}

void DropdownEditorWidget::set_current_value(const QString& value) {
  // With items a and b and current a, a call with c or a ends here, while b is stored, repainted
  // and emitted.
  if (!_items.contains(value) || value == _current) return;
  _current = value;
  update();
  emit_value([&] { return py::str(value.toStdString()); });
}

void DropdownEditorWidget::_on_selected(const QString& value) { set_current_value(value); }

void DropdownEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  _paint_background(painter);
  const QRectF area = boundingRect();
  const QRectF chevron(area.right() - 16, area.top(), 16, area.height());
  painter->setPen(QPen(color_of(text_color), 1.5));
  painter->drawText(chevron.toRect(), Qt::AlignVCenter | Qt::AlignHCenter, QStringLiteral("▾"));
  // In an area from 0 to 120 the text ends at 100 and the chevron starts at 104, which leaves a
  // gap of 4.
  const QRectF text_area = area.adjusted(ACCENT_LEFT_BAR_WIDTH + 6, 0, -20, 0);
  const QString shown = _current.isEmpty() ? QStringLiteral("—") : _current;
  const QString elided = elided_to_width(painter->fontMetrics(), shown, static_cast<int>(text_area.width()));
  painter->setPen(QPen(color_of(text_color)));
  painter->drawText(text_area.toRect(), Qt::AlignVCenter | Qt::AlignLeft, elided);
}

void DropdownEditorWidget::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (!_read_only && !_items.isEmpty()) {
    // The popup can outlive this item; the guarded pointer is then null and the choice is dropped.
    QPointer<DropdownEditorWidget> guard(this);
    open_dropdown_popup(get_screen_rect(), _items, _current, [guard](const QString& value) {
      if (guard) guard->_on_selected(value);
    });
  }
  // Left unaccepted: the port or node beneath gets the press too.
  QGraphicsWidget::mousePressEvent(event);
}

}  // namespace quorvel::ui
