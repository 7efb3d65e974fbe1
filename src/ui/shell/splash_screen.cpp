/*
 * Stores each message with its colour and alignment, then paints it from those fields over a box
 * measured to fit the wrapped text.
 */
#include "ui/shell/splash_screen.h"

#include <QPainter>

namespace quorvel::ui {

SplashScreen::SplashScreen(const QPixmap& pixmap)
    : QSplashScreen(pixmap, Qt::WindowStaysOnTopHint) {}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color) {
  // Set before the base call, since a repaint reads these fields in drawContents.
  current_message_ = message;
  color_ = color;
  alignment_ = alignment;
  QSplashScreen::showMessage(current_message_, alignment_, color_);
  repaint();
}

void SplashScreen::drawContents(QPainter* painter) {
  if (current_message_.isEmpty()) return;
  QFont font = painter->font();
  font.setPixelSize(14);
  font.setBold(true);
  painter->setFont(font);
  const QRect area = rect().adjusted(20, 10, -20, 0);
  const int flags = alignment_ | Qt::TextWordWrap;
  const QRect text_rect = painter->fontMetrics().boundingRect(area, flags, current_message_);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(0, 0, 0, 160));
  // On a 400x300 splash the text wraps within 360 pixels; a 100x17 text gets a 120x27 box, whose
  // lowest 5 pixels fall past the edge when bottom-aligned.
  painter->drawRoundedRect(text_rect.adjusted(-10, -5, 10, 5), 5, 5);
  painter->setPen(color_);
  painter->drawText(text_rect, flags, current_message_);
}

}  // namespace quorvel::ui
