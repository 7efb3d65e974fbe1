// The comment box item on a real canvas: hit shape and resize zones, resizing
// from edges and corners down to the minimum, moving with the enclosed nodes
// as one undo step, undo and redo reaching the item, and a box moved with a
// selection keeping its new place in the record.

#include "ui/graph/comment_box_ui.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QUndoStack>

#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/canvas_items.h"
#include "ui/graph/grid_view.h"
#include "../ui_test_support.h"
#include "ui/graph/port_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

// Drives comment boxes through a live GridView and checks that the item on the canvas, its stored
// record and the workspace's undo stack agree. The fixture builds a workspace, one tab and a shown
// view. Tests get a box from box_at, send mouse gestures through drag and compare the outcome as
// scene rectangles. Expected values are in scene units, while gestures are converted to viewport
// pixels on the way.
ordered_json definition(const std::string& type) { return quorvel::testing::catalogue_definition(type); }

class CommentBoxUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_port_items();
    install_canvas_items();
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab("Main");
    view = std::make_unique<GridView>(nullptr, graph);
    view->resize(1200, 900);
    view->show();
    // Pending show and resize events run here, so the viewport has its geometry before drag maps
    // scene points onto it.
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view goes first, while the graph it was built on is still held; the tabs are closed
    // before the last references drop.
    view.reset();
    workspace->close_all_tabs();
    graph.reset();
    workspace.reset();
  }

  CommentBoxUI* box_at(double x, double y, double w, double h) {
    auto box = view->create_comment_box("Notes", "#3f3f46", {{"x", x}, {"y", y}, {"width", w}, {"height", h}});
    auto* item = dynamic_cast<CommentBoxUI*>(view->comment_box_item(*box));
    // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be used
    // in a function that returns a pointer.
    EXPECT_NE(item, nullptr);
    return item;
  }

  // A left-button gesture on the viewport from one scene point to another.
  void drag(QPointF from, QPointF to) {
    // A QGraphicsView takes its mouse input through the viewport widget, so the events are sent
    // there and not to the view itself.
    QWidget* port = view->viewport();
    const QPoint a = view->mapFromScene(from), b = view->mapFromScene(to);
    QMouseEvent press(QEvent::MouseButtonPress, a, port->mapToGlobal(a), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(port, &press);
    for (int step = 1; step <= 4; ++step) {
      // Step 4 lands exactly on b, so the last move has already reached the release point. A
      // travel of (80, 60) passes through (20, 15), (40, 30) and (60, 45).
      const QPoint p = a + (b - a) * step / 4;
      // Qt reports a move with no causing button; the held left button appears only in the button
      // state. The release below is the reverse: left as the cause, none still held.
      QMouseEvent move(QEvent::MouseMove, p, port->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(port, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, b, port->mapToGlobal(b), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(port, &release);
  }

  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<GridView> view;
};

// Joins the item's position with its local size; the origin of rect() is not looked at.
QRectF scene_rect(const CommentBoxUI* item) { return QRectF(item->pos(), item->rect().size()); }

TEST_F(CommentBoxUITest, EmptyRectGetsDefaultsAndTheRecordStaysEmpty) {
  auto box = view->create_comment_box("T", "#3f3f46", json::object());
  auto* item = dynamic_cast<CommentBoxUI*>(view->comment_box_item(*box));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(scene_rect(item), QRectF(0, 0, 200, 150));
  // The default size lives in the item only and is not written back to the record.
  EXPECT_TRUE(box->rect.empty());
  EXPECT_EQ(item->zValue(), -10);
  EXPECT_EQ(item->title_item()->toPlainText(), "T");
}

TEST_F(CommentBoxUITest, HitShapeAndResizeZones) {
  CommentBoxUI* item = box_at(0, 0, 200, 150);
  const QPainterPath shape = item->shape();
  EXPECT_TRUE(shape.contains(QPointF(100, 20)));   // title band
  EXPECT_TRUE(shape.contains(QPointF(7, 100)));    // left band
  EXPECT_TRUE(shape.contains(QPointF(100, 140)));  // bottom band
  // The scene hit-tests by shape, so a press here misses the box and can reach what lies inside
  // it.
  EXPECT_FALSE(shape.contains(QPointF(100, 100)));  // open interior

  struct Zone {
    QPointF at;
    QString edge;
    Qt::CursorShape cursor;
  };
  // Corners win where two edges are in reach, up to and including (15, 15). The point (100, 20)
  // belongs to the hit shape but to no resize zone, which leaves the title band free for moving.
  const std::vector<Zone> zones = {
      {{5, 5}, "top_left", Qt::SizeFDiagCursor},        {{100, 10}, "top", Qt::SizeVerCursor},
      {{195, 5}, "top_right", Qt::SizeBDiagCursor},     {{5, 80}, "left", Qt::SizeHorCursor},
      {{195, 80}, "right", Qt::SizeHorCursor},          {{5, 145}, "bottom_left", Qt::SizeBDiagCursor},
      {{100, 140}, "bottom", Qt::SizeVerCursor},        {{195, 145}, "bottom_right", Qt::SizeFDiagCursor},
      {{100, 20}, "", Qt::ArrowCursor},                  {{15, 15}, "top_left", Qt::SizeFDiagCursor},
  };
  for (const auto& z : zones) {
    EXPECT_EQ(item->_get_resize_edge(z.at), z.edge) << z.at.x() << "," << z.at.y();
    EXPECT_EQ(CommentBoxUI::cursor_for_edge(z.edge), z.cursor) << z.edge.toStdString();
  }
  // Lower than the band: solid all over, and the top edge wins to 15.
  CommentBoxUI* flat = box_at(400, 0, 200, 30);
  EXPECT_TRUE(flat->shape().contains(QPointF(100, 20)));
  // In a box 30 high, y = 15 is equally far from both edges and goes to the top; y = 16 is 14 from
  // the bottom.
  EXPECT_EQ(flat->_get_resize_edge(QPointF(100, 15)), "top");
  EXPECT_EQ(flat->_get_resize_edge(QPointF(100, 16)), "bottom");
}

// The edge opposite the grabbed one stays put and neither side shrinks below 50. Dragging the left
// edge by 100 would leave a width of 20, so it stops at 220 - 50 = 170. The top-left corner stops
// at (170, 150) in the same way, while the right edge keeps x at 100 and only the width is held at
// 50.
TEST_F(CommentBoxUITest, ResizeFromEdgesAndCornersKeepsTheMinimum) {
  struct Case {
    const char* name;
    QPointF grab;   // local point of the press
    QPointF delta;  // pointer travel
    QRectF result;  // scene rectangle after the release
  };
  // A box at (100, 100), 120 x 100.
  const std::vector<Case> cases = {
      {"left past the right edge", {5, 60}, {100, 0}, {170, 100, 50, 100}},
      {"top-left past the bottom-right", {5, 5}, {300, 300}, {170, 150, 50, 50}},
      {"bottom down", {60, 95}, {0, 50}, {100, 100, 120, 150}},
      {"right too far left", {115, 60}, {-100, 0}, {100, 100, 50, 100}},
      {"top up", {60, 5}, {0, -20}, {100, 80, 120, 120}},
  };
  for (const auto& c : cases) {
    CommentBoxUI* item = box_at(100, 100, 120, 100);
    const QPointF start = item->pos() + c.grab;
    drag(start, start + c.delta);
    EXPECT_EQ(scene_rect(item), c.result) << c.name;
    const json& rect = item->logic()->rect;
    EXPECT_EQ(QRectF(rect["x"].get<double>(), rect["y"].get<double>(), rect["width"].get<double>(),
                     rect["height"].get<double>()),
              c.result)
        << c.name;
    // One step each; undo gives the item its old rectangle back.
    workspace->stack().undo();
    EXPECT_EQ(scene_rect(item), QRectF(100, 100, 120, 100)) << c.name;
    workspace->stack().redo();
    EXPECT_EQ(scene_rect(item), c.result) << c.name;
    // Each case starts with a new box at the same place, so the old one must go or it would lie
    // under the next press.
    view->remove_comment_box(item->logic());
  }
}

TEST_F(CommentBoxUITest, MovingCarriesEnclosedNodesAsOneUndoStep) {
  CommentBoxUI* item = box_at(0, 0, 600, 400);
  auto inside = view->create_node(definition("default.debug.print"), 150, 150);
  auto outside = view->create_node(definition("default.debug.print"), 1000, 700);
  QGraphicsItem* inside_item = view->node_item(*inside);
  QGraphicsItem* outside_item = view->node_item(*outside);
  ASSERT_TRUE(inside_item && outside_item);
  const QPointF inside_start = inside_item->pos(), outside_start = outside_item->pos();
  // Counted after the setup, so earlier steps do not matter; the same number is then the index of
  // the step the drag adds.
  const int steps = workspace->stack().count();

  // At y = 25 the press is on the title band, below the top resize zone, so the box moves instead
  // of resizing.
  drag(QPointF(300, 25), QPointF(380, 85));
  const QPointF moved(80, 60);
  EXPECT_EQ(item->pos(), moved);
  EXPECT_EQ(inside_item->pos(), inside_start + moved);
  EXPECT_EQ(outside_item->pos(), outside_start);
  ASSERT_EQ(workspace->stack().count(), steps + 1);
  EXPECT_EQ(workspace->stack().text(steps), "Move/Resize Comment Box");

  workspace->stack().undo();
  EXPECT_EQ(item->pos(), QPointF(0, 0));
  EXPECT_EQ(inside_item->pos(), inside_start);
  workspace->stack().redo();
  EXPECT_EQ(item->pos(), moved);
  EXPECT_EQ(inside_item->pos(), inside_start + moved);

  // A click without travel records nothing.
  drag(QPointF(380, 85), QPointF(380, 85));
  // After the redo the grabbed point of the title band lies at (380, 85), so this press does hit
  // the box.
  EXPECT_EQ(workspace->stack().count(), steps + 1);
}

TEST_F(CommentBoxUITest, ABoxMovedWithASelectionKeepsItsNewPlaceInTheRecord) {
  CommentBoxUI* item = box_at(10, 20, 200, 150);
  // No mouse event is involved, so the record has to follow the position change itself.
  item->setPos(110, 70);  // what a selection drag does to it
  EXPECT_EQ(item->logic()->rect["x"].get<double>(), 110);
  EXPECT_EQ(item->logic()->rect["y"].get<double>(), 70);
  EXPECT_EQ(graph->get_comments_json()[0]["rect"]["x"].get<double>(), 110);
}

}  // namespace
}  // namespace quorvel::ui
