// A user's large graph on the assembled editor, moved as a user moves it: a
// wheel notch out ends in one repaint of the viewport once the canvas's idle
// work is done (or a second one that changes what the screen shows), and at
// the lowest zoom a right-button drag moves the view whichever way it goes.
// Real wheel and mouse events on the main window's canvas; results from the
// canvas's view and the screen (the X server's pixels).

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "../ui/graph/canvas_idle.h"
#include "editor_fixture.h"
#include "foundation/json_writer.h"
#include "qt_test_main.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// `count` addition nodes in rows of `per_row`, 266 by 190 apart, their middle
// at `middle`, each one's result feeding A of the next and the last node's
// the first's (a ring: the wires from one row's end to the next row's start
// cross the whole graph); the view at zoom 1 over the middle.
json ring_project(int count, int per_row, QPointF middle) {
  const json addition = definition("default.math.addition");
  constexpr double dx = 266, dy = 190;
  const int rows = (count + per_row - 1) / per_row;
  const QPointF origin = middle - QPointF(dx * per_row / 2, dy * rows / 2);
  json nodes = json::array();
  json wires = json::array();
  for (int i = 0; i < count; ++i) {
    json record = addition;
    record["position"] = {{"x", origin.x() + dx * (i % per_row)}, {"y", origin.y() + dy * (i / per_row)}};
    record["id_in_grid"] = i + 1;
    nodes.push_back(std::move(record));
    wires.push_back({{"type", "float"},
                     {"start_port", {{"node_id", i + 1}, {"port_id", 3}}},
                     {"end_port", {{"node_id", (i + 1) % count + 1}, {"port_id", 1}}},
                     {"intermediate_points", json::array()}});
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  project["grids"]["view_state"] = {{"center_x", middle.x()}, {"center_y", middle.y()}, {"zoom_level", 1.0}};
  return project;
}

// Counts the paint events of a widget.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget& widget) : widget_(widget) { widget_.installEventFilter(this); }
  ~PaintCount() override { widget_.removeEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }

 private:
  QWidget& widget_;
};

// What the X server shows of a widget.
QImage on_the_screen(QWidget& widget) {
  const QPoint at = widget.mapToGlobal(QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, at.x(), at.y(), widget.width(), widget.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The scene point at the middle of the viewport.
QPointF seen_centre(const GridView& canvas) {
  return canvas.mapToScene(canvas.viewport()->rect()).boundingRect().center();
}

}  // namespace

class EditorCanvasMotionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  GridView& canvas() { return editor->canvas(); }
  void idle() { QVERIFY(quorvel::testing::idle_work_done(canvas())); }
  void hand_moves_to(QPoint to) { editor_test::hand_moves_to(editor->viewport(), to); }
  void notch(QPoint at, int delta) {
    hand_moves_to(at);
    send_wheel(editor->viewport(), at, delta);
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  // The first way out after an open, the view over the scene's origin: the
  // items made around the view while idle come with their wires, which
  // must not ask for the viewport again (they stood at the scene's origin
  // until routed, 20 ms later).
  void a_notch_out_repaints_the_viewport_once_data() {
    QTest::addColumn<int>("notches_before");
    QTest::addColumn<QPointF>("middle");
    QTest::newRow("out from 0.756, the graph around the origin") << 2 << QPointF(0, 0);
    QTest::newRow("out from 0.497, the graph around the origin") << 5 << QPointF(0, 0);
    QTest::newRow("out from 0.756, the graph right of and below it") << 2 << QPointF(9000, 6000);
  }
  void a_notch_out_repaints_the_viewport_once() {
    QFETCH(int, notches_before);
    QFETCH(QPointF, middle);
    QVERIFY(editor->open_project(ring_project(1200, 40, middle)));
    editor->forget_history();
    idle();
    const QPoint centre = editor->viewport()->rect().center();
    const QPoint spots[] = {centre + QPoint(-90, 40), centre + QPoint(60, -70), centre + QPoint(120, 30)};
    for (int i = 0; i < notches_before; ++i) {
      notch(spots[i % 3], -120);
      idle();
    }
    hand_moves_to(centre + QPoint(20, 60));
    idle();
    const double before = canvas().zoom_level();

    PaintCount count(*editor->viewport());
    send_wheel(editor->viewport(), centre + QPoint(20, 60), -120);
    QVERIFY(QTest::qWaitFor([&] { return count.paints > 0; }));
    QVERIFY(canvas().zoom_level() < before);
    const QImage first = on_the_screen(*editor->viewport());
    QVERIFY(quorvel::testing::idle_work_done(canvas()));
    if (count.paints == 1) return;
    QCOMPARE(count.paints, 2);
    QVERIFY2(on_the_screen(*editor->viewport()) != first, "a second repaint drew what the first had drawn");
  }

  // At the lowest zoom the viewport shows nearly all of the default scene
  // (16,000 square, around the origin) or more than all of it: each drag
  // of three in a row, whichever way, moves the view by the pointer's way.
  void a_drag_at_the_lowest_zoom_moves_the_view_data() {
    QTest::addColumn<QPoint>("by");
    QTest::newRow("right") << QPoint(200, 0);
    QTest::newRow("left") << QPoint(-200, 0);
    QTest::newRow("down") << QPoint(0, 200);
    QTest::newRow("up") << QPoint(0, -200);
  }
  void a_drag_at_the_lowest_zoom_moves_the_view() {
    QFETCH(QPoint, by);
    QVERIFY(editor->open_project(ring_project(1200, 40, QPointF(0, 0))));
    editor->forget_history();
    const QPoint centre = editor->viewport()->rect().center();
    for (int i = 0; i < 40 && canvas().zoom_level() > GridView::MIN_ZOOM; ++i) send_wheel(editor->viewport(), centre, -120);
    Editor::settle();
    QCOMPARE(canvas().zoom_level(), GridView::MIN_ZOOM);
    for (int drag = 0; drag < 3; ++drag) {
      const QPointF before = seen_centre(canvas());
      editor->pan(by);
      const QPointF moved = (before - seen_centre(canvas())) * GridView::MIN_ZOOM;
      QVERIFY2(std::abs(moved.x() - by.x()) < 1.5 && std::abs(moved.y() - by.y()) < 1.5,
               qPrintable(QString("drag %1 moved the view by (%2, %3) pixels").arg(drag).arg(moved.x()).arg(moved.y())));
    }
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorCanvasMotionTest)
#include "editor_canvas_motion_test.moc"
