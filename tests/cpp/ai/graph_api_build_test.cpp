// The whole-graph build through the graph interface, in process: the graph it
// makes, the error record of each failing step, and the rollback that takes
// back only what the failed build made or changed.

#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <QUndoStack>
#include <algorithm>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "ai/graph_api.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/main_window.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
const char* const PRINT = "default.debug.print";

// Gives each test a fresh window with its own canvas and undo stack. The window is declared before
// the API, which takes its address.
class GraphBuildTest : public ::testing::Test {
 protected:
  MainWindow window;
  GraphAPI api{&window};

  // Asks the window each time, so the result follows a change of tab.
  std::shared_ptr<TabGraph> graph() { return window.current_grid_view(); }
  // Null when the canvas has no Begin node. Most callers use the result directly and rely on a new
  // window having one.
  std::shared_ptr<NodeLogic> begin() {
    for (const auto& node : graph()->get_all_nodes())
      if (node->node_type() == "default.mandatory.begin") return node;
    return nullptr;
  }
  // Creates the node past the graph API, so it counts as the user's and not as part of a build. It
  // leaves an undo step, which the failing-build test uses at its end.
  std::shared_ptr<NodeLogic> user_print(double x) {
    return graph()->create_node(*catalogue_node_copy(PRINT, ordered_json::object()), x, 0);
  }
  static std::string text_of(const NodeLogic& node) {
    // Reading the value and turning it into text both touch Python objects, so the GIL is held
    // until the text is copied out.
    py::gil_scoped_acquire gil;
    return py::str(node.get_parameter_by_name("ToPrint")->get_value());
  }
  // Compares the ports themselves, so a wire to another port or to another node's entry does not
  // count.
  static bool wired(const std::shared_ptr<NodeLogic>& from, const std::shared_ptr<NodeLogic>& to) {
    for (const auto& wire : from->get_main_exit_port()->connections())
      if (wire->end_port() == to->get_main_entry_port()) return true;
    return false;
  }
};

TEST_F(GraphBuildTest, BuildsNodesWiresAndValuesAndMapsEveryName) {
  auto user = user_print(0);
  // Counted after the user's node, so the difference checked later belongs to the build alone.
  const int steps = window.stack().count();
  // The description mixes spellings on purpose of coverage: a type without its "default." prefix,
  // port names in differing forms, and a position given as text. It also uses one local name
  // twice.
  const ordered_json out = api.build_graph(ordered_json::parse(R"({
    "pre_existing_nodes": {"mine": )" + std::to_string(user->id_in_grid) + R"(},
    "nodes": [{"local_name": "start", "type": "mandatory.begin", "x": 500, "y": 500},
              {"local_name": "p", "type": "default.debug.print", "x": "120", "y": 40},
              {"local_name": "p", "type": "default.debug.print"}],
    "connections": [{"src": "start", "src_port": "EXEC_OUT", "dst": "p", "dst_port": "Entry"},
                    {"src": "p", "src_port": "Main_Exit", "dst": "mine", "dst_port": "exec_in"}],
    "parameters": [{"node": "p", "param": "ToPrint", "value": "Hello"}]})"));
  ASSERT_TRUE(out["success"].get<bool>()) << out.dump();
  // The second "p" is the one named; the first stays on the canvas.
  const int p = out["node_map"]["p"].get<int>();
  // Comparing the dumped texts checks the order of the keys too: pre-existing names come first,
  // then the new ones in the order of the list, with "p" listed once.
  EXPECT_EQ(out.dump(), ordered_json({{"success", true},
                                      {"node_map", {{"mine", user->id_in_grid}, {"start", begin()->id_in_grid},
                                                    {"p", p}}}})
                            .dump());
  // The Begin node, the user's Print and both nodes named "p".
  EXPECT_EQ(graph()->node_count(), 4u);
  // Two steps for the two created nodes. The reused Begin node, the wires and the value add none
  // of their own.
  EXPECT_EQ(window.stack().count(), steps + 2);
  auto second = graph()->find_node(p);
  EXPECT_EQ(text_of(*second), "Hello");
  EXPECT_TRUE(wired(begin(), second));
  EXPECT_TRUE(wired(second, user));
  // The Begin node stays where it stands; "120" is a position.
  EXPECT_EQ(begin()->x, 0.0);
  // Ids are handed out in sequence, so the first "p" has the id just below that of the second.
  auto first = graph()->find_node(p - 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 120.0);
  EXPECT_EQ(first->y, 40.0);
  // Each created node is one step; undo takes them back.
  window.stack().setIndex(steps);
  // Begin and the user's Print remain; both nodes of the build are gone.
  EXPECT_EQ(graph()->node_count(), 2u);
  EXPECT_TRUE(graph()->find_node(user->id_in_grid));
}

TEST_F(GraphBuildTest, EmptyDescriptionChangesNothing) {
  const size_t nodes = graph()->node_count();
  // The answer is still a success, with an empty node map rather than a missing one.
  EXPECT_EQ(api.build_graph(ordered_json::object()).dump(), R"({"success":true,"node_map":{}})");
  EXPECT_EQ(graph()->node_count(), nodes);
}

// Each failing graph description, with the error record it answers. The user's
// workspace around it: a second tab, a variable, a Print node wired from
// Begin with its own text.
TEST_F(GraphBuildTest, FailedBuildReportsItsStepAndTakesBackOnlyItsOwnWork) {
  // The error text holds just the record inside "error"; the loop below wraps it in the full
  // answer before comparing.
  struct Case {
    const char* spec;
    const char* error;
  };
  // Several descriptions succeed for a while before they fail, so there is work to take back. In
  // the second one "a" and "b" can be made before the type of "c" is found missing, and the node
  // count must return to 2.
  const Case cases[] = {
      {R"({"pre_existing_nodes": {"x": 999}})",
       R"({"step":"pre_existing_nodes","local_name":"x","reason":"No node with id=999 found on canvas"})"},
      {R"({"nodes": [{"local_name": "a", "type": "default.debug.print"}, {"local_name": "b", "type": "default.debug.print"},
                     {"local_name": "c", "type": "default.nope"}]})",
       R"({"step":"nodes","local_name":"c","reason":"Node type 'default.nope' not found"})"},
      {R"({"nodes": null})", R"({"step":"nodes","local_name":"?","reason":"'nodes' is not a list"})"},
      {R"({"nodes": [{"local_name": "a", "type": "default.debug.print"}, 5]})",
       R"({"step":"nodes","local_name":"?","reason":"the entry is not a JSON object"})"},
      {R"({"nodes": [{"local_name": 7}]})", R"({"step":"nodes","local_name":7,"reason":"'type'"})"},
      {R"({"nodes": [{"local_name": "a", "type": "default.debug.print", "x": "left"}]})",
       R"({"step":"nodes","local_name":"a","reason":"'x' is not a number: \"left\""})"},
      // Begin's exit holds one wire: the build's wire drops the user's, and
      // the rollback brings it back.
      {R"({"pre_existing_nodes": {"b": $B},
           "nodes": [{"local_name": "a", "type": "default.debug.print"}],
           "connections": [{"src": "b", "src_port": "exec_out", "dst": "a", "dst_port": "exec_in"},
                           {"src": "a", "src_port": "exec_out", "dst": "zz", "dst_port": "exec_in"}]})",
       R"({"step":"connections","local_name":"a -> zz","reason":"Unknown local_name: src='a', dst='zz'"})"},
      {R"({"nodes": [{"local_name": "a", "type": "default.debug.print"}],
           "connections": [{"src": "a", "src_port": "nope", "dst": "a", "dst_port": "exec_in"}]})",
       R"({"step":"connections","local_name":"a -> a","reason":"Port not found \u2014 src='nope', dst='exec_in'"})"},
      {R"({"nodes": [{"local_name": "b", "type": "default.mandatory.begin"}, {"local_name": "a", "type": "default.debug.print"}],
           "connections": [{"src": "b", "src_port": "exec_out", "dst": "a", "dst_port": "ToPrint"}]})",
       R"({"step":"connections","local_name":"b -> a","reason":"Type mismatch: Cannot connect 'BEGIN ()' [execution - structure: single] to 'Print (ToPrint)' [string - structure: single]. The data structures or types are incompatible."})"},
      {R"({"connections": [{"src": "b", "dst": "a", "src_port": "exec_out"}]})",
       R"({"step":"connections","local_name":"b -> a","reason":"'dst_port'"})"},
      {R"({"connections": {}})", R"({"step":"connections","local_name":"? -> ?","reason":"'connections' is not a list"})"},
      // A value set on the user's node is put back.
      {R"({"pre_existing_nodes": {"u": $U},
           "nodes": [{"local_name": "a", "type": "default.debug.print"}],
           "parameters": [{"node": "u", "param": "ToPrint", "value": "changed"},
                          {"node": "a", "param": "nope", "value": 1}]})",
       R"({"step":"parameters","local_name":"a","reason":"Parameter 'nope' not found on node 'Print'"})"},
      // A wire into the user's node makes its input take the wire's type;
      // the rollback gives the input its own type back.
      {R"({"pre_existing_nodes": {"u": $U},
           "nodes": [{"local_name": "sum", "type": "default.math.addition"}],
           "connections": [{"src": "sum", "src_port": "result", "dst": "u", "dst_port": "ToPrint"}],
           "parameters": [{"node": "ghost", "param": "A", "value": 1}]})",
       R"({"step":"parameters","local_name":"ghost","reason":"Unknown local_name: 'ghost'"})"},
      {R"({"parameters": [{"node": "ghost", "param": "ToPrint", "value": 1}]})",
       R"({"step":"parameters","local_name":"ghost","reason":"Unknown local_name: 'ghost'"})"},
      {R"({"parameters": [{"param": "ToPrint", "value": 1}]})",
       R"({"step":"parameters","local_name":"?","reason":"'node'"})"},
  };
  window.add_new_tab(QStringLiteral("Other"));
  // Goes back to the first tab, so the builds and the user's nodes share one canvas while the
  // other tab must merely survive.
  window.switch_to_tab(0);
  window.sidebar_widget()->add_variable_frame();
  auto start = begin();
  // The undo position before the user's Print exists; the end of the test returns to it.
  const int before_user = window.stack().index();
  auto user = user_print(200);
  // The descriptions name the user's nodes as $B and $U.
  auto with_ids = [&](std::string spec) {
    // Replaces every occurrence of a mark by the node's id. The search ends because the digits put
    // in contain no mark.
    for (const auto& [mark, node] : {std::pair{std::string("$B"), start}, std::pair{std::string("$U"), user}})
      for (size_t at; (at = spec.find(mark)) != std::string::npos;)
        spec.replace(at, mark.size(), std::to_string(node->id_in_grid));
    return spec;
  };
  // Takes up Begin's exit, so a build that wires Begin elsewhere has to displace this connection
  // first.
  ASSERT_TRUE(connect_directly(start->get_main_exit_port(), user->get_main_entry_port()));
  {
    py::gil_scoped_acquire gil;
    user->get_parameter_by_name("ToPrint")->set_value(py::str("mine"));
  }

  // Taken when the workspace is complete. Nothing has been undone by now, so the number of steps
  // is also the expected undo position.
  const int steps = window.stack().count();
  const int tabs = window.tab_widget()->count();
  const int next_id = window.global_node_counter();
  // The cases run one after another on the same workspace, so anything a rollback left behind
  // would also upset the cases that follow.
  for (const auto& c : cases) {
    const ordered_json out = api.build_graph(ordered_json::parse(with_ids(c.spec)));
    // Both sides are dumped from ordered JSON, so the order of the fields in the record is checked
    // with their values.
    EXPECT_EQ(out.dump(), ordered_json({{"success", false}, {"error", ordered_json::parse(c.error)}}).dump())
        << c.spec;
    EXPECT_EQ(graph()->node_count(), 2u) << c.spec;
    EXPECT_TRUE(graph()->find_node(start->id_in_grid) && graph()->find_node(user->id_in_grid)) << c.spec;
    EXPECT_TRUE(wired(start, user)) << c.spec;
    // The restored wire must be there once, with neither the build's wire left beside it nor a
    // duplicate of its own.
    EXPECT_EQ(start->get_main_exit_port()->connections().size(), 1u) << c.spec;
    EXPECT_EQ(text_of(*user), "mine") << c.spec;
    // Matters for the case that wires an addition into this input, which changes the input's type
    // before a later step fails.
    EXPECT_EQ(user->get_parameter_by_name("ToPrint")->type_str(), "string") << c.spec;
    EXPECT_EQ(window.tab_widget()->count(), tabs) << c.spec;
    EXPECT_EQ(window.sidebar_widget()->get_all_variables().size(), 1u) << c.spec;
    // The failed build's steps are gone: neither undo nor redo reaches them.
    EXPECT_EQ(window.stack().count(), steps) << c.spec;
    EXPECT_EQ(window.stack().index(), steps) << c.spec;
    // Not an equality: a failed build may use up ids, but the counter must not fall back to
    // numbers already given out.
    EXPECT_GE(window.global_node_counter(), next_id) << c.spec;
  }
  // Undo still takes back the user's own steps.
  window.stack().setIndex(before_user);
  EXPECT_FALSE(graph()->find_node(user->id_in_grid));
}

TEST_F(GraphBuildTest, PreExistingNodesOfOtherTabsAreNotFound) {
  auto here = user_print(0);
  window.add_new_tab(QStringLiteral("Other"));
  // The id is passed as text, and the reason repeats it as a number. The entry is thus read
  // correctly and fails because the current canvas, now the new tab, does not hold the node.
  const ordered_json out =
      api.build_graph({{"pre_existing_nodes", {{"p", std::to_string(here->id_in_grid)}}}});
  EXPECT_EQ(out["error"]["step"], "pre_existing_nodes");
  EXPECT_EQ(out["error"]["reason"], "No node with id=" + std::to_string(here->id_in_grid) + " found on canvas");
}

TEST_F(GraphBuildTest, UnreadableRecordsAndPathsInAnswers) {
  // Records the build cannot read fail before anything is made.
  const size_t nodes = graph()->node_count();
  // A list in place of the name map, an id that is not a number, and a description that is itself
  // a list.
  for (const char* spec : {R"({"pre_existing_nodes": [1]})", R"({"pre_existing_nodes": {"a": "one"}})", "[1]"}) {
    const ordered_json out = api.build_graph(ordered_json::parse(spec));
    EXPECT_FALSE(out["success"].get<bool>()) << spec;
    // A plain text here, unlike the record with a step that a failure inside one of the build's
    // steps gives.
    EXPECT_TRUE(out["error"].is_string()) << spec;
    EXPECT_EQ(graph()->node_count(), nodes) << spec;
  }
  // Texts are sanitized, the node map's names are not.
  const ordered_json bad = api.build_graph(
      ordered_json::parse(R"({"nodes": [{"local_name": "/home/me", "type": "/home/me/x"}]})"));
  // The name and the type both look like paths, and both are replaced, also inside the reason.
  EXPECT_EQ(bad["error"].dump(),
            R"({"step":"nodes","local_name":"<internal>","reason":"Node type '<internal>' not found"})");
  const ordered_json good =
      api.build_graph(ordered_json::parse(R"({"nodes": [{"local_name": "/home/me", "type": "default.debug.print"}]})"));
  // The key must stay exactly as given, or the caller could not find its node in the map.
  EXPECT_TRUE(good["node_map"].contains("/home/me")) << good.dump();
}

TEST_F(GraphBuildTest, CanvasWithoutBeginFailsAtItsBeginEntry) {
  ASSERT_TRUE(graph()->remove_node(begin()->id_in_grid));
  // "a" comes first and can be made before "s" fails for want of a Begin node.
  const ordered_json out = api.build_graph(ordered_json::parse(
      R"({"nodes": [{"local_name": "a", "type": "default.debug.print"}, {"local_name": "s", "type": "default.mandatory.begin"}]})"));
  EXPECT_EQ(out["error"].dump(),
            R"({"step":"nodes","local_name":"s","reason":"No BEGIN node found on canvas for local_name='s'"})");
  // Zero shows that "a" was taken back and that no Begin node was created as a substitute.
  EXPECT_EQ(graph()->node_count(), 0u);
}

}  // namespace
}  // namespace quorvel::ui
