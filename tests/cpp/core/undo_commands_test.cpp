// Wire, bend-point, move and port-type commands on real nodes: every command
// finds its ports again by ids, so steps survive nodes re-made under their ids.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QObject>
#include <QUndoStack>
#include <map>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/undo_commands.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

// The port is authorized for its own type only, so a wire into such an input cannot follow its
// output to another type unless a test widens the list first.
json port(const std::string& name, const std::string& type) {
  return {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}, {"editable", true}};
}

// The "id" here is the same for each node; the id that graphs and commands search by is the number
// passed to NodeLogic::create. The name "Test" is what shows up in step texts such as "Change
// Test.o type".
json node_def(json parameters, json outputs) {
  return {{"id", "test_node"}, {"name", "Test"},  {"type", "default.testing.test_node"}, {"main_input", true},
          {"main_output", true}, {"parameters", parameters}, {"fields", json::array()},   {"outputs", outputs}};
}

// A tab: nodes by id, the stack, breaks joining the open collection.
class TestGraph : public QObject, public NodeGraphHost {
 public:
  // An unknown id gives null rather than an entry made on the fly; the move test relies on this
  // with id 99.
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId id) const override {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second;
  }
  // Const in the interface yet handing out a changeable stack, which is why the member is mutable.
  QUndoStack* undo_stack() const override { return &stack; }
  py::object main_window() const override { return py::none(); }
  // True tells the caller that the break waits in an open collection and will run with it; false
  // means the command is one to be run at once.
  bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic&) override {
    return create_break_connection_command(connection)->should_execute_immediately() == false;
  }
  void reset_compile_status() override { ++compile_resets; }

  // Each node has inputs i and j and output o, and gets this graph as its host, through which its
  // ports reach the stack. Adding under an id already in use replaces the map entry.
  std::shared_ptr<NodeLogic> add(int id, double x = 0, double y = 0) {
    auto node = NodeLogic::create(id, node_def(json::array({port("i", "int"), port("j", "int")}),
                                               json::array({port("o", "int")})),
                                  x, y, this);
    nodes[id] = node;
    return node;
  }
  // The node goes and comes back as a new object under the same id.
  std::shared_ptr<NodeLogic> remake(int id) {
    // Wires come off before the node is destroyed, so no neighbour keeps one leading to the old
    // object. They are removed without a step on the stack, and the new node starts with no wires,
    // at 0, 0 and with default values; whatever else it has after an undo came from the command.
    for (const char* category : {"entry", "exit", "parameters", "outputs"})
      for (const auto& p : *nodes[id]->ports().port_list(category)) take_all_connections_off(*p);
    nodes[id]->destroy();
    nodes.erase(id);
    return add(id);
  }

  // Declared before the stack and so destroyed after it: the commands go while the nodes are still
  // there.
  std::map<int, std::shared_ptr<NodeLogic>> nodes;
  mutable QUndoStack stack;
  // Counts the calls, so tests can tell a step that touches the compile status from one that must
  // not.
  int compile_resets = 0;
};

// The GIL is declared ahead of the graph, so it is still held when the graph's nodes and the
// Python values in them are destroyed.
class UndoCommandsTest : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil;
  TestGraph graph;
  // Looked up afresh on each call, so after remake() it gives the port of the new node. A pointer
  // saved earlier would still show the old one.
  std::shared_ptr<PortLogic> out(int id) { return graph.nodes[id]->get_output_by_name("o"); }
  std::shared_ptr<PortLogic> in(int id, const char* name = "i") { return graph.nodes[id]->get_parameter_by_name(name); }
};

TEST_F(UndoCommandsTest, CreateConnectionPushedOrCollected) {
  graph.add(1);
  graph.add(2);
  auto* command = create_connection_with_undo(out(1), in(2), {QPointF(5, 5), QPointF(6, 6)});
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(graph.stack.count(), 1);
  EXPECT_EQ(graph.stack.text(0), "Create connection");
  ASSERT_EQ(in(2)->connections().size(), 1u);
  EXPECT_EQ(in(2)->connections()[0]->bend_points.size(), 2u);
  // A bend point moved after creation is what the redo brings back.
  in(2)->connections()[0]->bend_points[0] = QPointF(50, 50);
  graph.stack.undo();
  EXPECT_FALSE(out(1)->has_connections());
  EXPECT_FALSE(in(2)->has_connections());
  graph.stack.redo();
  ASSERT_EQ(in(2)->connections().size(), 1u);
  EXPECT_EQ(in(2)->connections()[0]->bend_points, (std::vector<QPointF>{QPointF(50, 50), QPointF(6, 6)}));
  EXPECT_EQ(in(2)->connections()[0]->start_port(), out(1));

  // Inside a collection: joined, nothing made until the step runs.
  CommandCollectionContext context(QStringLiteral("Drop"));
  {
    // While the scope lives, new commands go into the context instead of onto the stack. The push
    // has to come before the scope ends and is what finally runs them.
    CommandCollectionScope scope(context);
    auto* joined = create_connection_with_undo(out(1), in(2, "j"));
    EXPECT_FALSE(joined->should_execute_immediately());
    EXPECT_FALSE(in(2, "j")->has_connections());
    context.push_main_command(graph.stack);
  }
  // One entry for the first wire and one for the whole collection.
  EXPECT_EQ(graph.stack.count(), 2);
  EXPECT_TRUE(in(2, "j")->has_connections());
}

TEST_F(UndoCommandsTest, CreatingAnExistingWireMakesNoSecondOneAndUndoRemovesIt) {
  graph.add(1);
  graph.add(2);
  create_connection_with_undo(out(1), in(2));
  // Clearing the stack forgets the step but leaves the wire standing, so the next command meets a
  // wire it did not make.
  graph.stack.clear();
  // Drawn the other way round: still the same two ports.
  create_connection_with_undo(in(2), out(1));
  EXPECT_EQ(out(1)->connections().size(), 1u);
  // The second command's undo takes away the wire between its ports even though the first command
  // created it.
  graph.stack.undo();
  EXPECT_FALSE(out(1)->has_connections());
  // Built by hand and kept off the stack, so redo() runs only when called here.
  CreateConnectionCommand obsolete(out(1), in(2), GraphRef::of(&graph), {}, QStringLiteral("x"), false);
  obsolete.mark_obsolete();
  const int resets = graph.compile_resets;
  obsolete.redo();
  EXPECT_FALSE(out(1)->has_connections());
  // An obsolete command must return before any side effect, so the count of compile resets stays
  // as it was too.
  EXPECT_EQ(graph.compile_resets, resets);
  EXPECT_FALSE(obsolete.mergeWith(&obsolete));
}

TEST_F(UndoCommandsTest, BreakJoinsTheActionAndComesBackToRemadeNodes) {
  graph.add(1);
  graph.add(2);
  create_connection_with_undo(out(1), in(2), {QPointF(1, 2), QPointF(3, 4), QPointF(5, 6)});
  graph.stack.clear();
  {
    CommandCollectionContext context(QStringLiteral("Break wires"));
    CommandCollectionScope scope(context);
    // Removing a wire through the port reaches the host's queue_break_connection, so it lands in
    // the context as a command of its own.
    in(2)->remove_connection(in(2)->connections()[0]);
    ASSERT_EQ(context.get_main_command()->commands().size(), 1u);
    context.push_main_command(graph.stack);
  }
  EXPECT_FALSE(out(1)->has_connections());
  EXPECT_FALSE(in(2)->has_connections());
  // Both nodes go and come back as new objects with the same ids.
  graph.remake(1);
  graph.remake(2);
  // The ports the command was made from are gone from the graph; only a lookup by node and port id
  // can find the new ones.
  graph.stack.undo();
  ASSERT_EQ(in(2)->connections().size(), 1u);
  EXPECT_EQ(in(2)->connections()[0]->start_port(), out(1));
  EXPECT_EQ(in(2)->connections()[0]->bend_points.size(), 3u);
  graph.stack.redo();
  EXPECT_FALSE(out(1)->has_connections());
  // A second undo after a redo shows that the redo noted the bend points again: (5, 6) is still
  // the third.
  graph.stack.undo();
  EXPECT_EQ(in(2)->connections()[0]->bend_points[2], QPointF(5, 6));
}

TEST_F(UndoCommandsTest, StepsOnAGoneGraphDoNothing) {
  // Held by pointer so that the graph can be destroyed before the command. The nodes a and b
  // outlive it through their shared pointers, which lets the last check look at a real port.
  auto gone = std::make_unique<TestGraph>();
  auto a = gone->add(1);
  auto b = gone->add(2);
  CreateConnectionCommand command(a->get_output_by_name("o"), b->get_parameter_by_name("i"), GraphRef::of(gone.get()),
                                  {}, QStringLiteral("x"), false);
  gone.reset();
  // The command finds its graph through the GraphRef, which no longer leads anywhere, so both
  // calls must return without wiring the ports that still exist.
  command.redo();
  command.undo();
  EXPECT_FALSE(a->get_output_by_name("o")->has_connections());
}

TEST_F(UndoCommandsTest, PortTypeChangeGivesBackTypeValueAndWires) {
  graph.add(1);
  graph.add(2);
  graph.add(3);
  create_connection_with_undo(out(1), in(2));
  create_connection_with_undo(out(1), in(3), {QPointF(7, 7), QPointF(8, 8)});
  in(2)->set_value(py::int_(42));
  graph.stack.clear();
  // The output, and the fed input whose wire starts at the output.
  for (auto target : {out(1), in(2)}) {
    // Brings the definition up to date with the live node first, so that the copy taken next is a
    // fair base for comparing after the undo.
    target->parent_node()->update_json();
    const auto before = target->parent_node()->node_definition();
    // bool(42) is True, and int(True) would be 1: undo gives back 42 itself.
    push_undo_command(graph.stack, new ChangePortTypeCommand(target, "int", "bool"));
    EXPECT_EQ(target->type_str(), "bool");
    EXPECT_FALSE(target->has_connections());
    graph.stack.undo();
    // Fetched again by id, so the checks read the port the node holds now and not one the undo may
    // have replaced.
    target = target->parent_node()->find_port_by_id(target->port_id);
    EXPECT_EQ(target->type_str(), "int");
    EXPECT_EQ(target->parent_node()->node_definition(), before);
    // One more round trip leaves the graph as it began, which the next target and the checks after
    // the loop depend on.
    graph.stack.redo();
    graph.stack.undo();
  }
  EXPECT_EQ(in(2)->get_value().cast<int>(), 42);
  // The wire to node 3 is lost and regained only when the output changes; the round on node 2's
  // input must not touch it.
  ASSERT_EQ(in(3)->connections().size(), 1u);
  EXPECT_EQ(in(3)->connections()[0]->start_port(), out(1));
  EXPECT_EQ(in(3)->connections()[0]->bend_points, (std::vector<QPointF>{QPointF(7, 7), QPointF(8, 8)}));
  EXPECT_EQ(in(2)->connections()[0]->start_port(), out(1));
  EXPECT_EQ(out(1)->connections().size(), 2u);
  // Never pushed, so only its text matters: node name, dot, port name, then the two types.
  ChangePortTypeCommand text(out(1), "int", "float");
  EXPECT_EQ(text.text(), "Change Test.o type from 'int' to 'float'");
}

TEST_F(UndoCommandsTest, PortStructureChangeKeepsTheValue) {
  graph.add(1);
  graph.add(2);
  create_connection_with_undo(out(1), in(2));
  in(2)->set_value(py::int_(5));
  graph.stack.clear();
  // An array input cannot keep the wire from a single output, so it goes with the change, and the
  // undo has to bring back wire and value together.
  push_undo_command(graph.stack, new ChangePortStructureCommand(in(2), "single", "array"));
  EXPECT_EQ(in(2)->data_structure_str(), "array");
  EXPECT_FALSE(in(2)->has_connections());
  graph.stack.undo();
  EXPECT_EQ(in(2)->data_structure_str(), "single");
  EXPECT_EQ(in(2)->get_value().cast<int>(), 5);
  EXPECT_TRUE(in(2)->has_connections());
}

// Both shape steps, through undo, redo and an undo on the node made again
// under its id: each changes its own side of the port, names it in its
// text, and gives back the value and the wires with their bend points.
TEST_F(UndoCommandsTest, EachPortShapeStepChangesItsOwnShapeAndGivesEverythingBack) {
  using Make = QUndoCommand* (*)(const std::shared_ptr<PortLogic>&);
  using Shape = std::string (*)(const PortLogic&);
  // Lambdas without captures convert to plain function pointers, which lets the table hold readers
  // and command makers side by side.
  const Shape type = [](const PortLogic& p) { return p.type_str(); };
  const Shape structure = [](const PortLogic& p) { return p.data_structure_str(); };
  const struct {
    Make make;
    // shape reads the side the step changes, other the side it must leave alone.
    Shape shape, other;
    std::string old_shape, new_shape, text;
  } rows[] = {
      {[](const std::shared_ptr<PortLogic>& p) -> QUndoCommand* { return new ChangePortTypeCommand(p, "int", "bool"); },
       type, structure, "int", "bool", "Change Test.i type from 'int' to 'bool'"},
      {[](const std::shared_ptr<PortLogic>& p) -> QUndoCommand* {
         return new ChangePortStructureCommand(p, "single", "array");
       },
       structure, type, "single", "array", "Change Test.i structure from 'single' to 'array'"},
  };
  // Both rows share one graph, so each takes two fresh ids: 1 and 2, then 3 and 4.
  int next_id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const int source = next_id++, target = next_id++;
    graph.add(source);
    graph.add(target);
    const std::vector<QPointF> bends{QPointF(3, 4), QPointF(5, 6)};
    create_connection_with_undo(out(source), in(target), bends);
    in(target)->set_value(py::int_(42));
    graph.stack.clear();
    const std::string other_shape = row.other(*in(target));
    const int resets = graph.compile_resets;

    push_undo_command(graph.stack, row.make(in(target)));
    EXPECT_EQ(graph.stack.text(0).toStdString(), row.text);
    EXPECT_EQ(row.shape(*in(target)), row.new_shape);
    EXPECT_EQ(row.other(*in(target)), other_shape);
    EXPECT_FALSE(in(target)->has_connections());
    // Only growth is checked, as one step may reset the status more than once.
    EXPECT_GT(graph.compile_resets, resets);

    // Takes its ports by id on each call, so it serves the remade node as well. A failed ASSERT
    // leaves only this lambda, which is enough to protect the connections()[0] reads below it.
    const auto given_back = [&](const char* when) {
      SCOPED_TRACE(when);
      EXPECT_EQ(row.shape(*in(target)), row.old_shape);
      EXPECT_EQ(row.other(*in(target)), other_shape);
      // 42 itself, not what the new shape made of it.
      EXPECT_TRUE(in(target)->get_value().equal(py::int_(42)));
      ASSERT_EQ(in(target)->connections().size(), 1u);
      EXPECT_EQ(in(target)->connections()[0]->start_port(), out(source));
      EXPECT_EQ(in(target)->connections()[0]->bend_points, bends);
    };
    graph.stack.undo();
    given_back("undo");
    graph.stack.redo();
    EXPECT_EQ(row.shape(*in(target)), row.new_shape);
    EXPECT_FALSE(in(target)->has_connections());
    EXPECT_FALSE(out(source)->has_connections());
    // Remade while the step is redone. The new node already starts in the old shape, so the value
    // 42 and the wire with its bends are what the undo has to supply.
    graph.remake(target);
    graph.stack.undo();
    given_back("undo on the node made again");
  }
}

TEST_F(UndoCommandsTest, AWireATypeChangeCannotKeepGoesAsAStepOfItsOwnWithANotice) {
  graph.add(1);
  graph.add(2);
  graph.add(3);
  // Input i of node 3 now takes float as well, while the one on node 2 still takes only int; that
  // difference decides which wire survives.
  in(3)->set_authorized_var_types(json::array({"int", "float"}));
  create_connection_with_undo(out(1), in(2));
  create_connection_with_undo(out(1), in(3));
  graph.stack.clear();
  // With no edit being collected: the wire to the int-only input goes as a
  // step of its own; the other one stays and its input follows.
  out(1)->change_port_type("float");
  EXPECT_FALSE(in(2)->has_connections());
  EXPECT_TRUE(in(3)->has_connections());
  EXPECT_EQ(in(3)->type_str(), "float");
  // The type change was called directly on the port and is no step itself; the break is all the
  // stack holds.
  ASSERT_EQ(graph.stack.count(), 1);
  EXPECT_EQ(graph.stack.text(0), "Break connection");
  // The notice sits on the node whose port changed, not on the one that lost its input.
  auto source = graph.nodes[1];
  EXPECT_TRUE(source->warning_state);
  // The types named are those after the change: the output is already float, the input still int.
  EXPECT_NE(source->warning_message->find("Connection removed: 'o' of 'Test' (float) -> 'i' of 'Test' (int)"),
            std::string::npos);
  EXPECT_NE(source->warning_message->find("Undo (Ctrl+Z) brings it back."), std::string::npos);
  graph.stack.undo();
  EXPECT_TRUE(in(2)->has_connections());
  // The notice follows the wire: gone when it is back, shown again when the redo removes it.
  EXPECT_FALSE(source->warning_state);
  graph.stack.redo();
  EXPECT_FALSE(in(2)->has_connections());
  EXPECT_TRUE(source->warning_state);
  // Puts the wire back, so the next part starts with both wires in place.
  graph.stack.undo();

  // Inside an edit being collected, the break joins that edit's step.
  graph.stack.clear();
  {
    CommandCollectionContext context(QStringLiteral("Edit"));
    CommandCollectionScope scope(context);
    // Neither input takes bool, so both wires break this time, and a single undo of "Edit" must
    // return the two of them.
    out(1)->change_port_type("bool");
    context.push_main_command(graph.stack);
  }
  ASSERT_EQ(graph.stack.count(), 1);
  EXPECT_EQ(graph.stack.text(0), "Edit");
  EXPECT_FALSE(out(1)->has_connections());
  graph.stack.undo();
  EXPECT_EQ(out(1)->connections().size(), 2u);
  EXPECT_FALSE(source->warning_state);
  // A wire made to the node again takes a notice down.
  out(1)->change_port_type("string");
  EXPECT_TRUE(source->warning_state);
  create_connection_with_undo(out(1), in(2, "j"));
  EXPECT_FALSE(source->warning_state);
}

TEST_F(UndoCommandsTest, BendPointsAndMovesByIds) {
  graph.add(1, 0, 0);
  graph.add(2, 100, 0);
  create_connection_with_undo(out(1), in(2), {QPointF(30, 0), QPointF(60, 0)});
  // Same output and same bend points as the first wire, so only the input port tells them apart; a
  // command that searched by output alone could change the wrong one.
  create_connection_with_undo(out(1), in(2, "j"), {QPointF(30, 0), QPointF(60, 0)});
  graph.stack.clear();
  // Kept for the whole test, since point steps change this wire in place and never make a new one.
  auto second = in(2, "j")->connections()[0];
  push_undo_command(graph.stack, new RemovePointCommand(*second, 0));
  EXPECT_EQ(second->bend_points, std::vector<QPointF>{QPointF(60, 0)});
  EXPECT_EQ(in(2)->connections()[0]->bend_points.size(), 2u);  // the other wire of the output is left alone
  graph.stack.undo();
  EXPECT_EQ(second->bend_points, (std::vector<QPointF>{QPointF(30, 0), QPointF(60, 0)}));

  // No index is given: the command works out the place from the wire's path. (45, 1) lies beside
  // the stretch from (30, 0) to (60, 0), so it goes between those two.
  push_undo_command(graph.stack, new AddPointCommand(*second, QPointF(45, 1)));
  EXPECT_EQ(second->bend_points, (std::vector<QPointF>{QPointF(30, 0), QPointF(45, 1), QPointF(60, 0)}));
  graph.stack.undo();
  EXPECT_EQ(second->bend_points.size(), 2u);

  // Each move holds the old position, then the new one. Node 99 does not exist, so its entry must
  // be passed over without stopping the others.
  std::map<NodeId, MoveNodesCommand::Move> nodes{{1, {QPointF(0, 0), QPointF(10, 20)}}, {99, {QPointF(), QPointF(1, 1)}}};
  // The key names the point by its wire and its index, here the second point, and not by pointer.
  std::map<PointKey, MoveNodesCommand::Move> points{{point_key(*second, 1), {QPointF(60, 0), QPointF(70, 5)}}};
  const int resets = graph.compile_resets;
  push_undo_command(graph.stack, new MoveNodesCommand(GraphRef::of(&graph), nodes, points));
  EXPECT_EQ(graph.nodes[1]->x, 10);
  EXPECT_EQ(graph.nodes[1]->y, 20);
  EXPECT_EQ(second->bend_points[1], QPointF(70, 5));
  graph.stack.undo();
  EXPECT_EQ(graph.nodes[1]->x, 0);
  EXPECT_EQ(second->bend_points[1], QPointF(60, 0));
  EXPECT_EQ(graph.compile_resets, resets);  // moves leave the compile status alone
}

}  // namespace
}  // namespace quorvel
