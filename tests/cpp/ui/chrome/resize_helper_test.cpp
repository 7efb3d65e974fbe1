/*
 * Checks how mouse positions near the border of a frameless 800 by 600 window become cursor shapes
 * and system resizes. install() puts a helper on the window and swaps its resize callback for one
 * that records the edges, so no real resize begins. send() delivers a made-up event synchronously,
 * after which a press the helper consumed shows up in resizes and one it let through in the
 * widget's press count.
 */
#include "ui/chrome/resize_helper.h"

#include <QMouseEvent>
#include <QTest>

#include "test_support.h"

namespace quorvel::testing {
namespace {

using ui::ResizeHelper;

// Counts the mouse events that reach it.
class Watched : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;
  int moves = 0;

 protected:
  // The base handler is not called, so the event stays accepted and Qt does not pass it on to a
  // parent, which would count it too.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

class ResizeHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changing window flags hides a widget, so this comes before show().
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setGeometry(50, 60, 800, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // With no targets given, the helper watches the window itself. The callback returns true to
  // report that a resize began.
  ResizeHelper* install(QList<QWidget*> targets = {}, int width = 8) {
    auto* helper = new ResizeHelper(&window, targets, width);
    helper->start_system_resize = [this](Qt::Edges edges) {
      resizes.push_back(edges);
      return true;
    };
    return helper;
  }

  static bool send(QWidget* to, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent event(type, QPointF(pos), QPointF(to->mapToGlobal(pos)), button,
                      type == QEvent::MouseMove ? Qt::MouseButtons() : Qt::MouseButtons(button),
                      Qt::NoModifier);
    QCoreApplication::sendEvent(to, &event);
    return event.isAccepted();
  }

  Qt::CursorShape cursor_after_move(QWidget* on, QPoint pos) {
    send(on, QEvent::MouseMove, pos);
    return window.cursor().shape();
  }

  Watched window;
  std::vector<Qt::Edges> resizes;
};

TEST_F(ResizeHelperTest, CursorFollowsTheBands) {
  install();
  // Without tracking, Qt sends moves only while a button is held, and hovering would not change
  // the cursor.
  EXPECT_TRUE(window.hasMouseTracking());
  struct Case {
    QPoint pos;
    Qt::CursorShape shape;
  };
  // At width 8 the left and top bands take coordinates below 8, while the right and bottom ones
  // need more than 800 - 8 = 792 and 600 - 8 = 592, so 792 still gives the arrow and 793 does not.
  // Being in two bands gives a diagonal cursor, and -5, outside the window, counts as left.
  const Case cases[] = {
      {{7, 300}, Qt::SizeHorCursor},     {{8, 300}, Qt::ArrowCursor},
      {{792, 300}, Qt::ArrowCursor},     {{793, 300}, Qt::SizeHorCursor},
      {{3, 3}, Qt::SizeFDiagCursor},     {{795, 595}, Qt::SizeFDiagCursor},
      {{795, 3}, Qt::SizeBDiagCursor},   {{3, 595}, Qt::SizeBDiagCursor},
      {{400, 3}, Qt::SizeVerCursor},     {{400, 595}, Qt::SizeVerCursor},
      {{400, 7}, Qt::SizeVerCursor},     {{400, 8}, Qt::ArrowCursor},
      {{400, 592}, Qt::ArrowCursor},     {{400, 593}, Qt::SizeVerCursor},
      {{-5, 300}, Qt::SizeHorCursor},    {{400, 300}, Qt::ArrowCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pos.x() << "," << c.pos.y());
    EXPECT_EQ(cursor_after_move(&window, c.pos), c.shape);
  }
  EXPECT_GT(window.moves, 0);  // moves are never consumed
  EXPECT_EQ(window.moves, int(std::size(cases)));
}

TEST_F(ResizeHelperTest, LeftPressInABandStartsTheSystemResizeAndIsConsumed) {
  install();
  send(&window, QEvent::MouseButtonPress, {3, 300}, Qt::LeftButton);
  send(&window, QEvent::MouseButtonPress, {3, 3}, Qt::LeftButton);
  ASSERT_EQ(resizes.size(), 2u);
  EXPECT_EQ(resizes[0], Qt::Edges(Qt::LeftEdge));
  EXPECT_EQ(resizes[1], Qt::Edges(Qt::LeftEdge | Qt::TopEdge));
  EXPECT_EQ(window.presses, 0);

  send(&window, QEvent::MouseButtonPress, {3, 300}, Qt::RightButton);
  send(&window, QEvent::MouseButtonPress, {3, 300}, Qt::MiddleButton);
  send(&window, QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
  EXPECT_EQ(resizes.size(), 2u);
  EXPECT_EQ(window.presses, 3);
}

TEST_F(ResizeHelperTest, EdgeDecisions) {
  ResizeHelper* helper = install();
  EXPECT_EQ(helper->targets(), QList<QWidget*>{&window});
  EXPECT_EQ(helper->_get_edge(&window, {400, 300}), std::nullopt);
  EXPECT_EQ(helper->_get_edge(&window, {799, 599}), Qt::Edges(Qt::RightEdge | Qt::BottomEdge));

  // At 12 wide the bands overlap: 6 is below 8 and also above 12 - 8 = 4.
  window.resize(12, 600);
  EXPECT_EQ(helper->_get_edge(&window, {6, 300}), Qt::Edges(Qt::LeftEdge));  // left wins
}

TEST_F(ResizeHelperTest, ChildTargetsMapIntoWindowCoordinates) {
  auto* right_panel = new Watched(&window);
  right_panel->setGeometry(600, 0, 200, 600);
  auto* inner = new Watched(&window);
  inner->setGeometry(200, 200, 100, 100);
  right_panel->show();
  inner->show();
  ResizeHelper* helper = install({right_panel, inner});
  EXPECT_TRUE(right_panel->hasMouseTracking());
  EXPECT_FALSE(window.hasMouseTracking());

  // The panel starts at x 600, so its 193 is the window's 793, inside the right band, and 192 is
  // 792, just outside.
  EXPECT_EQ(helper->_get_edge(right_panel, {193, 300}), Qt::Edges(Qt::RightEdge));
  EXPECT_EQ(helper->_get_edge(right_panel, {192, 300}), std::nullopt);
  for (QPoint p : {QPoint(0, 0), QPoint(99, 99), QPoint(50, 50)})
    EXPECT_EQ(helper->_get_edge(inner, p), std::nullopt);

  send(right_panel, QEvent::MouseButtonPress, {195, 300}, Qt::LeftButton);
  ASSERT_EQ(resizes.size(), 1u);
  EXPECT_EQ(resizes[0], Qt::Edges(Qt::RightEdge));
  EXPECT_EQ(right_panel->presses, 0);

  // The window itself is not watched now.
  send(&window, QEvent::MouseButtonPress, {3, 300}, Qt::LeftButton);
  EXPECT_EQ(resizes.size(), 1u);
  EXPECT_EQ(window.presses, 1);
  // A null event will do here, because an unwatched object gets false without the event being
  // read.
  EXPECT_FALSE(helper->eventFilter(&window, nullptr));
}

}  // namespace
}  // namespace quorvel::testing
