/*
 * Reaches the follow-up interface by a dynamic cast, since QGraphicsView itself does not derive
 * from it.
 */
#include "ui/common/item_follow_ups.h"

#include <QGraphicsScene>
#include <QGraphicsView>

namespace quorvel::ui {

ItemFollowUps* ItemFollowUps::of(const QGraphicsScene* scene) {
  if (!scene) return nullptr;
  const auto views = scene->views();
  return views.isEmpty() ? nullptr : dynamic_cast<ItemFollowUps*>(views.first());
}

}  // namespace quorvel::ui
