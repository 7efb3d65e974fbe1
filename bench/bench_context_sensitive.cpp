// One palette keystroke over a catalogue of 5,000 definitions: text filter,
// ranking and display rows. The budget per keystroke is 10 ms.

#include <benchmark/benchmark.h>

#include "services/context_sensitive.h"

namespace {

using quorvel::NodeFilter;
using quorvel::NodeGrouper;
using ordered_json = nlohmann::ordered_json;

constexpr int DEFINITIONS = 5000;

// Every seventh name ends in " print" and the rest in " add"; odd numbers are plugins, even ones
// default. Number 7 gives "Node 7 print" of type "plugins.pkg7.node_7", number 8 "Node 8 add" of
// type "default.pkg8.node_8".
ordered_json catalogue() {
  ordered_json nodes = ordered_json::array();
  for (int i = 0; i < DEFINITIONS; ++i) {
    const std::string package = i % 2 ? "plugins" : "default";
    nodes.push_back({{"name", "Node " + std::to_string(i) + (i % 7 ? " add" : " print")},
                     {"type", package + ".pkg" + std::to_string(i % 200) + ".node_" + std::to_string(i)},
                     {"description", "A node of the benchmark."},
                     {"authorized_types", {"int", "float"}},
                     {"parameters", {{{"name", "in"}, {"type", "float"}}, {{"name", "n"}, {"type", "int"}}}},
                     {"outputs", {{{"name", "out"}, {"type", "float"}}}}});
  }
  return nodes;
}

// Which part of a keystroke the loop times: the filter alone, the display rows alone, or one
// feeding the other.
enum class Stage { Filter, Rows, Both };

void keystroke(benchmark::State& state, bool in_context, const std::string& text, Stage stage = Stage::Both) {
  const ordered_json nodes = catalogue();
  const auto definitions = quorvel::definitions_of(nodes);
  // Out of context the node type and port type are both empty.
  NodeFilter filter(in_context, in_context ? "default.pkg3.node_3" : "", in_context ? "float" : "");
  filter.use_followups(std::make_shared<ordered_json>(
      ordered_json{{"default.pkg3.node_3", {"default.pkg1", "plugins.pkg2.", "default.pkg4.node_4"}}}));
  const NodeGrouper grouper(filter);
  size_t rows = 0;
  std::vector<int> scores;
  // Filtered once ahead of the loop, so that Stage::Rows can time the grouping on ready input; the
  // other two stages filter again in each iteration.
  const auto filtered = filter.filter_nodes(definitions, text, &scores);
  for (auto _ : state) {
    if (stage == Stage::Filter) {
      auto kept = filter.filter_nodes(definitions, text);
      rows = kept.size();
      benchmark::DoNotOptimize(kept);
      continue;
    }
    // As the palette does it: the filter's scores go on to the rows.
    if (stage == Stage::Both) {
      // A new vector per iteration keeps earlier scores out and counts its allocation in the time,
      // as part of the keystroke.
      std::vector<int> fresh;
      const auto kept = filter.filter_nodes(definitions, text, &fresh);
      auto shown = grouper.organize_nodes_for_display(kept, fresh);
      rows = shown.size();
      benchmark::DoNotOptimize(shown);
      continue;
    }
    auto shown = grouper.organize_nodes_for_display(filtered, scores);
    rows = shown.size();
    benchmark::DoNotOptimize(shown);
  }
  // The count comes from the last iteration. For Stage::Filter it is the number of definitions
  // kept, for the other stages the number of display rows, so the two are not directly comparable.
  state.counters["rows"] = double(rows);
}

void BM_KeystrokePlain(benchmark::State& state) { keystroke(state, false, "ad"); }
void BM_KeystrokeEmptyText(benchmark::State& state) { keystroke(state, false, ""); }
// The text "no" occurs in each generated type, through ".node_", so it is a broad search; "ad"
// above occurs only in the names ending in " add".
void BM_KeystrokeInContext(benchmark::State& state) { keystroke(state, true, "no"); }
// The two halves of a keystroke in context mode, to tell them apart.
void BM_FilterInContext(benchmark::State& state) { keystroke(state, true, "no", Stage::Filter); }
void BM_RowsInContext(benchmark::State& state) { keystroke(state, true, "no", Stage::Rows); }
BENCHMARK(BM_FilterInContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsInContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeEmptyText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeInContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
