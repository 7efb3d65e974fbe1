// Zoomed out, the canvas repaints from images of the whole view kept per
// scale (the view shown, the notches out and in drawn while it is idle).
// After every gesture and every change while zoomed out — wheel notches
// (into low detail, out, in, away from the centre), pans, a node moved,
// placed, deleted or given a value through the graph interface, an error
// marked on a node drawn without item, a node dragged with the mouse and the
// drag undone, a rubber band's selection and its clearing, the theme's grid
// colour, a tab switched away from and back, frames whose bands ran out of
// time — the viewport must show what it shows with the scene drawn
// directly; and a press right after a notch into low detail drags the node,
// as zoomed out a press always does. Real mouse, wheel and key events on
// the main window's canvas.

#include <QImage>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "ai/graph_api.h"
#include "foundation/data_manager.h"
#include "editor_fixture.h"
#include "../ui/graph/canvas_idle.h"
#include "qt_test_main.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/wire_settings.h"
#include "ui/painters/level_of_detail.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// `count` addition nodes in rows of 50, 300 by 240 apart, each result feeding
// A of the next node in its row; every seventh wire bends once and every
// ninth node has its own colours.
json rows_project(int count) {
  const json addition = definition("default.math.addition");
  json nodes = json::array();
  json wires = json::array();
  constexpr int per_row = 50;
  constexpr double dx = 300, dy = 240;
  for (int i = 0; i < count; ++i) {
    json record = addition;
    record["position"] = {{"x", -7000.0 + dx * (i % per_row)}, {"y", -4800.0 + dy * (i / per_row)}};
    record["id_in_grid"] = i + 1;
    if (i % 9 == 0) record["node_visuals"] = {{"border_color", "#e0a030"}, {"node_color", "#305070"}};
    nodes.push_back(std::move(record));
    if (i % per_row == 0) continue;
    json wire = {{"type", "float"},
                 {"start_port", {{"node_id", i}, {"port_id", 3}}},
                 {"end_port", {{"node_id", i + 1}, {"port_id", 1}}},
                 {"intermediate_points", json::array()}};
    if (i % 7 == 0)
      wire["intermediate_points"] = json::array(
          {{{"x", -7000.0 + dx * ((i - 1) % per_row) + dx * 0.8}, {"y", -4800.0 + dy * (i / per_row) + dy * 0.6}}});
    wires.push_back(std::move(wire));
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

// The same rows with every node fed from two rows up, one node left and
// two right: wires at slants, which the viewport's edges cut at every angle.
json slanted_rows_project(int count) {
  json project = rows_project(count);
  constexpr int per_row = 50;
  json wires = json::array();
  for (int i = 2 * per_row; i < count; ++i)
    for (const auto& [from, port] : {std::pair{i - 2 * per_row - 1, 1}, std::pair{i - 2 * per_row + 2, 2}})
      if (from >= 0 && from % per_row != per_row - 1 && i % per_row != 0)
        wires.push_back({{"type", "float"},
                         {"start_port", {{"node_id", from + 1}, {"port_id", 3}}},
                         {"end_port", {{"node_id", i + 1}, {"port_id", port}}},
                         {"intermediate_points", json::array()}});
  project["grids"]["grid_tabs"]["Main"]["connections"] = wires;
  return project;
}

// The same view with the scene drawn directly, no frame kept or used.
QImage drawn_directly(GridView& view) {
  view.set_keeps_frames(false);
  const QImage image = on_screen(view);
  view.set_keeps_frames(true);
  return image;
}

}  // namespace

class EditorZoomedOutFramesTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  GridView& canvas() { return editor->canvas(); }
  // Until the canvas has done what it does while idle (the frames of the
  // next notches drawn a band at a time).
  void idle() { QVERIFY(quorvel::testing::idle_work_done(canvas())); }
  QPoint centre() { return editor->viewport()->rect().center(); }

  // The viewport as shown equals the scene drawn directly (within `levels`
  // of a channel); `what` names the step in the failure (and DUMP=folder
  // keeps both pictures).
  void shows_the_scene(const char* what, int levels = 0) {
    const QImage shown = on_screen(canvas());
    const QImage direct = drawn_directly(canvas());
    const int apart = pixels_apart(shown, direct, levels);
    if (apart && getenv("DUMP")) {
      shown.save(QString("%1/%2_shown.png").arg(getenv("DUMP"), what));
      direct.save(QString("%1/%2_direct.png").arg(getenv("DUMP"), what));
      QImage diff(shown.size(), QImage::Format_RGB32);
      diff.fill(Qt::black);
      QRect box;
      int printed = 0;
      for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
          if (shown.pixel(x, y) != direct.pixel(x, y)) {
            diff.setPixel(x, y, qRgb(255, 255, 255));
            box |= QRect(x, y, 1, 1);
            if (printed++ < 8)
              qWarning("%d,%d shown %08x direct %08x", x, y, shown.pixel(x, y), direct.pixel(x, y));
          }
      diff.save(QString("%1/%2_diff.png").arg(getenv("DUMP"), what));
      const QRect crop(std::max(0, box.x() - 20), std::max(0, box.y() - 20), 80, 80);
      for (auto [image, name] : {std::pair{&shown, "shown"}, std::pair{&direct, "direct"}, std::pair{static_cast<const QImage*>(&diff), "diff"}})
        image->copy(crop).scaled(640, 640).save(QString("%1/%2_%3_crop.png").arg(getenv("DUMP"), what, name));
      qWarning("box %d %d %d %d", box.x(), box.y(), box.width(), box.height());
    }
    QVERIFY2(apart == 0, qPrintable(QString("%1: %2 pixels apart").arg(what).arg(apart)));
  }
  // A node drawn without item whose place is well inside the view.
  NodePtr light_node_in_view(double inset = 300) {
    const QRectF area = canvas().mapToScene(editor->viewport()->rect()).boundingRect().adjusted(inset, inset, -inset,
                                                                                                 -inset);
    for (const auto& node : editor->graph().get_all_nodes())
      if (area.contains(QPointF(node->x, node->y)) && !canvas().has_node_item(*node)) return node;
    return nullptr;
  }
  void hand_moves_to(QPoint to) { editor_test::hand_moves_to(editor->viewport(), to); }
  // Wheel notches out at the centre, idle after each, to below `zoom`.
  void wheel_out_to(double zoom) {
    for (int step = 0; step < 40 && canvas().zoom_level() > zoom; ++step) {
      send_wheel(editor->viewport(), centre(), -120);
      Editor::settle(1);
      idle();
    }
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    const bool pans = QByteArray(QTest::currentTestFunction()) == "a_pan_over_slanted_wires_shows_the_scene";
    // Wires several device pixels wide: the corners of their square caps
    // reach past the bands and edges that their lines' ends stay outside.
    const bool wide = pans && QByteArray(QTest::currentDataTag()).contains("wide pen");
    if (wide) {
      ordered_json connection = DataManager::get_data(data_keys::APP_CONFIG)->at("connection");
      connection["line_width"] = 40.0;
      set_wire_settings_for_testing(connection, *DataManager::get_data(data_keys::PORT_TYPES));
    }
    QVERIFY(editor->open_project(pans && !wide ? slanted_rows_project(2000) : rows_project(2000)));
    editor->forget_history();
    // The pointer off the canvas: no hover marks.
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    Editor::settle();
  }
  void cleanup() {
    editor.reset();
    reset_wire_settings();
  }

  // A notch, the pointer resting where the wheel turns after the canvas
  // was idle, ends at the view the frames and drawings made ahead are kept
  // for: the scene point under the pointer stays there, the scene's origin
  // on the middle of a pixel. Qt's own re-centring rounds to whole scroll
  // steps and misses it by a pixel or so.
  void a_notch_lands_where_the_pointer_keeps_its_scene_point_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("from_centre");
    QTest::addColumn<int>("delta");
    QTest::newRow("full detail, out, centre") << 1.0 << QPoint(0, 0) << -120;
    QTest::newRow("full detail, in, top left") << 1.0 << QPoint(-333, -211) << 120;
    QTest::newRow("into low detail, out, right") << 0.45 << QPoint(301, 17) << -120;
    QTest::newRow("low detail, in, bottom") << 0.2 << QPoint(-41, 263) << 120;
    QTest::newRow("lowest but one, out, left") << 0.107 << QPoint(-287, -5) << -120;
    QTest::newRow("lowest but one, in, bottom right") << 0.107 << QPoint(219, 157) << 120;
  }
  void a_notch_lands_where_the_pointer_keeps_its_scene_point() {
    QFETCH(double, zoom);
    QFETCH(QPoint, from_centre);
    QFETCH(int, delta);
    if (zoom < 1) wheel_out_to(zoom);
    const QPoint at = centre() + from_centre;
    QCursor::setPos(editor->viewport()->mapToGlobal(at));
    idle();
    const QTransform before = canvas().viewportTransform();
    const double scale = before.m11() * (delta > 0 ? GridView::ZOOM_IN_FACTOR : GridView::ZOOM_OUT_FACTOR);
    const QPointF kept = before.inverted().map(QPointF(at));
    const auto on_half_pixel = [](double offset) { return std::round(offset - 0.5) + 0.5; };
    const QTransform expected(scale, 0, 0, scale, on_half_pixel(at.x() - kept.x() * scale),
                              on_half_pixel(at.y() - kept.y() * scale));
    send_wheel(editor->viewport(), at, delta);
    QCOMPARE(canvas().viewportTransform(), expected);
    Editor::settle(1);
    QCOMPARE(canvas().viewportTransform(), expected);
  }

  // Notches and pans: each repaint that copies a frame (drawn ahead, left by
  // the last notch, moved by a pan) shows what drawing the scene shows.
  void wheel_notches_and_pans_show_the_scene() {
    wheel_out_to(0.45);
    QVERIFY(!is_low_detail(canvas().transform()));
    idle();
    // Into low detail: the view after the notch was drawn whole while the
    // view was in detail, its nodes as they are drawn zoomed out.
    send_wheel(editor->viewport(), centre(), -120);
    QVERIFY(is_low_detail(canvas().transform()));
    QVERIFY(canvas().has_frame_for(canvas().viewportTransform()));
    Editor::settle(1);
    shows_the_scene("into_low_detail");
    idle();

    // A notch out at the centre lands on the frame drawn while idle, whole.
    send_wheel(editor->viewport(), centre(), -120);
    QVERIFY(canvas().has_frame_for(canvas().viewportTransform()));
    shows_the_scene("out_onto_drawn_ahead");
    // Back in at once: the frame of the scale left.
    send_wheel(editor->viewport(), centre(), 120);
    QVERIFY(canvas().has_frame_for(canvas().viewportTransform()));
    shows_the_scene("back_in_onto_the_scale_left");
    idle();

    // Notches away from the centre land on those frames moved by whole
    // pixels, the rest drawn.
    send_wheel(editor->viewport(), QPoint(200, 150), -120);
    Editor::settle(1);
    shows_the_scene("out_off_centre");
    idle();
    send_wheel(editor->viewport(), QPoint(editor->viewport()->width() - 150, 500), 120);
    Editor::settle(1);
    shows_the_scene("in_off_centre");
    wheel_out_to(0.1);
    shows_the_scene("far_out");

    // Pans: the frame moves, the strip brought in is drawn. Qt's
    // antialiasing rounds an edge a level off here and there at another
    // vertical offset: the frame drawn before the pan may show that level.
    for (const QPoint by : {QPoint(-200, 0), QPoint(0, 150), QPoint(170, -90)}) {
      editor->pan(by);
      shows_the_scene("pan", 1);
    }
  }

  // A band of a frame drawn ahead that runs out of its slice's time is
  // dropped and drawn again later, smaller: frames made of such bands (here
  // every band but the least runs out at its first item), moved off centre
  // too, show the scene.
  void frames_whose_bands_ran_out_of_time_show_the_scene() {
    wheel_out_to(0.3);
    idle();
    canvas().set_frames_ahead_overrun_ms(-1000);
    const int dropped = canvas().frames_ahead_bands_dropped();
    send_wheel(editor->viewport(), centre(), -120);
    Editor::settle(1);
    idle();
    QVERIFY(canvas().frames_ahead_bands_dropped() > dropped);
    send_wheel(editor->viewport(), centre(), -120);
    QVERIFY(canvas().has_frame_for(canvas().viewportTransform()));
    shows_the_scene("out_onto_dropped_bands");
    idle();
    send_wheel(editor->viewport(), QPoint(230, 170), 120);
    Editor::settle(1);
    shows_the_scene("in_off_centre_onto_dropped_bands");
    idle();
    send_wheel(editor->viewport(), QPoint(editor->viewport()->width() - 180, 420), -120);
    Editor::settle(1);
    shows_the_scene("out_off_centre_onto_dropped_bands");
  }

  // A hand moves the pointer between notches (over nodes drawn without
  // items, which get theirs where it passes): from detail to the lowest
  // zoom and back, each notch shows what drawing the scene shows, whether
  // the canvas readied the next notch where the pointer rests or the
  // pointer moved on after it did (the notch is anchored elsewhere than
  // what was readied). At the last scale zoomed out the nodes the notch
  // into detail shows get their items while the canvas is idle, which
  // changes nothing shown; a drag of one of them moves it.
  void notches_where_the_pointer_moved_show_the_scene() {
    wheel_out_to(0.5);
    QVERIFY(!is_low_detail(canvas().transform()));
    const QSize size = editor->viewport()->size();
    // Where the hand goes, round the viewport's middle.
    const std::vector<QPoint> stops = {{size.width() / 3, size.height() / 3},      {size.width() * 2 / 3, size.height() / 2},
                                       {size.width() / 2, size.height() * 2 / 3},  {size.width() / 4, size.height() / 2},
                                       {size.width() * 3 / 5, size.height() / 4},  {size.width() / 2, size.height() / 2}};
    QCursor::setPos(editor->global(stops.back()));
    bool dragged = false;
    int notch = 0;
    size_t items_at_lowest = 0;
    for (const int delta : {-120, 120}) {
      // Zoomed out the farthest, a pan to where no node has its item yet.
      if (delta > 0) {
        editor->pan(QPoint(300, 200));
        QCursor::setPos(editor->global(stops.back()));
        items_at_lowest = canvas().node_item_count();
      }
      for (int step = 0; step < 20; ++step, ++notch) {
        const double zoom = canvas().zoom_level();
        if ((delta < 0 && zoom <= 0.1) || (delta > 0 && zoom >= 0.5)) break;
        const QPoint to = stops[size_t(notch) % stops.size()];
        // The last two scales zoomed out: the canvas makes the items the
        // notch into detail needs while it is idle. They change no pixel.
        const auto detail_after = [&](int notches) {
          const double scale = zoom * std::pow(GridView::ZOOM_IN_FACTOR, notches);
          return !is_low_detail(QTransform::fromScale(scale, scale));
        };
        const bool zoomed_out = is_low_detail(canvas().transform());
        const bool into_detail = delta > 0 && zoomed_out && detail_after(1);
        const bool items_ahead = delta > 0 && zoomed_out && (detail_after(1) || detail_after(2));
        const bool readied_here = notch % 2 == 1 || items_ahead;
        const std::string what = std::string(delta < 0 ? "out" : "in") + "_from_" + std::to_string(zoom) +
                                 (readied_here ? "_readied_here" : "_readied_elsewhere");
        if (readied_here) {
          hand_moves_to(to);
          const QImage before = on_screen(canvas());
          idle();
          if (items_ahead) QCOMPARE(pixels_apart(on_screen(canvas()), before, 0), 0);
          if (into_detail)
            QVERIFY2(canvas().node_item_count() > items_at_lowest + 10,
                     qPrintable(QString("%1 -> %2").arg(items_at_lowest).arg(canvas().node_item_count())));
        } else {
          idle();
          hand_moves_to(to);
        }
        if (into_detail) {
          shows_the_scene((what + "_items_made_ahead").c_str());
          NodePtr made;
          const QPointF at = canvas().mapToScene(to);
          for (const auto& node : editor->graph().get_all_nodes())
            if (canvas().has_node_item(*node) && QLineF(QPointF(node->x, node->y), at).length() < 600) {
              made = node;
              break;
            }
          QVERIFY(made);
          if (!dragged) {
            const QPointF place(made->x, made->y);
            const NodeShape* shape = canvas().node_shapes().find(*made);
            QVERIFY(shape);
            const QPoint header = editor->view_pos(QPointF(made->x + shape->size.width() / 2, made->y + 12));
            editor->drag(header, header + QPoint(40, 25));
            Editor::settle();
            QVERIFY(QPointF(made->x, made->y) != place);
            shows_the_scene((what + "_dragged").c_str());
            editor->click(editor->empty_pos());
            dragged = true;
            hand_moves_to(to);
            idle();
          }
        }
        send_wheel(editor->viewport(), to, delta);
        QVERIFY(canvas().zoom_level() != zoom);
        Editor::settle(1);
        // Zoomed out, a frame readied for another anchor is moved by whole
        // pixels, as a pan moves it (see wheel_notches_and_pans_show_the_scene).
        // So may the one readied here be: the canvas may have readied the
        // notch where the pointer rested before, while the last notch's
        // checks ran, and moved that frame when the hand came; a busy
        // machine decides which.
        shows_the_scene(what.c_str(), is_low_detail(canvas().transform()) ? 1 : 0);
        if (QTest::currentTestFailed()) return;
      }
    }
    QVERIFY(dragged);
  }

  // A pan in one move that brings a grid line to a fraction of a pixel past
  // the viewport's right (or bottom) edge: drawn over the view, the grid
  // leaves that line out, though its antialiasing reaches the last pixels;
  // the frame moved by the pan held it there, inside the view it was drawn
  // for.
  void a_pan_ends_the_grid_at_the_edge_it_brings_a_line_to_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<bool>("down");
    QTest::newRow("right, into low detail") << 0.4 << false;
    QTest::newRow("down, into low detail") << 0.4 << true;
    QTest::newRow("right, lowest but one") << 0.107 << false;
    QTest::newRow("down, lowest but one") << 0.107 << true;
  }
  void a_pan_ends_the_grid_at_the_edge_it_brings_a_line_to() {
    QFETCH(double, zoom);
    QFETCH(bool, down);
    wheel_out_to(zoom);
    QVERIFY(is_low_detail(canvas().transform()));
    idle();
    const QTransform view = canvas().viewportTransform();
    const double spacing = canvas().grid_spacing() * view.m11();
    const double edge = down ? editor->viewport()->height() : editor->viewport()->width();
    const double origin = down ? view.dy() : view.dx();
    // Of the lines 10 to 120 pixels inside the edge (more than the frame's
    // band at the edge), one a pan by whole pixels brings to a fraction of a
    // pixel past it, its antialiasing reaching a fifth of a pixel in.
    int by = 0;
    for (double k = std::floor((edge - 10 - origin) / spacing); !by && origin + k * spacing > edge - 120; --k) {
      const double inside = edge - (origin + k * spacing);
      if (inside - std::floor(inside) >= 0.7) by = int(std::ceil(inside));
    }
    QVERIFY(by > 0);
    editor->pan(down ? QPoint(0, by) : QPoint(by, 0), 1);
    QCOMPARE(down ? canvas().viewportTransform().dy() : canvas().viewportTransform().dx(), origin + by);
    // A level where the items' antialiasing rounds otherwise at another
    // vertical offset, as after any pan.
    shows_the_scene("pan_onto_a_line_past_the_edge", down ? 1 : 0);
  }

  // Pans along an edge and across it, at the zoom's bound and the two
  // scales above it, over wires the edges cut at a slant: a line the edge a
  // pan runs along cut stays cut where it was, the rest is drawn again (at
  // the bound, across most of the view: the frame is drawn whole). A move
  // with a vertical part may show the level Qt's antialiasing rounds
  // otherwise at another vertical offset, as after any pan. And with a wide
  // pen over the rows' bent wires, which are drawn line by line.
  void a_pan_over_slanted_wires_shows_the_scene_data() {
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("by");
    QTest::addColumn<int>("levels");
    for (const auto& [zoom, label] :
         {std::pair{GridView::MIN_ZOOM, "bound"}, std::pair{0.1, "lowest"}, std::pair{0.2, "low detail"}}) {
      QTest::newRow((std::string(label) + ", left").c_str()) << zoom << QPoint(-200, 0) << 0;
      QTest::newRow((std::string(label) + ", right by an odd step").c_str()) << zoom << QPoint(137, 0) << 0;
      QTest::newRow((std::string(label) + ", up").c_str()) << zoom << QPoint(0, -150) << 1;
      QTest::newRow((std::string(label) + ", down and left").c_str()) << zoom << QPoint(-90, 61) << 1;
    }
    // Over the bent wires of the rows, the lines of a wire drawn each where
    // it can reach.
    QTest::newRow("lowest, bent wires, wide pen, right by an odd step") << 0.1 << QPoint(137, 0) << 0;
    QTest::newRow("low detail, bent wires, wide pen, left") << 0.2 << QPoint(-200, 0) << 0;
    QTest::newRow("low detail, bent wires, wide pen, down and left") << 0.2 << QPoint(-90, 61) << 1;
  }
  void a_pan_over_slanted_wires_shows_the_scene() {
    QFETCH(double, zoom);
    QFETCH(QPoint, by);
    QFETCH(int, levels);
    wheel_out_to(zoom);
    QVERIFY(is_low_detail(canvas().transform()));
    idle();
    for (int pan = 0; pan < 3; ++pan) {
      editor->pan(by, 1);
      shows_the_scene(("pan_" + std::to_string(pan)).c_str(), levels);
      if (QTest::currentTestFailed()) return;
    }
    editor->pan(-3 * by);
    shows_the_scene("pan_back", levels);
  }

  // Zoomed out, a node's ports and editors take no press: a press on one
  // drags the node. Right after a notch into low detail (before the canvas
  // was idle) as after it: a press where a wired input port lies moves its
  // node and leaves the wire.
  void a_press_right_after_a_notch_into_low_detail_moves_the_node() {
    wheel_out_to(0.45);
    QVERIFY(!is_low_detail(canvas().transform()));
    idle();
    // A node near the centre whose first input is wired.
    NodePtr node;
    const QRectF middle = canvas().mapToScene(editor->viewport()->rect()).boundingRect().adjusted(600, 400, -600, -400);
    for (const auto& candidate : editor->graph().get_all_nodes())
      if (middle.contains(QPointF(candidate->x, candidate->y)) && canvas().has_node_item(*candidate) &&
          candidate->get_all_parameters().at(0)->has_connections()) {
        node = candidate;
        break;
      }
    QVERIFY(node);
    const PortPtr input = node->get_all_parameters().at(0);
    const size_t wires = editor->wires().size();
    const QPointF place(node->x, node->y);

    send_wheel(editor->viewport(), centre(), -120);
    QVERIFY(is_low_detail(canvas().transform()));
    const QPoint at = editor->port_pos(*input);
    const QPoint to = at + QPoint(30, 20);
    QTest::mousePress(editor->viewport(), Qt::LeftButton, {}, at);
    for (int step = 1; step <= 6; ++step) {
      const QPoint now = at + (to - at) * step / 6;
      QMouseEvent move(QEvent::MouseMove, now, editor->global(now), Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(editor->viewport(), &move);
    }
    QTest::mouseRelease(editor->viewport(), Qt::LeftButton, {}, to);
    Editor::settle();

    QVERIFY(input->has_connections());
    QCOMPARE(editor->wires().size(), wires);
    QVERIFY(QPointF(node->x, node->y) != place);
    QVERIFY(!editor->palette());
    // And once the canvas was idle, the nodes near the view draw none of
    // their own items.
    auto* item = dynamic_cast<NodeUI*>(editor->item_of(*node));
    QVERIFY(item && item->low_detail());
    shows_the_scene("moved_right_after_the_notch");
  }

  // A notch back into detail: the nodes the view shows show their items at
  // once, a pan right after it (before the canvas is idle) brings the nodes
  // around the view in with theirs, and once the canvas was idle every node
  // item around the view shows its own.
  void a_pan_right_after_a_notch_into_detail_shows_the_scene() {
    wheel_out_to(0.45);
    QVERIFY(!is_low_detail(canvas().transform()));
    idle();
    // The nodes right of the view get their items, and the notch into low
    // detail leaves those out of its view as they are.
    editor->pan(QPoint(-600, 0));
    idle();
    editor->pan(QPoint(600, 0));
    idle();
    send_wheel(editor->viewport(), centre(), -120);
    QVERIFY(is_low_detail(canvas().transform()));
    Editor::settle(1);
    idle();

    // In and a right-button drag with no event processed in between.
    QPoint from(60, 40);
    while (from.y() < 600 && canvas().itemAt(from)) from.ry() += 20;
    QVERIFY(!canvas().itemAt(from));
    send_wheel(editor->viewport(), centre(), 120);
    QVERIFY(!is_low_detail(canvas().transform()));
    const QPoint by(-300, 0);
    QTest::mousePress(editor->viewport(), Qt::RightButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, from + by, editor->global(from + by), Qt::NoButton, Qt::RightButton, {});
    QApplication::sendEvent(editor->viewport(), &move);
    QTest::mouseRelease(editor->viewport(), Qt::RightButton, {}, from + by);
    // What it shows at once is what it shows when the canvas was idle, and
    // every node item it shows shows its own items (those a node without a
    // drawing kept for the view draws).
    const auto node_items_in = [&](const QRectF& area) {
      std::vector<std::pair<NodePtr, NodeUI*>> found;
      for (const auto& node : editor->graph().get_all_nodes())
        if (canvas().has_node_item(*node))
          if (auto* item = dynamic_cast<NodeUI*>(editor->item_of(*node)); item && area.intersects(item->sceneBoundingRect()))
            found.emplace_back(node, item);
      return found;
    };
    const QImage at_once = on_screen(canvas());
    QRectF seen = canvas().mapToScene(editor->viewport()->rect()).boundingRect();
    for (const auto& [node, item] : node_items_in(seen))
      QVERIFY2(!item->low_detail(), qPrintable(QString("node %1 in view").arg(node->id_in_grid)));
    idle();
    shows_the_scene("pan_right_after_the_notch_into_detail");
    QCOMPARE(pixels_apart(at_once, on_screen(canvas()), 0), 0);
    seen = canvas().mapToScene(editor->viewport()->rect()).boundingRect();
    const double margin = 0.2 * std::max(seen.width(), seen.height());
    int checked = 0;
    for (const auto& [node, item] : node_items_in(seen.adjusted(-margin, -margin, margin, margin))) {
      ++checked;
      QVERIFY2(!item->low_detail(), qPrintable(QString("node %1 around the view").arg(node->id_in_grid)));
    }
    QVERIFY(checked > 0);
  }

  // Changes of the tab and the scene while zoomed out reach the frames: the
  // view never shows the picture kept from before the change.
  void changes_while_zoomed_out_show_at_once() {
    wheel_out_to(0.2);
    QVERIFY(is_low_detail(canvas().transform()));
    idle();
    shows_the_scene("zoomed_out");
    GraphAPI api(&editor->window());
    // The theme as the test found it, for the tests after.
    const ordered_json lines = DataManager::get_data("theme")->at("components").at("node_graph").at("grid").at(
        "line_color");
    const auto restore = qScopeGuard(
        [&] { DataManager::update_data("theme", {"components", "node_graph", "grid", "line_color"}, lines); });
    struct Change {
      const char* name;
      std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"moved_through_the_graph_interface",
         [&] {
           NodePtr node = light_node_in_view();
           QVERIFY(node);
           QVERIFY(api.move_node(node->id_in_grid, node->x + 500, node->y + 300).value("success", false));
         }},
        {"placed_through_the_graph_interface",
         [&] {
           const QPointF at = canvas().mapToScene(centre());
           QVERIFY(api.place_node("default.math.addition", at.x(), at.y()).value("success", false));
         }},
        {"deleted_through_the_graph_interface",
         [&] {
           NodePtr node = light_node_in_view();
           QVERIFY(node);
           QVERIFY(api.delete_node(node->id_in_grid).value("success", false));
         }},
        {"error_marked_on_a_node_without_item",
         [&] {
           NodePtr node = light_node_in_view();
           QVERIFY(node);
           editor->window().mark_node_error(0, node->id_in_grid, "failed");
         }},
        {"dragged_with_the_mouse",
         [&] {
           NodePtr node = light_node_in_view(500);
           QVERIFY(node);
           const NodeShape* shape = canvas().node_shapes().find(*node);
           QVERIFY(shape);
           const QPoint header = editor->view_pos(QPointF(node->x + shape->size.width() / 2, node->y + 12));
           editor->drag(header, header + QPoint(60, 40));
           QVERIFY(canvas().has_node_item(*node));
         }},
        {"drag_undone", [&] { editor->key(Qt::Key_Z, Qt::ControlModifier); }},
        {"value_set_through_the_graph_interface",
         [&] {
           NodePtr node = light_node_in_view();
           QVERIFY(node);
           QVERIFY(api.set_parameter(node->id_in_grid, "A", 7.5).value("success", false));
         }},
        {"selected_with_a_rubber_band",
         [&] {
           // From the gap above and left of a node, over it and its
           // neighbours.
           NodePtr node = light_node_in_view(500);
           QVERIFY(node);
           const QPoint from = editor->view_pos(QPointF(node->x - 20, node->y - 20));
           editor->drag(from, from + QPoint(120, 90));
           QVERIFY(!canvas().scene()->selectedItems().isEmpty());
         }},
        {"selection_cleared", [&] { editor->click(editor->empty_pos()); }},
        {"grid_colour_of_the_theme_changed",
         [&] {
           QVERIFY(DataManager::update_data("theme", {"components", "node_graph", "grid", "line_color"},
                                            "#30a050"));
         }},
        {"tab_switched_away_and_back",
         [&] {
           editor->window().add_new_tab("Second");
           Editor::settle();
           editor->click_tab(0);
           QTRY_COMPARE(editor->tabs().currentIndex(), 0);
         }},
    };
    for (const Change& change : changes) {
      // The frame of the view is whole before the change: the change is what
      // it must give up.
      on_screen(canvas());
      QVERIFY2(canvas().has_frame_for(canvas().viewportTransform()), change.name);
      change.make();
      if (QTest::currentTestFailed()) return;
      shows_the_scene(change.name);
      if (QTest::currentTestFailed()) return;
      Editor::settle();
      idle();
      shows_the_scene(change.name);
      if (QTest::currentTestFailed()) return;
    }
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorZoomedOutFramesTest)
#include "editor_zoomed_out_frames_test.moc"
