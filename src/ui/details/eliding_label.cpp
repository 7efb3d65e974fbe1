#include "ui/details/eliding_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <algorithm>

namespace quorvel::ui {

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setWordWrap(false);
  set_full_text(text);
}

void ElidingLabel::set_full_text(const QString& text) {
  full_text_ = text;
  show_what_fits();
  updateGeometry();
}

QSize ElidingLabel::sizeHint() const {
  // The label's own hint is for the text shown; the whole text's is wider by
  // what the ellipsis left out.
  const QFontMetrics metrics(font());
  QSize hint = QLabel::sizeHint();
  hint.rwidth() += metrics.horizontalAdvance(full_text_) - metrics.horizontalAdvance(text());
  return hint;
}

QSize ElidingLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  QSize hint = QLabel::minimumSizeHint();
  const int frame = width() - contentsRect().width();
  hint.setWidth(std::min(hint.width(), metrics.horizontalAdvance(QString(QChar(0x2026))) + std::max(0, frame)));
  return hint;
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  show_what_fits();
}

void ElidingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // A style sheet or font set after the text changes what fits.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) show_what_fits();
}

void ElidingLabel::show_what_fits() {
  const int room = contentsRect().width() - 2 * margin() - 2 * std::max(0, indent());
  const QString shown =
      room > 0 ? QFontMetrics(font()).elidedText(full_text_, Qt::ElideRight, room) : full_text_;
  if (shown != text()) QLabel::setText(shown);
  setToolTip(shown == full_text_ ? QString() : full_text_);
}

}  // namespace quorvel::ui
