#include "ui/graph/linear_layout.h"

#include <QCoreApplication>
#include <QGraphicsLinearLayout>
#include <QPointer>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "foundation/diagnostic_line.h"

namespace quorvel::ui {

namespace {

// In a lent layout, for one item of the layout it computes for: reports the
// item's sizes and policy, and keeps the place it is given.
class StandIn : public QGraphicsLayoutItem {
 public:
  void bind(QGraphicsLayoutItem* target) {
    target_ = target;
    placed_ = false;
    setSizePolicy(target->sizePolicy());
    // The sizes kept from the item before are not this item's.
    updateGeometry();
  }
  void unplace() { placed_ = false; }
  QGraphicsLayoutItem* target() const { return target_; }
  bool placed() const { return placed_; }
  const QRectF& place() const { return place_; }

  void setGeometry(const QRectF& rect) override {
    QGraphicsLayoutItem::setGeometry(rect);
    // What the engine hands the item, before the item's own bounds.
    place_ = rect;
    placed_ = true;
  }
  bool isEmpty() const override { return target_ && target_->isEmpty(); }

 protected:
  QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint) const override {
    return target_ ? target_->effectiveSizeHint(which, constraint) : QSizeF();
  }

 private:
  QGraphicsLayoutItem* target_ = nullptr;
  QRectF place_;
  bool placed_ = false;
};

// An arrangement: the orientation, the spacing set (below 0: the style's),
// and each row: 0 for an item, a stretch's factor plus one.
struct Arrangement {
  Qt::Orientation orientation;
  qreal spacing;
  std::vector<int> rows;
  bool operator==(const Arrangement&) const = default;
};

struct ArrangementHash {
  size_t operator()(const Arrangement& arrangement) const {
    size_t hash = std::hash<int>()(int(arrangement.orientation)) ^ (std::hash<qreal>()(arrangement.spacing) << 1);
    for (int row : arrangement.rows) hash = hash * 31 + std::hash<int>()(row);
    return hash;
  }
};

}  // namespace

class LinearLayout::Lent {
 public:
  explicit Lent(const Arrangement& arrangement) : layout(arrangement.orientation) {
    if (arrangement.spacing >= 0) layout.setSpacing(arrangement.spacing);
    for (int row : arrangement.rows) {
      if (row > 0) {
        layout.addStretch(row - 1);
        continue;
      }
      stand_ins.push_back(std::make_unique<StandIn>());
      layout.addItem(stand_ins.back().get());
    }
  }

  // Declared before the layout: the layout lets them go before they go.
  std::vector<std::unique_ptr<StandIn>> stand_ins;
  QGraphicsLinearLayout layout;
  bool in_use = false;
  // The layout it was last given, in which state.
  const LinearLayout* owner = nullptr;
  std::uint64_t state = 0;
};

namespace {

// The lent layouts by arrangement, with the application (what they hold,
// the style's hidden widget among it, goes before the application does).
class LentLayouts : public QObject {
 public:
  std::unordered_map<Arrangement, std::vector<std::unique_ptr<LinearLayout::Lent>>, ArrangementHash> by_arrangement;
};

LentLayouts& lent_layouts() {
  static QPointer<LentLayouts> layouts;
  if (!layouts) {
    layouts = new LentLayouts();
    if (QCoreApplication* app = QCoreApplication::instance()) layouts->setParent(app);
  }
  return *layouts;
}

}  // namespace

LinearLayout::LinearLayout(Qt::Orientation orientation, QGraphicsLayoutItem* parent)
    : QGraphicsLayout(parent), orientation_(orientation), state_(next_state()) {}

LinearLayout::~LinearLayout() {
  // The items go or stay without a relayout asked for: the widget laid out
  // is going too, or takes another layout, which asks for one.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    QGraphicsLayoutItem* item = it->item;
    if (!item) continue;
    item->setParentLayoutItem(nullptr);
    if (item->ownedByLayout()) delete item;
  }
  entries_.clear();
}

std::uint64_t LinearLayout::next_state() {
  static std::uint64_t last = 0;
  return ++last;
}

int LinearLayout::lent_layout_count() {
  int count = 0;
  for (const auto& [arrangement, list] : lent_layouts().by_arrangement) count += int(list.size());
  return count;
}

void LinearLayout::insertItem(int index, QGraphicsLayoutItem* item) {
  if (!item) {
    diagnostic_error() << "LinearLayout::insertItem: cannot insert null item";
    return;
  }
  if (item == this) {
    diagnostic_error() << "LinearLayout::insertItem: cannot insert itself";
    return;
  }
  // Out of the layout it was in (this one too), its items under this
  // layout's widget.
  addChildLayoutItem(item);
  if (index < 0 || size_t(index) > entries_.size()) index = int(entries_.size());
  entries_.insert(entries_.begin() + index, Entry{item, 0});
  invalidate();
}

void LinearLayout::insertStretch(int index, int stretch) {
  if (index < 0 || size_t(index) > entries_.size()) index = int(entries_.size());
  entries_.insert(entries_.begin() + index, Entry{nullptr, stretch});
  invalidate();
}

void LinearLayout::removeItem(QGraphicsLayoutItem* item) {
  int index = 0;
  for (const Entry& entry : entries_) {
    if (!entry.item) continue;
    if (entry.item == item) {
      removeAt(index);
      return;
    }
    ++index;
  }
}

void LinearLayout::setSpacing(qreal spacing) {
  if (spacing < 0) {
    diagnostic_error() << "LinearLayout::setSpacing: invalid spacing " << spacing;
    return;
  }
  spacing_ = spacing;
  invalidate();
}

qreal LinearLayout::spacing() const {
  if (spacing_ >= 0) return spacing_;
  Lent& computing = lent();
  const qreal spacing = computing.layout.spacing();
  release(computing);
  return spacing;
}

int LinearLayout::count() const {
  int items = 0;
  for (const Entry& entry : entries_) items += entry.item ? 1 : 0;
  return items;
}

QGraphicsLayoutItem* LinearLayout::itemAt(int index) const {
  if (index >= 0)
    for (const Entry& entry : entries_)
      if (entry.item && index-- == 0) return entry.item;
  diagnostic_error() << "LinearLayout::itemAt: invalid index " << index;
  return nullptr;
}

void LinearLayout::removeAt(int index) {
  int at = index;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!it->item || at-- != 0) continue;
    QGraphicsLayoutItem* item = it->item;
    entries_.erase(it);
    item->setParentLayoutItem(nullptr);
    invalidate();
    return;
  }
  diagnostic_error() << "LinearLayout::removeAt: invalid index " << index;
}

void LinearLayout::invalidate() {
  changed();
  if (!requests_held_) QGraphicsLayout::invalidate();
}

void LinearLayout::hold_relayout_requests() {
  requests_held_ = true;
  for (const Entry& entry : entries_)
    if (auto* inside = dynamic_cast<LinearLayout*>(entry.item)) inside->hold_relayout_requests();
}

LinearLayout::Lent& LinearLayout::lent() const {
  Arrangement arrangement{orientation_, spacing_, {}};
  arrangement.rows.reserve(entries_.size());
  for (const Entry& entry : entries_) arrangement.rows.push_back(entry.item ? 0 : entry.stretch + 1);
  auto& list = lent_layouts().by_arrangement[arrangement];
  Lent* chosen = nullptr;
  // One given this layout as it is needs nothing; else any free one, or a
  // new one (a layout inside another of the same arrangement computes while
  // the other's is lent).
  for (const auto& each : list)
    if (!each->in_use && each->owner == this && each->state == state_) chosen = each.get();
  if (!chosen)
    for (const auto& each : list)
      if (!each->in_use) {
        chosen = each.get();
        break;
      }
  if (!chosen) {
    list.push_back(std::make_unique<Lent>(arrangement));
    chosen = list.back().get();
  }
  chosen->in_use = true;
  if (chosen->owner != this || chosen->state != state_) {
    size_t next = 0;
    for (const Entry& entry : entries_)
      if (entry.item) chosen->stand_ins[next++]->bind(entry.item);
    chosen->layout.invalidate();
    chosen->owner = this;
    chosen->state = state_;
  }
  // As this layout has them now (the style's, by where the layout sits).
  qreal left = 0, top = 0, right = 0, bottom = 0;
  getContentsMargins(&left, &top, &right, &bottom);
  chosen->layout.setContentsMargins(left, top, right, bottom);
  return *chosen;
}

void LinearLayout::release(Lent& lent) const { lent.in_use = false; }

QSizeF LinearLayout::sizeHint(Qt::SizeHint which, const QSizeF& constraint) const {
  Lent& computing = lent();
  const QSizeF size = computing.layout.sizeHint(which, constraint);
  release(computing);
  return size;
}

void LinearLayout::setGeometry(const QRectF& rect) {
  QGraphicsLayout::setGeometry(rect);
  Lent& computing = lent();
  for (const auto& stand_in : computing.stand_ins) stand_in->unplace();
  computing.layout.setGeometry(geometry());
  // Placed once the lent layout is free again: an item placed may lay out
  // a layout of the same arrangement.
  std::vector<std::pair<QGraphicsLayoutItem*, QRectF>> places;
  places.reserve(computing.stand_ins.size());
  for (const auto& stand_in : computing.stand_ins)
    if (stand_in->placed()) places.emplace_back(stand_in->target(), stand_in->place());
  release(computing);
  for (const auto& [item, place] : places) item->setGeometry(place);
}

}  // namespace quorvel::ui
