// The input handler over the real canvas items (node, port, wire and bend
// point items), with a host that only gives the view and the graph: the
// handler's own look-ups must recognise every kind of item.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <map>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

// Walks the node catalogue for the entry with this type. An entry without a type counts as having
// an empty one, and a type that is not found throws, so a misspelt name stops the test at the
// look-up.
json definition_of(const std::string& type) {
  for (const auto& d : DataManager::get_data(data_keys::NODES)->at("nodes"))
    if (d.value("type", "") == type) return d;
  throw std::runtime_error("no definition " + type);
}

// The view is also the handler's host: it keeps one NodeUI per graph node through sync() and
// passes mouse events on to the handler. It overrides none of the look-ups from item to model, so
// the tests run those that GridEventHost brings.
class ItemsCanvas : public QGraphicsView, public GridEventHost {
 public:
  explicit ItemsCanvas(TabGraph& graph) : graph_(graph) {
    setScene(&scene_);
    scene_.setSceneRect(-1000, -1000, 2000, 2000);
    resize(900, 700);
    // The scene is the context object, so Qt drops these connections when the scene is destroyed,
    // and the graph, which lives longer, cannot call sync() on a canvas that is gone.
    QObject::connect(&graph_, &TabGraph::node_created, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::node_removed, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::connection_added, &scene_, [this] { sync(); });
    sync();
    handler = std::make_unique<GridEventHandler>(*this);
    // Answers each menu with no choice and without showing it, so a right click cannot leave the
    // test waiting on an open menu.
    handler->set_menu_runner([](QMenu&, const QPoint&) -> QAction* { return nullptr; });
    centerOn(QPointF(300, 200));
  }
  // The handler is declared before the scene and the item map, so by member order it would be
  // destroyed after them. Resetting it here ends it while the view, the scene and the items still
  // exist.
  ~ItemsCanvas() override { handler.reset(); }

  QGraphicsView* canvas_view() override { return this; }
  TabGraph& tab_graph() override { return graph_; }
  void trigger_add_var_menu_batch(double, double) override {}
  void create_comment_box_from_selection() override {}

  void mousePressEvent(QMouseEvent* event) override {
    QGraphicsView::mousePressEvent(event);
    // The view has offered the press to the items first. When an item accepts a right press, the
    // handler does not see it; a left press goes on to the handler either way.
    if (event->button() == Qt::RightButton && event->isAccepted()) return;
    handler->handle_mouse_press_event(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves and releases take the other order: the handler first, then the items.
    handler->handle_mouse_move_event(event);
    QGraphicsView::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    handler->handle_mouse_release_event(event);
    QGraphicsView::mouseReleaseEvent(event);
  }

  NodeUI* item(const std::shared_ptr<NodeLogic>& node) { return items_.at(node->id_in_grid); }
  QPoint at(QPointF scene_point) { return mapFromScene(scene_point); }

  // Brings the scene in line with the graph and can run repeatedly: items of vanished nodes go
  // first, then nodes without an item get one, and wires come last, when the nodes they join have
  // theirs.
  void sync() {
    for (auto it = items_.begin(); it != items_.end();) {
      if (!graph_.find_node(it->first)) {
        // The item is told before it is deleted; its destructor then takes it out of the scene.
        // erase() returns the next entry, so this branch must not advance the iterator again.
        it->second->prepare_for_removal();
        delete it->second;
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& node : graph_.get_all_nodes()) {
      if (items_.count(node->id_in_grid)) continue;
      auto* node_ui = new NodeUI(node);
      scene_.addItem(node_ui);
      items_[node->id_in_grid] = node_ui;
    }
    for (const auto& wire : graph_.connections()) ConnectionUI::attach(wire, &scene_);
  }

  std::unique_ptr<GridEventHandler> handler;

 private:
  TabGraph& graph_;
  QGraphicsScene scene_;
  // Keyed by id_in_grid. The pointers do not own: the scene does, so an item deleted in sync()
  // must leave the map at the same time.
  std::map<int, NodeUI*> items_;
};

class ItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_port_items();
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab();
    canvas = std::make_unique<ItemsCanvas>(*graph);
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    workspace->stack().clear();
  }
  void TearDown() override {
    // The canvas refers to the graph and listens to its signals, so it goes before the tabs are
    // closed.
    canvas.reset();
    workspace->close_all_tabs();
    workspace.reset();
  }
  // Creating the node signals node_created, which makes the canvas add the item, so canvas->item()
  // works on the returned node. The undo stack is cleared, so a test counts only the steps of its
  // own actions.
  std::shared_ptr<NodeLogic> add(const std::string& type, double x, double y) {
    auto node = graph->create_node(definition_of(type), x, y);
    workspace->stack().clear();
    QCoreApplication::processEvents();
    return node;
  }
  QGraphicsItem* port_item(const std::shared_ptr<PortLogic>& port) { return dynamic_cast<QGraphicsItem*>(port->view()); }
  QPointF port_centre(const std::shared_ptr<PortLogic>& port) {
    QGraphicsItem* item = port_item(port);
    return item->mapToScene(item->boundingRect().center());
  }
  QWidget* viewport() { return canvas->viewport(); }

  // Declared first, so Python's lock is taken before the other members exist and given back after
  // they are destroyed.
  py::gil_scoped_acquire gil;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<ItemsCanvas> canvas;
};

TEST_F(ItemsTest, TheHandlersLookUpsKnowEveryCanvasItem) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  auto wire = a->get_all_outputs().front()->set_connection(true);
  wire->bend_points = {QPointF(300, 200)};
  wire->connect_ports(b->get_all_parameters().front());
  canvas->sync();
  GridEventHost& host = *canvas;
  EXPECT_EQ(host.node_of_item(canvas->item(a)), a);
  EXPECT_EQ(host.item_of_node(*a), canvas->item(a));
  ASSERT_NE(port_item(a->get_all_outputs().front()), nullptr);
  EXPECT_EQ(host.port_of_item(port_item(a->get_all_outputs().front())), a->get_all_outputs().front());
  ConnectionUI* wire_ui = ConnectionUI::of(*wire);
  ASSERT_NE(wire_ui, nullptr);
  EXPECT_EQ(host.connection_of_item(wire_ui), wire);
  ASSERT_EQ(wire_ui->intermediate_points().size(), 1u);
  BendPointUI* point = wire_ui->intermediate_points().front();
  auto ref = host.bend_point_of_item(point);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->connection, wire);
  EXPECT_EQ(ref->index, 0);
  EXPECT_EQ(host.item_of_bend_point(*wire, 0), point);
  EXPECT_EQ(host.node_of_item(point), nullptr);
  EXPECT_FALSE(host.bend_point_of_item(canvas->item(a)));

  // A selected bend point is deleted on its own, as one step.
  point->setSelected(true);
  canvas->handler->_delete_selected_items();
  EXPECT_TRUE(wire->bend_points.empty());
  EXPECT_EQ(wire->end_port(), b->get_all_parameters().front());
  workspace->stack().undo();
  EXPECT_EQ(wire->bend_points, std::vector<QPointF>({QPointF(300, 200)}));
  QCoreApplication::processEvents();  // the deleted point's item goes now
}

TEST_F(ItemsTest, PressOnAPortLeavesTheSelectionAndRightClickOnItNeitherMenuNorPalette) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  canvas->item(b)->setSelected(true);
  QSignalSpy palette(canvas->handler.get(), &GridEventHandler::add_node);
  const QPoint on_port = canvas->at(port_centre(a->get_all_parameters().front()));
  QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, on_port);
  // The release reaches the handler even when the port took the press, so the handler itself has
  // to recognise the port and open nothing.
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, on_port);
  EXPECT_EQ(palette.count(), 0);
  EXPECT_TRUE(canvas->item(b)->isSelected());
  EXPECT_FALSE(canvas->item(a)->isSelected());
}

TEST_F(ItemsTest, DraggingANodeItemIsOneMoveStep) {
  auto a = add("default.math.addition", 100, 300);
  const QRectF body = canvas->item(a)->boundingRect();
  const QPointF grab_scene = canvas->item(a)->mapToScene(QPointF(body.center().x(), body.top() + 8));
  // The grab point must be on the node, not on one of its ports.
  QGraphicsItem* under = canvas->scene()->itemAt(grab_scene, canvas->transform());
  ASSERT_NE(under, nullptr);
  // itemAt() gives the topmost item, which may be a child of a port, so the parents are checked
  // too.
  for (QGraphicsItem* walk = under; walk; walk = walk->parentItem())
    ASSERT_EQ(dynamic_cast<PortUI*>(walk), nullptr) << "grab point lies on a port";
  const QPoint grab = canvas->at(grab_scene);
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, grab);
  EXPECT_TRUE(canvas->item(a)->isSelected());
  for (int step = 1; step <= 5; ++step) QTest::mouseMove(viewport(), grab + QPoint(8 * step, 6 * step));
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(40, 30));
  ASSERT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(workspace->stack().text(0), "Move items");
  const QPointF moved = canvas->item(a)->pos();
  EXPECT_NE(moved, QPointF(100, 300));
  EXPECT_EQ(QPointF(a->x, a->y), moved);
  workspace->stack().undo();
  EXPECT_EQ(QPointF(a->x, a->y), QPointF(100, 300));
}

// The seam returns a QObject, while the rows come through VariableDragSource, so the stub needs
// both bases.
class RowsSource : public QObject, public VariableDragSource {
 public:
  std::optional<std::vector<DraggedVariable>> selected_variables() const override { return rows; }
  std::vector<DraggedVariable> rows;
};

TEST_F(ItemsTest, AVariableDroppedOnARealPortItemIsWiredToIt) {
  auto a = add("default.math.addition", 400, 300);
  auto variable =
      workspace->variables().add_variable(variable_type_factory().create("float", "single"), "gain");
  RowsSource source;
  source.rows = {DraggedVariable{"gain", variable->var_type()}};
  canvas->handler->set_drag_source_seam([&](QDropEvent*) -> QObject* { return &source; });
  QMimeData mime;
  mime.setText("variables");
  auto target = a->get_all_parameters().at(1);
  QDropEvent drop(QPointF(canvas->at(port_centre(target))), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  canvas->handler->handle_drop_event(&drop);
  auto get = graph->get_all_nodes().back();
  EXPECT_EQ(get->name, "GET");
  const QPointF anchor = port_item(target)->scenePos();
  // GET sits 220 left of and 33 above the port item's position: a port at (400, 340) would put it
  // at (180, 307).
  EXPECT_EQ(QPointF(get->x, get->y), anchor + QPointF(-220, -33));
  ASSERT_EQ(target->connections().size(), 1u);
  EXPECT_EQ(target->connections().front()->start_port(), get->get_all_outputs().front());
}

}  // namespace
}  // namespace quorvel::ui
