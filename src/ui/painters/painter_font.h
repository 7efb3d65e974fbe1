#pragma once
// The font QPainter::setFont(font) gives on the canvas's viewport, taken
// whole. The painter fills what a font leaves unset from the font it began
// with, the viewport's; a painter on an image begins with the application's.
// Filled from the font the painter holds (the view hands each item the one it
// began with), a node's text looks the same drawn into a kept image of it.

#include <QFont>
#include <QPainter>

namespace quorvel::ui::painters {

// `font` filled from `base`, the font a painter begins with.
inline QFont painter_font(const QFont& font, const QFont& base) {
  QFont whole = font.resolve(base);
  whole.setResolveMask(QFont::AllPropertiesResolved);
  return whole;
}

inline QFont painter_font(const QFont& font, const QPainter& painter) { return painter_font(font, painter.font()); }

}  // namespace quorvel::ui::painters
