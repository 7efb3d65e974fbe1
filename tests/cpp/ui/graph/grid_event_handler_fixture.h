// A small canvas for the input handler's tests: a graphics view over one tab
// of a real workspace, forwarding its events to a GridEventHandler the way
// the canvas does, with plain graphics items standing for nodes (selectable,
// movable rectangles with their ports as child items), wires, bend points and
// comment boxes. The items follow the graph model's signals.
#pragma once

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTest>
#include <QUndoStack>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../ui_test_support.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/grid_event_handler.h"

namespace quorvel::ui::testing {

namespace py = pybind11;
using json = ordered_json;

using quorvel::testing::catalogue_definition;

// Translates between graph model objects and graphics items, so the handler can work on a real
// view without the application's own canvas. Model signals lead to sync(), which brings the lookup
// maps and the scene up to date; the handler then asks those maps which node, port, wire or bend
// point an item stands for. Node and box items live as long as their model objects, while wire
// items are replaced at each sync. The fixture below owns the workspace, tab and canvas, and must
// destroy the canvas before the tab it refers to.
class TestCanvas : public QGraphicsView, public GridEventHost {
 public:
  explicit TestCanvas(TabGraph& graph) : graph_(graph) {
    setScene(&scene_);
    // A fixed rectangle keeps the scene from growing as items are added, which could change the
    // scroll range and shift the mapping between scene and viewport in the middle of a test.
    scene_.setSceneRect(-1000, -1000, 2000, 2000);
    resize(800, 600);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    handler = std::make_unique<GridEventHandler>(*this);
    // The scene serves as the connection's context object, so the links to the graph end when the
    // scene is destroyed.
    QObject::connect(&graph_, &TabGraph::node_created, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::node_removed, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::connection_added, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::connection_deleted, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::comment_box_created, &scene_, [this] { sync(); });
    QObject::connect(&graph_, &TabGraph::comment_box_removed, &scene_, [this] { sync(); });
    sync();
    // At 800 by 600 and no zoom this shows roughly x from -100 to 700 and y from -100 to 500,
    // where the tests put the nodes they click on.
    centerOn(QPointF(300, 200));
  }
  ~TestCanvas() override {
    // Released first, while the view and scene still exist. Left to member order it would be
    // destroyed after the scene, because it is declared before it. Node and box items are left for
    // the scene to delete.
    handler.reset();
    clear_wires();
  }

  // ---- GridEventHost ----
  QGraphicsView* canvas_view() override { return this; }
  TabGraph& tab_graph() override { return graph_; }
  // Matches the node's own rectangle only: a port item, though its child, gives null here and is
  // resolved by port_of_item().
  std::shared_ptr<NodeLogic> node_of_item(QGraphicsItem* item) override {
    for (const auto& [id, node_item] : node_items_)
      if (node_item == item) return graph_.find_node(id);
    return nullptr;
  }
  QGraphicsItem* item_of_node(const NodeLogic& node) override {
    auto it = node_items_.find(node.id_in_grid);
    return it == node_items_.end() ? nullptr : it->second;
  }
  // Null both for an item that is no port and for a port whose model object has gone since the
  // last sync.
  std::shared_ptr<PortLogic> port_of_item(QGraphicsItem* item) override {
    auto it = port_of_.find(item);
    return it == port_of_.end() ? nullptr : it->second.lock();
  }
  QGraphicsItem* item_of_port(const PortLogic& port) override {
    for (const auto& [item, weak] : port_of_)
      if (weak.lock().get() == &port) return item;
    return nullptr;
  }
  std::shared_ptr<Connection> connection_of_item(QGraphicsItem* item) override {
    auto it = wire_of_.find(item);
    return it == wire_of_.end() ? nullptr : it->second.lock();
  }
  // The index is the one the point had at the last sync(), and the connection may be null if the
  // wire has been released since.
  std::optional<BendPointRef> bend_point_of_item(QGraphicsItem* item) override {
    auto it = point_of_.find(item);
    if (it == point_of_.end()) return std::nullopt;
    return BendPointRef{it->second.first.lock(), it->second.second};
  }
  QGraphicsItem* item_of_bend_point(const Connection& connection, int index) override {
    for (const auto& [item, ref] : point_of_)
      if (ref.first.lock().get() == &connection && ref.second == index) return item;
    return nullptr;
  }
  CommentBoxLogic::Ptr comment_box_of_item(QGraphicsItem* item) override {
    for (const auto& [id, box_item] : box_items_)
      if (box_item == item) return graph_.find_comment_box(id);
    return nullptr;
  }
  // Records the request instead of opening a menu, so a test can count requests and answer through
  // the handler itself.
  void trigger_add_var_menu_batch(double x, double y) override { var_menu_requests.emplace_back(x, y); }
  void create_comment_box_from_selection() override { ++comment_box_requests; }

  // ---- the canvas's forwarding ----
  void mousePressEvent(QMouseEvent* event) override {
    QGraphicsView::mousePressEvent(event);
    // The view has already handled the press, so selection is up to date when the handler runs. A
    // right press that an item or the view accepted is not passed on.
    if (event->button() == Qt::RightButton && event->isAccepted()) return;
    handler->handle_mouse_press_event(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves and releases reach the handler before the view, the reverse of a press, so it acts
    // before the base class moves items or ends the drag.
    handler->handle_mouse_move_event(event);
    QGraphicsView::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    handler->handle_mouse_release_event(event);
    QGraphicsView::mouseReleaseEvent(event);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    handler->handle_mouse_double_click_event(event);
    QGraphicsView::mouseDoubleClickEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    handler->handle_key_press_event(event);
    QGraphicsView::keyPressEvent(event);
  }

  // ---- items ----
  QGraphicsItem* node_item(int id) { return node_items_.at(id); }
  QGraphicsItem* port_item(const std::shared_ptr<PortLogic>& port) { return item_of_port(*port); }
  QGraphicsItem* point_item(const std::shared_ptr<Connection>& wire, int index) { return item_of_bend_point(*wire, index); }
  QGraphicsItem* box_item(int id) { return box_items_.at(id); }
  // Viewport point of a scene point.
  QPoint at(QPointF scene_point) { return mapFromScene(scene_point); }
  // The offset is in the item's own coordinates. (5, 5) is the middle of a port, and on a node it
  // lies above the first port row, so it hits the node itself.
  QPoint at_item(QGraphicsItem* item, QPointF offset = QPointF(5, 5)) { return at(item->mapToScene(offset)); }

  // Rebuilds items for what the model holds (new nodes at their model
  // position; wires and bend points made afresh).
  void sync() {
    for (auto it = node_items_.begin(); it != node_items_.end();) {
      if (!graph_.find_node(it->first)) {
        // Port entries go before the node item is deleted: deleting the parent frees its child
        // port items, and the parentItem() test would then read freed memory.
        for (auto port = port_of_.begin(); port != port_of_.end();)
          port = port->first->parentItem() == it->second ? port_of_.erase(port) : std::next(port);
        delete it->second;
        it = node_items_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& node : graph_.get_all_nodes()) {
      // Existing node items are kept, so selection survives a sync. It also means that a later
      // change of the model's position does not move the item.
      if (node_items_.count(node->id_in_grid)) continue;
      auto* item = new QGraphicsRectItem(0, 0, 120, 80);
      item->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
      item->setBrush(Qt::gray);
      item->setPos(node->x, node->y);
      scene_.addItem(item);
      node_items_[node->id_in_grid] = item;
      // Separate running heights for the two sides. A node with one entry and two parameters gets
      // left ports at y 20, 32 and 44, while its right side still starts at 20.
      double left = 20, right = 20;
      for (const char* category : {"entry", "exit", "parameters", "outputs"}) {
        const bool input = std::string(category) == "entry" || std::string(category) == "parameters";
        for (const auto& port : *node->ports().port_list(category)) {
          auto* port_item = new QGraphicsRectItem(0, 0, 10, 10, item);
          // Outputs sit at x 110, so their width of 10 ends flush with the node's right edge at
          // 120.
          port_item->setPos(input ? 0 : 110, input ? left : right);
          (input ? left : right) += 12;
          port_of_[port_item] = port;
        }
      }
    }
    for (auto it = box_items_.begin(); it != box_items_.end();) {
      if (!graph_.find_comment_box(it->first)) {
        delete it->second;
        it = box_items_.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& box : graph_.comment_boxes()) {
      if (box_items_.count(box->id_in_grid)) continue;
      const auto& r = box->rect;
      // Missing keys in the box's rectangle fall back to a 200 by 150 box at the origin.
      auto* item = new QGraphicsRectItem(0, 0, r.value("width", 200.0), r.value("height", 150.0));
      item->setFlags(QGraphicsItem::ItemIsSelectable);
      item->setPos(r.value("x", 0.0), r.value("y", 0.0));
      // Boxes lie below nodes (at the default 0) and bend points lie above them at 5, which
      // decides what a click hits where they overlap.
      item->setZValue(-10);
      scene_.addItem(item);
      box_items_[box->id_in_grid] = item;
    }
    // Bend point items are created again at each sync, so a test must fetch them anew and select
    // them after the last change that triggers one.
    clear_wires();
    for (const auto& wire : graph_.connections()) {
      auto* path = new QGraphicsPathItem();
      scene_.addItem(path);
      wire_of_[path] = wire;
      for (size_t i = 0; i < wire->bend_points.size(); ++i) {
        auto* point = new QGraphicsEllipseItem(-4, -4, 8, 8);
        point->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
        point->setPos(wire->bend_points[i]);
        point->setZValue(5);
        scene_.addItem(point);
        point_of_[point] = {wire, static_cast<int>(i)};
      }
    }
  }

  std::unique_ptr<GridEventHandler> handler;
  std::vector<std::pair<double, double>> var_menu_requests;
  int comment_box_requests = 0;

 private:
  // Deleting an item also takes it out of the scene. The maps are emptied afterwards so that no
  // lookup can return a freed pointer.
  void clear_wires() {
    for (auto& [item, _] : wire_of_) delete item;
    for (auto& [item, _] : point_of_) delete item;
    wire_of_.clear();
    point_of_.clear();
  }

  TabGraph& graph_;
  QGraphicsScene scene_;
  std::map<int, QGraphicsItem*> node_items_;
  // Weak references, so the canvas does not keep deleted ports alive and hide a model object that
  // should have gone.
  std::map<QGraphicsItem*, std::weak_ptr<PortLogic>> port_of_;
  std::map<QGraphicsItem*, std::weak_ptr<Connection>> wire_of_;
  std::map<QGraphicsItem*, std::pair<std::weak_ptr<Connection>, int>> point_of_;
  std::map<int, QGraphicsItem*> box_items_;
};

class GridEventHandlerFixture : public ::testing::Test {
 protected:
  // Builds the workspace, its tab and then the canvas over it. The waits matter because the
  // mapping to the screen and the keyboard focus are reliable only once the window is shown and
  // active.
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab();
    canvas = std::make_unique<TestCanvas>(*graph);
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
    canvas->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(canvas.get()));
    QObject::connect(canvas->handler.get(), &GridEventHandler::detail_view,
                     [this](const DetailElement& element) { details.push_back(element); });
    // A menu never blocks a test: dismissed unless a test answers it.
    canvas->handler->set_menu_runner([this](QMenu&, const QPoint&) -> QAction* {
      // Returning null is what a menu gives when it is closed without a choice.
      ++menus_shown;
      return nullptr;
    });
    // Drops any steps made during set-up, so that tests count from zero.
    workspace->stack().clear();
  }
  // The canvas goes first, as it holds a reference to the tab and is connected to its signals.
  void TearDown() override {
    canvas.reset();
    workspace->close_all_tabs();
    workspace.reset();
  }

  GridEventHandler& handler() { return *canvas->handler; }
  QUndoStack& stack() { return workspace->stack(); }
  // Clears the whole stack after creating the node, so add nodes before the action under test; a
  // later call would erase the steps being counted.
  std::shared_ptr<NodeLogic> add(const std::string& type, double x, double y) {
    auto node = graph->create_node(catalogue_definition(type), x, y);
    stack().clear();
    return node;
  }
  // Connects the ports directly in the model without an undo command. The bend points are set
  // before the second end is attached, and the explicit sync makes their items available to the
  // caller at once.
  std::shared_ptr<Connection> wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to,
                                   std::vector<QPointF> points = {}) {
    auto made = from->set_connection(true);
    made->bend_points = std::move(points);
    made->connect_ports(to);
    canvas->sync();
    return made;
  }
  QWidget* viewport() { return canvas->viewport(); }
  // The nodes made after the first `count` of the tab, left to right.
  std::vector<std::shared_ptr<NodeLogic>> new_nodes(size_t count) {
    auto all = graph->get_all_nodes();
    std::vector<std::shared_ptr<NodeLogic>> result(all.begin() + static_cast<long>(count), all.end());
    std::sort(result.begin(), result.end(), [](const auto& l, const auto& r) { return l->x < r->x; });
    return result;
  }

  // Held for the whole test because node values are Python objects. Declared first, it is
  // destroyed last, after the members that may still release such objects.
  py::gil_scoped_acquire gil;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<TestCanvas> canvas;
  // Collected in the order the handler emits them, so back() is what the panel shows now.
  std::vector<DetailElement> details;
  int menus_shown = 0;
};

}  // namespace quorvel::ui::testing
