// Opening a project whose wires name ports its nodes do not have, with the
// editor's main window up: a chain of 300 Print nodes whose 299 wires name
// wrong ports, against the same file with sound wires (the open may take at
// most 1.5 times as long). And the two reports a user is then shown (the
// canvas's broken-connection report and the "Project Partly Loaded" box,
// each built, shown and painted once) for those 299 wires against one such
// wire: a wire adds its line and nothing more (at most twice as long).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QTemporaryDir>
#include <fstream>

#include "bench_editor_main.h"
#include "bench_projects.h"
#include "foundation/json_writer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/graph/broken_connections_dialog.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/quorvel_application.h"

namespace {

using quorvel::ordered_json;
using quorvel::ui::MainWindow;
using quorvel::ui::ProjectManager;

MainWindow* window = nullptr;
QTemporaryDir* dir = nullptr;

std::string chain_file(bool broken) {
  const std::string path = dir->path().toStdString() + (broken ? "/broken_chain.qvl" : "/sound_chain.qvl");
  std::ofstream(path) << quorvel::dump_json(quorvel::bench::print_chain_project(300, broken),
                                            quorvel::JSON_PROJECT_FILE);
  return path;
}

void BM_OpenPrintChain(benchmark::State& state) {
  const std::string path = chain_file(state.range(0) != 0);
  ProjectManager& projects = *window->project_manager();
  for (auto _ : state) {
    projects.load_project(path);
    QApplication::processEvents();
  }
  state.counters["problems"] = double(projects.load_problems().size());
}
BENCHMARK(BM_OpenPrintChain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Shows a report as a user gets it and paints it once.
void show_once(QWidget& report) {
  report.show();
  QApplication::processEvents();
  report.repaint();
  report.close();
}

void BM_ShowBrokenWireReports(benchmark::State& state) {
  ProjectManager& projects = *window->project_manager();
  projects.load_project(chain_file(true));
  QApplication::processEvents();
  auto* canvas = quorvel::ui::page_canvas(window->current_canvas_page());
  if (!canvas) {
    state.SkipWithError("no canvas");
    return;
  }
  const auto count = static_cast<size_t>(state.range(0));
  ordered_json records = ordered_json::array();
  for (const auto& record : canvas->graph()->last_broken_connections())
    if (records.size() < count) records.push_back(record);
  std::vector<std::string> problems(projects.load_problems().begin(),
                                    projects.load_problems().begin() + std::min(count, projects.load_problems().size()));
  for (auto _ : state) {
    quorvel::ui::BrokenConnectionsDialog report(window, records);
    show_once(report);
    quorvel::ui::CustomMessageBox box(window, "Project Partly Loaded", ProjectManager::partly_loaded_intro(),
                                      ProjectManager::partly_loaded_lines(problems), "Warning");
    show_once(box);
  }
  state.counters["wires"] = double(records.size());
}
BENCHMARK(BM_ShowBrokenWireReports)->Arg(1)->Arg(299)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The canvas's own report would open from a timer in the middle of later
  // runs; the reports are measured on their own.
  quorvel::ui::GridView::set_broken_connections_report([](quorvel::ui::GridView&, const ordered_json&) {});
  return quorvel::bench::run_with_main_window(argc, argv, window, dir, [](quorvel::ui::MainWindow&) {});
}
