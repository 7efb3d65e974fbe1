#pragma once
// What a canvas item defers, asked of the canvas it stands on, so that the
// canvas's one queue (IdleWork) holds it and idle_work_pending() sees it.
// Implemented by the canvas view; found by a cast of the first view of the
// item's scene. An item on no canvas does its follow-up at once.

#include <functional>

#include "ui/common/item_follow_ups.h"

class QGraphicsItem;
class QGraphicsScene;
class QObject;

namespace quorvel::ui {

class ConnectionUI;

class CanvasItemWork : public ItemFollowUps {
 public:
  // The canvas showing `scene`, or null (no scene, or a view of another kind).
  static CanvasItemWork* of(const QGraphicsScene* scene);
  // `work` through the canvas of `scene`, or at once without one.
  static void follow_up_on(const QGraphicsScene* scene, QObject* guard, std::function<void()> work);
  // `item` (alive while `guard` is), let go of by its owner (out of the
  // scene, or hidden in it), deleted at a later turn (the call that retires
  // it may come from its own event handlers): by the canvas showing
  // `scene`, at its queue's next turn or when the canvas goes, whichever
  // comes first; on no canvas from the event loop, or when `scene` goes
  // if it goes first.
  static void retire_on(QGraphicsScene* scene, QGraphicsItem& item, QObject& guard);

  // (follow_up, from ItemFollowUps: `work` at the next turn, in the order
  // asked.)

  // `wire` routed once its nodes have settled, with the other wires waiting
  // then: each once however often it asks, one batch SETTLE_MS after the
  // first wire of it asked.
  virtual void route_when_settled(ConnectionUI& wire) = 0;
  // `wire` waits no more (it was routed otherwise or leaves the canvas).
  virtual void forget_wire(const ConnectionUI& wire) = 0;
  virtual bool wire_waits(const ConnectionUI& wire) const = 0;
  // `item` the canvas's to delete (see retire_on); each once.
  virtual void retire(QGraphicsItem& item, QObject& guard) = 0;
};

}  // namespace quorvel::ui
