/*
 * Exercises the progress overlay on a white 800 by 600 parent that the fixture shows and waits for
 * before each test body. Showing the overlay sizes it to that parent and starts its 50 ms timer,
 * and hiding it stops the timer, so several tests turn on the order of show(), hide() and
 * resize(). Results are read from the overlay's widgets, its style sheet or a pixel grabbed from
 * the parent.
 */
#include "ui/chrome/progress_indicator.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "../ui_test_support.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::CircularProgress;

class ProgressOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent.resize(800, 600);
    // Auto-fill with a fixed white palette gives the grabbed pixel a known backdrop; otherwise the
    // dimming check would depend on the platform's colours.
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, Qt::white);
    parent.setPalette(palette);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  }
  QWidget* card(CircularProgress& overlay) {
    return overlay.findChild<QFrame*>("progressContainer");
  }
  // Tests keep their overlays as locals, so these are destroyed before this member and the parent
  // never deletes a child that lives on the stack.
  QWidget parent;
};

TEST_F(ProgressOverlayTest, NewOverlayIsHiddenAndBusy) {
  CircularProgress overlay(&parent);
  EXPECT_TRUE(overlay.isHidden());
  EXPECT_EQ(overlay.title_label()->text(), "Compiling");
  EXPECT_EQ(overlay.label()->text(), "Compiling files...");
  // Minimum and maximum both 0 put a QProgressBar into its busy state, with no percentage.
  EXPECT_EQ(overlay.progress_bar()->minimum(), 0);
  EXPECT_EQ(overlay.progress_bar()->maximum(), 0);
  // isHidden() asks for the button's own state; isVisible() would be false here merely because the
  // overlay is not shown.
  EXPECT_FALSE(overlay.cancel_button()->isHidden());
  EXPECT_EQ(overlay.cancel_button()->text(), "Cancel");
  EXPECT_FALSE(overlay.timer().isActive());
}

TEST_F(ProgressOverlayTest, ShownOverlayCoversAndDimsItsParentWithACentredCard) {
  CircularProgress overlay(&parent);
  overlay.set_title("Loading Project");
  overlay.set_status("Initializing...");
  overlay.raise();
  overlay.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay.geometry(), QRect(0, 0, 800, 600));
  QWidget* frame = card(overlay);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width(), 450);
  // A centred 450 wide card spans 175 to 624, and QRect::center() rounds 399.5 down to 399, hence
  // the tolerance.
  EXPECT_NEAR(frame->geometry().center().x(), 400, 1);
  EXPECT_NEAR(frame->geometry().center().y(), 300, 1);
  // White beneath, black at alpha 150 over it.
  const QColor dimmed = parent.grab().toImage().pixelColor(5, 5);
  // Black at alpha 150 leaves 255 * (1 - 150 / 255) = 105 of the white.
  EXPECT_NEAR(dimmed.red(), 255 - 150, 2);
  EXPECT_TRUE(overlay.timer().isActive());
  EXPECT_EQ(overlay.timer().interval(), 50);
  EXPECT_EQ(overlay.title_label()->text(), "Loading Project");
}

TEST_F(ProgressOverlayTest, SizeFollowsTheParentOnlyWhenShownOrResized) {
  CircularProgress overlay(&parent);
  overlay.show();
  overlay.resize(300, 200);
  EXPECT_EQ(overlay.size(), QSize(800, 600));  // a shown overlay keeps its parent's size

  parent.resize(1000, 700);
  // Drains pending events, so an unchanged size means no reaction rather than one still queued.
  QCoreApplication::processEvents();
  EXPECT_EQ(overlay.size(), QSize(800, 600));  // it does not watch the parent
  // show() does nothing on a visible widget, so the overlay has to be hidden first.
  overlay.hide();
  overlay.show();
  EXPECT_EQ(overlay.size(), QSize(1000, 700));
}

TEST_F(ProgressOverlayTest, WithoutParentKeepsItsSizeAndStillAnimates) {
  CircularProgress overlay;
  overlay.resize(700, 400);
  overlay.show();
  EXPECT_EQ(overlay.size(), QSize(700, 400));
  EXPECT_TRUE(overlay.timer().isActive());
}

TEST_F(ProgressOverlayTest, HidingStopsTheClockAndShowingRestartsIt) {
  CircularProgress overlay(&parent);
  overlay.show();
  overlay.hide();
  EXPECT_FALSE(overlay.timer().isActive());
  overlay.show();
  EXPECT_TRUE(overlay.timer().isActive());
  EXPECT_EQ(overlay.timer().interval(), 50);
}

TEST_F(ProgressOverlayTest, CancelEmitsOncePerClickAndLeavesTheOverlayUp) {
  CircularProgress overlay(&parent);
  overlay.set_status("Compiling files...");
  overlay.show();
  QSignalSpy cancelled(&overlay, &CircularProgress::cancelled);
  QTest::mouseClick(overlay.cancel_button(), Qt::LeftButton);
  QTest::mouseClick(overlay.cancel_button(), Qt::LeftButton);
  EXPECT_EQ(cancelled.count(), 2);
  // The signal only reports the click; whoever listens has to hide the overlay.
  EXPECT_TRUE(overlay.isVisible());
  EXPECT_EQ(overlay.label()->text(), "Compiling files...");
}

TEST_F(ProgressOverlayTest, LongStatusStaysOnOneLineInsideTheCard) {
  CircularProgress overlay(&parent);
  overlay.set_status(QString("Loading Grid: ") + QString(200, 'x') + "...");
  overlay.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(card(overlay)->width(), 450);
  EXPECT_FALSE(overlay.label()->wordWrap());
  EXPECT_LE(overlay.label()->geometry().right(), 450 - 20);
}

TEST_F(ProgressOverlayTest, ColoursComeFromTheThemeAsItIsNow) {
  {
    ThemeEdit theme;
    (*theme)["components"]["widgets"]["progress_indicator"]["progress_bar_chunk_color"] = "#123456";
    CircularProgress first(&parent);
    EXPECT_TRUE(first.styleSheet().contains("background-color: #123456"));
  }
  // A theme change replaces the store's document: the next overlay takes it,
  // and one already built takes the next applied theme.
  ThemeEdit changed;
  (*changed)["components"]["widgets"]["progress_indicator"]["progress_bar_chunk_color"] = "#654321";
  CircularProgress second(&parent);
  EXPECT_TRUE(second.styleSheet().contains("background-color: #654321"));
  ThemeEdit applied;
  (*applied)["components"]["widgets"]["progress_indicator"]["progress_bar_chunk_color"] = "#abcdef";
  Q_EMIT DataManager::signals().data_updated("theme");
  EXPECT_TRUE(second.styleSheet().contains("background-color: #abcdef"));
  // The old colour must be gone too: the sheet is replaced, not appended to.
  EXPECT_FALSE(second.styleSheet().contains("#654321"));
}

}  // namespace
}  // namespace quorvel::testing
