// A run as the user sees it in the assembled editor (editor_fixture.h): the
// menu bar's compile and run buttons, the run console, a real graph process.
// A node that fails while the graph runs gets its banner, is selected and
// centred, and the console names it before the traceback; the console's Stop
// button is on (and red) only while a graph runs.
//
// With QUORVEL_SCREENSHOT_DIR set, the window and the console are saved
// there as pictures.

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <functional>
#include <memory>
#include <signal.h>

#include "../run_layout_support.h"
#include "../ui/ui_test_support.h"
#include "ai/graph_api.h"
#include "core/variable_types/VariableType.h"
#include "foundation/constants.h"
#include "editor_fixture.h"
#include "other_editor.h"
#include "qt_test_main.h"
#include "foundation/child_process.h"
#include "foundation/color_utils.h"
#include "services/execution_manager.h"
#include "ui/node_widgets/base.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/common/theme_values.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

namespace fs = std::filesystem;

// Pixels of the error red (the Stop button's text and tint) in a picture.
int red_pixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++count;
    }
  return count;
}

// Two plug-in packages: pkg_echo_tools with Echo (prints "echo ran"), and
// pkg_hold_tools with Hold, whose compile waits while its package holds a
// folder "hold": it marks "compiling" there and goes on once "release"
// appears.
void write_test_packages(const fs::path& root) {
  auto node = [](const char* name, const char* type) {
    return json{{"id", 9900}, {"name", name}, {"type", type}, {"category", "Test"}, {"description", name},
                {"main_input", true}, {"main_output", true}, {"parameters", json::array()},
                {"fields", json::array()}, {"outputs", json::array()}};
  };
  const char* compiled = R"py(from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class %1(CompiledNode):
    def execute(self, **kwargs) -> Any:
        %2
        return {}
)py";
  testing::write_text(root / "pkg_echo_tools" / "echo_tools_nodes.json",
                      json{{"version", "1.0.0"}, {"nodes", {node("Echo", "echo_tools.echo")}}}.dump(2));
  testing::write_text(root / "pkg_echo_tools" / "compiled" / "echo.py",
                      QString(compiled).arg("EchoNode", "print('echo ran', flush=True)").toStdString());
  testing::write_text(root / "pkg_hold_tools" / "hold_tools_nodes.json",
                      json{{"version", "1.0.0"}, {"nodes", {node("Hold", "hold_tools.hold")}}}.dump(2));
  testing::write_text(root / "pkg_hold_tools" / "compiled" / "hold.py",
                      QString(compiled).arg("HoldNode", "pass").toStdString());
  testing::write_text(root / "pkg_hold_tools" / "managers" / "hold.py", R"py(import os
import time

from Quorvel.managers.node_manager import NodeManager


class HoldManager(NodeManager):
    def compile(self, context):
        folder = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "hold")
        if os.path.isdir(folder):
            open(os.path.join(folder, "compiling"), "w").close()
            end = time.time() + 120
            while not os.path.exists(os.path.join(folder, "release")) and time.time() < end:
                time.sleep(0.02)
        NodeManager.compile(self, context)
)py");
}

void save(QWidget* widget, const char* name) {
  const QByteArray folder = qgetenv("QUORVEL_SCREENSHOT_DIR");
  if (!folder.isEmpty()) widget->grab().save(QString::fromUtf8(folder) + "/" + name);
}

}  // namespace

class EditorRunTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  RunLayout layout_;
  std::unique_ptr<Editor> editor_;

  MainWindow& window() const { return editor_->window(); }
  ExecutionManager& runs() const { return *window().execution_manager(); }
  ExecutionConsoleWindow& console() const { return *window().execution_window(); }
  GridView& canvas() const { return editor_->canvas(); }
  NodePtr begin() const { return editor_->begin(); }
  NodePtr place(const std::string& type, double x, double y) { return editor_->place(type, {x, y}); }

  // The user's way: the menu bar's compile button, then its run button.
  void compile_and_run() {
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().has_execution_context(); }));
    QVERIFY(testing::click_starts_a_run(
        runs(), [&] { QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton); }, 20000));
  }
  void wait_for_the_run_to_end() {
    QVERIFY(testing::wait_until([&] { return !runs().is_executing() && runs().wait_for_completion(0); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The run button alone, as a user clicks it after an edit.
  void click_run_and_wait() {
    QVERIFY(testing::click_starts_a_run(
        runs(), [&] { QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton); }, 120000));
    wait_for_the_run_to_end();
  }
  QString console_text() {
    console().text_area->refresh();
    return console().text_area->toPlainText();
  }
  // What the console shows after `mark` characters (the runs before).
  QString console_text_after(qsizetype mark) {
    const QString text = console_text();
    return text.size() >= mark ? text.mid(mark) : text;
  }
  NodePtr begin_to_print(const char* text) {
    auto printer = place("default.debug.print", 300, 0);
    set_value(printer, "ToPrint", py::str(text));
    wire(begin()->get_main_exit_port(), printer->get_main_entry_port());
    return printer;
  }

  // Another editor of the same user removes a plug-in package, as its
  // store does: its installer, in a process of its own.
  void another_editor_uninstalls(const std::string& package) {
    const fs::path root = constants().USER_PLUGINS_PATH;
    const fs::path data = fs::path(tmp_.path().toStdString()) / "other_editor";
    RunLayout other;
    other.root = data / "root";
    other.user_data_path = data;
    other.temp_root = data;
    QString said;
    QVERIFY2(testing::other_editor_installer("uninstall", root / package, other, said), qPrintable(said));
    QVERIFY2(!fs::exists(root / package), qPrintable(said));
  }

  // Begin -> `first` -> Echo; the Echo node.
  NodePtr echo_after(const char* first) {
    auto before = place(first, 300, 0);
    auto echo = place("plugins.echo_tools.echo", 650, 0);
    // Delay goes on through its Completed output.
    PortPtr exit = before->get_main_exit_port() ? before->get_main_exit_port() : before->get_output_by_name("Completed");
    if (before->get_parameter_by_name("Duration")) {
      py::gil_scoped_acquire gil;
      before->get_parameter_by_name("Duration")->set_value(py::float_(0.0));
    }
    wire(begin()->get_main_exit_port(), before->get_main_entry_port());
    wire(exit, echo->get_main_entry_port());
    return echo;
  }

  // What is wrong with the banners the view shows, one line a banner: each
  // banner of a node in view lies whole inside the view, beside its node
  // (just above or below it, over it across), at its own place (centred
  // just above the node) wherever that place is whole in view, and as wide
  // as its text needs (no more lines than at the widest a banner is laid
  // out, or than the view leaves room for).
  QStringList banner_faults() {
    QStringList faults;
    GridView& view = canvas();
    const QRectF seen = view.mapToScene(view.viewport()->rect()).boundingRect();
    const double zoom = view.transform().m11();
    const QRectF inside = seen.adjusted(4 / zoom, 4 / zoom, -4 / zoom, -4 / zoom);
    for (const auto& node : editor_->graph().get_all_nodes()) {
      auto* item = dynamic_cast<NodeUI*>(canvas().node_item(*node));
      const auto message = item ? item->shown_banner_message() : std::nullopt;
      if (!message || item->low_detail()) continue;
      const QRectF body = item->mapRectToScene(QRectF(QPointF(), item->size()));
      if (!seen.intersects(body)) continue;
      const QRectF banner = item->mapRectToScene(item->banner_rect(*message));
      const QRect on_view = view.mapFromScene(banner).boundingRect();
      const QString name = QString::fromStdString(node->display_name());
      auto where = [](const QRectF& r) {
        return QString("%1,%2 %3x%4").arg(r.x(), 0, 'f', 1).arg(r.y(), 0, 'f', 1).arg(r.width(), 0, 'f', 1)
            .arg(r.height(), 0, 'f', 1);
      };
      if (!view.viewport()->rect().contains(on_view))
        faults << QString("%1: banner %2 outside the view %3x%4")
                      .arg(name, where(on_view)).arg(view.viewport()->width()).arg(view.viewport()->height());
      const double above = body.top() - banner.bottom(), below = banner.top() - body.bottom();
      const double gap = NodeUI::BANNER_MARGIN_TOP + 1;
      if (!((above >= -1 && above <= gap) || (below >= -1 && below <= gap)))
        faults << QString("%1: banner %2 above / %3 below its node").arg(name).arg(above).arg(below);
      if (banner.right() < body.left() || banner.left() > body.right())
        faults << QString("%1: banner beside the node across").arg(name);
      const QRectF home(body.center().x() - banner.width() / 2, body.top() - NodeUI::BANNER_MARGIN_TOP - banner.height(),
                        banner.width(), banner.height());
      if (inside.contains(home) && (banner.topLeft() - home.topLeft()).manhattanLength() > 1)
        faults << QString("%1: banner at %2, not at its place %3 in view").arg(name, where(banner), where(home));
      const QFontMetrics metrics(item->banner_font());
      auto lines_at = [&](double width) {
        return metrics.boundingRect(QRect(0, 0, int(width), 1 << 20), Qt::TextWordWrap | Qt::AlignTop, *message)
                   .height() / metrics.lineSpacing();
      };
      const double room = inside.width() - 2 * NodeUI::BANNER_TEXT_INSET_SIDE;
      const int at_most = lines_at(std::min(NodeUI::BANNER_MAX_TEXT_WIDTH, room));
      if (lines_at(item->banner_text_width(*message)) > at_most)
        faults << QString("%1: %2 lines where %3 would do").arg(name).arg(lines_at(item->banner_text_width(*message)))
                      .arg(at_most);
    }
    return faults;
  }
  // The steps a user takes while a banner shows, each leaving banner_faults()
  // empty: the node taken near where the right edge of a 1024 x 700 window
  // falls in one of 1920 x 1080, the window between the two sizes; in the
  // small one, zoom notches in and out with the node near the right edge; a
  // pan; the node dragged to the view's right edge, then to its top.
  void banners_follow_the_window_the_view_and_their_node(const NodePtr& node) {
    MainWindow& w = window();
    w.showNormal();
    auto check = [&](const QString& step) {
      QStringList faults;
      // Placed once the view has settled from the step.
      QTest::qWaitFor([&] {
        faults = banner_faults();
        return faults.isEmpty();
      }, 3000);
      QVERIFY2(faults.isEmpty(), qPrintable(step + ": " + faults.join("; ")));
    };
    auto* item = dynamic_cast<NodeUI*>(canvas().node_item(*node));
    QVERIFY(item);
    // The node's header, where a user takes it (its bounds reach up over its
    // banner).
    auto grip = [&] { return editor_->view_pos(item->mapToScene(QPointF(item->size().width() / 2, 12))); };
    auto take_to = [&](QPoint to) {
      editor_->drag(grip(), to);
      QTRY_VERIFY((grip() - to).manhattanLength() < 4);
    };
    auto resize_to = [&](QSize size) {
      w.resize(size);
      QTRY_COMPARE(w.size(), size);
      Editor::settle();
    };
    resize_to(QSize(1024, 700));
    const int small_width = editor_->viewport()->width();
    resize_to(QSize(1920, 1080));
    canvas().centerOn(item);
    Editor::settle();
    take_to(QPoint(small_width - 20, editor_->viewport()->height() / 3));
    check("at 1920 x 1080");
    for (QSize size : {QSize(1024, 700), QSize(1920, 1080), QSize(1024, 700)}) {
      resize_to(size);
      check(QString("the window at %1 x %2").arg(size.width()).arg(size.height()));
      if (QTest::currentTestFailed()) return;
    }
    const QRect area = editor_->viewport()->rect();
    take_to(QPoint(area.right() - 60, area.center().y()));
    for (int delta : {120, 120, -120, -120, -120}) {
      send_wheel(editor_->viewport(), area.center(), delta);
      Editor::settle();
      check(QString("a notch of %1").arg(delta));
      if (QTest::currentTestFailed()) return;
    }
    editor_->pan(QPoint(-120, 80));
    check("a pan");
    take_to(QPoint(area.right() - 30, area.center().y()));
    check("the node dragged to the right edge");
    take_to(QPoint(area.center().x(), 14));
    check("the node dragged to the top edge");
  }

  // The Run button when the compile it starts fails on a node (no box):
  // no graph starts.
  void click_run_expecting_no_run() {
    bool started = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::execution_started, &watcher, [&] { started = true; });
    QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    Editor::settle();
    QVERIFY(!started);
    QVERIFY(!runs().is_executing());
    QVERIFY(!runs().has_execution_context());
  }

 private Q_SLOTS:
  void initTestCase() {
    if (const char* lacking = quorvel::testing::lacking_ctest_variable({"QUORVEL_SOURCE_DIR", "QUORVEL_BUILD_DIR"}))
      QFAIL(qPrintable(QString("%1 is not set: run this test through ctest").arg(lacking)));
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
    // In the user plug-in folder before any window builds the node catalogue.
    write_test_packages(constants().USER_PLUGINS_PATH);
  }

  void init() {
    fs::remove_all(constants().USER_PLUGINS_PATH / "pkg_hold_tools" / "hold");
    write_test_packages(constants().USER_PLUGINS_PATH);
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
    runs().set_layout(layout_);
  }

  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor_.reset();
  }

  void node_failing_while_the_graph_runs_gets_its_banner() {
    // Begin -> Print, whose text comes from Cast To Float of "abc".
    auto printer = place("default.debug.print", 300, 0);
    auto cast = place("default.text.gosmarel", 1500, 900);
    set_value(cast, "Value", py::str("abc"));
    wire(begin()->get_main_exit_port(), printer->get_main_entry_port());
    wire(cast->get_output_by_name("Result"), printer->get_parameter_by_name("ToPrint"));

    compile_and_run();
    wait_for_the_run_to_end();
    const std::string message = "Node 'Cast To Float': ValueError: could not convert string to float: 'abc'";
    QVERIFY(testing::wait_until([&] { return cast->error_state; }, 10000));
    QCOMPARE(cast->error_message.value_or(""), message);
    // Selected and centred (its banner above it), as a compile error is. The
    // canvas may build the node's full item only once it comes into view.
    QVERIFY(testing::wait_until([&] {
      QGraphicsItem* shown = canvas().node_item(*cast);
      return shown && shown->isSelected();
    }, 5000));
    QGraphicsItem* item = canvas().node_item(*cast);
    const QPointF centre = canvas().mapToScene(canvas().viewport()->rect().center());
    QVERIFY2(item->sceneBoundingRect().adjusted(-150, -150, 150, 150).contains(centre),
             qPrintable(QString("view centre %1,%2").arg(centre.x()).arg(centre.y())));
    QVERIFY(!printer->error_state);
    // The panel shows the failing node, and its selection shows over the
    // error's look: the outline is the selection's white, the glow red.
    QTRY_COMPARE(editor_->detail_title(), QString("Details - Cast To Float"));
    canvas().viewport()->repaint();
    const QImage shown = canvas().viewport()->grab().toImage();
    // The node's own rectangle (its bounds hold its banner too, which may be
    // wider).
    const QRectF body = item->mapRectToScene(QRectF(QPointF(), dynamic_cast<NodeUI*>(item)->size()));
    // Across the node's left edge, low on its body: the glow outside, then
    // the outline.
    const QPoint edge = canvas().mapFromScene(QPointF(body.left(), body.bottom() - 12));
    bool white_outline = false, red_glow = false;
    QStringList seen;
    for (int x = edge.x() - 6; x <= edge.x() + 6; ++x) {
      const QColor c = shown.pixelColor(x, edge.y());
      seen << c.name();
      white_outline |= c.red() > 200 && c.green() > 200 && c.blue() > 200;
      red_glow |= c.red() > c.green() + 40 && c.red() > c.blue() + 20;
    }
    QVERIFY2(white_outline && red_glow, qPrintable(seen.join(" ")));

    // The console: the node and the error first, then the traceback.
    console().text_area->refresh();
    const QString text = console().text_area->toPlainText();
    QVERIFY2(text.contains(QString::fromStdString("[ERROR] " + message + "\nTraceback (most recent call last):\n")),
             qPrintable(text));
    QVERIFY(text.endsWith("[ERROR] Execution failed with code 1\n"));
    QCOMPARE(console().status_label->text(), QString("Failed"));
    save(&window(), "run_error_banner.png");
    save(&console(), "run_error_console.png");
  }

  // What runs is what the canvas shows: a value typed after a compile
  // makes the program old, and Run compiles it before it runs.
  void a_run_after_an_edit_runs_what_the_canvas_shows() {
    NodePtr printer = begin_to_print("one");
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY2(console_text().contains("Print node : one"), qPrintable(console_text()));
    QTRY_COMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Compiled (F5)"));

    PortUI* port = editor_->port_item(*printer->get_all_parameters().at(0));
    QVERIFY(port && port->editor_widget());
    QVERIFY(editor_->type_into_field(port->editor_widget(), "two"));
    QTRY_COMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Needs Compilation (F5)"));
    const qsizetype mark = console_text().size();
    click_run_and_wait();
    const QString text = console_text_after(mark);
    QVERIFY2(text.contains("Print node : two"), qPrintable(text));
    QVERIFY2(!text.contains("Print node : one"), qPrintable(text));
    QTRY_COMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Compiled (F5)"));
  }

  // File > New leaves a workspace with Begin alone: Run runs that, not the
  // program of the project before.
  void run_after_file_new_runs_the_new_workspace() {
    begin_to_print("from the old project");
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY(console_text().contains("Print node : from the old project"));
    window().workspace().mark_saved();
    editor_->key(Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(int(editor_->graph().get_all_nodes().size()), 1);
    const qsizetype mark = console_text().size();
    click_run_and_wait();
    const QString text = console_text_after(mark);
    QVERIFY2(!text.contains("from the old project"), qPrintable(text));
    QVERIFY2(text.contains("[SUCCESS] Execution finished with code 0"), qPrintable(text));
  }

  // Run on a program older than the canvas whose compile now fails (Begin
  // deleted with the keys): the click gets the failure box in plain words,
  // and neither the old program nor anything else runs.
  void a_run_whose_compile_fails_runs_nothing() {
    begin_to_print("from before the edit");
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY(console_text().contains("Print node : from before the edit"));
    const qsizetype mark = console_text().size();
    editor_->click(editor_->title_pos(*begin()));
    editor_->key(Qt::Key_Delete);
    QVERIFY(!begin());
    QTRY_COMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Needs Compilation (F5)"));

    bool started = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::execution_started, &watcher, [&] { started = true; });
    QStringList box;
    Editor::when_modal([&](QWidget& shown) {
      box << shown.windowTitle();
      for (auto* label : shown.findChildren<QLabel*>()) box << label->text();
      if (QPushButton* ok = testing::button_with_text(&shown, "OK")) QTest::mouseClick(ok, Qt::LeftButton);
      else shown.close();
    });
    QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!box.isEmpty(), 60000);
    QVERIFY2(box.join("|").contains("no tab has a Begin node"), qPrintable(box.join("|")));
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    Editor::settle();
    QVERIFY(!started);
    QVERIFY(!runs().is_executing());
    QVERIFY(!runs().has_execution_context());
    QVERIFY2(!console_text_after(mark).contains("from before the edit"), qPrintable(console_text_after(mark)));
  }

  // Begin -> Delay -> Echo, run once; another editor removes Echo's package
  // before the next compile: the compile fails on Echo with the words of a
  // removal in this editor, and Run runs nothing.
  void a_package_another_editor_removed_before_the_compile_fails_it_on_the_node() {
    NodePtr echo = echo_after("default.timing.delay");
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY2(console_text().contains("echo ran"), qPrintable(console_text()));
    const qsizetype mark = console_text().size();

    another_editor_uninstalls("pkg_echo_tools");
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    QTRY_VERIFY(echo->error_state);
    QCOMPARE(echo->error_message.value_or(""), std::string("Missing package definition: echo_tools"));
    QVERIFY(!runs().has_execution_context());
    click_run_expecting_no_run();
    QCOMPARE(echo->error_message.value_or(""), std::string("Missing package definition: echo_tools"));
    QVERIFY2(!console_text_after(mark).contains("echo ran"), qPrintable(console_text_after(mark)));
    QVERIFY2(!console_text_after(mark).contains("[SUCCESS]"), qPrintable(console_text_after(mark)));
  }

  // Begin -> Hold -> Echo: the package goes while the compile waits in
  // Hold, after the compile looked at every node: the compile fails on Echo
  // when it reaches it.
  void a_package_another_editor_removes_during_the_compile_fails_it_on_the_node() {
    NodePtr echo = echo_after("plugins.hold_tools.hold");
    const fs::path hold = constants().USER_PLUGINS_PATH / "pkg_hold_tools" / "hold";
    fs::create_directories(hold);
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    const bool held = testing::wait_until([&] { return fs::exists(hold / "compiling"); }, 60000);
    if (held) another_editor_uninstalls("pkg_echo_tools");
    testing::write_text(hold / "release", "");
    QVERIFY(held);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    QTRY_VERIFY(echo->error_state);
    QCOMPARE(echo->error_message.value_or(""), std::string("Missing package definition: echo_tools"));
    QVERIFY(!runs().has_execution_context());
    click_run_expecting_no_run();
  }

  // A package whose Echo module is gone (its definition still there): the
  // compile names the node type and what it lacks.
  void a_node_type_without_code_fails_the_compile_on_the_node() {
    NodePtr echo = echo_after("default.timing.delay");
    fs::remove(constants().USER_PLUGINS_PATH / "pkg_echo_tools" / "compiled" / "echo.py");
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    QTRY_VERIFY(echo->error_state);
    QCOMPARE(echo->error_message.value_or(""),
             std::string("Node 'Echo': Node type 'plugins.echo_tools.echo' has no code to run: its package "
                         "pkg_echo_tools has no module 'echo' in its compiled folder."));
    click_run_expecting_no_run();
  }

  // A tab of an older file that holds two Begin nodes: the compile refuses
  // it and shows its error on both.
  void a_tab_with_two_begin_nodes_is_refused_with_the_error_on_both() {
    json project = editor_->saved_project();
    json& nodes = project["grids"]["grid_tabs"].begin().value()["nodes"];
    json second = nodes.at(0);
    second["id_in_grid"] = 7;
    second["position"] = {{"x", 0.0}, {"y", 300.0}};
    nodes.push_back(second);
    QVERIFY(editor_->open_project(project));
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    std::vector<NodePtr> begins;
    for (const auto& node : editor_->graph().get_all_nodes())
      if (node->node_type() == BEGIN) begins.push_back(node);
    QCOMPARE(int(begins.size()), 2);
    for (const auto& node : begins) {
      QTRY_VERIFY(node->error_state);
      QVERIFY2(node->error_message.value_or("").find("has 2 Begin nodes") != std::string::npos,
               node->error_message.value_or("").c_str());
    }
    QVERIFY(!runs().has_execution_context());
    QCOMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Needs Compilation (F5)"));
    save(&window(), "two_begin_nodes.png");
  }

  // A compile asked for through the graph interface (as an assistant's
  // tool or the test interface's compile_and_run asks) that fails answers
  // with its reason; no box opens, and the window goes on taking input.
  void a_failing_compile_through_the_graph_interface_answers_and_the_window_stays_usable() {
    {
      py::gil_scoped_acquire gil;
      QVERIFY(editor_->graph().remove_node(begin()->id_in_grid));
    }
    Editor::settle();
    json answer;
    {
      testing::ModalWatch boxes;
      GraphAPI api(&window());
      answer = api.compile_and_run();
      QCOMPARE(boxes.seen(), 0);
    }
    QCOMPARE(answer.value("success", true), false);
    QVERIFY2(answer.value("error", std::string()).find("no tab has a Begin node") != std::string::npos,
             answer.dump().c_str());
    QVERIFY(!runs().is_executing());
    // The canvas takes a right click and opens its palette.
    editor_->click(editor_->empty_pos() - QPoint(300, 200), Qt::RightButton);
    QTRY_VERIFY(editor_->palette());
    QTest::keyClick(editor_->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor_->palette());
  }

  // A SET of Variable_0 (42 typed into it, as set-up) and a GET of it
  // wired into a Print, copied and pasted after File > New: the variable
  // comes with them into the sidebar, and the run prints 42.
  void a_set_and_a_get_pasted_into_a_new_project_bring_their_variable() {
    {
      py::gil_scoped_acquire gil;
      editor_->workspace().variables().add_variable(variable_type_factory().create("int"));
    }
    NodePtr set = editor_->place_variable_node("Variable_0", "int", false, {300, 0});
    NodePtr get = editor_->place_variable_node("Variable_0", "int", true, {300, 250});
    NodePtr printer = place("default.debug.print", 650, 0);
    set_value(set, "Variable_0", py::int_(42));
    wire(set->get_main_exit_port(), printer->get_main_entry_port());
    wire(get->get_all_outputs().at(0), printer->get_parameter_by_name("ToPrint"));
    Editor::settle();
    editor_->click(editor_->title_pos(*set));
    editor_->click(editor_->title_pos(*get), Qt::LeftButton, Qt::ControlModifier);
    editor_->click(editor_->title_pos(*printer), Qt::LeftButton, Qt::ControlModifier);
    editor_->key(Qt::Key_C, Qt::ControlModifier);

    window().workspace().mark_saved();
    editor_->key(Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(int(editor_->graph().get_all_nodes().size()), 1);
    QCOMPARE(editor_->workspace().variables().get_variable_count(), 0);
    QStringList told;
    Editor::when_modal([&](QWidget& box) {
      for (auto* label : box.findChildren<QLabel*>()) told << label->text();
      if (QPushButton* ok = testing::button_with_text(&box, "OK")) QTest::mouseClick(ok, Qt::LeftButton);
      else box.close();
    });
    QCursor::setPos(editor_->global(editor_->empty_pos() - QPoint(400, 300)));
    editor_->key(Qt::Key_V, Qt::ControlModifier);
    QTRY_VERIFY(!told.isEmpty());
    QVERIFY2(told.join(" ").contains("Pasted with a new variable: 'Variable_0' (int)."), qPrintable(told.join(" | ")));
    QVERIFY(editor_->workspace().variables().has_variable("Variable_0"));
    QTRY_COMPARE(int(editor_->sidebar().built_rows().size()), 1);

    NodePtr pasted_set;
    for (const auto& node : editor_->graph().get_all_nodes())
      if (node->node_type() == "default.mandatory.set") pasted_set = node;
    QVERIFY(pasted_set);
    wire(begin()->get_main_exit_port(), pasted_set->get_main_entry_port());
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY2(console_text().contains("Print node : 42"), qPrintable(console_text()));
  }

  // A GET or SET node whose variable the project does not have (a file
  // written so, or a variable deleted from outside) refuses the compile,
  // with the error on the node.
  void a_variable_node_of_a_missing_variable_refuses_the_compile_data() {
    QTest::addColumn<bool>("is_get");
    QTest::newRow("SET") << false;
    QTest::newRow("GET") << true;
  }
  void a_variable_node_of_a_missing_variable_refuses_the_compile() {
    QFETCH(bool, is_get);
    NodePtr node = editor_->place_variable_node("ghost", "int", is_get, {300, 0});
    auto printer = place("default.debug.print", 650, 0);
    if (is_get)
      wire(node->get_all_outputs().at(0), printer->get_parameter_by_name("ToPrint"));
    else
      wire(begin()->get_main_exit_port(), node->get_main_entry_port());
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    QTRY_VERIFY(node->error_state);
    QCOMPARE(node->error_message.value_or(""),
             std::string("Node '") + (is_get ? "GET" : "SET") +
                 "': Variable 'ghost' does not exist: add it in the Variables panel, or delete this node.");
    QVERIFY(!runs().has_execution_context());
    QCOMPARE(window().menu_bar()->compile_action_btn()->toolTip(), QString("Needs Compilation (F5)"));
  }

  // Print selected, a compile that fails on Enqueue (its Queue input left
  // unwired): Enqueue alone is selected and the panel shows it, and its
  // banner is tall enough for the whole text as the canvas draws it.
  void a_compile_error_selects_only_the_failing_node_and_shows_its_whole_text() {
    auto printer = place("default.debug.print", 300, 0);
    auto enqueue = place("default.containers.enqueue", 700, 0);
    wire(begin()->get_main_exit_port(), printer->get_main_entry_port());
    wire(printer->get_main_exit_port(), enqueue->get_main_entry_port());
    editor_->click(editor_->title_pos(*printer));
    QTRY_COMPARE(editor_->detail_title(), QString("Details - Print"));

    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    QTRY_VERIFY(enqueue->error_state);
    QTRY_VERIFY(canvas().node_item(*enqueue) && canvas().node_item(*enqueue)->isSelected());
    QCOMPARE(int(canvas().scene()->selectedItems().size()), 1);
    QVERIFY(!canvas().node_item(*printer)->isSelected());
    QTRY_COMPARE(editor_->detail_title(), QString("Details - Enqueue"));

    auto* item = dynamic_cast<NodeUI*>(canvas().node_item(*enqueue));
    QVERIFY(item);
    const QString message = QString::fromStdString(enqueue->error_message.value_or(""));
    QVERIFY2(message.contains("Parameter is not connected"), qPrintable(message));
    // The text as drawn: the viewport's font under the node's, inside the
    // banner less its insets.
    QFont drawn = item->font().resolve(canvas().viewport()->font());
    drawn.setResolveMask(QFont::AllPropertiesResolved);
    const int width = int(item->banner_text_width(message));
    const QRect needed = QFontMetrics(drawn).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, message);
    QVERIFY2(needed.height() > 2 * QFontMetrics(drawn).height(), "a text of more than two lines");
    QVERIFY2(item->banner_height(message) - 6 >= needed.height(),
             qPrintable(QString("banner %1, text %2").arg(item->banner_height(message)).arg(needed.height())));
    save(&window(), "compile_error_banner.png");
  }

  // The banners of a compile error (a long text on a small node), of the
  // second Begin of a tab and of a node that failed while its graph ran
  // stay whole beside their nodes as the window, the view and the node
  // change (banners_follow_the_window_the_view_and_their_node).
  void banners_stay_whole_beside_their_nodes_data() {
    QTest::addColumn<QString>("banner");
    QTest::newRow("compile error") << "compile error";
    QTest::newRow("second Begin") << "second Begin";
    QTest::newRow("run failure") << "run failure";
  }
  void banners_stay_whole_beside_their_nodes() {
    QFETCH(QString, banner);
    NodePtr marked;
    if (banner == "compile error") {
      auto printer = place("default.debug.print", 300, 0);
      marked = place("default.containers.enqueue", 700, 0);
      wire(begin()->get_main_exit_port(), printer->get_main_entry_port());
      wire(printer->get_main_exit_port(), marked->get_main_entry_port());
      QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
      QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    } else if (banner == "second Begin") {
      json project = editor_->saved_project();
      json& nodes = project["grids"]["grid_tabs"].begin().value()["nodes"];
      json second = nodes.at(0);
      second["id_in_grid"] = 7;
      second["position"] = {{"x", 0.0}, {"y", 300.0}};
      nodes.push_back(second);
      QVERIFY(editor_->open_project(project));
      QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
      QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
      marked = editor_->graph().find_node(7);
    } else {
      auto printer = place("default.debug.print", 300, 0);
      marked = place("default.text.gosmarel", 700, 200);
      set_value(marked, "Value", py::str("abc"));
      wire(begin()->get_main_exit_port(), printer->get_main_entry_port());
      wire(marked->get_output_by_name("Result"), printer->get_parameter_by_name("ToPrint"));
      compile_and_run();
      wait_for_the_run_to_end();
    }
    QVERIFY(marked);
    QVERIFY(testing::wait_until([&] { return marked->error_state; }, 10000));
    QTRY_VERIFY(canvas().node_item(*marked));
    banners_follow_the_window_the_view_and_their_node(marked);
    save(&window(), qPrintable("banner_" + QString(banner).replace(' ', '_') + ".png"));
  }

  void stop_button_is_on_only_while_a_graph_runs() {
    auto call = place("default.process.burnesval", 300, 0);
    set_value(call, "Program", py::str("sleep"));
    set_value(call, "Arguments", py::str("600.33"));
    wire(begin()->get_main_exit_port(), call->get_main_entry_port());

    compile_and_run();
    QVERIFY(testing::wait_until([&] { return console().status_label->text() == "Executing..."; }));
    QPushButton* stop = console().stop_btn;
    QVERIFY(stop->isEnabled());
    QVERIFY(window().menu_bar()->is_executing());
    QVERIFY(red_pixels(stop->grab().toImage()) > 20);
    save(&console(), "run_console_running.png");

    // Stopped from the console's own button: the status says stopped, in
    // the stop's colour, not the error's.
    QTest::mouseClick(stop, Qt::LeftButton);
    wait_for_the_run_to_end();
    QTRY_COMPARE(console().status_label->text(), QString("Stopped"));
    const QString stopped_colour = QString::fromStdString(
        theme::section(*theme::document(), {"components", "execution_console"}).value("stopped_color", ""));
    const QString error_colour = QString::fromStdString(
        theme::section(*theme::document(), {"components", "execution_console"}).value("error_color", ""));
    QVERIFY(!stopped_colour.isEmpty() && stopped_colour != error_colour);
    QVERIFY2(console().status_label->styleSheet().contains(stopped_colour),
             qPrintable(console().status_label->styleSheet()));
    QVERIFY(!stop->isEnabled());
    QVERIFY(!window().menu_bar()->is_executing());
    QCOMPARE(red_pixels(stop->grab().toImage()), 0);
    // Told as the user's stop, not as a failure.
    QVERIFY2(console_text().endsWith("\n[STOPPED] Execution stopped by the user\n"), qPrintable(console_text().right(200)));
    QVERIFY(!console_text().contains("[ERROR]"));
    {
      ConsoleView& view = *console().text_area;
      int line = view.line_count() - 1;
      while (line > 0 && !view.line_text(line).startsWith("[STOPPED]")) --line;
      QVERIFY(view.line_text(line).startsWith("[STOPPED]"));
      QCOMPARE(view.colour_at(line, 3), ColorUtils::parse_color(stopped_colour));
    }
    save(&console(), "run_console_stopped.png");

    // A run that ends by itself leaves it off as well.
    set_value(call, "Arguments", py::str("0"));
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY(testing::wait_until([&] { return console().status_label->text() == "Finished"; }, 5000));
    QVERIFY(!stop->isEnabled());
    QCOMPARE(red_pixels(stop->grab().toImage()), 0);
  }

  // File > New or File > Open while a graph prints without pause: after the
  // question, the run is stopped and its process gone before the next
  // project is there; the console's last line tells the stop, and nothing
  // of the old run comes after it.
  void new_or_open_during_an_endless_print_ends_the_run_first_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("File > New") << "new";
    QTest::newRow("File > Open") << "open";
  }
  void new_or_open_during_an_endless_print_ends_the_run_first() {
    QFETCH(QString, command);
    const json other = editor_->saved_project();
    const QString other_file = tmp_.filePath("other.qvl");
    {
      std::ofstream out(other_file.toStdString());
      out << other.dump();
    }
    auto loop = place("default.flow_control.dravonesk", 300, 0);
    auto printer = place("default.debug.print", 700, 0);
    set_value(loop, "Last Index", py::int_(1000000000000000LL));
    set_value(printer, "ToPrint", py::str("spam"));
    wire(begin()->get_main_exit_port(), loop->get_main_entry_port());
    wire(loop->get_output_by_name("Loop Body"), printer->get_main_entry_port());
    compile_and_run();
    QVERIFY(testing::wait_until([&] { return console_text().count("Print node : spam") > 100; }, 60000));
    auto process = runs().execution_process();
    QVERIFY(process && process->is_running());
    const pid_t graph = process->pid();

    // The file dialog first (Open), then the question about the unsaved
    // graph: Don't Save.
    QStringList asked;
    std::function<void(QWidget&)> answer = [&](QWidget& box) {
      if (auto* files = qobject_cast<QFileDialog*>(&box)) {
        Editor::when_modal(answer);
        files->selectFile(other_file);
        return static_cast<QDialog*>(files)->accept();
      }
      for (auto* label : box.findChildren<QLabel*>()) asked << label->text();
      if (QPushButton* b = testing::button_with_text(&box, "Don't Save")) QTest::mouseClick(b, Qt::LeftButton);
      else box.close();
    };
    Editor::when_modal(answer);
    editor_->key(command == "new" ? Qt::Key_N : Qt::Key_O, Qt::ControlModifier);
    // Done by the time the command returns.
    QVERIFY2(asked.join(" ").contains("unsaved changes"), qPrintable(asked.join(" | ")));
    QCOMPARE(int(editor_->graph().get_all_nodes().size()), 1);
    QVERIFY(!runs().is_executing());
    QVERIFY(!process->is_running());
    QVERIFY2(::kill(graph, 0) != 0, "the graph process is still there");
    const QString at_the_switch = console_text();
    QVERIFY2(at_the_switch.endsWith("\n[STOPPED] Execution stopped by the user\n"),
             qPrintable(at_the_switch.right(200)));
    // Nothing the run's thread still hands on comes after its closing line.
    QVERIFY(testing::wait_until([&] { return runs().wait_for_completion(0); }));
    Editor::settle();
    QCOMPARE(console_text().size(), at_the_switch.size());
    QVERIFY(!window().menu_bar()->is_executing());
    QCOMPARE(console().status_label->text(), QString("Stopped"));
  }

  // The close button of a tab while a graph prints without pause: another
  // tab closes and the run goes on; the tab the run started at closes only
  // once the run is stopped and its process gone, as a load does.
  void closing_the_tab_of_the_running_graph_ends_the_run_first() {
    auto loop = place("default.flow_control.dravonesk", 300, 0);
    auto printer = place("default.debug.print", 700, 0);
    set_value(loop, "Last Index", py::int_(1000000000000000LL));
    set_value(printer, "ToPrint", py::str("spam"));
    wire(begin()->get_main_exit_port(), loop->get_main_entry_port());
    wire(loop->get_output_by_name("Loop Body"), printer->get_main_entry_port());
    compile_and_run();
    QVERIFY(testing::wait_until([&] { return console_text().count("Print node : spam") > 100; }, 60000));
    auto process = runs().execution_process();
    QVERIFY(process && process->is_running());
    const pid_t graph = process->pid();
    auto answer_yes = [] {
      Editor::when_modal([](QWidget& box) {
        if (QPushButton* yes = testing::button_with_text(&box, "Yes")) QTest::mouseClick(yes, Qt::LeftButton);
      });
    };

    // "+" opens a second tab; its close button leaves the run alone.
    editor_->click_tab(editor_->tab_bar().count() - 1);
    QTRY_COMPARE(editor_->tab_bar().count(), 3);
    answer_yes();
    editor_->click_close_button(1);
    QTRY_COMPARE(editor_->tab_bar().count(), 2);
    QVERIFY(runs().is_executing());
    QVERIFY(process->is_running());

    answer_yes();
    editor_->click_close_button(0);
    QTRY_COMPARE(int(editor_->graph().get_all_nodes().size()), 1);
    QVERIFY(!runs().is_executing());
    QVERIFY(!process->is_running());
    QVERIFY2(::kill(graph, 0) != 0, "the graph process is still there");
    const QString at_the_close = console_text();
    QVERIFY2(at_the_close.endsWith("\n[STOPPED] Execution stopped by the user\n"), qPrintable(at_the_close.right(200)));
    // Nothing the run's thread still hands on comes after its closing line.
    QVERIFY(testing::wait_until([&] { return runs().wait_for_completion(0); }));
    Editor::settle();
    QCOMPARE(console_text().size(), at_the_close.size());
    QVERIFY(!window().menu_bar()->is_executing());
  }

  // Ctrl+Q ends the editor from the run console too, a window of its own.
  void ctrl_q_in_the_run_console_ends_the_editor() {
    compile_and_run();
    wait_for_the_run_to_end();
    QVERIFY(console().isVisible());
    // The console is the active window (set up: Xvfb has no window manager
    // to hand activation over), the key goes to its text.
    console().activateWindow();
    QApplication::setActiveWindow(&console());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&console()));
    QTest::mouseClick(console().text_area->viewport(), Qt::LeftButton);
    QTest::keyClick(console().text_area->viewport(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!window().isVisible());
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorRunTest)
#include "editor_run_test.moc"
