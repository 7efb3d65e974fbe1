// The layout engine on small graphs: every position compared, in the order
// the engine places the nodes; cycles end; bad records are refused whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/layout_engine.h"

namespace quorvel::ai {
namespace {

using ordered_json = nlohmann::ordered_json;

// A record: name, flags ("e" entry, "x" exit) and an optional width.
ordered_json node(const std::string& name, const std::string& flags = "ex", ordered_json width = nullptr) {
  ordered_json record = {{"local_name", name}};
  // A flag is written only when it is set, so the engine must read a missing key as false. A node
  // with neither flag is a data node unless an execution wire names it.
  if (flags.find('e') != std::string::npos) record["has_entry"] = true;
  if (flags.find('x') != std::string::npos) record["has_exit"] = true;
  // Without a width the key is absent and the engine uses its own default. The expected positions
  // show it to be 350: the next column starts 400 further right, 50 of which is the gap.
  if (!width.is_null()) record["width"] = width;
  return record;
}

using Wires = std::vector<std::pair<std::string, std::string>>;

// Lists built as lists: a braced list of one record would be the record.
ordered_json records(const std::vector<ordered_json>& nodes) { return ordered_json(nodes); }
ordered_json pairs(const Wires& wires) {
  ordered_json out = ordered_json::array();
  for (const auto& [from, to] : wires) out.push_back(ordered_json::array({from, to}));
  return out;
}

// Execution and data wires are kept apart because the engine treats them differently: the first
// kind sets columns and rows, the second only places data nodes near their consumer.
struct Case {
  const char* name;
  std::vector<ordered_json> nodes;
  Wires exec;
  Wires data;
  // [name, x, y] in placing order.
  std::vector<std::tuple<std::string, double, double>> expected;
};

// The text holds the names in the order of the positions object, so comparing two of them also
// checks the placing order, and a failure prints every position.
std::string placed_text(const ordered_json& positions) {
  std::string text;
  for (const auto& [name, position] : positions.items())
    text += name + "(" + std::to_string(position["x"].get<double>()) + ", " +
            std::to_string(position["y"].get<double>()) + ") ";
  return text;
}

// The x of a column is the previous x plus that column's width plus 50. In the straight chain A is
// 200 wide, so B starts at 250; B is 300 wide, so C starts at 250 + 300 + 50 = 600. A width of 0
// is taken as given, not replaced by the default, so the next column starts at 50.
TEST(LayoutEngineTest, PlacesEachGraphOfTheTable) {
  const Wires none;
  // Rows are 600 apart, and a path is followed to its end before the next branch, which is why U
  // is listed before T2. Data nodes stack upwards over their consumer in steps of 150: -150, then
  // -300. Unread ones go below the execution rows in steps of 200, or start at 0 when there are no
  // such rows. In the longest-chain case B can be reached directly or through A, and the longer
  // way puts it at 800, not 400.
  const std::vector<Case> cases = {
      {"straight chain",
       {node("A", "x", 200), node("B", "ex", 300), node("C", "e")},
       {{"A", "B"}, {"B", "C"}},
       none,
       {{"A", 0, 0}, {"B", 250, 0}, {"C", 600, 0}}},
      {"branch fans out downwards",
       {node("S", "x"), node("T1"), node("T2"), node("U")},
       {{"S", "T1"}, {"S", "T2"}, {"T1", "U"}},
       none,
       {{"S", 0, 0}, {"T1", 400, 0}, {"U", 800, 0}, {"T2", 400, 600}}},
      {"the longest chain sets the column",
       {node("S"), node("A"), node("B")},
       {{"S", "A"}, {"A", "B"}, {"S", "B"}},
       none,
       {{"S", 0, 0}, {"A", 400, 0}, {"B", 800, 0}}},
      {"a merge point keeps the row of its first path",
       {node("S"), node("A"), node("B"), node("M")},
       {{"S", "A"}, {"S", "B"}, {"A", "M"}, {"B", "M"}},
       none,
       {{"S", 0, 0}, {"A", 400, 0}, {"M", 800, 0}, {"B", 400, 600}}},
      {"two trees in rows of their own",
       {node("A", "x"), node("B", "e"), node("C", "x")},
       {{"A", "B"}},
       none,
       {{"A", 0, 0}, {"B", 400, 0}, {"C", 0, 600}}},
      {"data-only nodes above their consumer, unread ones in rows below",
       {node("B", "x"), node("P", "e"), node("D1", ""), node("D2", ""), node("E1", ""), node("E2", "")},
       {{"B", "P"}},
       {{"D1", "P"}, {"D2", "P"}},
       {{"B", 0, 0}, {"P", 400, 0}, {"D1", 400, -150}, {"D2", 400, -300}, {"E1", 0, 600}, {"E2", 0, 800}}},
      {"only data nodes",
       {node("D1", ""), node("D2", ""), node("D3", "")},
       none,
       none,
       {{"D1", 0, 0}, {"D2", 0, 200}, {"D3", 0, 400}}},
      {"a name only in an execution wire, and an unflagged end, are execution nodes",
       {node("A", "x", 100), node("B", "")},
       {{"A", "B"}, {"B", "X"}},
       none,
       {{"A", 0, 0}, {"B", 150, 0}, {"X", 550, 0}}},
      {"a name only in data wires is never placed",
       {node("P", "e"), node("D", "")},
       none,
       {{"ghost", "P"}, {"D", "ghost"}},
       {{"P", 0, 0}, {"D", 0, 600}}},
      {"a column of zero width",
       {node("A", "x", 0), node("B", "e", -10)},
       {{"A", "B"}},
       none,
       {{"A", 0, 0}, {"B", 50, 0}}},
      {"a cycle no start node leads to: stray rows",
       {node("S", "x"), node("P"), node("Q")},
       {{"P", "Q"}, {"Q", "P"}},
       none,
       {{"S", 0, 0}, {"P", 0, 600}, {"Q", 0, 1200}}},
      {"a cycle behind a start node ends, layers bounded",
       {node("S", "x"), node("A"), node("B")},
       {{"S", "A"}, {"A", "B"}, {"B", "A"}},
       none,
       {{"S", 0, 0}, {"A", 400, 0}, {"B", 800, 0}}},
      {"every node on a cycle: the first is the start",
       {node("A"), node("B")},
       {{"A", "B"}, {"B", "A"}},
       none,
       {{"A", 0, 0}, {"B", 400, 0}}},
      {"no nodes: nothing, whatever the wires",
       {},
       {{"A", "B"}},
       {{"C", "D"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json positions = LayoutEngine::compute_layout(records(c.nodes), pairs(c.exec), pairs(c.data));
    ordered_json expected = ordered_json::object();
    // Insertion order is kept by this JSON type, so the table's order becomes the expected placing
    // order.
    for (const auto& [name, x, y] : c.expected) expected[name] = {{"x", x}, {"y", y}};
    EXPECT_EQ(placed_text(positions), placed_text(expected));
    // Equal input, equal output.
    EXPECT_EQ(LayoutEngine::compute_layout(records(c.nodes), pairs(c.exec), pairs(c.data)), positions);
  }
}

TEST(LayoutEngineTest, RefusesBadInputWhole) {
  const ordered_json none = ordered_json::array();
  // A record without a "local_name" cannot be placed or wired.
  const ordered_json nameless = ordered_json::array({{{"has_exit", true}}});
  EXPECT_THROW(LayoutEngine::compute_layout(nameless, none, none), std::invalid_argument);
  const ordered_json one = records({node("A")});
  // A wire must hold exactly two names. One is too few here, and the data wire below has three;
  // the rule holds for both lists.
  EXPECT_THROW(LayoutEngine::compute_layout(one, ordered_json::array({ordered_json::array({"A"})}), none),
               std::invalid_argument);
  EXPECT_THROW(LayoutEngine::compute_layout(one, none, ordered_json::array({ordered_json::array({"A", "B", "C"})})),
               std::invalid_argument);
  // The exit flag makes this an execution node, whose width is needed for the columns, so text in
  // its place is refused.
  EXPECT_THROW(LayoutEngine::compute_layout(records({node("A", "x", "wide")}), none, none), std::invalid_argument);
  // The width of a data-only node is never read.
  EXPECT_NO_THROW(LayoutEngine::compute_layout(records({node("A", "", "wide")}), none, none));
}

TEST(LayoutEngineTest, LaysOutALongChainAndADenseCycle) {
  // 100,000 nodes in one chain: the walk keeps its own stack.
  ordered_json nodes = ordered_json::array();
  ordered_json exec = ordered_json::array();
  const int count = 100000;
  // Each node is 10 wide, so a column takes 10 + 50 = 60 and the last node, at index 99,999,
  // stands at 99,999 * 60 = 5,999,940. A walk that called itself once per node would need 100,000
  // nested calls here.
  for (int i = 0; i < count; ++i) {
    nodes.push_back(node("n" + std::to_string(i), "ex", 10));
    if (i > 0) exec.push_back({"n" + std::to_string(i - 1), "n" + std::to_string(i)});
  }
  const ordered_json positions = LayoutEngine::compute_layout(nodes, exec, ordered_json::array());
  // Fatal, because the next line reads the last node's position and needs it to exist.
  ASSERT_EQ(positions.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(positions["n99999"]["x"].get<double>(), 99999.0 * 60);

  // Every node wired to every other: the layers stop at the node count.
  ordered_json ring = ordered_json::array();
  ordered_json wires = ordered_json::array();
  // 30 nodes with 29 outgoing wires each make 870 wires, and every node lies on a cycle. Raising a
  // node's layer each time a longer way to it is found would never end on such a graph.
  for (int i = 0; i < 30; ++i) {
    ring.push_back(node("r" + std::to_string(i)));
    for (int j = 0; j < 30; ++j)
      if (i != j) wires.push_back({"r" + std::to_string(i), "r" + std::to_string(j)});
  }
  // The size shows that each node is placed once, however many ways lead to it; the positions
  // themselves are not checked.
  EXPECT_EQ(LayoutEngine::compute_layout(ring, wires, ordered_json::array()).size(), 30u);
}

}  // namespace
}  // namespace quorvel::ai
