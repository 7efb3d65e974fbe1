// Saving and opening a 10-tab, 10,000-node project through the editor's
// project manager, with the main window and its tab pages up (target: each
// under 3 s), and what opening it cannot do without: the headless load of
// the same file and the build of the shown tab's items (the open may take
// at most 1.5 times both together).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QTemporaryDir>

#include "bench_main.h"
#include "bench_projects.h"
#include "core/workspace.h"
#include "ui/graph/grid_view.h"
#include "foundation/python_runtime.h"
#include "ui/main_window.h"
#include "ui/quorvel_application.h"
#include "ui/project_manager.h"

namespace {

using quorvel::ui::MainWindow;
using quorvel::ui::ProjectManager;

MainWindow* window = nullptr;
QTemporaryDir* dir = nullptr;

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

// The items of one 1,000-node tab of that project, made for its model.
void BM_BuildShownTabItems(benchmark::State& state) {
  auto workspace = std::make_shared<quorvel::Workspace>();
  workspace->load_project(project_path().toStdString());
  for (auto _ : state) {
    auto view = std::make_unique<quorvel::ui::GridView>(nullptr, workspace->tab(0));
    benchmark::DoNotOptimize(view->items_built());
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  workspace->close_all_tabs();
}
BENCHMARK(BM_BuildShownTabItems)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  quorvel::ui::QuorvelApplication app(argc, argv);
  quorvel::bench::prepare_application(app);
  quorvel::python::start_interpreter();
  benchmark::Initialize(&argc, argv);
  {
    pybind11::gil_scoped_release release;
    QTemporaryDir temp;
    dir = &temp;
    {
      MainWindow main_window;
      main_window.show();
      window = &main_window;
      benchmark::RunSpecifiedBenchmarks();
      window = nullptr;
    }
  }
  benchmark::Shutdown();
  return 0;
}
