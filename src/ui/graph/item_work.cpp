// The canvas items' deferred work.

#include "ui/graph/item_work.h"

#include <QCoreApplication>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "ui/graph/canvas_item_work.h"
#include "ui/graph/connection_ui.h"

namespace quorvel::ui {

CanvasItemWork* CanvasItemWork::of(const QGraphicsScene* scene) {
  return dynamic_cast<CanvasItemWork*>(ItemFollowUps::of(scene));
}

void CanvasItemWork::follow_up_on(const QGraphicsScene* scene, QObject* guard, std::function<void()> work) {
  if (CanvasItemWork* canvas = of(scene)) return canvas->follow_up(guard, std::move(work));
  work();
}

namespace {

// The items retired on a scene that no canvas shows: deleted from the event
// loop, and those still alive when the scene goes deleted with it, so that
// none outlives its scene when no turn comes before (a closed canvas's
// scene freed first, the program's end).
class SceneRetiredItems : public QObject {
 public:
  static SceneRetiredItems& of(QGraphicsScene& scene) {
    for (QObject* child : scene.children())
      if (auto* held = dynamic_cast<SceneRetiredItems*>(child)) return *held;
    return *new SceneRetiredItems(scene);
  }
  ~SceneRetiredItems() override { items_.delete_all(); }

  void hold(QGraphicsItem& item, QObject& guard) {
    // Those the event loop deleted are forgotten now and then, so a scene
    // that lives long holds no more than the items waiting, twice over.
    if (items_.size() >= forget_at_) {
      items_.drop_gone();
      forget_at_ = std::max<size_t>(FORGET_FLOOR, 2 * items_.size());
    }
    items_.add(item, guard);
  }

 private:
  static constexpr size_t FORGET_FLOOR = 64;
  explicit SceneRetiredItems(QGraphicsScene& scene) : QObject(&scene) {}

  RetiredItems items_;
  size_t forget_at_ = FORGET_FLOOR;
};

}  // namespace

void CanvasItemWork::retire_on(QGraphicsScene* scene, QGraphicsItem& item, QObject& guard) {
  if (CanvasItemWork* canvas = of(scene); canvas) return canvas->retire(item, guard);
  // On no canvas: from the event loop, or with the scene if it goes first.
  if (scene) SceneRetiredItems::of(*scene).hold(item, guard);
  if (auto* object = dynamic_cast<QGraphicsObject*>(&item); object && object == &guard) {
    object->deleteLater();
    return;
  }
  QTimer::singleShot(0, QCoreApplication::instance(), [item = &item, guard = QPointer<QObject>(&guard)] {
    if (guard) delete item;
  });
}

void RetiredItems::add(QGraphicsItem& item, QObject& guard) {
  // An item made where a deleted one stood is held with its own guard.
  items_.insert_or_assign(&item, QPointer<QObject>(&guard));
}

void RetiredItems::delete_all() {
  // A deletion may delete other retired items (their guards go with them)
  // or retire more.
  while (!items_.empty()) {
    const auto batch = std::exchange(items_, {});
    for (const auto& [item, guard] : batch)
      if (guard) delete item;
  }
}

void RetiredItems::drop_gone() { std::erase_if(items_, [](const auto& entry) { return !entry.second; }); }

ItemWork::ItemWork(IdleWork& idle) : idle_(idle) {
  idle_.bind_after(IdleWork::Job::item_follow_ups, 0, [this] { run_follow_ups(); });
  idle_.bind_after(IdleWork::Job::wire_settle, SETTLE_MS, [this] { route_waiting_wires(); });
  idle_.bind_after(IdleWork::Job::retired_items, 0, [this] { delete_retired(); });
}

ItemWork::~ItemWork() { delete_retired(); }

void ItemWork::follow_up(QObject* guard, std::function<void()> work) {
  if (!work) return;
  follow_ups_.push_back(FollowUp{guard != nullptr, QPointer<QObject>(guard), std::move(work)});
  idle_.ask(IdleWork::Job::item_follow_ups);
}

void ItemWork::run_follow_ups() {
  const auto batch = std::exchange(follow_ups_, {});
  for (const FollowUp& follow_up : batch)
    if (!follow_up.guarded || follow_up.guard) follow_up.work();
}

void ItemWork::route_when_settled(ConnectionUI& wire, QObject* guard) {
  // An item made where a deleted one stood takes its place with its guard.
  waiting_wires_.insert_or_assign(&wire, Waiting{&wire, QPointer<QObject>(guard)});
  idle_.ask(IdleWork::Job::wire_settle);
}

void ItemWork::forget_wire(const ConnectionUI& wire) {
  waiting_wires_.erase(&wire);
  if (waiting_wires_.empty()) idle_.cancel(IdleWork::Job::wire_settle);
}

void ItemWork::retire(QGraphicsItem& item, QObject& guard) {
  retired_.add(item, guard);
  idle_.ask(IdleWork::Job::retired_items);
}

void ItemWork::delete_retired() {
  retired_.delete_all();
  idle_.cancel(IdleWork::Job::retired_items);
}

void ItemWork::route_waiting_wires() {
  const auto batch = std::exchange(waiting_wires_, {});
  for (const auto& [key, waiting] : batch)
    if (waiting.guard) waiting.wire->update_path();
}

}  // namespace quorvel::ui
