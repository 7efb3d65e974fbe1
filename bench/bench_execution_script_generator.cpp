// Script generation for straight chains of nodes: the time must grow with
// the chain's length, not faster. Prints the 10,000 / 1,000 time ratio
// (target: at most 12).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <iostream>
#include <map>

#include "core/execution_script_generator.h"
#include "foundation/python_runtime.h"

namespace py = pybind11;

namespace {

// A chain as the compile lays it out: Begin, then nodes that each read the
// previous node's output.
py::dict make_chain(int length) {
  // The module object only lends its dictionary as the globals of the Python code below, so that
  // chain() finds CompiledNode when it is called later.
  py::module_ builder = py::module_::import("types").attr("ModuleType")("bench_chain");
  py::exec(R"(
from Quorvel.core.compiled_node import CompiledNode

def chain(length):
    nodes = [CompiledNode(id_in_grid=1, name="BEGIN", parameters={}, outputs={},
                          ctx_args={"exec_connected_nodes": {"Exec": 2}})]
    for node_id in range(2, length + 1):
        nodes.append(CompiledNode(
            id_in_grid=node_id, name="Add",
            parameters={"A": {"is_connected": True, "from_node_id": node_id - 1,
                              "from_port_name": "Result", "value": 0},
                        "B": {"is_connected": False, "value": 1.5}},
            outputs={"Result": None, "Exec Out": None},
            ctx_args={"exec_connected_nodes": {"Exec Out": node_id + 1}}))
    return {"Main": nodes}
)", builder.attr("__dict__"));
  // With length 3, node 1 leads to node 2, and node 3 takes A from the "Result" of node 2 while B
  // stays the constant 1.5.
  return builder.attr("chain")(length);
}

void BM_GenerateChain(benchmark::State& state) {
  // main releases the interpreter lock for the run, so it is taken here. Being declared before the
  // dictionary, it is still held when that is destroyed.
  py::gil_scoped_acquire gil;
  py::dict tabs = make_chain(int(state.range(0)));
  QTemporaryDir dir;
  const std::string out = (dir.path() + "/generated_script.py").toStdString();
  for (auto _ : state)
    quorvel::generate_execution_script(tabs, py::dict(), py::none(), out, false);
  state.SetComplexityN(state.range(0));
}
// The two arguments become part of the run names, "BM_GenerateChain/1000" and
// "BM_GenerateChain/10000", which print_ratio looks up; change them in both places.
BENCHMARK(BM_GenerateChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Keeps the time of each run while still printing the usual console table, so the ratio can be
// worked out once all runs are over.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    auto small = seconds_.find("BM_GenerateChain/1000");
    auto large = seconds_.find("BM_GenerateChain/10000");
    // A benchmark filter on the command line can leave out either length, and then no ratio is
    // printed.
    if (small == seconds_.end() || large == seconds_.end()) return;
    // For example, 5 ms for the short chain and 55 ms for the long one give 11, which is within
    // the target.
    const double ratio = large->second / small->second;
    std::cout << "chain 10000 / chain 1000 time ratio: " << ratio
              << (ratio <= 12.0 ? " (within target 12)" : " (ABOVE target 12)") << std::endl;
  }

 private:
  // Times are held in the unit the benchmark was registered with, milliseconds here; the unit
  // cancels out in the ratio.
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quorvel::python::start_interpreter();
  // Stays 0 whatever the ratio: a missed target shows in the printed text, not in the exit code.
  int rc = 0;
  {
    py::gil_scoped_release release;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
  }
  return rc;
}
