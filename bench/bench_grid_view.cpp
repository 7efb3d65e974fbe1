// A canvas over a 5,000-node, 5,000-wire tab (offscreen): loading the tab's
// records into the canvas, one full repaint of a 1600 x 1000 viewport at
// zoom 1 and 0.1 (rendered, and as the shown viewport repaints itself, and
// the floor a repaint is measured against: a plain QPainter drawing of what
// that viewport shows, as its detail level draws it),
// and closing the tab. Targets: load under 2 s and under twice the headless load
// of the same records into the tab's model, repaint under 16 ms.

#include <benchmark/benchmark.h>

#include "bench_floor.h"
#include "bench_main.h"

#include <QApplication>
#include <QGraphicsPathItem>
#include <QImage>
#include <QPainter>

#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "core/node_logic.h"
#include "foundation/python_runtime.h"
#include "ui/shell/quorvel_application.h"
#include "ui/graph/grid_view.h"
#include "ui/painters/level_of_detail.h"

namespace {

using quorvel::ordered_json;
constexpr int kNodes = 5000;

// Nodes of "default.math.addition" in rows of 100; node i's result feeds A of
// node i + 1, and the last one feeds the first (5,000 wires).
std::pair<ordered_json, ordered_json> tab_records() {
  auto catalogue = quorvel::DataManager::get_data("nodes");
  ordered_json definition;
  for (const auto& def : (*catalogue)["nodes"])
    if (def["type"] == "default.math.addition") definition = def;
  ordered_json nodes = ordered_json::array();
  ordered_json wires = ordered_json::array();
  for (int i = 0; i < kNodes; ++i) {
    ordered_json record = definition;
    record["position"] = {{"x", -7000.0 + 140.0 * (i % 100)}, {"y", -7000.0 + 140.0 * (i / 100)}};
    record["id_in_grid"] = i;
    nodes.push_back(std::move(record));
    wires.push_back({{"type", "float"},
                     {"start_port", {{"node_id", i}, {"port_id", 3}}},
                     {"end_port", {{"node_id", (i + 1) % kNodes}, {"port_id", 2}}},
                     {"intermediate_points", ordered_json::array()}});
  }
  return {nodes, wires};
}

struct Canvas {
  std::shared_ptr<quorvel::Workspace> workspace = std::make_shared<quorvel::Workspace>();
  std::shared_ptr<quorvel::TabGraph> graph = workspace->add_new_tab("Main");
  std::unique_ptr<quorvel::ui::GridView> view = std::make_unique<quorvel::ui::GridView>(nullptr, graph);
  ~Canvas() {
    view.reset();
    workspace->close_all_tabs();
  }
  void load(const std::pair<ordered_json, ordered_json>& records) {
    view->load_nodes_from_json(records.first);
    view->load_connections_from_json(records.second);
    view->_create_deferred_connections();
  }
  // The tab loaded into a 1600 x 1000 viewport (shown or not) at `zoom`,
  // once the view has taken that zoom.
  void load_at_zoom(const std::pair<ordered_json, ordered_json>& records, double zoom, bool shown) {
    load(records);
    view->resize(1600, 1000);
    if (shown) view->show();
    view->set_view_state(0, 0, zoom);
    for (int i = 0; i < 20 && view->pending_view_state(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

void BM_LoadTabIntoCanvas(benchmark::State& state) {
  const auto records = tab_records();
  for (auto _ : state) {
    Canvas canvas;
    canvas.load(records);
    benchmark::DoNotOptimize(canvas.graph->node_count());
    state.PauseTiming();
    canvas.view.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadTabIntoCanvas)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same records into the tab's model alone, with no canvas.
void BM_LoadTabHeadless(benchmark::State& state) {
  const auto records = tab_records();
  for (auto _ : state) {
    auto workspace = std::make_shared<quorvel::Workspace>();
    auto graph = workspace->add_new_tab("Main");
    graph->load_nodes_from_json(records.first);
    graph->load_connections_from_json(records.second);
    if (graph->has_pending_connections()) graph->restore_pending_connections();
    benchmark::DoNotOptimize(graph->node_count());
    state.PauseTiming();
    workspace->close_all_tabs();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadTabHeadless)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FullRepaint(benchmark::State& state) {
  const double zoom = state.range(0) / 100.0;
  const auto records = tab_records();
  Canvas canvas;
  canvas.load_at_zoom(records, zoom, false);
  QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    canvas.view->render(&painter);
  }
  state.counters["zoom"] = zoom;
}
BENCHMARK(BM_FullRepaint)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond);

// The same repaint as the screen gets it: the shown viewport repainting
// itself (the scene's own drawing, not QGraphicsView::render).
void BM_ViewportRepaint(benchmark::State& state) {
  const double zoom = state.range(0) / 100.0;
  const auto records = tab_records();
  Canvas canvas;
  canvas.load_at_zoom(records, zoom, true);
  QApplication::processEvents();
  canvas.view->viewport()->repaint();  // the first one settles the detail level
  QApplication::processEvents();
  for (auto _ : state) canvas.view->viewport()->repaint();
  state.counters["zoom"] = zoom;
}
BENCHMARK(BM_ViewportRepaint)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond);

// The floor of that repaint (bench_floor.h): a plain QPainter drawing of
// what the shown viewport then shows, as its detail level draws it, into an
// image of the viewport's size.
void BM_PainterFloor(benchmark::State& state) {
  const double zoom = state.range(0) / 100.0;
  const auto records = tab_records();
  Canvas canvas;
  canvas.load_at_zoom(records, zoom, true);
  QApplication::processEvents();
  canvas.view->viewport()->repaint();  // the items and shapes that repaint makes
  QApplication::processEvents();
  const quorvel::bench::FloorScene scene = quorvel::bench::floor_of(*canvas.view);
  QImage image(canvas.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) quorvel::bench::draw_floor(scene, image);
  state.counters["zoom"] = zoom;
  state.counters["bodies"] = double(scene.bodies.size());
}
BENCHMARK(BM_PainterFloor)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond);

// Closing the tab: the canvas goes the way the main window lets it go
// (deleteLater), after it has been painted once.
void BM_CloseTab(benchmark::State& state) {
  const auto records = tab_records();
  for (auto _ : state) {
    state.PauseTiming();
    auto canvas = std::make_unique<Canvas>();
    canvas->load(records);
    canvas->view->resize(1600, 1000);
    QImage image(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    {
      QPainter painter(&image);
      canvas->view->render(&painter);
    }
    QApplication::processEvents();
    state.ResumeTiming();
    canvas->view.release()->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.PauseTiming();
    canvas.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CloseTab)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return quorvel::bench::run_benchmarks<quorvel::ui::QuorvelApplication>(argc, argv);
}
