// The graph interface's parameter, field, variable and tab operations, driven
// by name on a real main window.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QUndoStack>
#include <string>

#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ai/graph_api.h"
#include "ui/shell/main_window.h"
#include "test_support.h"
#include "ui/shell/tab_widget.h"
#include "ui/sidebar/sidebar_theme.h"
#include "ui/sidebar/sidebar_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

// Builds a parameter or output definition that is editable and accepts just its own type. The
// extra keys are merged last, so they can replace a default as well as add to it: the output "out"
// turns editable to false this way.
json port(const std::string &name, const std::string &type,
          json extra = json::object()) {
  json def = {{"name", name},
              {"type", type},
              {"authorized_types", json::array({type})},
              {"editable", true}};
  for (auto &[key, value] : extra.items())
    def[key] = value;
  return def;
}

// The type is JSON rather than text because a dropdown describes itself with an object that also
// holds its options, while "int" or "button" is a plain string.
json field(const std::string &name, json type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"display_name", name}};
  for (auto &[key, value] : extra.items())
    def[key] = value;
  return def;
}

// One node with a parameter of each converting kind, an output and fields.
json values_node() {
  // The starting values matter to the tests: "n" starts at 7 from its editable_default, "flag" at
  // false, "many" at an empty array, the field "count" at 1 and "mode" at its first option, "a".
  // "n" has to stay the first parameter, since one test reads it by position 0.
  return {{"id", "values_node"},
          {"name", "Values"},
          {"type", "default.testing.values_node"},
          {"main_input", true},
          {"main_output", true},
          {"parameters",
           {port("n", "int", {{"editable_default", 7}}), port("flag", "bool"),
            port("text", "string"),
            port("many", "int", {{"data_structure", "array"}})}},
          {"fields",
           {field("count", "int", {{"default", 1}}),
            field("mode", {{"type", "dropdown"}, {"options", {"a", "b"}}}),
            field("go", "button")}},
          {"outputs", {port("out", "int", {{"editable", false}})}}};
}

// Gives each test its own window and interface, with helpers that drive tools by name and read the
// result back from the nodes, ports and tabs themselves. Where Python objects are touched, the
// helpers take the interpreter lock, so the test bodies need not.
class GraphApiValuesTest : public ::testing::Test {
protected:
  // Goes through the lookup by name, so the checks on declared arguments apply to these calls as
  // they do for any named tool.
  json call(const std::string &name, json args = json::object()) {
    return api.call(name, args);
  }
  // Puts the node straight on the current tab's graph without a tool call. Tests that watch the
  // undo stack read its count after this, so that the placing cannot blur the comparison.
  std::shared_ptr<NodeLogic> place(const json &definition) {
    return api._grid()->create_node(definition, 10, 20);
  }
  // Hook calls of the node's behaviour object, as ('param'|'field', name).
  py::list watch(const std::shared_ptr<NodeLogic> &node) {
    py::gil_scoped_acquire gil;
    py::dict scope;
    // The list has to be in the scope before the script's methods run, because they look up
    // "events" as a global name. The scope serves as both globals and locals, so names the script
    // imports or defines are visible inside those methods too.
    scope["events"] = py::list();
    py::exec(R"(
import Quorvel._quorvel
from Quorvel.managers.node_manager import NodeManager

class Watcher(NodeManager):
    def on_parameter_value_changed(self, port):
        events.append(('param', port.name))
    def on_field_value_changed(self, changed):
        events.append(('field', changed.name))
)",
             scope, scope);
    // The watcher takes the place of the node's behaviour object, so calls to these two hooks are
    // recorded from here on and not before.
    node->set_node_manager(scope["Watcher"](py::arg("node") = py::cast(node)));
    // This is the very list the hooks append to, not a snapshot: a test can hold it and look at it
    // after later calls.
    return scope["events"];
  }
  // Python's repr gives one line to compare, such as [('field', 'mode')], which shows both the
  // kinds and the order of the calls.
  std::string events_text(const py::list &events) {
    py::gil_scoped_acquire gil;
    return py::repr(events).cast<std::string>();
  }
  // Reads the value the port really holds, as a check apart from what a tool reports.
  json value_of(const std::shared_ptr<PortLogic> &port) {
    py::gil_scoped_acquire gil;
    return port->var_type()->json_value();
  }
  // The closing "+" tab is part of the list, so expected labels end with it.
  std::vector<std::string> tab_labels() {
    std::vector<std::string> labels;
    for (int i = 0; i < window.tab_widget()->count(); ++i)
      labels.push_back(window.tab_widget()->tabText(i).toStdString());
    return labels;
  }
  std::string current_label() {
    return window.tab_widget()
        ->tabText(window.tab_widget()->currentIndex())
        .toStdString();
  }

  // Declared first because the interface below is built from its address and must be gone before
  // the window is.
  MainWindow window;
  GraphAPI api{&window};
};

// Keeps "success" before "error"; most callers compare dumped text, where the order of the keys
// counts.
json failure(const std::string &text) {
  return {{"success", false}, {"error", text}};
}

// ---- parameters --------------------------------------------------------------

TEST_F(GraphApiValuesTest, SetParameterReportsTheConvertedValue) {
  auto node = place(values_node());
  const int id = node->id_in_grid;
  struct Case {
    const char *param;
    json value;
    json actual;
  };
  // The rows show conversion, not plain storing: 3.9 is cut to 3 and not rounded to 4, the text
  // "false" becomes false although it is not empty, and the number 5 becomes the text "5". They
  // run in turn on one node, so each row starts from the value the row before left.
  const Case cases[] = {
      {"n", "42", 42},
      {"n", 3.9, 3},
      {"flag", "On", true},
      {"flag", "false", false},
      {"flag", 1, true},
      {"text", 5, "5"},
  };
  for (const auto &c : cases) {
    const json out = call("set_parameter",
                          {{"node_id", id}, {"param_name", c.param}, {"value", c.value}});
    EXPECT_EQ(out.dump(), json({{"success", true}, {"actual_value", c.actual}}).dump())
        << c.param << " " << c.value.dump();
    // The reply alone could claim a conversion that never reached the port, so the stored value is
    // compared too.
    EXPECT_EQ(value_of(node->get_parameter_by_name(c.param)), c.actual);
  }
}

TEST_F(GraphApiValuesTest, SetParameterFailuresChangeNothing) {
  auto node = place(values_node());
  const int id = node->id_in_grid;
  // Taken after the node is placed; refused calls must leave this count as it is.
  const int steps = window.stack().count();
  struct Case {
    int node_id;
    const char *param;
    json expected;
  };
  // "out" is an output and "count" a field, so neither is found as a parameter. "N" shows that the
  // letter case of a name counts. The last row fails on the node before the parameter name
  // matters.
  const Case cases[] = {
      {id, "out", failure("Parameter 'out' not found on node 'Values'")},
      {id, "N", failure("Parameter 'N' not found on node 'Values'")},
      {id, "count", failure("Parameter 'count' not found on node 'Values'")},
      {id + 100, "n", failure("Node " + std::to_string(id + 100) + " not found")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call("set_parameter", {{"node_id", c.node_id}, {"param_name", c.param}, {"value", 1}}).dump(),
              c.expected.dump())
        << c.param;

  // A value the port would not keep is refused with the port and its type;
  // the value before stays.
  const Case refused[] = {
      {id, "n", failure("Parameter 'n' of type 'int' cannot take the value 'not a number': invalid literal for "
                        "int() with base 10: 'not a number'")},
      {id, "n", failure("Parameter 'n' of type 'int' cannot take the value None: int() argument must be a string, "
                        "a bytes-like object or a real number, not 'NoneType'")},
      {id, "many", failure("Parameter 'many' of type 'int' (array) has no value editor: only a wire can give it a "
                           "value, so [1, '2'] would be lost")},
      {id, "flag", failure("Parameter 'flag' of type 'bool' takes true or false, written true/false, 1/0, yes/no "
                           "or on/off, in any letter case: '' is none of them")},
      {id, "flag", failure("Parameter 'flag' of type 'bool' takes true or false, written true/false, 1/0, yes/no "
                           "or on/off, in any letter case: 'falsch' is none of them")},
  };
  // Entry i belongs to refused[i], so both arrays must keep the same length and order. The JSON
  // null appears in the message as Python's None, and the empty text is refused for "flag" instead
  // of being taken as false.
  const json values[] = {"not a number", nullptr, json::array({1, "2"}), "", "falsch"};
  for (size_t i = 0; i < std::size(refused); ++i)
    EXPECT_EQ(call("set_parameter", {{"node_id", id}, {"param_name", refused[i].param}, {"value", values[i]}}).dump(),
              refused[i].expected.dump());
  // Each port still has its starting value: 7 from the definition, an empty array, and false.
  EXPECT_EQ(value_of(node->get_parameter_by_name("n")), 7);
  EXPECT_EQ(value_of(node->get_parameter_by_name("many")), json::array());
  EXPECT_EQ(value_of(node->get_parameter_by_name("flag")), false);
  EXPECT_EQ(window.stack().count(), steps);
}

// A least value a definition declares (a pause is 0 s or more) holds for
// every such parameter of the catalogue: less is refused, naming the
// parameter and its least, as a number and as text; the least is taken.
TEST_F(GraphApiValuesTest, ParametersWithALeastValueRefuseLess) {
  const DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  // Counts the parameters really tested. Without it the test would pass with nothing checked if no
  // definition declared a minimum any more.
  int declared = 0;
  for (const auto &def : catalogue->at("nodes")) {
    for (const auto &param : def.value("parameters", json::array())) {
      if (!param.contains("minimum")) continue;
      ++declared;
      const std::string type = def.at("type").get<std::string>();
      const std::string name = param.at("name").get<std::string>();
      SCOPED_TRACE(type + " " + name);
      const json placed = call("place_node", {{"node_type", type}, {"x", 0.0}, {"y", 0.0}});
      ASSERT_EQ(placed["success"], true) << placed.dump();
      const double least = param.at("minimum").get<double>();
      // For a least value of 0 these are the number -5 and the text "-0.500000". The text form
      // shows that the limit is checked on the converted value, not only on JSON numbers.
      for (const json &below : {json(least - 5), json(std::to_string(least - 0.5))}) {
        const json refused = call("set_parameter", {{"node_id", placed["node_id"]}, {"param_name", name}, {"value", below}});
        EXPECT_EQ(refused["success"], false) << refused.dump();
        EXPECT_NE(refused.value("error", "").find("'" + name + "'"), std::string::npos) << refused.dump();
        // The limit is dumped from the definition itself, so the message must spell it the same
        // way, for example 0 rather than 0.0 where the catalogue has 0.
        EXPECT_NE(refused.value("error", "").find("it must be at least " + param.at("minimum").dump()),
                  std::string::npos)
            << refused.dump();
      }
      // The limit is inclusive, so the least value itself must go through.
      EXPECT_EQ(call("set_parameter", {{"node_id", placed["node_id"]}, {"param_name", name}, {"value", least}})["success"],
                true);
    }
  }
  EXPECT_GE(declared, 3);
}

TEST_F(GraphApiValuesTest, SetParameterTellsTheBehaviourAndWritesBackWiredOrNot) {
  auto source = place(values_node());
  auto node = place(values_node());
  {
    py::gil_scoped_acquire gil;
    // Wires the output of one node into "n" of the other, as a wired parameter must still accept a
    // value from the tool. The assertion after this block makes sure that the wire is really
    // there.
    auto wire = source->get_output_by_name("out")->set_connection(true);
    wire->connect_ports(node->get_parameter_by_name("n"));
  }
  ASSERT_TRUE(node->get_parameter_by_name("n")->has_connections());
  // Watching starts after the wiring, so the list holds only what the set call causes.
  py::list events = watch(node);
  const int steps = window.stack().count();
  const json out = call("set_parameter", {{"node_id", node->id_in_grid}, {"param_name", "n"}, {"value", 12}});
  EXPECT_EQ(out.dump(), R"({"success":true,"actual_value":12})");
  // Only the first event is fixed; further hook calls may follow it in the list.
  EXPECT_TRUE(events_text(events).starts_with("[('param', 'n')")) << events_text(events);
  // Writes the node's present state into its definition, where 12 must then stand as the default
  // of "n", the parameter at position 0.
  node->update_json();
  EXPECT_EQ(node->node_definition()["parameters"][0]["default"], 12);
  EXPECT_EQ(window.stack().count(), steps) << "no undo step";
}

// ---- fields --------------------------------------------------------------------

TEST_F(GraphApiValuesTest, InteractFieldOwnFailures) {
  auto node = place(values_node());
  const int id = node->id_in_grid;
  struct Case {
    json args;
    json expected;
  };
  // "n" is a parameter and so not found as a field, and "Count" misses by its letter case. A value
  // left out and a value of null are treated alike: both count as missing for a field that is not
  // a button.
  const Case cases[] = {
      {{{"node_id", id}, {"field_name", "n"}}, failure("Field 'n' not found on node 'Values'")},
      {{{"node_id", id}, {"field_name", "Count"}, {"value", 3}},
       failure("Field 'Count' not found on node 'Values'")},
      {{{"node_id", id}, {"field_name", "mode"}}, failure("Value required for field type 'dropdown'")},
      {{{"node_id", id}, {"field_name", "count"}, {"value", nullptr}},
       failure("Value required for field type 'int'")},
      {{{"node_id", id + 50}, {"field_name", "go"}}, failure("Node " + std::to_string(id + 50) + " not found")},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call("interact_field", c.args).dump(), c.expected.dump()) << c.args.dump();
  // The refused call without a value left the dropdown on its first option.
  EXPECT_EQ(node->get_field_by_name("mode")->get_current_value(), "a");
}

TEST_F(GraphApiValuesTest, InteractFieldSetsValuesAndPressesButtons) {
  auto node = place(values_node());
  const int id = node->id_in_grid;
  py::list events = watch(node);
  const int steps = window.stack().count();

  json out = call("interact_field", {{"node_id", id}, {"field_name", "mode"}, {"value", "b"}});
  EXPECT_EQ(out["success"], true) << out.dump();
  // The reply carries the full node information as it is after the change, equal to what a fresh
  // query for the same id gives.
  EXPECT_EQ(out["updated_node"], api._get_node_info_impl(id));
  EXPECT_EQ(node->get_field_by_name("mode")->get_current_value(), "b");
  // The default follows the current value.
  EXPECT_EQ(node->get_field_by_name("mode")->default_value(), "b");

  // Zero is a value; the value the field already shows is no change.
  out = call("interact_field", {{"node_id", id}, {"field_name", "count"}, {"value", 0}});
  EXPECT_EQ(out["success"], true) << out.dump();
  out = call("interact_field", {{"node_id", id}, {"field_name", "count"}, {"value", 0}});
  EXPECT_EQ(out["success"], true) << out.dump();
  EXPECT_EQ(node->get_field_by_name("count")->get_current_value(), 0);

  // A button is pressed; a value given with it means nothing.
  out = call("interact_field", {{"node_id", id}, {"field_name", "go"}, {"value", "ignored"}});
  EXPECT_EQ(out["success"], true) << out.dump();
  // Four calls leave three events. Setting "count" to 0 twice is recorded once, since the second
  // call changes nothing, while the button reports its press without any value changing.
  EXPECT_EQ(events_text(events), "[('field', 'mode'), ('field', 'count'), ('field', 'go')]");
  EXPECT_EQ(window.stack().count(), steps) << "no undo step";
}

TEST_F(GraphApiValuesTest, ButtonThatAddsAPortShowsItInTheUpdatedNode) {
  auto nodes = DataManager::get_data(data_keys::NODES);
  // Copies the definition out of the catalogue. It stays null if no entry has the wanted type,
  // which the assertion below catches before the node is placed.
  json make;
  for (const auto &d : nodes->at("nodes"))
    if (d.value("type", "") == "default.containers.make")
      make = d;
  ASSERT_FALSE(make.is_null());
  auto node = place(make);
  const size_t before = node->get_all_parameters().size();
  // "Add" is the name of a button field on this node, so no value is needed.
  const json out = call("interact_field", {{"node_id", node->id_in_grid}, {"field_name", "Add"}});
  ASSERT_EQ(out["success"], true) << out.dump();
  ASSERT_EQ(node->get_all_parameters().size(), before + 1);
  const json &parameters = out["updated_node"]["parameters"];
  // The new port is appended at the end, and the reply must be built after the press, or its last
  // parameter would still be the old one.
  EXPECT_EQ(parameters.back()["name"], node->get_all_parameters().back()->name());
}

// ---- variables -----------------------------------------------------------------

TEST_F(GraphApiValuesTest, CreateAndListVariables) {
  // A fresh window has no variables, which the exact list further down depends on.
  EXPECT_EQ(call("list_variables").dump(), R"({"success":true,"variables":[]})");
  // Creating a variable adds a row to the sidebar and also places a node for it on the current
  // tab, whose id is in the reply. With is_get left out the node is a GET node, and with
  // data_structure left out the structure is "single".
  const json get = call("create_variable", {{"name", "counter"}, {"var_type", "int"}, {"default_value", 5}});
  ASSERT_EQ(get["success"], true) << get.dump();
  const json set = call("create_variable",
                        {{"name", "names"}, {"var_type", "string"}, {"data_structure", "array"},
                         {"is_get", false}, {"x", 40.0}, {"y", -8.5}});
  ASSERT_EQ(set["success"], true) << set.dump();
  // Rows come in the order they were made. The array variable was given no default, so its value
  // is an empty array and not null.
  EXPECT_EQ(call("list_variables").dump(),
            json({{"success", true},
                  {"variables",
                   {{{"name", "counter"}, {"type", "int"}, {"structure", "single"}, {"value", 5}},
                    {{"name", "names"}, {"type", "string"}, {"structure", "array"}, {"value", json::array()}}}}})
                .dump());

  auto get_node = api._grid()->find_node(get["node_id"]);
  ASSERT_TRUE(get_node);
  EXPECT_EQ(get_node->node_type(), "default.mandatory.get");
  // A GET node offers the variable through its first output, named after it. A SET node takes the
  // value in its last parameter, which here must carry the array structure.
  EXPECT_EQ(get_node->get_all_outputs().front()->name(), "counter");
  auto set_node = api._grid()->find_node(set["node_id"]);
  ASSERT_TRUE(set_node);
  EXPECT_EQ(set_node->node_type(), "default.mandatory.set");
  EXPECT_EQ(set_node->get_all_parameters().back()->data_structure_str(), "array");
  ASSERT_TRUE(api._grid()->variable_nodes_of("names"));

  // Undo takes the node back; the row stays, as the sidebar's add does.
  window.stack().undo();
  // The SET node was placed last, so a single undo reaches it and not the GET node.
  EXPECT_FALSE(api._grid()->find_node(set["node_id"]));
  EXPECT_TRUE(window.sidebar_widget()->get_variable_by_name("names"));
}

TEST_F(GraphApiValuesTest, CreateVariableRefusalsLeaveNoRowAndNoNode) {
  ASSERT_EQ(call("create_variable", {{"name", "v"}, {"var_type", "int"}})["success"], true);
  // Taken with the node of "v" already placed, so the number must be the same after all the
  // refusals.
  const size_t nodes = api._grid()->node_count();
  struct Case {
    json args;
    std::string error_part;
  };
  // The byte positions count from 0: in "a\nb" the line break is at byte 1. A name of 257
  // characters is one over the limit of 256. The value 1e308 is still a finite number, yet too
  // large for a canvas position. The "list" in the third row is Python's name for the type of [1,
  // 2].
  const Case cases[] = {
      {{{"name", "v"}, {"var_type", "int"}}, "A variable named 'v' already exists."},
      {{{"name", "w"}, {"var_type", "int"}, {"data_structure", "tree"}}, "Unsupported data structure: tree"},
      {{{"name", "w"}, {"var_type", "int"}, {"default_value", {1, 2}}}, "list"},
      // The node that names it shows one line: no empty or multi-line name.
      {{{"name", ""}, {"var_type", "int"}}, "A variable name may not be empty"},
      {{{"name", "a\nb"}, {"var_type", "int"}}, "A variable name is one line of text: this one holds a control "
                                                "character (U+000A at byte 1)"},
      {{{"name", "tab\there"}, {"var_type", "int"}}, "(U+0009 at byte 3)"},
      {{{"name", std::string(257, 'n')}, {"var_type", "int"}}, "may have at most 256 characters"},
      {{{"name", "w"}, {"var_type", "int"}, {"x", 1e308}}, "'x' must be a position on the canvas"},
  };
  for (const auto &c : cases) {
    const json out = call("create_variable", c.args);
    EXPECT_EQ(out["success"], false) << c.args.dump();
    // Only a part of the message is compared, so its wording around that part may change.
    EXPECT_NE(out["error"].get<std::string>().find(c.error_part), std::string::npos) << out.dump();
  }
  // A request can fail after its name was accepted, for example on the position, so this also
  // shows that no half-made variable stays behind.
  EXPECT_EQ(window.sidebar_widget()->get_variable_names(), std::vector<std::string>{"v"});
  EXPECT_EQ(api._grid()->node_count(), nodes);
}

TEST_F(GraphApiValuesTest, CreateVariableWithAnUnknownType) {
  ASSERT_EQ(call("create_variable", {{"name", "Variable_0"}, {"var_type", "int"}})["success"], true);
  // A type the registry does not know makes a "dict" value, but no port
  // takes the caller's type text: the request fails as a whole.
  const size_t nodes = api._grid()->node_count();
  EXPECT_EQ(call("create_variable", {{"name", "odd"}, {"var_type", "no_such_type"}}).dump(),
            failure("Port type no_such_type was not found in port type config. Please add it.").dump());
  EXPECT_EQ(window.sidebar_widget()->get_variable_names(), std::vector<std::string>{"Variable_0"});
  EXPECT_EQ(api._grid()->node_count(), nodes);
  // The name "odd" is free again after the failure, and "dict" itself is a type that ports accept.
  EXPECT_EQ(call("create_variable", {{"name", "odd"}, {"var_type", "dict"}})["success"], true);
}

TEST_F(GraphApiValuesTest, DeleteVariableRemovesItsNodesOnEveryTabInOneStep) {
  ASSERT_EQ(call("create_variable", {{"name", "v"}, {"var_type", "int"}})["success"], true);
  ASSERT_EQ(call("create_variable", {{"name", "keep"}, {"var_type", "int"}})["success"], true);
  auto first = api._grid();
  ASSERT_EQ(call("create_tab", {{"name", "Other"}})["success"], true);
  // A new tab becomes the current one, so this is the graph of "Other", while first keeps pointing
  // to the tab before it.
  auto second = api._grid();
  // Puts a SET node for "v" on the second tab; the first tab has had its GET node since the
  // variable was created. The deletion therefore has one node to remove on each tab.
  const json placed = call("place_variable_node", {{"var_name", "v"}, {"is_get", false}, {"x", 5.0}, {"y", 6.0}});
  ASSERT_EQ(placed["success"], true) << placed.dump();
  ASSERT_TRUE(first->variable_nodes_of("v"));
  ASSERT_TRUE(second->variable_nodes_of("v"));
  const size_t first_nodes = first->node_count();
  const size_t second_nodes = second->node_count();

  EXPECT_EQ(call("delete_variable", {{"name", "v"}}).dump(), R"({"success":true})");
  EXPECT_FALSE(first->variable_nodes_of("v"));
  EXPECT_FALSE(second->variable_nodes_of("v"));
  EXPECT_EQ(first->node_count(), first_nodes - 1);
  EXPECT_EQ(second->node_count(), second_nodes - 1);
  EXPECT_EQ(window.sidebar_widget()->get_variable_names(), std::vector<std::string>{"keep"});
  // Only nodes of the deleted variable go; the other variable's node on the same tab stays.
  EXPECT_TRUE(first->variable_nodes_of("keep"));

  // One undo brings the nodes back on both tabs with their variable.
  window.stack().undo();
  EXPECT_EQ(first->node_count(), first_nodes);
  EXPECT_EQ(second->node_count(), second_nodes);
  // The node comes back under its old id, so an id a caller still holds is valid again after the
  // undo.
  EXPECT_TRUE(second->find_node(placed["node_id"]));
  EXPECT_TRUE(window.sidebar_widget()->get_variable_by_name("v"));

  EXPECT_EQ(call("delete_variable", {{"name", "x"}}).dump(), failure("Variable 'x' not found").dump());
}

TEST_F(GraphApiValuesTest, PlaceVariableNodeTakesTypeAndStructureFromTheRow) {
  ASSERT_EQ(call("create_variable", {{"name", "items"}, {"var_type", "float"}, {"data_structure", "array"},
                                     {"default_value", {1.5}}})["success"],
            true);
  // The call names neither a type nor a structure, so "float" and "array" on the output can only
  // have come from the variable's row.
  const json out = call("place_variable_node", {{"var_name", "items"}, {"is_get", true}, {"x", 100.0}, {"y", 50.0}});
  ASSERT_EQ(out["success"], true) << out.dump();
  auto node = api._grid()->find_node(out["node_id"]);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->node_type(), "default.mandatory.get");
  const auto output = node->get_all_outputs().front();
  EXPECT_EQ(output->type_str(), "float");
  EXPECT_EQ(output->data_structure_str(), "array");

  EXPECT_EQ(call("place_variable_node", {{"var_name", "y"}, {"is_get", true}, {"x", 0.0}, {"y", 0.0}}).dump(),
            failure("Variable 'y' not found").dump());
  // Variable names are matched by exact letter case: "items" exists, "Items" does not.
  EXPECT_EQ(call("place_variable_node", {{"var_name", "Items"}, {"is_get", true}, {"x", 0.0}, {"y", 0.0}}).dump(),
            failure("Variable 'Items' not found").dump());
}

// Whatever type the sidebar offers, the variable made of it comes back from
// its project: made through the route, saved, loaded and saved again, the
// two files are the same bytes and every row is back with its type.
TEST_F(GraphApiValuesTest, AVariableOfEveryOfferedTypeComesBackFromItsProject) {
  testing::TempDir tmp;
  std::vector<std::string> names;
  for (const QString &offered : sidebar::offered_types()) {
    const std::string type = offered.toStdString();
    // The prefix and the type give each variable a name of its own, and the order of this list is
    // the order expected after loading.
    names.push_back("v_" + type);
    ASSERT_EQ(call("create_variable", {{"name", names.back()}, {"var_type", type}})["success"], true) << type;
  }
  ASSERT_FALSE(names.empty());
  // Reads the types from the rows present at the moment of the call, so the same function serves
  // before the save and after the load.
  const auto types = [&] {
    std::vector<std::string> found;
    for (const auto &name : window.sidebar_widget()->get_variable_names())
      found.push_back(window.sidebar_widget()->get_variable_by_name(name)->var_type()->get_type_str());
    return found;
  };
  const std::vector<std::string> made = types();
  // One name in two folders: the project is named after its file.
  const auto first = tmp.path() / "project.qvl";
  std::filesystem::create_directory(tmp.path() / "again");
  const auto second = tmp.path() / "again" / "project.qvl";
  ASSERT_EQ(call("save_project", {{"path", first.string()}})["success"], true);
  // Emptying the workspace first means that the rows found later can only come from the file.
  ASSERT_EQ(call("clear_workspace")["success"], true);
  ASSERT_EQ(call("load_project", {{"path", first.string()}}).dump(), R"({"success":true})");
  // Compared as a list, so the order of the rows has to survive as well as their names.
  EXPECT_EQ(window.sidebar_widget()->get_variable_names(), names);
  EXPECT_EQ(types(), made);
  ASSERT_EQ(call("save_project", {{"path", second.string()}})["success"], true);
  // The files are compared inside EXPECT_TRUE, so a mismatch prints the short message and not both
  // projects.
  EXPECT_TRUE(testing::read_text(second) == testing::read_text(first)) << "the second save differs";
}

// ---- tabs ------------------------------------------------------------------------

TEST_F(GraphApiValuesTest, CreateSwitchAndRenameTabs) {
  const size_t begin_nodes = api._grid()->node_count();
  EXPECT_EQ(call("list_tabs").dump(),
            json({{"success", true},
                  {"tabs", {{{"index", 0}, {"name", "Group 1"}, {"node_count", begin_nodes}, {"is_active", true}}}}})
                .dump());
  // An empty name is not an error here: the tab gets a made-up one, "Group 2" for the second tab.
  // The index in the reply is its position, counted from 0.
  EXPECT_EQ(call("create_tab", {{"name", ""}}).dump(), R"({"success":true,"tab_index":1})");
  EXPECT_EQ(current_label(), "Group 2");
  EXPECT_EQ(api._grid()->name(), "Group 2");
  EXPECT_EQ(call("create_tab", {{"name", "Work"}}).dump(), R"({"success":true,"tab_index":2})");
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Group 1", "Group 2", "Work", "+"}));

  struct Switch {
    json target;
    json expected;
    std::string current;
  };
  // The rows build on each other. A failed switch must leave the tab the row before had selected,
  // which is why the failures after "0" still expect "Group 1". Names are matched by exact case,
  // so "work" does not find "Work".
  const Switch switches[] = {
      {0, {{"success", true}}, "Group 1"},
      {"Work", {{"success", true}}, "Work"},
      // The tool table asks for a text: an index comes as its digits.
      {"0", {{"success", true}}, "Group 1"},
      {"work", failure("Tab 'work' not found"), "Group 1"},
      {7, failure("Tab '7' not found"), "Group 1"},
      {"7", failure("Tab '7' not found"), "Group 1"},
      {-1, failure("Tab '-1' not found"), "Group 1"},
      {1, {{"success", true}}, "Group 2"},
  };
  for (const auto &s : switches) {
    EXPECT_EQ(call("switch_tab", {{"name_or_index", s.target}}).dump(), s.expected.dump()) << s.target.dump();
    // The label in the tab bar and the graph the interface works on are separate pieces of state,
    // so both are checked after each switch.
    EXPECT_EQ(current_label(), s.current) << s.target.dump();
    EXPECT_EQ(api._grid()->name(), s.current) << s.target.dump();
  }

  // The "+" tab's position opens a new tab and selects it.
  EXPECT_EQ(call("switch_tab", {{"name_or_index", 3}}).dump(), R"({"success":true})");
  // The new tab takes the place of "+" at index 3 and is named for being the fourth, although
  // "Work" is no "Group" name.
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Group 1", "Group 2", "Work", "Group 4", "+"}));
  EXPECT_EQ(current_label(), "Group 4");

  struct Rename {
    int index;
    std::string name;
    json expected;
  };
  // The order counts: "Main" is taken only because the first row used it. Index 4 is the "+" tab,
  // which cannot be renamed and is reported as not found, just like 9 past the end. Giving a tab
  // the name it already has succeeds, so a tab does not clash with itself.
  const Rename renames[] = {
      {0, "Main", {{"success", true}}},
      {1, "Main", failure("A tab named 'Main' already exists.")},
      {1, "", failure("A tab name cannot be empty.")},
      {1, "+", failure("A tab cannot be named '+'.")},
      {4, "Plus", failure("Tab '4' not found")},
      {9, "Far", failure("Tab '9' not found")},
      {2, "Work", {{"success", true}}},
  };
  for (const auto &r : renames)
    EXPECT_EQ(call("rename_tab", {{"index", r.index}, {"new_name", r.name}}).dump(), r.expected.dump())
        << r.index << " " << r.name;
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Main", "Group 2", "Work", "Group 4", "+"}));
  // One name: the one compiles and saves both use.
  EXPECT_EQ(window.get_all_grids()[0]->name(), "Main");
  EXPECT_EQ(call("list_tabs")["tabs"][0]["name"], "Main");
  // Creating a tab follows the same rules for taken and reserved names as renaming; only the empty
  // name is treated differently.
  EXPECT_EQ(call("create_tab", {{"name", "Main"}}).dump(), failure("A tab named 'Main' already exists.").dump());
  EXPECT_EQ(call("create_tab", {{"name", "+"}}).dump(), failure("A tab cannot be named '+'.").dump());
}

TEST_F(GraphApiValuesTest, CloseTabSelectsItsLeftNeighbour) {
  ASSERT_EQ(call("create_tab", {{"name", "B"}})["success"], true);
  ASSERT_EQ(call("create_tab", {{"name", "C"}})["success"], true);
  ASSERT_EQ(call("switch_tab", {{"name_or_index", "B"}})["success"], true);
  // The tabs are "Group 1", "B", "C" and the selected "B" is closed. The selection goes to index 0
  // on its left, not to "C", which moves into index 1.
  EXPECT_EQ(call("close_tab", {{"index", 1}}).dump(), R"({"success":true})");
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"Group 1", "C", "+"}));
  EXPECT_EQ(current_label(), "Group 1");
  EXPECT_EQ(api._grid()->name(), "Group 1");

  // Closing the selected first tab selects the tab that moves into its place.
  EXPECT_EQ(call("close_tab", {{"index", 0}}).dump(), R"({"success":true})");
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"C", "+"}));
  EXPECT_EQ(api._grid()->name(), "C");

  // Neither the "+" tab nor a position past the end closes.
  EXPECT_EQ(call("close_tab", {{"index", 1}}).dump(), failure("Tab '1' not found").dump());
  EXPECT_EQ(call("close_tab", {{"index", 5}}).dump(), failure("Tab '5' not found").dump());
  EXPECT_EQ(tab_labels(), (std::vector<std::string>{"C", "+"}));
}

TEST_F(GraphApiValuesTest, SwitchRightAfterACloseMovesTheCurrentCanvasToo) {
  ASSERT_EQ(call("create_tab", {{"name", "B"}})["success"], true);
  ASSERT_EQ(call("create_tab", {{"name", "C"}})["success"], true);
  ASSERT_EQ(call("close_tab", {{"index", 1}})["success"], true);
  // Pins the state the test depends on: right after a close the window is still in its closing
  // phase. A switch that relied only on the tab bar's selection signal would change the label here
  // but leave the old graph current.
  ASSERT_TRUE(window.closing_tabs()) << "the main window still ignores tab-bar selections";
  EXPECT_EQ(call("switch_tab", {{"name_or_index", 0}}).dump(), R"({"success":true})");
  EXPECT_EQ(current_label(), "Group 1");
  // The graph must have moved along with the label.
  EXPECT_EQ(api._grid()->name(), "Group 1");
  EXPECT_EQ(call("list_tabs")["tabs"][0]["is_active"], true);
}

// There is always a tab: closing the last one leaves a fresh "Group 1"
// with its Begin node, where the calls that need a canvas then work.
TEST_F(GraphApiValuesTest, ClosingTheLastTabLeavesAFreshTab) {
  // Marks the old tab with a node, so that a fresh tab can be told from the old one even though
  // both are called "Group 1".
  auto node = place(values_node());
  EXPECT_EQ(call("close_tab", {{"index", 0}}).dump(), R"({"success":true})");
  const json after = call("list_tabs");
  ASSERT_EQ(after["tabs"].size(), 1u) << after.dump();
  EXPECT_EQ(after["tabs"][0]["name"], "Group 1");
  EXPECT_EQ(after["tabs"][0]["is_active"], true);
  ASSERT_TRUE(api._grid());
  EXPECT_EQ(api._grid()->node_count(), 1u);
  // The marker node is gone, so the tab was replaced and not merely kept open.
  EXPECT_FALSE(api._grid()->find_node(node->id_in_grid));
  EXPECT_EQ(call("create_variable", {{"name", "v"}, {"var_type", "int"}})["success"], true);

  // Index 1 shows that the replacement tab counts as an ordinary first tab.
  EXPECT_EQ(call("create_tab", {{"name", "Fresh"}}).dump(), R"({"success":true,"tab_index":1})");
  const json tabs = call("list_tabs");
  ASSERT_EQ(tabs["tabs"].size(), 2u);
  EXPECT_EQ(tabs["tabs"][1]["name"], "Fresh");
  EXPECT_EQ(api._grid()->name(), "Fresh");
}

TEST_F(GraphApiValuesTest, UndoOfAStepOfAClosedTabTouchesNoOtherTab) {
  ASSERT_EQ(call("create_variable", {{"name", "v"}, {"var_type", "int"}})["success"], true);
  auto first = api._grid();
  ASSERT_EQ(call("create_tab", {{"name", "Doomed"}})["success"], true);
  // This step belongs to the tab about to be closed, and it lies below the closing itself on the
  // undo stack.
  ASSERT_EQ(call("place_variable_node", {{"var_name", "v"}, {"is_get", true}, {"x", 0.0}, {"y", 0.0}})["success"],
            true);
  ASSERT_EQ(call("close_tab", {{"index", 1}})["success"], true);
  // The first tab has its own GET node for "v", so an undo applied to the wrong graph would show
  // up in this count.
  const size_t nodes = first->node_count();
  // The closing is a step of its own: undo gives the tab back whole; the
  // tab's own steps then act on it (its GET node), never on another tab.
  window.stack().undo();
  ASSERT_EQ(call("list_tabs")["tabs"].size(), 2u);
  // After the undo the restored tab is the current one.
  auto doomed = api._grid();
  ASSERT_NE(doomed, first);
  EXPECT_TRUE(doomed->variable_nodes_of("v"));
  // The second undo takes back the placing of the GET node. It must find the restored tab's graph
  // and leave the first tab's node for the same variable alone.
  window.stack().undo();
  EXPECT_FALSE(doomed->variable_nodes_of("v"));
  EXPECT_EQ(first->node_count(), nodes);
  EXPECT_TRUE(first->variable_nodes_of("v"));
}

} // namespace
} // namespace quorvel::ui
