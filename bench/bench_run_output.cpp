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
//
// Then three shapes of output, each with the console shown, without and
// with the test interface listening: short lines at full speed (Begin ->
// While Loop (Condition on) -> Print "tick"), no line ends at all, and one
// line of 9 MB. For each "shape <name> <mode> <key> <value>" lines: the
// editor's cores and the graph's (its process and all it started, from
// /proc), the editor's resident growth over its idle size at its peak and
// after the run, and the graph's peak resident size.

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_memory.h"
#include "bench_projects.h"

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/child_process.h"
#include "foundation/python_runtime.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "testing/testing_api_server.h"
#include "ui/run/execution_window.h"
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

// The tab's Begin node, everything else removed.
NodeLogic::Ptr only_begin(ui::MainWindow& window) {
  auto graph = window.workspace().current_grid();
  NodeLogic::Ptr begin;
  for (const auto& node : graph->get_all_nodes()) {
    if (node->node_type() == "default.mandatory.begin") begin = node;
    else graph->remove_node(node->id_in_grid);
  }
  return begin;
}

// Begin -> For Loop (`passes` passes) -> Print "spam" on `lines_per_pass`
// lines, one write a pass. The graph replaces the tab's content.
void build_printing_graph(ui::MainWindow& window, long long passes, long long lines_per_pass) {
  auto graph = window.workspace().current_grid();
  auto begin = only_begin(window);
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

// Compiles the tab's graph; whether it compiled.
bool compile_tab(ui::MainWindow& window) {
  ExecutionManager& runs = *window.execution_manager();
  bool compiled = false;
  QMetaObject::Connection on_compiled = QObject::connect(
      runs.signals(), &ExecutionSignals::compilation_finished, &window, [&](bool ok, bool) { compiled = ok; });
  runs.compile();
  pump_until([&] { return !runs.is_compiling() && runs.wait_for_compilation(0); });
  QApplication::processEvents();
  QObject::disconnect(on_compiled);
  return compiled;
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
  if (!compile_tab(window)) return std::nullopt;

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

// ---- shapes of output ------------------------------------------------------------

// Begin -> While Loop (Condition on) -> Print "tick", for ever.
void build_tick_graph(ui::MainWindow& window) {
  auto graph = window.workspace().current_grid();
  auto begin = only_begin(window);
  auto loop = graph->create_node(bench::catalogue_definition("default.flow_control.frendalo"), 200, 0);
  auto printer = graph->create_node(bench::catalogue_definition("default.debug.print"), 400, 0);
  {
    py::gil_scoped_acquire gil;
    loop->get_parameter_by_name("Condition")->set_value(py::bool_(true));
    printer->get_parameter_by_name("ToPrint")->set_value(py::str("tick"));
  }
  wire(begin->get_main_exit_port(), loop->get_main_entry_port());
  wire(loop->get_output_by_name("Loop Body"), printer->get_main_entry_port());
}

// Begin -> Call Program (`/bin/sh -c <script>`, not waited for, printing on
// the graph's own output) -> Delay `seconds`.
void build_shell_graph(ui::MainWindow& window, const std::string& script, double seconds) {
  auto graph = window.workspace().current_grid();
  auto begin = only_begin(window);
  auto call = graph->create_node(bench::catalogue_definition("default.process.burnesval"), 200, 0);
  auto delay = graph->create_node(bench::catalogue_definition("default.timing.delay"), 400, 0);
  {
    py::gil_scoped_acquire gil;
    call->get_parameter_by_name("Program")->set_value(py::str("/bin/sh"));
    // Split as a shell splits words: the script holds no double quote.
    call->get_parameter_by_name("Arguments")->set_value(py::str("-c \"" + script + "\""));
    call->get_parameter_by_name("Wait")->set_value(py::bool_(false));
    delay->get_parameter_by_name("Duration")->set_value(py::float_(seconds));
  }
  wire(begin->get_main_exit_port(), call->get_main_entry_port());
  wire(call->get_main_exit_port(), delay->get_main_entry_port());
}

using quorvel::bench::resident_mb;

// CPU seconds and resident MB of one process, from /proc.
struct ProcessSample {
  double cpu_seconds = 0;
  double resident_mb = 0;
};
std::optional<ProcessSample> sample_process(pid_t pid) {
  const auto fields = process_stat_fields(pid);
  if (!fields || fields->size() < 22) return std::nullopt;
  static const double ticks = double(::sysconf(_SC_CLK_TCK));
  static const double page_mb = double(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
  return ProcessSample{(std::stod((*fields)[11]) + std::stod((*fields)[12])) / ticks,
                       std::stod((*fields)[21]) * page_mb};
}

struct ShapeRun {
  double seconds = 0, editor_cpu = 0, graph_cpu = 0;
  double idle_mb = 0, peak_mb = 0, after_mb = 0, graph_peak_mb = 0;
};

// Compiles the tab's graph and runs it with the console shown, for
// `seconds` and then Stop, or (0) until it ends by itself, sampling the
// editor and the graph's processes every 100 ms.
std::optional<ShapeRun> run_shape(ui::MainWindow& window, double seconds) {
  ExecutionManager& runs = *window.execution_manager();
  if (!compile_tab(window)) return std::nullopt;

  ShapeRun run;
  run.idle_mb = run.peak_mb = resident_mb();
  // Each process of the graph's session by its last sample: those that end
  // meanwhile keep what they had used.
  std::map<pid_t, ProcessSample> graph;
  auto sample = [&] {
    run.peak_mb = std::max(run.peak_mb, resident_mb());
    const auto process = runs.execution_process();
    if (!process || !runs.is_executing()) return;
    std::vector<pid_t> members = list_session_members(process->pid());
    members.push_back(process->pid());
    double resident = 0;
    for (pid_t pid : members)
      if (const auto now = sample_process(pid)) {
        graph[pid] = *now;
        resident += now->resident_mb;
      }
    run.graph_peak_mb = std::max(run.graph_peak_mb, resident);
  };
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, sample);
  QElapsedTimer clock;
  const double cpu_before = process_cpu_seconds();
  clock.start();
  runs.execute();
  sampler.start(100);
  if (seconds > 0) {
    pump_until([&] { return clock.elapsed() >= qint64(seconds * 1000); });
    sample();
    runs.stop_execution();
  }
  pump_until([&] { return !runs.is_executing() && runs.wait_for_completion(0); });
  run.seconds = double(clock.nsecsElapsed()) / 1e9;
  run.editor_cpu = process_cpu_seconds() - cpu_before;
  sampler.stop();
  for (const auto& [pid, last] : graph) run.graph_cpu += last.cpu_seconds;
  // What the run left: the console keeps its text, the test interface its log.
  QElapsedTimer settle;
  settle.start();
  pump_until([&] { return settle.elapsed() >= 1000; });
  run.after_mb = resident_mb();
  return run;
}

void print_shape(const char* shape, const char* mode, const ShapeRun& run) {
  auto value = [&](const char* key, double v) { std::printf("shape %s %s %s %.3f\n", shape, mode, key, v); };
  value("editor_cores", run.editor_cpu / run.seconds);
  value("graph_cores", run.graph_cpu / run.seconds);
  value("editor_peak_growth_mb", run.peak_mb - run.idle_mb);
  value("editor_after_growth_mb", run.after_mb - run.idle_mb);
  value("graph_peak_mb", run.graph_peak_mb);
  std::fflush(stdout);
}

// The three shapes, each in a fresh console.
bool run_shapes(ui::MainWindow& window, const char* mode) {
  struct Shape {
    const char* name;
    std::function<void()> build;
    double seconds;
  };
  const Shape shapes[] = {
      {"lines", [&] { build_tick_graph(window); }, 8},
      {"no_line_ends", [&] { build_shell_graph(window, "yes spam | tr -d '\\n'", 100); }, 8},
      // The line, its end, and the graph ends two seconds later.
      {"one_9mb_line", [&] { build_shell_graph(window, "head -c 9000000 /dev/zero | tr '\\0' x; echo", 2); }, 0},
  };
  for (const Shape& shape : shapes) {
    window.execution_window()->hide();
    shape.build();
    const std::optional<ShapeRun> run = run_shape(window, shape.seconds);
    if (!run) {
      std::fprintf(stderr, "the %s graph did not compile\n", shape.name);
      return false;
    }
    print_shape(shape.name, mode, *run);
  }
  return true;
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

  if (!run_shapes(window, "editor")) return 1;
  // The test interface keeps the run's log for its callers as well.
  testing::TestingApiServer test_interface(window, 0);
  test_interface.start();
  if (!run_shapes(window, "test_interface")) return 1;
  return 0;
}
