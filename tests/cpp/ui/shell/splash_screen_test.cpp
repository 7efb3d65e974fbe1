/*
 * Paints the splash screen over a flat grey image and locates the message box from the pixels it
 * darkened. Each test builds its own splash, calls showMessage() where it needs a box, grabs the
 * widget through painted() and measures the result with dark_area(). The image must be lighter
 * than the threshold there and the box darker, or the measurements lose their meaning. A null
 * rectangle means that no box was drawn.
 */
#include "ui/shell/splash_screen.h"

#include <QPainter>
#include <QTest>

#include "test_support.h"

namespace quorvel::testing {
namespace {

using ui::SplashScreen;

const QColor kImage(200, 200, 200);

QPixmap plain_image() {
  QPixmap pixmap(600, 300);
  pixmap.fill(kImage);
  return pixmap;
}

// The rows and columns where the box darkened the image.
QRect dark_area(const QImage& image) {
  // Starts null, and uniting a null rectangle with a pixel gives that pixel, so an image with
  // nothing dark returns null. The image has grey 200 and the box about 74, on either side of 150.
  // White text inside the box is not dark, but the bounding rectangle still spans it.
  QRect area;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 150) area |= QRect(x, y, 1, 1);
  return area;
}

QImage painted(SplashScreen& splash) { return splash.grab().toImage(); }

TEST(SplashScreenTest, ImageAloneUntilTheFirstMessage) {
  SplashScreen splash(plain_image());
  EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(splash.size(), QSize(600, 300));
  EXPECT_TRUE(dark_area(painted(splash)).isNull());
  EXPECT_EQ(splash.alignment(), int(Qt::AlignBottom | Qt::AlignHCenter));
  EXPECT_EQ(splash.color(), QColor("white"));
}

TEST(SplashScreenTest, MessageSitsInABoxOnTheBottomEdge) {
  SplashScreen splash(plain_image());
  splash.showMessage("Loading nodes...");
  EXPECT_EQ(splash.current_message(), "Loading nodes...");
  const QImage image = painted(splash);
  const QRect box = dark_area(image);
  ASSERT_FALSE(box.isNull());
  EXPECT_EQ(box.bottom(), 299);  // reaches the bottom edge, clipped there
  EXPECT_NEAR(box.center().x(), 300, 3);
  EXPECT_LT(box.height(), 40);
  // Black at alpha 160 over the image, with white text inside.
  EXPECT_NEAR(qRed(image.pixel(box.left() + 2, box.center().y())), 200 * 95 / 255, 3);
  // Scans the middle row alone. One pixel above 230 must come from the text, since the bare image
  // reaches just 200.
  bool has_white = false;
  for (int x = box.left(); x <= box.right(); ++x)
    if (qGray(image.pixel(x, box.center().y())) > 230) has_white = true;
  EXPECT_TRUE(has_white);

  splash.showMessage("");
  EXPECT_TRUE(dark_area(painted(splash)).isNull());
}

TEST(SplashScreenTest, LongMessagesWrapAndGrowTheBoxUpwards) {
  SplashScreen splash(plain_image());
  splash.showMessage("Checking specific plugin dependencies...");
  const QRect one_line = dark_area(painted(splash));
  splash.showMessage(
      "Checking specific plugin dependencies: installing the requirements of pkg_vision, "
      "pkg_dds, pkg_audio and pkg_math into the private environment");
  const QRect wrapped = dark_area(painted(splash));
  EXPECT_EQ(wrapped.bottom(), one_line.bottom());
  EXPECT_GT(wrapped.height(), one_line.height() + 10);
  EXPECT_GE(wrapped.left(), 10);  // inside the 20-pixel inset, less the 10 of the box
  EXPECT_LE(wrapped.right(), 589);
}

TEST(SplashScreenTest, OtherAlignmentMovesBoxAndText) {
  SplashScreen splash(plain_image());
  splash.showMessage("Loading last project...", int(Qt::AlignTop | Qt::AlignLeft), QColor("red"));
  const QRect box = dark_area(painted(splash));
  ASSERT_FALSE(box.isNull());
  EXPECT_NEAR(box.top(), 5, 2);   // text area starts 10 down, box 5 above it
  EXPECT_NEAR(box.left(), 10, 2);  // text area starts 20 in, box 10 left of it
  EXPECT_EQ(splash.color(), QColor("red"));
}

}  // namespace
}  // namespace quorvel::testing
