// Catalogue rebuild over 200 packages holding 5,000 definitions; the
// start-up budget for it is one second.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <fstream>

#include "foundation/data_manager.h"

namespace {

namespace fs = std::filesystem;
using quorvel::DataManager;

constexpr int PACKAGES = 200;
constexpr int DEFINITIONS_PER_PACKAGE = 25;

// Definition ids restart at 0 in each package, while the package number goes into the type, so
// types stay unique: package 7 writes ids 0 to 24 with types from "pkg7.node_0" to "pkg7.node_24".
// Both streams close by the time this returns, so the files are complete before a reload reads
// them.
void write_package(const fs::path& folder, int package) {
  fs::create_directories(folder / "managers");
  fs::create_directories(folder / "locales");
  std::ofstream out(folder / "nodes.json");
  out << "{\"version\": \"1.2.0\", \"nodes\": [";
  for (int i = 0; i < DEFINITIONS_PER_PACKAGE; ++i) {
    out << (i ? "," : "") << "{\"id\": " << i << ", \"name\": \"Node " << i << "\", \"type\": \"pkg" << package
        << ".node_" << i << "\", \"category\": \"Bench\", \"description\": \"A node of the benchmark.\","
        << " \"main_input\": true, \"main_output\": true, \"fields\": [],"
        << " \"parameters\": [{\"name\": \"in\", \"type\": \"float\", \"authorized_types\": [\"int\", \"float\"],"
        << " \"editable\": true, \"default\": 0.0}],"
        << " \"outputs\": [{\"name\": \"out\", \"type\": \"float\", \"authorized_types\": [\"float\"]}]}";
  }
  out << "]}";
  std::ofstream(folder / "locales" / "en.json") << "{\"nodes\": {}}";
}

void BM_CatalogueRebuild(benchmark::State& state) {
  QTemporaryDir dir;
  const fs::path root(dir.path().toStdString());
  for (int p = 0; p < PACKAGES; ++p) {
    // Odd packages go under plugins and even ones under default, 100 in each.
    const fs::path parent = p % 2 ? root / "plugins" : root / "default";
    write_package(parent / ("pkg_" + std::to_string(p)), p);
  }
  DataManager::set_data_files_for_testing({
      {"nodes_default", root / "default"},
      {"nodes_plugins", root / "plugins"},
      {"nodes", root / "user" / "all_nodes.json"},
  });
  // Only the reload is timed; the packages are written once, before the loop.
  for (auto _ : state) DataManager::reload_nodes();
  state.counters["definitions"] = double(PACKAGES * DEFINITIONS_PER_PACKAGE);
  // The file table is static and would outlast this function, whereas the temporary folder it
  // points to is deleted on return.
  DataManager::restore_data_files();
}
BENCHMARK(BM_CatalogueRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
