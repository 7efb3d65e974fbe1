/*
 * Computes a popup's on-screen rectangle and moves the popup by the difference; without any screen
 * the rectangle is unchanged.
 */
#include "ui/common/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quorvel::ui {

QRect placed_on_screen(const QRect& wanted, int flip_bottom) {
  QScreen* screen = QGuiApplication::screenAt(wanted.topLeft());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return wanted;
  const QRect area = screen->availableGeometry();
  QRect placed = wanted;
  if (placed.bottom() > area.bottom()) {
    // With an area from 0 to 1079, height 200 and flip_bottom 980, 780 is inside, so the popup
    // flips.
    if (flip_bottom - placed.height() >= area.top())
      placed.moveBottom(flip_bottom);
    else
      placed.moveBottom(area.bottom());
  }
  if (placed.right() > area.right()) placed.moveRight(area.right());
  // Top and left come last, so they win for oversized popups.
  if (placed.top() < area.top()) placed.moveTop(area.top());
  if (placed.left() < area.left()) placed.moveLeft(area.left());
  return placed;
}

void keep_on_screen(QWidget& popup, int flip_bottom) {
  const QRect frame = popup.frameGeometry();
  const QRect placed = placed_on_screen(frame, flip_bottom);
  if (placed.topLeft() != frame.topLeft()) popup.move(popup.pos() + (placed.topLeft() - frame.topLeft()));
}

}  // namespace quorvel::ui
