// Loading a project headless: one tab of N addition nodes, each wired to the
// next, rebuilt through the workspace's project loader. The load must grow
// linearly: 10,000 nodes may take at most 12 times as long as 1,000.

#include <benchmark/benchmark.h>

#include "bench_main.h"

#include <QCoreApplication>

#include "bench_projects.h"
#include "core/workspace.h"
#include "foundation/python_runtime.h"

namespace {

using quorvel::ordered_json;
using quorvel::bench::chain_project;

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
  return quorvel::bench::run_benchmarks<QCoreApplication>(argc, argv);
}
