// Loading a project headless: one tab of N addition nodes, each wired to the
// next, rebuilt through the workspace's project loader. The load must grow
// linearly: 10,000 nodes may take at most 12 times as long as 1,000.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"

namespace {

using quorvel::ordered_json;

ordered_json chain_project(int count) {
  auto catalogue = quorvel::DataManager::get_data("nodes");
  ordered_json definition;
  for (const auto& def : (*catalogue)["nodes"])
    if (def["type"] == "default.math.addition") definition = def;
  ordered_json nodes = ordered_json::array();
  ordered_json wires = ordered_json::array();
  for (int i = 0; i < count; ++i) {
    ordered_json record = definition;
    record["position"] = {{"x", 200.0 * (i % 100)}, {"y", 150.0 * (i / 100)}};
    record["id_in_grid"] = i;
    nodes.push_back(std::move(record));
    // result (port 3) of node i feeds A (port 1) of node i + 1.
    if (i > 0)
      wires.push_back({{"type", "float"},
                       {"start_port", {{"node_id", i - 1}, {"port_id", 3}}},
                       {"end_port", {{"node_id", i}, {"port_id", 1}}},
                       {"intermediate_points", ordered_json::array()}});
  }
  ordered_json project = quorvel::Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", ordered_json::array()}}}};
  return project;
}

void BM_LoadProject(benchmark::State& state) {
  const ordered_json project = chain_project(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto workspace = std::make_shared<quorvel::Workspace>();
    workspace->load_project_data(project);
    benchmark::DoNotOptimize(workspace->tab(0)->node_count());
    state.PauseTiming();
    workspace.reset();
    state.ResumeTiming();
  }
  state.counters["nodes"] = double(state.range(0));
}
BENCHMARK(BM_LoadProject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  quorvel::python::start_interpreter();
  benchmark::Initialize(&argc, argv);
  {
    pybind11::gil_scoped_release release;
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
