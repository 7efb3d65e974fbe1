// The test server's value, inspection and variable routes over real loopback
// HTTP, against a whole main window in test mode. A small custom node package
// (in the private home) gives ports and fields of every kind the routes
// describe.

#include <QTemporaryDir>
#include <QUndoStack>
#include <filesystem>
#include <fstream>

#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/py_json.h"
#include "qt_test_main.h"
#include "test_api_client.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/node_inspection.h"
#include "../ui/ui_test_support.h"
#include "ui/sidebar/sidebar_widget.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::test_api;

namespace {

// Two nodes chosen for the edge cases the routes describe. Probe has an ai_description on the
// node, on Count and on Times, an empty one on Note and none on Label; Go gives its type as an
// object instead of a name. The second node leaves out its description and both main pins, and its
// one parameter has no name. The tests below spell out the names, defaults and order used here, so
// a change here has to be made in their expected records too.
const char* kProbePackage = R"({"version": "1.0.0", "nodes": [
  {"id": 90001, "name": "Probe", "type": "probe.values", "category": "Tests",
   "description": "Probes values.", "ai_description": "Use with care.",
   "main_input": true, "main_output": true,
   "parameters": [
     {"name": "Count", "type": "int", "data_structure": "single", "authorized_types": ["int"],
      "editable": true, "ai_description": "How many times.", "default": 0},
     {"name": "Label", "type": "string", "data_structure": "single", "authorized_types": ["all"],
      "editable": true, "default": "hi"}],
   "fields": [
     {"name": "Times", "type": "int", "display_name": "Times", "default": 2, "ai_description": "Repeat count."},
     {"name": "Go", "type": {"type": "button", "button_text": "Go"}, "display_name": "Go", "default": ""},
     {"name": "Note", "type": "str", "display_name": "Note", "default": "n", "ai_description": ""}],
   "outputs": [
     {"name": "Result", "type": "int", "data_structure": "single", "authorized_types": ["int"], "default": 0}]},
  {"id": 90002, "name": "Unnamed ports", "type": "probe.unnamed",
   "parameters": [{"type": "int"}], "outputs": [{"name": "Out", "type": "int"}]}
]})";

// The port's value belongs to Python, so the interpreter lock is held both while it is fetched and
// while it is converted. What comes back is plain JSON, which the caller can compare without the
// lock.
json held_value(const PortLogic& port) {
  pybind11::gil_scoped_acquire gil;
  return from_python(port.get_value());
}

// The same for a sidebar variable, whose value sits on its type object and not on the variable
// itself.
json held_value(const Variable& variable) {
  pybind11::gil_scoped_acquire gil;
  return from_python(variable.var_type()->get_value());
}

// One POST and the whole answer it must get. The JSON type keeps its members in order and compares
// them in order, so `expected` has to list its members in the order the server writes them.
struct Case {
  const char* target;
  json body;
  int status;
  json expected;
};

}  // namespace

// Qt Test runs initTestCase once and init and cleanup around each test function. Every test
// therefore begins with a new window and canvas, and node ids from one test mean nothing in
// another. The tests read the models directly between requests, which is possible because the
// request helpers run the server's queue on this same thread and return only once the answer is
// there.
class TestingApiInspectTest : public QObject {
  Q_OBJECT

  TestModeWindow app;
  // Borrowed from `app`, which owns the window; it is valid from init until cleanup closes the
  // window.
  MainWindow* window = nullptr;
  // Id of the node a new canvas already holds, read afresh in init because the tests assume no
  // fixed number.
  int begin_id = -1;

  int port() const { return app.port(); }

  // Returns the new node's id, or -1 when the answer carries none. A refusal is only logged here,
  // so that the helper can return a value; a test that depends on the node checks the id itself.
  int place(const std::string& type, double x = 0) {
    const Answer placed = post(port(), "/api/nodes/place", json{{"type", type}, {"x", x}});
    if (placed.status != 200) qWarning("%s", placed.body.dump().c_str());
    return placed.body.value("node_id", -1);
  }

  // True only if the server accepted the wire. The main pins are called "entry" and "exit" in this
  // request, while the info route reports the same pins as "main_entry" and "main_exit".
  bool wire(int src, const char* src_port, int dst, const char* dst_port) {
    return post(port(), "/api/nodes/connect",
                json{{"src_node_id", src}, {"src_port_name", src_port}, {"dst_node_id", dst},
                     {"dst_port_name", dst_port}})
               .status == 200;
  }

  // The cases run in order on one window, so each sees what the earlier ones changed. A failed
  // check returns from this helper only: the remaining cases are skipped, but the calling test
  // goes on to its next statement.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const Answer answer = post(port(), c.target, c.body);
      const std::string where = std::string(c.target) + " " + c.body.dump() + " -> " + answer.body.dump();
      QVERIFY2(answer.status == c.status, where.c_str());
      QVERIFY2(answer.body == c.expected, where.c_str());
    }
  }

  // The exception record's first line.
  static std::string first_line(const Answer& answer) {
    // Without a line break, find returns npos and substr then yields the whole text; an answer
    // without an "error" member gives an empty string.
    const std::string error = answer.body.value("error", "");
    return error.substr(0, error.find('\n'));
  }

 private Q_SLOTS:
  void initTestCase() {
    const auto folder = quorvel::constants().USER_DATA_PATH / "custom_nodes";
    std::filesystem::create_directories(folder);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the reload below reads it.
    std::ofstream(folder / "probe_nodes.json") << kProbePackage;
    // The nodes become known under the prefix "custom.", so "probe.values" in the package is
    // placed as "custom.probe.values".
    DataManager::reload_nodes();
  }

  void init() {
    app.open();
    window = app.window.get();
    // The server pointer comes from a dynamic_cast and is null if the window has no server of that
    // type. Checking it here stops the test before port() goes through it.
    QVERIFY(app.server);
    begin_id = window->current_grid_view()->get_all_nodes().front()->id_in_grid;
  }

  // Qt Test calls this after a failed test as well, so the next init does not meet a window left
  // open.
  void cleanup() { app.close(); }

  void parameters_and_fields_take_values_and_name_what_is_missing() {
    const int probe = place("custom.probe.values");
    const int sequence = place("default.flow_control.sequence");
    const int fed = place("custom.probe.values");
    QVERIFY(probe >= 0 && sequence >= 0 && fed >= 0);
    // This wire has to exist before the cases run, since one of them sets the Count that it feeds.
    QVERIFY(wire(probe, "Result", fed, "Count"));
    auto graph = window->current_grid_view();
    auto probe_node = graph->find_node(probe);
    // The id as text, for the case that shows node_id is accepted as a string as well as a number.
    const std::string probe_id = std::to_string(probe);
    // Result is an output, Times a field and "count" differs only in case. All three are refused,
    // so the lookup covers parameters alone and is case-sensitive.
    run_cases({
        {"/api/nodes/set_param", {{"node_id", 999}, {"param_name", "Count"}, {"value", 1}}, 400,
         failure("Node 999 not found")},
        {"/api/nodes/set_param", {{"node_id", "999"}, {"param_name", "Count"}, {"value", 1}}, 400,
         failure("Node 999 not found")},
        {"/api/nodes/set_param", {{"node_id", probe}, {"param_name", "Result"}, {"value", 1}}, 400,
         failure("Parameter 'Result' not found on node 'Probe'")},
        {"/api/nodes/set_param", {{"node_id", probe}, {"param_name", "Times"}, {"value", 1}}, 400,
         failure("Parameter 'Times' not found on node 'Probe'")},
        {"/api/nodes/set_param", {{"node_id", probe}, {"param_name", "count"}, {"value", 1}}, 400,
         failure("Parameter 'count' not found on node 'Probe'")},
        // A missing parameter is named before a missing value is noticed.
        {"/api/nodes/set_param", {{"node_id", probe}, {"param_name", "nope"}}, 400,
         failure("Parameter 'nope' not found on node 'Probe'")},
        {"/api/nodes/set_param", {{"node_id", probe_id}, {"param_name", "Count"}, {"value", "7"}}, 200,
         json{{"success", true}}},
        // A wired parameter still stores the value.
        {"/api/nodes/set_param", {{"node_id", fed}, {"param_name", "Count"}, {"value", 4.9}}, 200,
         json{{"success", true}}},
        {"/api/nodes/interact_field", {{"node_id", 999}, {"field_name", "Times"}, {"value", 1}}, 400,
         failure("Node 999 not found")},
        {"/api/nodes/interact_field", {{"node_id", probe}, {"field_name", "Count"}, {"value", 1}}, 400,
         failure("Field 'Count' not found on node 'Probe'")},
        {"/api/nodes/interact_field", {{"node_id", probe}, {"field_name", "Times"}}, 400,
         failure("A 'value' must be provided for field type 'int'")},
        {"/api/nodes/interact_field", {{"node_id", probe}, {"field_name", "Times"}, {"value", 5}}, 200,
         json{{"success", true}}},
        {"/api/nodes/interact_field", {{"node_id", probe}, {"field_name", "Note"}, {"value", 12}}, 200,
         json{{"success", true}}},
        // A button is pressed, its value ignored: the sequence adds a pin.
        {"/api/nodes/interact_field", {{"node_id", sequence}, {"field_name", "Add"}, {"value", "ignored"}}, 200,
         json{{"success", true}}},
    });
    // The request sent the text "7"; the int parameter holds the number 7.
    QCOMPARE_JSON(held_value(*probe_node->get_parameter_by_name("Count")), json(7));
    // 4.9 is cut to 4, not rounded to 5.
    QCOMPARE_JSON(held_value(*graph->find_node(fed)->get_parameter_by_name("Count")), json(4));
    QCOMPARE_JSON(probe_node->get_field_by_name("Times")->get_current_value(), json(5));
    // The other direction: the number 12 sent to a str field is held as the text "12".
    QCOMPARE_JSON(probe_node->get_field_by_name("Note")->get_current_value(), json("12"));
    QCOMPARE(graph->find_node(sequence)->get_ports_by_type("outputs").size(), size_t(3));

    // A parameter that is found but given no value: the exception record,
    // and the value stays.
    const Answer no_value = post(port(), "/api/nodes/set_param", json{{"node_id", probe}, {"param_name", "Count"}});
    QCOMPARE(no_value.status, 400);
    // Only the first line, with the exception's type and message, is compared; what follows in the
    // record is left open.
    QCOMPARE(first_line(no_value), std::string("std::out_of_range: missing request member 'value'"));
    QCOMPARE_JSON(held_value(*probe_node->get_parameter_by_name("Count")), json(7));
  }

  void the_catalogue_is_listed_by_type_filter() {
    // The listing joins the node's ai_description to its description after a blank line and a
    // marker. Parameters and outputs appear by name in package order, and the fields are not
    // listed.
    const json probe{{"type", "custom.probe.values"},
                     {"name", "Probe"},
                     {"description", "Probes values.\n\n**IMPORTANT FOR AI**: Use with care."},
                     {"has_entry", true},
                     {"has_exit", true},
                     {"parameters", json::array({"Count", "Label"})},
                     {"outputs", json::array({"Result"})}};
    // What the package leaves out shows up as a default: an empty description, false for both main
    // pins and null in place of the parameter's name.
    const json unnamed{{"type", "custom.probe.unnamed"},
                       {"name", "Unnamed ports"},
                       {"description", ""},
                       {"has_entry", false},
                       {"has_exit", false},
                       {"parameters", json::array({nullptr})},
                       {"outputs", json::array({"Out"})}};
    // The second row shows that case is ignored, and the third that only the first of two filters
    // counts. The words "care" and "ports" do occur in the package, but in a description and a
    // name, so they find nothing.
    const struct {
      const char* query;
      json nodes;
    } cases[] = {
        {"?filter=custom.probe", json::array({probe, unnamed})},
        {"?filter=CUSTOM.Probe", json::array({probe, unnamed})},
        {"?filter=probe.unnamed&filter=probe.values", json::array({unnamed})},
        // Only the type identifier is searched, not names or descriptions.
        {"?filter=care", json::array()},
        {"?filter=ports", json::array()},
    };
    for (const auto& c : cases) {
      const Answer answer = request(port(), "GET", std::string("/api/nodes/list_types") + c.query);
      QCOMPARE(answer.status, 200);
      // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
      // the commas inside the literal would otherwise split it into several macro arguments.
      QCOMPARE_JSON(answer.body, (json{{"success", true}, {"nodes", c.nodes}}));
    }
    // Without a filter: every definition of the catalogue, in its order.
    const Answer all = request(port(), "GET", "/api/nodes/list_types");
    DataDocument catalogue = DataManager::get_data("nodes");
    QVERIFY(catalogue);
    json types = json::array();
    for (const auto& definition : (*catalogue)["nodes"]) types.push_back(definition.value("type", ""));
    json listed = json::array();
    for (const auto& record : all.body["nodes"]) listed.push_back(record["type"]);
    // Both arrays are compared as a whole, so a missing, repeated or reordered definition fails.
    QCOMPARE_JSON(listed, types);
  }

  void the_canvas_and_one_node_are_described_with_their_wires() {
    QCOMPARE_JSON(request(port(), "GET", "/api/nodes/list_canvas").body["nodes"].size(), json(1));
    const int probe = place("custom.probe.values", 200);
    const int fed = place("custom.probe.values", 400);
    QVERIFY(wire(begin_id, "exit", probe, "entry"));
    QVERIFY(wire(probe, "Result", fed, "Count"));
    QCOMPARE(post(port(), "/api/nodes/set_param", json{{"node_id", probe}, {"param_name", "Label"}, {"value", "hi"}})
                 .status,
             200);

    const Answer canvas = request(port(), "GET", "/api/nodes/list_canvas");
    QCOMPARE(canvas.status, 200);
    json sizes = json::object();
    // A copy, because the loop below removes members from each record.
    json records = canvas.body["nodes"];
    for (auto& record : records) {
      const double width = record["width"].get<double>();
      const double height = record["height"].get<double>();
      QVERIFY(width > 0 && height > 0);
      // The expected size is computed from the node by the editor's own function and not written
      // as a number, so the test does not depend on the measurements of one machine.
      const auto expected = node_item_size(*window->current_grid_view()->find_node(record["node_id"].get<int>()));
      QCOMPARE(width, expected.first);
      QCOMPARE(height, expected.second);
      // Kept under the id as text, since JSON object keys are strings; the info lambda below looks
      // the sizes up again.
      sizes[std::to_string(record["node_id"].get<int>())] = json::array({width, height});
      // Once checked, the sizes are removed so that the rest of the record can be compared exactly
      // with fixed values.
      record.erase("width");
      record.erase("height");
    }
    const auto summary = [](int id, const char* name, const char* type, bool entry, bool exit) {
      return json{{"node_id", id}, {"name", name}, {"type", type}, {"has_entry", entry}, {"has_exit", exit}};
    };
    QCOMPARE_JSON(records, json::array({summary(begin_id, "BEGIN", "default.mandatory.begin", false, true),
                                        summary(probe, "Probe", "custom.probe.values", true, true),
                                        summary(fed, "Probe", "custom.probe.values", true, true)}));

    // Fetches one node's description without its size. A lambda that returns a value cannot use
    // the QCOMPARE macros, which leave by a bare return, so a size unlike the listed one is marked
    // with an additional member that makes a comparison of the whole record fail.
    const auto info = [&](int id) {
      Answer answer = request(port(), "GET", "/api/nodes/info?node_id=" + std::to_string(id));
      if (answer.status != 200) qWarning("%s", answer.body.dump().c_str());
      // The same size as the canvas list.
      if (answer.body["width"] != sizes[std::to_string(id)][0] || answer.body["height"] != sizes[std::to_string(id)][1])
        answer.body["size_differs"] = true;
      answer.body.erase("width");
      answer.body.erase("height");
      return answer.body;
    };
    // Go's object type is reduced to "button" and its value is null, although its default is an
    // empty text. Note's empty ai_description is left out altogether, just as if it had not been
    // given.
    const json fields = json::array({json{{"name", "Times"}, {"type", "int"}, {"value", 2}, {"ai_description", "Repeat count."}},
                                     json{{"name", "Go"}, {"type", "button"}, {"value", nullptr}},
                                     json{{"name", "Note"}, {"type", "str"}, {"value", "n"}}});
    // An unwired parameter has has_connection false and no "connections" member, whereas the main
    // pins list their connections even when there are none, as an empty array.
    QCOMPARE_JSON(info(probe),
                  (json{{"success", true},
                        {"node_id", probe},
                        {"name", "Probe"},
                        {"type", "custom.probe.values"},
                        {"has_entry", true},
                        {"main_entry_connections", json::array({json{{"node_id", begin_id}, {"port_name", "main_exit"}}})},
                        {"has_exit", true},
                        {"main_exit_connections", json::array()},
                        {"parameters",
                         json::array({json{{"name", "Count"},
                                           {"type", "int"},
                                           {"value", 0},
                                           {"has_connection", false},
                                           {"ai_description", "How many times."}},
                                      json{{"name", "Label"}, {"type", "string"}, {"value", "hi"}, {"has_connection", false}}})},
                        {"fields", fields},
                        {"outputs", json::array({json{{"name", "Result"},
                                                      {"type", "int"},
                                                      {"has_connection", true},
                                                      {"connections", json::array({json{{"node_id", fed}, {"port_name", "Count"}}})}}})}}));
    const json fed_info = info(fed);
    // A wired parameter still reports its own stored value, here the default 0, and gains
    // "connections" as its last member.
    QCOMPARE_JSON(fed_info["parameters"][0],
                  (json{{"name", "Count"},
                        {"type", "int"},
                        {"value", 0},
                        {"has_connection", true},
                        {"ai_description", "How many times."},
                        {"connections", json::array({json{{"node_id", probe}, {"port_name", "Result"}}})}}));
    QCOMPARE_JSON(fed_info["main_entry_connections"], json::array());
    const json begin = info(begin_id);
    QCOMPARE_JSON(begin["main_exit_connections"], json::array({json{{"node_id", probe}, {"port_name", "main_entry"}}}));
    QCOMPARE_JSON(begin["main_entry_connections"], json::array());

    QCOMPARE_JSON(request(port(), "GET", "/api/nodes/info?node_id=999").body, failure("Node not found"));
    // Without node_id: node 0.
    const Answer zero = request(port(), "GET", "/api/nodes/info");
    // Whether a node has id 0 depends on how the canvas numbers its nodes, so both outcomes are
    // accepted, each with its own answer.
    if (window->current_grid_view()->find_node(0))
      QCOMPARE_JSON(zero.body["node_id"], json(0));
    else
      QCOMPARE_JSON(zero.body, failure("Node not found"));
  }

  void a_listing_of_a_loaded_canvas_makes_no_items() {
    // A project of 300 Print nodes: its canvas puts their items off until
    // the view needs them, and a listing needs none of them.
    json nodes = json::array();
    const json print = quorvel::testing::catalogue_definition("default.debug.print");
    for (int i = 0; i < 300; ++i) {
      json record = print;
      // Thirty nodes to a row, using integer division for the row: i = 31 lands at (300, 200) with
      // id 32, and the last, i = 299, at (8700, 1800) with id 300.
      record["position"] = {{"x", 300.0 * (i % 30)}, {"y", 200.0 * (i / 30)}};
      record["id_in_grid"] = i + 1;
      nodes.push_back(std::move(record));
    }
    json project = Workspace::project_template();
    // The outer braces hold a single name and value pair, which the JSON library turns into an
    // object with the key "Main", that is, one tab.
    project["grids"]["grid_tabs"] = {
        {"Main", {{"nodes", nodes}, {"connections", json::array()}, {"comments", json::array()}}}};
    QTemporaryDir folder;
    const std::string path = folder.filePath("prints.qvl").toStdString();
    Workspace::write_project_file(path, project);
    QCOMPARE(post(port(), "/api/workspace/load", json{{"path", path}}).status, 200);

    const Answer listed = request(port(), "GET", "/api/nodes/list_canvas");
    QCOMPARE(listed.status, 200);
    // Exactly 300: the node that the new window started with is gone after the load.
    QCOMPARE(listed.body["nodes"].size(), size_t(300));
    for (const auto& record : listed.body["nodes"])
      QVERIFY2(record["width"].get<double>() > 0 && record["height"].get<double>() > 0, record.dump().c_str());
    GridView* canvas = page_canvas(window->current_canvas_page());
    QVERIFY(canvas);
    // Checked after the listing, which has just given every node a size above zero; the sizes were
    // thus found without creating a single item.
    QCOMPARE(canvas->node_item_count(), size_t(0));
  }

  void variables_are_created_placed_set_and_deleted() {
    auto* sidebar = window->sidebar_widget();
    auto graph = window->current_grid_view();

    // An empty body: "var", int, single, a GET node at (0, 0).
    const Answer made = post(port(), "/api/variables/create", json::object());
    QCOMPARE(made.status, 200);
    const int var_node = made.body["node_id"].get<int>();
    // The id was taken from this same answer, so what this comparison adds is that there are no
    // members besides these two.
    QCOMPARE_JSON(made.body, (json{{"success", true}, {"node_id", var_node}}));
    auto var_row = sidebar->get_variable_by_name("var");
    QVERIFY(var_row);
    QCOMPARE(var_row->var_type()->get_type_str(), std::string("int"));
    QCOMPARE(var_row->var_type()->get_data_structure_str(), std::string("single"));
    QCOMPARE_JSON(held_value(*var_row), json(0));
    auto get_node = graph->find_node(var_node);
    QVERIFY(get_node);
    QCOMPARE(get_node->node_type(), std::string("default.mandatory.get"));
    QCOMPARE(get_node->x, 0.0);
    QCOMPARE(get_node->y, 0.0);
    // Undo takes the node back, not the row.
    window->stack().undo();
    QVERIFY(!graph->find_node(var_node));
    QVERIFY(sidebar->get_variable_by_name("var"));

    // Numbers may come as text: "5" becomes the int 5 and "12.5" the coordinate 12.5. With is_get
    // false the node placed is a SET node.
    const Answer count = post(port(), "/api/variables/create",
                              json{{"name", "count"}, {"var_type", "int"}, {"default_value", "5"}, {"is_get", false},
                                   {"x", "12.5"}, {"y", 3}});
    QCOMPARE(count.status, 200);
    auto set_node = graph->find_node(count.body["node_id"].get<int>());
    QVERIFY(set_node);
    QCOMPARE(set_node->node_type(), std::string("default.mandatory.set"));
    QCOMPARE(set_node->x, 12.5);
    QCOMPARE_JSON(held_value(*sidebar->get_variable_by_name("count")), json(5));

    // Refused coordinates or structures change nothing.
    const size_t rows = sidebar->get_all_variables().size();
    const Answer bad_x = post(port(), "/api/variables/create", json{{"name", "other"}, {"x", "left"}});
    QCOMPARE(bad_x.status, 400);
    QCOMPARE(first_line(bad_x), std::string("std::invalid_argument: 'x' is not a number: \"left\""));
    const Answer bad_structure = post(port(), "/api/variables/create", json{{"name", "other"}, {"structure", "tree"}});
    QCOMPARE(bad_structure.status, 400);
    // One check covers both refused requests: had either added its row before failing, the count
    // would have grown.
    QCOMPARE(sidebar->get_all_variables().size(), rows);

    const std::string not_there = "Variable 'nope' not found \u2014 create it first with /api/variables/create";
    // A missing name reads 'None' in set_default but as an empty name in place_node. In the
    // place_node case with x "bad", the unknown variable is reported first, so the coordinate
    // never comes up. The order matters for "count": it is set to 9 before the refused "abc",
    // which is why 9 is expected afterwards.
    run_cases({
        {"/api/variables/set_default", json::object(), 400, failure("Variable 'None' not found in sidebar")},
        {"/api/variables/set_default", {{"name", nullptr}}, 400, failure("Variable 'None' not found in sidebar")},
        {"/api/variables/set_default", {{"name", "nope"}, {"value", 1}}, 400,
         failure("Variable 'nope' not found in sidebar")},
        {"/api/variables/set_default", {{"name", "count"}, {"value", 9}}, 200, json{{"success", true}}},
        // Text that is no number is refused, and the value stays.
        {"/api/variables/set_default", {{"name", "count"}, {"value", "abc"}}, 400,
         failure("Variable 'count' of type 'int' cannot take the value 'abc': invalid literal for int() with base "
                 "10: 'abc'")},
        {"/api/variables/place_node", {{"var_name", "nope"}, {"x", "bad"}}, 400, failure(not_there)},
        {"/api/variables/place_node", json::object(), 400,
         failure("Variable '' not found \u2014 create it first with /api/variables/create")},
        {"/api/variables/delete", json::object(), 400, failure("Variable name is required")},
        {"/api/variables/delete", {{"var_name", ""}}, 400, failure("Variable name is required")},
        {"/api/variables/delete", {{"var_name", "nope"}}, 400, failure("Variable 'nope' not found")},
    });
    QCOMPARE_JSON(held_value(*sidebar->get_variable_by_name("count")), json(9));
    // No value: null, which an int refuses; the value stays.
    const Answer null_value = post(port(), "/api/variables/set_default", json{{"name", "count"}});
    QCOMPARE(null_value.status, 400);
    QCOMPARE_JSON(held_value(*sidebar->get_variable_by_name("count")), json(9));

    // Placing takes the type and structure the variable has now; is_get by
    // its truth.
    const Answer placed = post(port(), "/api/variables/place_node", json{{"var_name", "count"}, {"is_get", 0}, {"x", 30}});
    QCOMPARE(placed.status, 200);
    auto placed_node = graph->find_node(placed.body["node_id"].get<int>());
    QCOMPARE(placed_node->node_type(), std::string("default.mandatory.set"));
    QCOMPARE(placed_node->x, 30.0);
    QCOMPARE(placed_node->get_all_parameters().front()->type_str(), std::string("int"));

    // Deleting removes the row and its nodes on every tab as one undo step.
    window->add_new_tab("Second");
    // The new tab becomes the current one, so the next node is placed there, while `graph` still
    // refers to the first tab.
    auto second = window->current_grid_view();
    const Answer there = post(port(), "/api/variables/place_node", json{{"var_name", "count"}});
    QCOMPARE(there.status, 200);
    const int there_id = there.body["node_id"].get<int>();
    const int steps = window->stack().count();
    QCOMPARE_JSON(post(port(), "/api/variables/delete", json{{"var_name", "count"}}).body, (json{{"success", true}}));
    QVERIFY(!sidebar->get_variable_by_name("count"));
    QVERIFY(!graph->find_node(placed_node->id_in_grid));
    QVERIFY(!graph->find_node(set_node->id_in_grid));
    QVERIFY(!second->find_node(there_id));
    // Three nodes on two tabs went, yet the stack grew by one. The single undo that follows must
    // therefore bring all of them back, under the ids they had.
    QCOMPARE(window->stack().count(), steps + 1);
    window->stack().undo();
    QVERIFY(graph->find_node(placed_node->id_in_grid));
    QVERIFY(graph->find_node(set_node->id_in_grid));
    QVERIFY(second->find_node(there_id));
    // A variable without nodes goes without an undo step.
    const int before = window->stack().count();
    // The only node "var" had was taken away by the undo near the start of this test, so just its
    // row is left to delete.
    QCOMPARE_JSON(post(port(), "/api/variables/delete", json{{"var_name", "var"}}).body, (json{{"success", true}}));
    QVERIFY(!sidebar->get_variable_by_name("var"));
    QCOMPARE(window->stack().count(), before);
  }
};

QUORVEL_QTEST_MAIN(TestingApiInspectTest)
#include "testing_api_inspect_test.moc"
