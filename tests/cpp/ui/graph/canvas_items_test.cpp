// The canvas as the application sets it up: real node items, the real input
// handler behind the Edit menu, and a click, Delete and undo going through
// them as a user's would.

#include "ui/graph/canvas_items.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QTest>
#include <QUndoStack>

#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/shell/canvas_view.h"
#include "ui/graph/grid_view.h"
#include "../ui_test_support.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/node_ui.h"

namespace quorvel::ui {
namespace {

// Drives one node through a whole canvas: a definition from the test catalogue becomes a node item
// in a shown view, and synthetic mouse and key input selects and deletes it. The effects are read
// from the model rather than the view, as the graph's node count and the length of the workspace's
// undo stack. The input only has an effect once the canvas items are installed and the view is
// shown, so the order of the setup matters.
ordered_json definition(const std::string& type) { return quorvel::testing::catalogue_definition(type); }

TEST(CanvasItemsTest, ClickDeleteAndUndoGoThroughTheRealHandlerAndItems) {
  install_canvas_items();
  auto workspace = std::make_shared<Workspace>();
  auto graph = workspace->add_new_tab("Main");
  {
    // The inner scope destroys the view before the workspace closes its tabs, while the graph it
    // shows still exists.
    GridView view(nullptr, graph);
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    EXPECT_NE(dynamic_cast<GridEventHandler*>(view.event_handler()), nullptr);
    EXPECT_NE(canvas_edit_commands(&view), nullptr);

    auto node = view.create_node(definition("default.math.addition"), 100, 100);
    auto* item = dynamic_cast<NodeUI*>(view.node_item(*node));
    ASSERT_NE(item, nullptr);
    // Counted after the node is made, so creating it is not taken for a step of the Delete.
    const int steps = workspace->stack().count();
    const size_t nodes = graph->node_count();

    // A press on the node's header selects it; Delete removes it as one step.
    const QPointF header = item->mapToScene(QPointF(item->boundingRect().center().x(), item->boundingRect().top() + 8));
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(header));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(header));
    {
      QGraphicsItem* under = view.scene()->itemAt(header, view.transform());
      for (QGraphicsItem* walk = under; walk; walk = walk->parentItem()) std::cerr << "DBG chain " << walk->type() << " node? " << (dynamic_cast<NodeUI*>(walk) != nullptr) << " same " << (walk == item) << std::endl;
      std::cerr << "DBG under " << (under ? under->type() : -1) << " vp " << view.mapFromScene(header).x() << "," << view.mapFromScene(header).y() << " sel " << view.scene()->selectedItems().size() << std::endl;
    }
    ASSERT_TRUE(item->isSelected());
    QTest::keyClick(view.viewport(), Qt::Key_Delete);
    EXPECT_EQ(graph->node_count(), nodes - 1);
    EXPECT_EQ(workspace->stack().count(), steps + 1);
    workspace->stack().undo();
    EXPECT_EQ(graph->node_count(), nodes);
    // Undo must bring the node back under its old id, not merely restore the count.
    EXPECT_NE(graph->get_node_by_id(node->id_in_grid), nullptr);
  }
  workspace->close_all_tabs();
}

}  // namespace
}  // namespace quorvel::ui
