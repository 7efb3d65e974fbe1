// Compile and script generation of a straight chain of nodes, Begin then N
// print nodes wired by execution, as the run controller does it on its own
// compile thread (large stack, raised recursion limit). The time must grow
// linearly: 10,000 nodes at most 12 times 1,000. Also a ladder of 40 If
// nodes, each with two print branches meeting in a print node that leads to
// the next If: 2^40 paths reach its last node, and it compiles in
// milliseconds.

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <string>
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

void wire(const std::shared_ptr<NodeLogic>& from, const std::string& output, const std::shared_ptr<NodeLogic>& to) {
  auto start = output.empty() ? from->get_main_exit_port() : from->get_output_by_name(output);
  start->set_connection(true)->connect_ports(to->get_main_entry_port());
}

std::vector<std::shared_ptr<NodeLogic>> if_merge_ladder(int rungs) {
  const auto begin = catalogue_definition("default.mandatory.begin");
  const auto branch = catalogue_definition("default.flow_control.brevak");
  const auto print = catalogue_definition("default.debug.print");
  std::vector<std::shared_ptr<NodeLogic>> nodes{NodeLogic::create(1, begin)};
  auto last = nodes.back();
  int id = 2;
  for (int k = 0; k < rungs; ++k) {
    auto test = NodeLogic::create(id++, branch, 400.0 * k, 0.0);
    auto yes = NodeLogic::create(id++, print, 400.0 * k + 100, -100.0);
    auto no = NodeLogic::create(id++, print, 400.0 * k + 100, 100.0);
    auto merge = NodeLogic::create(id++, print, 400.0 * k + 200, 0.0);
    wire(last, "", test);
    wire(test, "True", yes);
    wire(test, "False", no);
    wire(yes, "", merge);
    wire(no, "", merge);
    nodes.insert(nodes.end(), {test, yes, no, merge});
    last = merge;
  }
  return nodes;
}

// The node lookup by id that the If node asks its tab for.
py::object node_lookup(const std::vector<std::shared_ptr<NodeLogic>>& nodes) {
  py::dict scope;
  py::exec(R"(
class NodeLookup:
    def __init__(self, nodes):
        self.by_id = {node.id_in_grid: node for node in nodes}

    def get_node_by_id(self, node_id):
        return self.by_id.get(node_id)
)",
           scope);
  return scope["NodeLookup"](py::cast(nodes));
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

void BM_CompileAndGenerateIfLadder(benchmark::State& state) {
  std::vector<std::shared_ptr<NodeLogic>> nodes;
  py::object lookup;
  {
    py::gil_scoped_acquire gil;
    nodes = if_merge_ladder(int(state.range(0)));
    lookup = node_lookup(nodes);
  }
  QTemporaryDir dir;
  const std::filesystem::path out = (dir.path() + "/generated_script.py").toStdString();
  for (auto _ : state) {
    on_compile_thread([&] {
      auto compiled = quorvel::compile_tabs({{"Main", nodes, lookup}}, {});
      quorvel::write_run_script(*compiled, py::dict(), out);
    });
  }
  py::gil_scoped_acquire gil;
  lookup = py::object();
  nodes.clear();
}
BENCHMARK(BM_CompileAndGenerateIfLadder)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_benchmarks<QCoreApplication>(argc, argv);
}
