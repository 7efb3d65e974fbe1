// A menu button of the real main window on a plain X11 display, with the
// pointer and the clicks of the X server (pointer warps and xdotool): once
// its menu has closed because the user clicked elsewhere, the button no
// longer looks hovered.

#include <QCursor>
#include <QMenu>
#include <QProcess>
#include <QStyleOptionToolButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/shell/main_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

bool looks_hovered(QToolButton* button) {
  QStyleOptionToolButton option;
  option.initFrom(button);
  return option.state & QStyle::State_MouseOver;
}

// A left click where the X pointer is, made by the X server (XTEST).
void x_click() { QVERIFY(QProcess::startDetached("xdotool", {"click", "1"})); }

QPoint centre_on_screen(QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

}  // namespace

class MenuButtonHoverTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void a_menu_button_loses_its_hover_look_when_its_menu_closes() {
    editor_test::Editor editor;
    QVERIFY(editor.exposed());
    MainWindow& window = editor.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QToolButton* file = window.menu_bar()->menu_bar()->get_menu_button("File");
    QWidget* canvas = window.current_canvas_page();
    QVERIFY(file && canvas);

    QCursor::setPos(centre_on_screen(file));
    QTRY_VERIFY_WITH_TIMEOUT(looks_hovered(file), 10000);

    // The menu opens under a click on the button; the pointer then goes to
    // the canvas and clicks there, which closes the menu.
    bool opened = false;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
      if (!qobject_cast<QMenu*>(QApplication::activePopupWidget())) return;
      poll.stop();
      opened = true;
      QCursor::setPos(centre_on_screen(canvas));
      QTimer::singleShot(300, [] { x_click(); });
    });
    poll.start();
    x_click();
    QTRY_VERIFY_WITH_TIMEOUT(opened, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), 20000);
    QTest::qWait(300);
    QVERIFY(!file->rect().contains(file->mapFromGlobal(QCursor::pos())));
    QTRY_VERIFY_WITH_TIMEOUT(!looks_hovered(file), 5000);
    QVERIFY(!file->underMouse());
  }
};

QUORVEL_EDITOR_TEST_MAIN(MenuButtonHoverTest)
#include "editor_menu_button_hover_test.moc"
