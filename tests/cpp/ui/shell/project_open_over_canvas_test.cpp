// A project opened over a canvas whose items are all made: the new project
// shows first and the old canvas's items are freed after it has painted,
// every one of them; a window that ends while they wait frees them with it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/json_writer.h"
#include "test_support.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/retired_scenes.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"

namespace quorvel::ui {
namespace {

// A tab of `count` Print nodes, each one's exit wired to the next one's
// entry through a bend point.
ordered_json print_chain_project(int count) {
  ordered_json definition;
  for (const auto& node : DataManager::get_data(data_keys::NODES)->at("nodes"))
    if (node.value("type", "") == "default.debug.print") definition = node;
  ordered_json nodes = ordered_json::array(), wires = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    ordered_json record = definition;
    record["position"] = {{"x", 320.0 * (i % 10)}, {"y", 240.0 * (i / 10)}};
    record["id_in_grid"] = i + 1;
    nodes.push_back(std::move(record));
    if (i > 0)
      wires.push_back({{"type", "execution"},
                       {"start_port", {{"node_id", i}, {"port_id", 2}}},
                       {"end_port", {{"node_id", i + 1}, {"port_id", 1}}},
                       {"intermediate_points", {{{"x", 320.0 * (i % 10) - 20}, {"y", 240.0 * (i / 10) + 100}}}}});
  }
  ordered_json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", ordered_json::array()}}}};
  return project;
}

std::filesystem::path written(const QTemporaryDir& dir, const std::string& name, const ordered_json& project) {
  const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / name;
  testing::write_text(file, dump_json(project, JSON_PROJECT_FILE));
  return file;
}

// The Qt objects among the items of `canvas`, all made.
std::vector<QPointer<QObject>> every_item_of(GridView& canvas) {
  canvas.make_items_in(QRectF(-1000, -1000, 6000, 5000));
  std::vector<QPointer<QObject>> items;
  for (QGraphicsItem* item : canvas.scene()->items())
    if (QGraphicsObject* object = item->toGraphicsObject()) items.emplace_back(object);
  return items;
}

// Of `old_items`, those that went while `file` was opened over the project
// of `old_nodes` nodes, and how many of them went once that project was no
// longer the shown tab's (while the new one was built).
struct GoneInLoad {
  size_t in_load = 0;
  size_t while_building = 0;
};
GoneInLoad load_over(MainWindow& window, const std::vector<QPointer<QObject>>& old_items, size_t old_nodes,
                     const std::filesystem::path& file) {
  GoneInLoad gone;
  std::vector<QMetaObject::Connection> watching;
  for (const auto& item : old_items)
    if (item)
      watching.push_back(QObject::connect(item, &QObject::destroyed, [&gone, &window, old_nodes] {
        ++gone.in_load;
        const auto graph = canvas_graph(window.current_canvas_page());
        if (!graph || graph->node_count() != old_nodes) ++gone.while_building;
      }));
  window.project_manager()->load_project(file);
  for (const auto& connection : watching) QObject::disconnect(connection);
  return gone;
}

TEST(ProjectOpenOverACanvas, TheOldItemsGoAfterTheNewProjectPaintedOrWithTheWindowThatEnds) {
  QTemporaryDir dir;
  const auto big = written(dir, "big.qvl", print_chain_project(120));
  const auto small = written(dir, "small.qvl", print_chain_project(3));
  for (const bool window_ends_first : {false, true}) {
    SCOPED_TRACE(window_ends_first ? "the window ends while they wait" : "they go while idle");
    auto window = std::make_unique<MainWindow>();
    window->resize(1200, 800);
    window->show();
    window->project_manager()->load_project(big);
    GridView* canvas = page_canvas(window->current_canvas_page());
    ASSERT_TRUE(canvas);
    const std::vector<QPointer<QObject>> old_items = every_item_of(*canvas);
    ASSERT_EQ(canvas->node_item_count(), 120u);
    size_t bend_points = 0;
    for (QGraphicsItem* item : canvas->scene()->items())
      if (item->type() == grid_item_types::BEND_POINT) ++bend_points;
    ASSERT_EQ(bend_points, 119u);

    // Those that go during the load go while the file is read, the old
    // project still the workspace's: none while the new one is built.
    const GoneInLoad gone = load_over(*window, old_items, 120, small);
    GridView* shown = page_canvas(window->current_canvas_page());
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->graph()->node_count(), 3u);
    EXPECT_EQ(gone.while_building, 0u);
    size_t alive = 0;
    for (const auto& item : old_items) alive += item ? 1 : 0;
    ASSERT_EQ(alive + gone.in_load, old_items.size());

    if (window_ends_first) {
      window.reset();
      EXPECT_FALSE(retired_scenes_pending());
      for (const auto& item : old_items) EXPECT_FALSE(item);
      continue;
    }
    // Those left (a file of three nodes is read before many items are
    // freed) go once the new canvas has painted.
    std::optional<bool> painted_before_first;
    for (const auto& item : old_items)
      if (item)
        QObject::connect(item, &QObject::destroyed, [&painted_before_first, shown] {
          if (!painted_before_first) painted_before_first = shown->repaints_done() > 0;
        });
    ASSERT_TRUE(QTest::qWaitFor([] { return !retired_scenes_pending(); }, 60000));
    if (alive > 0) {
      ASSERT_TRUE(painted_before_first.has_value());
      EXPECT_TRUE(*painted_before_first);
    }
    for (const auto& item : old_items) EXPECT_FALSE(item);
    // The new project's items are its own.
    for (const auto& node : shown->graph()->nodes_in_order()) EXPECT_NE(shown->node_item(*node), nullptr);
  }
}

// While a file is read, the old canvas's items are freed rather than waited
// beside, before anything of the new project is built.
TEST(ProjectOpenOverACanvas, WhileTheFileIsReadTheOldItemsGoBeforeTheNewProjectIsBuilt) {
  QTemporaryDir dir;
  const auto old_project = written(dir, "old.qvl", print_chain_project(120));
  // Read, checked and parsed, a long description keeps the reading thread
  // busy for a good while.
  ordered_json long_read = print_chain_project(3);
  long_read["project_info"]["description"] = std::string(48 << 20, 'd');
  const auto slow = written(dir, "slow.qvl", long_read);
  MainWindow window;
  window.resize(1200, 800);
  window.show();
  window.project_manager()->load_project(old_project);
  GridView* canvas = page_canvas(window.current_canvas_page());
  ASSERT_TRUE(canvas);
  const std::vector<QPointer<QObject>> old_items = every_item_of(*canvas);
  ASSERT_EQ(canvas->node_item_count(), 120u);

  const GoneInLoad gone = load_over(window, old_items, 120, slow);
  GridView* shown = page_canvas(window.current_canvas_page());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->graph()->node_count(), 3u);
  EXPECT_GT(gone.in_load, 0u);
  EXPECT_EQ(gone.while_building, 0u);
  ASSERT_TRUE(QTest::qWaitFor([] { return !retired_scenes_pending(); }, 60000));
  for (const auto& item : old_items) EXPECT_FALSE(item);
  for (const auto& node : shown->graph()->nodes_in_order()) EXPECT_NE(shown->node_item(*node), nullptr);
}

// What a canvas drew as the user zoomed (its label images at every scale,
// and the texts that find them) goes when another project opens: those
// texts, made between the old project's items, would each hold a page of the
// heap once the items are freed.
TEST(ProjectOpenOverACanvas, WhatTheOldCanvasDrewAtEveryScaleGoesWithIt) {
  QTemporaryDir dir;
  const auto labelled = written(dir, "labelled.qvl", print_chain_project(40));
  ordered_json nothing = print_chain_project(0);
  const auto empty = written(dir, "empty.qvl", nothing);
  MainWindow window;
  window.resize(1200, 800);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.project_manager()->load_project(labelled);
  GridView* canvas = page_canvas(window.current_canvas_page());
  ASSERT_TRUE(canvas);
  QWidget* viewport = canvas->viewport();
  const auto repainted = [canvas] {
    const auto before = canvas->repaints_done();
    canvas->viewport()->update();
    return QTest::qWaitFor([&] { return canvas->repaints_done() > before; }, 20000);
  };
  ASSERT_TRUE(repainted());
  // Notch by notch out and back, each scale drawn.
  for (const int delta : {-120, -120, -120, 120, 120, 120}) {
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    ASSERT_TRUE(repainted());
  }
  ASSERT_GT(PaintedLabel::kept_drawings_found(), 0u);

  window.project_manager()->load_project(empty);
  GridView* shown = page_canvas(window.current_canvas_page());
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->graph()->node_count(), 0u);
  ASSERT_TRUE(QTest::qWaitFor([shown] { return shown->repaints_done() > 0; }, 20000));
  EXPECT_EQ(PaintedLabel::kept_drawings_found(), 0u);
  ASSERT_TRUE(QTest::qWaitFor([] { return !retired_scenes_pending(); }, 60000));
  EXPECT_EQ(PaintedLabel::kept_drawings_found(), 0u);
}

}  // namespace
}  // namespace quorvel::ui
