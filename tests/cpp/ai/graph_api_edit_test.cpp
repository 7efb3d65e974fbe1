// The graph interface's inspection, placing, moving, deleting and wiring,
// driven by operation name on a real main window, with the user's undo.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QGraphicsItem>
#include <QUndoStack>
#include <string>
#include <vector>

#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/data_manager.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "ui/shell/main_window.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/test_request.h"
#include "testing/editor_automation.h"
#include "ui/ui_test_support.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using testing::catalogue_definition;

// Fixture that gives each test its own main window and a GraphAPI bound to it. Tests drive
// operations by name through call() and judge the JSON that comes back; node(), make() and
// api._grid() go straight to the model, for setups the operations don't offer or checks the
// records can't show.
class GraphApiEditTest : public ::testing::Test {
 protected:
  // The ids and undo counts expected below rest on this: after clearing, Begin is node 0, the next
  // node placed is 1 and the undo stack is empty. A fatal failure here keeps the test body from
  // running.
  void SetUp() override { ASSERT_EQ(call("clear_workspace").dump(), R"({"success":true})"); }

  // Arguments default to an empty object, since a default-constructed ordered_json would be null
  // instead.
  ordered_json call(const std::string& name, const ordered_json& args = ordered_json::object()) {
    return api.call(name, args);
  }
  // Uses EXPECT because gtest's ASSERT macros return void and won't compile in a function
  // returning int. After a failed placement the caller carries on with id -1.
  int place(const std::string& type, double x = 0, double y = 0) {
    const ordered_json out = call("place_node", {{"node_type", type}, {"x", x}, {"y", y}});
    EXPECT_EQ(out["success"], true) << out.dump();
    return out.value("node_id", -1);
  }
  ordered_json info(int id) { return call("get_node_info", {{"node_id", id}}); }
  // The same four keys serve connect_ports, disconnect_ports and the test slots, so a renamed key
  // needs changing here alone.
  static ordered_json wire_args(int src, const std::string& src_port, int dst, const std::string& dst_port) {
    return {{"src_node_id", src}, {"src_port_name", src_port}, {"dst_node_id", dst}, {"dst_port_name", dst_port}};
  }
  ordered_json connect(int src, const std::string& src_port, int dst, const std::string& dst_port) {
    return call("connect_ports", wire_args(src, src_port, dst, dst_port));
  }
  ordered_json disconnect(int src, const std::string& src_port, int dst, const std::string& dst_port) {
    return call("disconnect_ports", wire_args(src, src_port, dst, dst_port));
  }
  // Searches the current tab's grid and yields null for an id it doesn't hold, so a caller that
  // dereferences the result needs a live node on the selected tab.
  std::shared_ptr<NodeLogic> node(int id) { return api._grid()->find_node(id); }
  // The port record of parameter (or output) `index` of node `id`.
  ordered_json port(int id, const char* category, size_t index) { return info(id)[category][index]; }
  // A node of a changed catalogue definition, made on the current canvas.
  int make(const ordered_json& definition) { return api._grid()->create_node(definition, 0, 0)->id_in_grid; }

  // Must stay declared ahead of api: members are built in this order and destroyed in reverse, so
  // the window outlives the interface holding its address.
  MainWindow window;
  GraphAPI api{&window};
  const int begin = 0;  // a fresh workspace's Begin node
};

// ---- records -----------------------------------------------------------------------------

TEST_F(GraphApiEditTest, PortRecordsCarryTheModelsStateInOrder) {
  const int floor = place("default.math.floor");
  // Comparing dumped text pins the key order and the number format too. A float value must print
  // as 0.0 and an int one as 0, which a comparison of JSON numbers would treat as equal.
  EXPECT_EQ(port(floor, "parameters", 0).dump(),
            R"({"name":"val","type":"float","value":0.0,"has_connection":false,"data_structure":"single",)"
            R"("authorized_types":["int","float"],"editable":true})");
  // No "editable" in the definition: no such key.
  EXPECT_EQ(port(floor, "outputs", 0).dump(),
            R"({"name":"result","type":"int","value":0,"has_connection":false,"data_structure":"single",)"
            R"("authorized_types":["int"]})");

  // def is a copy, so these edits reach just the node made from it and leave the catalogue entry
  // as it was.
  ordered_json def = catalogue_definition("default.math.floor");
  def["parameters"][0]["editable"] = false;
  def["parameters"][0]["ai_description"] = "The number to round down";
  const int changed = make(def);
  {
    // Python objects are created and released in this statement, so the interpreter lock has to be
    // held throughout. The inner braces let it go before port() runs.
    py::gil_scoped_acquire gil;
    node(changed)->get_parameter_by_name("val")->var_type()->set_authorized_values(py::eval("[1, 2]"));
  }
  // Optional keys have fixed places: authorized_values comes before authorized_types, and
  // ai_description closes the record.
  EXPECT_EQ(port(changed, "parameters", 0).dump(),
            R"({"name":"val","type":"float","value":0.0,"has_connection":false,"data_structure":"single",)"
            R"("authorized_values":[1,2],"authorized_types":["int","float"],"editable":false,)"
            R"("ai_description":"The number to round down"})");
  {
    py::gil_scoped_acquire gil;
    node(changed)->get_parameter_by_name("val")->var_type()->set_authorized_values(py::list());
  }
  // An empty list of authorized values drops the key altogether; a reader never sees an empty
  // array that could be taken for "nothing is allowed".
  EXPECT_FALSE(port(changed, "parameters", 0).contains("authorized_values"));
}

TEST_F(GraphApiEditTest, ExecutionPortFlagsComeFromTheDefinitionOrThePortItself) {
  ordered_json def = catalogue_definition("default.flow_control.yorvaskel");
  // With the flag stripped from every output of the definition, the true value expected below can
  // come from nowhere but the port object.
  for (auto& output : def["outputs"]) output.erase("is_execution_output");
  const int loop = make(def);
  const ordered_json record = info(loop);
  EXPECT_EQ(record["outputs"][0]["is_execution_output"], true);  // the port's own flag
  // A flag that doesn't apply is left out rather than written as false, and outputs and parameters
  // use different key names for it.
  EXPECT_FALSE(record["outputs"][0].contains("is_execution_parameter"));
  EXPECT_EQ(record["parameters"][0]["name"], "Break");
  EXPECT_EQ(record["parameters"][0]["is_execution_parameter"], true);
  EXPECT_FALSE(record["parameters"][0].contains("is_execution_output"));
}

TEST_F(GraphApiEditTest, PortRecordListsItsWiresInOrder) {
  const int floor = place("default.math.floor");
  const int first = place("default.text.concatenate");
  const int second = place("default.text.concatenate");
  // The wires go to "B" first and "A" second, so a list sorted by port name would come out the
  // other way round and fail.
  ASSERT_EQ(connect(floor, "result", first, "B")["success"], true);
  ASSERT_EQ(connect(floor, "result", second, "A")["success"], true);
  const ordered_json out = port(floor, "outputs", 0);
  EXPECT_EQ(out["has_connection"], true);
  EXPECT_EQ(out["connections"].dump(), ordered_json({{{"node_id", first}, {"port_name", "B"}},
                                                     {{"node_id", second}, {"port_name", "A"}}})
                                           .dump());
  // On the concatenate node, parameter 0 is "A" and parameter 1 is "B"; later tests index them the
  // same way. An unwired port has no "connections" key, not an empty list.
  EXPECT_FALSE(port(first, "parameters", 0).contains("connections"));  // "A" of the first has none
}

TEST_F(GraphApiEditTest, FieldRecords) {
  // This definition already brings one field, the "Add" button, so the two pushed here make three,
  // in the order they were added.
  ordered_json def = catalogue_definition("default.containers.make");
  // The type is an object here, and the record splits it into a plain "type" and a separate
  // "options" key. No default is given, so the value falls to the first option, "fast".
  def["fields"].push_back({{"name", "Mode"},
                           {"display_name", "Mode"},
                           {"type", {{"type", "dropdown"}, {"options", {"fast", "exact"}}}},
                           {"ai_description", "How to build"}});
  def["fields"].push_back({{"name", "Label"}, {"display_name", "Label"}, {"type", "str"}, {"default", "hi"}});
  const ordered_json fields = info(make(def))["fields"];
  ASSERT_EQ(fields.size(), 3u);
  // A button holds no value, yet its "value" key stays, as null.
  EXPECT_EQ(fields[0].dump(), R"({"name":"Add","type":"button","value":null})");
  EXPECT_EQ(fields[1].dump(),
            R"({"name":"Mode","type":"dropdown","value":"fast","options":["fast","exact"],)"
            R"("ai_description":"How to build"})");
  EXPECT_EQ(fields[2].dump(), R"({"name":"Label","type":"str","value":"hi"})");
}

TEST_F(GraphApiEditTest, NodeSizeIsTheDrawnItemsAndFollowsNewPorts) {
  const int array = place("default.containers.make");
  auto made = node(array);
  const auto* item = graph_api_detail::node_item(*made);
  ASSERT_TRUE(item);
  // The comparisons are exact: the reported size is the item's bounding rectangle, with no
  // rounding or scaling in between.
  const auto [width, height] = api._node_size(*made);
  EXPECT_GT(width, 0.0);
  EXPECT_EQ(width, item->boundingRect().width());
  EXPECT_EQ(height, item->boundingRect().height());
  const ordered_json described = info(array);
  EXPECT_EQ(described["width"], width);
  EXPECT_EQ(described["height"], height);

  // Presses the button through the field itself, without a mouse event. The pin makes the drawn
  // item taller, so the size has to be read afresh on each request; `height` still holds the value
  // from before the press.
  made->get_field_by_name("Add")->_on_button_clicked();  // the manager adds a pin
  ASSERT_EQ(made->get_ports_by_type("parameters").size(), 3u);
  EXPECT_GT(api._node_size(*made).second, height);

  // A node created outside a grid has no drawn item, and its size is then 0 by 0 instead of an
  // error.
  auto headless = NodeLogic::create(500, catalogue_definition("default.math.floor"));
  EXPECT_EQ(api._node_size(*headless), std::make_pair(0.0, 0.0));
}

// ---- inspection --------------------------------------------------------------------------

TEST_F(GraphApiEditTest, WorkspaceStateListsTabsVariablesAndTheCurrentTabsNodes) {
  // Goes on the first tab, before the second exists. It therefore shows up in that tab's
  // node_count of 2 but not under "nodes", which covers the active tab.
  place("default.math.floor", 12.5, -4);
  window.sidebar_widget()->add_variable_frame();
  // Adding a tab also selects it. Ids run on across tabs: Begin is 0 and Floor 1 on the first, so
  // the second tab's Begin gets 2.
  window.add_new_tab(QStringLiteral("Second"));
  // The expected text is parsed and dumped again, which drops its line breaks and keeps its key
  // order. Sizes are written as an int followed by ".0", so the match holds only while the item's
  // width and height are whole numbers.
  const ordered_json state = call("get_workspace_state");
  // A fresh tab counts its Begin node.
  EXPECT_EQ(state.dump(),
            ordered_json::parse(R"({"success":true,
              "tabs":[{"index":0,"name":"Group 1","node_count":2,"is_active":false},
                      {"index":1,"name":"Second","node_count":1,"is_active":true}],
              "variables":[{"name":"Variable_0","type":"int","structure":"single","value":0}],
              "nodes":[{"node_id":2,"name":"BEGIN","type":"default.mandatory.begin","x":0.0,"y":0.0,
                        "width":)" + std::to_string(int(api._node_size(*node(2)).first)) +
                                R"(.0,"height":)" + std::to_string(int(api._node_size(*node(2)).second)) +
                                R"(.0,"has_entry":false,"has_exit":true}]})")
                .dump());

  // Clearing removes both tabs and the variable and leaves one new tab under the first tab's name.
  ASSERT_EQ(call("clear_workspace")["success"], true);
  const ordered_json fresh = call("get_workspace_state");
  EXPECT_EQ(fresh["tabs"].dump(), R"([{"index":0,"name":"Group 1","node_count":1,"is_active":true}])");
  EXPECT_EQ(fresh["variables"], ordered_json::array());
  EXPECT_EQ(fresh["nodes"][0]["node_id"], 0);  // ids start afresh: Begin is 0
  EXPECT_EQ(window.stack().count(), 0);  // nothing to undo, the Begin node included
  // Id 1 belonged to the Floor placed before clearing. Reuse is right here because the whole
  // numbering restarts, whereas deleting a single node never frees its id.
  EXPECT_EQ(place("default.math.floor"), 1);
}

TEST_F(GraphApiEditTest, NodeSummariesAndDescriptionsOfTheCurrentTabOnly) {
  const int floor = place("default.math.floor", 40, 60.25);
  const ordered_json listed = call("list_canvas_nodes");
  // Index 0 is the tab's Begin node, so the placed node is at index 1.
  ASSERT_EQ(listed["nodes"].size(), 2u);
  const ordered_json summary = listed["nodes"][1];
  EXPECT_EQ(summary["node_id"], floor);
  EXPECT_EQ(summary["name"], "Floor");
  EXPECT_EQ(summary["type"], "default.math.floor");
  EXPECT_EQ(summary["x"], 40.0);
  EXPECT_EQ(summary["y"], 60.25);
  std::vector<std::string> keys;
  for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
  // This listing ends at "height". The nodes of get_workspace_state carry "has_entry" and
  // "has_exit" as well, so the two record shapes must not be merged without changing what callers
  // receive.
  EXPECT_EQ(keys, (std::vector<std::string>{"node_id", "name", "type", "x", "y", "width", "height"}));

  std::vector<std::string> info_keys;
  const ordered_json described = info(floor);
  for (auto it = described.begin(); it != described.end(); ++it) info_keys.push_back(it.key());
  EXPECT_EQ(info_keys, (std::vector<std::string>{"success", "node_id", "name", "type", "x", "y", "width", "height",
                                                 "has_entry", "has_exit", "parameters", "outputs", "fields"}));

  // The Floor node still exists on the first tab, but lookups go through the current one, so its
  // id gets the same answer as an id that was never used.
  window.add_new_tab(QStringLiteral("Other"));
  EXPECT_EQ(info(floor).dump(), R"({"success":false,"error":"Node )" + std::to_string(floor) + R"( not found"})");
  EXPECT_EQ(call("list_canvas_nodes")["nodes"].size(), 1u);
}

TEST_F(GraphApiEditTest, MainExecutionWiresAppearOnlyUnderTheirOwnKeys) {
  const int first = place("default.debug.print");
  const int second = place("default.debug.print");
  // Builds the chain Begin, first, second, so the middle node has a wire on both main ports. The
  // two calls use different aliases, and the records below show the ports' own names, main_entry
  // and main_exit, whichever alias was sent.
  ASSERT_EQ(connect(begin, "exit", first, "entry")["success"], true);
  ASSERT_EQ(connect(first, "exec_out", second, "exec_in")["success"], true);

  const ordered_json start = info(begin);
  EXPECT_FALSE(start.contains("main_entry_connections"));  // Begin has no entry
  EXPECT_EQ(start["main_exit_connections"].dump(), R"([{"node_id":)" + std::to_string(first) +
                                                        R"(,"port_name":"main_entry"}])");
  const ordered_json middle = info(first);
  std::vector<std::string> tail;
  for (auto it = middle.begin(); it != middle.end(); ++it) tail.push_back(it.key());
  // Guards the iterator arithmetic below: with fewer than two keys, tail.end() - 2 would point
  // before the start of the vector.
  ASSERT_GE(tail.size(), 2u);
  // The two wire keys come at the very end, after the fields, entry before exit.
  EXPECT_EQ(std::vector<std::string>(tail.end() - 2, tail.end()),
            (std::vector<std::string>{"main_entry_connections", "main_exit_connections"}));
  EXPECT_EQ(middle["main_entry_connections"].dump(), R"([{"node_id":0,"port_name":"main_exit"}])");
  EXPECT_EQ(middle["outputs"], ordered_json::array());  // execution ports are not data ports
  EXPECT_FALSE(info(second).contains("main_exit_connections"));  // an unwired exit: no key at all
}

// ---- wiring ------------------------------------------------------------------------------

TEST_F(GraphApiEditTest, WiringFailures) {
  const int floor = place("default.math.floor");
  const int text = place("default.text.concatenate");
  const int print = place("default.debug.print");
  // One good wire goes in first, into "B". It gives the refused calls something they could damage,
  // and leaves "A" free for the "No connection found" row.
  ASSERT_EQ(connect(floor, "result", text, "B")["success"], true);
  // One refused call and the exact error text it must return.
  struct Case {
    const char* operation;
    int src;
    const char* src_port;
    int dst;
    const char* dst_port;
    const char* error;
  };
  // The rows follow the order of the checks: nodes first, then port names, then whether the pair
  // may be joined. Data port names are matched by letter case, so "a" doesn't find "A". For an
  // unknown port, connect_ports names both ports in its error while disconnect_ports gives a bare
  // "Port not found".
  const Case cases[] = {
      {"connect_ports", 99, "result", text, "A", "Source or destination node not found"},
      {"connect_ports", floor, "result", 99, "A", "Source or destination node not found"},
      {"connect_ports", floor, "nope", text, "A", "Port not found \u2014 src='nope', dst='A'"},
      {"connect_ports", floor, "result", text, "a", "Port not found \u2014 src='result', dst='a'"},
      // Floor has no main entry, so the alias names nothing.
      {"connect_ports", begin, "exit", floor, "exec_in", "Port not found \u2014 src='exit', dst='exec_in'"},
      // Pairs the canvas refuses: data into execution, a node onto itself.
      {"connect_ports", floor, "result", print, "entry", "Connection rejected (type mismatch or port already connected)"},
      {"connect_ports", text, "Result", text, "A", "Connection rejected (type mismatch or port already connected)"},
      {"disconnect_ports", floor, "result", 99, "B", "Source or destination node not found"},
      {"disconnect_ports", floor, "nope", text, "B", "Port not found"},
      {"disconnect_ports", floor, "result", text, "A", "No connection found between these ports"},
  };
  // Taken after the good wire, so the comparison below the loop counts just the refused calls,
  // none of which may leave an undo step.
  const int steps = window.stack().count();
  for (const auto& c : cases) {
    const ordered_json out = call(c.operation, wire_args(c.src, c.src_port, c.dst, c.dst_port));
    EXPECT_EQ(out.dump(), ordered_json({{"success", false}, {"error", c.error}}).dump())
        << c.operation << " " << c.src_port << " " << c.dst_port;
  }
  EXPECT_EQ(window.stack().count(), steps);
  // Nothing changed: the one wire is still there.
  EXPECT_EQ(port(text, "parameters", 1)["connections"].dump(),
            R"([{"node_id":)" + std::to_string(floor) + R"(,"port_name":"result"}])");
  EXPECT_FALSE(port(text, "parameters", 0)["has_connection"]);
}

TEST_F(GraphApiEditTest, DataWiresFanOutAndReplaceAnInputsWireUndoably) {
  const int floor = place("default.math.floor");
  const int other = place("default.math.floor");
  const int text = place("default.text.concatenate");
  ASSERT_EQ(connect(floor, "result", text, "A").dump(), R"({"success":true})");
  // An integer output into a text input: the input takes the output's type.
  EXPECT_EQ(port(text, "parameters", 0)["type"], "int");
  // An output may feed several inputs, so this second wire leaves the first in place.
  ASSERT_EQ(connect(floor, "result", text, "B")["success"], true);
  EXPECT_EQ(port(floor, "outputs", 0)["connections"].size(), 2u);

  // A data input holds one wire. Connecting `other` to "A" pushes out the wire from `floor`, which
  // keeps its wire to "B".
  ASSERT_EQ(connect(other, "result", text, "A")["success"], true);
  EXPECT_EQ(port(text, "parameters", 0)["connections"].dump(),
            R"([{"node_id":)" + std::to_string(other) + R"(,"port_name":"result"}])");
  EXPECT_EQ(port(floor, "outputs", 0)["connections"].dump(),
            R"([{"node_id":)" + std::to_string(text) + R"(,"port_name":"B"}])");

  // The same pair again: still one wire, and no new step.
  const int steps = window.stack().count();
  // Repeating an existing wire reports success, unlike the pairs the canvas refuses, so a caller
  // can send the same request twice without harm.
  ASSERT_EQ(connect(other, "result", text, "A")["success"], true);
  EXPECT_EQ(window.stack().count(), steps);
  EXPECT_EQ(port(other, "outputs", 0)["connections"].size(), 1u);

  // The user's undo takes the replacement back and restores the old wire.
  window.stack().undo();
  // The repeated call pushed nothing, so the top step was still the replacement. One undo both
  // removes the new wire and restores the old one, which means the two changes share a step.
  EXPECT_EQ(port(text, "parameters", 0)["connections"].dump(),
            R"([{"node_id":)" + std::to_string(floor) + R"(,"port_name":"result"}])");
  EXPECT_FALSE(port(other, "outputs", 0)["has_connection"]);
  window.stack().redo();
  EXPECT_EQ(port(text, "parameters", 0)["connections"][0]["node_id"], other);
}

TEST_F(GraphApiEditTest, ExecutionWiresAndAliasesInAnyLetterCase) {
  const int first = place("default.debug.print");
  const int second = place("default.debug.print");
  const int third = place("default.debug.print");
  // Between them the calls in this test use main_exit, exec_out and exit for one port and entry,
  // exec_in and main_entry for the other, in mixed letter case.
  ASSERT_EQ(connect(begin, "Main_Exit", first, "ENTRY")["success"], true);
  // A main exit takes one wire: the new one replaces it.
  ASSERT_EQ(connect(begin, "EXEC_OUT", second, "Exec_In")["success"], true);
  EXPECT_FALSE(info(first).contains("main_entry_connections"));
  // A main entry takes several.
  ASSERT_EQ(connect(first, "exit", third, "main_entry")["success"], true);
  ASSERT_EQ(connect(second, "exit", third, "main_entry")["success"], true);
  // The entry lists its wires in the order they were made: first, then second.
  EXPECT_EQ(info(third)["main_entry_connections"].dump(),
            R"([{"node_id":)" + std::to_string(first) + R"(,"port_name":"main_exit"},{"node_id":)" +
                std::to_string(second) + R"(,"port_name":"main_exit"}])");
}

TEST_F(GraphApiEditTest, APortNamedLikeAnAliasWinsOverTheAlias) {
  ordered_json def = catalogue_definition("default.flow_control.brevak");
  // The renamed data-side output now clashes with the alias for the main exit, and the lookup has
  // to try real port names before aliases.
  def["outputs"][0]["name"] = "exit";  // the "True" branch output
  const int branch = make(def);
  const int print = place("default.debug.print");
  ASSERT_EQ(connect(branch, "exit", print, "entry")["success"], true);
  // The recorded name tells the two apart: a wire leaving the node's main exit would read
  // "main_exit" here.
  EXPECT_EQ(info(print)["main_entry_connections"].dump(),
            R"([{"node_id":)" + std::to_string(branch) + R"(,"port_name":"exit"}])");
}

TEST_F(GraphApiEditTest, DisconnectFindsTheWireFromEitherEndAndIsUndoable) {
  const int floor = place("default.math.floor");
  const int text = place("default.text.concatenate");
  ASSERT_EQ(connect(floor, "result", text, "B")["success"], true);
  // The ends are given the wrong way round, with the input's node as source, and the wire is still
  // found.
  EXPECT_EQ(disconnect(text, "B", floor, "result").dump(), R"({"success":true})");
  EXPECT_FALSE(port(floor, "outputs", 0)["has_connection"]);
  EXPECT_FALSE(port(text, "parameters", 1)["has_connection"]);
  // Checks the grid's own list too, since both port records could look empty while the connection
  // object lived on.
  EXPECT_TRUE(api._grid()->connections().empty());
  window.stack().undo();
  EXPECT_EQ(port(text, "parameters", 1)["connections"][0]["node_id"], floor);
  window.stack().redo();
  EXPECT_FALSE(port(text, "parameters", 1)["has_connection"]);
}

// ---- placing, moving, deleting -----------------------------------------------------------

TEST_F(GraphApiEditTest, PlaceNodeNeedsTheExactCatalogueType) {
  const int steps = window.stack().count();
  // The catalogue key is "default.math.addition". The near misses lack the leading part, differ in
  // one capital letter, give the bare display name, or are empty; there is no fuzzy matching and
  // no fallback.
  for (const char* type : {"math.addition", "default.math.Addition", "Addition", ""}) {
    const ordered_json out = call("place_node", {{"node_type", type}, {"x", 0}, {"y", 0}});
    EXPECT_EQ(out.dump(), ordered_json({{"success", false}, {"error", std::string("Node type '") + type +
                                                                          "' not found"}})
                              .dump());
  }
  EXPECT_EQ(window.stack().count(), steps);
  EXPECT_EQ(call("list_canvas_nodes")["nodes"].size(), 1u);
}

TEST_F(GraphApiEditTest, PlacedNodesAreDescribedAndUndoable) {
  // Kept to prove that placing two nodes writes nothing, such as an id or a position, back into
  // the shared definition.
  const ordered_json catalogue_before = catalogue_definition("default.math.addition");
  const ordered_json placed = call("place_node", {{"node_type", "default.math.addition"}, {"x", 5}, {"y", 7.5}});
  const int first = placed["node_id"];
  // place_node answers with the full get_node_info record, "success" included, so a caller needn't
  // ask again.
  EXPECT_EQ(placed, info(first));
  EXPECT_EQ(placed["x"], 5.0);
  EXPECT_EQ(placed["y"], 7.5);
  const int second = place("default.math.addition");
  EXPECT_GT(second, first);
  EXPECT_EQ(catalogue_definition("default.math.addition"), catalogue_before);
  // index() is the position of the next step to redo, so the step done last sits one before it.
  EXPECT_EQ(window.stack().text(window.stack().index() - 1), QStringLiteral("Add node 'Addition'"));

  window.stack().undo();
  EXPECT_EQ(info(second)["error"], "Node " + std::to_string(second) + " not found");
  window.stack().redo();
  // Redo brings the node back under the same id, so ids a caller already holds stay valid.
  EXPECT_EQ(info(second)["node_id"], second);
}

TEST_F(GraphApiEditTest, PlaceNodeGivesADefinitionWithoutFieldsAnEmptyList) {
  // This handle leads to the live catalogue that place_node searches, so the entry pushed below
  // becomes placeable at once. Its own type name keeps it apart from the real Floor.
  DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  ordered_json bare = catalogue_definition("default.math.floor");
  bare.erase("fields");
  bare["type"] = "custom.probe.bare_floor";
  (*catalogue)["nodes"].push_back(bare);
  // The probe entry is taken out again right after this call, before any ASSERT: a fatal failure
  // returns from the test and would leave the entry for the tests that follow. The erase drops the
  // last element, so nothing else may be appended in between.
  const ordered_json out = call("place_node", {{"node_type", "custom.probe.bare_floor"}, {"x", 0}, {"y", 0}});
  (*catalogue)["nodes"].erase((*catalogue)["nodes"].size() - 1);
  ASSERT_EQ(out["success"], true) << out.dump();
  // The record keeps its "fields" key, as an empty array, even though the definition had none.
  EXPECT_EQ(out["fields"], ordered_json::array());
  EXPECT_FALSE(catalogue_definition("default.math.floor").contains("custom"));
}

TEST_F(GraphApiEditTest, MoveNodeMovesTheItemAsOneUndoStep) {
  const int floor = place("default.math.floor", 10, 20);
  const auto* item = graph_api_detail::node_item(*node(floor));
  ASSERT_TRUE(item);
  EXPECT_EQ(call("move_node", {{"node_id", floor}, {"x", 150.5}, {"y", -30}}).dump(), R"({"success":true})");
  EXPECT_EQ(item->pos(), QPointF(150.5, -30));
  EXPECT_EQ(info(floor)["x"], 150.5);
  const int steps = window.stack().count();
  // Moving a node to where it already stands succeeds without adding a step.
  EXPECT_EQ(call("move_node", {{"node_id", floor}, {"x", 150.5}, {"y", -30}})["success"], true);
  EXPECT_EQ(window.stack().count(), steps);  // no move, no step
  window.stack().undo();
  // Since the repeated move added no step, a single undo takes back the real move and returns the
  // item to where it was placed.
  EXPECT_EQ(item->pos(), QPointF(10, 20));

  EXPECT_EQ(call("move_node", {{"node_id", 77}, {"x", 0}, {"y", 0}}).dump(),
            R"({"success":false,"error":"Node 77 not found"})");
  // Moving and deleting look on the selected tab as well, so neither can change a node the user
  // isn't looking at.
  window.add_new_tab(QStringLiteral("Other"));
  EXPECT_EQ(call("move_node", {{"node_id", floor}, {"x", 0}, {"y", 0}})["error"],
            "Node " + std::to_string(floor) + " not found");
  EXPECT_EQ(call("delete_node", {{"node_id", floor}})["error"], "Node " + std::to_string(floor) + " not found");
}

TEST_F(GraphApiEditTest, DeleteNodeTakesItsWiresAndUndoBringsBothBack) {
  const int floor = place("default.math.floor");
  const int first = place("default.text.concatenate");
  const int second = place("default.text.concatenate");
  // Two wires to two different nodes, so the deletion has to clean up more than one neighbour.
  ASSERT_EQ(connect(floor, "result", first, "A")["success"], true);
  ASSERT_EQ(connect(floor, "result", second, "B")["success"], true);

  EXPECT_EQ(call("delete_node", {{"node_id", floor}}).dump(), R"({"success":true})");
  EXPECT_FALSE(port(first, "parameters", 0)["has_connection"]);
  EXPECT_FALSE(port(second, "parameters", 1)["has_connection"]);
  EXPECT_EQ(info(floor).dump(), R"({"success":false,"error":"Node )" + std::to_string(floor) + R"( not found"})");
  EXPECT_EQ(call("delete_node", {{"node_id", floor}}).dump(),
            R"({"success":false,"error":"Node )" + std::to_string(floor) + R"( not found"})");

  window.stack().undo();
  // One undo restores the node under its old id together with both wires; the user never passes
  // through a state with the node back but unwired.
  EXPECT_EQ(port(floor, "outputs", 0)["connections"].size(), 2u);
  EXPECT_EQ(port(first, "parameters", 0)["connections"][0]["node_id"], floor);
  window.stack().redo();
  EXPECT_FALSE(node(floor));
  // Handing out the deleted id again would let an undo bring back a node whose id is already
  // taken.
  EXPECT_GT(place("default.math.floor"), second);  // the deleted id is not handed out again
}

// ---- the test interface's slots share the same steps ---------------------------------------

TEST_F(GraphApiEditTest, TestSlotsWireOnTheSelectedTabOnlyTheWireOneUndoStep) {
  const int floor = place("default.math.floor");
  const int text = place("default.text.concatenate");
  // Runs one slot by name and returns its answer. The result is read from the request as soon as
  // call() returns, so a slot has to fill it in before returning.
  auto slot = [&](const char* name, const ordered_json& members) {
    auto request = std::make_shared<TestRequest>(members);
    EXPECT_TRUE(testing::EditorAutomation(window).call(name, request));
    return request->result;
  };
  // Counted after both nodes are placed, so the difference below is the wire's alone.
  const int steps = window.stack().count();
  EXPECT_EQ(slot("_test_api_connect_ports", wire_args(floor, "result", text, "A")).dump(), R"({"success":true})");
  // A driver's wire is one step of the editor's undo, with what it sets off;
  // taking it off again is none.
  EXPECT_EQ(window.stack().count(), steps + 1);
  EXPECT_TRUE(port(text, "parameters", 0)["has_connection"]);
  EXPECT_EQ(slot("_test_api_disconnect_ports", wire_args(floor, "result", text, "A")).dump(), R"({"success":true})");
  // The second removal finds nothing. The slot's error names the ports, unlike the fixed text that
  // disconnect_ports gives, so the two messages can't be swapped.
  EXPECT_EQ(slot("_test_api_disconnect_ports", wire_args(floor, "result", text, "A")).dump(),
            R"({"success":false,"error":"No connection found from 'result' to 'A'"})");
  window.add_new_tab(QStringLiteral("Other"));
  // Both ids are still valid on the first tab; the slot refuses them because it looks on the
  // selected one, as the named operations do.
  EXPECT_EQ(slot("_test_api_connect_ports", wire_args(floor, "result", text, "A")).dump(),
            R"({"success":false,"error":"Source or destination node not found"})");
}

}  // namespace
}  // namespace quorvel::ui
