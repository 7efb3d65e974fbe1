// What a canvas makes and posts for its node items, over one node of every
// shipped type: a canvas that goes posts no layout request (each object
// dying with one posted scans the thread's whole queue of them); its items
// are freed after it, the model letting go of them at once, whatever comes
// meanwhile (a canvas again for the tab, the model gone, a theme change);
// a look-up
// of one node's item on a canvas that put its items off makes that item
// alone; and a node's bounds are known without its item, the same as the
// item's.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsLayout>
#include <QGraphicsWidget>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../ui_test_support.h"
#include "canvas_idle.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/canvas_items.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/retired_scenes.h"

namespace {

// The layout requests posted while a test counts them (-1: not counting).
std::atomic<int> counted_layout_requests{-1};

}  // namespace

// Qt posts its events through QCoreApplication::postEvent: this program
// defines it ahead of Qt's own, counts, and passes every event on to Qt.
void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority) {
  using Post = void (*)(QObject*, QEvent*, int);
  static const auto qt_post =
      reinterpret_cast<Post>(dlsym(RTLD_NEXT, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"));
  if (event && event->type() == QEvent::LayoutRequest) {
    int seen = counted_layout_requests.load();
    while (seen >= 0 && !counted_layout_requests.compare_exchange_weak(seen, seen + 1)) {
    }
  }
  qt_post(receiver, event, priority);
}

namespace quorvel::ui {
namespace {

using json = ordered_json;

// One node of every shipped type (get and set nodes come with a variable),
// ids from 1, in rows over a wide area.
json every_type_records() {
  json nodes = json::array();
  int index = 0;
  for (const auto& definition : DataManager::get_data(data_keys::NODES)->at("nodes")) {
    const std::string type = definition.value("type", "");
    if (type == "default.mandatory.get" || type == "default.mandatory.set") continue;
    json record = definition;
    record["position"] = {{"x", 900.0 * (index % 10)}, {"y", 700.0 * (index / 10)}};
    record["id_in_grid"] = index + 1;
    nodes.push_back(std::move(record));
    ++index;
  }
  return nodes;
}

class GridViewItemMakingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_canvas_items();
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab("Main");
    graph->load_nodes_from_json(every_type_records());
    ASSERT_GT(graph->node_count(), 50u);
    // Each node's first output wired to the next node's first input that
    // takes it; the third node marked with an error (its banner widens its
    // bounds).
    const auto nodes = graph->nodes_in_order();
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      const auto outputs = nodes[i]->get_all_outputs();
      if (outputs.empty()) continue;
      for (const auto& input : nodes[i + 1]->get_all_parameters())
        if (outputs.front()->is_valid_end_port(*input) && input->connections().empty()) {
          outputs.front()->set_connection(true)->connect_ports(input, true);
          ++wires;
          break;
        }
    }
    ASSERT_GT(wires, 5);
    marked = nodes[2];
    marked->error_state = true;
    marked->error_message = "A message long enough to wrap over more than one line of the banner above the node";
  }
  void TearDown() override {
    view.reset();
    if (workspace) workspace->close_all_tabs();
    graph.reset();
    workspace.reset();
  }
  // A canvas over the tab whose items are put off until it is shown or one
  // is asked for, as for a tab of a project being opened.
  void put_off_canvas() {
    view = std::make_unique<GridView>(nullptr, graph, nullptr, true);
    view->resize(900, 700);
  }

  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<GridView> view;
  std::shared_ptr<NodeLogic> marked;
  int wires = 0;
};

TEST_F(GridViewItemMakingTest, ACanvasThatGoesPostsNoLayoutRequest) {
  // Every item made and laid out, as on a canvas the user has looked over.
  view = std::make_unique<GridView>(nullptr, graph);
  view->resize(900, 700);
  view->show();
  for (const auto& node : graph->get_all_nodes()) ASSERT_NE(view->node_item(*node), nullptr) << node->node_type();
  ASSERT_EQ(view->node_item_count(), graph->node_count());
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();

  // A count that sees nothing would prove nothing: a relayout is counted.
  counted_layout_requests = 0;
  auto* item = dynamic_cast<QGraphicsWidget*>(view->node_item(*marked));
  ASSERT_TRUE(item && item->layout());
  item->layout()->invalidate();
  EXPECT_GT(counted_layout_requests.load(), 0);
  for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();

  // The items go after the canvas, in idle slices: counted till the last.
  counted_layout_requests = 0;
  view.reset();
  ASSERT_TRUE(QTest::qWaitFor([] { return !retired_scenes_pending(); }, 60000));
  const int posted = counted_layout_requests.exchange(-1);
  EXPECT_EQ(posted, 0);
}

// What the model points at of the items of a canvas: its nodes', ports',
// fields', wires' and port groups' items.
std::vector<const void*> model_views(const TabGraph& graph) {
  std::vector<const void*> views;
  for (const auto& node : graph.nodes_in_order()) {
    views.push_back(node->view());
    PortCategories& ports = node->ports();
    for (auto* list : ports.port_lists())
      for (const auto& port : *list) {
        views.push_back(port->view());
        for (const auto& wire : port->connections()) views.push_back(wire->view());
      }
    for (const auto& field : ports.fields) views.push_back(field->view());
    for (const auto& group : node->port_groups()) views.push_back(group->group_ui);
  }
  return views;
}

TEST_F(GridViewItemMakingTest, ACanvasThatGoesLeavesItsItemsToBeFreedAfterIt) {
  enum class Meanwhile { nothing, canvas_again, model_gone, model_gone_and_theme_changed };
  for (const Meanwhile meanwhile :
       {Meanwhile::nothing, Meanwhile::canvas_again, Meanwhile::model_gone, Meanwhile::model_gone_and_theme_changed}) {
    SCOPED_TRACE(int(meanwhile));
    if (!graph) SetUp();
    view = std::make_unique<GridView>(nullptr, graph);
    view->resize(900, 700);
    view->show();
    for (const auto& node : graph->get_all_nodes()) ASSERT_NE(view->node_item(*node), nullptr);
    ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
    // Every item of the canvas that is a Qt object, watched.
    std::vector<QPointer<QObject>> items;
    for (QGraphicsItem* item : view->scene()->items())
      if (QGraphicsObject* object = item->toGraphicsObject()) items.emplace_back(object);
    const std::vector<const void*> before = model_views(*graph);
    ASSERT_GT(size_t(std::count_if(before.begin(), before.end(), [](const void* v) { return v != nullptr; })),
              graph->node_count() * 2);

    view.reset();
    // The model points at none of them, though they are not freed yet.
    for (const void* seen : model_views(*graph)) ASSERT_EQ(seen, nullptr);
    ASSERT_TRUE(retired_scenes_pending());
    ASSERT_TRUE(std::all_of(items.begin(), items.end(), [](const QPointer<QObject>& item) { return item; }));

    std::vector<QPointer<QObject>> new_items;
    if (meanwhile == Meanwhile::canvas_again) {
      // A project that failed to open gives its tab a canvas again: every
      // item is made anew.
      view = std::make_unique<GridView>(nullptr, graph);
      view->resize(900, 700);
      view->show();
      for (const auto& node : graph->get_all_nodes()) ASSERT_NE(view->node_item(*node), nullptr);
      const std::vector<const void*> again = model_views(*graph);
      ASSERT_EQ(again.size(), before.size());
      for (size_t at = 0; at < again.size(); ++at) {
        ASSERT_EQ(again[at] != nullptr, before[at] != nullptr) << at;
        ASSERT_NE(again[at] != nullptr && again[at] == before[at], true) << at;
      }
      for (QGraphicsItem* item : view->scene()->items())
        if (QGraphicsObject* object = item->toGraphicsObject()) new_items.emplace_back(object);
    }
    if (meanwhile == Meanwhile::model_gone || meanwhile == Meanwhile::model_gone_and_theme_changed) {
      workspace->close_all_tabs();
      graph.reset();
      workspace.reset();
      marked.reset();
    }
    if (meanwhile == Meanwhile::model_gone_and_theme_changed) Q_EMIT DataManager::signals().data_updated("theme");

    ASSERT_TRUE(QTest::qWaitFor([] { return !retired_scenes_pending(); }, 60000));
    EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const QPointer<QObject>& item) { return item; }));
    // The new canvas keeps its own.
    EXPECT_TRUE(std::all_of(new_items.begin(), new_items.end(), [](const QPointer<QObject>& item) { return item; }));
    if (graph) {
      const std::vector<const void*> after = model_views(*graph);
      for (size_t at = 0; at < after.size(); ++at)
        EXPECT_EQ(after[at] != nullptr, meanwhile == Meanwhile::canvas_again && before[at] != nullptr) << at;
    }
    TearDown();
  }
}

TEST_F(GridViewItemMakingTest, OneLookUpMakesThatItemAlone) {
  put_off_canvas();
  ASSERT_FALSE(view->items_built());
  const auto nodes = graph->nodes_in_order();
  // A node wired to the next one: its item first, then the next one's, and
  // the wire between them once both ends have theirs.
  std::shared_ptr<Connection> wire;
  size_t at = 0;
  for (; at + 1 < nodes.size() && !wire; ++at)
    for (const auto& port : nodes[at]->get_all_outputs())
      for (const auto& connection : port->connections())
        if (connection->end_port() && connection->end_port()->parent_node() == nodes[at + 1]) wire = connection;
  ASSERT_TRUE(wire);
  const auto first = wire->start_port()->parent_node(), second = wire->end_port()->parent_node();

  ASSERT_NE(view->node_item(*first), nullptr);
  EXPECT_EQ(view->node_item_count(), 1u);
  EXPECT_TRUE(view->has_node_item(*first));
  EXPECT_EQ(wire->view(), nullptr);

  ASSERT_NE(view->node_item(*second), nullptr);
  EXPECT_EQ(view->node_item_count(), 2u);
  EXPECT_NE(wire->view(), nullptr);

  // A wire asked for makes its two ends' items.
  std::shared_ptr<Connection> other;
  for (const auto& node : nodes)
    for (const auto& port : node->get_all_outputs())
      for (const auto& connection : port->connections())
        if (!other && connection != wire && connection->start_port()->parent_node() != first &&
            connection->start_port()->parent_node() != second && connection->end_port()->parent_node() != first &&
            connection->end_port()->parent_node() != second)
          other = connection;
  ASSERT_TRUE(other);
  ASSERT_NE(view->connection_item(*other), nullptr);
  EXPECT_EQ(view->node_item_count(), 4u);
}

TEST_F(GridViewItemMakingTest, BoundsAreKnownWithoutItemsAndAreTheItemsOwn) {
  put_off_canvas();
  const auto nodes = graph->nodes_in_order();
  std::vector<QRectF> listed;
  // Twice: the second time every shape is known.
  for (int pass = 0; pass < 2; ++pass) {
    listed.clear();
    for (const auto& node : nodes) listed.push_back(view->node_bounds(*node));
    EXPECT_EQ(view->node_item_count(), 0u) << "pass " << pass;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    QGraphicsItem* item = view->node_item(*nodes[i]);
    ASSERT_NE(item, nullptr) << nodes[i]->node_type();
    EXPECT_EQ(listed[i], item->boundingRect()) << nodes[i]->node_type();
    // Once made, the item's own.
    EXPECT_EQ(view->node_bounds(*nodes[i]), item->boundingRect()) << nodes[i]->node_type();
  }
  EXPECT_LT(listed[2].top(), 0.0) << "the banner of the node marked with an error";
}

}  // namespace
}  // namespace quorvel::ui
