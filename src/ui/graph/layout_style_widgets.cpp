/*
 * An application-wide event filter consumes polish requests for hidden, empty, parentless plain
 * widgets and lets every other event through.
 */
#include "ui/graph/layout_style_widgets.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace quorvel::ui {

namespace {

class BareWindowPolish : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::PolishRequest || !object->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(object);
    // Comparing meta-objects exactly keeps Q_OBJECT subclasses such as QLabel out; true ends the
    // event's delivery.
    return widget->metaObject() == &QWidget::staticMetaObject && !widget->parent() && !widget->isVisible() &&
           widget->children().isEmpty() && !widget->layout();
  }
};

}  // namespace

void skip_polish_of_bare_windows() {
  static bool installed = false;
  // Without an application the flag stays unset, so a later call can still install.
  if (installed || !qApp) return;
  installed = true;
  qApp->installEventFilter(new BareWindowPolish(qApp));
}

}  // namespace quorvel::ui
