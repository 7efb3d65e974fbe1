#pragma once
// Work asked for many times within one turn of the event loop, done once at
// the next turn. `scheduled` is the owner's flag, cleared just before the
// work, so the work may ask for itself again. The timer dies with `context`,
// which holds the flag.

#include <QObject>
#include <QTimer>

#include <utility>

namespace quorvel::ui {

template <typename Work>
void once_later(QObject* context, bool& scheduled, Work work) {
  if (scheduled) return;
  scheduled = true;
  QTimer::singleShot(0, context, [&scheduled, work = std::move(work)] {
    scheduled = false;
    work();
  });
}

}  // namespace quorvel::ui
