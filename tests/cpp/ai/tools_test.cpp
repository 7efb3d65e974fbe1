// The assistant's tool table against the graph interface it mirrors.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "ai/graph_api.h"
#include "ai/tools.h"
#include "ui/shell/main_window.h"

namespace quorvel::ai {
namespace {

// Checks the tool table against the graph interface from four sides: its names and lookups, the
// arguments it offers, how positions are refused, and the self-check that reports broken
// definitions. The two middle tests walk TOOLS, build arguments from each schema and send them
// through GraphAPI::call on a real window, so a new tool is covered without editing them. They
// rely on refused calls leaving the window as it was. The last test feeds validate_schema small
// hand-made tables instead.
TEST(ToolTable, NamesAreTheGraphInterfaceOperations) {
  std::set<std::string> table;
  for (const auto& tool : TOOLS) table.insert(tool.at("name").get<std::string>());
  const auto operations = ui::GraphAPI::tool_names();
  // The set below folds repeated names into one, so the size is compared separately.
  EXPECT_EQ(TOOLS.size(), 28u);
  EXPECT_EQ(table, std::set<std::string>(operations.begin(), operations.end()));
  EXPECT_TRUE(validate_schema().empty());
  EXPECT_EQ(TOOLS[26].at("name"), "build_graph");
  // Comparing addresses shows that the lookup points into the table itself rather than at a copy.
  // It is case-sensitive and gives null for an unknown name.
  EXPECT_EQ(get_tool_by_name("build_graph"), &TOOLS[26]);
  EXPECT_EQ(get_tool_by_name("Build_Graph"), nullptr);
  EXPECT_EQ(get_tool_by_name(""), nullptr);
  EXPECT_EQ(get_tool_by_name("list_tabs")->at("parameters").dump(), R"({"type":"object","properties":{}})");
  EXPECT_EQ(get_tool_by_name("interact_field")->at("parameters").at("required").dump(), R"(["node_id","field_name"])");
  EXPECT_EQ(get_tool_by_name("connect_ports")->at("description"),
            "Connect two ports. Execution: main_exit \u2192 main_entry. Data: output \u2192 parameter. Type must be "
            "compatible.");
}

// Every argument the table offers is one the operation takes: each call gets
// all of its tool's arguments, each of a kind its operation refuses, so the
// call passes the name checks and stops at the first conversion (nothing runs).
TEST(ToolTable, EveryArgumentIsAParameterOfItsOperation) {
  ui::MainWindow window;
  ui::GraphAPI api(&window);
  for (const auto& tool : TOOLS) {
    const std::string name = tool.at("name").get<std::string>();
    const auto& properties = tool.at("parameters").at("properties");
    // With no arguments there is nothing to refuse, so the call would really run.
    if (properties.empty()) continue;
    ordered_json arguments = ordered_json::object();
    // A string argument gets true and any other type gets "x", so a tool taking a string and an
    // integer is sent true and "x".
    for (const auto& [argument, schema] : properties.items())
      arguments[argument] = schema.at("type") == "string" ? ordered_json(true) : ordered_json("x");
    SCOPED_TRACE(name);
    if (name == "build_graph") {
      // Its arguments together are the one build description it takes.
      const ordered_json result = api.call(name, {{"spec", arguments}});
      // The failure comes back as a result here, not as an exception, so this tool is handled
      // ahead of the try block.
      EXPECT_EQ(result.at("success"), false);
      continue;
    }
    try {
      api.call(name, arguments);
      ADD_FAILURE() << "an argument of the wrong kind was taken";
    } catch (const std::invalid_argument& error) {
      // The wording tells a failed conversion from other invalid_argument errors, such as a
      // refused name.
      EXPECT_NE(std::string(error.what()).find("must be"), std::string::npos) << error.what();
    }
  }
}

// A position off the canvas (not finite, or past its reach either way) is
// refused by every tool that takes one, naming the coordinate, and places or
// moves nothing.
TEST(ToolTable, EveryToolTakingAPositionRefusesOneOffTheCanvas) {
  ui::MainWindow window;
  ui::GraphAPI api(&window);
  const size_t nodes_before = window.current_grid_view()->get_all_nodes().size();
  int tools_with_positions = 0;
  for (const auto& tool : TOOLS) {
    const std::string name = tool.at("name").get<std::string>();
    const auto& properties = tool.at("parameters").at("properties");
    if (!properties.contains("x")) continue;
    ++tools_with_positions;
    // One coordinate is off at a time, which makes six calls per tool and shows that x and y are
    // each checked.
    for (const char* coordinate : {"x", "y"})
      for (double off : {1e308, 100000000.5, -2e8}) {
        ordered_json arguments = ordered_json::object();
        for (const auto& [argument, schema] : properties.items()) {
          const std::string kind = schema.at("type").get<std::string>();
          arguments[argument] = kind == "string"    ? ordered_json("v")
                                : kind == "boolean" ? ordered_json(true)
                                                    : ordered_json(0);
        }
        // Set after the filler loop, which would otherwise put 0 back; the other coordinate stays
        // at 0.
        arguments[coordinate] = off;
        SCOPED_TRACE(name + " " + coordinate + " " + std::to_string(off));
        const ordered_json result = api.call(name, arguments);
        EXPECT_EQ(result.at("success"), false) << result.dump();
        // Position 0 means the message starts with the coordinate's name; a missing error text
        // gives npos and fails.
        EXPECT_EQ(result.value("error", "").find(std::string("'") + coordinate + "' must be a position on the canvas"),
                  0u)
            << result.dump();
      }
  }
  // Keeps the test from passing with nothing checked if the schemas stop naming "x".
  EXPECT_GE(tools_with_positions, 4);
  EXPECT_EQ(window.current_grid_view()->get_all_nodes().size(), nodes_before);
}

TEST(ToolTable, SelfCheckNamesEachBrokenDefinition) {
  const ordered_json good = _tool("good", "A tool.", {{"a", {{"type", "string"}, {"description", "A."}}}}, {"a"});
  struct Case {
    const char* what;
    std::vector<ordered_json> table;
    std::vector<std::string> errors;
  };
  // An entry without a name is reported by its zero-based index and not examined further: its
  // numeric parameters.type adds no error. A missing description does not stop the examination.
  // Three equal names give two errors, one for each repeat.
  const std::vector<Case> cases = {
      {"no name at index 3",
       {good, _tool("b", "B."), _tool("c", "C."), {{"description", "D."}, {"parameters", {{"type", 1}}}}},
       {"Tool at index 3 missing 'name'"}},
      {"a name three times", {good, good, good}, {"Duplicate tool name: good", "Duplicate tool name: good"}},
      {"no parameters", {{{"name", "p"}, {"description", "P."}}}, {"Tool 'p' missing 'parameters'"}},
      {"no description, examined further",
       {{{"name", "d"}, {"parameters", {{"type", "array"}, {"properties", ordered_json::object()}}}}},
       {"Tool 'd' missing 'description'", "Tool 'd' parameters.type must be 'object'"}},
      {"argument without type and description",
       {_tool("t", "T.", {{"bare", ordered_json::object()}, {"odd", {{"type", nullptr}, {"description", "O."}}}})},
       {"Tool 't'.bare missing 'type'", "Tool 't'.bare missing 'description'", "Tool 't'.odd has invalid type: null"}},
      {"an unknown type", {_tool("u", "U.", {{"n", {{"type", "float"}, {"description", "N."}}}})},
       {"Tool 'u'.n has invalid type: float"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole lists are compared, so an extra error or another order fails too.
    EXPECT_EQ(validate_schema(c.table), c.errors);
  }
}

}  // namespace
}  // namespace quorvel::ai
