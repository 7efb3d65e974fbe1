// The process-wide dropdown list: size and opening scroll position, pointer
// rows, choosing by pointer and keys, the scroll bar, and presses outside.

#include "ui/node_widgets/dropdown_popup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "../ui_test_support.h"
#include "test_support.h"

namespace quorvel::ui {
namespace {

// The number in each label is its index, so numbered(3) is "item 0", "item 1", "item 2", and a
// chosen text tells which row was hit.
QStringList numbered(int n) {
  QStringList items;
  for (int i = 0; i < n; ++i) items << QString("item %1").arg(i);
  return items;
}

// In screen coordinates. It covers y 100 to 123, so a list opened below it starts on the anchor's
// last pixel row.
const QRect ANCHOR(100, 100, 150, 24);

// The fixture's callback stores both the chosen text and the state of the popup at the moment of
// the call, so the tests can check the order of hiding, updating and calling, not just the
// outcome.
class DropdownPopupTest : public ::testing::Test {
 protected:
  void SetUp() override { popup = get_dropdown_popup(); }
  // The popup is shared by the whole process, so a list left open by one test would still be
  // showing when the next one starts.
  void TearDown() override { popup->hide(); }

  // A negative current passes the text "none", which is not in the list; this is how the tests
  // reach the case of an unknown current value.
  void open(int n, int current, bool record = true) {
    const QStringList items = numbered(n);
    popup->open(ANCHOR, items, current >= 0 ? items[current] : QString("none"),
                record ? DropdownPopup::Callback([this](const QString& value) {
                  chosen.push_back(value);
                  // Sampled inside the callback, because after the choice is over the popup is
                  // hidden either way and the order could no longer be seen.
                  hidden_when_called = !popup->isVisible();
                  current_when_called = popup->current();
                })
                       : DropdownPopup::Callback());
  }
  // The event goes straight to the popup at x 20 and the given y, in the popup's own coordinates,
  // without moving the real pointer. A move carries no pressed button, so it can only hover.
  void send_mouse(QEvent::Type type, double y, Qt::MouseButton button = Qt::NoButton) {
    const QPointF local(20, y);
    QMouseEvent event(type, local, popup->mapToGlobal(local), button,
                      type == QEvent::MouseMove ? Qt::NoButton : button, Qt::NoModifier);
    QApplication::sendEvent(popup, &event);
  }
  void key(Qt::Key key) { QTest::keyClick(popup, key); }

  DropdownPopup* popup = nullptr;
  std::vector<QString> chosen;
  bool hidden_when_called = false;
  QString current_when_called;
};

TEST_F(DropdownPopupTest, OneProcessWidePopup) { EXPECT_EQ(get_dropdown_popup(), popup); }

// Rows are 26 pixels high with an inset of 2 above and below, and at most 12 show: 5 items give 5
// * 26 + 4 = 134, and 12 or more give 316. The opening offset puts the current item six rows down
// where it can: item 20 of 40 gives 14, item 39 would give 33 but stops at 40 - 12 = 28.
TEST_F(DropdownPopupTest, OpeningSizesPlacesAndScrollsToTheCurrentItem) {
  struct Case {
    int n, current;
    int height, offset;
    bool scrolls;
  };
  for (const Case& c : std::vector<Case>{{1, 0, 30, 0, false},
                                         {5, 4, 134, 0, false},
                                         {12, 11, 316, 0, false},
                                         {13, 0, 316, 0, true},
                                         {40, 0, 316, 0, true},
                                         {40, 20, 316, 14, true},
                                         {40, 39, 316, 28, true},
                                         {40, -1, 316, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " items, current " << c.current);
    open(c.n, c.current);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->height(), c.height);
    EXPECT_EQ(popup->scroll_offset(), c.offset);
    // An unknown current value highlights the first row instead of none.
    EXPECT_EQ(popup->hovered_index(), std::max(0, c.current));
    // The popup overlaps the anchor by one pixel: 100 + 24 - 1 = 123.
    EXPECT_EQ(popup->pos(), QPoint(ANCHOR.left(), ANCHOR.top() + ANCHOR.height() - 1));
    // The last label carries the largest number, so it stands in for the widest text; 24 pixels of
    // padding are added to it.
    const int widest = QFontMetrics(popup->font()).horizontalAdvance(numbered(c.n).last()) + 24;
    // The list is never narrower than the anchor. The 10 pixels for the scroll bar are added after
    // that comparison, so they widen the popup and take nothing from the rows.
    EXPECT_EQ(popup->width(), std::max(ANCHOR.width(), widest) + (c.scrolls ? 10 : 0));
    EXPECT_EQ(!popup->scrollbar()->isHidden(), c.scrolls);
    if (c.scrolls) {
      EXPECT_EQ(popup->scrollbar()->value(), c.offset);
      // The bar counts in rows, not pixels, so its value can be compared with the scroll offset
      // directly.
      EXPECT_EQ(popup->scrollbar()->maximum(), c.n - 12);
      EXPECT_EQ(popup->scrollbar()->pageStep(), 12);
      EXPECT_EQ(popup->scrollbar()->geometry(), QRect(popup->width() - 10, 2, 8, popup->height() - 4));
    }
  }
}

// An empty list is refused before anything is touched: the list already open keeps its items, its
// current value and its place on the screen.
TEST_F(DropdownPopupTest, EmptyListChangesNothing) {
  open(3, 1);
  popup->open(QRect(0, 0, 10, 10), {}, "x", [this](const QString& v) { chosen.push_back(v); });
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->items(), numbered(3));
  EXPECT_EQ(popup->current(), "item 1");
}

// The index is floor((y - 2) / 26) plus the offset. Rounding down matters above the first row: y
// 1.9 gives -1, where cutting off the fraction would give row 0. In a scrolled list the insets
// belong to the neighbouring hidden rows: with offset 10, y 0 gives 9 and y 314 gives 12 + 10 =
// 22, and both can be chosen.
TEST_F(DropdownPopupTest, PointerRowsIncludeTheInsetsAndIgnoreRowsOutsideTheList) {
  struct Case {
    int n, offset;
    double y;
    int index;
  };
  for (const Case& c : std::vector<Case>{{5, 0, 0, -1},
                                         {5, 0, 1.9, -1},
                                         {5, 0, 2, 0},
                                         {5, 0, 27.9, 0},
                                         {5, 0, 28, 1},
                                         {5, 0, 132, 5},
                                         {30, 10, 0, 9},
                                         {30, 10, 314, 22},
                                         {30, 18, 314, 30}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " items, offset " << c.offset << ", y " << c.y);
    open(c.n, 0);
    popup->scrollbar()->setValue(c.offset);
    // The bar limits values to its own range, so this makes sure that the offset in the table was
    // really reached before rows are computed from it.
    ASSERT_EQ(popup->scroll_offset(), c.offset);
    EXPECT_EQ(popup->_y_to_index(c.y), c.index);
    // A press there chooses that entry when it is one of the list's.
    chosen.clear();
    send_mouse(QEvent::MouseButtonPress, c.y, Qt::LeftButton);
    // Only an index within the list chooses. Index -1, or one equal to the item count such as 5 of
    // 5 or 30 of 30, leaves the popup open and calls nobody.
    if (c.index >= 0 && c.index < c.n) {
      ASSERT_EQ(chosen.size(), 1u);
      EXPECT_EQ(chosen[0], QString("item %1").arg(c.index));
      EXPECT_FALSE(popup->isVisible());
    } else {
      EXPECT_TRUE(chosen.empty());
      EXPECT_TRUE(popup->isVisible());
    }
  }
}

// y 85 is in row 3. y 1 maps to -1 and y 133 to 5, both outside the five items, and the highlight
// then stays where it was instead of being cleared.
TEST_F(DropdownPopupTest, HoverFollowsThePointerAndStaysOnIgnoredBands) {
  open(5, 0);
  send_mouse(QEvent::MouseMove, 2 + 26 * 3 + 5);
  EXPECT_EQ(popup->hovered_index(), 3);
  send_mouse(QEvent::MouseMove, 1);  // above the first row
  EXPECT_EQ(popup->hovered_index(), 3);
  send_mouse(QEvent::MouseMove, 133);  // below the last row
  EXPECT_EQ(popup->hovered_index(), 3);
  EXPECT_TRUE(chosen.empty());
}

// By the time the callback runs, the popup is hidden, and its current value is already the new
// one. The callback is dropped as well, so one opening reports at most one choice.
TEST_F(DropdownPopupTest, AnyButtonChoosesAfterHidingAndCallsOnce) {
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(button);
    chosen.clear();
    open(5, 0);
    send_mouse(QEvent::MouseButtonPress, 2 + 26 * 2 + 1, button);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], "item 2");
    EXPECT_TRUE(hidden_when_called);
    EXPECT_EQ(current_when_called, "item 2");
    EXPECT_FALSE(popup->has_callback());
    // The callback is gone: a further choice reaches nobody.
    popup->_select("item 1");
    EXPECT_EQ(chosen.size(), 1u);
    EXPECT_EQ(popup->current(), "item 1");
  }
}

// The highlight stops at both ends and does not wrap. With offset 0 rows 0 to 11 are visible, so
// eleven presses of Down reach row 11 without scrolling and the twelfth moves the window by one.
TEST_F(DropdownPopupTest, KeysMoveTheHighlightScrollAndChoose) {
  open(30, 0);
  key(Qt::Key_Up);
  EXPECT_EQ(popup->hovered_index(), 0);
  for (int i = 0; i < 11; ++i) key(Qt::Key_Down);
  EXPECT_EQ(popup->hovered_index(), 11);
  EXPECT_EQ(popup->scroll_offset(), 0);
  key(Qt::Key_Down);  // past the last visible row: one row down
  EXPECT_EQ(popup->hovered_index(), 12);
  EXPECT_EQ(popup->scroll_offset(), 1);
  EXPECT_EQ(popup->scrollbar()->value(), 1);
  key(Qt::Key_Return);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], "item 12");
  EXPECT_FALSE(popup->isVisible());

  // Opens on the last of three items, so Down has nowhere to go and the highlight stays at 2.
  open(3, 2);
  key(Qt::Key_Down);
  EXPECT_EQ(popup->hovered_index(), 2);
  key(Qt::Key_Enter);
  EXPECT_EQ(chosen.back(), "item 2");

  // Return right after opening with an unknown current value: the first item.
  open(3, -1);
  key(Qt::Key_Return);
  EXPECT_EQ(chosen.back(), "item 0");
}

// Escape must also leave no trace of the first callback: after the second opening a choice reaches
// only the second receiver, and the first list stays empty.
TEST_F(DropdownPopupTest, EscapeClosesWithoutACallAndTheNextOpenUsesOnlyItsOwnCallback) {
  open(5, 1);
  key(Qt::Key_Escape);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_TRUE(chosen.empty());
  std::vector<QString> second;
  popup->open(ANCHOR, numbered(5), "item 1", [&](const QString& v) { second.push_back(v); });
  key(Qt::Key_Return);
  EXPECT_TRUE(chosen.empty());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], "item 1");
}

// The window covers offset to offset + 11. An index above it becomes the new offset, as 3 does
// from offset 5. An index below it becomes the last visible row: 17 gives 17 - 11 = 6. At offset 5
// index 16 is still visible, so nothing moves. The bar has to follow each time.
TEST_F(DropdownPopupTest, EnsureVisibleMovesTheWindowOnlyWhenNeeded) {
  struct Case {
    int offset, idx, expected;
  };
  for (const Case& c : std::vector<Case>{{0, 12, 1}, {1, 13, 2}, {5, 3, 3}, {5, 16, 5}, {5, 17, 6}, {0, 29, 18}}) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << ", idx " << c.idx);
    open(30, 0);
    popup->scrollbar()->setValue(c.offset);
    popup->_ensure_visible(c.idx);
    EXPECT_EQ(popup->scroll_offset(), c.expected);
    EXPECT_EQ(popup->scrollbar()->value(), c.expected);
  }
}

// Scrolling by the bar leaves the highlighted index alone, even when that row leaves the window:
// row 4 stays highlighted while the first visible row is 7.
TEST_F(DropdownPopupTest, ScrollBarMovesTheListButNotTheHover) {
  open(30, 0);
  send_mouse(QEvent::MouseMove, 2 + 26 * 4);
  ASSERT_EQ(popup->hovered_index(), 4);
  popup->scrollbar()->setValue(7);
  EXPECT_EQ(popup->scroll_offset(), 7);
  EXPECT_EQ(popup->hovered_index(), 4);
  // A wheel over the rows does not scroll.
  const QPointF at(20, 40);
  QWheelEvent wheel(at, popup->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(popup, &wheel);
  EXPECT_EQ(popup->scroll_offset(), 7);
}

// A filter that returns true stops the event. A press on the anchor is stopped there, so the click
// that closes the list does not also act on the widget below it; a press elsewhere closes the list
// and still reaches its target.
TEST_F(DropdownPopupTest, PressOutsideClosesWithoutAChoiceAndIsSwallowedOnlyOnTheAnchor) {
  struct Case {
    QPoint global;
    bool consumed;
  };
  for (const Case& c : std::vector<Case>{{ANCHOR.topLeft() + QPoint(5, 5), true}, {QPoint(900, 900), false}}) {
    open(5, 0);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(c.global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Stands for any object other than the popup; the global position decides what happens to the
    // press.
    QObject target;
    EXPECT_EQ(popup->eventFilter(&target, &press), c.consumed);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_TRUE(chosen.empty());
  }
  // A press inside the popup goes on to it.
  open(5, 0);
  const QPointF inside = popup->mapToGlobal(QPointF(10, 10));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), inside, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  EXPECT_FALSE(popup->eventFilter(popup, &press));
  EXPECT_TRUE(popup->isVisible());
}

TEST_F(DropdownPopupTest, CurrentRowIsFilledAndTheHoveredRowTinted) {
  open(5, 1);
  send_mouse(QEvent::MouseMove, 2 + 26 * 3 + 5);
  const QImage picture = testing::render_alone(popup);
  // Samples the vertical middle of a row, 6 pixels from the right edge. Row 1 is read at y 2 + 26
  // + 13 = 41.
  auto row_pixel = [&](int row) { return picture.pixelColor(popup->width() - 6, 2 + 26 * row + 13); };
  EXPECT_EQ(row_pixel(1), QColor(DropdownPopup::SELECT_BG));
  const QColor hovered = row_pixel(3);
  const QColor plain = row_pixel(2);
  EXPECT_EQ(plain, QColor(DropdownPopup::BG));
  // The tint is tested only as a difference from the plain background, with more blue, so its
  // exact strength can change without breaking this test.
  EXPECT_NE(hovered, plain);
  EXPECT_GT(hovered.blue(), plain.blue());
  // The hovered current row keeps the current look.
  send_mouse(QEvent::MouseMove, 2 + 26 * 1 + 5);
  EXPECT_EQ(testing::render_alone(popup).pixelColor(popup->width() - 6, 2 + 26 + 13), QColor(DropdownPopup::SELECT_BG));
}

}  // namespace
}  // namespace quorvel::ui
