// The canvas input handler's edits on a real workspace tab: deleting the
// selection, copy, cut, paste and duplicate through the system clipboard, and
// variables dropped from the sidebar; each user action is one undo step
// where it makes several commands, and a failed paste leaves nothing behind.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>

#include "core/graph_records.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "../ui_test_support.h"
#include "grid_event_handler_fixture.h"
#include "ui/graph/clipboard_record.h"

namespace quorvel::ui::testing {
namespace {

using EditTest = GridEventHandlerFixture;

// Drives the handler by calling its edit and drop methods directly, then checks three places where
// the result shows: the graph model, the workspace's undo stack and the canvas items. A test
// builds nodes and wires through fixture helpers that leave the stack empty, so the counts it
// reads later come from the edit under test. Selection is set on the canvas items, which the
// handler maps back to the model. Paste and duplicate take their place from the mouse cursor, so
// the cursor must be moved before the call. Clipboard content is checked by parsing it, or
// supplied as hand-built records.
std::shared_ptr<PortLogic> output(const std::shared_ptr<NodeLogic>& node, size_t i = 0) {
  return node->get_all_outputs().at(i);
}
// Defaults to the node's first input. The bounds-checked at() throws when the node has fewer
// inputs, so a changed catalogue definition fails the test instead of reading past the end.
std::shared_ptr<PortLogic> parameter(const std::shared_ptr<NodeLogic>& node, size_t i = 0) {
  return node->get_all_parameters().at(i);
}

// Parses whatever text the clipboard holds at the moment of the call. The result carries a status
// and an error next to the record, so a test that relies on the record's details should check the
// status first.
NodeClipboardRead clipboard_record() {
  return read_node_clipboard(QGuiApplication::clipboard()->text().toStdString());
}

// Gives the expected paste position by reading the pointer back instead of reusing the requested
// point, so it follows where the pointer really is, in whole pixels. Call it after QCursor::setPos
// and before the canvas scrolls.
QPointF anchor(TestCanvas& canvas) { return canvas.mapToScene(canvas.mapFromGlobal(QCursor::pos())); }

// A chain a -> b -> c with a and b selected covers both kinds of wire: one between two deleted
// nodes and one reaching a node that stays. Both must go with the delete and return with one undo.
TEST_F(EditTest, DeletingConnectedNodesIsOneStepAndUndoBringsTheWireBack) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  auto c = add("default.math.addition", 700, 300);
  wire(output(a), parameter(b), {QPointF(250, 320)});
  wire(output(b), parameter(c));
  canvas->node_item(a->id_in_grid)->setSelected(true);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  // The bend point on a wire of a deleted node comes back with its wire.
  canvas->point_item(output(a)->connections().front(), 0)->setSelected(true);
  // The selection now mixes two nodes with a bend point whose wire goes away with them. Handling
  // the point separately must not add a second step or fail on the vanished wire.
  handler()._delete_selected_items();
  ASSERT_EQ(stack().count(), 1);
  EXPECT_EQ(stack().text(0), "Delete Selection");
  EXPECT_FALSE(graph->find_node(a->id_in_grid));
  EXPECT_FALSE(graph->find_node(b->id_in_grid));
  EXPECT_TRUE(parameter(c)->connections().empty());
  stack().undo();
  // Looked up again by id, because undo may restore the nodes as new objects. The pointers a and b
  // from before the delete are therefore not used to inspect ports.
  auto a2 = graph->find_node(a->id_in_grid);
  auto b2 = graph->find_node(b->id_in_grid);
  ASSERT_TRUE(a2 && b2);
  ASSERT_EQ(output(a2)->connections().size(), 1u);
  EXPECT_EQ(output(a2)->connections().front()->end_port(), parameter(b2));
  // Undo has to restore the wire's route as well as its two ends, so the bend list is compared in
  // full.
  EXPECT_EQ(output(a2)->connections().front()->bend_points, std::vector<QPointF>({QPointF(250, 320)}));
  ASSERT_EQ(parameter(c)->connections().size(), 1u);
  EXPECT_EQ(parameter(c)->connections().front()->start_port(), output(b2));
  // Redo runs against the restored nodes, so it shows that the command finds its targets again
  // after an undo.
  stack().redo();
  EXPECT_FALSE(graph->find_node(a->id_in_grid));
  EXPECT_TRUE(parameter(c)->connections().empty());
}

// Covers two things at once: removing several points from one wire, and removing a point that lies
// almost on top of another wire's point.
TEST_F(EditTest, DeletingBendPointsKeepsTheWireAndTakesCoincidentKnots) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  auto c = add("default.math.addition", 400, 500);
  auto first = wire(output(a), parameter(b), {QPointF(250, 320), QPointF(300, 330), QPointF(350, 340)});
  // The branch's first point is 0.4 away from (250, 320) on each axis, so it counts as the same
  // knot although the coordinates are not equal. Its second point, (260, 400), is far enough off
  // to stay.
  auto branch = wire(output(a), parameter(c), {QPointF(250.4, 320.4), QPointF(260, 400)});
  // Two points of one wire, and the knot the branch shares with the first.
  canvas->point_item(first, 0)->setSelected(true);
  // Indices 0 and 2 are chosen with a gap on purpose. Removing 0 first would move the old point 2
  // to index 1, so a delete that ignores the shift would take the wrong point or run off the end.
  canvas->point_item(first, 2)->setSelected(true);
  handler()._delete_selected_items();
  ASSERT_EQ(stack().count(), 1);
  EXPECT_EQ(first->bend_points, std::vector<QPointF>({QPointF(300, 330)}));
  // The branch had no selected point of its own; it loses its first knot purely through the match
  // with the first wire's knot.
  EXPECT_EQ(branch->bend_points, std::vector<QPointF>({QPointF(260, 400)}));
  EXPECT_EQ(first->end_port(), parameter(b));
  stack().undo();
  // Undo must put points 0 and 2 back at their old indices, around the surviving (300, 330), and
  // not append them.
  EXPECT_EQ(first->bend_points, std::vector<QPointF>({QPointF(250, 320), QPointF(300, 330), QPointF(350, 340)}));
  EXPECT_EQ(branch->bend_points, std::vector<QPointF>({QPointF(250.4, 320.4), QPointF(260, 400)}));
}

// An empty command would still occupy a place in the undo history, so the handler has to return
// before pushing anything.
TEST_F(EditTest, NothingSelectedOrNothingDeletableMakesNoStep) {
  handler()._delete_selected_items();
  EXPECT_EQ(stack().count(), 0);
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  auto made = wire(output(a), parameter(b));
  // Confirms that the fixture's wire() pushes no step itself; the other tests here depend on that
  // when they count steps.
  EXPECT_EQ(stack().count(), 0);
  // Cut ends in a delete, so with no selection it has to stop just as early, leaving the wire
  // attached.
  handler()._cut_selected_nodes();
  EXPECT_EQ(stack().count(), 0);
  EXPECT_TRUE(made->end_port());
}

// Checks the clipboard record field by field, then reuses the same selection for a cut.
TEST_F(EditTest, CopyWritesTheSelectedNodesAndTheWiresBetweenThem) {
  auto a = add("default.math.addition", 100, 340);
  auto b = add("default.math.addition", 400, 300);
  auto outside = add("default.math.addition", 700, 300);
  wire(output(a), parameter(b, 1), {QPointF(90, 250)});
  wire(output(b), parameter(outside));
  // Selected in the reverse of creation order, and the record is then indexed by original id, so
  // the test does not depend on the order in which nodes are written.
  canvas->node_item(b->id_in_grid)->setSelected(true);
  canvas->node_item(a->id_in_grid)->setSelected(true);
  handler()._copy_selected_nodes();
  const NodeClipboardRead read = clipboard_record();
  ASSERT_EQ(read.status, ClipboardStatus::Ok) << read.error;
  ASSERT_EQ(read.record.nodes.size(), 2u);
  // The map holds pointers into read.record.nodes, so read has to outlive it and stay unchanged.
  std::map<int, const ClipboardNode*> by_id;
  for (const auto& node : read.record.nodes) by_id[node.original_id] = &node;
  ASSERT_TRUE(by_id.count(a->id_in_grid) && by_id.count(b->id_in_grid));
  // The smallest x and the smallest y come from different nodes.
  EXPECT_EQ(QPointF(by_id[a->id_in_grid]->offset_x, by_id[a->id_in_grid]->offset_y), QPointF(0, 40));
  // With a at (100, 340) and b at (400, 300) the origin is (100, 300), a point where neither node
  // lies. That leaves a at (0, 40) and b at (300, 0).
  EXPECT_EQ(QPointF(by_id[b->id_in_grid]->offset_x, by_id[b->id_in_grid]->offset_y), QPointF(300, 0));
  EXPECT_EQ(by_id[a->id_in_grid]->node_json["type"], "default.math.addition");
  EXPECT_FALSE(by_id[a->id_in_grid]->is_variable_node);
  // Only the wire inside the selection, from its output side, bend point
  // from the same origin (may be negative).
  ASSERT_EQ(read.record.connections.size(), 1u);
  const ClipboardWire& copied = read.record.connections[0];
  EXPECT_EQ(copied.source_node_id, a->id_in_grid);
  EXPECT_EQ(copied.source_port_id, output(a)->port_id);
  EXPECT_EQ(copied.target_node_id, b->id_in_grid);
  // The wire goes to b's second input, so a copy that stored just the node, or assumed the first
  // port, would show up here.
  EXPECT_EQ(copied.target_port_id, parameter(b, 1)->port_id);
  // The bend at (90, 250) minus the origin (100, 300) gives (-10, -50). Bend points take no part
  // in choosing the origin; otherwise it would move to (90, 250).
  EXPECT_EQ(copied.connection_points, std::vector<QPointF>({QPointF(-10, -50)}));
  // Copying changes nothing in the graph, so it must not be undoable.
  EXPECT_EQ(stack().count(), 0);

  // Cut: the same record, then one delete step that also takes the wire to
  // the node outside.
  QGuiApplication::clipboard()->clear();
  // With the clipboard emptied just before, the two nodes read back next can come only from the
  // cut and not from the earlier copy.
  handler()._cut_selected_nodes();
  EXPECT_EQ(clipboard_record().record.nodes.size(), 2u);
  ASSERT_EQ(stack().count(), 1);
  EXPECT_TRUE(parameter(outside)->connections().empty());
}

// Follows one paste through placement, wiring, selection and the detail panel, and then through
// undo, redo and a second paste.
TEST_F(EditTest, PasteRebuildsNodesAndWiresAtTheCursorAsOneStep) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 300, 340);
  wire(output(a), parameter(b), {QPointF(200, 320)});
  canvas->node_item(a->id_in_grid)->setSelected(true);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  handler()._copy_selected_nodes();
  // Set after the copy and before the paste, since the paste reads the cursor when it runs. The
  // expected anchor is taken right after the move.
  QCursor::setPos(canvas->mapToGlobal(QPoint(300, 250)));
  const QPointF at = anchor(*canvas);
  // Counted as a baseline because a new tab is not empty; new_nodes() also uses it to tell pasted
  // nodes from older ones.
  const size_t before = graph->node_count();
  handler()._paste_selected_nodes();
  ASSERT_EQ(graph->node_count(), before + 2);
  ASSERT_EQ(stack().count(), 1);
  EXPECT_EQ(stack().text(0), "Paste");
  auto pasted = new_nodes(before);
  // new_nodes() sorts by x, so index 0 is the copy of a (offset 0) and index 1 the copy of b
  // (offset 200), whichever was created first.
  auto a2 = pasted[0];
  auto b2 = pasted[1];
  EXPECT_NE(a2->id_in_grid, a->id_in_grid);
  EXPECT_EQ(QPointF(a2->x, a2->y), at);
  EXPECT_EQ(QPointF(b2->x, b2->y), at + QPointF(200, 40));
  ASSERT_EQ(output(a2)->connections().size(), 1u);
  auto pasted_wire = output(a2)->connections().front();
  EXPECT_EQ(pasted_wire->end_port(), parameter(b2));
  // The copied origin is (100, 300), so the bend at (200, 320) was stored as (100, 20) and is
  // added to the cursor's scene position, just like the node offsets.
  EXPECT_EQ(pasted_wire->bend_points, std::vector<QPointF>({at + QPointF(100, 20)}));
  // Only the pasted nodes are selected.
  EXPECT_FALSE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(a2->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(b2->id_in_grid)->isSelected());
  // The panel shows a pasted node.
  EXPECT_EQ(details.back().kind, DetailElement::Kind::Node);
  EXPECT_TRUE(details.back().model == a2 || details.back().model == b2);

  stack().undo();
  EXPECT_EQ(graph->node_count(), before);
  // Undo takes away the copies and their wire but must leave the wire between the originals.
  EXPECT_EQ(output(a)->connections().size(), 1u);
  stack().redo();
  // Redo has to recreate the nodes under the ids of the first paste, or later commands on the
  // stack that refer to those ids would lose their targets. The check compares ids because the
  // node objects may be new.
  auto a3 = graph->find_node(a2->id_in_grid);
  ASSERT_TRUE(a3);
  ASSERT_EQ(output(a3)->connections().size(), 1u);
  EXPECT_EQ(output(a3)->connections().front()->end_port()->parent_node()->id_in_grid, b2->id_in_grid);

  // A second paste is a step and a set of nodes of its own.
  handler()._paste_selected_nodes();
  // The clipboard is not used up by a paste. The same record now gives two further nodes, four
  // above the baseline, and the stack grows from one step to two.
  EXPECT_EQ(graph->node_count(), before + 4);
  EXPECT_EQ(stack().count(), 2);
}

// Uses a hand-built record, since copying from the canvas stores wires from their output side and
// could not produce these cases.
TEST_F(EditTest, PastedWiresAreMadeOnceAndFromTheirOutputSide) {
  NodeClipboardRecord record;
  // The fields are the node's JSON, offset x, offset y, original id and the variable-node flag.
  // The ids 1 and 2 matter just inside the record, where the wires refer to them.
  record.nodes = {{catalogue_definition("default.math.addition"), 0, 0, 1, false},
                  {catalogue_definition("default.math.floor"), 300, 0, 2, false}};
  // Stored from the input side (addition's A <- floor's int result), then
  // the same wire the right way round, then a wire to a node not in the
  // record.
  record.connections = {{1, 1, 2, 2, {}}, {2, 2, 1, 1, {}}, {1, 3, 99, 1, {}}};
  // Goes through the real writer and the system clipboard, so the record is serialised and parsed
  // as a real copy would be.
  QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard(record)));
  const size_t before = graph->node_count();
  handler()._paste_selected_nodes();
  auto pasted = new_nodes(before);
  ASSERT_EQ(pasted.size(), 2u);
  auto addition = pasted[0];
  auto floor = pasted[1];
  ASSERT_EQ(output(floor)->connections().size(), 1u);
  // The start port must be the output even though the first stored wire names addition's input as
  // its source.
  EXPECT_EQ(output(floor)->connections().front()->start_port(), output(floor));
  EXPECT_EQ(output(floor)->connections().front()->end_port(), parameter(addition));
  // Of three stored wires one remains: the first two join the same pair of ports, and the third
  // names node 99, which has no counterpart to attach to.
  EXPECT_EQ(graph->connections().size(), 1u);
}

// Each text is refused at a different stage: nothing to parse, text that is not JSON, another
// application's record, this application's record of another kind, and a node record lacking a
// required key.
TEST_F(EditTest, ForeignOrMalformedClipboardPastesNothing) {
  auto def = catalogue_definition("default.math.addition");
  NodeClipboardRecord good;
  good.nodes = {{def, 0, 0, 1, false}};
  std::string malformed = write_node_clipboard(good);
  // Renames a key while keeping the text valid JSON, so the failure lies in the record's shape and
  // not in its syntax. Both quoted names are 10 characters long. If the key were not found,
  // replace() would throw and the test would fail.
  malformed.replace(malformed.find("\"offset_x\""), 10, "\"offset_q\"");
  const std::vector<std::string> texts = {
      "",
      "hello",
      R"({"app": "Other", "nodes": [{"node_json": {}, "offset_x": 0, "offset_y": 0, "original_id": 1}]})",
      R"({"app": "Harvolinde", "type": "variables", "version": 1, "variables": [{"var_name": "a"}]})",
      malformed,
  };
  auto begin_item = canvas->node_item(graph->get_all_nodes().front()->id_in_grid);
  // A successful paste replaces the selection, so a selected node shows whether a refused paste
  // gave up before touching it. A new tab supplies the node.
  begin_item->setSelected(true);
  const size_t before = graph->node_count();
  for (const auto& text : texts) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    handler()._paste_selected_nodes();
    EXPECT_EQ(graph->node_count(), before) << text;
    EXPECT_EQ(stack().count(), 0) << text;
    EXPECT_TRUE(begin_item->isSelected()) << "the selection stays: " << text;
  }
}

// Here the clipboard text itself is well formed; the failure comes from building one of its nodes,
// so the paste has to clean up after itself.
TEST_F(EditTest, APasteThatFailsHalfWayLeavesNothingBehind) {
  auto def = catalogue_definition("default.math.addition");
  // Not a type of the catalogue, so it is built from its own JSON, whose
  // port type does not exist.
  ordered_json broken = def;
  // The type must be changed together with the port type. Under a catalogue type the broken JSON
  // would not be what the node is built from, and the paste could succeed.
  broken["type"] = "custom.nowhere.broken";
  broken["outputs"][0]["type"] = "no_such_port_type";
  NodeClipboardRecord record;
  // Two sound nodes and a wire between them stand before the broken node, so there is work to roll
  // back when the nodes are built in record order.
  record.nodes = {{def, 0, 0, 1, false}, {def, 200, 0, 2, false}, {broken, 400, 0, 3, false}};
  record.connections = {{1, 3, 2, 1, {}}};
  QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard(record)));
  const size_t before = graph->node_count();
  const int counter = workspace->global_node_counter();
  handler()._paste_selected_nodes();
  EXPECT_EQ(graph->node_count(), before);
  EXPECT_EQ(stack().count(), 0);
  // The id counter may stay raised after the failed attempt, but must not fall below its old
  // value, which could hand out an id already in use.
  EXPECT_GE(workspace->global_node_counter(), counter);
  // The stored wire joined the two sound nodes, so removing just the nodes from the model's node
  // list would not be enough.
  EXPECT_TRUE(graph->connections().empty());
}

TEST_F(EditTest, PastedNodesGoThroughTheProjectLoadersTypeRules) {
  // The package now ships version 2.0.0 of the node.
  DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  // Edits the cached catalogue document in place, so the handler sees version 2.0.0 when it looks
  // the type up. This relies on get_data() handing out the shared document.
  for (auto& definition : (*catalogue)["nodes"])
    if (definition.value("type", "") == "default.math.addition") definition["package_version"] = "2.0.0";
  // Cleared from a destructor, because a failing ASSERT returns from the test early. Without this
  // the altered version would stay in the cache for later tests in the same process.
  struct ClearCatalogue {
    ~ClearCatalogue() { DataManager::clear_cache(data_keys::NODES); }
  } clear_catalogue;
  // A node of a package the catalogue lacks is flagged as a project load
  // flags it; one copied from an older package is marked outdated.
  ordered_json unknown = catalogue_definition("default.math.addition");
  unknown["type"] = "custom.gone.addition";
  ordered_json old = catalogue_definition("default.math.addition");
  // Set explicitly, since the definition fetched on the line above already carries the catalogue's
  // changed version 2.0.0.
  old["package_version"] = "1.0.0";
  NodeClipboardRecord record;
  record.nodes = {{unknown, 0, 0, 1, false}, {old, 200, 0, 2, false}};
  QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard(record)));
  const size_t before = graph->node_count();
  handler()._paste_selected_nodes();
  auto pasted = new_nodes(before);
  // Both nodes are still pasted; the rules flag a node but do not refuse it. Sorted by x, the
  // unknown type is at index 0 and the outdated one at index 1.
  ASSERT_EQ(pasted.size(), 2u);
  EXPECT_TRUE(pasted[0]->error_state);
  ASSERT_TRUE(pasted[0]->error_message);
  EXPECT_EQ(*pasted[0]->error_message, missing_package_text("custom.gone.addition"));
  EXPECT_TRUE(pasted[1]->error_state);
  ASSERT_TRUE(pasted[1]->error_message);
  EXPECT_TRUE(pasted[1]->error_message->starts_with("Outdated node"));
}

// Differs from paste in three ways checked below: one step per node, no wires between the copies,
// and an untouched clipboard.
TEST_F(EditTest, DuplicateCopiesSelectedNodesToTheCursorOneStepEach) {
  auto a = add("default.math.addition", 100, 350);
  auto b = add("default.math.addition", 300, 310);
  wire(output(a), parameter(b));
  // An edited input value shows that the copy is taken from the node's current state and not from
  // its catalogue definition.
  parameter(a)->set_value(py::float_(4.5));
  canvas->node_item(a->id_in_grid)->setSelected(true);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  // Marker text that would be overwritten if duplicating went through the clipboard.
  QGuiApplication::clipboard()->setText("kept");
  QCursor::setPos(canvas->mapToGlobal(QPoint(500, 100)));
  const QPointF at = anchor(*canvas);
  const size_t before = graph->node_count();
  handler()._duplicate_selected_nodes();
  ASSERT_EQ(graph->node_count(), before + 2);
  EXPECT_EQ(stack().count(), 2);
  auto copies = new_nodes(before);
  auto a2 = copies[0];
  auto b2 = copies[1];
  // The origin is (100, 310), the smallest x of a and the smallest y of b. So a's copy lands 40
  // below the cursor and b's copy 200 to its right.
  EXPECT_EQ(QPointF(a2->x, a2->y), at + QPointF(0, 40));
  EXPECT_EQ(QPointF(b2->x, b2->y), at + QPointF(200, 0));
  EXPECT_TRUE(output(a2)->connections().empty());
  EXPECT_EQ(parameter(a2)->get_value().cast<double>(), 4.5);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
  EXPECT_FALSE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(a2->id_in_grid)->isSelected());
  // Undo takes back the last copy made only.
  auto last = graph->get_all_nodes().back();
  stack().undo();
  EXPECT_FALSE(graph->find_node(last->id_in_grid));
  EXPECT_EQ(graph->node_count(), before + 1);
}

// ---- variable drops ------------------------------------------------------------

class FakeSidebarDrag : public QObject, public VariableDragSource {
 public:
  std::optional<std::vector<DraggedVariable>> selected_variables() const override { return rows; }
  // Empty optional and empty list mean different things: no value says the source offers no
  // variables, while an empty list is a sidebar drag with nothing selected.
  std::optional<std::vector<DraggedVariable>> rows;
};

class DropTest : public GridEventHandlerFixture {
 protected:
  // The base set-up has to run first because it creates the handler. A hand-built drop event has
  // no running drag and thus no source, so the seam supplies one; it reads source_present at each
  // call, which lets a test switch it midway.
  void SetUp() override {
    GridEventHandlerFixture::SetUp();
    handler().set_drag_source_seam([this](QDropEvent*) -> QObject* { return source_present ? &source : nullptr; });
    mime.setText("variables");
  }
  // Registers the variable in the workspace as well as describing it, because the GET and SET
  // nodes a drop creates refer to it by name.
  DraggedVariable variable(const std::string& name, const std::string& type, const std::string& structure = "single") {
    auto made = workspace->variables().add_variable(variable_type_factory().create(type, structure), name);
    return DraggedVariable{QString::fromStdString(name), made->var_type()};
  }
  // Converts the scene point to whole viewport pixels, so the handler may see a point slightly off
  // the requested one.
  void drop_at(QPointF scene_point) {
    QDropEvent event(QPointF(canvas->mapFromScene(scene_point)), Qt::CopyAction, &mime, Qt::LeftButton,
                     Qt::NoModifier);
    // Starts as refused, so an accepted event afterwards proves that the handler accepted it.
    event.setAccepted(false);
    handler().handle_drop_event(&event);
    accepted = event.isAccepted();
  }
  // The top left corner of the port's 10 by 10 item. Tests add (5, 5) to drop on its middle, while
  // the expected node positions are measured from the corner.
  QPointF port_pos(const std::shared_ptr<PortLogic>& port) { return canvas->port_item(port)->scenePos(); }

  FakeSidebarDrag source;
  bool source_present = true;
  QMimeData mime;
  bool accepted = false;
};

// The smart drop on an input: the new node is placed to the left of the port and its output is
// wired in.
TEST_F(DropTest, OneVariableOnAMatchingInputBecomesAWiredGetNode) {
  auto a = add("default.math.addition", 400, 300);
  source.rows = std::vector<DraggedVariable>{variable("speed", "float")};
  const QPointF port = port_pos(parameter(a));
  drop_at(port + QPointF(5, 5));
  EXPECT_TRUE(accepted);
  auto get = graph->get_all_nodes().back();
  EXPECT_EQ(get->name, "GET");
  // Measured from the port and not from the drop point, so where on the port the variable lands
  // makes no difference. A port at (400, 320) would give a node at (180, 287).
  EXPECT_EQ(QPointF(get->x, get->y), port + QPointF(-220, -33));
  ASSERT_EQ(parameter(a)->connections().size(), 1u);
  EXPECT_EQ(parameter(a)->connections().front()->start_port(), output(get));
  ASSERT_EQ(stack().count(), 2);
  EXPECT_EQ(stack().text(0), "Add GET variable node 'speed'");
  EXPECT_EQ(stack().text(1), "Create connection");
  // Node and wire are separate steps, so the first undo takes back the wire and leaves the GET
  // node standing.
  stack().undo();
  EXPECT_TRUE(parameter(a)->connections().empty());
  EXPECT_TRUE(graph->find_node(get->id_in_grid));
}

// A SET node also has to run, so a drop on an output makes two wires: the value into its input and
// the reader's exit into its entry.
TEST_F(DropTest, OneVariableOnAnOutputBecomesASetNodeWiredIntoTheFlow) {
  auto reader = add("default.files.nidrovel", 400, 300);  // an exit port and a text output
  source.rows = std::vector<DraggedVariable>{variable("content", "string")};
  const QPointF port = port_pos(output(reader));
  drop_at(port + QPointF(5, 5));
  auto set = graph->get_all_nodes().back();
  EXPECT_EQ(set->name, "SET");
  EXPECT_EQ(QPointF(set->x, set->y), port + QPointF(180, -5));
  ASSERT_EQ(output(reader)->connections().size(), 1u);
  EXPECT_EQ(output(reader)->connections().front()->end_port()->parent_node(), set);
  auto exit = reader->ports().exit.front();
  ASSERT_EQ(exit->connections().size(), 1u);
  EXPECT_EQ(exit->connections().front()->end_port(), set->get_main_entry_port());
  EXPECT_EQ(stack().count(), 3);
  // The flow wire is the last of the three steps, so one undo removes it and keeps the node and
  // its value wire.
  stack().undo();
  EXPECT_TRUE(exit->connections().empty());
  EXPECT_EQ(output(reader)->connections().size(), 1u);
}

// Several variables cannot share one port, so the drop is held as pending data until the menu's
// GET or SET choice arrives.
TEST_F(DropTest, OtherDropsOpenTheGetSetMenuAndItsChoiceStacksTheNodes) {
  auto a = add("default.math.addition", 400, 300);
  source.rows = std::vector<DraggedVariable>{variable("x", "int"), variable("y", "float")};
  // Two variables: no smart drop, even on a port.
  const QPointF drop_point = port_pos(parameter(a)) + QPointF(5, 5);
  drop_at(drop_point);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(canvas->var_menu_requests.size(), 1u);
  ASSERT_EQ(handler().pending_variables().size(), 2u);
  EXPECT_EQ(handler().pending_variables()[1].name, "y");
  EXPECT_EQ(handler().pending_variables()[1].offset_x, 1);
  // The second variable sits 1 to the right and 125 below the first, so the nodes come out stacked
  // and not on top of each other.
  EXPECT_EQ(handler().pending_variables()[1].offset_y, 125);
  EXPECT_EQ(stack().count(), 0);
  // Stands for the menu's answer: false makes SET nodes. The handler adds one step per variable.
  handler().create_pending_variables(false);
  ASSERT_EQ(stack().count(), 2);
  auto nodes = graph->get_all_nodes();
  auto x = nodes[nodes.size() - 2];
  auto y = nodes.back();
  EXPECT_EQ(x->name, "SET");
  // Repeats the round trip through whole viewport pixels that the drop event went through, since
  // here the nodes are placed from the drop point and not from a port.
  const QPointF scene_drop = canvas->mapToScene(canvas->mapFromScene(drop_point));
  EXPECT_EQ(QPointF(x->x, x->y), scene_drop);
  EXPECT_EQ(QPointF(y->x, y->y), scene_drop + QPointF(1, 125));
  EXPECT_TRUE(parameter(a)->connections().empty());
  EXPECT_TRUE(handler().pending_variables().empty());
  // Creating the nodes clears the pending list, so a repeated answer must add nothing.
  handler().create_pending_variables(true);
  EXPECT_EQ(stack().count(), 2) << "nothing pending any more";
}

// Separates three decisions of the handler: whether to accept the event, whether to store a drop
// position, and whether to ask for the menu.
TEST_F(DropTest, DropsThatAreNoSidebarDragCreateNothing) {
  const size_t before = graph->node_count();
  // Another application's text: accepted, nothing made.
  mime.setText("hello");
  drop_at({-500, -500});
  EXPECT_TRUE(accepted);
  // "variables" from a source without rows: accepted, pending unchanged.
  mime.setText("variables");
  source_present = false;
  drop_at({-500, -500});
  EXPECT_TRUE(accepted);
  // Without a source the handler stops before storing a position, so a later menu choice cannot
  // act on this drop.
  EXPECT_FALSE(handler().pending_drop_position());
  // No text at all: not accepted.
  QMimeData empty;
  // Built by hand because drop_at() sends the shared mime object, which carries text.
  QDropEvent event(QPointF(10, 10), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
  event.setAccepted(false);
  handler().handle_drop_event(&event);
  EXPECT_FALSE(event.isAccepted());
  // An empty selection: position stored, no menu.
  source_present = true;
  source.rows = std::vector<DraggedVariable>{};
  drop_at({-500, -500});
  EXPECT_TRUE(handler().pending_drop_position());
  EXPECT_TRUE(canvas->var_menu_requests.empty());
  // A position is stored but no variables are pending, so even a direct answer creates no node.
  handler().create_pending_variables(true);
  EXPECT_EQ(graph->node_count(), before);
}

// Follows one drag across ports, empty canvas and out of the view, checking when the ghost is
// made, reused and removed.
TEST_F(DropTest, TheGhostPreviewsWhereTheDropWouldPutTheNode) {
  auto a = add("default.math.addition", 400, 300);
  auto b = add("default.math.addition", 400, 500);
  source.rows = std::vector<DraggedVariable>{variable("count", "int")};
  // Returns the event's accepted state. The handler accepts a sidebar drag even where no ghost is
  // shown, because a drop there can still open the menu.
  auto move_to = [&](QPointF scene_point) {
    QDragMoveEvent event(canvas->mapFromScene(scene_point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    handler().handle_drag_move_event(&event);
    return event.isAccepted();
  };
  // An int variable over a float output: no target (the types differ).
  EXPECT_TRUE(move_to(port_pos(output(a)) + QPointF(5, 5)));
  EXPECT_EQ(handler().ghost_item(), nullptr);
  source.rows = std::vector<DraggedVariable>{variable("rate", "float")};
  EXPECT_TRUE(move_to(port_pos(parameter(a)) + QPointF(5, 5)));
  GhostItem* ghost = handler().ghost_item();
  ASSERT_NE(ghost, nullptr);
  // The same offset that the GET node gets when dropped on an input, so the preview and the result
  // agree.
  EXPECT_EQ(ghost->pos(), port_pos(parameter(a)) + QPointF(-220, -33));
  EXPECT_EQ(ghost->rect(), QRectF(0, 0, 150, 40));
  EXPECT_EQ(ghost->data(0).toString(), "GET rate");
  // Moving to another port keeps the one ghost.
  EXPECT_TRUE(move_to(port_pos(output(b)) + QPointF(5, 5)));
  // Compared by pointer: the item is moved and relabelled, so no second ghost can be left in the
  // scene.
  EXPECT_EQ(handler().ghost_item(), ghost);
  EXPECT_EQ(ghost->pos(), port_pos(output(b)) + QPointF(180, -33));
  EXPECT_EQ(ghost->data(0).toString(), "SET rate");
  // Off the ports it goes; leaving the canvas removes a new one too.
  EXPECT_TRUE(move_to({-500, -500}));
  EXPECT_EQ(handler().ghost_item(), nullptr);
  // The previous ghost was just removed, so a new one is needed before the leave event has
  // anything to clean up.
  move_to(port_pos(parameter(b)) + QPointF(5, 5));
  ASSERT_NE(handler().ghost_item(), nullptr);
  QDragLeaveEvent leave;
  handler().handle_drag_leave_event(&leave);
  EXPECT_EQ(handler().ghost_item(), nullptr);
  // Two variables show no ghost.
  source.rows->push_back(variable("other", "float"));
  EXPECT_TRUE(move_to(port_pos(parameter(a)) + QPointF(5, 5)));
  EXPECT_EQ(handler().ghost_item(), nullptr);
}

}  // namespace
}  // namespace quorvel::ui::testing

namespace quorvel::ui::testing {
namespace {

// An exit port carries no value, so no type match is needed: a bool is accepted, and just the flow
// wire is made, without the value wire a drop on an output adds.
TEST_F(DropTest, AVariableOnAnExitPortBecomesASetNodeAfterIt) {
  auto reader = add("default.files.nidrovel", 400, 300);
  source.rows = std::vector<DraggedVariable>{variable("flag", "bool")};
  auto exit = reader->ports().exit.front();
  const QPointF port = port_pos(exit);
  drop_at(port + QPointF(5, 5));
  EXPECT_TRUE(accepted);
  auto set = graph->get_all_nodes().back();
  EXPECT_EQ(set->name, "SET");
  EXPECT_EQ(QPointF(set->x, set->y), port + QPointF(180, -5));
  ASSERT_EQ(exit->connections().size(), 1u);
  EXPECT_EQ(exit->connections().front()->end_port(), set->get_main_entry_port());
  EXPECT_EQ(stack().count(), 2) << "the node and one wire";
}

// A variable node is rebuilt from its variable's name and type, and the variable itself is created
// when the workspace does not have it.
TEST_F(EditTest, PastedVariableNodesComeBackFromTheirVariableAlone) {
  NodeClipboardRecord record;
  ordered_json node_json = json::object();
  node_json["name"] = "GET";
  node_json["type"] = "default.mandatory.get";
  node_json["outputs"] = json::array({json{{"name", "level"}, {"type", "int"}, {"data_structure", "single"}}});
  node_json["description"] = "edited, and not carried over";
  // The last field marks it as a variable node; with false it would be treated as an ordinary node
  // of its type.
  record.nodes = {{node_json, 0, 0, 5, true}};
  QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard(record)));
  const size_t before = graph->node_count();
  {
    // The workspace lacks "level": the paste creates it and says so.
    quorvel::testing::ModalWatch boxes;
    handler()._paste_selected_nodes();
    EXPECT_EQ(boxes.seen(), 1);
  }
  auto pasted = new_nodes(before);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0]->name, "GET");
  ASSERT_FALSE(pasted[0]->get_all_outputs().empty());
  EXPECT_EQ(pasted[0]->get_all_outputs().front()->name(), "level");
  EXPECT_EQ(pasted[0]->get_all_outputs().front()->type_str(), "int");
  // The node must also be registered under its variable's name, not merely exist in the graph.
  ASSERT_NE(graph->variable_nodes_of("level"), nullptr);
  auto level = graph->workspace()->variables().get_variable_by_name("level");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->var_type()->get_type_str(), "int");
  // Creating the missing variable adds no step of its own; the history shows just the paste.
  EXPECT_EQ(stack().count(), 1);
  EXPECT_EQ(stack().text(0), "Paste");
}

}  // namespace
}  // namespace quorvel::ui::testing
