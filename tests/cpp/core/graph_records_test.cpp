// The record rules a tab is rebuilt by: catalogue look-up with type-id
// migration, merge of stored values into the current definition, version
// order, node records out, strict reading of wire and comment records, and
// the records a load holds as text while it runs.

#include <algorithm>
#include <sstream>
#include <tuple>

#include "core/graph_records.h"
#include "core/workspace.h"

#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "cout_capture.h"
#include "test_support.h"
#include "undo_workspace_fixture.h"

namespace quorvel {
namespace {

using json = ordered_json;
namespace py = pybind11;

using testing::CoutCapture;

json catalogue_of(std::initializer_list<const char*> types) {
  json catalogue = {{"nodes", json::array()}};
  for (const char* type : types) catalogue["nodes"].push_back({{"type", type}, {"name", type}});
  return catalogue;
}

TEST(GraphRecordsLookup, TypeIdsMigrateBetweenPackageRoots) {
  struct Case {
    std::vector<const char*> catalogue;
    std::string stored;
    std::string found;  // "" when none
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{"default.flow.if"}, "default.flow.if", "default.flow.if", {}},
      {{"plugins.flow.if"},
       "default.flow.if",
       "plugins.flow.if",
       {"[NodeLoad] Trying fallback type: 'plugins.flow.if' for 'default.flow.if'",
        "[NodeLoad] Node type migration detected: 'default.flow.if' -> 'plugins.flow.if'"}},
      {{"default.flow.if"},
       "plugins.flow.if",
       "default.flow.if",
       {"[NodeLoad] Trying fallback type: 'default.flow.if' for 'plugins.flow.if'",
        "[NodeLoad] Node type migration detected: 'plugins.flow.if' -> 'default.flow.if'"}},
      {{"plugins.flow.if", "default.flow.if"},
       "flow.if",
       "default.flow.if",
       {"[NodeLoad] Node type prefix resolved: 'flow.if' -> 'default.flow.if'"}},
      {{"plugins.flow.if"}, "flow.if", "plugins.flow.if",
       {"[NodeLoad] Node type prefix resolved: 'flow.if' -> 'plugins.flow.if'"}},
      {{"default.tools.thing"}, "custom.tools.thing", "", {}},
      {{}, "default.flow.if", "", {"[NodeLoad] Trying fallback type: 'plugins.flow.if' for 'default.flow.if'"}},
  };
  for (const auto& c : cases) {
    json catalogue = {{"nodes", json::array()}};
    for (const char* type : c.catalogue) catalogue["nodes"].push_back({{"type", type}});
    std::string expected;
    for (const auto& line : c.lines) expected += line + "\n";
    const CatalogueIndex index(catalogue);
    for (const CatalogueIndex* with : {static_cast<const CatalogueIndex*>(nullptr), &index}) {
      CoutCapture out;
      auto found = find_fresh_definition(catalogue, c.stored, with);
      EXPECT_EQ(found ? (*found)["type"].get<std::string>() : std::string(), c.found) << c.stored;
      EXPECT_EQ(out.text(), expected) << c.stored << (with ? " (indexed)" : "");
    }
  }
  EXPECT_FALSE(find_fresh_definition(json::object(), "default.a.b"));
  EXPECT_FALSE(find_fresh_definition(json({{"other", 1}}), "default.a.b"));
}

TEST(GraphRecordsLookup, IndexedLookupKeepsTheFirstDefinitionAndFollowsCatalogueChanges) {
  json catalogue = {{"nodes", json::array({{{"type", "default.a.x"}, {"v", 1}},
                                           {{"type", "default.a.x"}, {"v", 2}},
                                           {{"name", "no type"}},
                                           {{"type", "default.a.y"}, {"v", 3}}})}};
  const CatalogueIndex index(catalogue);
  EXPECT_EQ((*find_fresh_definition(catalogue, "default.a.x", &index))["v"], 1);
  EXPECT_EQ((*find_fresh_definition(catalogue, "default.a.y", &index))["v"], 3);
  // The document changed after the index was made: still the list's answer.
  catalogue["nodes"].erase(0);
  catalogue["nodes"].push_back({{"type", "default.a.z"}, {"v", 4}});
  EXPECT_EQ((*find_fresh_definition(catalogue, "default.a.x", &index))["v"], 2);
  EXPECT_EQ((*find_fresh_definition(catalogue, "default.a.y", &index))["v"], 3);
  EXPECT_EQ((*find_fresh_definition(catalogue, "default.a.z", &index))["v"], 4);
}

TEST(GraphRecordsLookup, PackageNameOfAMissingDefinition) {
  EXPECT_EQ(missing_package_text("custom.tools.thing"), "Missing package definition: custom");
  EXPECT_EQ(missing_package_text("default.flow.if"), "Missing package definition: flow");
  EXPECT_EQ(missing_package_text("plugins.flow.if"), "Missing package definition: flow");
  EXPECT_EQ(missing_package_text("thing"), "Missing package definition: unknown");
}

TEST(GraphRecordsVersions, OrderFollowsPep440AndTheNumericFallback) {
  py::gil_scoped_acquire gil;
  EXPECT_TRUE(is_newer_version("1.10", "1.2"));
  EXPECT_FALSE(is_newer_version("1.0.0", "1.0"));  // equal under PEP 440
  EXPECT_FALSE(is_newer_version("1.0", "2.0"));
  EXPECT_THROW(is_newer_version("not a version", "1.0"), std::invalid_argument);
  EXPECT_EQ(parse_v("1.2b3.7"), (std::vector<long long>{1, 7}));
  EXPECT_TRUE(parse_v("1.0.0") > parse_v("1.0"));
  EXPECT_EQ(outdated_version_text("1.2", "1.10"),
            "Outdated node (v1.2). Current package is v1.10. Please verify connections and parameters.");
}

TEST(GraphRecordsMerge, StoredValuesMeetTheCurrentDefinition) {
  json fresh = json::parse(R"({
    "name": "N", "type": "default.p.n", "description": "d",
    "parameters": [{"name": "a", "type": "int", "default": 1}, {"name": "new", "default": 7}],
    "fields": [{"name": "f", "default": "x"}, {"name": "g", "default": "y"}],
    "outputs": [{"name": "out", "type": "int", "default": 0}],
    "port_groups": [{"name": "grp"}]
  })");
  json saved = json::parse(R"({
    "type": "default.p.n", "description": "old",
    "parameters": [{"name": "gone", "value": 3}, {"name": "a", "value": 5, "default": null, "type": "float", "extra": 1}],
    "fields": [{"name": "old_field", "value": 1}, {"name": "g", "value": "z"}],
    "outputs": [{"name": "out", "value": 9, "type": "float"}, {"name": "old_out"}],
    "port_groups": []
  })");
  json before_fresh = fresh, before_saved = saved;
  json merged = merge_node_data(fresh, saved);
  EXPECT_EQ(fresh, before_fresh);
  EXPECT_EQ(saved, before_saved);
  EXPECT_EQ(merged["description"], "d");
  // A member the program does not know goes back with the entry.
  EXPECT_EQ(merged["parameters"], json::parse(R"([{"name": "a", "type": "float", "default": null, "value": 5,
                                                   "extra": 1}, {"name": "new", "default": 7}])"));
  EXPECT_EQ(merged["fields"], json::parse(R"([{"name": "f", "default": "x"}, {"name": "g", "default": "y", "value": "z"}])"));
  // An output's stored value does not come back.
  EXPECT_EQ(merged["outputs"], json::parse(R"([{"name": "out", "type": "float", "default": 0}])"));
  EXPECT_EQ(merged["port_groups"], json::array());
  json without_groups = saved;
  without_groups.erase("port_groups");
  EXPECT_EQ(merge_node_data(fresh, without_groups)["port_groups"], fresh["port_groups"]);
}

// What no port or field takes is kept with its list and place: entries the
// type lacks, entries that are no named object, and the second entry of a
// name (the first is merged), for fixed and dynamic ports alike.
TEST(GraphRecordsMerge, EntriesNoPortTakesAreKeptWhereTheyStood) {
  const json fresh = json::parse(R"({"parameters": [{"name": "a", "type": "int"}], "fields": [{"name": "f"}],
                                     "outputs": [{"name": "out"}], "author": "package"})");
  const json saved = json::parse(R"({
    "parameters": [{"name": "a", "value": 1}, {"name": true}, {"name": "a", "value": 2}, 7],
    "fields": [{"name": "f", "value": "first"}, {"name": "f", "value": "second"}, {"name": "gone"}],
    "outputs": [{"name": "old"}, {"name": "out", "value": 9}],
    "author": "record", "written_by": {"version": 99}})");
  struct Case {
    const char* name;
    json fresh;
  };
  json dynamic = fresh;
  dynamic["allow_dynamic_inputs"] = true;
  dynamic["allow_dynamic_outputs"] = false;
  for (const Case& c : {Case{"fixed ports", fresh}, Case{"dynamic ports", dynamic}}) {
    StoredInputs inputs;
    const json merged = merge_node_data(c.fresh, saved, &inputs);
    EXPECT_EQ(merged["parameters"], json::parse(R"([{"name": "a", "type": "int", "value": 1}])")) << c.name;
    EXPECT_EQ(merged["fields"], json::parse(R"([{"name": "f", "value": "first"}])")) << c.name;
    // A known member gives way to the package's; one it lacks is carried.
    EXPECT_EQ(merged["author"], "package") << c.name;
    EXPECT_EQ(merged["written_by"], json::parse(R"({"version": 99})")) << c.name;
    std::vector<std::tuple<std::string, size_t, bool>> kept;
    for (const auto& entry : inputs.lacking) kept.emplace_back(entry.list, entry.position, entry.second_of_its_name);
    const std::vector<std::tuple<std::string, size_t, bool>> expected = {
        {"parameters", 1, false}, {"parameters", 2, true}, {"parameters", 3, false}, {"outputs", 0, false},
        {"fields", 1, true}, {"fields", 2, false}};
    EXPECT_EQ(kept, expected) << c.name;
    EXPECT_EQ(inputs.lacking[1].record, saved["parameters"][2]) << c.name;
  }
}

TEST(GraphRecordsMerge, DynamicPortsKeepTheirStoredPlace) {
  json saved = json::parse(R"({"parameters": [{"name": "x1", "value": 1}, {"name": "a", "value": 2}],
                               "outputs": [{"name": "o1"}]})");
  json fresh = json::parse(R"({"allow_dynamic_inputs": true,
                               "parameters": [{"name": "a"}, {"name": "b"}], "outputs": []})");
  json merged = merge_node_data(fresh, saved);
  EXPECT_EQ(merged["parameters"], json::parse(R"([{"name": "x1", "value": 1}, {"name": "a", "value": 2}, {"name": "b"}])"));
  // No allow_dynamic_outputs key: the inputs flag decides for outputs too.
  EXPECT_EQ(merged["outputs"], json::parse(R"([{"name": "o1"}])"));
  fresh["allow_dynamic_outputs"] = false;
  EXPECT_EQ(merge_node_data(fresh, saved)["outputs"], json::array());
  // A definition without parameters still gets the key.
  EXPECT_TRUE(merge_node_data(json::object(), json::object()).contains("parameters"));
}

TEST(GraphRecordsOut, NodeRecordDropsViewKeysAndAddsPosition) {
  json definition = json::parse(R"({"name": "N", "description": "d", "tooltip": "t", "node_visuals": {},
     "parameters": [{"name": "a", "description": "kept", "tooltip": "kept"}], "id_in_grid": 99})");
  json record = make_node_record(definition, 120, -4.5, 3);
  EXPECT_EQ(record.dump(), R"({"name":"N","parameters":[{"name":"a","description":"kept","tooltip":"kept"}],)"
                           R"("id_in_grid":3,"position":{"x":120.0,"y":-4.5}})");
  EXPECT_TRUE(record["position"]["x"].is_number_float());
  EXPECT_TRUE(definition.contains("node_visuals"));
}

TEST(GraphRecordsIn, WireRecordsAreReadStrictly) {
  auto wire = read_wire_record(json::parse(R"({"type": "int", "start_port": {"node_id": 1, "port_id": 2},
      "end_port": {"node_id": 3, "port_id": 4}, "intermediate_points": [{"x": 1, "y": 2.5}]})"));
  EXPECT_EQ(wire.start_node, 1);
  EXPECT_EQ(wire.end_port, 4);
  ASSERT_EQ(wire.points.size(), 1u);
  EXPECT_EQ(wire.points[0].second, 2.5);
  // An end that names nothing is no wire either: kept and named by the load.
  for (const char* bad : {R"({"start_port": null, "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": []})",
                          R"({"start_port": {"node_id": 1, "port_id": 1}, "end_port": {}, "intermediate_points": []})",R"({"end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": []})",
                          R"({"start_port": {"node_id": 1}, "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": []})",
                          R"({"start_port": {"node_id": 1, "port_id": 1}, "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": 3})",
                          R"({"start_port": {"node_id": "1", "port_id": 1}, "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": []})",
                          R"({"start_port": {"node_id": 1, "port_id": 1}, "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": [{"x": 1}]})",
                          R"([1, 2])"})
    EXPECT_THROW(read_wire_record(json::parse(bad)), std::invalid_argument) << bad;
  // What an older or hand-made record lacks the wire has of its own: its
  // start port's type, no bend point; the record says it lacked them.
  const auto bare = read_wire_record(
      json::parse(R"({"start_port": {"node_id": 1, "port_id": 2}, "end_port": {"node_id": 3, "port_id": 4}})"));
  EXPECT_TRUE(bare.lacks_type && bare.lacks_points && bare.points.empty());
  EXPECT_FALSE(wire.lacks_type || wire.lacks_points);
}

// A comment record is read whole or refused with what it lacks: a box is
// never made up from defaults.
TEST(GraphRecordsIn, CommentRecordsAreReadWholeOrRefused) {
  const auto box = read_comment_record(json::parse(
      R"({"id_in_grid": 7, "title": "T", "color": "#112233", "rect": {"x": 1, "y": 2.5, "width": 3, "height": 4},
          "locked": true})"));
  EXPECT_EQ(box.id_in_grid, 7);
  EXPECT_EQ(box.title, "T");
  EXPECT_EQ(box.color, "#112233");
  EXPECT_EQ(box.rect.dump(), R"({"x":1,"y":2.5,"width":3,"height":4})");
  // What it does not know goes with it.
  EXPECT_EQ(box.other_members.dump(), R"({"locked":true})");
  const std::pair<const char*, const char*> refused[] = {
      {"{}", "'id_in_grid' is missing"},
      {R"({"id_in_grid": 7})", "'title' is missing"},
      {R"({"id_in_grid": 7, "title": "T", "color": "#1"})", "'rect' is missing"},
      {R"({"id_in_grid": 7, "color": "#1", "rect": {"x": 0, "y": 0, "width": 1, "height": 1}})", "'title' is missing"},
      {R"({"id_in_grid": 7, "title": 3, "color": "#1", "rect": {}})", "'title' is an integer, not a text"},
      {R"({"id_in_grid": 7, "title": "T", "color": "#1", "rect": null})", "'rect' is null, not an object"},
      {R"({"id_in_grid": 7, "title": "T", "color": "#1", "rect": {"x": 0, "y": 0, "width": 1}})",
       "its rect's 'height' is missing"},
      {R"({"id_in_grid": 7, "title": "T", "color": "#1", "rect": {"x": 0, "y": NaN, "width": 1, "height": 1}})",
       "its rect's 'y' is a decimal number, not a finite number"},
      {R"({"id_in_grid": 1.5, "title": "T", "color": "#1", "rect": {}})", "'id_in_grid' is a decimal number"},
      {R"({"id_in_grid": -1, "title": "T", "color": "#1", "rect": {}})", "its id -1 is outside 0 to"},
      {"[]", "not an object"},
  };
  for (const auto& [text, why] : refused) {
    try {
      read_comment_record(quorvel::parse_ordered_json(text));
      ADD_FAILURE() << text << " was read";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(why), std::string::npos) << text << ": " << error.what();
    }
  }
}

// A record held as its text while a load goes on reads back as the file's
// parse of it, to the last bit, or is not held as text at all.
TEST(GraphRecordsCompare, ARecordsTextReadsBackAsTheFileHasItOrIsNotTaken) {
  struct Case {
    std::string file;
    bool taken;
  };
  const std::vector<Case> cases = {
      {R"({"type": "default.debug.print", "parameters": [{"name": "ToPrint", "default": ""}], "fields": []})", true},
      {R"({"s": "h\u00e9llo \u2028 \u0000 \"q\" \\ \ud83d\ude00", "e": {}, "a": [], "z": [[[{}]]]})", true},
      // Members in the file's order; a repeated key as the reader takes it.
      {R"({"b": 1, "a": 2, "b": 3})", true},
      {R"({"n": [0, -1, 5, 18446744073709551615, -9223372036854775808, 9223372036854775807, true, null]})", true},
      {R"({"n": [-0.0, 0.0, 0.1, 1e16, 1e-7, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308]})", true},
      {R"({"n": [120.0, 1E5, 0E0, 0e000, -0E+00000, 3.0e-5]})", true},
      {R"({"n": [NaN, Infinity, -Infinity]})", true},
      {R"({"n": [123456789012345678901234567890, -99999999999999999999, 18446744073709551616]})", true},
      {R"({"s": ["NaN", "0E0", "1e999", "-0"]})", true},
      // -0 is a signed zero integer, which its text "0" reads back unsigned.
      {R"({"n": -0})", false},
      {R"({"a": [{"b": [1, -0]}]})", false},
      // Raw numbers (no double holds them).
      {R"({"n": 1e999})", false},
      {R"({"n": [1, -1e-400]})", false},
      {"{\"n\": 1" + std::string(400, '0') + "}", false},
  };
  for (const auto& c : cases) {
    const json file = parse_ordered_json(c.file, OutOfRangeNumbers::keep_raw);
    const auto text = text_read_back_same(file);
    EXPECT_EQ(text.has_value(), c.taken) << c.file;
    if (!text) continue;
    const json back = read_back(*text);
    EXPECT_TRUE(same_json(back, file)) << c.file << " -> " << *text;
    EXPECT_EQ(dump_json(back, JSON_PROJECT_FILE), dump_json(file, JSON_PROJECT_FILE)) << c.file;
  }
}

// What a node's package or its own logic sets in a record (its texts and
// looks, what a port accepts, an output's value) is no difference between
// the file and the save: an older package's texts load without a line.
TEST(GraphRecordsCompare, WhatThePackageSetsIsNoDifference) {
  py::gil_scoped_acquire gil;
  json print = undo_testing::definition("default.debug.print");
  print["description"] = "An older description.";
  print["node_visuals"] = {{"color", "#123456"}};
  print["parameters"][0]["tooltip"] = "An older tooltip.";
  print["parameters"][0]["description"] = "An older text.";
  print["parameters"][0]["authorized_types"] = json::array({"string"});
  json addition = undo_testing::definition("default.math.addition");
  addition["outputs"][0]["default"] = 41.5;
  addition["outputs"][0]["tooltip"] = "Older.";
  json nodes = json::array();
  for (json record : {print, addition}) {
    record["position"] = {{"x", 0.0}, {"y", 100.0 * double(nodes.size())}};
    record["id_in_grid"] = nodes.size();
    nodes.push_back(record);
  }
  json document = {{"grids", {{"grid_tabs", {{"Main", {{"nodes", nodes}, {"connections", json::array()},
                                                        {"comments", json::array()}}}}}}}};
  for (const bool handed_over : {false, true}) {
    Workspace workspace;
    if (handed_over) workspace.load_project_data(json(document));
    else workspace.load_project_data(document);
    EXPECT_TRUE(workspace.load_problems().empty())
        << (handed_over ? "handed over: " : "lent: ") << workspace.load_problems().front();
    workspace.close_all_tabs();
  }
}

// A save writes each tab's records as the whole document's dump writes
// them, byte for byte, the records made one at a time.
TEST(GraphRecordsOut, TheSaveWritesEachTabsRecordsAsTheWholeDocumentIsWritten) {
  py::gil_scoped_acquire gil;
  // Every shipped node type, one wire between two of them, a comment box;
  // records the load keeps as they were (a node record without a type, a
  // wire to no node, a box that is no box) between intact ones; a tab whose
  // lists are no lists and hold a member of their own; a tab whose record
  // is a number; an empty tab.
  json nodes = json::array();
  int id = 0;
  for (const auto& definition : DataManager::get_data(data_keys::NODES)->at("nodes")) {
    const std::string type = definition.value("type", "");
    if (type == "default.mandatory.get" || type == "default.mandatory.set") continue;
    json record = definition;
    record["position"] = {{"x", 400.0 * (id % 10)}, {"y", 300.0 * (id / 10)}};
    record["id_in_grid"] = id++;
    nodes.push_back(std::move(record));
    if (id == 3) nodes.push_back({{"name", "no type"}, {"id_in_grid", 9000}});
  }
  nodes.push_back({{"id_in_grid", 9001}});
  const json wires = json::parse(R"([
    {"type": "execution", "start_port": {"node_id": 9999, "port_id": 2}, "end_port": {"node_id": 1, "port_id": 1},
     "intermediate_points": []},
    "no wire"])");
  const json comments = json::parse(R"([
    {"id_in_grid": 1, "title": "Note", "color": "#3f3f46", "rect": {"x": 0, "y": 0, "width": 250, "height": 150}},
    17,
    {"id_in_grid": 2, "title": "Other", "color": "#3f3f46", "rect": {"x": 300, "y": 0, "width": 250, "height": 150}}])");
  // A tab of records megabytes long, written in several pieces: a chain
  // of Print nodes, a record the load keeps among them.
  const json print = undo_testing::definition("default.debug.print");
  json chain = json::array(), links = json::array();
  for (int i = 0; i < 1500; ++i) {
    json record = print;
    record["position"] = {{"x", 300.0 * (i % 30)}, {"y", 200.0 * (i / 30)}};
    record["id_in_grid"] = 100 + i;
    chain.push_back(std::move(record));
    if (i == 700) chain.push_back({{"name", "no type"}, {"id_in_grid", 9100}});
    if (i > 0)
      links.push_back({{"type", "execution"},
                       {"start_port", {{"node_id", 99 + i}, {"port_id", 2}}},
                       {"end_port", {{"node_id", 100 + i}, {"port_id", 1}}},
                       {"intermediate_points", json::array()}});
  }
  json document = Workspace::project_template();
  document["grids"]["grid_tabs"] = {
      {"Main", {{"nodes", nodes}, {"connections", wires}, {"comments", comments}}},
      {"Long", {{"nodes", chain}, {"connections", links}, {"comments", json::array()}}},
      {"Odd", {{"nodes", "none"}, {"connections", json::array()}, {"comments", 3}, {"extra", {{"kept", true}}}}},
      {"Number", 42},
      {"Empty", {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}}}};
  // Variables, whose records are spliced into the same text.
  document["sidebar"]["variables"] = json::parse(R"([
    {"var_name": "x", "var_type_str": "int", "data_structure": "single", "value": 5},
    {"var_name": "y", "var_type_str": "string", "data_structure": "single", "value": "why"}])");
  Workspace workspace;
  {
    CoutCapture quiet;
    workspace.load_project_data(document);
  }
  ASSERT_EQ(workspace.tab_count(), 5);
  ASSERT_FALSE(workspace.tab(0)->unreadable_nodes().empty());
  ASSERT_FALSE(workspace.tab(0)->unreadable_comments().empty());
  ASSERT_EQ(workspace.tab(1)->node_count(), 1500u);
  const json kept = Workspace::document_without_tabs_and_variables(document);
  const auto pieces = workspace.project_file_pieces(kept, "/somewhere/saved.qvl");
  ASSERT_EQ(pieces.tabs.size(), 5u);
  EXPECT_GT(pieces.tabs[1].pieces.size(), 1u);
  EXPECT_EQ(join_pieces(pieces.pieces()),
            dump_json(workspace.get_project_data(kept, "/somewhere/saved.qvl"), JSON_PROJECT_FILE));
  workspace.close_all_tabs();
}

// A document handed over to the load (as the editor opens a file) loads as
// the same document lent to it: the same lines, the same save, whether its
// records were held as text or stayed parsed.
TEST(GraphRecordsCompare, AHandedOverDocumentLoadsAsALentOne) {
  py::gil_scoped_acquire gil;
  const json print = undo_testing::definition("default.debug.print");
  // Each record: what it holds beyond the type's definition, as file text.
  const std::vector<std::pair<std::string, std::string>> extras = {
      {"extra", "[NaN, -0.0, 5e-324, 1e16, 123456789012345678901234567890, \"\\u00e9\"]"},
      {"name", "\"Printer\""},
      {"extra", "-0"},
      {"main_input", "false"},
      {"extra", "{\"b\": 1, \"b\": -0}"},
      {"extra", "1e999"},
  };
  std::string nodes;
  for (size_t i = 0; i < extras.size(); ++i) {
    json record = print;
    record[extras[i].first] = "@";
    record["position"] = {{"x", 0.0}, {"y", 100.0 * double(i)}};
    record["id_in_grid"] = i;
    std::string text = dump_json(record, JSON_ONE_LINE);
    text.replace(text.find("\"@\""), 3, extras[i].second);
    nodes += (i ? ", " : "") + text;
  }
  const std::string file = R"({"grids": {"grid_tabs": {"Main": {"nodes": [)" + nodes +
                           R"(], "connections": [{"type": "execution", "start_port": {"node_id": 0, "port_id": 2},
                           "end_port": {"node_id": 1, "port_id": 1}, "intermediate_points": []}], "comments": []}}}})";
  const json document = parse_ordered_json(file, OutOfRangeNumbers::keep_raw);
  Workspace lent, handed;
  lent.load_project_data(document);
  handed.load_project_data(json(document));
  EXPECT_EQ(handed.load_problems(), lent.load_problems());
  const std::string saved = handed.project_file_text(json::object());
  EXPECT_EQ(saved, lent.project_file_text(json::object()));
  auto named = [&](const std::string& start) {
    return std::any_of(handed.load_problems().begin(), handed.load_problems().end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  // Both sides of a difference are named, the save's as it writes it.
  EXPECT_TRUE(named("Node record 2 of tab 'Main' is saved otherwise than the file has it: at 'name' the file holds "
                    "'Printer' and the save 'Print'"));
  EXPECT_TRUE(named("Node record 4 of tab 'Main' is saved otherwise than the file has it: at 'main_input' the file "
                    "holds False and the save True"));
  EXPECT_TRUE(named("Node record 6 of tab 'Main' could not be loaded"));
  // Its save loads again into the same save.
  handed.load_project_data(parse_ordered_json(saved, OutOfRangeNumbers::keep_raw));
  EXPECT_EQ(handed.project_file_text(json::object()), saved);
  lent.close_all_tabs();
  handed.close_all_tabs();
}

TEST(GraphRecordsCompare, NumbersByValueAndFirstDifferenceNamed) {
  std::string where;
  EXPECT_TRUE(records_equal(json::parse(R"({"a": [1, {"b": 2.0}]})"), json::parse(R"({"a": [1.0, {"b": 2}]})")));
  EXPECT_FALSE(records_equal(json::parse(R"({"a": [1, {"b": 2}]})"), json::parse(R"({"a": [1, {"b": 3}]})"), &where));
  EXPECT_EQ(where, "/a/1/b");
  EXPECT_FALSE(records_equal(json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"b": 2, "a": 1})"), &where));
  EXPECT_FALSE(records_equal(json(true), json(1)));
}

// A value a node writes back (a signed integer from its port) against what
// a load read (a whole number the reader made unsigned): alike where the
// save writes the same text of both, and nowhere else.
TEST(GraphRecordsCompare, AWrittenBackWholeNumberIsTheOneTheFileHeld) {
  const auto read = [](const char* text) { return parse_ordered_json(text); };
  const struct {
    const char* label;
    json written, held;
    bool alike;
  } cases[] = {
      {"zero", json(std::int64_t{0}), read("0"), true},
      {"in a record", json{{"a", json::array({std::int64_t{7}, 1.5})}}, read(R"({"a": [7, 1.5]})"), true},
      {"largest signed", json(std::int64_t{INT64_MAX}), read("9223372036854775807"), true},
      {"negative against its unsigned bits", json(std::int64_t{-1}), read("18446744073709551615"), false},
      {"another value", json(std::int64_t{1}), read("2"), false},
      {"a decimal number", json(1.0), read("1"), false},
      {"members in another order", json{{"b", 1}, {"a", 2}}, read(R"({"a": 2, "b": 1})"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_json_written(c.written, c.held), c.alike) << c.label;
    EXPECT_EQ(same_json_written(c.held, c.written), c.alike) << c.label;
    if (c.alike) EXPECT_EQ(dump_json(c.written, JSON_PROJECT_FILE), dump_json(c.held, JSON_PROJECT_FILE)) << c.label;
  }
  // same_json itself still tells the two kinds apart.
  EXPECT_FALSE(same_json(json(std::int64_t{0}), read("0")));
}

}  // namespace
}  // namespace quorvel
