// Run output: how many lines a second the editor takes from a graph that
// prints without pause (Begin -> For Loop -> Print of eight lines, so the
// graph prints faster than the editor is asked to take), with its run console,
// while a timer ticking every 10 ms on the user-interface thread measures the
// longest stall; and the same generated script run alone, its output read
// from a pipe and thrown away. Prints "editor_lines_per_s <n>",
// "alone_lines_per_s <n>" and "longest_stall_ms <t>".

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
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
#include "ui/main_window.h"
#include "ui/quorvel_application.h"

namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using namespace quorvel;

constexpr long long PASSES = 250000;
constexpr long long LINES_PER_PASS = 8;
constexpr long long LINES = PASSES * LINES_PER_PASS;

void wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  py::gil_scoped_acquire gil;
  from->set_connection(true)->connect_ports(to);
}

// Begin -> For Loop (PASSES passes) -> Print "spam" on eight lines.
void build_printing_graph(ui::MainWindow& window) {
  auto graph = window.workspace().current_grid();
  NodeLogic::Ptr begin;
  for (const auto& node : graph->get_all_nodes())
    if (node->node_type() == "default.mandatory.begin") begin = node;
  auto loop = graph->create_node(bench::catalogue_definition("default.flow_control.dravonesk"), 200, 0);
  auto printer = graph->create_node(bench::catalogue_definition("default.debug.print"), 400, 0);
  {
    py::gil_scoped_acquire gil;
    loop->get_parameter_by_name("Last Index")->set_value(py::int_(PASSES - 1));
    std::string text = "spam";
    for (int k = 1; k < LINES_PER_PASS; ++k) text += "\nspam";
    printer->get_parameter_by_name("ToPrint")->set_value(py::str(text));
  }
  wire(begin->get_main_exit_port(), loop->get_main_entry_port());
  wire(loop->get_output_by_name("Loop Body"), printer->get_main_entry_port());
}

template <class Done>
void pump_until(Done done) {
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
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

}  // namespace

int main(int argc, char** argv) {
  ui::QuorvelApplication app(argc, argv);
  python::start_interpreter();
  py::gil_scoped_release release;
  ui::MainWindow window;
  window.show();
  QApplication::processEvents();
  ExecutionManager& runs = *window.execution_manager();
  build_printing_graph(window);

  bool compiled = false;
  QObject::connect(runs.signals(), &ExecutionSignals::compilation_finished, &window,
                   [&](bool ok, bool) { compiled = ok; });
  runs.compile();
  pump_until([&] { return !runs.is_compiling() && runs.wait_for_compilation(0); });
  QApplication::processEvents();
  if (!compiled) {
    std::fprintf(stderr, "the printing graph did not compile\n");
    return 1;
  }

  bool finished = false;
  QObject::connect(runs.signals(), &ExecutionSignals::execution_completed, &window, [&] { finished = true; });
  QElapsedTimer since_tick, clock;
  qint64 longest_stall = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest_stall = std::max(longest_stall, since_tick.restart());
  });
  clock.start();
  runs.execute();
  since_tick.start();
  ticker.start(10);
  pump_until([&] { return finished; });
  const double editor_seconds = double(clock.nsecsElapsed()) / 1e9;
  ticker.stop();
  longest_stall = std::max(longest_stall, since_tick.elapsed());
  runs.wait_for_completion();

  const fs::path script = runs.layout().run_dir() / GENERATED_SCRIPT_NAME;
  const double alone_seconds = run_alone(script, runs.child_environment(current_environment()));

  std::printf("editor_lines_per_s %.0f\n", double(LINES) / editor_seconds);
  std::printf("alone_lines_per_s %.0f\n", double(LINES) / alone_seconds);
  std::printf("longest_stall_ms %lld\n", static_cast<long long>(longest_stall));
  std::fflush(stdout);
  return 0;
}
