// The variables sidebar at scale, in the editor with its main window up:
// what a variable costs in memory once its row has been shown (target: at
// most 100 kB each over 1,000 variables), and opening, scrolling the sidebar
// and saving a project of 1,000 variables against one of 10 (each ratio
// target: at most 1.5).
//
// Memory is the growth of the process's resident size and of the C heap in
// use from the project with no variables to the one with 1,000, after every
// row has been scrolled into view and painted; "reused" is what stays of
// that growth once the variables are gone again.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_editor_main.h"
#include "bench_memory.h"
#include "core/workspace.h"
#include "foundation/python_runtime.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/quorvel_application.h"
#include "ui/sidebar/sidebar_widget.h"

namespace {

using quorvel::ordered_json;
using quorvel::ui::MainWindow;
using quorvel::ui::ProjectManager;

MainWindow* window = nullptr;
QTemporaryDir* dir = nullptr;

// Runs what is pending, the deletions of removed rows included.
void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A project of one small tab and `count` variables of the four common kinds.
ordered_json variables_project(int count) {
  ordered_json project = quorvel::Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Group 1",
                                    {{"nodes", ordered_json::array()},
                                     {"connections", ordered_json::array()},
                                     {"comments", ordered_json::array()}}}};
  static const char* kinds[] = {"int", "float", "string", "bool"};
  static const ordered_json values[] = {7, 1.5, "text", true};
  ordered_json variables = ordered_json::array();
  for (int i = 0; i < count; ++i)
    variables.push_back({{"var_name", "variable_" + std::to_string(i)},
                         {"var_type_str", kinds[i % 4]},
                         {"data_structure", "single"},
                         {"value", values[i % 4]},
                         {"description", ""}});
  project["sidebar"] = {{"variables", variables}, {"var_counter", count}};
  return project;
}

std::string project_path(int count) { return (dir->path() + "/variables_" + QString::number(count) + ".qvl").toStdString(); }

using quorvel::bench::heap_mb;
using quorvel::bench::resident_mb;

QScrollArea& sidebar_area() { return *window->left_scroll_area(); }

// One wheel notch down over the sidebar and its repaint; false at the end.
bool wheel_notch() {
  QWidget* viewport = sidebar_area().viewport();
  QScrollBar* bar = sidebar_area().verticalScrollBar();
  const int before = bar->value();
  const QPoint at = viewport->rect().center();
  QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  viewport->repaint();
  return bar->value() != before;
}

// Every row scrolled into view and painted, as a user scrolling the list.
void scroll_through() {
  sidebar_area().verticalScrollBar()->setValue(0);
  settle();
  while (wheel_notch()) {
  }
  sidebar_area().verticalScrollBar()->setValue(0);
  settle();
}

void open(int count) {
  window->project_manager()->load_project(project_path(count));
  settle();
}

void BM_VariableMemory(benchmark::State& state) {
  const int count = int(state.range(0));
  double resident = 0, heap = 0, reused = 0;
  for (auto _ : state) {
    // A round first: Qt's tables of widgets grow with the rows first shown
    // and keep that room for the next ones, which would count here as kept.
    open(count);
    scroll_through();
    open(0);
    scroll_through();
    malloc_trim(0);
    const double resident_before = resident_mb(), heap_before = heap_mb();
    open(count);
    scroll_through();
    resident = resident_mb() - resident_before;
    heap = heap_mb() - heap_before;
    open(0);
    settle();
    reused = heap_mb() - heap_before;
  }
  state.counters["resident_kb_per_variable"] = resident * 1024.0 / count;
  state.counters["heap_kb_per_variable"] = heap * 1024.0 / count;
  state.counters["heap_kb_per_variable_after_clear"] = reused * 1024.0 / count;
}
BENCHMARK(BM_VariableMemory)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenWithVariables(benchmark::State& state) {
  const int count = int(state.range(0));
  for (auto _ : state) {
    open(count);
    state.PauseTiming();
    open(0);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenWithVariables)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The median of wheel notches over the sidebar from its top, each with its
// repaint (with 10 variables there is nothing to scroll: the repaint alone).
void BM_ScrollSidebar(benchmark::State& state) {
  const int count = int(state.range(0));
  open(count);
  scroll_through();
  std::vector<double> notches;
  for (auto _ : state) {
    sidebar_area().verticalScrollBar()->setValue(0);
    settle();
    for (int i = 0; i < 40; ++i) {
      QElapsedTimer clock;
      clock.start();
      wheel_notch();
      notches.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
  }
  std::nth_element(notches.begin(), notches.begin() + long(notches.size() / 2), notches.end());
  state.counters["notch_median_ms"] = notches[notches.size() / 2];
  open(0);
}
BENCHMARK(BM_ScrollSidebar)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Saves of the two projects in alternating rounds, so that a slow spell of
// a shared machine falls on both alike; each figure is the median of its
// saves (as a user's save is one of them), the mean is shown beside it.
void BM_SaveWithVariables(benchmark::State& state) {
  ProjectManager& projects = *window->project_manager();
  constexpr int kCounts[] = {10, 1000};
  std::vector<double> saves[2], first_saves[2];
  for (auto _ : state) {
    for (int round = 0; round < 15; ++round)
      for (int which = 0; which < 2; ++which) {
        state.PauseTiming();
        const int count = kCounts[which];
        open(count);
        const QString target = dir->path() + "/saved_" + QString::number(count) + ".qvl";
        projects.ask_save_path = [target] { return target; };
        state.ResumeTiming();
        // The first save after an open; the ones after it are the saves a
        // user makes while editing, each after a value was changed.
        for (int i = 0; i < 11; ++i) {
          if (i > 0) {
            pybind11::gil_scoped_acquire gil;
            // An int row (every fourth).
            const std::string name = "variable_" + std::to_string((4 * i) % (count - count % 4));
            window->workspace().variables().update_variable_value(name, pybind11::int_(round * 100 + i));
          }
          settle();
          QElapsedTimer clock;
          clock.start();
          if (projects.save_as_project() != ProjectManager::SaveResult::Saved) state.SkipWithError("save failed");
          (i > 0 ? saves : first_saves)[which].push_back(double(clock.nsecsElapsed()) / 1e6);
        }
      }
  }
  const auto median = [](std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
    return times[times.size() / 2];
  };
  for (int which = 0; which < 2; ++which) {
    double sum = 0;
    for (double t : saves[which]) sum += t;
    const std::string suffix = "_" + std::to_string(kCounts[which]);
    state.counters["save_mean_ms" + suffix] = sum / double(saves[which].size());
    state.counters["save_median_ms" + suffix] = median(saves[which]);
    state.counters["first_save_median_ms" + suffix] = median(first_saves[which]);
  }
  open(0);
}
BENCHMARK(BM_SaveWithVariables)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_with_main_window(argc, argv, window, dir, [](MainWindow& main_window) {
    main_window.resize(1500, 950);
    settle();
    // The projects are files, opened as File > Open opens them.
    for (int count : {0, 10, 1000}) {
      main_window.project_manager()->load_project_data(variables_project(count));
      settle();
      main_window.project_manager()->ask_save_path = [count] { return QString::fromStdString(project_path(count)); };
      main_window.project_manager()->save_as_project();
    }
  });
}
