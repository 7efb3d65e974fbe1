// The canvas keeps each node's drawing between repaints. After every gesture
// that changes what a node shows (a value typed into its field, a port
// hovered, a click selecting it, the canvas's font, an error banner) or moves
// the view (a pan at a zoom other than 1, a node cut by the viewport's edge
// brought whole into view, wheel notches and pans onto drawings made ahead
// or kept from the scale left, a notch from low detail back into detail),
// the viewport must show what it shows with the nodes drawn directly; the
// drawings no notch shows any more are let go. Real mouse, wheel
// and key events on the main window's canvas.

#include <QApplication>
#include <QFontInfo>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <optional>
#include <vector>

#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/graph/node_drawing_cache.h"
#include "ui/painters/cached_layer.h"
#include "ui/node_widgets/base.h"
#include "ui/painters/level_of_detail.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// Two rows of four addition nodes, 330 and 260 apart; each node's result
// feeds A of the next one in its row; the third has its inputs in a group.
json rows_project() {
  const json addition = definition("default.math.addition");
  json nodes = json::array();
  json wires = json::array();
  for (int i = 0; i < 8; ++i) {
    json record = addition;
    record["position"] = {{"x", 330.0 * (i % 4)}, {"y", 260.0 * (i / 4)}};
    record["id_in_grid"] = i + 1;
    // A group header draws its name and count in a font of its own.
    if (i == 2)
      record["port_groups"] = json::parse(
          R"([{"name": "Inputs", "port_side": "parameters", "collapsed": false, "members": ["A", "B"]}])");
    nodes.push_back(std::move(record));
    if (i % 4 != 0)
      wires.push_back({{"type", "float"},
                       {"start_port", {{"node_id", i}, {"port_id", 3}}},
                       {"end_port", {{"node_id", i + 1}, {"port_id", 1}}},
                       {"intermediate_points", json::array()}});
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

// A field of `columns` x `rows` addition nodes, 330 and 260 apart.
json field_project(int columns, int rows) {
  const json addition = definition("default.math.addition");
  json nodes = json::array();
  for (int i = 0; i < columns * rows; ++i) {
    json record = addition;
    record["position"] = {{"x", 330.0 * (i % columns)}, {"y", 260.0 * (i / columns)}};
    record["id_in_grid"] = i + 1;
    nodes.push_back(std::move(record));
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", json::array()}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

// The same view drawn onto the viewport item by item, with no kept drawing.
QImage drawn_directly(GridView& view) {
  std::vector<QGraphicsEffect*> kept;
  for (QGraphicsItem* item : view.scene()->items())
    if (auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect()); effect && effect->isEnabled()) {
      effect->setEnabled(false);
      kept.push_back(effect);
    }
  const QImage image = on_screen(view);
  for (QGraphicsEffect* effect : kept) effect->setEnabled(true);
  return image;
}

// Pixels farther apart than the rounding of drawing a node into an image
// first and blending that in (a level or two per channel).
int pixels_apart(const QImage& a, const QImage& b) { return editor_test::pixels_apart(a, b, 3); }

void wheel(QWidget* viewport, QPoint at, int delta) {
  send_wheel(viewport, at, delta);
  Editor::settle(1);
}

// How many node items the viewport shows whole under `shown` (the view as it
// is now, before it repaints, unless given), and how many of those hold an
// image for it.
std::pair<int, int> whole_nodes_with_images(GridView& view, std::optional<QTransform> shown = std::nullopt) {
  const QTransform under = shown.value_or(view.viewportTransform());
  int whole = 0, kept = 0;
  const QRect inside = view.viewport()->rect().adjusted(30, 30, -30, -30);
  for (QGraphicsItem* item : view.scene()->items()) {
    auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect());
    if (!effect || !inside.contains(under.mapRect(item->sceneBoundingRect()).toAlignedRect())) continue;
    ++whole;
    kept += effect->has_image_for(item->sceneTransform() * under);
  }
  return {whole, kept};
}

// How many node items the viewport shows (whole or cut by its edges) under
// `shown`, how many of those its left or top edge cuts, and how many hold
// an image a repaint of the whole viewport under `shown` blits.
struct Shown {
  int nodes = 0, cut = 0, kept = 0;
};
Shown nodes_with_images(GridView& view, const QTransform& shown) {
  Shown count;
  const QRect viewport = view.viewport()->rect();
  for (QGraphicsItem* item : view.scene()->items()) {
    auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect());
    const QRect at = effect ? shown.mapRect(item->sceneBoundingRect()).toAlignedRect() : QRect();
    if (!effect || !at.intersects(viewport)) continue;
    ++count.nodes;
    count.cut += at.left() < 0 || at.top() < 0;
    count.kept += effect->has_image_for(item->sceneTransform() * shown, &viewport);
  }
  return count;
}

// The view a notch in (or out) at `at` goes to: the scene point there stays,
// the scene's origin on the middle of a pixel.
QTransform view_after_notch(GridView& view, QPoint at, bool in) {
  const QTransform now = view.viewportTransform();
  const double scale = now.m11() * (in ? GridView::ZOOM_IN_FACTOR : GridView::ZOOM_OUT_FACTOR);
  const QPointF kept = now.inverted().map(QPointF(at));
  const auto on_half_pixel = [](double offset) { return std::round(offset - 0.5) + 0.5; };
  return QTransform(scale, 0, 0, scale, on_half_pixel(at.x() - kept.x() * scale),
                    on_half_pixel(at.y() - kept.y() * scale));
}

}  // namespace

class EditorNodeDrawingTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    QVERIFY(editor->open_project(rows_project()));
    // The pointer off the canvas: no hover marks but those a step makes.
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    Editor::settle();
  }
  void cleanup() { editor.reset(); }

  void the_viewport_shows_each_change_as_a_direct_drawing_does() {
    GridView& canvas = editor->canvas();
    canvas.centerOn(500, 250);
    Editor::settle();
    NodePtr first = editor->graph().find_node(1);
    NodePtr second = editor->graph().find_node(2);
    QVERIFY(first && second);
    QVERIFY(dynamic_cast<NodeDrawingCache*>(editor->item_of(*first)->graphicsEffect()));

    // The right edge of the viewport through the last node of the first row.
    auto cut_by_the_edge = [&] {
      const QRectF last = editor->item_of(*editor->graph().find_node(4))->sceneBoundingRect();
      const QRectF seen = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
      canvas.centerOn(last.center().x() - seen.width() / 2, seen.center().y());
      Editor::settle();
    };
    // A notch at `at`, the pointer resting there (after the canvas was idle,
    // where `idle`): each node shown whole holds an image for the view it
    // goes to before it repaints.
    auto notch_onto_kept_drawings = [&](QPoint at, int delta, bool idle) {
      QCursor::setPos(canvas.viewport()->mapToGlobal(at));
      if (idle) Editor::settle(20);
      send_wheel(canvas.viewport(), at, delta);
      const auto [whole, kept] = whole_nodes_with_images(canvas);
      QVERIFY(whole > 0);
      QCOMPARE(kept, whole);
    };
    struct Step {
      const char* name;
      std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"a value typed into a field",
         [&] {
           PortUI* port = editor->port_item(*second->get_all_parameters().at(1));
           QVERIFY(port->editor_widget());
           QVERIFY(editor->type_into_field(port->editor_widget(), "8765"));
           Editor::settle();
           QVERIFY(editor->saved_tab().dump().find("8765") != std::string::npos);
           editor->click(editor->empty_pos());
         }},
        {"a port hovered",
         [&] {
           const QPoint at = editor->port_pos(*first->get_all_outputs().at(0));
           QTest::mouseMove(canvas.viewport(), at);
           editor->move_to(at + QPoint(-6, 0), at);
         }},
        {"a node selected with a click", [&] { editor->click(editor->title_pos(*first)); }},
        // What a failed run does: the node centred, its banner shown. The
        // pan of the next step but one cuts its text at the viewport's left
        // edge, at a zoom that puts the glyphs between pixels: Qt places
        // glyphs that start left of the viewport a little otherwise.
        {"an error shown on a node",
         [&] {
           editor->window().focus_on_node(0, second->id_in_grid,
                                          "Traceback: ZeroDivisionError: float division by zero in the addition of "
                                          "the second row, line 42 of the generated script");
           QVERIFY(second->error_state);
         }},
        {"a pan at a zoom other than 1",
         [&] {
           editor->click(editor->empty_pos());
           wheel(canvas.viewport(), canvas.viewport()->rect().center(), 120);
           QVERIFY(canvas.zoom_level() != 1.0);
           on_screen(canvas);
           editor->pan(QPoint(-37, 23));
         }},
        {"a node cut by the viewport's edge, then panned whole into view",
         [&] {
           cut_by_the_edge();
           on_screen(canvas);
           editor->pan(QPoint(-260, 0));
         }},
        // While the canvas is idle the nodes draw what a notch out shows:
        // the notch blits those drawings, to a scale not shown before. The
        // first goes back to zoom 1: the labels of a node the view at 1.15
        // did not draw (the bottom left one, cut by the edge) were last
        // drawn at zoom 1 at another place within a pixel.
        {"a notch out after the canvas was idle, the pointer top right",
         [&] {
           canvas.centerOn(500, 250);
           notch_onto_kept_drawings(QPoint(canvas.viewport()->width() - 90, 70), -120, true);
         }},
        {"a notch out after the canvas was idle, the pointer bottom left",
         [&] {
           canvas.centerOn(500, 250);
           notch_onto_kept_drawings(QPoint(90, canvas.viewport()->height() - 70), -120, true);
         }},
        // From this view the next notch out passes through views that put
        // other ports under the pointer: their hover must not make a node
        // forget the drawing it keeps for the scale left (the notch back in
        // blits it).
        {"a notch out after the canvas was idle, the pointer top left",
         [&] {
           canvas.centerOn(500, 250);
           notch_onto_kept_drawings(QPoint(90, 70), -120, true);
         }},
        {"a second notch out after the canvas was idle",
         [&] { notch_onto_kept_drawings(canvas.viewport()->rect().center() + QPoint(40, -30), -120, true); }},
        // The scale left keeps its drawings.
        {"a notch back in", [&] { notch_onto_kept_drawings(canvas.viewport()->rect().center(), 120, false); }},
        // After a notch in they draw what the next notch in shows as well.
        {"a notch further in after the canvas was idle",
         [&] { notch_onto_kept_drawings(canvas.viewport()->rect().center() + QPoint(-30, 20), 120, true); }},
        // The nodes just out of view draw themselves too: a pan brings
        // them in as blits.
        {"a pan into nodes drawn while the canvas was idle",
         [&] {
           const QRectF last = editor->item_of(*editor->graph().find_node(4))->sceneBoundingRect();
           const QRectF shown = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
           canvas.centerOn(last.left() - 60 / canvas.zoom_level() - shown.width() / 2, shown.center().y());
           Editor::settle(20);
           QGraphicsItem* item = editor->item_of(*editor->graph().find_node(4));
           QVERIFY(!canvas.mapFromScene(item->sceneBoundingRect()).boundingRect().intersects(canvas.viewport()->rect()));
           auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect());
           QVERIFY(effect && effect->has_image_for(item->sceneTransform() * canvas.viewportTransform()));
           editor->pan(QPoint(-200, 0));
         }},
        // A node that changes forgets what it drew ahead.
        {"a value typed, then at once a notch out",
         [&] {
           Editor::settle(20);
           PortUI* port = editor->port_item(*second->get_all_parameters().at(1));
           QVERIFY(port->editor_widget());
           QVERIFY(editor->type_into_field(port->editor_widget(), "4321"));
           send_wheel(canvas.viewport(), canvas.viewport()->rect().center(), -120);
         }},
        // The editors draw their values in the font the view paints with,
        // which style sheets set; the canvas's own reaches no node item (as
        // when a canvas first paints before its style sheet has reached it).
        {"the canvas's font changed",
         [&] {
           canvas.setStyleSheet(canvas.styleSheet() + " QAbstractScrollArea { font-size: 17px; }");
           QTRY_COMPARE(QFontInfo(canvas.viewport()->font()).pixelSize(), 17);
         }},
        // Two notches past the low-detail scale: the drawings of the last
        // scale in detail are let go.
        {"wheeled out two notches into low detail",
         [&] {
           const QPoint centre = canvas.viewport()->rect().center();
           QCursor::setPos(canvas.viewport()->mapToGlobal(centre));
           while (!is_low_detail(canvas.viewportTransform())) {
             wheel(canvas.viewport(), centre, -120);
             Editor::settle(20);
           }
           wheel(canvas.viewport(), centre, -120);
           Editor::settle(20);
         }},
        {"a notch in, still zoomed out",
         [&] {
           wheel(canvas.viewport(), canvas.viewport()->rect().center(), 120);
           QVERIFY(is_low_detail(canvas.viewportTransform()));
         }},
        // Zoomed out, the nodes draw what the notch back into detail shows
        // while the canvas is idle, their children included: before the
        // notch (whose repaint comes with it), each node the view after it
        // shows whole holds an image for that view.
        {"a notch into detail after the canvas was idle zoomed out",
         [&] {
           const QPoint at = canvas.viewport()->rect().center();
           QCursor::setPos(canvas.viewport()->mapToGlobal(at));
           Editor::settle(20);
           const auto [whole, kept] = whole_nodes_with_images(canvas, view_after_notch(canvas, at, true));
           QVERIFY(whole > 0);
           QCOMPARE(kept, whole);
           wheel(canvas.viewport(), at, 120);
           QVERIFY(!is_low_detail(canvas.viewportTransform()));
         }},
    };
    QImage before = on_screen(canvas);
    QCOMPARE(pixels_apart(before, drawn_directly(canvas)), 0);
    for (const Step& step : steps) {
      step.act();
      if (QTest::currentTestFailed()) return;
      Editor::settle();
      const QImage shown = on_screen(canvas);
      QVERIFY2(pixels_apart(shown, before) > 0, step.name);
      QVERIFY2(pixels_apart(shown, drawn_directly(canvas)) == 0,
               qPrintable(QString("%1: %2 pixels").arg(step.name).arg(pixels_apart(shown, drawn_directly(canvas)))));
      before = shown;
    }
  }

  // A hand moves the pointer between notches. Where it comes to rest the
  // canvas readies the next notch for it while idle: every node the view
  // after the notch shows holds an image for that view, those its left and
  // top edges cut included. Where it moves on after that, the notch is
  // anchored elsewhere than what was readied. Either way the viewport shows
  // what it shows with the nodes drawn directly.
  void notches_where_the_pointer_moved_show_what_a_direct_drawing_does() {
    GridView& canvas = editor->canvas();
    canvas.centerOn(600, 200);
    Editor::settle(20);
    QWidget* viewport = canvas.viewport();
    const QSize size = viewport->size();
    const std::vector<QPoint> stops = {{size.width() / 5, size.height() / 4},     {size.width() * 3 / 4, size.height() / 3},
                                       {size.width() / 2, size.height() * 3 / 4}, {size.width() / 6, size.height() * 2 / 3},
                                       {size.width() * 2 / 3, size.height() / 5}, {size.width() / 3, size.height() / 2}};
    QCursor::setPos(viewport->mapToGlobal(stops.back()));
    int cut_and_readied = 0;
    int notch = 0;
    for (const int delta : {-120, -120, -120, 120, 120, 120, 120, -120}) {
      const QPoint to = stops[size_t(notch) % stops.size()];
      const bool rests = notch++ % 2 == 0;
      if (rests) {
        hand_moves_to(viewport, to);
        Editor::settle(20);
        const Shown next = nodes_with_images(canvas, view_after_notch(canvas, to, delta > 0));
        QVERIFY(next.nodes > 0);
        QCOMPARE(next.kept, next.nodes);
        cut_and_readied += next.cut;
      } else {
        Editor::settle(20);
        hand_moves_to(viewport, to);
      }
      wheel(viewport, to, delta);
      const QImage shown = on_screen(canvas);
      QVERIFY2(pixels_apart(shown, drawn_directly(canvas)) == 0,
               qPrintable(QString("notch %1 (%2): %3 pixels")
                              .arg(notch)
                              .arg(rests ? "where the pointer rested" : "where it moved on to")
                              .arg(pixels_apart(shown, drawn_directly(canvas)))));
    }
    QVERIFY(cut_and_readied > 0);
  }

  // Many more nodes than a slice draws ahead, their items made while idle in
  // between: once the canvas is idle, each node either notch or a pan
  // brings in holds its image, whichever slice reached it.
  void drawings_ahead_over_many_slices_reach_every_node() {
    QVERIFY(editor->open_project(field_project(14, 10)));
    GridView& canvas = editor->canvas();
    canvas.centerOn(330 * 7, 260 * 5);
    QWidget* viewport = canvas.viewport();
    const QPoint at = viewport->rect().center() + QPoint(-70, 40);
    // Four notches out: many nodes in view, still in detail a notch further.
    for (int notch = 0; notch < 4; ++notch) wheel(viewport, viewport->rect().center(), -120);
    QVERIFY(!is_low_detail(view_after_notch(canvas, at, false)));
    hand_moves_to(viewport, at);
    QVERIFY(QTest::qWaitFor([&] { return !canvas.idle_work_pending(); }, 20000));
    Editor::settle(3);
    QVERIFY(!canvas.idle_work_pending());
    for (const bool in : {true, false}) {
      const Shown next = nodes_with_images(canvas, view_after_notch(canvas, at, in));
      QVERIFY2(next.nodes > 12, qPrintable(QString("%1 nodes, %2 kept, viewport %3x%4").arg(next.nodes).arg(next.kept).arg(viewport->width()).arg(viewport->height())));
      QCOMPARE(next.kept, next.nodes);
    }
    // Just out of view, within a pan's reach.
    const QTransform view = canvas.viewportTransform();
    const QRect shown = viewport->rect();
    const QRect reach = shown.adjusted(-CachedLayer::AHEAD + 10, -CachedLayer::AHEAD + 10,
                                       CachedLayer::AHEAD - 10, CachedLayer::AHEAD - 10);
    int beside = 0;
    for (QGraphicsItem* item : canvas.scene()->items()) {
      auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect());
      const QRect place = effect ? view.mapRect(item->sceneBoundingRect()).toAlignedRect() : QRect();
      if (!effect || place.intersects(shown) || !reach.contains(place)) continue;
      ++beside;
      QVERIFY(effect->has_image_for(item->sceneTransform() * view));
    }
    QVERIFY(beside > 0);
  }

  // Two notches in, once the canvas was idle, no node keeps a drawing that no
  // notch from there shows: neither of the scale it started at nor those
  // drawn ahead for a notch out that never came (one notch back keeps the
  // scale left).
  void drawings_no_notch_reaches_are_let_go() {
    GridView& canvas = editor->canvas();
    canvas.centerOn(500, 250);
    Editor::settle(20);
    on_screen(canvas);
    const QPoint centre = canvas.viewport()->rect().center();
    std::vector<std::pair<NodeDrawingCache*, QTransform>> drawn;
    for (QGraphicsItem* item : canvas.scene()->items())
      if (auto* effect = dynamic_cast<NodeDrawingCache*>(item->graphicsEffect()))
        for (const QTransform& view : {canvas.viewportTransform(), view_after_notch(canvas, centre, false)})
          if (const QTransform at = item->sceneTransform() * view; effect->has_image_for(at)) drawn.emplace_back(effect, at);
    QVERIFY(drawn.size() > 8);
    for (int notch = 0; notch < 2; ++notch) {
      wheel(canvas.viewport(), centre, 120);
      Editor::settle(20);
    }
    for (const auto& [effect, at] : drawn) QVERIFY(!effect->has_image_for(at));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorNodeDrawingTest)
#include "editor_node_drawing_test.moc"
