#pragma once
// What an item on a scene puts off to the next turn (a hover change, a
// port move), asked of the view that shows the scene, so that the view's
// one queue of deferred work holds it. The canvas view implements it; the
// items find it by a cast of the first view of their scene.

#include <functional>

class QGraphicsScene;
class QObject;

namespace quorvel::ui {

class ItemFollowUps {
 public:
  virtual ~ItemFollowUps() = default;
  // The view showing `scene` that takes follow-ups, or null (no scene, no
  // view, or a view of another kind).
  static ItemFollowUps* of(const QGraphicsScene* scene);

  // `work` at the next turn, before its repaint; the follow-ups asked run in
  // the order asked. With a `guard`, dropped once the guard is gone.
  virtual void follow_up(QObject* guard, std::function<void()> work) = 0;
};

}  // namespace quorvel::ui
