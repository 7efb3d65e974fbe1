// Run output: how many lines a second the editor takes from a graph that
// prints without pause (Begin -> For Loop -> Print of eight lines, so the
// graph prints faster than the editor is asked to take), with its run console,
// while a timer ticking every 10 ms on the user-interface thread measures the
// longest stall; the editor's own CPU time (every thread of its process, not
// the graph's) for it and for a graph that prints one line a pass, each line
// its own write; and each generated script run alone, its output read from a
// pipe and thrown away. Prints "editor_lines_per_s <n>",
// "alone_lines_per_s <n>", "longest_stall_ms <t>", for both graphs
// "<name>_cpu_s_per_million_lines <s>" and "<name>_cores <cpu / wall>", and
// "single_lines_per_s <n>" with "single_alone_lines_per_s <n>".

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_projects.h"

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/child_process.h"
#include "foundation/python_runtime.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "ui/shell/main_window.h"
#include "ui/shell/quorvel_application.h"

namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace quorvel;

constexpr long long PASSES = 250000;
constexpr long long LINES_PER_PASS = 8;
constexpr long long LINES = PASSES * LINES_PER_PASS;
constexpr long long SINGLE_LINES = 1000000;

void wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  py::gil_scoped_acquire gil;
  from->set_connection(true)->connect_ports(to);
}

// Begin -> For Loop (`passes` passes) -> Print "spam" on `lines_per_pass`
// lines, one write a pass. The graph replaces the tab's content.
void build_printing_graph(ui::MainWindow& window, long long passes, long long lines_per_pass) {
  auto graph = window.workspace().current_grid();
  NodeLogic::Ptr begin;
  for (const auto& node : graph->get_all_nodes()) {
    if (node->node_type() == "default.mandatory.begin") begin = node;
    else graph->remove_node(node->id_in_grid);
  }
  auto loop = graph->create_node(bench::catalogue_definition("default.flow_control.dravonesk"), 200, 0);
  auto printer = graph->create_node(bench::catalogue_definition("default.debug.print"), 400, 0);
  {
    py::gil_scoped_acquire gil;
    loop->get_parameter_by_name("Last Index")->set_value(py::int_(passes - 1));
    std::string text = "spam";
    for (int k = 1; k < lines_per_pass; ++k) text += "\nspam";
    printer->get_parameter_by_name("ToPrint")->set_value(py::str(text));
  }
  wire(begin->get_main_exit_port(), loop->get_main_entry_port());
  wire(loop->get_output_by_name("Loop Body"), printer->get_main_entry_port());
}

// CPU seconds this process has spent, every thread together.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop as the editor's own does, sleeping between events
// (a loop that kept asking for events would be counted as the editor's CPU
// time); a 20 ms timer looks at `done` meanwhile.
template <class Done>
void pump_until(Done done) {
  QTimer look;
  look.start(20);
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The generated script alone: its output read from a pipe and dropped.
double run_alone(const fs::path& script, const std::vector<std::string>& environment) {
  SpawnOptions options;
  options.argv = {"/usr/bin/python3", script.string()};
  options.environment = environment;
  options.stderr_mode = SpawnOptions::Stream::Null;
  QElapsedTimer clock;
  clock.start();
  auto child = ChildProcess::start(options);
  std::vector<char> buffer(size_t(64) << 10);
  while (::read(child->stdout_fd(), buffer.data(), buffer.size()) > 0) {
  }
  child->wait();
  return double(clock.nsecsElapsed()) / 1e9;
}

struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  qint64 longest_stall_ms = 0;
};

// Compiles the tab's graph and runs it to its end with the console, the
// 10 ms timer ticking; nothing when it does not compile.
std::optional<Run> run_in_editor(ui::MainWindow& window) {
  ExecutionManager& runs = *window.execution_manager();
  bool compiled = false;
  QMetaObject::Connection on_compiled = QObject::connect(
      runs.signals(), &ExecutionSignals::compilation_finished, &window, [&](bool ok, bool) { compiled = ok; });
  runs.compile();
  pump_until([&] { return !runs.is_compiling() && runs.wait_for_compilation(0); });
  QApplication::processEvents();
  QObject::disconnect(on_compiled);
  if (!compiled) return std::nullopt;

  bool finished = false;
  QMetaObject::Connection on_finished =
      QObject::connect(runs.signals(), &ExecutionSignals::execution_completed, &window, [&] { finished = true; });
  Run run;
  QElapsedTimer since_tick, clock;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    run.longest_stall_ms = std::max(run.longest_stall_ms, since_tick.restart());
  });
  const double cpu_before = process_cpu_seconds();
  clock.start();
  runs.execute();
  since_tick.start();
  ticker.start(10);
  pump_until([&] { return finished; });
  run.seconds = double(clock.nsecsElapsed()) / 1e9;
  run.cpu_seconds = process_cpu_seconds() - cpu_before;
  ticker.stop();
  run.longest_stall_ms = std::max(run.longest_stall_ms, since_tick.elapsed());
  runs.wait_for_completion();
  QObject::disconnect(on_finished);
  return run;
}

void print_cpu(const char* name, const Run& run, long long lines) {
  std::printf("%s_cpu_s_per_million_lines %.3f\n", name, run.cpu_seconds / (double(lines) / 1e6));
  std::printf("%s_cores %.2f\n", name, run.cpu_seconds / run.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  ui::QuorvelApplication app(argc, argv);
  python::start_interpreter();
  py::gil_scoped_release release;
  ui::MainWindow window;
  window.show();
  QApplication::processEvents();
  ExecutionManager& runs = *window.execution_manager();

  build_printing_graph(window, PASSES, LINES_PER_PASS);
  const std::optional<Run> batched = run_in_editor(window);
  if (!batched) {
    std::fprintf(stderr, "the printing graph did not compile\n");
    return 1;
  }
  const fs::path script = runs.layout().run_dir() / GENERATED_SCRIPT_NAME;
  const double alone_seconds = run_alone(script, runs.child_environment(current_environment()));

  // One line a pass, each its own write: far fewer lines a second than the
  // console can take, and as many wake-ups as lines.
  build_printing_graph(window, SINGLE_LINES, 1);
  const std::optional<Run> single = run_in_editor(window);
  if (!single) {
    std::fprintf(stderr, "the one-line graph did not compile\n");
    return 1;
  }
  const double single_alone_seconds = run_alone(script, runs.child_environment(current_environment()));

  std::printf("editor_lines_per_s %.0f\n", double(LINES) / batched->seconds);
  std::printf("alone_lines_per_s %.0f\n", double(LINES) / alone_seconds);
  std::printf("longest_stall_ms %lld\n", static_cast<long long>(batched->longest_stall_ms));
  print_cpu("batched", *batched, LINES);
  print_cpu("single", *single, SINGLE_LINES);
  std::printf("single_lines_per_s %.0f\n", double(SINGLE_LINES) / single->seconds);
  std::printf("single_alone_lines_per_s %.0f\n", double(SINGLE_LINES) / single_alone_seconds);
  std::fflush(stdout);
  return 0;
}
