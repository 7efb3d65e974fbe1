// Saving and opening a 10-tab, 10,000-node project through the editor's
// project manager, with the main window and its tab pages up (target: each
// under 3 s), and what opening it cannot do without: the headless load of
// the same file and the build of the items that open made (the open may
// take at most 1.5 times both together).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QTemporaryDir>
#include <vector>

#include "bench_editor_main.h"
#include "bench_projects.h"
#include "core/workspace.h"
#include "core/connection.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"
#include "foundation/python_runtime.h"
#include "ui/shell/main_window.h"
#include "ui/shell/quorvel_application.h"
#include "ui/shell/project_manager.h"

namespace {

using quorvel::ui::MainWindow;
using quorvel::ui::ProjectManager;

MainWindow* window = nullptr;
QTemporaryDir* dir = nullptr;
// The nodes of the shown tab that had items once the open was over.
std::vector<quorvel::NodeId> opened_with_items;

QString project_path() { return dir->path() + "/ten_tabs.qvl"; }

void BM_SaveProject(benchmark::State& state) {
  ProjectManager& projects = *window->project_manager();
  projects.load_project_data(quorvel::bench::multi_tab_project(10, 1000));
  QApplication::processEvents();
  projects.ask_save_path = [] { return project_path(); };
  for (auto _ : state) {
    if (projects.save_as_project() != ProjectManager::SaveResult::Saved) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenProject(benchmark::State& state) {
  ProjectManager& projects = *window->project_manager();
  for (auto _ : state) {
    projects.load_project(project_path().toStdString());
    QApplication::processEvents();
  }
  opened_with_items.clear();
  if (auto* canvas = qobject_cast<quorvel::ui::GridView*>(window->current_canvas_page()))
    for (const auto& node : canvas->graph()->get_all_nodes())
      if (canvas->has_node_item(*node)) opened_with_items.push_back(node->id_in_grid);
  state.counters["items"] = double(opened_with_items.size());
}
BENCHMARK(BM_OpenProject)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenProjectHeadless(benchmark::State& state) {
  for (auto _ : state) {
    auto workspace = std::make_shared<quorvel::Workspace>();
    workspace->load_project(project_path().toStdString());
    benchmark::DoNotOptimize(workspace->tab_count());
    state.PauseTiming();
    workspace.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenProjectHeadless)->Unit(benchmark::kMillisecond)->Iterations(1);

// The items that open made (nodes of the shown tab, the wires between them),
// made for the same nodes of a headless load of the file.
void BM_BuildShownTabItems(benchmark::State& state) {
  auto workspace = std::make_shared<quorvel::Workspace>();
  workspace->load_project(project_path().toStdString());
  auto graph = workspace->tab(0);
  for (auto _ : state) {
    QGraphicsScene scene;
    std::vector<std::shared_ptr<quorvel::NodeLogic>> nodes;
    for (quorvel::NodeId id : opened_with_items)
      if (auto node = graph->find_node(id)) nodes.push_back(node);
    for (const auto& node : nodes) {
      auto* item = new quorvel::ui::NodeUI(node);
      scene.addItem(item);
      if (item->layout()) item->layout()->activate();
    }
    for (const auto& node : nodes)
      for (const auto& port : node->get_all_outputs())
        for (const auto& wire : port->connections())
          if (auto end = wire->end_port(); end && end->parent_node() && end->parent_node()->view())
            quorvel::ui::ConnectionUI::attach(wire, &scene);
    benchmark::DoNotOptimize(scene.items().size());
    state.PauseTiming();
    scene.clear();
    state.ResumeTiming();
  }
  state.counters["items"] = double(opened_with_items.size());
  workspace->close_all_tabs();
}
BENCHMARK(BM_BuildShownTabItems)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_with_main_window(argc, argv, window, dir, [](MainWindow&) {});
}
