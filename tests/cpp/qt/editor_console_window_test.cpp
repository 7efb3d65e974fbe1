// The run console as a user sees it on a display with a window manager (a
// plain one without a taskbar, jwm, started here on the test's own display):
// after a real click on the canvas (the window manager raises the main
// window) and after a run's error, Run brings the console to the front,
// above the main window, so a click aimed at its Stop button stops the run,
// while the main window keeps the keyboard: the editor's keys (pressed on
// the X server) act and its tooltips show. Clicked, the console takes the
// keyboard and the file and undo keys still act on the project. Closed with
// its "X", Display > Execution Console brings it back where it was, active.

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <memory>

#include "../run_layout_support.h"
#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "ui/node_widgets/base.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// A left click made by the X server (XTEST) at a point of the screen: the
// window manager sees it as it sees a hand's. (No --sync: it would wait
// for ever for a move to where the pointer already is.)
void x_click_at(QPoint global) {
  QProcess xdotool;
  xdotool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y()),
                            "click", "1"});
  QVERIFY(xdotool.waitForFinished(10000));
  QCOMPARE(xdotool.exitCode(), 0);
}

// A key pressed on the X server (XTEST): it goes where the window system
// has put the keyboard.
void x_key(const QString& keys) {
  QProcess xdotool;
  xdotool.start("xdotool", {"key", keys});
  QVERIFY(xdotool.waitForFinished(10000));
  QCOMPARE(xdotool.exitCode(), 0);
}

// The pointer moved by the X server, as a hand moves it.
void x_move_to(QPoint global) {
  QProcess xdotool;
  xdotool.start("xdotool", {"mousemove", QString::number(global.x()), QString::number(global.y())});
  QVERIFY(xdotool.waitForFinished(10000));
  QCOMPARE(xdotool.exitCode(), 0);
}

QByteArray file_text(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pixel the screen shows at `global` (what is on top there).
QColor shown_at(QPoint global) {
  const QPixmap grab = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1);
  return grab.toImage().pixelColor(0, 0);
}

}  // namespace

class EditorConsoleWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  RunLayout layout_;
  QProcess window_manager_;
  std::unique_ptr<Editor> editor_;

  MainWindow& window() const { return editor_->window(); }
  ExecutionManager& runs() const { return *window().execution_manager(); }
  ExecutionConsoleWindow& console() const { return *window().execution_window(); }

  // The screen shows the console over the main window (its text area's
  // middle, where the canvas lies behind), and the window that has the
  // keyboard is the console when `active`, else still the main window.
  void the_console_is_in_front(bool active) {
    QTRY_VERIFY_WITH_TIMEOUT(console().isVisible(), 10000);
    QWidget* keyboard = active ? static_cast<QWidget*>(&console()) : static_cast<QWidget*>(&window());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), keyboard, 10000);
    QWidget* area = console().text_area;
    const QPoint local = area->mapTo(&console(), area->rect().center());
    const QColor own = console().grab().toImage().pixelColor(local);
    QVERIFY(own.alpha() == 255);
    QTRY_COMPARE_WITH_TIMEOUT(shown_at(console().mapToGlobal(local)), own, 10000);
    // The window system, not only Qt, has the keyboard there: a while later
    // it is still so.
    QTest::qWait(300);
    QCOMPARE(QApplication::activeWindow(), keyboard);
  }

  // Begin -> Call Program "sleep": a run that goes on until stopped.
  void a_long_run() {
    auto call = editor_->place("default.process.burnesval", {300, 0});
    set_value(call, "Program", py::str("sleep"));
    set_value(call, "Arguments", py::str("600.5"));
    wire(editor_->begin()->get_main_exit_port(), call->get_main_entry_port());
  }
  void click_run() {
    QVERIFY(testing::click_starts_a_run(
        runs(), [&] { QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton); }, 120000));
  }
  void wait_for_the_run_to_end() {
    QVERIFY(testing::wait_until([&] { return !runs().is_executing() && runs().wait_for_completion(0); }));
    Editor::settle();
  }
  // A real click on empty canvas: the window manager raises the main window.
  void click_the_canvas() {
    // Empty canvas the console does not cover.
    const QRect covered = console().isVisible() ? console().frameGeometry() : QRect();
    std::optional<QPoint> spot;
    const QRect area = editor_->viewport()->rect().adjusted(20, 20, -20, -20);
    for (int y = area.top(); y < area.bottom() && !spot; y += 40)
      for (int x = area.left(); x < area.right() && !spot; x += 40)
        if (!covered.contains(editor_->global({x, y})) && !editor_->canvas().itemAt(x, y)) spot = QPoint(x, y);
    QVERIFY(spot);
    x_click_at(editor_->global(*spot));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(&window()), 10000);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
    // Click to focus, no taskbar: a plain window manager.
    const QString config = tmp_.filePath("jwmrc");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<JWM><FocusModel>click</FocusModel></JWM>\n");
    file.close();
    window_manager_.start("jwm", {"-f", config});
    QVERIFY2(window_manager_.waitForStarted(10000), "jwm did not start (scripts/bootstrap installs it)");
    QTest::qWait(300);
    QCOMPARE(window_manager_.state(), QProcess::Running);
  }
  void cleanupTestCase() {
    window_manager_.terminate();
    if (!window_manager_.waitForFinished(5000)) window_manager_.kill();
  }

  void init() {
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
    runs().set_layout(layout_);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &window() || window().isActiveWindow(), 10000);
  }
  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor_.reset();
  }

  // Run, a click on the canvas, Run again: the console comes back in front
  // each time, and a real click on its Stop button stops the run.
  void run_brings_the_console_to_the_front_after_a_click_on_the_canvas() {
    a_long_run();
    click_run();
    the_console_is_in_front(false);
    click_the_canvas();
    QPushButton* stop = console().stop_btn;
    x_click_at(stop->mapToGlobal(stop->rect().center()));
    wait_for_the_run_to_end();

    click_the_canvas();
    click_run();
    the_console_is_in_front(false);
    QTRY_VERIFY(stop->isEnabled());
    x_click_at(stop->mapToGlobal(stop->rect().center()));
    wait_for_the_run_to_end();
    QTRY_COMPARE(console().status_label->text(), QString("Stopped"));
  }

  // A node failing while the graph runs: once its node is shown, the
  // console with the error is in front and its status reads "Failed";
  // after a look at the node on the canvas, the next run's console is in
  // front again.
  void a_run_error_brings_the_console_to_the_front() {
    auto printer = editor_->place("default.debug.print", {300, 0});
    auto cast = editor_->place("default.text.gosmarel", {1500, 900});
    set_value(cast, "Value", py::str("abc"));
    wire(editor_->begin()->get_main_exit_port(), printer->get_main_entry_port());
    wire(cast->get_output_by_name("Result"), printer->get_parameter_by_name("ToPrint"));
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().has_execution_context(); }));
    for (int run = 0; run < 2; ++run) {
      click_run();
      wait_for_the_run_to_end();
      QTRY_VERIFY_WITH_TIMEOUT(cast->error_state, 10000);
      the_console_is_in_front(false);
      // A failed run is said so, in the status line too.
      QTRY_COMPARE(console().status_label->text(), QString("Failed"));
      QVERIFY(!console().stop_btn->isEnabled());
      // The failing node was shown on the canvas; the user looks at it.
      click_the_canvas();
    }
  }

  // Type, Run, Ctrl+S with the console in front, Ctrl+Q, each key pressed
  // on the X server: the file holds what was typed, the top bar's tooltip
  // shows, and Exit asks nothing (all is saved). Clicked, the console has
  // the keyboard and its Ctrl+S saves the project all the same.
  void the_editors_keys_and_tooltips_work_with_the_console_in_front() {
    auto printer = editor_->place(PRINT, {300, 0});
    set_value(printer, "ToPrint", py::str("alpha"));
    wire(editor_->begin()->get_main_exit_port(), printer->get_main_entry_port());
    const QString file = tmp_.filePath("typed.qvl");
    QVERIFY(!window().project_manager()->save_project_to(file.toStdString()));
    PortUI* port = editor_->port_item(*printer->get_parameter_by_name("ToPrint"));
    QVERIFY(port && port->editor_widget());
    QVERIFY(editor_->type_into_field(port->editor_widget(), "beta"));
    click_the_canvas();
    QVERIFY(window().has_unsaved_changes());

    click_run();
    wait_for_the_run_to_end();
    QVERIFY(console().text_area->toPlainText().contains("Print node : beta"));
    QTRY_COMPARE(console().status_label->text(), QString("Finished"));
    the_console_is_in_front(false);
    x_key("ctrl+s");
    QTRY_VERIFY_WITH_TIMEOUT(file_text(file).contains("\"beta\""), 10000);
    QVERIFY(!window().has_unsaved_changes());
    QWidget* compile = window().menu_bar()->compile_action_btn();
    x_move_to(compile->mapToGlobal(compile->rect().center()));
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 10000);
    QCOMPARE(QToolTip::text(), compile->toolTip());

    QVERIFY(editor_->type_into_field(port->editor_widget(), "gamma"));
    QWidget* area = console().text_area->viewport();
    x_click_at(area->mapToGlobal(area->rect().center()));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(&console()), 10000);
    x_key("ctrl+s");
    QTRY_VERIFY_WITH_TIMEOUT(file_text(file).contains("\"gamma\""), 10000);

    testing::ModalWatch boxes;
    x_key("ctrl+q");
    QTRY_VERIFY_WITH_TIMEOUT(!window().isVisible(), 10000);
    QCOMPARE(boxes.seen(), 0);
  }

  // Closed with its "X" after it was moved: Display > Execution Console,
  // chosen in the menu with the mouse, shows it where it was, in front.
  void display_menu_brings_the_console_back_where_it_was() {
    console().show_console();
    the_console_is_in_front(true);
    const QPoint moved = console().pos() + QPoint(120, 80);
    console().move(moved);
    QTRY_COMPARE(console().pos(), moved);
    QTest::mouseClick(console().close_btn, Qt::LeftButton);
    QTRY_VERIFY(!console().isVisible());

    QToolButton* display = window().menu_bar()->menu_bar()->get_menu_button("Display");
    QVERIFY(display);
    Editor::choose_in_menu({"Execution Console"});
    QTest::mouseClick(display, Qt::LeftButton);
    the_console_is_in_front(true);
    QCOMPARE(console().pos(), moved);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorConsoleWindowTest)
#include "editor_console_window_test.moc"
