#pragma once
// Work asked for many times within one turn of the event loop, done once at
// the next turn. `scheduled` is the owner's flag, cleared just before the
// work, so the work may ask for itself again. The timer dies with `context`,
// which holds the flag.
//
// For windows and objects without a canvas (the main window, the program's
// own idle work): a canvas binds its deferred work in its queue
// (ui/graph/idle_work.h), which its tests and benchmarks wait on.

#include <QObject>
#include <QTimer>

#include <functional>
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

// `call` at a later turn of the event loop, after the events already waiting
// and the repaints they ask for: Qt posts repaints below every other event,
// and a call posted as others are would come before the frame of the input
// that came first. Dropped with `context`.
void post_when_idle(QObject* context, std::function<void()> call);

// once_later for work done while idle (post_when_idle).
template <typename Work>
void once_when_idle(QObject* context, bool& scheduled, Work work) {
  if (scheduled) return;
  scheduled = true;
  post_when_idle(context, [&scheduled, work = std::move(work)] {
    scheduled = false;
    work();
  });
}

}  // namespace quorvel::ui
