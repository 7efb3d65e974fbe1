/*
 * Checks two layers: the text cleaner that swaps paths, module names and traceback fragments for
 * the marker <internal>, and the graph interface that runs named tools on a main window. The
 * cleaner tests compare plain strings and JSON and need no window. The interface tests get a fresh
 * window and interface each, act on the current tab's graph, and compare the returned JSON with
 * the state of the window. Order counts there: adding a tab makes it the current one and so
 * changes which graph later calls reach.
 */
#include "ai/graph_api.h"

#include <gtest/gtest.h>

#include <QString>

#include <stdexcept>

#include "../core/undo_workspace_fixture.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/sanitizer.h"
#include "ui/shell/main_window.h"
#include "ui/shell/tab_widget.h"

namespace quorvel::ui {
namespace {

TEST(Sanitizer, ReplacesPathsModulesAndTracebackFragments) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"Cannot open C:\\Work\\graph.qvl now", "Cannot open <internal> now"},
      {"Project file not found: /home/user/graphs/demo.qvl", "Project file not found: <internal>"},
      {"No such file: '/tmp/x/y.json'", "No such file: '<internal>'"},
      {"No module named 'Quorvel.core.node_logic'", "No module named '<internal>'"},
      {"quorvel_ext.pkg_math.add2 failed", "<internal>2 failed"},
      {"see /optional/thing and /variables", "see <internal> and <internal>"},
      {"at /usr/lib/x, line 3", "at <internal><internal>"},
      {"Node 5 not found", "Node 5 not found"},
      {"", ""},
      {"C:\\", "C:\\"},
      {"x: /usr", "x: <internal>"},
      {"[/var/log/a.txt]", "[<internal>]"},
      {"{'path': '/opt/app/x'}", "{'path': '<internal>'}"},
      // Paths under any root go; single words, fractions, dates and URLs stay.
      {"/etc/hosts /srv/data /mnt/x", "<internal> <internal> <internal>"},
      {"HOME is /root/.config/quorvel denied", "HOME is <internal> denied"},
      {"read '/work/main/Quorvel/x.py'", "read '<internal>'"},
      {"/etc and 1/2/3 on 12/05/2026 via https://example.org/a/b km/h", "/etc and 1/2/3 on 12/05/2026 via https://example.org/a/b km/h"},
      {"./tmp/x and tmp/x", ".<internal> and tmp/x"},
      {"File \"a\", line 7", "<internal><internal>"},
      {"Traceback (most recent call last):\n  File \"/opt/app/run\", line 12, in main\nValueError: bad value",
       "<internal> bad value"},
      // No Error: line: the header stays, only references and numbers go.
      {"Traceback (most recent call last):\n  File \"/opt/a\", line 2, in f\nKeyboardInterrupt",
       "Traceback (most recent call last):\n  <internal><internal>, in f\nKeyboardInterrupt"},
      // A carriage return does not end a line for the traceback step.
      {"Traceback (most recent call last):\r\nx\r\nTypeError: t", "<internal> t"},
      // Blanks of every kind between the parts of a reference.
      {"File\t\n \"x\"\n,\n\t line\t7", "<internal>\n<internal>"},
      {"a,line 7 and a, line 8", "a<internal> and a<internal>"},
      {"at /a-b.c_d/e and /é/x", "at <internal> and /é/x"},
      // The marks of output left out hold no reference.
      {"[3 earlier lines left out]\n[12 earlier bytes of this line left out]line 4", 
       "[3 earlier lines left out]\n[12 earlier bytes of this line left out]line 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_error(c.input), c.expected) << c.input;
}

TEST(Sanitizer, BigOrOddTextsComeBackAsThroughTheWholePass) {
  // 2 << 20 is 2,097,152, so this text is 2 MiB of one letter with nothing to replace in it.
  const std::string big(2 << 20, 'x');
  // Without a reference the text comes back as its round through Qt gives
  // it: bad bytes as U+FFFD, the rest as it stands.
  const std::string unchanged[] = {
      big + "\n[1 earlier lines left out]\n",
      "bad \xff\xfe bytes, a cut \xe2\x82",
      "\xEF\xBB\xBF" "after a byte order mark",
      "noncharacters \xEF\xBF\xBE \xEF\xBF\xBF \xEF\xB7\x90 \xF4\x8F\xBF\xBF",
      std::string("a\0b", 3),
      "é 漢 😀 and a lone slash / here",
  };
  // The string with a zero byte is built with its length 3, or it would end after "a". The byte
  // order mark is a literal of its own because the "a" that follows would be read as one more hex
  // digit. Comparing inside EXPECT_TRUE and printing 60 bytes keeps a failure from writing out the
  // 2 MiB text.
  for (const std::string& text : unchanged)
    EXPECT_TRUE(sanitize_error(text) == QString::fromStdString(text).toStdString()) << text.substr(0, 60);
  EXPECT_TRUE(sanitize_error(big + " /tmp/a") == big + " <internal>");
  // Covers the call with a string that is given away; moved is not read again afterwards.
  std::string moved = big + " C:\\x";
  EXPECT_TRUE(sanitize_error(std::move(moved)) == big + " <internal>");
}

TEST(Sanitizer, ResponseKeepsKeysOrderAndNonTextValues) {
  // "/home/k" is a key that looks like a path: it has to survive, while the same kind of text as a
  // value is replaced at every depth, in arrays and nested objects alike.
  ordered_json data = ordered_json::parse(R"({"z": "/tmp/a", "/home/k": 3, "list": ["/usr/x", true, null, 1.5],
                                              "nested": {"deep": ["Quorvel.ai.x"]}})");
  const ordered_json before = data;
  const ordered_json out = sanitize_response(data);
  // Comparing the dumped text also pins the order of the keys and the spelling of 1.5.
  EXPECT_EQ(out.dump(), R"({"z":"<internal>","/home/k":3,"list":["<internal>",true,null,1.5],)"
                        R"("nested":{"deep":["<internal>"]}})");
  EXPECT_EQ(data, before);
  EXPECT_EQ(sanitize_response(7), 7);
}

// The window is declared before the interface that is given its address, so it is built first and
// destroyed last.
class GraphApiTest : public ::testing::Test {
 protected:
  MainWindow window;
  GraphAPI api{&window};
};

TEST_F(GraphApiTest, SafeCallTurnsErrorsIntoSanitizedFailures) {
  struct Case {
    const char* message;
    const char* expected;
  };
  const Case cases[] = {{"", ""}, {"cannot read /home/me/x.qvl", "cannot read <internal>"}};
  for (const auto& c : cases) {
    // The return type is spelled out because the body only throws; deduced, it would be void.
    const ordered_json out = api._safe_call([&]() -> ordered_json { throw std::runtime_error(c.message); });
    EXPECT_EQ(out.dump(), ordered_json({{"success", false}, {"error", c.expected}}).dump());
  }
  // A successful result leaves unchanged, paths included.
  const ordered_json ok = {{"success", true}, {"name", "/home/me"}};
  EXPECT_EQ(api._safe_call([&] { return ok; }), ok);
}

TEST_F(GraphApiTest, CallRejectsUnknownToolsAndUndeclaredArguments) {
  // These mistakes in the call itself throw to the caller instead of coming back as a {"success":
  // false} object. The last one passes an array where an object of named arguments is expected.
  EXPECT_THROW(api.call("no_such_tool", ordered_json::object()), std::invalid_argument);
  EXPECT_THROW(api.call("clear_workspace", {{"extra", 1}}), std::invalid_argument);
  EXPECT_THROW(api.call("clear_workspace", ordered_json::array()), std::invalid_argument);
}

TEST_F(GraphApiTest, NodeLookupSearchesOnlyTheCurrentTab) {
  ASSERT_EQ(api.call("clear_workspace", ordered_json::object()), ordered_json({{"success", true}}));
  auto first = api._grid();
  ASSERT_FALSE(first->get_all_nodes().empty());
  first->create_node(undo_testing::definition("default.math.addition"), 0, 0);
  // Despite its name this is the id of the second addition node, not of the tab's begin node.
  const int begin_id = first->create_node(undo_testing::definition("default.math.addition"), 0, 0)->id_in_grid;
  EXPECT_TRUE(api._get_node_or_error(begin_id).first);
  EXPECT_EQ(api._get_node_or_error(42).second.dump(), R"({"success":false,"error":"Node 42 not found"})");
  window.add_new_tab(QStringLiteral("Other"));
  ASSERT_NE(api._grid(), first);
  // Without this precondition the test would prove little: the graph's own lookup does reach the
  // node on the first tab, so the miss below comes from the interface's narrower search.
  ASSERT_NE(api._grid()->get_node_by_id(begin_id), nullptr);  // found elsewhere by the graph itself
  const auto [node, error] = api._get_node_or_error(begin_id);
  EXPECT_FALSE(node);
  EXPECT_EQ(error["error"], "Node " + std::to_string(begin_id) + " not found");
}

TEST_F(GraphApiTest, ClearWorkspaceLeavesOneFreshTab) {
  window.add_new_tab(QStringLiteral("A"));
  window.add_new_tab(QStringLiteral("B"));
  window.get_next_node_id();
  ASSERT_EQ(api.clear_workspace(), ordered_json({{"success", true}}));
  // Two entries are one real tab and the "+" tab, which the tab widget counts as well.
  ASSERT_EQ(window.tab_widget()->count(), 2);
  EXPECT_EQ(window.tab_widget()->tabText(0), QStringLiteral("Group 1"));
  EXPECT_EQ(window.get_current_tab_index(), 0);
  ASSERT_TRUE(api._grid());
  EXPECT_EQ(api._grid()->get_all_nodes().size(), 1u);  // its begin node
}

TEST_F(GraphApiTest, ListTabsReportsWorkspaceTabsButNotThePlusTab) {
  ASSERT_EQ(api.clear_workspace()["success"], true);
  window.add_new_tab(QStringLiteral("Second"));
  api._grid()->create_node(undo_testing::definition("default.math.addition"), 0, 0);
  // Counts are read when the expected value is built, after the addition node was placed. Both
  // tabs start with the same nodes, so the second holds counts(0) + 1.
  const auto counts = [&](int i) { return window.get_all_grids()[i]->get_all_nodes().size(); };
  const ordered_json expected = {
      {"success", true},
      {"tabs",
       {{{"index", 0}, {"name", "Group 1"}, {"node_count", counts(0)}, {"is_active", false}},
        {{"index", 1}, {"name", "Second"}, {"node_count", counts(0) + 1}, {"is_active", true}}}}};
  EXPECT_EQ(api.call("list_tabs", ordered_json::object()).dump(), expected.dump());
}

TEST_F(GraphApiTest, OutputCaptureSortsLinesByStream) {
  api._on_execution_output(QStringLiteral("a"), QStringLiteral("stdout"));
  api._on_execution_output(QStringLiteral("b"), QStringLiteral("stderr"));
  // A stream name that is neither stdout nor stderr lands with stderr, so that text is "b"
  // followed by "c".
  api._on_execution_output(QStringLiteral("c"), QStringLiteral("other"));
  EXPECT_EQ(api.captured_stdout(), "a");
  EXPECT_EQ(api.captured_stderr(), "bc");
}

}  // namespace
}  // namespace quorvel::ui
