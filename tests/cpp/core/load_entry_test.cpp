// The load's typed report: each kind of entry is worded as the load has
// always told it, a report of typed entries is bounded per tab and list as
// its lines are, a project's load tells every line as an entry, and an
// answer carries the entries bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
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

// Places a numbered record in one of the lists of tab 'Main'. The letter picks the list: in the
// sentences expected below, 'n' is told as a node record, 'c' as a connection record and 'm' as a
// comment record. Numbers count from 1 as the load tells them; a 0 stands for no particular
// record, as in the rows that word a count of further lines.
LoadPlace record(char list, size_t number) {
  LoadPlace place;
  place.tab = "Main";
  place.list = list;
  place.record = number;
  return place;
}

// Builds on record(), so the place is in list 'n' of tab 'Main', and adds what a sentence about a
// node names: its name, its id and, if given, one port. With a port the sentence gains a part, as
// in "record 2, input 'text'"; with the default empty port it ends at the record number.
LoadPlace node(size_t number, NodeId id, std::string name, std::string port = {}) {
  LoadPlace place = record('n', number);
  place.node_id = id;
  place.node_name = std::move(name);
  place.port = std::move(port);
  return place;
}

// A place outside a tab's lists: a variable record, a tab record, a member
// of the project.
LoadPlace other(char list, std::string member = {}, size_t number = 0, std::string name = {}) {
  LoadPlace place;
  place.list = list;
  place.member = std::move(member);
  place.record = number;
  place.node_name = std::move(name);
  // Of the places made here, a tab record's is the one whose sentence needs a tab name, as in "The
  // record of tab 'Main'". For a variable ('v'), a project member ('p') or the list 0 the tab
  // stays as LoadPlace leaves it.
  if (list == 't') place.tab = "Main";
  return place;
}

// Holds the wording to the letter: each row gives an entry's three parts (kind, place, detail) and
// the full sentence worded() must make of them. The detail is a fragment set into the sentence at
// a point its kind decides: in parentheses for an unreadable record, after a colon for a moved
// position, in quotes for a missing package's type.
TEST(LoadEntry, EachKindIsWordedAsTheLoadTellsIt) {
  using K = LoadEntryKind;
  struct Case {
    LoadEntry entry;
    std::string line;
  };
  // A kind has several rows where the place changes its sentence. An unreadable record "could not
  // be loaded" in the node and variable lists but "could not be read" in the connection and
  // comment lists, and the count of further lines is worded apart for a tab's list, for the
  // variables and for the tab records. A new wording by list needs a row of its own here.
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
      {{K::duplicate_id_renumbered, node(0, 4, "Print"), "9"},
       "Node 'Print' (4) of tab 'Main': its id is held by a node of an earlier tab or by a record kept unread; it "
       "gets the id 9, and its wires and the records of its tab kept for its id follow it"},
      {{K::tab_renamed, [] { auto at = other('t'); at.loaded_as = "Group 2"; return at; }(), "that name is not free"},
       "The tab named 'Main' is loaded as 'Group 2': that name is not free"},
      {{K::tab_record_of_other_kind, other('t'), "a list, not an object"},
       "The record of tab 'Main' is a list, not an object; the tab is empty, and the record is kept in the file as "
       "it was while the tab stays empty"},
      {{K::tab_list_missing, other('t', "nodes"), ""},
       "The record of tab 'Main' has no 'nodes'; it holds none, and the save writes an empty list"},
      {{K::tab_list_of_other_kind, other('t', "comments"), "a text, not a list"},
       "Skipping the comments of tab 'Main': they are a text, not a list; they are kept in the file as they were"},
      {{K::variables_not_a_list, other('v'), ""},
       "The sidebar's 'variables' is not a list; it is kept in the file as one record"},
      {{K::variables_null, other('v'), ""},
       "The sidebar's 'variables' is null; the project has no variables, and the save writes an empty list"},
      {{K::unreadable_record, other('v', "", 3, "speed"), "its 'var_name' is empty"},
       "Variable record 3 (speed) could not be loaded (its 'var_name' is empty); it is kept in the file as it was"},
      {{K::variable_member_of_other_kind, other('v', "selected", 1, "speed"), "a text, not a truth value"},
       "Variable record 1 (speed): its 'selected' is a text, not a truth value; it is kept in the file as it was"},
      {{K::variable_value_kept, other('v', "", 2, "n"), "'x' is not of its type 'int'; it shows 0"},
       "Variable record 2 (n): its value 'x' is not of its type 'int'; it shows 0, and the value is kept in the "
       "file as it was"},
      {{K::saved_otherwise, other('v', "", 2, "n"), "first at 'value'"},
       "Variable record 2 (n) is saved otherwise than the file has it, first at 'value'"},
      {{K::document_member, other('p', "grids.view_state.zoom_level"), "0 is no zoom (a zoom is above 0); the view "
                                                                        "takes 1.0"},
       "The project's grids.view_state.zoom_level 0 is no zoom (a zoom is above 0); the view takes 1.0"},
      {{K::document_member_absent, other('p', "grids"), "so it holds no tabs"},
       "The project has no 'grids', so it holds no tabs"},
      {{K::document_member_kept, other('p', "written_with"), "a list, not a text"},
       "The project's written_with is a list, not a text as a project holds it; it is kept in the file as it was"},
      {{K::sidebar_unreadable, other('v'), "bad"}, "Error loading sidebar: bad"},
      {{K::more_lines, record('c', 0), "42"},
       "... and 42 more lines about the connection records of tab 'Main', each like one of those above"},
      {{K::more_lines, other('v'), "7"}, "... and 7 more lines about the variable records, each like one of those above"},
      {{K::more_lines, other('t'), "3"}, "... and 3 more lines about the tab records, each like one of those above"},
      {{K::more_entries, other(0), "12"}, "... and 12 more entries, each like one of those above"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run shows every row whose sentence
  // differs.
  for (const Case& c : cases) EXPECT_EQ(worded(c.entry), c.line);
  // Every kind has its row, and a name of its own.
  std::set<std::string> names;
  // Walks the kinds by number from 0 up to more_entries, so it relies on the enum's values being
  // contiguous and on more_entries being the last. A kind added before it without a row fails
  // here; one added after it would not be visited.
  for (int kind = 0; kind <= static_cast<int>(K::more_entries); ++kind) {
    const auto k = static_cast<K>(kind);
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return c.entry.kind == k; }))
        << kind_name(k);
    // insert() gives false in its second member when the name is already in the set, so two kinds
    // sharing a name fail at the later one.
    EXPECT_TRUE(names.insert(kind_name(k)).second) << kind_name(k);
  }
}

// Beyond the bound of a tab's list the entries are counted, not kept: the
// entries, like the lines, end with the count of that list, and another list
// or tab has its own bound; every record is noted, told or counted.
TEST(LoadEntry, TypedEntriesAreBoundedPerTabAndListAsLinesAre) {
  LoadReport report;
  const size_t most = LoadReport::MAX_LINES_PER_KIND;
  // Adds five entries more than one list of one tab may tell: the first MAX_LINES_PER_KIND are
  // kept and the last 5 are counted.
  for (size_t number = 1; number <= most + 5; ++number)
    report.add(LoadEntry{LoadEntryKind::unreadable_record, record('n', number), "bad"});
  // Same list and same record number as an entry already added, with another tab: the tab alone
  // has to give it a bound of its own, or it would be counted with the five.
  LoadPlace other_tab = record('n', 1);
  other_tab.tab = "Other";
  report.add(LoadEntry{LoadEntryKind::unreadable_record, other_tab, "bad"});
  report.add(LoadEntry{LoadEntryKind::wire_not_restored, record('c', 1), "node 9 does not exist"});

  const auto entries = report.entries();
  // The kept entries of 'Main' (most), one of tab 'Other', one connection and one closing count
  // make most + 3. This is an ASSERT because the checks below index into the entries.
  ASSERT_EQ(entries.size(), most + 3);
  EXPECT_EQ(entries[most].where.tab, "Other");
  EXPECT_EQ(entries[most + 1].kind, LoadEntryKind::wire_not_restored);
  // The count comes after all told entries, not straight after the list it sums up; that is why
  // index most holds the entry of 'Other'. Its place names the tab and list it counts for, and its
  // detail is the number left out, as text: (most + 5) - most = 5.
  EXPECT_EQ(entries.back().kind, LoadEntryKind::more_lines);
  EXPECT_EQ(entries.back().where.tab, "Main");
  EXPECT_EQ(entries.back().where.list, 'n');
  EXPECT_EQ(entries.back().what, "5");
  const auto lines = report.lines();
  // The sizes must agree before the loop reads both vectors by the same index.
  ASSERT_EQ(lines.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(lines[i], worded(entries[i]));
  EXPECT_EQ(lines.back(), "... and 5 more lines about the node records of tab 'Main', each like one of those above");
  // The last node record was counted and has no entry of its own, yet the report still knows its
  // number. Connection 2 was never added, so the same question about it gets false.
  EXPECT_TRUE(report.names_record('n', most + 5));
  EXPECT_TRUE(report.names_record('c', 1));
  EXPECT_FALSE(report.names_record('c', 2));
}

// A tab's load tells its lines as typed entries: what a load of damaged
// records names is read by kind and place, and its lines are those entries
// worded, in the same order.
TEST(LoadEntry, ATabsLoadTellsItsLinesAsTypedEntries) {
  // Declared before the workspace and so destroyed after it: Python's lock is held through the
  // load, the closing of the tabs and the workspace's destructor.
  py::gil_scoped_acquire gil;
  ordered_json print = undo_testing::definition("default.debug.print");
  print["position"] = {{"x", 300.0}, {"y", 0.0}};
  // The order of the copies decides what each one lacks. This one is taken before an id is set and
  // has a position but no id; without_place is taken after that, then loses its position and gets
  // the id 3. The original, with id 2 and a position, is the record that loads without an entry.
  ordered_json without_id = print;
  print["id_in_grid"] = 2;
  ordered_json without_place = print;
  without_place.erase("position");
  without_place["id_in_grid"] = 3;
  auto end = [](int node, int port) { return ordered_json{{"node_id", node}, {"port_id", port}}; };
  auto wire = [](ordered_json start, ordered_json finish) {
    // A brace list of pairs that each start with a text becomes a JSON object; the points need
    // array() to be an empty list.
    return ordered_json{{"type", "execution"}, {"start_port", start}, {"end_port", finish},
                        {"intermediate_points", ordered_json::array()}};
  };
  // Each list holds its damage at a known number. Node record 2 has no position and node record 3
  // no id. Connection 1 starts at the loaded node 2 but ends at node 99, which no record has, and
  // connection 2 has no end port. The one comment has no rect.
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
  // The entries come in the order the load tells them, not the order of the members in the record:
  // nodes, then comments, then connections, although the record lists its connections before its
  // comments. Node record 1 is absent because nothing was wrong with it.
  EXPECT_EQ(seen, (std::vector<std::tuple<LoadEntryKind, char, size_t>>{{K::unreadable_record, 'n', 2},
                                                                        {K::renumbered_id, 'n', 3},
                                                                        {K::unreadable_record, 'm', 1},
                                                                        {K::wire_not_restored, 'c', 1},
                                                                        {K::unreadable_record, 'c', 2}}));
  // The entry at index 1 is the node that came without an id. Its place has one all the same: the
  // new id the load gave it.
  EXPECT_EQ(entries[1].where.node_name, "Print");
  EXPECT_TRUE(entries[1].where.node_id.has_value());
  std::vector<std::string> words;
  for (const auto& told : entries) words.push_back(worded(told));
  EXPECT_EQ(graph->load_problems(), words);
  workspace.close_all_tabs();
}

// A project damaged outside its tabs' records too (a member of the project,
// a variable record, tab records, an id two tabs share): every line of its
// report is an entry, worded one for one, read by kind and place; what an
// answer carries of them is the same, bounded.
TEST(LoadEntry, AProjectsLoadTellsEveryLineAsATypedEntry) {
  py::gil_scoped_acquire gil;
  ordered_json print = undo_testing::definition("default.debug.print");
  print["position"] = {{"x", 0.0}, {"y", 0.0}};
  print["id_in_grid"] = 1;
  const ordered_json main = {{"nodes", ordered_json::array({print})},
                             {"connections", ordered_json::array()},
                             {"comments", ordered_json::array()}};
  // This tab carries three kinds of damage at once: its connections are a text, it has no comments
  // member, and its node has the id 1 that the node of 'Main' has already. It is put under an
  // empty name below, which makes a fourth.
  const ordered_json unnamed = {{"nodes", ordered_json::array({print})}, {"connections", "none"}};
  // Adds the damage around the tabs: a tab record that is a number, a view state that is a number,
  // and a variable record that is a number. Together with the four of the unnamed tab that makes
  // the seven entries expected below.
  ordered_json project = {{"grids", {{"grid_tabs", {{"Main", main}, {"", unnamed}, {"Lost", 5}}}, {"view_state", 3}}},
                          {"sidebar", {{"variables", ordered_json::array({7})}}}};
  Workspace workspace;
  workspace.load_project_data(project);
  const auto& entries = workspace.load_entries();
  std::vector<std::string> words;
  for (const auto& told : entries) words.push_back(worded(told));
  EXPECT_EQ(workspace.load_problems(), words);
  using K = LoadEntryKind;
  // (kind, list, tab, record, member)
  std::vector<std::tuple<K, char, std::string, size_t, std::string>> seen;
  for (const auto& told : entries)
    seen.emplace_back(told.kind, told.where.list, told.where.tab, told.where.record, told.where.member);
  // The name the load chose for the unnamed tab is read from the workspace instead of being
  // spelled out, so the test does not depend on how such names are made. The count is checked
  // first so that tab(1) is asked for only when there is a second tab.
  const std::string renamed = workspace.tab_count() > 1 ? workspace.tab(1)->name() : "";
  // Project members come first, then variables, then the tabs in file order, and last the ids
  // shared between tabs. The entries about the unnamed tab's record give its name as the file has
  // it, the empty text, while the renumbered node is placed in the tab by its loaded name. The
  // record number is 0 where the entry is about no numbered record.
  EXPECT_EQ(seen, (std::vector<std::tuple<K, char, std::string, size_t, std::string>>{
                      {K::document_member, 'p', "", 0, "grids.view_state"},
                      {K::unreadable_record, 'v', "", 1, ""},
                      {K::tab_renamed, 't', "", 0, ""},
                      {K::tab_list_of_other_kind, 't', "", 0, "connections"},
                      {K::tab_list_missing, 't', "", 0, "comments"},
                      {K::tab_record_of_other_kind, 't', "Lost", 0, ""},
                      {K::duplicate_id_renumbered, 'n', renamed, 0, ""}}));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[2].where.loaded_as, renamed);
  // The place holds the id the node had in the file, 1, not the one it was given; in the sentence
  // for this kind the new id comes from the detail.
  EXPECT_EQ(entries[6].where.node_id, std::optional<NodeId>(1));

  const ordered_json answer = answer_entries(entries);
  ASSERT_EQ(answer.size(), entries.size());
  // The text is compared whole, so the order of the fields counts too; ordered_json keeps them as
  // they were inserted. The list is written as a word, and the empty tab name and the record
  // number 0 are left out of the place.
  EXPECT_EQ(answer[3].dump(), R"({"kind":"tab_list_of_other_kind","where":{"list":"tabs","member":"connections"},)"
                              R"("what":"a text, not a list"})");
  // The variable record is the bare number 7 and has no name to read, so the answer shows
  // "unknown" for it.
  EXPECT_EQ(answer[1]["where"].dump(), R"({"list":"variables","record":1,"name":"unknown"})");
  workspace.close_all_tabs();
}

// What a reader needs of an entry beyond its sentence comes as fields: of a
// wire that follows its port, and of a wire kept as it was that names its
// port anew, the node (its id now) and the port's number in the file and in
// the save, the very numbers the save writes; of a place moved, which number
// of the position it is. The answer carries them.
TEST(LoadEntry, AnEntryCarriesTheNumbersAndTheKeyItsSentenceNames) {
  py::gil_scoped_acquire gil;
  // The project is made by a real save first and then edited, so that its ids and port numbers are
  // those the node types have now and the test needs no fixed numbers.
  Workspace made;
  const auto tab = made.add_new_tab("Main");
  const auto replace = tab->create_node(undo_testing::definition("default.text.replace"), 0, 0);
  const auto print = tab->create_node(undo_testing::definition("default.debug.print"), 300, 0);
  const NodeId replace_id = replace->id_in_grid;
  const int result = replace->get_output_by_name("Result")->port_id;
  const int to_print = print->get_parameter_by_name("ToPrint")->port_id;
  // The save has to come before the tabs are closed, since it is their content that it writes.
  ordered_json project = made.get_project_data(ordered_json::object());
  made.close_all_tabs();
  // The Replace as a version without its 'Old' input wrote it: its Result
  // one number lower; the Print at a place no decimal holds.
  auto& main = project["grids"]["grid_tabs"]["Main"];
  size_t print_record = 0;
  for (size_t i = 0; i < main["nodes"].size(); ++i) {
    auto& record = main["nodes"][i];
    if (record["type"] == "default.text.replace") {
      auto& parameters = record["parameters"];
      for (auto it = parameters.begin(); it != parameters.end(); ++it)
        if ((*it)["name"] == "Old") {
          // Erasing makes the iterator invalid, so the loop must be left at once and not step on
          // from it.
          parameters.erase(it);
          break;
        }
    }
    if (record["type"] == "default.debug.print") {
      // Each coordinate is to give an entry of its own. Infinity is not finite, and
      // 9007199254740993 is 2^53 + 1, which a double cannot hold: its neighbours there are ...992
      // and ...994. It is stored as an integer because a double would already have rounded it
      // before the load saw it.
      record["position"] = {{"x", std::numeric_limits<double>::infinity()}, {"y", std::uint64_t(9007199254740993u)}};
      // Records are numbered from 1 in the report while i counts from 0.
      print_record = i + 1;
    }
  }
  auto wire = [&](ordered_json finish) {
    return ordered_json{{"type", "string"},
                        {"start_port", {{"node_id", replace_id}, {"port_id", result - 1}}},
                        {"end_port", std::move(finish)},
                        {"intermediate_points", ordered_json::array()}};
  };
  // Both wires start at the Result by its older number, result - 1. The first ends at the Print
  // and can be restored, so it follows the port; the second ends at node 99, which does not exist,
  // so it is kept as a record and has its start renumbered there.
  main["connections"] = ordered_json::array({wire({{"node_id", print->id_in_grid}, {"port_id", to_print}}),
                                             wire({{"node_id", 99}, {"port_id", 1}})});

  Workspace loaded;
  loaded.load_project_data(project);
  const ordered_json saved = loaded.get_project_data(ordered_json::object());
  const auto& wires = saved["grids"]["grid_tabs"]["Main"]["connections"];
  // Looks a saved wire up by the node it ends at, not by its index, so the check does not lean on
  // the order in which the save writes restored and kept wires.
  auto saved_start_of = [&](NodeId end_node) {
    for (const auto& record : wires)
      if (record["end_port"]["node_id"] == end_node) return record["start_port"]["port_id"].get<int>();
    // ASSERT and FAIL return without a value and cannot be used in a function that returns an int,
    // so a missing wire is noted as a failure and -1, which is no port's number here, is returned.
    ADD_FAILURE() << "no saved wire into node " << end_node;
    return -1;
  };
  using K = LoadEntryKind;
  // (kind, record, node, port in the file, port in the save)
  std::vector<std::tuple<K, size_t, std::optional<NodeId>, std::optional<int>, std::optional<int>>> ports;
  std::set<std::string> keys;
  for (const auto& told : loaded.load_entries()) {
    if (told.kind == K::port_moved || told.kind == K::kept_wire_renumbered)
      ports.emplace_back(told.kind, told.where.record, told.where.node_id, told.where.port_id, told.where.saved_port_id);
    if (told.kind == K::position_moved) {
      EXPECT_EQ(told.where.record, print_record);
      // A set, since the order in which the two coordinates are told does not matter to this test.
      keys.insert(told.where.member);
    }
  }
  const int followed = saved_start_of(print->id_in_grid);
  const int kept = saved_start_of(99);
  // Shows that the port really moved. If the save still wrote result - 1, the comparison below
  // could hold without any renumbering having taken place.
  EXPECT_NE(followed, result - 1);
  // Both entries give the same node and the same number in the file, result - 1. The last value is
  // taken from the saved wires themselves, which ties the report to what the save writes and not
  // to a number worked out here.
  EXPECT_EQ(ports, (std::vector<std::tuple<K, size_t, std::optional<NodeId>, std::optional<int>, std::optional<int>>>{
                       {K::port_moved, 1, replace_id, result - 1, followed},
                       {K::kept_wire_renumbered, 2, replace_id, result - 1, kept}}));
  EXPECT_EQ(keys, (std::set<std::string>{"position.x", "position.y"}));
  for (const auto& told : loaded.load_entries())
    if (told.kind == K::port_moved)
      EXPECT_EQ(entry_json(told)["where"].dump(),
                R"({"tab":"Main","list":"connections","record":1,"node_id":)" + std::to_string(replace_id) +
                    R"(,"port_id":)" + std::to_string(result - 1) + R"(,"saved_port_id":)" +
                    std::to_string(followed) + "}");
  loaded.close_all_tabs();
}

// An answer carries at most MAX_ANSWER_ENTRIES entries, in order, and names
// how many it leaves out; a report within the bound is carried whole.
TEST(LoadEntry, AnAnswerCarriesTheEntriesBoundedAndNamesTheCut) {
  std::vector<LoadEntry> entries;
  // The entries go straight into a vector and not through a LoadReport, whose bound per tab and
  // list would have cut them first; what is tested is the bound of the answer alone.
  for (size_t number = 1; number <= 100000; ++number)
    entries.push_back(LoadEntry{LoadEntryKind::unreadable_record, record('n', number), "bad"});
  const ordered_json cut = answer_entries(entries);
  // The extra one is the closing entry that names the cut, so the bound applies to the entries
  // carried and not to the length of the answer.
  ASSERT_EQ(cut.size(), MAX_ANSWER_ENTRIES + 1);
  // Record numbers start at 1, so the last entry carried, at index MAX_ANSWER_ENTRIES - 1, has the
  // number MAX_ANSWER_ENTRIES: the first ones are kept, in order.
  EXPECT_EQ(cut[MAX_ANSWER_ENTRIES - 1]["where"]["record"], MAX_ANSWER_ENTRIES);
  EXPECT_EQ(cut.back().dump(), R"({"kind":"more_entries","where":{},"what":")" +
                                   std::to_string(100000 - MAX_ANSWER_ENTRIES) + R"("})");
  // Exactly at the bound, the edge where nothing is left out: the answer has no closing entry, and
  // its last one is still an ordinary record.
  entries.resize(MAX_ANSWER_ENTRIES);
  const ordered_json whole = answer_entries(entries);
  ASSERT_EQ(whole.size(), MAX_ANSWER_ENTRIES);
  EXPECT_EQ(whole.back()["kind"], "unreadable_record");
}

}  // namespace
}  // namespace quorvel
