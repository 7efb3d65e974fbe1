#include "ui/graph/retired_scenes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "ui/common/freed_memory.h"
#include "ui/common/once_later.h"
#include "ui/graph/idle_work.h"

namespace quorvel::ui {

namespace {

// Bend points are top-level items their wire deletes with it: they go first,
// so that no item still listed is freed by another.
constexpr int BEND_POINT_TYPE = QGraphicsItem::UserType + 16;

class Retirer {
 public:
  void take(QGraphicsScene* scene) {
    // Nothing the scene says reaches anyone now (its selection emptying as
    // its items go, its changes).
    scene->disconnect();
    scene->blockSignals(true);
    waiting_.push_back(Waiting{scene, {}, false});
    ask_turn();
  }

  void free_all_now() {
    const QScopedValueRollback<bool> freeing(freeing_, true);
    while (free_one()) {
    }
  }

  void free_while(const std::function<bool()>& waiting) {
    if (freeing_) return;
    const QScopedValueRollback<bool> freeing(freeing_, true);
    while (waiting() && free_one()) {
    }
  }

  bool pending() const { return !waiting_.empty(); }

 private:
  struct Waiting {
    QGraphicsScene* scene;
    // Its top-level items left to free, the first to go last; those that are
    // Qt objects with their guard (one may have been deleted later, as asked
    // before its canvas went).
    struct Item {
      QGraphicsItem* item;
      QPointer<QObject> guard;
      bool object;
    };
    std::vector<Item> items;
    bool listed;
  };

  static void list_items(Waiting& waiting) {
    if (std::exchange(waiting.listed, true)) return;
    // The scene keeps no index: its list of items is a copy, not a search.
    const QList<QGraphicsItem*> all = waiting.scene->items();
    std::vector<Waiting::Item> points;
    for (QGraphicsItem* item : all) {
      if (item->parentItem()) continue;
      (item->type() == BEND_POINT_TYPE ? points : waiting.items).push_back({item, item->toGraphicsObject(), item->toGraphicsObject() != nullptr});
    }
    waiting.items.insert(waiting.items.end(), points.begin(), points.end());
  }

  // One item of the first scene waiting, or that scene once it is empty;
  // false when none waits.
  bool free_one() {
    if (waiting_.empty()) return false;
    Waiting& front = waiting_.front();
    list_items(front);
    if (front.items.empty()) {
      QGraphicsScene* scene = front.scene;
      waiting_.pop_front();
      delete scene;
      return true;
    }
    const Waiting::Item last = front.items.back();
    front.items.pop_back();
    if (!last.object || last.guard) delete last.item;
    return true;
  }

  void ask_turn() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      once_when_idle(app, turn_asked_, [this] { run_slice(); });
      return;
    }
    free_all_now();
  }

  void run_slice() {
    // Not within a slice (an item's end that turned the event loop): the
    // slice running holds the item it frees.
    if (waiting_.empty() || freeing_) return;
    // A project's load, a canvas's own work (the new project's view applied
    // and drawn, its drawings ahead, its items near the view) and the heap's
    // trim go first.
    if (FreedMemoryHold::held() || IdleWork::any_pending() || freed_memory_returning()) {
      if (!retry_timed_) {
        retry_timed_ = true;
        QTimer::singleShot(1, QCoreApplication::instance(), [this] {
          retry_timed_ = false;
          ask_turn();
        });
      }
      return;
    }
    {
      QElapsedTimer slice;
      slice.start();
      const QScopedValueRollback<bool> freeing(freeing_, true);
      while (slice.elapsed() < IdleWork::SLICE_MS && free_one()) {
      }
    }
    if (!waiting_.empty()) return ask_turn();
    return_freed_memory_when_idle();
  }

  std::deque<Waiting> waiting_;
  bool turn_asked_ = false;
  bool freeing_ = false;
  bool retry_timed_ = false;
};

Retirer& retirer() {
  static Retirer one;
  static const bool at_end = [] {
    // Before the application object goes: the items are Qt objects.
    qAddPostRoutine([] { retirer().free_all_now(); });
    return true;
  }();
  (void)at_end;
  return one;
}

}  // namespace

void retire_scene(QGraphicsScene* scene) {
  if (!scene) return;
  retirer().take(scene);
}

void free_retired_scenes_now() { retirer().free_all_now(); }

void free_retired_scenes_while(const std::function<bool()>& waiting) { retirer().free_while(waiting); }

bool retired_scenes_pending() { return retirer().pending(); }

}  // namespace quorvel::ui
