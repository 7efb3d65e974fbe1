/*
 * Covers the parent window with a dimming colour and gives subclasses a themed card for their
 * content. The window has no frame and a translucent background, so the parent shows through
 * wherever neither paintEvent nor a child widget paints. Colours come from msg_theme_, which holds
 * the document it got at construction.
 */
#include "ui/covering_dialog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QShowEvent>
#include <stdexcept>

#include "foundation/color_utils.h"

namespace quorvel::ui {

CoveringDialog::CoveringDialog(QWidget* parent, QString default_overlay)
    : QDialog(parent), default_overlay_(std::move(default_overlay)) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  setAttribute(Qt::WA_TranslucentBackground);
}

QFrame* CoveringDialog::build_container() {
  auto value = [this](std::string_view key) { return msg_theme_.text({key}); };
  // The sheet is put together before the card is created: a missing key throws here, and no
  // half-styled card is left in the dialog.
  const QString sheet = QString("QFrame#Container { background-color: %1; border: %2; border-radius: %3; }\n"
                                "QLabel { color: %4; font-family: 'Inter', sans-serif; }")
                            .arg(value("background_color"), value("border"), value("border_radius"),
                                 value("text_color"));
  auto* container = new QFrame(this);
  container->setObjectName("Container");
  container->setStyleSheet(sheet);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(20);
  shadow->setColor(QColor(0, 0, 0, 100));
  shadow->setOffset(0, 5);
  container->setGraphicsEffect(shadow);
  return container;
}

void CoveringDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (QWidget* parent = parentWidget()) {
    // A dialog is a window of its own, so the parent's corner is needed in screen coordinates.
    // Place and size are taken at each show; without a parent they are left alone.
    move(parent->mapToGlobal(QPoint(0, 0)));
    resize(parent->size());
  }
}

void CoveringDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor overlay;
  try {
    overlay = ColorUtils::parse_color(msg_theme_.text_or({"overlay_color"}, default_overlay_));
  } catch (const std::invalid_argument&) {
    // An rgba alpha that is no number paints no overlay; reported at every
    // repaint it would flood the output.
    return;
  }
  painter.fillRect(rect(), overlay);
}

}  // namespace quorvel::ui
