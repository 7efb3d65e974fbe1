// The canvas items' deferred work in the canvas's one queue: follow-ups run
// at the next turn in the order asked, those of an item gone dropped; the
// wires that wait for their nodes routed together, each once, a wire retired
// or deleted meanwhile skipped, one drawn at once taken off the batch; the
// items the canvas retired deleted at the next turn, or with the canvas when
// it goes first, each once; and idle_work_pending() holding while any of it
// waits.

#include "ui/graph/item_work.h"

#include <gtest/gtest.h>

#include <QGraphicsSceneHoverEvent>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../ui_test_support.h"
#include "canvas_idle.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"

namespace quorvel::ui {
namespace {

bool ran_out(const IdleWork& idle) {
  return QTest::qWaitFor([&] { return !idle.pending(); }, 20000);
}

TEST(ItemWork, FollowUpsRunAtTheNextTurnInTheOrderAskedThoseOfAnItemGoneDropped) {
  QObject canvas;
  IdleWork idle(canvas);
  ItemWork work(idle);
  std::vector<std::string> order;
  QObject kept;
  auto* gone = new QObject;
  work.follow_up(&kept, [&] { order.push_back("enter"); });
  work.follow_up(gone, [&] { order.push_back("gone"); });
  work.follow_up(&kept, [&] { order.push_back("leave"); });
  work.follow_up(nullptr, [&] {
    order.push_back("unguarded");
    work.follow_up(&kept, [&] { order.push_back("asked while running"); });
  });
  work.follow_up(&kept, [&] { order.push_back("enter again"); });
  delete gone;
  EXPECT_TRUE(order.empty()) << "nothing runs in the turn that asks";
  EXPECT_TRUE(idle.pending());
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(order, (std::vector<std::string>{"enter", "leave", "unguarded", "enter again", "asked while running"}));
}

using json = ordered_json;

// A wire item that counts the times it is routed.
class RoutedWire : public ConnectionUI {
 public:
  RoutedWire(const std::shared_ptr<Connection>& connection, std::shared_ptr<std::map<const Connection*, int>> routes,
             QGraphicsScene* scene)
      : ConnectionUI(connection, scene), raw_(connection.get()), routes_(std::move(routes)) {}
  void update_path() override {
    ++(*routes_)[raw_];
    ConnectionUI::update_path();
  }

 private:
  const Connection* raw_;
  std::shared_ptr<std::map<const Connection*, int>> routes_;
};

class CanvasItemWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab("Main");
    view = std::make_unique<GridView>(nullptr, graph);
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  }
  void TearDown() override {
    view.reset();
    workspace->close_all_tabs();
    graph.reset();
    workspace.reset();
  }
  std::shared_ptr<NodeLogic> node(double x, double y) {
    return view->create_node(quorvel::testing::catalogue_definition("default.debug.print"), x, y);
  }
  // A wire whose item is there before it connects (a drag out of a port,
  // a palette choice), connected automatically: the item waits.
  // Execution ports: no editor hides and moves the node's ports meanwhile.
  std::shared_ptr<Connection> auto_wire(const std::shared_ptr<NodeLogic>& from, const std::shared_ptr<NodeLogic>& to) {
    auto wire = from->ports().exit.front()->set_connection(true);
    new RoutedWire(wire, routes, view->_scene());
    wire->connect_ports(to->ports().entry.front(), true);
    return wire;
  }
  static bool routed_to_its_end(const Connection& wire) {
    auto* item = ConnectionUI::of(wire);
    return item && !item->path().isEmpty() &&
           item->path().currentPosition() == ConnectionUI::get_port_center(wire.end_port().get());
  }
  std::shared_ptr<std::map<const Connection*, int>> routes = std::make_shared<std::map<const Connection*, int>>();
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<GridView> view;
};

TEST_F(CanvasItemWorkTest, WiresThatWaitForTheirNodesAreRoutedTogetherEachOnce) {
  std::vector<std::shared_ptr<Connection>> wires;
  for (int i = 0; i < 4; ++i) wires.push_back(auto_wire(node(0, 200.0 * i), node(400, 200.0 * i)));
  for (const auto& wire : wires) {
    auto* item = ConnectionUI::of(*wire);
    ASSERT_TRUE(dynamic_cast<RoutedWire*>(item));
    EXPECT_TRUE(view->wire_waits(*item));
    EXPECT_TRUE(item->is_auto_connecting());
    EXPECT_FALSE(routed_to_its_end(*wire)) << "routed before its nodes settled";
  }
  EXPECT_TRUE(view->idle_work_pending());

  // One drawn now leaves the batch; one retired and one deleted meanwhile
  // are skipped (the sanitizer holds the deleted one).
  ConnectionUI::of(*wires[0])->finalize_auto_connect();
  EXPECT_TRUE(routed_to_its_end(*wires[0]));
  EXPECT_FALSE(view->wire_waits(*ConnectionUI::of(*wires[0])));
  wires[1]->break_now();
  delete ConnectionUI::of(*wires[2]);
  // The redraw of wires whose nodes changed, asked by the connections, done
  // now: what is counted below is the batch's.
  view->_flush_connection_updates();
  routes->clear();
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  EXPECT_EQ(*routes, (std::map<const Connection*, int>{{wires[3].get(), 1}}));
  EXPECT_TRUE(routed_to_its_end(*wires[3]));
  EXPECT_FALSE(view->wire_waits(*ConnectionUI::of(*wires[3])));

  // Asked again and again, a wire waits once; one retired while it waits
  // is not routed.
  auto again = auto_wire(node(0, 1000), node(400, 1000));
  auto* item = ConnectionUI::of(*again);
  ASSERT_TRUE(item);
  for (int i = 0; i < 3; ++i) view->route_when_settled(*item);
  view->_flush_connection_updates();
  routes->clear();
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  EXPECT_EQ(*routes, (std::map<const Connection*, int>{{again.get(), 1}}));
  view->route_when_settled(*item);
  again->break_now();
  routes->clear();
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  EXPECT_TRUE(routes->empty());
}

// Hover changes follow at the next turn, in order: the last of those sent
// in one turn is the state the wire ends in, whether its own item or one of
// its bend points had them.
TEST_F(CanvasItemWorkTest, HoverSentInOneTurnEndsInTheStateOfTheLastChange) {
  auto wire = auto_wire(node(0, 0), node(400, 0));
  auto* item = ConnectionUI::of(*wire);
  ASSERT_TRUE(item);
  BendPointUI* point = item->add_point_marker(QPointF(200, 40));
  ASSERT_TRUE(point);
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  struct Case {
    const char* name;
    bool on_the_point;
    std::vector<bool> enters;
  };
  const Case cases[] = {
      {"enter", false, {true}},
      {"enter leave", false, {true, false}},
      {"enter leave enter", false, {true, false, true}},
      {"leave enter leave", false, {false, true, false}},
      {"point: enter leave enter", true, {true, false, true}},
      {"point: enter leave", true, {true, false}},
  };
  for (const Case& c : cases) {
    item->set_hover_state(false);
    for (bool enter : c.enters) {
      QGraphicsSceneHoverEvent event(enter ? QEvent::GraphicsSceneHoverEnter : QEvent::GraphicsSceneHoverLeave);
      view->_scene()->sendEvent(c.on_the_point ? static_cast<QGraphicsItem*>(point) : item, &event);
    }
    EXPECT_FALSE(item->is_hovering()) << c.name << ": changed within the turn of its events";
    EXPECT_TRUE(view->idle_work_pending()) << c.name;
    ASSERT_TRUE(quorvel::testing::idle_work_done(*view)) << c.name;
    EXPECT_EQ(item->is_hovering(), c.enters.back()) << c.name;
  }
}

// Wires broken with their bend points leave the scene at once; the canvas
// deletes them at its queue's next turn, or when it goes before that turn,
// each once: a wire or point retired again is deleted once, one deleted
// outright meanwhile not again (the sanitizer holds both), and nothing runs
// after the canvas went.
TEST_F(CanvasItemWorkTest, RetiredItemsGoAtTheNextTurnOrWithTheCanvasEachOnce) {
  for (const bool canvas_goes_first : {false, true}) {
    SCOPED_TRACE(canvas_goes_first ? "the canvas goes first" : "the queue's turn");
    view = std::make_unique<GridView>(nullptr, graph);
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
    struct Retired {
      QGraphicsItem* item;
      QPointer<QObject> guard;
    };
    std::vector<Retired> retired;
    std::vector<std::shared_ptr<Connection>> wires;
    for (int i = 0; i < 6; ++i) {
      auto wire = auto_wire(node(0, 200.0 * i), node(400, 200.0 * i));
      ConnectionUI* item = ConnectionUI::of(*wire);
      ASSERT_TRUE(item);
      for (int p = 0; p < i % 3; ++p) {
        BendPointUI* point = item->add_point_marker(QPointF(150 + 50 * p, 200.0 * i + 40));
        ASSERT_TRUE(point);
        retired.push_back({point, point->guard()});
      }
      retired.push_back({item, item->guard()});
      wires.push_back(wire);
    }
    ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
    for (const auto& wire : wires) wire->break_now();
    for (const Retired& r : retired) {
      ASSERT_TRUE(r.guard) << "deleted in the turn that retired it";
      EXPECT_EQ(r.item->scene(), nullptr) << "a retired item stays in the scene";
    }
    EXPECT_TRUE(view->idle_work_pending());
    // Retired again (the second ask is the same item's), and one deleted
    // outright while it waits.
    for (size_t i = 0; i < retired.size(); i += 2) view->retire(*retired[i].item, *retired[i].guard);
    delete retired.back().item;
    ASSERT_FALSE(retired.back().guard);

    if (canvas_goes_first) {
      view.reset();
    } else {
      ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
    }
    for (size_t i = 0; i < retired.size(); ++i) EXPECT_FALSE(retired[i].guard) << "retired item " << i << " left alive";
    // Nothing of the canvas's queue is left to run on what it deleted.
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
    view.reset();
    workspace->close_all_tabs();
    graph = workspace->add_new_tab("Main");
  }
}

}  // namespace
}  // namespace quorvel::ui
