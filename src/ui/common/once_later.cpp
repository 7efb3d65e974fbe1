#include "ui/common/once_later.h"

#include <QCoreApplication>
#include <QEvent>

namespace quorvel::ui {

namespace {

class IdleCall : public QEvent {
 public:
  static QEvent::Type kind() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  explicit IdleCall(std::function<void()> call) : QEvent(kind()), call(std::move(call)) {}
  std::function<void()> call;
};

// Runs the calls posted to it; a child of their context, so they go with it.
class IdleCalls : public QObject {
 public:
  explicit IdleCalls(QObject* context) : QObject(context) { setObjectName(NAME); }
  static constexpr const char* NAME = "quorvel_idle_calls";

 protected:
  bool event(QEvent* event) override {
    if (event->type() != IdleCall::kind()) return QObject::event(event);
    static_cast<IdleCall*>(event)->call();
    return true;
  }
};

}  // namespace

void post_when_idle(QObject* context, std::function<void()> call) {
  auto* calls = context->findChild<IdleCalls*>(IdleCalls::NAME, Qt::FindDirectChildrenOnly);
  if (!calls) calls = new IdleCalls(context);
  // Below Qt::LowEventPriority, at which Qt posts its update requests.
  QCoreApplication::postEvent(calls, new IdleCall(std::move(call)), Qt::LowEventPriority - 1);
}

}  // namespace quorvel::ui
