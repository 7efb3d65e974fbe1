/*
 * Checks the window's title bar: its layout, how presses and buttons act on the window, and what
 * the buttons paint. The fixture puts the bar in a real frameless window and replaces the call
 * that starts a system move with a counter. Clicks and events then go to the bar, and the tests
 * read the result from the window's state. The button tests need no window: they set role, hover
 * and down by hand, render the button to an image and probe its pixels.
 */
#include "ui/shell/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "../ui_test_support.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::CustomTitleBar;
using ui::WindowButton;

class TitleBarTest : public ::testing::Test {
 protected:
  // The bar has no layout to place it, so its geometry is set by hand. The seam is replaced before
  // any event is sent, and returning true reports a move that started.
  void SetUp() override {
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.resize(900, 600);
    bar = new CustomTitleBar(&window);
    bar->setGeometry(0, 0, 900, 40);
    bar->start_system_move = [this] {
      ++moves;
      return true;
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // The same button is given as the cause and as the one held, which is right for presses and
  // double clicks. The default position lies in the middle of the height, far from the logo on the
  // left and the buttons on the right.
  void mouse(QEvent::Type type, Qt::MouseButton button, QPoint pos = {300, 20}) {
    QMouseEvent event(type, QPointF(pos), QPointF(bar->mapToGlobal(pos)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &event);
  }

  // Parent of the bar, which it deletes with itself; the plain pointer below needs no cleanup.
  QWidget window;
  CustomTitleBar* bar = nullptr;
  int moves = 0;
};

TEST_F(TitleBarTest, RowHoldsLogoMenuWidgetsAndTheThreeButtons) {
  EXPECT_EQ(bar->height(), 40);
  ASSERT_EQ(bar->main_layout()->count(), 2);
  EXPECT_EQ(bar->main_layout()->itemAt(0)->widget(), bar->icon_label());
  EXPECT_EQ(bar->main_layout()->itemAt(1)->layout(), bar->control_layout());
  EXPECT_EQ(bar->control_layout()->itemAt(0)->widget(), bar->btn_min());
  EXPECT_EQ(bar->control_layout()->itemAt(1)->widget(), bar->btn_max());
  EXPECT_EQ(bar->control_layout()->itemAt(2)->widget(), bar->btn_close());
  EXPECT_EQ(bar->main_layout()->contentsMargins(), QMargins(10, 0, 0, 0));
  EXPECT_EQ(bar->main_layout()->spacing(), 10);

  auto* first = new QWidget();
  auto* second = new QWidget();
  // A menu widget goes in directly behind the logo, so the one added last ends up leftmost: after
  // first and second the row is logo, second, first, buttons.
  bar->add_menu_bar_widget(first);
  bar->add_menu_bar_widget(second);
  ASSERT_EQ(bar->main_layout()->count(), 4);
  EXPECT_EQ(bar->main_layout()->itemAt(1)->widget(), second);
  EXPECT_EQ(bar->main_layout()->itemAt(2)->widget(), first);
  EXPECT_EQ(bar->main_layout()->itemAt(3)->layout(), bar->control_layout());
}

TEST_F(TitleBarTest, LeftPressMovesTheWindowOtherButtonsDoNot) {
  mouse(QEvent::MouseButtonPress, Qt::RightButton);
  mouse(QEvent::MouseButtonPress, Qt::MiddleButton);
  EXPECT_EQ(moves, 0);
  mouse(QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_EQ(moves, 1);
  // The logo takes no presses: they reach the bar.
  QTest::mousePress(bar->icon_label(), Qt::LeftButton);
  // One more than before, so the press on the logo started a move of its own.
  EXPECT_EQ(moves, 2);
}

TEST_F(TitleBarTest, MaximiseAndRestoreFollowTheWindowState) {
  mouse(QEvent::MouseButtonDblClick, Qt::RightButton);
  EXPECT_FALSE(window.isMaximized());

  bar->btn_max()->click();
  EXPECT_TRUE(window.isMaximized());
  // The role names what the next click does, so it turns to "restore" once the window is
  // maximised.
  EXPECT_EQ(bar->btn_max()->role, "restore");
  bar->btn_max()->click();
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(bar->btn_max()->role, "max");

  mouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
  EXPECT_TRUE(window.isMaximized());
  EXPECT_EQ(bar->btn_max()->role, "restore");

  // A state change the bar did not make: the next toggle reads the window.
  window.showNormal();
  // Had the bar kept its own flag from the double click, this toggle would try to restore a window
  // that is already normal.
  bar->toggle_max_restore();
  EXPECT_TRUE(window.isMaximized());
}

TEST_F(TitleBarTest, MinimiseAndCloseButtonsActOnTheWindow) {
  bar->btn_min()->click();
  EXPECT_TRUE(window.isMinimized());
  window.showNormal();
  bar->btn_close()->click();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(TitleBarTest, ButtonsSpanTheFullHeightAndTouch) {
  for (WindowButton* b : {bar->btn_min(), bar->btn_max(), bar->btn_close()})
    EXPECT_EQ(b->size(), QSize(46, 40));
  // QRect's right() is the last column inside, so a button starting at 0 ends at 45 and its
  // neighbour must start at 46; adding 1 means neither gap nor overlap.
  EXPECT_EQ(bar->btn_max()->geometry().left(), bar->btn_min()->geometry().right() + 1);
  EXPECT_EQ(bar->btn_close()->geometry().left(), bar->btn_max()->geometry().right() + 1);
}

TEST_F(TitleBarTest, BackgroundComesFromTheMenuBarColour) {
  ThemeEdit theme;
  (*theme)["components"]["main_window"]["menubar"]["background_color"] = "#102030";
  CustomTitleBar themed(&window);
  // The colour is read when the bar is built, so the theme is edited before the constructor runs.
  EXPECT_EQ(themed.styleSheet(), "background-color: #102030;");
  (*theme)["components"]["main_window"]["menubar"].erase("background_color");
  // Without the key the constructor throws and does not choose a colour itself.
  EXPECT_THROW(CustomTitleBar{&window}, ui::theme::ThemeKeyError);
}

// --- painting ---------------------------------------------------------------------

struct Look {
  const char* role;
  bool hover, down;
  QColor background;  // at a corner, away from the glyph
};

TEST(WindowButtonTest, BackgroundByStateAndRole) {
  // Close has its own two reds, while the other roles lay translucent white over the bar, stronger
  // when down (50) than when hovered (30). With neither state set nothing is painted.
  const Look looks[] = {
      {"close", true, false, QColor(232, 17, 35)},
      {"close", false, true, QColor(241, 112, 122)},
      {"close", true, true, QColor(241, 112, 122)},  // down wins over hover
      {"min", true, false, QColor(255, 255, 255, 30)},
      {"max", false, true, QColor(255, 255, 255, 50)},
      {"min", false, false, QColor(0, 0, 0, 0)},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(::testing::Message() << look.role << " hover " << look.hover << " down " << look.down);
    WindowButton button(nullptr, look.role);
    // Sets the attribute Qt uses for hover, so the result does not depend on where the real
    // pointer is.
    button.setAttribute(Qt::WA_UnderMouse, look.hover);
    button.setDown(look.down);
    const QColor corner = render_alone(&button).pixelColor(1, 1);
    EXPECT_EQ(corner.alpha(), look.background.alpha());
    // A fully transparent pixel has no meaningful colour, so the channels are compared only when
    // something was painted.
    if (look.background.alpha() > 0) {
      EXPECT_NEAR(corner.red(), look.background.red(), 2);
      EXPECT_NEAR(corner.green(), look.background.green(), 2);
      EXPECT_NEAR(corner.blue(), look.background.blue(), 2);
    }
  }
  // A button built as "max" keeps its colours when it becomes "restore".
  WindowButton max(nullptr, "max");
  max.role = "restore";
  EXPECT_EQ(max.icon_color, QColor(220, 220, 220));
  EXPECT_EQ(WindowButton(nullptr, "close").icon_color, QColor(255, 255, 255));
}

// The limit of 40 drops the faint fringe of antialiased lines, which would otherwise widen the
// measured area.
bool inked(const QImage& image, int x, int y) { return image.pixelColor(x, y).alpha() > 40; }

// The inked area of a glyph; antialiasing spreads 1-pixel lines on whole
// coordinates over two pixel rows, hence the tolerance.
QRect ink(const QImage& image) {
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (inked(image, x, y)) area |= QRect(x, y, 1, 1);
  return area;
}

void expect_near_rect(const QRect& actual, const QRect& expected, int tolerance = 1) {
  EXPECT_NEAR(actual.left(), expected.left(), tolerance);
  EXPECT_NEAR(actual.top(), expected.top(), tolerance);
  EXPECT_NEAR(actual.right(), expected.right(), tolerance);
  EXPECT_NEAR(actual.bottom(), expected.bottom(), tolerance);
}

TEST(WindowButtonTest, GlyphsByRole) {
  // Neither hovered nor down, so the background is transparent and what remains in the image is
  // the glyph.
  auto glyph = [](const char* role) {
    WindowButton button(nullptr, role);
    return render_alone(&button);
  };
  const QImage min = glyph("min");
  // Compared exactly, unlike the other glyphs: the line is one full row of pixels from x 17 to 26.
  EXPECT_EQ(ink(min), QRect(17, 19, 10, 1));
  EXPECT_EQ(min.pixelColor(20, 19), QColor(220, 220, 220));

  const QImage max = glyph("max");
  expect_near_rect(ink(max), QRect(QPoint(17, 14), QPoint(27, 24)));
  EXPECT_FALSE(inked(max, 21, 19));  // one hollow square

  // Front window from (17, 16), back edges from x 21 on the top and down to y 20.
  const QImage restore = glyph("restore");
  expect_near_rect(ink(restore), QRect(QPoint(17, 14), QPoint(27, 24)));
  // Tells the two shapes apart, since their outer bounds are the same. The front window of
  // "restore" starts two rows lower, which leaves the top left corner empty, and its right edge
  // runs through x 24 or 25, where "max" is hollow. Pixels are tested in pairs because a line may
  // fall on either side of a coordinate.
  EXPECT_TRUE(inked(max, 18, 14) || inked(max, 18, 13));
  EXPECT_FALSE(inked(restore, 18, 14) || inked(restore, 18, 13));
  EXPECT_TRUE(inked(restore, 24, 19) || inked(restore, 25, 19));
  EXPECT_FALSE(inked(max, 24, 19) || inked(max, 25, 19));
  // The right edge of the back window stops at y 20, so this spot below it stays empty.
  EXPECT_FALSE(inked(restore, 27, 23) || inked(restore, 26, 23));

  const QImage close = glyph("close");
  // The pen's square caps reach a little beyond the line ends.
  expect_near_rect(ink(close), QRect(QPoint(18, 15), QPoint(26, 23)), 2);
  EXPECT_TRUE(inked(close, 21, 19) || inked(close, 22, 19));  // the crossing
  // Lies between the upper ends of the two strokes, so it shows a cross and not a filled square.
  EXPECT_FALSE(inked(close, 22, 15));

  const QImage none = glyph("other");
  EXPECT_TRUE(ink(none).isNull());
  // ink() ignores alpha up to 40, so the pixels are also checked one by one: an unknown role must
  // leave no trace at all.
  for (int y = 0; y < none.height(); ++y)
    for (int x = 0; x < none.width(); ++x) ASSERT_EQ(none.pixelColor(x, y).alpha(), 0);
}

}  // namespace
}  // namespace quorvel::testing
