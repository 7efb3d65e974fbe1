// A message box over the real main window on a plain X11 display (Xvfb, no
// compositing manager): the layer that covers the window shows the window
// dimmed, not black, as read back from the screen itself; what it shows is
// the window as it is when the box comes, after the gesture that brought it
// (a value typed and then Ctrl+Q or Ctrl+N, a tab name typed and then the
// close button, a refused redo), as the window shows itself once the box
// is answered with Cancel or OK and nothing changed.

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QDir>
#include <QTest>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "ui/chrome/covering_dialog.h"
#include "ui/chrome/custom_message_box.h"
#include "qt_test_main.h"
#include "ui/shell/main_window.h"
#include "ui/shell/title_bar.h"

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

  void the_layer_shows_the_window_as_it_is_when_the_box_comes_data() {
    QTest::addColumn<QString>("gesture");
    for (const char* gesture : {"a value typed, then Ctrl+Q", "a value typed, then Ctrl+N",
                                "a tab name typed, then the close button", "a redo refused"})
      QTest::newRow(gesture) << QString(gesture);
  }
  void the_layer_shows_the_window_as_it_is_when_the_box_comes() {
    QFETCH(QString, gesture);
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    editor_test::Editor editor;
    QVERIFY(editor.exposed());
    MainWindow& window = editor.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto print = editor.place(editor_test::PRINT, {300, 0});
    editor_test::wire(editor.begin()->get_main_exit_port(), print->get_main_entry_port());
    editor_test::set_value(print, "ToPrint", pybind11::str("alpha"));
    editor.forget_history();
    editor_test::Editor::settle();

    QPixmap backdrop;
    QString seen;
    testing::when_modal([&](QWidget* box) {
      auto* layer = qobject_cast<CoveringDialog*>(box);
      QVERIFY(QTest::qWaitForWindowExposed(box));
      if (layer) backdrop = layer->covered_window();
      for (auto* label : box->findChildren<QLabel*>()) seen += label->text() + " ";
      for (const char* answer : {"Cancel", "OK"})
        if (QPushButton* b = testing::button_with_text(box, answer)) return QTest::mouseClick(b, Qt::LeftButton);
      box->close();
    });
    if (gesture.startsWith("a value typed")) {
      PortUI* port = editor.port_item(*print->get_parameter_by_name("ToPrint"));
      QVERIFY(port && port->editor_widget());
      QGraphicsItem* item = port->editor_widget();
      editor.click(editor.view_pos(item->mapToScene(item->boundingRect().center())));
      InlineTextInput* input = get_inline_text_input();
      QVERIFY(QTest::qWaitFor([&] { return input->isVisible(); }));
      input->selectAll();
      QTest::keyClicks(input, "a much longer value typed here");
      QTest::keyClick(input, gesture.endsWith("Ctrl+Q") ? Qt::Key_Q : Qt::Key_N, Qt::ControlModifier);
    } else if (gesture.startsWith("a tab name typed")) {
      editor.double_click_tab(0);
      EditableTabBar& bar = editor.tab_bar();
      QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
      bar.edit_widget()->selectAll();
      QTest::keyClicks(bar.edit_widget(), "A longer name for the tab");
      QTest::mouseClick(window.title_bar()->btn_close(), Qt::LeftButton);
    } else {
      // "+", undone; the first tab renamed to the name the redo would bring
      // back (a rename is no step); the redo is refused.
      editor.click_tab(editor.tabs().count() - 1);
      QTRY_COMPARE(editor.workspace().tab_count(), 2);
      editor.key(Qt::Key_Z, Qt::ControlModifier);
      QTRY_COMPARE(editor.workspace().tab_count(), 1);
      editor.double_click_tab(0);
      EditableTabBar& bar = editor.tab_bar();
      QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
      bar.edit_widget()->selectAll();
      QTest::keyClicks(bar.edit_widget(), "Group 2");
      QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
      QTRY_VERIFY(!bar.edit_widget());
      editor_test::Editor::settle();
      editor.key(Qt::Key_Y, Qt::ControlModifier);
    }
    QTRY_VERIFY(!seen.isEmpty());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY2(gesture != "a redo refused" || seen.contains("is open now"), qPrintable(seen));
    QVERIFY(window.isVisible());
    QVERIFY(!backdrop.isNull());
    // The window once the box is gone and nothing changed: what was under it.
    editor_test::Editor::settle();
    const QImage now = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = backdrop.toImage().convertToFormat(QImage::Format_RGB32);
    const QString name = QString(gesture).replace(' ', '_').replace(',', "");
    shown.save(QDir::temp().filePath("backdrop_" + name + ".png"));
    now.save(QDir::temp().filePath("window_" + name + ".png"));
    QCOMPARE(shown.size(), now.size());
    const int apart = editor_test::pixels_apart(shown, now, 40);
    QVERIFY2(apart < 150, qPrintable(QString("%1 pixels apart").arg(apart)));
  }
};

QUORVEL_EDITOR_TEST_MAIN(MessageBoxLayerTest)
#include "editor_message_box_layer_test.moc"
