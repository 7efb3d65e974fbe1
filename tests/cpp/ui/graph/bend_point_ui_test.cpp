// Bend points under the mouse: dragging with the siblings that share the
// spot, Alt-drag branches onto a port or into the node palette, and the
// double click of a wire on a tab of a workspace.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QLineEdit>

#include "../../core/undo_workspace_fixture.h"
#include "core/undo_commands_nodes.h"
#include "ui/palette/node_menu.h"
#include "wire_test_support.h"

namespace quorvel {
namespace {

using namespace wire_testing;

// A canvas that opens a real palette where it is asked to.
class FakeCanvas : public QGraphicsView, public ui::WireCanvas {
 public:
  explicit FakeCanvas(QGraphicsScene* scene) : QGraphicsView(scene) {}
  // The menu is created with a null third argument and nothing else here takes it over, so the
  // canvas owns it and frees it.
  ~FakeCanvas() override { delete menu; }
  void trigger_add_node_menu(int x, int y) override {
    asked_at = QPoint(x, y);
    // A second request replaces the first menu, so a pointer taken earlier from
    // searchable_node_menu() dangles afterwards. On the first request menu is null and the delete
    // does nothing.
    delete menu;
    menu = new ui::SearchableNodeMenu(x, y, nullptr);
  }
  ui::SearchableNodeMenu* searchable_node_menu() const override { return menu; }

  // Empty until a palette is asked for, which keeps "never asked" apart from a request at (0, 0).
  std::optional<QPoint> asked_at;
  ui::SearchableNodeMenu* menu = nullptr;
};

// Builds one event and sends it straight to the scene, so the handlers have finished when this
// returns. The screen position is the rounded scene position, with no view transform in between;
// the palette test counts on that when it works out where the menu should open.
void mouse(QGraphicsScene& scene, QEvent::Type type, QPointF at, QPointF pressed_at,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
  QGraphicsSceneMouseEvent event(type);
  event.setScenePos(at);
  // The last position equals the current one, so scenePos() - lastScenePos() is zero even on a
  // move. The distance of a drag can be read from the button-down position instead.
  event.setLastScenePos(at);
  event.setScreenPos(at.toPoint());
  event.setButtonDownScenePos(button, pressed_at);
  event.setButtonDownScreenPos(button, pressed_at.toPoint());
  // This follows Qt's convention: a move has no causing button but still lists the held one in
  // buttons(), while a release names its button, which is already gone from buttons().
  event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
  event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
  event.setModifiers(modifiers);
  QCoreApplication::sendEvent(&scene, &event);
}

// Press at `from`, one move to `to`, release there.
void drag(QGraphicsScene& scene, QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  mouse(scene, QEvent::GraphicsSceneMousePress, from, from, modifiers);
  mouse(scene, QEvent::GraphicsSceneMouseMove, to, from, modifiers);
  mouse(scene, QEvent::GraphicsSceneMouseRelease, to, from, modifiers);
}

int bend_points_in(const QGraphicsScene& scene) {
  int found = 0;
  // scene.items() lists child items as well, so points parented to a wire are counted; each
  // successful cast adds 1.
  for (QGraphicsItem* item : scene.items()) found += dynamic_cast<BendPointUI*>(item) != nullptr;
  return found;
}

class BendPointUITest : public WireFixture {
 protected:
  // A member of the derived fixture, so it is built after the scene it views and destroyed before
  // it.
  FakeCanvas canvas{&scene};
};

// Siblings are points of wires from the same output that lie close to the pressed one. With the
// press at (100, 50), the point at (100.5, 50.2) is 0.5 + 0.2 = 0.7 away and follows, while (101,
// 50) is 1.0 away and stays, so a distance of 1.0 is already too far.
TEST_F(BendPointUITest, ADragCarriesTheSiblingPointsOnTheSameSpotOnly) {
  for (int id = 1; id <= 6; ++id) add_node(id);
  place(out(1), {0, 0});
  place(out(4), {0, 300});
  for (int id : {2, 3, 5}) place(in(id), {400, 100.0 * id}), place(in(id, "j"), {400, 100.0 * id + 30});
  ConnectionUI* other = wire(out(4), in(5), {{100, 50}});       // another output
  ConnectionUI* apart = wire(out(1), in(2, "j"), {{101, 50}});  // Manhattan 1.0
  ConnectionUI* near = wire(out(1), in(3), {{100.5, 50.2}});   // Manhattan 0.7
  // Keep this wire the last one made: it shares its spot with the point of `other`, and the press
  // must land on this one.
  ConnectionUI* own = wire(out(1), in(2), {{100, 50}});         // on top: it takes the press

  drag(scene, {100, 50}, {150, 80});
  EXPECT_EQ(own->connection()->bend_points[0], QPointF(150, 80));
  // The sibling lands exactly on (150, 80), not on (150.5, 80.2): its small offset is dropped, so
  // the points coincide after the drag.
  EXPECT_EQ(near->connection()->bend_points[0], QPointF(150, 80));
  EXPECT_EQ(near->intermediate_points()[0]->pos(), QPointF(150, 80));
  EXPECT_EQ(apart->connection()->bend_points[0], QPointF(101, 50));
  // The same spot to the pixel, but the wire leaves out(4), so distance alone does not make a
  // sibling.
  EXPECT_EQ(other->connection()->bend_points[0], QPointF(100, 50));
  EXPECT_TRUE(own->intermediate_points()[0]->isSelected());
}

TEST_F(BendPointUITest, AltOnAnExecutionWireIsAPlainPress) {
  add_node(1);
  add_node(2);
  place(exit(1), {0, 0});
  place(entry(2), {300, 0});
  ConnectionUI* item = wire(exit(1), entry(2), {{100, 50}});
  drag(scene, {100, 50}, {120, 70}, Qt::AltModifier);
  EXPECT_EQ(item->connection()->bend_points[0], QPointF(120, 70));
  // A branch left behind would show here as a second wire on the exit port.
  EXPECT_EQ(exit(1)->connections().size(), 1u);
  EXPECT_FALSE(item->intermediate_points()[0]->is_branching());
}

TEST_F(BendPointUITest, ABranchDroppedOnAFreeInputIsOneCreateConnectionStep) {
  for (int id = 1; id <= 3; ++id) add_node(id);
  place(out(1), {0, 0});
  place(in(2), {400, 0});
  place(in(3), {400, 200});
  const std::vector<QPointF> bends = {{100, 50}, {200, 80}, {300, 20}};
  ConnectionUI* item = wire(out(1), in(2), bends);
  BendPointUI* third = item->intermediate_points()[2];

  // The events are sent one by one instead of through drag(), because the state between press and
  // release is what gets checked.
  mouse(scene, QEvent::GraphicsSceneMousePress, {300, 20}, {300, 20}, Qt::AltModifier);
  ASSERT_TRUE(third->is_branching());
  mouse(scene, QEvent::GraphicsSceneMouseMove, {350, 150}, {300, 20}, Qt::AltModifier);
  ConnectionUI* branch = third->active_branch_connection();
  ASSERT_NE(branch, nullptr);
  EXPECT_TRUE(branch->draw_only_last_segment);
  // The branch starts at the last of three points and carries all three bends, so its path up to
  // that point matches the wire it leaves.
  EXPECT_EQ(branch->connection()->bend_points, bends);
  EXPECT_EQ(branch->end_pos(), QPointF(350, 150));
  EXPECT_EQ(third->pos(), QPointF(300, 20));  // the pressed point stays
  EXPECT_FALSE(third->isSelected());
  // The release is on in(3) at (400, 200), while the last move ended at (350, 150); the drop
  // target has to come from the release position.
  mouse(scene, QEvent::GraphicsSceneMouseRelease, {400, 200}, {300, 20}, Qt::AltModifier);

  EXPECT_FALSE(third->is_branching());
  EXPECT_EQ(graph.stack.count(), 1);
  EXPECT_EQ(graph.stack.text(0), "Create connection");
  ASSERT_EQ(in(3)->connections().size(), 1u);
  EXPECT_EQ(in(3)->connections()[0]->bend_points, bends);
  EXPECT_EQ(out(1)->connections().size(), 2u);  // the wire and the branch, no temporary one
  // Lets work queued for the event loop run first, so that the count below sees the scene after
  // the branch's cleanup.
  QCoreApplication::processEvents();
  EXPECT_EQ(bend_points_in(scene), 3);  // the new wire has no item here; the copies are gone
  graph.stack.undo();
  EXPECT_FALSE(in(3)->has_connections());
}

TEST_F(BendPointUITest, ABranchDroppedOnATakenInputOpensThePaletteForTheOutput) {
  for (int id = 1; id <= 4; ++id) add_node(id);
  place(out(1), {0, 0});
  place(out(4), {0, 300});
  place(in(2), {400, 0});
  place(in(3), {400, 200});
  wire(out(4), in(3));  // in(3) takes one wire and has it
  const std::vector<QPointF> bends = {{100, 50}, {200, 80}};
  wire(out(1), in(2), bends);

  drag(scene, {200, 80}, {400, 200}, Qt::AltModifier);
  EXPECT_EQ(graph.stack.count(), 0);
  // Must be an ASSERT, since the optional is dereferenced two lines on.
  ASSERT_TRUE(canvas.asked_at);
  const QPoint origin = canvas.mapToGlobal(QPoint(0, 0));
  // The request is in the canvas's own coordinates: the screen position of the drop minus the
  // canvas's global origin. With an origin of (10, 30), for instance, it would be (390, 170).
  EXPECT_EQ(*canvas.asked_at, QPoint(400 - origin.x(), 200 - origin.y()));
  ASSERT_NE(canvas.menu, nullptr);
  EXPECT_EQ(canvas.menu->intermediate_points(), QList<QPointF>(bends.begin(), bends.end()));
  // The output dragged from, by its name.
  EXPECT_EQ(canvas.menu->search_bar()->placeholderText(), "Search nodes (context: o)...");

  // The branch waits, off the scene, as the output's newest wire; when the
  // palette is done the canvas takes it off and nothing of it remains.
  auto temporary = out(1)->last_connection();
  // A missing end port is what marks the waiting branch apart from the finished wire on the same
  // output.
  ASSERT_TRUE(temporary && !temporary->end_port());
  EXPECT_EQ(ConnectionUI::of(*temporary)->scene(), nullptr);
  out(1)->remove_connection(temporary);
  QCoreApplication::processEvents();
  EXPECT_EQ(out(1)->connections().size(), 1u);
  EXPECT_EQ(bend_points_in(scene), 2);
}

// ---- on a tab of a workspace -----------------------------------------------------------

class WireOnATabTest : public undo_testing::UndoWorkspaceFixture {
 protected:
  void TearDown() override {
    // The scene is a member and would outlive the base TearDown. Clearing it first deletes the
    // wire and port items while the workspace objects they refer to are still there.
    scene.clear();
    undo_testing::UndoWorkspaceFixture::TearDown();
  }
  QGraphicsScene scene;
  QGraphicsView view{&scene};
};

TEST_F(WireOnATabTest, ADoubleClickSplitsTheWireWithARerouteKnotAsOneStep) {
  workspace->add_new_tab();
  auto first = tab().create_node(undo_testing::definition("default.math.addition"), 0, 0);
  auto second = tab().create_node(undo_testing::definition("default.math.addition"), 300, 0);
  auto from = first->get_output_by_name("result");
  auto to = second->get_parameter_by_name("A");
  new FakePortItem(from, scene, {0, 0});
  new FakePortItem(to, scene, {300, 0});
  create_connection_with_undo(from, to, {});
  ConnectionUI* item = ConnectionUI::attach(to->connections().at(0), &scene);
  // Taken after the setup, which pushes steps and adds nodes of its own, so the checks below
  // compare with these counts and not with fixed numbers.
  const int steps = workspace->stack().count();
  const size_t nodes = tab().node_count();

  QGraphicsSceneMouseEvent click(QEvent::GraphicsSceneMouseDoubleClick);
  click.setScenePos({150, 5});
  // Sent to the item directly, which skips the scene's hit test; the click at (150, 5) therefore
  // need not lie exactly on the drawn wire.
  scene.sendEvent(item, &click);
  // A node is added and the old wire gives way to new ones, yet the stack grows by one, so the
  // single undo below brings back both the node count and the direct wire.
  EXPECT_EQ(workspace->stack().count(), steps + 1);
  EXPECT_EQ(tab().node_count(), nodes + 1);
  EXPECT_EQ(item->scene(), nullptr);
  ASSERT_EQ(to->connections().size(), 1u);
  // The input still has one wire, but its far end is now the knot and no longer the first node's
  // output.
  EXPECT_NE(to->connections()[0]->get_other_port(to.get()), from);
  EXPECT_TRUE(to->connections()[0]->bend_points.empty());

  workspace->stack().undo();
  EXPECT_EQ(tab().node_count(), nodes);
  ASSERT_EQ(to->connections().size(), 1u);
  EXPECT_EQ(to->connections()[0]->get_other_port(to.get()), from);
}

}  // namespace
}  // namespace quorvel
