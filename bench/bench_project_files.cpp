// Saving and opening a 10-tab, 10,000-node project through the editor's
// project manager, with the main window and its tab pages up (target: each
// under 3 s), and what opening it cannot do without: the headless load of
// the same file and the build of the items that open made (the open may
// take at most 1.5 times both together).
//
// What a file costs that claims much: a tab of 10,000 and of 1,000,000
// comment records, empty ones (which are kept as they are) and valid ones
// spread over the canvas (whose boxes get their items only where the view
// is), each opened with the window up: its time, the peak of the process's
// resident size over the open and what stays (the ratios of 1,000,000 to
// 10,000 stay near 100; the 24 MB file of empty records stays within a few
// hundred MB); and a tab named with 10 MB against one named "Main" (within
// a second).
//
// 100 and 1,000 empty tabs (1,000 well under 2 s, in proportion to the
// tabs), and what a loaded Print record costs (the peak of its open at
// most half of what it was, 12.9 kB): bench/figures.py prints both.
//
// What grows with the work: 10,000 tab records, empty tabs and numbers,
// and 100,000 numbers, each opened and then cleared as the interfaces'
// Clear does (the closed pages deleted, the freed memory handed back):
// both in a couple of seconds, the memory back to the editor's level
// before the open; the items of 20,400 Print nodes made (kB a node) and
// cleared; the save of those records (its peak against the file's size,
// and what stays after it).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QTemporaryDir>
#include <fstream>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "bench_editor_main.h"
#include "bench_memory.h"
#include "bench_projects.h"
#include "bench_settle.h"
#include "core/workspace.h"
#include "core/connection.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/graph/node_ui.h"
#include "foundation/python_runtime.h"
#include "ui/shell/main_window.h"
#include "testing/editor_automation.h"
#include "ui/shell/quorvel_application.h"
#include "ui/shell/project_manager.h"
#include "ui/common/freed_memory.h"
#include "ui/graph/retired_scenes.h"

namespace {

using quorvel::ui::MainWindow;
using quorvel::ui::ProjectManager;
using quorvel::ordered_json;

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
  if (auto* canvas = quorvel::ui::page_canvas(window->current_canvas_page()))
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

// A project of one tab "Main" holding `count` comment records written as the
// editor writes them (indent 4): `{}` each, or valid ones 300 apart in rows
// of 1,000; named `tab_name`.
std::string comment_records_file(int count, bool valid, const std::string& tab_name = "Main") {
  const std::string path = (dir->path() + "/comments_" + QString::number(count) + (valid ? "_valid" : "_empty") +
                            "_" + QString::number(tab_name.size()) + ".qvl")
                               .toStdString();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\n    \"project_info\": {\n        \"name\": \"comments.qvl\"\n    },\n    \"grids\": {\n"
         "        \"grid_tabs\": {\n            \""
      << tab_name << "\": {\n                \"nodes\": [],\n                \"connections\": [],\n"
      << "                \"comments\": [";
  const std::string indent(20, ' ');
  for (int i = 0; i < count; ++i) {
    out << (i ? ",\n" : "\n") << indent;
    if (!valid) {
      out << "{}";
      continue;
    }
    out << "{\n" << indent << "    \"id_in_grid\": " << i << ",\n" << indent << "    \"title\": \"Note " << i
        << "\",\n" << indent << "    \"color\": \"#3f3f46\",\n" << indent << "    \"rect\": {\n" << indent
        << "        \"x\": " << 300 * (i % 1000) << ",\n" << indent << "        \"y\": " << 200 * (i / 1000) << ",\n"
        << indent << "        \"width\": 250,\n" << indent << "        \"height\": 150\n" << indent << "    }\n"
        << indent << "}";
  }
  out << (count ? "\n                ]\n" : "]\n")
      << "            }\n        },\n        \"last_grid_id\": 0\n    },\n    \"sidebar\": {\n"
         "        \"variables\": [],\n        \"var_counter\": 0\n    }\n}";
  return path;
}

// The open, the events it leaves, and the window's repaint.
void open_shown(const std::string& path) {
  window->project_manager()->load_project(path);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  window->repaint();
  QApplication::processEvents();
}

// Opens `path` from the empty project and measures the resident size it
// adds: its peak over the open and what stays once the open is over. `after`
// reads what the open built before the empty project is opened again.
template <typename After>
std::pair<double, double> measured_open(benchmark::State& state, const std::string& path, const std::string& empty,
                                        After after) {
  state.PauseTiming();
  open_shown(empty);
  malloc_trim(0);
  const double before = quorvel::bench::resident_mb();
  quorvel::bench::reset_peak_resident();
  state.ResumeTiming();
  open_shown(path);
  state.PauseTiming();
  const double peak = quorvel::bench::peak_resident_mb() - before;
  const double kept = quorvel::bench::resident_mb() - before;
  after();
  open_shown(empty);
  state.ResumeTiming();
  return {peak, kept};
}

void BM_OpenCommentRecords(benchmark::State& state) {
  const bool valid = state.range(0) != 0;
  const int count = int(state.range(1));
  const std::string path = comment_records_file(count, valid);
  const std::string empty = comment_records_file(0, false);
  double peak = 0, kept = 0;
  size_t items = 0;
  for (auto _ : state) {
    std::tie(peak, kept) = measured_open(state, path, empty, [&] {
      items = 0;
      if (auto* canvas = quorvel::ui::page_canvas(window->current_canvas_page()))
        items = canvas->comment_box_item_count();
    });
  }
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["file_mb"] = double(file.tellg()) / (1024.0 * 1024.0);
  state.counters["peak_mb"] = peak;
  state.counters["kept_mb"] = kept;
  state.counters["box_items"] = double(items);
}
BENCHMARK(BM_OpenCommentRecords)
    ->Args({0, 10000})
    ->Args({0, 1000000})
    ->Args({1, 10000})
    ->Args({1, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A project of one tab "Main" holding `count` Print records as the editor
// writes them (indent 4), 30 to a row, every one's exit wired to the next
// one's entry.
std::string print_records_file(int count) {
  const std::string path = (dir->path() + "/prints_" + QString::number(count) + ".qvl").toStdString();
  quorvel::Workspace::write_project_file(path, quorvel::bench::print_chain_project(count, false));
  return path;
}

// What a loaded node record costs: the peak of the process's resident size
// over the open and what stays, per record, beside the file's bytes per
// record (the same ratio for any count).
void BM_OpenPrintRecords(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string path = print_records_file(count);
  const std::string empty = comment_records_file(0, false);
  double peak = 0, kept = 0;
  for (auto _ : state) std::tie(peak, kept) = measured_open(state, path, empty, [] {});
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const double file_kb = double(file.tellg()) / 1024.0;
  state.counters["file_kb_per_record"] = file_kb / count;
  state.counters["peak_kb_per_record"] = peak * 1024.0 / count;
  state.counters["kept_kb_per_record"] = kept * 1024.0 / count;
}
BENCHMARK(BM_OpenPrintRecords)->Arg(20400)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each iteration times the open of `path`; the empty project, opened
// between them untimed, takes its place again.
void timed_opens(benchmark::State& state, const std::string& path, const std::string& empty) {
  for (auto _ : state) {
    open_shown(path);
    state.PauseTiming();
    open_shown(empty);
    state.ResumeTiming();
  }
}

// A project of `count` empty tabs: its open costs in proportion to the tabs.
void BM_OpenEmptyTabs(benchmark::State& state) {
  const int count = int(state.range(0));
  ordered_json project = quorvel::Workspace::project_template();
  ordered_json tabs = ordered_json::object();
  for (int i = 0; i < count; ++i)
    tabs["Tab " + std::to_string(i + 1)] = {
        {"nodes", ordered_json::array()}, {"connections", ordered_json::array()}, {"comments", ordered_json::array()}};
  project["grids"]["grid_tabs"] = std::move(tabs);
  const std::string path = (dir->path() + "/tabs_" + QString::number(count) + ".qvl").toStdString();
  quorvel::Workspace::write_project_file(path, project);
  const std::string empty = comment_records_file(0, false);
  timed_opens(state, path, empty);
}
BENCHMARK(BM_OpenEmptyTabs)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenLongTabName(benchmark::State& state) {
  const std::string name = state.range(0) ? std::string(10 * 1024 * 1024, 'N') : std::string("Main");
  const std::string path = comment_records_file(10, true, name);
  const std::string empty = comment_records_file(0, false);
  timed_opens(state, path, empty);
}
BENCHMARK(BM_OpenLongTabName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- what grows with the work -------------------------------------------------------------

// A project of `count` tab records written as the editor writes them:
// empty tabs (`kind` 0) or numbers (1), named "Tab 1" and on.
std::string tab_records_file(int kind, int count) {
  const std::string path =
      (dir->path() + "/tab_records_" + QString::number(kind) + "_" + QString::number(count) + ".qvl").toStdString();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "{\n    \"project_info\": {\n        \"name\": \"tabs.qvl\"\n    },\n    \"grids\": {\n"
         "        \"grid_tabs\": {";
  for (int i = 0; i < count; ++i) {
    out << (i ? ",\n" : "\n") << "            \"Tab " << i + 1 << "\": ";
    if (kind == 0)
      out << "{\n                \"nodes\": [],\n                \"connections\": [],\n"
             "                \"comments\": []\n            }";
    else
      out << i;
  }
  out << (count ? "\n        },\n" : "},\n")
      << "        \"last_grid_id\": 0\n    },\n    \"sidebar\": {\n        \"variables\": [],\n"
         "        \"var_counter\": 0\n    }\n}";
  return path;
}

// Until the editor's event loop has done what a gesture left it, over a few
// turns in a row: the pages it deletes later deleted, the scenes of the
// canvases gone freed, the shown canvas's idle work done (the grids and
// drawings it readies for the next pan or notch, the items near the view),
// the freed memory handed back. A level taken before that work is done
// counts what of it is done so far, which the machine's load decides.
// Skips the benchmark if that work has not ended within a minute.
void settle_editor(benchmark::State& state) {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
  if (!quorvel::bench::editor_idle(*window, 60000)) state.SkipWithError("the editor's idle work did not end");
}

// The Clear of the interfaces (clear_workspace) to the last page it closed
// deleted: its time in ms.
double timed_clear(benchmark::State& state) {
  QElapsedTimer clock;
  clock.start();
  quorvel::testing::EditorAutomation(*window).clear_tabs();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  settle_editor(state);
  return ms;
}

// The resident size of the editor with the empty project, its freed memory
// handed back: where a Clear should leave it.
double editor_level(benchmark::State& state, const std::string& empty) {
  open_shown(empty);
  settle_editor(state);
  malloc_trim(0);
  return quorvel::bench::resident_mb();
}

void BM_OpenTabRecords(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int count = int(state.range(1));
  const std::string path = tab_records_file(kind, count);
  const std::string empty = comment_records_file(0, false);
  double clear_ms = 0, before = 0, after = 0, heap_before = 0, heap_after = 0, tabs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = editor_level(state, empty);
    heap_before = quorvel::bench::heap_mb();
    state.ResumeTiming();
    open_shown(path);
    state.PauseTiming();
    tabs = window->workspace().tab_count();
    clear_ms = timed_clear(state);
    after = quorvel::bench::resident_mb();
    heap_after = quorvel::bench::heap_mb();
    state.ResumeTiming();
  }
  state.counters["tabs"] = tabs;
  state.counters["clear_ms"] = clear_ms;
  state.counters["after_clear_mb"] = after - before;
  state.counters["after_clear_heap_mb"] = heap_after - heap_before;
}
BENCHMARK(BM_OpenTabRecords)
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The items of every node of the shown tab of 20,400 Print records made
// (the memory a node's items cost), then Clear: its time and what stays.
void BM_PrintItems(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string path = print_records_file(count);
  const std::string empty = comment_records_file(0, false);
  double before = 0, opened = 0, opened_heap = 0, made = 0, made_heap = 0, after = 0, clear_ms = 0, items = 0;
  double heap_before = 0, heap_after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before = editor_level(state, empty);
    heap_before = quorvel::bench::heap_mb();
    open_shown(path);
    settle_editor(state);
    auto* canvas = quorvel::ui::page_canvas(window->current_canvas_page());
    if (!canvas) {
      state.SkipWithError("no canvas");
      break;
    }
    opened = quorvel::bench::resident_mb();
    opened_heap = quorvel::bench::heap_mb();
    const double from = double(canvas->node_item_count());
    state.ResumeTiming();
    canvas->make_items_in(QRectF(-1000, -1000, 300.0 * 30 + 2000, 200.0 * (count / 30 + 1) + 2000));
    QApplication::processEvents();
    state.PauseTiming();
    items = double(canvas->node_item_count()) - from;
    made = quorvel::bench::resident_mb();
    made_heap = quorvel::bench::heap_mb();
    clear_ms = timed_clear(state);
    after = quorvel::bench::resident_mb();
    heap_after = quorvel::bench::heap_mb();
    state.ResumeTiming();
  }
  state.counters["items_made"] = items;
  state.counters["after_clear_heap_mb"] = heap_after - heap_before;
  state.counters["resident_kb_per_node"] = (made - opened) * 1024.0 / std::max(items, 1.0);
  state.counters["heap_kb_per_node"] = (made_heap - opened_heap) * 1024.0 / std::max(items, 1.0);
  state.counters["clear_ms"] = clear_ms;
  state.counters["after_clear_mb"] = after - before;
}
BENCHMARK(BM_PrintItems)->Arg(20400)->Unit(benchmark::kMillisecond)->Iterations(1);

// The save of 20,400 Print records opened with the window up: its peak
// above the resident size before it, against the file it writes, and what
// stays once it is over.
void BM_SavePrintRecords(benchmark::State& state) {
  const int count = int(state.range(0));
  const std::string path = print_records_file(count);
  const std::string empty = comment_records_file(0, false);
  const QString saved = dir->path() + "/saved_prints.qvl";
  double peak = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    editor_level(state, empty);
    open_shown(path);
    settle_editor(state);
    malloc_trim(0);
    const double before = quorvel::bench::resident_mb();
    quorvel::bench::reset_peak_resident();
    state.ResumeTiming();
    if (window->project_manager()->save_project(saved.toStdString()) != ProjectManager::SaveResult::Saved)
      state.SkipWithError("save failed");
    state.PauseTiming();
    peak = quorvel::bench::peak_resident_mb() - before;
    settle_editor(state);
    kept = quorvel::bench::resident_mb() - before;
    open_shown(empty);
    state.ResumeTiming();
  }
  std::ifstream file(saved.toStdString(), std::ios::binary | std::ios::ate);
  const double file_mb = double(file.tellg()) / (1024.0 * 1024.0);
  state.counters["file_mb"] = file_mb;
  state.counters["peak_mb"] = peak;
  state.counters["peak_kb_per_record"] = peak * 1024.0 / count;
  state.counters["kept_mb"] = kept;
}
BENCHMARK(BM_SavePrintRecords)->Arg(20400)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_with_main_window(argc, argv, window, dir, [](MainWindow&) {});
}
