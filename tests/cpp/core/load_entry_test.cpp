// The load's typed report: each kind of entry is worded as the load has
// always told it, and a report of typed entries is bounded per tab and list
// as its lines are.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/load_entry.h"
#include "core/load_report.h"
#include "core/workspace.h"
#include "test_support.h"
#include "undo_workspace_fixture.h"

namespace quorvel {
namespace {

namespace py = pybind11;

LoadPlace record(char list, size_t number) {
  LoadPlace place;
  place.tab = "Main";
  place.list = list;
  place.record = number;
  return place;
}

LoadPlace node(size_t number, NodeId id, std::string name, std::string port = {}) {
  LoadPlace place = record('n', number);
  place.node_id = id;
  place.node_name = std::move(name);
  place.port = std::move(port);
  return place;
}

TEST(LoadEntry, EachKindIsWordedAsTheLoadTellsIt) {
  using K = LoadEntryKind;
  struct Case {
    LoadEntry entry;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{K::unreadable_record, record('n', 3), "'position' is missing"},
       "Node record 3 of tab 'Main' could not be loaded ('position' is missing); it is kept in the file as it was"},
      {{K::unreadable_record, record('c', 2), "'end_port' is missing"},
       "Connection record 2 of tab 'Main' could not be read ('end_port' is missing); it is kept in the file as it "
       "was"},
      {{K::unreadable_record, record('m', 1), "'rect' is missing"},
       "Comment record 1 of tab 'Main' could not be read ('rect' is missing); it is kept in the file as it was"},
      {{K::position_moved, node(4, 7, "Print"), "its position's 'x' is nan, not a finite number; it stands at 0"},
       "Node 'Print' (7) of tab 'Main', record 4: its position's 'x' is nan, not a finite number; it stands at 0"},
      {{K::renumbered_id, node(1, 12, "Print"), "it has no id; it gets a new one"},
       "Node 'Print' (12) of tab 'Main', record 1: it has no id; it gets a new one"},
      {{K::input_copies, node(2, 3, "Print", "text"), "a copy holds 5 in the file as it was"},
       "Node 'Print' (3) of tab 'Main', record 2, input 'text': a copy holds 5 in the file as it was"},
      {{K::missing_package, node(5, 9, "Gone"), "pkg.gone.node"},
       "Node 'Gone' (9) of tab 'Main', record 5 is of type 'pkg.gone.node', which no installed package has; it is "
       "kept in the file as it was, and the node runs nothing until its package is installed"},
      {{K::member_from_type, node(1, 1, "Print"), "input text"},
       "Node 'Print' (1) of tab 'Main', record 1: its record has no input text, which its node type has; it takes "
       "the type's"},
      {{K::unknown_member_kept, node(1, 1, "Print"), "output 'extra'"},
       "Node 'Print' (1) of tab 'Main', record 1: its output 'extra' is not one its node type has; it is kept in the "
       "file as it was"},
      {{K::second_member_kept, node(1, 1, "Print"), "input 'text'"},
       "Node 'Print' (1) of tab 'Main', record 1: its input 'text' is a second record of that name; the first is "
       "loaded, and this one is kept in the file as it was"},
      {{K::wire_not_restored, record('c', 4), "node 99 does not exist"},
       "Connection record 4 of tab 'Main' could not be restored (node 99 does not exist); it is kept in the file as "
       "it was"},
      {{K::kept_wire_renumbered, record('c', 1),
        "port 3 of node 'Print' (2) as port 4, the number that place has in the node's record now"},
       "Connection record 1 of tab 'Main', kept as it was, names port 3 of node 'Print' (2) as port 4, the number "
       "that place has in the node's record now"},
      {{K::port_moved, record('c', 1), "'text' of node 'Print' (2) was port 3 and is port 4"},
       "Connection record 1 of tab 'Main': the port 'text' of node 'Print' (2) was port 3 and is port 4 now; the "
       "wire follows it"},
      {{K::wire_member_supplied, record('c', 1), "'type'; it is restored, and the save writes its start port's type"},
       "Connection record 1 of tab 'Main' has no 'type'; it is restored, and the save writes its start port's type"},
      {{K::input_retyped, record('c', 1), "'value' of node 'Add' (5) a single int where the file has a single str"},
       "Connection record 1 of tab 'Main' makes the input 'value' of node 'Add' (5) a single int where the file has "
       "a single str"},
      {{K::saved_otherwise, record('m', 2), "at 'title' the file holds 'a' and the save 'b'"},
       "Comment record 2 of tab 'Main' is saved otherwise than the file has it: at 'title' the file holds 'a' and "
       "the save 'b'"},
  };
  for (const Case& c : cases) EXPECT_EQ(worded(c.entry), c.line);
}

// Beyond the bound of a tab's list the entries are counted, not kept: the
// lines end with the count of that list, and another list or tab has its
// own bound; every record is noted, told or counted.
TEST(LoadEntry, TypedEntriesAreBoundedPerTabAndListAsLinesAre) {
  LoadReport report;
  const size_t most = LoadReport::MAX_LINES_PER_KIND;
  for (size_t number = 1; number <= most + 5; ++number)
    report.add(LoadEntry{LoadEntryKind::unreadable_record, record('n', number), "bad"});
  LoadPlace other_tab = record('n', 1);
  other_tab.tab = "Other";
  report.add(LoadEntry{LoadEntryKind::unreadable_record, other_tab, "bad"});
  report.add(LoadEntry{LoadEntryKind::wire_not_restored, record('c', 1), "node 9 does not exist"});

  const auto entries = report.entries();
  ASSERT_EQ(entries.size(), most + 2);
  EXPECT_EQ(entries[most].where.tab, "Other");
  EXPECT_EQ(entries[most + 1].kind, LoadEntryKind::wire_not_restored);
  const auto lines = report.lines();
  ASSERT_EQ(lines.size(), most + 3);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(lines[i], worded(entries[i]));
  EXPECT_EQ(lines.back(), "... and 5 more lines about the node records of tab 'Main', each like one of those above");
  EXPECT_TRUE(report.names_record('n', most + 5));
  EXPECT_TRUE(report.names_record('c', 1));
  EXPECT_FALSE(report.names_record('c', 2));
}

// A tab's load tells its lines as typed entries: what a load of damaged
// records names is read by kind and place, and its lines are those entries
// worded, in the same order.
TEST(LoadEntry, ATabsLoadTellsItsLinesAsTypedEntries) {
  py::gil_scoped_acquire gil;
  ordered_json print = undo_testing::definition("default.debug.print");
  print["position"] = {{"x", 300.0}, {"y", 0.0}};
  ordered_json without_id = print;
  print["id_in_grid"] = 2;
  ordered_json without_place = print;
  without_place.erase("position");
  without_place["id_in_grid"] = 3;
  auto end = [](int node, int port) { return ordered_json{{"node_id", node}, {"port_id", port}}; };
  auto wire = [](ordered_json start, ordered_json finish) {
    return ordered_json{{"type", "execution"}, {"start_port", start}, {"end_port", finish},
                        {"intermediate_points", ordered_json::array()}};
  };
  ordered_json tab = {
      {"nodes", ordered_json::array({print, without_place, without_id})},
      {"connections", ordered_json::array({wire(end(2, 1), end(99, 1)), ordered_json{{"start_port", end(2, 1)}}})},
      {"comments", ordered_json::array({ordered_json{{"title", "no rect"}}})}};
  Workspace workspace;
  workspace.load_project_data(ordered_json{{"grids", {{"grid_tabs", {{"Main", tab}}}}}});
  const auto graph = workspace.find_tab("Main");
  ASSERT_TRUE(graph);
  const auto entries = graph->load_entries();
  std::vector<std::tuple<LoadEntryKind, char, size_t>> seen;
  for (const auto& told : entries) seen.emplace_back(told.kind, told.where.list, told.where.record);
  using K = LoadEntryKind;
  EXPECT_EQ(seen, (std::vector<std::tuple<LoadEntryKind, char, size_t>>{{K::unreadable_record, 'n', 2},
                                                                        {K::renumbered_id, 'n', 3},
                                                                        {K::unreadable_record, 'm', 1},
                                                                        {K::wire_not_restored, 'c', 1},
                                                                        {K::unreadable_record, 'c', 2}}));
  EXPECT_EQ(entries[1].where.node_name, "Print");
  EXPECT_TRUE(entries[1].where.node_id.has_value());
  std::vector<std::string> words;
  for (const auto& told : entries) words.push_back(worded(told));
  EXPECT_EQ(graph->load_problems(), words);
  workspace.close_all_tabs();
}

}  // namespace
}  // namespace quorvel
