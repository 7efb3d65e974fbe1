// The clipboard record: its exact one-line layout, round trips of both forms,
// and what each reader refuses (silently for foreign text, with a reason for
// a malformed record of its own form).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/graph/clipboard_record.h"

namespace quorvel::ui {
namespace {

using json = ordered_json;

// Builds one sample record and compares what the writers and readers of the clipboard make of it
// and of hand-written JSON. A node record goes out as text and comes back with a status, the
// record itself and, beside it, what its variable nodes and variables decode to; the variables
// form has a writer and reader of its own. Both readers give one of three results: Ok, NotARecord
// for text that is not theirs or holds nothing to paste, and Malformed with a reason. The tests
// pin where the line between the last two runs, and that a refused record hands over no entries.
NodeClipboardRecord two_nodes_one_wire() {
  NodeClipboardRecord record;
  ClipboardNode first;
  first.node_json = json::parse(R"({"name": "Addition", "type": "default.math.addition", "parameters": []})");
  first.offset_x = 0;
  // Whole and fractional offsets are mixed on purpose: 40 has to appear in the text as 40.0, while
  // 200.5 stays as it is.
  first.offset_y = 40;
  first.original_id = 7;
  ClipboardNode second;
  // The non-ASCII letter in the output's name shows whether the writer escapes it and the reader
  // restores it.
  second.node_json = json::parse(R"({"name": "GET", "type": "default.mandatory.get", "outputs": [{"name": "Zähler", "type": "int", "data_structure": "single"}]})");
  second.offset_x = 200.5;
  second.offset_y = 0;
  second.original_id = 9;
  second.is_variable_node = true;
  record.nodes = {first, second};
  ClipboardWire wire;
  // Wires name their ends by the nodes' original ids, not by their places in the list: this one
  // runs from the second node (9) to the first (7).
  wire.source_node_id = 9;
  wire.source_port_id = 1;
  wire.target_node_id = 7;
  wire.target_port_id = 2;
  wire.connection_points = {QPointF(100, 20), QPointF(-10.25, -3)};
  record.connections = {wire};
  return record;
}

TEST(ClipboardRecordTest, NodeFormIsWrittenOnOneLineInItsFixedLayout) {
  const std::string expected =
      R"({"app": "Harvolinde", "version": 1, "nodes": [)"
      R"({"node_json": {"name": "Addition", "type": "default.math.addition", "parameters": []}, )"
      R"("offset_x": 0.0, "offset_y": 40.0, "original_id": 7, "is_variable_node": false}, )"
      R"({"node_json": {"name": "GET", "type": "default.mandatory.get", "outputs": [{"name": "Z\u00e4hler", "type": "int", "data_structure": "single"}]}, )"
      R"("offset_x": 200.5, "offset_y": 0.0, "original_id": 9, "is_variable_node": true}], )"
      R"("connections": [{"source_node_id": 9, "source_port_id": 1, "target_node_id": 7, "target_port_id": 2, )"
      R"("connection_points": [{"x": 100.0, "y": 20.0}, {"x": -10.25, "y": -3.0}]}]})";
  EXPECT_EQ(write_node_clipboard(two_nodes_one_wire()), expected);
}

TEST(ClipboardRecordTest, NodeFormRoundTripsEveryField) {
  const NodeClipboardRecord written = two_nodes_one_wire();
  const NodeClipboardRead read = read_node_clipboard(write_node_clipboard(written));
  // The assertions on status and sizes stop the test here, since the lines after them index into
  // the lists.
  ASSERT_EQ(read.status, ClipboardStatus::Ok) << read.error;
  ASSERT_EQ(read.record.nodes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.record.nodes[i].node_json, written.nodes[i].node_json);
    EXPECT_EQ(read.record.nodes[i].offset_x, written.nodes[i].offset_x);
    EXPECT_EQ(read.record.nodes[i].offset_y, written.nodes[i].offset_y);
    EXPECT_EQ(read.record.nodes[i].original_id, written.nodes[i].original_id);
    EXPECT_EQ(read.record.nodes[i].is_variable_node, written.nodes[i].is_variable_node);
  }
  ASSERT_EQ(read.record.connections.size(), 1u);
  const ClipboardWire& wire = read.record.connections[0];
  // The four ids are compared as one list, so a swapped source and target shows up in a single
  // failure message.
  EXPECT_EQ(std::vector<int>({wire.source_node_id, wire.source_port_id, wire.target_node_id, wire.target_port_id}),
            std::vector<int>({9, 1, 7, 2}));
  EXPECT_EQ(wire.connection_points, written.connections[0].connection_points);
  // The variable node's entry tells what to re-create.
  ASSERT_EQ(read.variable_nodes.size(), 2u);
  // The decoded list runs parallel to the nodes: it has two entries although only the second node
  // is a variable node, so index 1 here is the same node as index 1 in the record.
  EXPECT_TRUE(read.variable_nodes[1].is_get);
  EXPECT_EQ(read.variable_nodes[1].var_name, "Zähler");
  EXPECT_EQ(read.variable_nodes[1].var_type, "int");
  EXPECT_EQ(read.variable_nodes[1].var_structure, "single");
  // Writing what was read gives the same text.
  EXPECT_EQ(write_node_clipboard(read.record), write_node_clipboard(written));
}

// The variables of the copied GET and SET nodes go after the wires, as the
// sidebar writes them, and only when there are any (a record without them
// keeps the layout above).
TEST(ClipboardRecordTest, NodeFormCarriesTheVariablesOfItsVariableNodes) {
  NodeClipboardRecord written = two_nodes_one_wire();
  written.variables = {json::parse(R"({"var_name": "Zähler", "var_type_str": "int", "data_structure": "single",
                                       "value": 42, "selected": false, "unique_id": 3, "is_readonly": true,
                                       "description": "counts"})")};
  const std::string text = write_node_clipboard(written);
  // The searched text starts with the brackets that close the last bend point, its list, the wire
  // and the list of wires, which proves that the variables come directly after the connections.
  EXPECT_NE(text.find(R"(}]}], "variables": [{"var_name": "Z\u00e4hler", "var_type_str": "int", )"
                      R"("data_structure": "single", "value": 42, )"),
            std::string::npos)
      << text;
  const NodeClipboardRead read = read_node_clipboard(text);
  ASSERT_EQ(read.status, ClipboardStatus::Ok) << read.error;
  ASSERT_EQ(read.variables.size(), 1u);
  EXPECT_EQ(read.variables[0].var_name, "Zähler");
  EXPECT_EQ(read.variables[0].var_type_str, "int");
  EXPECT_EQ(read.variables[0].value, json(42));
  EXPECT_EQ(read.variables[0].description, "counts");
  // Writing the record again also covers the keys not checked one by one, such as unique_id and
  // is_readonly: losing one of them would change the text.
  EXPECT_EQ(write_node_clipboard(read.record), text);

  // Copied before copies carried variables: none, and the rest reads.
  const NodeClipboardRead older = read_node_clipboard(write_node_clipboard(two_nodes_one_wire()));
  ASSERT_EQ(older.status, ClipboardStatus::Ok);
  EXPECT_TRUE(older.variables.empty());

  // An unusable list refuses the record, as a bad node entry does.
  const std::string good_node = R"({"node_json": {"type": "t"}, "offset_x": 0, "offset_y": 0, "original_id": 1})";
  // Three ways to be unusable: an object in place of the list, an entry that is no object, and a
  // name that is no string. The node beside them is good, so the refusal can only come from the
  // variables.
  for (const std::string variables : {R"({"a": 1})", R"([5])", R"([{"var_name": 7}])"}) {
    const NodeClipboardRead bad =
        read_node_clipboard(R"({"app": "Harvolinde", "nodes": [)" + good_node + R"(], "variables": )" + variables + "}");
    EXPECT_EQ(bad.status, ClipboardStatus::Malformed) << variables;
    // The good node is dropped along with the bad list; a paste does not get the half that could
    // be read.
    EXPECT_TRUE(bad.record.nodes.empty() && bad.variables.empty()) << variables;
  }
}

// A variable node record is a GET or a SET by its type, whatever it is
// called: a GET renamed "SET" still reads its variable from its output.
TEST(ClipboardRecordTest, AVariableNodeRecordIsAGetOrASetByItsType) {
  struct Case {
    const char* type;
    const char* name;
    bool is_get;
  };
  // Every record below carries both an input and an output, and the variable's name tells which of
  // them was read. A reader that went by the node's name would return from_input for the GET
  // called "SET".
  const json output = {{"name", "from_output"}, {"type", "int"}, {"data_structure", "single"}};
  const json input = {{"name", "from_input"}, {"type", "int"}, {"data_structure", "single"}};
  for (const Case& c : {Case{"default.mandatory.get", "SET", true}, Case{"default.mandatory.get", "count", true},
                        Case{"default.mandatory.set", "GET", false}, Case{"default.mandatory.set", "SET", false}}) {
    const json record = {{"name", c.name}, {"type", c.type}, {"parameters", {input}}, {"outputs", {output}}};
    // This takes the bare node JSON, without the offsets and the id that surround it in a
    // clipboard entry.
    const ClipboardVariableNode read = read_variable_node(record);
    EXPECT_EQ(read.is_get, c.is_get) << c.type << " named " << c.name;
    EXPECT_EQ(read.var_name, c.is_get ? "from_output" : "from_input") << c.type << " named " << c.name;
  }
}

// The record a copy of Begin alone writes: no nodes, so a paste of it is
// not a record and pastes nothing.
TEST(ClipboardRecordTest, AnEmptyNodeRecordPastesNothing) {
  // A default record still writes both of its lists, empty, but no "variables" key.
  const std::string text = write_node_clipboard({});
  EXPECT_EQ(text, R"({"app": "Harvolinde", "version": 1, "nodes": [], "connections": []})");
  // NotARecord and not Malformed: an empty node list counts as nothing to paste, not as an error
  // to report.
  EXPECT_EQ(read_node_clipboard(text).status, ClipboardStatus::NotARecord);
}

// Shows how much a record may leave out or add and still be read. What is missing gets a default,
// while a field that is present with an unusable value is refused, as the malformed cases further
// down show.
TEST(ClipboardRecordTest, ReaderDefaultsAndLenientFields) {
  // No connections, no is_variable_node, a float id that names an integer,
  // an unknown version and extra keys: all accepted.
  const NodeClipboardRead read = read_node_clipboard(
      R"({"app": "Harvolinde", "version": 99, "extra": 1,
          "nodes": [{"node_json": {"type": "t"}, "offset_x": 1, "offset_y": 2, "original_id": 3.0}]})");
  ASSERT_EQ(read.status, ClipboardStatus::Ok) << read.error;
  // 3.0 is taken as 3 because it has no fractional part; an id of 1.5 is refused.
  EXPECT_EQ(read.record.nodes[0].original_id, 3);
  EXPECT_FALSE(read.record.nodes[0].is_variable_node);
  EXPECT_TRUE(read.record.connections.empty());

  // A SET node is re-created from its first parameter; "name" other than GET
  // (or none) means SET.
  const NodeClipboardRead set = read_node_clipboard(
      R"({"app": "Harvolinde", "nodes": [{"node_json": {"parameters": [{"name": "n", "type": "float",
          "data_structure": "array"}]}, "offset_x": 0, "offset_y": 0, "original_id": 1, "is_variable_node": true}]})");
  ASSERT_EQ(set.status, ClipboardStatus::Ok) << set.error;
  // This node has neither a name nor a type, so nothing marks it as a GET and its variable comes
  // from "parameters".
  EXPECT_FALSE(set.variable_nodes[0].is_get);
  EXPECT_EQ(set.variable_nodes[0].var_type, "float");
  EXPECT_EQ(set.variable_nodes[0].var_structure, "array");
}

TEST(ClipboardRecordTest, ForeignTextIsNotARecord) {
  // From top to bottom: text that does not parse, including a record cut off midway; JSON that is
  // not an object; a missing or different "app"; an empty or absent node list; and the variables
  // form, which belongs to the other reader. The cut-off text names the right app and is still
  // foreign, since nothing can be read from it.
  const std::vector<std::string> texts = {
      "",
      "plain text",
      "{\"app\": \"Harvolinde\", \"nodes\": [",
      "[1, 2]",
      R"("Harvolinde")",
      R"({"nodes": [{"node_json": {}, "offset_x": 0, "offset_y": 0, "original_id": 1}]})",
      R"({"app": "Other", "nodes": [{"node_json": {}, "offset_x": 0, "offset_y": 0, "original_id": 1}]})",
      R"({"app": "Harvolinde", "version": 1, "nodes": [], "connections": []})",
      R"({"app": "Harvolinde", "version": 1})",
      R"({"app": "Harvolinde", "type": "variables", "version": 1, "variables": [{"var_name": "a"}]})",
  };
  for (const auto& text : texts) {
    const NodeClipboardRead read = read_node_clipboard(text);
    EXPECT_EQ(read.status, ClipboardStatus::NotARecord) << text;
    EXPECT_TRUE(read.record.nodes.empty()) << text;
  }
}

// Each case has the right "app" and a "nodes" value that is present and not empty, which is what
// makes it a broken record rather than foreign text.
TEST(ClipboardRecordTest, MalformedNodeRecordsAreRefusedWithTheReason) {
  const std::string good_node = R"({"node_json": {"type": "t"}, "offset_x": 0, "offset_y": 0, "original_id": 1})";
  // The wires default to an empty list, so a case about nodes can fail on its nodes alone; the
  // cases about wires pass the good node for the same reason.
  auto with_nodes = [](const std::string& nodes, const std::string& wires = "[]") {
    return R"({"app": "Harvolinde", "nodes": )" + nodes + R"(, "connections": )" + wires + "}";
  };
  struct Case {
    std::string text;
    std::string reason;  // a part of the error text
  };
  // The cases go from the outside in: the list, an entry, a field of an entry, then the same for
  // the wires. Entries are counted from one in the message, so the 5 at index 1 is "node entry 2".
  // A variable node without a usable port is refused while reading, before anything could be
  // pasted from it.
  const std::vector<Case> cases = {
      {with_nodes(R"({"a": 1})"), "'nodes' is not a list"},
      {with_nodes("[" + good_node + ", 5]"), "node entry 2 is not an object"},
      {with_nodes(R"([{"node_json": [], "offset_x": 0, "offset_y": 0, "original_id": 1}])"), "node_json"},
      {with_nodes(R"([{"node_json": {}, "offset_y": 0, "original_id": 1}])"), "offset_x"},
      {with_nodes(R"([{"node_json": {}, "offset_x": "0", "offset_y": 0, "original_id": 1}])"), "offset_x"},
      {with_nodes(R"([{"node_json": {}, "offset_x": 0, "offset_y": 0, "original_id": "1"}])"), "original_id"},
      {with_nodes(R"([{"node_json": {}, "offset_x": 0, "offset_y": 0, "original_id": 1.5}])"), "original_id"},
      {with_nodes(R"([{"node_json": {"name": "GET", "type": "default.mandatory.get", "outputs": []}, "offset_x": 0, "offset_y": 0,
                      "original_id": 1, "is_variable_node": true}])"),
       "outputs"},
      {with_nodes(R"([{"node_json": {"name": "SET", "parameters": [{"name": "v", "type": "int"}]}, "offset_x": 0,
                      "offset_y": 0, "original_id": 1, "is_variable_node": true}])"),
       "data_structure"},
      {with_nodes("[" + good_node + "]", R"({"x": 1})"), "'connections' is not a list"},
      {with_nodes("[" + good_node + "]",
                  R"([{"source_node_id": 1, "source_port_id": 1, "target_node_id": 1}])"),
       "target_port_id"},
      {with_nodes("[" + good_node + "]",
                  R"([{"source_node_id": 1, "source_port_id": 1, "target_node_id": 1, "target_port_id": 2,
                       "connection_points": [{"x": 1}]}])"),
       "'y'"},
      {with_nodes("[" + good_node + "]",
                  R"([{"source_node_id": 1, "source_port_id": 1, "target_node_id": 1, "target_port_id": 2,
                       "connection_points": {"x": 1, "y": 2}}])"),
       "connection_points"},
  };
  for (const auto& c : cases) {
    const NodeClipboardRead read = read_node_clipboard(c.text);
    EXPECT_EQ(read.status, ClipboardStatus::Malformed) << c.text;
    // Only a fragment of the reason is required, so the message may be reworded as long as it
    // still names the field at fault.
    EXPECT_NE(read.error.find(c.reason), std::string::npos) << c.text << " -> " << read.error;
    // In the wire cases the node is good and comes first in the text, yet it must not be left in
    // the result.
    EXPECT_TRUE(read.record.nodes.empty() && read.record.connections.empty()) << c.text;
  }
}

// The "type" key is what sets this form apart from the node form, which has none. The row is
// written with its keys in the order given, and the reader turns it into typed fields.
TEST(ClipboardRecordTest, VariablesFormLayoutRoundTripAndDefaults) {
  const json row = json::parse(
      R"({"var_name": "Größe", "var_type_str": "float", "data_structure": "single", "value": 1.5,
          "selected": true, "unique_id": 140234, "is_readonly": false, "description": ""})");
  const std::string text = write_variables_clipboard({row});
  EXPECT_EQ(text,
            R"({"app": "Harvolinde", "type": "variables", "version": 1, "variables": [{"var_name": "Gr\u00f6\u00dfe", )"
            R"("var_type_str": "float", "data_structure": "single", "value": 1.5, "selected": true, )"
            R"("unique_id": 140234, "is_readonly": false, "description": ""}]})");
  const VariablesClipboardRead read = read_variables_clipboard(text);
  ASSERT_EQ(read.status, ClipboardStatus::Ok) << read.error;
  ASSERT_EQ(read.variables.size(), 1u);
  EXPECT_EQ(read.variables[0].var_name, "Größe");
  EXPECT_EQ(read.variables[0].var_type_str, "float");
  EXPECT_EQ(read.variables[0].data_structure, "single");
  EXPECT_EQ(read.variables[0].value, json(1.5));

  // An entry with no keys at all, in a record with no version, is still accepted. It reads as a
  // single int with an empty name and a null value, so whoever uses the result must cope with
  // both.
  const VariablesClipboardRead defaults =
      read_variables_clipboard(R"({"app": "Harvolinde", "type": "variables", "variables": [{}]})");
  ASSERT_EQ(defaults.status, ClipboardStatus::Ok);
  EXPECT_EQ(defaults.variables[0].var_name, "");
  EXPECT_EQ(defaults.variables[0].var_type_str, "int");
  EXPECT_EQ(defaults.variables[0].data_structure, "single");
  EXPECT_TRUE(defaults.variables[0].value.is_null());
}

TEST(ClipboardRecordTest, VariablesReaderRefusesOtherFormsAndMalformedEntries) {
  // The last text is a valid node record: the two readers refuse each other's form quietly, so a
  // caller can try one after the other on the same text. An empty or absent list is likewise
  // nothing to paste.
  const std::vector<std::string> foreign = {
      "",
      "{",
      "[]",
      R"({"app": "Other", "type": "variables", "variables": [{}]})",
      R"({"app": "Harvolinde", "variables": [{}]})",
      R"({"app": "Harvolinde", "type": "variables", "variables": []})",
      R"({"app": "Harvolinde", "type": "variables"})",
      write_node_clipboard(two_nodes_one_wire()),
  };
  for (const auto& text : foreign)
    EXPECT_EQ(read_variables_clipboard(text).status, ClipboardStatus::NotARecord) << text;

  // The app and type are right here, so the faults are reported. A field that is null differs from
  // one that is missing: {} reads with defaults, while a null var_type_str refuses the record.
  const std::vector<std::string> malformed = {
      R"({"app": "Harvolinde", "type": "variables", "variables": {"a": 1}})",
      R"({"app": "Harvolinde", "type": "variables", "variables": [{}, 3]})",
      R"({"app": "Harvolinde", "type": "variables", "variables": [{"var_name": 5}]})",
      R"({"app": "Harvolinde", "type": "variables", "variables": [{"var_type_str": null}]})",
  };
  for (const auto& text : malformed) {
    const VariablesClipboardRead read = read_variables_clipboard(text);
    EXPECT_EQ(read.status, ClipboardStatus::Malformed) << text;
    EXPECT_FALSE(read.error.empty());
    // In the case of [{}, 3] the first entry would be readable by itself, but one bad entry
    // empties the whole result.
    EXPECT_TRUE(read.variables.empty());
  }
}

}  // namespace
}  // namespace quorvel::ui
