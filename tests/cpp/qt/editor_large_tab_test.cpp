// A large tab on the assembled editor: an opened project makes the items of
// the nodes in or near the view, and the others as a scroll or a zoom brings
// them into view or a caller asks for them. Real mouse, wheel and key events
// on the main window's canvas; results from the model, the saved project and
// grabs of the viewport compared with the same view once every item is made.

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QWheelEvent>

#include "ai/graph_api.h"
#include "../ui/graph/canvas_idle.h"
#include "editor_fixture.h"
#include "foundation/json_writer.h"
#include "ui/common/freed_memory.h"
#include "qt_test_main.h"
#include "ui/graph/comment_box_ui.h"
#include "ui/painters/level_of_detail.h"
#include "ui/shell/node_inspection.h"
#include "ui/shell/test_request.h"
#include "testing/editor_automation.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// `count` addition nodes in rows of `per_row` from (-7000, -4800), `dx` and
// `dy` apart; each node's result feeds A of the next one in its row.
json grid_project(int count, int per_row, double dx, double dy) {
  const json addition = definition("default.math.addition");
  json nodes = json::array();
  json wires = json::array();
  for (int i = 0; i < count; ++i) {
    json record = addition;
    record["position"] = {{"x", -7000.0 + dx * (i % per_row)}, {"y", -4800.0 + dy * (i / per_row)}};
    record["id_in_grid"] = i + 1;
    nodes.push_back(std::move(record));
    if (i % per_row != 0)
      wires.push_back({{"type", "float"},
                       {"start_port", {{"node_id", i}, {"port_id", 3}}},
                       {"end_port", {{"node_id", i + 1}, {"port_id", 1}}},
                       {"intermediate_points", json::array()}});
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

// The same grid with what a light drawing must match too: every seventh wire
// bends once, every ninth node has its own border and body colours.
json varied_grid_project(int count, int per_row, double dx, double dy) {
  json project = grid_project(count, per_row, dx, dy);
  auto& tab = project["grids"]["grid_tabs"]["Main"];
  for (size_t i = 0; i < tab["connections"].size(); i += 7) {
    auto& wire = tab["connections"][i];
    const int from = wire["start_port"]["node_id"].get<int>() - 1;
    const auto& at = tab["nodes"][from]["position"];
    wire["intermediate_points"] = json::array(
        {{{"x", at["x"].get<double>() + dx * 0.8}, {"y", at["y"].get<double>() + dy * 0.6}}});
  }
  for (size_t i = 0; i < tab["nodes"].size(); i += 9)
    tab["nodes"][i]["node_visuals"] = {{"border_color", "#e0a030"}, {"node_color", "#305070"}};
  return project;
}

// The scene rectangle the viewport shows.
QRectF seen(const GridView& view) { return view.mapToScene(view.viewport()->rect()).boundingRect(); }

// The nodes whose place is in view and that have no item (none may).
int in_view_without_item(const GridView& view) {
  const QRectF area = seen(view);
  int missing = 0;
  for (const auto& node : view.graph()->get_all_nodes())
    if (area.contains(QPointF(node->x, node->y)) && !view.has_node_item(*node)) ++missing;
  return missing;
}

void make_every_item(const GridView& view) {
  for (const auto& node : view.graph()->get_all_nodes()) view.node_item(*node);
}

QImage viewport_image(GridView& view) {
  view.viewport()->repaint();
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// What an open of a project built, once the canvas is idle.
struct Built {
  int tabs;
  size_t nodes;
  size_t wires;
  size_t node_items;
  int scene_items;
  int undo_steps;
  int windows;
  bool operator==(const Built&) const = default;
};

QString described(const Built& built) {
  return QString("%1 tabs, %2 nodes, %3 wires, %4 node items, %5 scene items, %6 undo steps, %7 windows")
      .arg(built.tabs).arg(built.nodes).arg(built.wires).arg(built.node_items).arg(built.scene_items)
      .arg(built.undo_steps).arg(built.windows);
}

// One notch of the wheel at `at` (view coordinates): a zoom step.
void wheel(QWidget* viewport, QPoint at, int delta) {
  QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &event);
  Editor::settle(1);
}

// The test interface's screenshot of a node, as its route answers it.
QImage node_screenshot(MainWindow& window, NodeId id, const std::string& path) {
  auto request = std::make_shared<TestRequest>(json{{"node_id", id}, {"filepath", path}});
  quorvel::testing::EditorAutomation(window).take_node_screenshot(request);
  if (!request->result.value("success", false)) throw std::runtime_error(request->result.dump());
  QImage image(QString::fromStdString(path));
  std::filesystem::remove(path);
  return image;
}

}  // namespace

class EditorLargeTabTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  void open(const json& project) {
    QVERIFY(editor->open_project(project));
    editor->forget_history();
  }
  // A node of the tab whose item stands wholly in view, left of `right_of`.
  NodePtr node_in_view(double right_of = 1e9) {
    const QRectF area = seen(editor->canvas()).adjusted(40, 40, -40, -40);
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->x < right_of && editor->canvas().has_node_item(*node) &&
          area.contains(editor->item_of(*node)->sceneBoundingRect()))
        return node;
    return nullptr;
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  void scrolling_makes_items_as_nodes_come_into_view() {
    open(grid_project(400, 20, 700, 500));
    GridView& canvas = editor->canvas();
    const size_t at_first = canvas.node_item_count();
    QVERIFY2(at_first < 200, std::to_string(at_first).c_str());
    QCOMPARE(in_view_without_item(canvas), 0);
    QCOMPARE(int(editor->saved_tab().at("nodes").size()), 400);

    // Right-button drags far to the left and up: the nodes there gain items.
    NodePtr far_node = editor->graph().find_node(1);
    QVERIFY(!canvas.has_node_item(*far_node));
    while (!seen(canvas).contains(QPointF(far_node->x, far_node->y))) {
      const QRectF before = seen(canvas);
      // Towards the node, at most 1,000 by 600 pixels (zoom 1) a drag.
      const QPointF to_go = before.center() - QPointF(far_node->x, far_node->y);
      editor->pan(QPoint(int(std::clamp(to_go.x(), -1000.0, 1000.0)), int(std::clamp(to_go.y(), -600.0, 600.0))));
      QVERIFY(seen(canvas) != before);
      QCOMPARE(in_view_without_item(canvas), 0);
    }
    QVERIFY(canvas.has_node_item(*far_node));
    QVERIFY(canvas.node_item_count() > at_first);

    // A drag of a node made on demand moves it, one undoable step.
    NodePtr moved = node_in_view();
    QVERIFY(moved);
    const QPointF place = editor->item_of(*moved)->pos();
    editor->drag(editor->title_pos(*moved), editor->title_pos(*moved) + QPoint(80, 60));
    QCOMPARE(editor->item_of(*moved)->pos(), place + QPointF(80, 60));
    QCOMPARE(editor->stack().count(), 1);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->item_of(*moved)->pos(), place);

    // A wire between two such nodes: result of one into B of the next row's.
    NodePtr from = node_in_view();
    NodePtr to;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->id_in_grid == from->id_in_grid + 20) to = node;
    QVERIFY(to && canvas.has_node_item(*to));
    const auto result = from->get_all_outputs().at(0);
    const auto b = to->get_all_parameters().at(1);
    const size_t wires_before = editor->wires().size();
    editor->drag(editor->port_pos(*result), editor->port_pos(*b));
    QVERIFY(editor->joined(*result, *b));
    QCOMPARE(int(editor->saved_tab().at("connections").size()), int(wires_before) + 1);

    // A copy and paste of one, then undo of both steps.
    editor->click(editor->title_pos(*from));
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(200, 150)));
    editor->key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 401);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 400);
    QCOMPARE(editor->wires().size(), wires_before);

    // A selection of all reaches the nodes still without items.
    QVERIFY(canvas.node_item_count() < 400);
    editor->click(editor->empty_pos());
    editor->key(Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(canvas.node_item_count(), size_t(400));
    QCOMPARE(int(canvas._scene()->selectedItems().size()), 400);
  }

  void zooming_out_over_two_thousand_nodes_draws_every_node_in_view() {
    open(varied_grid_project(2000, 50, 300, 240));
    GridView& canvas = editor->canvas();
    // A node far from the first view in its error state.
    NodePtr failed = editor->graph().find_node(1950);
    QVERIFY(!canvas.has_node_item(*failed));
    failed->error_state = true;
    failed->error_message = "failed";
    // The pointer off the canvas: no hover marks in the grabs.
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    Editor::settle();
    const ViewState start = canvas.get_view_state();
    const QImage at_one = viewport_image(canvas);
    QVERIFY(canvas.node_item_count() < 500);

    const QPoint centre = editor->viewport()->rect().center();
    size_t items_at_detail = 0;
    for (int step = 0; step < 30 && canvas.zoom_level() > 0.1; ++step) {
      wheel(editor->viewport(), centre, -120);
      // In detail every node in view has its item; below it the nodes are
      // drawn without items and no new one is made but for a new shape.
      if (!is_low_detail(canvas.transform())) {
        QCOMPARE(in_view_without_item(canvas), 0);
        items_at_detail = canvas.node_item_count();
      } else {
        QVERIFY2(canvas.node_item_count() <= items_at_detail + canvas.node_shapes().size(),
                 std::to_string(canvas.node_item_count()).c_str());
      }
    }
    QVERIFY(canvas.zoom_level() <= 0.1);
    QVERIFY(canvas.node_item_count() < 1000);
    const ViewState zoomed_out = canvas.get_view_state();
    const QImage at_tenth = viewport_image(canvas);

    // The same views once every node has its item.
    make_every_item(canvas);
    QCOMPARE(canvas.node_item_count(), size_t(2000));
    QVERIFY(viewport_image(canvas) == at_tenth);
    canvas.set_view_state(start.center_x, start.center_y, start.zoom_level);
    QTRY_VERIFY(!canvas.pending_view_state());
    Editor::settle();
    QVERIFY(viewport_image(canvas) == at_one);
    Q_UNUSED(zoomed_out);
  }

  // Zoomed out, pans bring in nodes of a shape the view has not met (the
  // last columns' inputs are in a group; the view starts far left of them,
  // beyond what a notch out would show): they are drawn as their items
  // would draw them, with the nodes met before, in one move of the drag and
  // in many.
  void pans_zoomed_out_draw_the_nodes_of_a_shape_they_bring_in() {
    json project = grid_project(2000, 50, 300, 240);
    auto& nodes = project["grids"]["grid_tabs"]["Main"]["nodes"];
    for (size_t i = 0; i < nodes.size(); ++i)
      if (i % 50 >= 45)
        nodes[i]["port_groups"] = json::parse(
            R"([{"name": "Inputs", "port_side": "parameters", "collapsed": false, "members": ["A", "B"]}])");
    project["grids"]["view_state"] = {{"center_x", -3000.0}, {"center_y", 0.0}, {"zoom_level", 1.0}};
    open(project);
    GridView& canvas = editor->canvas();
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    const QPoint centre = editor->viewport()->rect().center();
    for (int step = 0; step < 30 && canvas.zoom_level() > 0.1; ++step) wheel(editor->viewport(), centre, -120);
    QVERIFY(is_low_detail(canvas.transform()));
    NodePtr far_node = editor->graph().find_node(20 * 50 + 48);
    QVERIFY(!seen(canvas).adjusted(-1000, -1000, 1000, 1000).contains(QPointF(far_node->x, far_node->y)));
    QVERIFY(!canvas.node_shapes().find(*far_node));
    editor->pan(QPoint(-150, 0), 1);
    editor->pan(QPoint(-450, 0));
    QVERIFY(seen(canvas).contains(QPointF(far_node->x, far_node->y)));
    QVERIFY(canvas.node_shapes().find(*far_node));
    const QImage panned = viewport_image(canvas);
    make_every_item(canvas);
    QVERIFY(viewport_image(canvas) == panned);
  }

  // Zoomed out, the nodes drawn without items take the pointer as items do:
  // the item is made under it, a click selects the node and a drag moves
  // it, one undoable step.
  void a_node_drawn_without_item_takes_clicks_and_drags() {
    open(grid_project(2000, 50, 300, 240));
    GridView& canvas = editor->canvas();
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    const QPoint centre = editor->viewport()->rect().center();
    for (int step = 0; step < 30 && canvas.zoom_level() > 0.1; ++step) wheel(editor->viewport(), centre, -120);
    QVERIFY(is_low_detail(canvas.transform()));
    // A node well inside the view that has no item.
    const QRectF area = seen(canvas).adjusted(400, 400, -400, -400);
    NodePtr target;
    for (const auto& node : editor->graph().get_all_nodes())
      if (area.contains(QPointF(node->x, node->y)) && !canvas.has_node_item(*node)) {
        target = node;
        break;
      }
    QVERIFY(target);
    const NodeShape* shape = canvas.node_shapes().find(*target);
    QVERIFY(shape);
    const QPointF place(target->x, target->y);
    // The middle of its header band.
    const QPoint header = editor->view_pos(place + QPointF(shape->size.width() / 2, 12));
    editor->click(header);
    QVERIFY(canvas.has_node_item(*target));
    QGraphicsItem* item = editor->item_of(*target);
    QVERIFY(item->isSelected());
    QCOMPARE(item->sceneBoundingRect().size(), shape->size);

    editor->click(editor->empty_pos());
    const QPoint to = header + QPoint(30, 20);
    const QPointF moved_by = editor->scene_pos(to) - editor->scene_pos(header);
    editor->drag(header, to);
    QCOMPARE(editor->stack().count(), 1);
    QPointF saved(-1e9, -1e9);
    const auto tab = editor->saved_tab();
    for (const auto& record : tab.at("nodes"))
      if (record.at("id_in_grid").get<NodeId>() == target->id_in_grid)
        saved = QPointF(record.at("position").at("x").get<double>(), record.at("position").at("y").get<double>());
    QVERIFY2((saved - (place + moved_by)).manhattanLength() < 0.01,
             qPrintable(QString("%1 %2").arg(saved.x()).arg(saved.y())));
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(item->pos(), place);
    QVERIFY(canvas.node_item_count() < 500);
  }

  // Overlapping nodes stack in the tab's order however their items came to
  // be made: nodes whose items a caller made first (a screenshot of one far
  // out of view) still lie over the nodes before them once a view brings
  // those in, as a fresh open shows them.
  void nodes_made_late_stack_as_a_fresh_open_stacks_them() {
    // Rows of nodes 120 apart, narrower than a node: each one covers the
    // right part of the one before.
    const json project = grid_project(1000, 50, 120, 240);
    open(project);
    GridView& canvas = editor->canvas();
    NodePtr target = editor->graph().find_node(7 * 50 + 20);
    NodePtr before = editor->graph().find_node(target->id_in_grid - 1);
    QVERIFY(!canvas.has_node_item(*target));
    QVERIFY(!node_screenshot(editor->window(), target->id_in_grid, (QDir::tempPath() + "/late.png").toStdString())
                 .isNull());
    // Its item and those of the two nodes it overlaps, not the one before
    // them, which overlaps the first of them.
    QVERIFY(canvas.has_node_item(*target) && canvas.has_node_item(*before));
    QVERIFY(!canvas.has_node_item(*editor->graph().find_node(target->id_in_grid - 2)));

    // A view over it: its neighbours' items are made now.
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    const QPointF middle(target->x + 110, target->y + 70);
    const auto view_there = [&](GridView& view) {
      view.set_view_state(middle.x(), middle.y(), 1.0);
      QTRY_VERIFY(!view.pending_view_state());
      QVERIFY(quorvel::testing::idle_work_done(view));
      Editor::settle();
    };
    view_there(canvas);
    QCOMPARE(in_view_without_item(canvas), 0);
    const QImage made_late = viewport_image(canvas);

    // The canvas of the opened project is a new one.
    open(project);
    view_there(editor->canvas());
    QVERIFY(viewport_image(editor->canvas()) == made_late);
  }

  // A drag of a box by its title band moves every node in it, also those
  // far out of view.
  // The boxes of a file's comment records get their items as the view comes
  // near them, at every zoom: thousands of records cost the few in view,
  // the view shows them as it would with every item made, and a box
  // reached by a pan moves under a drag of its title band.
  void comment_records_get_their_items_as_the_view_comes_near() {
    json project = grid_project(40, 20, 700, 500);
    json boxes = json::array();
    for (int i = 0; i < 3000; ++i)
      boxes.push_back({{"id_in_grid", 1000 + i},
                       {"title", "Box " + std::to_string(i)},
                       {"color", COMMENT_DEFAULT_COLOR},
                       {"rect", {{"x", -7600.0 + 300 * (i % 50)}, {"y", -7600.0 + 250 * (i / 50)},
                                 {"width", 220.0}, {"height", 160.0}}}});
    project["grids"]["grid_tabs"]["Main"]["comments"] = boxes;
    open(project);
    GridView& canvas = editor->canvas();
    const auto& all = editor->graph().comment_boxes();
    QCOMPARE(int(all.size()), 3000);
    auto area_of = [](const CommentBoxLogic& box) {
      return QRectF(box.rect["x"].get<double>(), box.rect["y"].get<double>(), 220, 160);
    };
    auto in_view_without_items = [&] {
      int missing = 0;
      for (const auto& box : all)
        if (seen(canvas).intersects(area_of(*box)) && !canvas.has_comment_box_item(*box)) ++missing;
      return missing;
    };
    QVERIFY2(canvas.comment_box_item_count() < 300, std::to_string(canvas.comment_box_item_count()).c_str());
    QCOMPARE(in_view_without_items(), 0);

    // Right-button drags towards the last box: the boxes there gain items
    // before they show.
    const auto far = all.back();
    const QPointF far_centre = area_of(*far).center();
    QVERIFY(!canvas.has_comment_box_item(*far));
    while (!seen(canvas).contains(far_centre)) {
      const QRectF before = seen(canvas);
      const QPointF to_go = before.center() - far_centre;
      editor->pan(QPoint(int(std::clamp(to_go.x(), -1000.0, 1000.0)), int(std::clamp(to_go.y(), -600.0, 600.0))));
      QVERIFY(seen(canvas) != before);
      QCOMPARE(in_view_without_items(), 0);
    }
    // Wheeled out, the boxes that come into view have theirs too.
    for (int notch = 0; notch < 6; ++notch) {
      wheel(editor->viewport(), editor->viewport()->rect().center(), -120);
      QCOMPARE(in_view_without_items(), 0);
    }
    QVERIFY(canvas.comment_box_item_count() < all.size());
    // What shows is what a view with every box's item shows.
    const QImage shown = viewport_image(canvas);
    for (const auto& box : all) canvas.comment_box_item(*box);
    QVERIFY(viewport_image(canvas) == shown);
    for (int notch = 0; notch < 6; ++notch) wheel(editor->viewport(), editor->viewport()->rect().center(), 120);

    // The far box, made by the pan, moves under a drag of its title band.
    canvas.centerOn(far_centre);
    Editor::settle();
    const double band_y = far->rect["y"].get<double>() + (CommentBoxUI::margin + CommentBoxUI::top_bar_height) / 2;
    const QPoint band = editor->view_pos(QPointF(far_centre.x(), band_y));
    editor->drag(band, band + QPoint(30, 40));
    QCOMPARE(editor->stack().count(), 1);
    const auto saved = editor->saved_tab();
    int matched = 0;
    for (const auto& record : saved.at("comments"))
      if (record.at("id_in_grid") == far->id_in_grid) {
        ++matched;
        QCOMPARE(record.at("rect").at("x").get<double>(), -7600.0 + 300 * 49 + 30);
        QCOMPARE(record.at("rect").at("y").get<double>(), -7600.0 + 250 * 59 + 40);
      }
    QCOMPARE(matched, 1);
    QCOMPARE(int(saved.at("comments").size()), 3000);
  }

  void a_comment_box_carries_its_nodes_out_of_view() {
    json project = grid_project(400, 20, 700, 500);
    project["grids"]["grid_tabs"]["Main"]["comments"] = json::array(
        {{{"id_in_grid", 1},
          {"title", "All"},
          {"color", COMMENT_DEFAULT_COLOR},
          {"rect", {{"x", -7100.0}, {"y", -340.0}, {"width", 14200.0}, {"height", 5300.0}}}}});
    open(project);
    NodePtr far_node = editor->graph().find_node(400);  // at (6300, 4700)
    QVERIFY(!editor->canvas().has_node_item(*far_node));
    // The middle of the title band, below the top edge's resize margin.
    const double band_y = -340.0 + (CommentBoxUI::margin + CommentBoxUI::top_bar_height) / 2;
    const QPoint band = editor->view_pos(QPointF(420, band_y));
    editor->drag(band, band + QPoint(0, 40));
    QCOMPARE(editor->stack().count(), 1);
    const auto saved = editor->saved_tab();  // a range over a temporary's member would dangle
    int matched = 0;
    for (const auto& record : saved.at("nodes"))
      if (record.at("id_in_grid") == 400) {
        ++matched;
        QCOMPARE(record.at("position").at("y").get<double>(), 4740.0);
      }
    QCOMPARE(matched, 1);
  }

  // A repaint that makes the items of the nodes it shows draws them: a grab
  // right after the view moved (no event handled in between, as a
  // screenshot route does) equals one taken once everything settled.
  void the_first_repaint_draws_the_nodes_it_made() {
    open(grid_project(400, 20, 700, 500));
    GridView& canvas = editor->canvas();
    NodePtr far_node = editor->graph().find_node(400);
    QVERIFY(!canvas.has_node_item(*far_node));
    canvas.centerOn(far_node->x + 100, far_node->y + 60);
    const QImage first = editor->viewport()->grab().toImage();
    QVERIFY(canvas.has_node_item(*far_node));
    Editor::settle();
    QVERIFY(first == editor->viewport()->grab().toImage());
  }

  // Ids past 32 bits name their own nodes through a drag, alone and in a box
  // (an id kept as int named node 1 instead).
  void drags_move_nodes_whose_ids_pass_32_bits() {
    const NodeId big = (NodeId(1) << 32) + 1;
    json project = grid_project(2, 2, 400, 0);
    auto& tab = project["grids"]["grid_tabs"]["Main"];
    tab["nodes"][0]["position"] = {{"x", 0.0}, {"y", 0.0}};
    tab["nodes"][1]["position"] = {{"x", 400.0}, {"y", 0.0}};
    tab["nodes"][1]["id_in_grid"] = big;
    tab["connections"][0]["end_port"]["node_id"] = big;
    tab["comments"] = json::array({{{"id_in_grid", 1},
                                    {"title", "Both"},
                                    {"color", COMMENT_DEFAULT_COLOR},
                                    {"rect", {{"x", -60.0}, {"y", -100.0}, {"width", 800.0}, {"height", 500.0}}}}});
    open(project);
    editor->canvas().centerOn(340, 100);
    Editor::settle();
    NodePtr one = editor->graph().find_node(1);
    NodePtr far = editor->graph().find_node(big);
    QVERIFY(one && far);
    auto saved_at = [&](NodeId id) {
      const auto saved = editor->saved_tab();
      for (const auto& record : saved.at("nodes"))
        if (record.at("id_in_grid").get<NodeId>() == id)
          return QPointF(record.at("position").at("x").get<double>(), record.at("position").at("y").get<double>());
      return QPointF(-1e9, -1e9);
    };

    const QPoint title = editor->title_pos(*far);
    editor->drag(title, title + QPoint(60, 80));
    QCOMPARE(editor->stack().count(), 1);
    const QPointF dragged = saved_at(big);
    QVERIFY2(dragged.x() > 430 && dragged.y() > 50, qPrintable(QString("%1 %2").arg(dragged.x()).arg(dragged.y())));
    QCOMPARE(saved_at(1), QPointF(0, 0));
    editor->stack().undo();
    QCOMPARE(saved_at(big), QPointF(400, 0));

    const double band_y = -100.0 + (CommentBoxUI::margin + CommentBoxUI::top_bar_height) / 2;
    const QPoint band = editor->view_pos(QPointF(340, band_y));
    editor->drag(band, band + QPoint(0, 40));
    QCOMPARE(saved_at(1), QPointF(0, 40));
    QCOMPARE(saved_at(big), QPointF(400, 40));
    editor->stack().undo();
    QCOMPARE(saved_at(1), QPointF(0, 0));
    QCOMPARE(saved_at(big), QPointF(400, 0));
  }

  // A run's error reported for a node whose id passes 32 bits marks and
  // selects that node (the id cut to int named node 1, which is not there,
  // so the error was shown nowhere).
  void an_error_marks_the_node_whose_id_passes_32_bits() {
    const NodeId big = (NodeId(1) << 32) + 1;
    json project = grid_project(2, 2, 400, 0);
    auto& tab = project["grids"]["grid_tabs"]["Main"];
    tab["nodes"][0]["id_in_grid"] = 2;
    tab["nodes"][1]["id_in_grid"] = big;
    tab["connections"][0]["start_port"]["node_id"] = 2;
    tab["connections"][0]["end_port"]["node_id"] = big;
    open(project);
    MainWindow& window = editor->window();
    const std::optional<int> index = window.find_tab_of_node(big);
    QVERIFY(index);
    window.focus_on_node(*index, big, "failed here");
    Editor::settle();
    NodePtr one = editor->graph().find_node(2);
    NodePtr far = editor->graph().find_node(big);
    QVERIFY(one && far);
    QVERIFY(far->error_state);
    QVERIFY(!one->error_state);
    QVERIFY(editor->item_of(*far)->isSelected());
    QVERIFY(!editor->item_of(*one)->isSelected());
  }

  // Zoomed out, a node drawn without item that the graph interface changes
  // (a wire broken, its port's editor shown) is drawn in its new shape, as
  // its item draws it.
  void a_light_node_changed_through_the_graph_interface_takes_its_new_shape() {
    open(grid_project(2000, 50, 300, 240));
    GridView& canvas = editor->canvas();
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-50, -50)));
    Editor::settle();
    const QPoint centre = editor->viewport()->rect().center();
    for (int step = 0; step < 30 && canvas.zoom_level() > 0.2; ++step) wheel(editor->viewport(), centre, -120);
    QVERIFY(is_low_detail(canvas.transform()));
    Editor::settle();
    // A node in view drawn light, fed by its row neighbour.
    const QRectF area = seen(canvas).adjusted(200, 200, -200, -200);
    NodePtr target;
    for (const auto& node : editor->graph().get_all_nodes())
      if (area.contains(QPointF(node->x, node->y)) && !canvas.has_node_item(*node) && node->id_in_grid % 50 != 1) {
        target = node;
        break;
      }
    QVERIFY(target);
    const NodeShape* before = canvas.light_shape(*target);
    QVERIFY(before);
    viewport_image(canvas);

    GraphAPI api(&editor->window());
    const ordered_json answer = api.disconnect_ports(target->id_in_grid - 1, "result", target->id_in_grid, "A");
    QVERIFY2(answer.value("success", false), answer.dump().c_str());
    Editor::settle();
    const QImage light = viewport_image(canvas);
    QCOMPARE(canvas.light_shape(*target), canvas.node_shapes().find(*target));
    QVERIFY(canvas.light_shape(*target) != before);
    make_every_item(canvas);
    if (getenv("DUMP")) { light.save("/tmp/light.png"); viewport_image(canvas).save("/tmp/items.png"); }
    QVERIFY(viewport_image(canvas) == light);
  }

  // File > Open of one project file ten times: each open builds what the
  // first built (the model, the items made for the view, the windows) and
  // takes the project it replaces with it, its canvas, tab and nodes gone
  // by the time the open is done, not at a later turn of the event loop.
  // The heap is trimmed once the open is done, not while it builds the new
  // project into what the old one freed.
  void ten_opens_of_one_file_build_what_the_first_built() {
    const QString file = QDir(QDir::tempPath()).filePath(
        QString("reopened_%1.qvl").arg(QCoreApplication::applicationPid()));
    const auto remove_file = qScopeGuard([&] { QFile::remove(file); });
    json project = grid_project(1200, 40, 266, 190);
    project["grids"]["view_state"] = {{"center_x", 0.0}, {"center_y", 0.0}, {"zoom_level", 0.6}};
    std::string error;
    QVERIFY2(write_file_atomic(file.toStdString(), dump_json(project, JSON_PROJECT_FILE), &error), error.c_str());
    MainWindow& window = editor->window();
    std::optional<Built> first;
    QPointer<GridView> last_canvas;
    std::weak_ptr<TabGraph> last_graph;
    std::weak_ptr<NodeLogic> last_node;
    for (int open = 0; open < 10; ++open) {
      Editor::when_modal([&](QWidget& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        if (!files) {
          dialog.close();
          return;
        }
        files->selectFile(file);
        static_cast<QDialog*>(files)->accept();
      });
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      std::optional<long> trims_at_close, trims_at_end;
      const QMetaObject::Connection closing = QObject::connect(&editor->workspace(), &Workspace::tab_closed, [&] {
        if (!trims_at_close) trims_at_close = freed_memory_returns_asked();
      });
      const QMetaObject::Connection loaded = QObject::connect(
          &editor->workspace(), &Workspace::project_load_finished, [&] { trims_at_end = freed_memory_returns_asked(); });
      QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
      QObject::disconnect(closing);
      QObject::disconnect(loaded);
      QVERIFY(window.project_manager()->current_file() == std::filesystem::path(file.toStdString()));
      QVERIFY(trims_at_close && trims_at_end);
      QVERIFY2(*trims_at_end == *trims_at_close, qPrintable(QString("open %1 trimmed the heap while loading").arg(open)));
      if (open > 0) {
        QVERIFY2(!last_canvas, qPrintable(QString("open %1 left the canvas before it").arg(open)));
        QVERIFY2(last_graph.expired(), qPrintable(QString("open %1 left the tab before it").arg(open)));
        QVERIFY2(last_node.expired(), qPrintable(QString("open %1 left a node before it").arg(open)));
      }
      GridView& canvas = editor->canvas();
      QVERIFY(QTest::qWaitFor([&] { return canvas.items_built(); }));
      QVERIFY(quorvel::testing::idle_work_done(canvas));
      QVERIFY2(freed_memory_returns_asked() > *trims_at_end,
               qPrintable(QString("open %1 did not trim the heap once done").arg(open)));
      Editor::settle();
      const Built built{editor->workspace().tab_count(),
                        editor->graph().get_all_nodes().size(),
                        editor->wires().size(),
                        canvas.node_item_count(),
                        int(canvas._scene()->items().size()),
                        editor->stack().count(),
                        int(QApplication::topLevelWidgets().size())};
      if (!first) first = built;
      QVERIFY2(built == *first, qPrintable(QString("open %1: %2; the first: %3").arg(open).arg(described(built),
                                                                                              described(*first))));
      last_canvas = &canvas;
      last_graph = canvas.graph();
      last_node = editor->graph().find_node(600);
    }
    QCOMPARE(first->nodes, size_t(1200));
  }

  void records_and_screenshots_of_a_node_far_out_of_view() {
    const json project = grid_project(400, 20, 700, 500);
    const NodeId far_id = 400;  // the last of the last row, wired to 399
    const std::string path =
        (std::filesystem::path(QDir::tempPath().toStdString()) /
         ("far_node_" + std::to_string(QCoreApplication::applicationPid()) + ".png"))
            .string();
    // What the interfaces answer with every item made.
    open(project);
    make_every_item(editor->canvas());
    NodePtr built = editor->graph().find_node(far_id);
    const auto size_built = node_item_size(*built);
    const QImage shot_built = node_screenshot(editor->window(), far_id, path);
    const json links_built = port_connection_records(*built->get_all_parameters().at(0));

    open(project);
    GridView& canvas = editor->canvas();
    NodePtr far_node = editor->graph().find_node(far_id);
    QVERIFY(!canvas.has_node_item(*far_node));
    // Its size is read without its item; a picture of it makes it.
    QCOMPARE(node_item_size(*far_node), size_built);
    QVERIFY(!canvas.has_node_item(*far_node));
    QCOMPARE(port_connection_records(*far_node->get_all_parameters().at(0)).dump(), links_built.dump());
    QVERIFY(node_screenshot(editor->window(), far_id, path) == shot_built);
    QVERIFY(canvas.has_node_item(*far_node));
    QVERIFY(canvas.node_item_count() < 400);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorLargeTabTest)
#include "editor_large_tab_test.moc"
