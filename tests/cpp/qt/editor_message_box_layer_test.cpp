// A message box over the real main window on a plain X11 display (Xvfb, no
// compositing manager): the layer that covers the window shows the window
// dimmed, not black, as read back from the screen itself.

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/chrome/covering_dialog.h"
#include "ui/chrome/custom_message_box.h"
#include "qt_test_main.h"
#include "ui/shell/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// Mean of the largest channel difference over a grid of points.
double mean_difference(const QImage& a, const QImage& b) {
  double total = 0;
  int count = 0;
  for (int y = 4; y < a.height(); y += 16)
    for (int x = 4; x < a.width(); x += 16) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      total += std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())});
      ++count;
    }
  return count ? total / count : 0;
}

// `image` under the overlay colour, as the layer should draw it.
QImage dimmed(const QImage& image, const QColor& overlay) {
  QImage result = image.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&result);
  painter.fillRect(result.rect(), overlay);
  return result;
}

int brightest(const QImage& image, const QRect& area) {
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
  return best;
}

}  // namespace

class MessageBoxLayerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void the_layer_shows_the_window_dimmed_without_a_compositor() {
    QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
    QVERIFY(!desktop_composes_windows());

    editor_test::Editor editor;
    QVERIFY(editor.exposed());
    MainWindow& window = editor.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::qWait(200);
    const QImage before = window.grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage on_screen;
    bool composed = true;
    QString title;
    testing::when_modal([&](QWidget* box) {
      auto* layer = qobject_cast<CoveringDialog*>(box);
      if (layer) composed = layer->is_composed();
      for (auto* label : box->findChildren<QLabel*>())
        if (title.isEmpty()) title = label->text();
      QVERIFY(QTest::qWaitForWindowExposed(box));
      // Painted and flushed to the X server before the screen is read.
      QTest::qWait(300);
      on_screen = QGuiApplication::primaryScreen()
                      ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
      if (QPushButton* ok = testing::button_with_text(box, "OK")) QTest::mouseClick(ok, Qt::LeftButton);
    });
    // Help > Documentation by its key: an information box.
    QTest::keyClick(&window, Qt::Key_F1);

    QCOMPARE(title, QString("Help"));
    QVERIFY(!composed);
    QCOMPARE(on_screen.size(), before.size());
    const ordered_json& box_theme = DataManager::get_data("theme")->at("components").at("dialogs").at("message_box");
    const QColor overlay = ColorUtils::parse_color(box_theme.value("overlay_color", "rgba(0, 0, 0, 0.5)"));
    // Away from the card (top band: title and menu bar), the screen shows
    // the window under the dim; a black layer would show nothing there.
    const QRect band(0, 0, on_screen.width(), 40);
    const QImage expected = dimmed(before, overlay);
    QVERIFY2(mean_difference(on_screen.copy(band), expected.copy(band)) < 8,
             qPrintable(QString::number(mean_difference(on_screen.copy(band), expected.copy(band)))));
    QVERIFY(brightest(on_screen, band) > 20);
  }
};

QUORVEL_EDITOR_TEST_MAIN(MessageBoxLayerTest)
#include "editor_message_box_layer_test.moc"
