#pragma once
// A row or a column of layout items, placed exactly where a
// QGraphicsLinearLayout of the same items, stretches, spacing and margins
// places them: the arithmetic is Qt's own, done by a QGraphicsLinearLayout of
// that arrangement lent for each computation (one per arrangement, shared by
// every layout so arranged), whose stand-in items report the real items'
// sizes and hand their places on. A QGraphicsLinearLayout keeps an engine,
// its caches and a hidden widget of its own to ask the style about (several
// kB, nine layouts a node item); this keeps its items.
//
// The operations are QGraphicsLinearLayout's, with its meanings: an insert's
// index counts stretches, count(), itemAt() and removeAt() count items only.
// Going, the layout lets its items go without asking for a relayout (the
// widget it lays out is going too, or has another layout).

#include <QGraphicsLayout>
#include <cstdint>
#include <vector>

namespace quorvel::ui {

class LinearLayout : public QGraphicsLayout {
 public:
  explicit LinearLayout(Qt::Orientation orientation = Qt::Horizontal, QGraphicsLayoutItem* parent = nullptr);
  ~LinearLayout() override;
  LinearLayout(const LinearLayout&) = delete;
  LinearLayout& operator=(const LinearLayout&) = delete;

  Qt::Orientation orientation() const { return orientation_; }
  void addItem(QGraphicsLayoutItem* item) { insertItem(-1, item); }
  void insertItem(int index, QGraphicsLayoutItem* item);
  void addStretch(int stretch = 1) { insertStretch(-1, stretch); }
  void insertStretch(int index, int stretch = 1);
  void removeItem(QGraphicsLayoutItem* item);
  // A spacing below 0 is refused, as QGraphicsLinearLayout refuses it; until
  // one is set, the style's.
  void setSpacing(qreal spacing);
  qreal spacing() const;

  int count() const override;
  QGraphicsLayoutItem* itemAt(int index) const override;
  void removeAt(int index) override;
  void setGeometry(const QRectF& rect) override;
  QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;
  void invalidate() override;

  // The widget laid out is going: changes from now on ask for no relayout
  // (a request posted to an object that goes makes it scan the thread's
  // whole queue of posted events as it dies), here and in the layouts
  // inside.
  void hold_relayout_requests();

  // Each arrangement's lent QGraphicsLinearLayouts (the benchmarks read it).
  static int lent_layout_count();
  // What computes for a layout (linear_layout.cpp).
  class Lent;

 private:
  // An item, or a stretch (no item) with its factor.
  struct Entry {
    QGraphicsLayoutItem* item = nullptr;
    int stretch = 0;
  };
  // The lent layout of this arrangement, given this layout's items, margins
  // and state (kept as it is while this layout has not changed since).
  Lent& lent() const;
  void release(Lent& lent) const;
  void changed() { state_ = next_state(); }
  static std::uint64_t next_state();

  std::vector<Entry> entries_;
  Qt::Orientation orientation_;
  qreal spacing_ = -1;
  bool requests_held_ = false;
  // Changes with every change of the items and at every invalidation (a
  // relayout asks for one, as QGraphicsLinearLayout drops its engine's
  // sizes there): a lent layout last given this state has them as they are.
  std::uint64_t state_;
};

}  // namespace quorvel::ui
