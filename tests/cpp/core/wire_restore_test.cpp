// The wires' restore of a tab's load on its own: which records come to a
// wire, which are kept where they stood, which broken-connection records and
// lines come out, in the order of the records whichever step named them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/load_entry.h"
#include "core/tab_graph_load.h"
#include "core/wire_restore.h"
#include "test_support.h"
#include "undo_workspace_fixture.h"

namespace quorvel {
namespace {

using json = ordered_json;
namespace py = pybind11;

json end(std::int64_t node, int port) { return {{"node_id", node}, {"port_id", port}}; }
json wire(json start, json finish) {
  return {{"type", "execution"}, {"start_port", std::move(start)}, {"end_port", std::move(finish)},
          {"intermediate_points", json::array()}};
}

// BEGIN (1) and two Print nodes (2, 3); `exit`/`entry` the port ids.
struct Tab {
  std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
  TabGraph::Ptr graph;
  int exit = 0, entry = 0;
  Tab() {
    graph = workspace->add_new_tab("Main");
    json begin = DataManager::get_data("mandatory_nodes")->at("nodes").at(2);
    begin["position"] = {{"x", 0.0}, {"y", 0.0}};
    begin["id_in_grid"] = 1;
    json records = json::array({begin});
    for (int id : {2, 3}) {
      json print = undo_testing::definition("default.debug.print");
      print["position"] = {{"x", 300.0 * id}, {"y", 0.0}};
      print["id_in_grid"] = id;
      records.push_back(print);
    }
    graph->load_nodes_from_json(records);
    exit = graph->find_node(1)->get_main_exit_port()->port_id;
    entry = graph->find_node(2)->get_main_entry_port()->port_id;
  }
  ~Tab() { workspace->close_all_tabs(); }
};

TEST(WireRestore, EachRecordComesToAWireOrIsKeptAndNamedInRecordOrder) {
  py::gil_scoped_acquire gil;
  const std::string kept_note = "; it is kept in the file as it was";
  struct Case {
    const char* what;
    std::function<json(const Tab&)> records;
    std::function<void(TabGraphLoad&)> notes;
    std::vector<size_t> made;         // record numbers that came to a wire
    std::vector<size_t> kept;         // places of the records kept
    std::vector<std::string> broken;  // each broken record's type ("": a node missing)
    std::vector<std::pair<LoadEntryKind, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"a fitting record makes its wire",
       [](const Tab& t) { return json::array({wire(end(1, t.exit), end(2, t.entry))}); }, {}, {1}, {}, {}, {}},
      {"a node that is not there is named by the id the record holds",
       [](const Tab& t) { return json::array({wire(end(1, t.exit), end(99, 1))}); }, {}, {}, {0}, {""},
       {{LoadEntryKind::wire_not_restored,
         "Connection record 1 of tab 'Main' could not be restored (node 99 does not exist)" + kept_note}}},
      {"a wire of a node record kept unread stays with it, unnamed",
       [](const Tab& t) { return json::array({wire(end(1, t.exit), end(99, 1))}); },
       [](TabGraphLoad& load) { load.note_unreadable_node(99); }, {}, {0}, {""}, {}},
      {"an id several node records held is named with the missing node",
       [](const Tab& t) { return json::array({wire(end(99, t.exit), end(2, t.entry))}); },
       [](TabGraphLoad& load) { load.note_shared_id(99); }, {}, {0}, {""},
       {{LoadEntryKind::wire_not_restored,
         "Connection record 1 of tab 'Main' could not be restored (node 99 does not exist; the id 99 is held by more "
         "than one node record of the tab, and its wires stay with the first)" + kept_note}}},
      {"a stored id the load gave another follows its node",
       [](const Tab& t) { return json::array({wire(end(1, t.exit), end(-7, t.entry))}); },
       [](TabGraphLoad& load) { load.note_renumbered(-7, 2); }, {1}, {}, {}, {}},
      {"a port the node lacks",
       [](const Tab& t) { return json::array({wire(end(1, 77), end(2, t.entry))}); }, {}, {}, {0}, {"missing_port"},
       {{LoadEntryKind::wire_not_restored,
         "Connection record 1 of tab 'Main' could not be restored (node 'BEGIN' (1) has no port 77)" + kept_note}}},
      {"a start that takes one wire is the first record's",
       [](const Tab& t) {
         return json::array({wire(end(1, t.exit), end(2, t.entry)), wire(end(1, t.exit), end(3, t.entry))});
       },
       {}, {1}, {1}, {"port_taken"},
       {{LoadEntryKind::wire_not_restored,
         "Connection record 2 of tab 'Main' could not be restored (its start 'exit' of node 'BEGIN' (1) is taken by "
         "another wire)" + kept_note}}},
      // Record 1 is named as its wire is made, after record 2 was read:
      // the lines stand in the order of the records all the same.
      {"lines of a later step come in record order",
       [](const Tab& t) {
         return json::array({{{"start_port", end(1, t.exit)}, {"end_port", end(2, t.entry)}},
                             {{"start_port", end(1, t.exit)}}, wire(end(1, 5), end(3, t.entry))});
       },
       {}, {1}, {1, 2}, {"missing_port"},
       {{LoadEntryKind::wire_member_supplied,
         "Connection record 1 of tab 'Main' has no 'type' or 'intermediate_points'; it is restored without bend "
         "points, and the save writes its start port's type and an empty list of bend points"},
        {LoadEntryKind::unreadable_record,
         "Connection record 2 of tab 'Main' could not be read ('end_port' is missing)" + kept_note},
        {LoadEntryKind::wire_not_restored,
         "Connection record 3 of tab 'Main' could not be restored (node 'BEGIN' (1) has no port 5)" + kept_note}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tab tab;
    TabGraphLoad load;
    if (c.notes) c.notes(load);
    const json records = c.records(tab);
    NodeRelayoutHold relayouts;
    WireRestore::Outcome outcome = WireRestore(load, tab.graph->nodes_in_order(), "Main", relayouts).run(records);
    relayouts.release();

    std::vector<size_t> made;
    for (const auto& connection : tab.graph->connections()) {
      const auto from = outcome.made_from.find(connection.get());
      made.push_back(from == outcome.made_from.end() ? 0 : from->second);
    }
    EXPECT_EQ(made, c.made);
    std::vector<size_t> kept;
    for (const auto& [place, record] : outcome.kept) {
      kept.push_back(place);
      EXPECT_EQ(record, records[place]) << "kept as the file has it";
    }
    EXPECT_EQ(kept, c.kept);
    std::vector<std::string> broken;
    for (const auto& [number, record] : outcome.broken) broken.push_back(record.value("type", ""));
    EXPECT_EQ(broken, c.broken);
    EXPECT_EQ(outcome.lines.size(), c.lines.size());
    if (outcome.lines.size() != c.lines.size()) continue;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const LoadEntry& entry = outcome.lines[i].second;
      EXPECT_EQ(entry.kind, c.lines[i].first) << c.lines[i].second;
      EXPECT_EQ(worded(entry), c.lines[i].second);
      EXPECT_EQ(entry.where.record, outcome.lines[i].first);
      EXPECT_EQ(entry.where.list, 'c');
      if (i) EXPECT_LE(outcome.lines[i - 1].first, outcome.lines[i].first);
    }
  }
}

}  // namespace
}  // namespace quorvel
