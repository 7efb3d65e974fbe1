// Saving and opening a 10-tab, 10,000-node project through the editor's
// project manager, with the main window and its tab pages up (target: each
// under 3 s).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QTemporaryDir>

#include "bench_main.h"
#include "bench_projects.h"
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
