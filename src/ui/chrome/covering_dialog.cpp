#include "ui/chrome/covering_dialog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QShowEvent>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "foundation/color_utils.h"

namespace quorvel::ui {

namespace {

// The X screen the program was started on: the number after the dot of
// DISPLAY (":0.1" is screen 1), 0 without one.
int x_screen_number() {
  const QByteArray display = qgetenv("DISPLAY");
  const int colon = display.lastIndexOf(':');
  const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
  if (dot < 0) return 0;
  bool ok = false;
  const int number = display.mid(dot + 1).toInt(&ok);
  return ok ? number : 0;
}

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

bool desktop_composes_windows() {
  if (QGuiApplication::platformName() != "xcb") return true;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  // A compositing manager owns the selection _NET_WM_CM_S<screen>.
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(x_screen_number());
  std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, quint16(name.size()), name.constData()), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  std::unique_ptr<xcb_get_selection_owner_reply_t, FreeReply> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

CoveringDialog::CoveringDialog(QWidget* parent, QString default_overlay)
    : QDialog(parent), default_overlay_(std::move(default_overlay)), composed_(desktop_composes_windows()) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  // Without a compositor the see-through parts of a window show black: the
  // layer then draws the window it covers itself, dimmed (paintEvent).
  if (composed_) setAttribute(Qt::WA_TranslucentBackground);
}

QFrame* CoveringDialog::build_container() {
  auto value = [this](std::string_view key) { return msg_theme_.text({key}); };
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
    move(parent->mapToGlobal(QPoint(0, 0)));
    resize(parent->size());
    // What lies under the layer, as it looks now: the window cannot change
    // while the box holds it.
    if (!composed_) covered_ = parent->grab();
  }
}

void CoveringDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!composed_) {
    if (!covered_.isNull())
      painter.drawPixmap(0, 0, covered_);
    else
      painter.fillRect(rect(), palette().window());
  }
  // An overlay colour that does not read paints no overlay (the theme's
  // load names it once; at every repaint it would flood the output).
  const QColor overlay = ColorUtils::parse_color(msg_theme_.text_or({"overlay_color"}, default_overlay_));
  if (!overlay.isValid()) return;
  painter.fillRect(rect(), overlay);
}

}  // namespace quorvel::ui
