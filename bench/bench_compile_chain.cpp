// Compile and script generation of a straight chain of nodes, Begin then N
// print nodes wired by execution, as the run controller does it on its own
// compile thread (large stack, raised recursion limit). The time must grow
// linearly: 10,000 nodes at most 12 times 1,000.

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <vector>

#include "bench_projects.h"
#include "core/compile_glue.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "foundation/python_runtime.h"

namespace py = pybind11;

namespace {

using quorvel::NodeLogic;
using quorvel::bench::catalogue_definition;

std::vector<std::shared_ptr<NodeLogic>> print_chain(int count) {
  const auto begin = catalogue_definition("default.mandatory.begin");
  const auto print = catalogue_definition("default.debug.print");
  std::vector<std::shared_ptr<NodeLogic>> nodes{NodeLogic::create(1, begin)};
  for (int i = 0; i < count; ++i) {
    auto node = NodeLogic::create(i + 2, print, 200.0 * i, 0.0);
    nodes.back()->get_main_exit_port()->set_connection(true)->connect_ports(node->get_main_entry_port());
    nodes.push_back(node);
  }
  return nodes;
}

// Runs `fn` with the GIL on a thread sized as the compile thread is.
template <typename Fn>
void on_compile_thread(Fn fn) {
  QThread* thread = QThread::create([&] {
    py::gil_scoped_acquire gil;
    py::module_ sys = py::module_::import("sys");
    sys.attr("setrecursionlimit")(200000);
    fn();
  });
  thread->setStackSize(512u << 20);
  thread->start();
  thread->wait();
  delete thread;
}

void BM_CompileAndGenerateChain(benchmark::State& state) {
  std::vector<std::shared_ptr<NodeLogic>> nodes;
  {
    py::gil_scoped_acquire gil;
    nodes = print_chain(int(state.range(0)));
  }
  QTemporaryDir dir;
  const std::filesystem::path out = (dir.path() + "/generated_script.py").toStdString();
  for (auto _ : state) {
    on_compile_thread([&] {
      auto compiled = quorvel::compile_tabs({{"Main", nodes, py::none()}}, {});
      quorvel::write_run_script(*compiled, py::dict(), out);
    });
  }
  py::gil_scoped_acquire gil;
  nodes.clear();
}
BENCHMARK(BM_CompileAndGenerateChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_benchmarks<QCoreApplication>(argc, argv);
}
