// The canvas's bridge to its tab through what it asks of its view, over a
// tab of shipped nodes wired in a chain: asking for one node's item makes
// that item alone, registered both ways and stacked in the tab's order
// whatever order the items come in; a wire's item comes once both its ends
// have theirs; the build of all makes each item once, passing over those
// made before; a node the model removed loses its item, the others
// keep theirs; the items wanted in an area are those of the nodes put off
// that may reach into it, of a measured shape only where their bounds
// (with room for their glow) meet it, and the ends of a wire that may
// cross it; the shapes to sample are one node of each shape not measured
// yet; a pointer's spot wants the nodes under it and releases the held
// ones; items made in the idle slices come a step at a time, each once,
// those ahead of a notch held.

#include "ui/graph/model_bridge.h"

#include <gtest/gtest.h>

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <algorithm>
#include <stdexcept>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/idle_work.h"
#include "ui/graph/light_layer_host.h"
#include "ui/graph/place_index.h"

namespace quorvel::ui {
namespace {

using json = ordered_json;
using NodePtr = ModelBridge::NodePtr;

class Host;

// A wire's item as the view's are: the wire's view while it lives.
class WireItem : public QGraphicsLineItem, public ConnectionView {
 public:
  WireItem(Host& host, const std::shared_ptr<Connection>& wire) : host_(host), wire_(wire) { wire->set_view(this); }
  ~WireItem() override {
    if (auto wire = wire_.lock()) wire->set_view(nullptr);
  }
  void update_path() override { ++paths; }
  void change_type(const std::string&) override {}
  void remove_from_scene() override;
  int paths = 0;

 private:
  Host& host_;
  std::weak_ptr<Connection> wire_;
};

class Host : public ModelBridge::Host, public LightLayerHost {
 public:
  explicit Host(std::shared_ptr<TabGraph> graph) : graph(std::move(graph)) {}
  QGraphicsScene& bridge_scene() override { return scene; }
  const std::vector<NodePtr>& bridge_nodes() const override { return graph->nodes_in_order(); }
  std::vector<std::shared_ptr<Connection>> bridge_wires() const override { return graph->connections(); }
  QGraphicsItem* new_node_item(const NodePtr& node) override {
    if (node.get() == failing) throw std::runtime_error("no item for this one");
    ++node_items_made[node.get()];
    QElapsedTimer clock;
    clock.start();
    while (double(clock.nsecsElapsed()) / 1e6 < item_ms) {
    }
    return new QGraphicsRectItem(0, 0, 100, 60);
  }
  QGraphicsItem* new_wire_item(const std::shared_ptr<Connection>& wire) override {
    ++wire_items_made[wire.get()];
    return new WireItem(*this, wire);
  }
  void node_item_added(const NodeLogic& node, QGraphicsItem& item) override {
    added.push_back(&node);
    EXPECT_EQ(item.scene(), &scene) << "an item is added once it is in the scene";
  }
  bool node_put_off(const NodeLogic* node) const override {
    return node && node->is_alive() && bridge && !bridge->has_node_item(*node);
  }
  // The tab's nodes at their places and, with `file_wires`, its wires over
  // their ends' places, filed once.
  const PlaceIndex& bridge_places() override {
    if (!filed) {
      filed = true;
      size_t order = 0;
      for (const auto& node : graph->nodes_in_order())
        places.add(PlaceIndex::Node{node.get(), QPointF(node->x, node->y), order++});
      order = 0;
      if (file_wires)
        for (const auto& wire : graph->connections()) {
          const auto from = wire->start_port()->parent_node(), to = wire->end_port()->parent_node();
          const QRectF span = QRectF(QPointF(from->x, from->y), QPointF(to->x, to->y)).normalized();
          places.add(PlaceIndex::Wire{wire.get(), span.adjusted(-500, -500, 500, 500), order++});
        }
    }
    return places;
  }
  double bridge_node_reach() const override { return reach; }
  const NodeShape* bridge_shape(const NodeLogic& node) const override {
    const auto found = shapes.find(&node);
    return found == shapes.end() ? nullptr : &found->second;
  }
  const LightLayerHost& bridge_anchors() const override { return *this; }
  bool node_held(const NodeLogic* node) const override { return held.count(node) != 0; }
  bool node_item_made(const NodeLogic& node, QGraphicsItem&, bool hold) override {
    made_order.push_back(&node);
    if (hold) held.insert(&node);
    return hold;
  }
  void bridge_take_scene_changes(bool unseen) override { ++changes_taken[unseen]; }
  // LightLayerHost: the anchors are those of the measured shapes.
  bool drawn_light(const NodeLogic& node) const override { return node_put_off(&node) || held.count(&node); }
  const NodeShape* light_shape(const NodeLogic& node) const override { return bridge_shape(node); }
  QPointF light_place(const NodeLogic& node) const override { return {node.x, node.y}; }
  double light_reach() const override { return reach; }
  std::vector<const NodeLogic*> light_nodes_in(const std::vector<QRectF>&) override { return {}; }
  std::vector<const Connection*> light_wires_meeting(const std::vector<QRectF>&) override { return {}; }
  std::uint64_t light_generation() const override { return 0; }
  const std::vector<QRectF>& light_render_areas() const override { return render_areas; }
  bool light_out_of_time() override { return false; }

  double reach = 150;
  bool file_wires = false;
  std::map<const NodeLogic*, NodeShape> shapes;
  bool filed = false;
  PlaceIndex places{1024.0, 800.0};
  std::vector<QRectF> render_areas;

  std::shared_ptr<TabGraph> graph;
  const ModelBridge* bridge = nullptr;
  QGraphicsScene scene;
  std::map<const NodeLogic*, int> node_items_made;
  std::map<const Connection*, int> wire_items_made;
  std::vector<const NodeLogic*> added;
  std::vector<std::unique_ptr<QGraphicsItem>> taken_off;
  // Making a node's item spins this long; the item of `failing` throws.
  double item_ms = 0;
  const NodeLogic* failing = nullptr;
  // The nodes whose items were made for the view, in that order, and those
  // held; the scene's changes taken (seen, unseen).
  std::vector<const NodeLogic*> made_order;
  std::set<const NodeLogic*> held;
  int changes_taken[2] = {0, 0};
};

void WireItem::remove_from_scene() {
  if (scene()) scene()->removeItem(this);
  host_.taken_off.emplace_back(this);
}

class ModelBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab("Main");
    // A dozen shipped types, each node wired to the next where an output
    // fits an input.
    json records = json::array();
    for (const auto& definition : DataManager::get_data(data_keys::NODES)->at("nodes")) {
      const std::string type = definition.value("type", "");
      if (type == "default.mandatory.get" || type == "default.mandatory.set") continue;
      json record = definition;
      const int index = int(records.size());
      record["position"] = {{"x", 400.0 * index}, {"y", 0.0}};
      record["id_in_grid"] = index + 1;
      records.push_back(std::move(record));
      if (records.size() == 12) break;
    }
    graph->load_nodes_from_json(records);
    nodes = graph->nodes_in_order();
    ASSERT_GE(nodes.size(), 10u);
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
      const auto outputs = nodes[i]->get_all_outputs();
      if (outputs.empty()) continue;
      for (const auto& input : nodes[i + 1]->get_all_parameters())
        if (outputs.front()->is_valid_end_port(*input) && input->connections().empty()) {
          outputs.front()->set_connection(true)->connect_ports(input, true);
          break;
        }
    }
    ASSERT_GE(graph->connections().size(), 3u);
    host = std::make_unique<Host>(graph);
    bridge = std::make_unique<ModelBridge>(*host, idle);
    host->bridge = bridge.get();
    idle.bind(IdleWork::Job::items_near, [this] {
      ++slices;
      slice();
    });
  }
  // `work` in one idle slice; true once it ran.
  bool in_a_slice(const std::function<void()>& work) {
    slice = work;
    const int before = slices;
    idle.ask(IdleWork::Job::items_near);
    return QTest::qWaitFor([&] { return slices > before && !idle.pending(); }, 30000);
  }
  void TearDown() override {
    for (const auto& wire : graph->connections()) wire->set_view(nullptr);
    bridge.reset();
    host.reset();
    workspace->close_all_tabs();
  }

  // The nodes whose items the scene holds, from the bottom of the stack up.
  std::vector<const NodeLogic*> stacked() const {
    std::vector<const NodeLogic*> found;
    for (QGraphicsItem* item : host->scene.items(Qt::AscendingOrder))
      if (auto node = bridge->node_of(item)) found.push_back(node.get());
    return found;
  }
  size_t index_of(const NodeLogic* node) const {
    return size_t(std::find_if(nodes.begin(), nodes.end(), [&](const NodePtr& n) { return n.get() == node; }) -
                  nodes.begin());
  }
  // A wire and its two ends.
  std::shared_ptr<Connection> a_wire() const { return graph->connections().front(); }

  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::vector<NodePtr> nodes;
  QObject context;
  IdleWork idle{context};
  std::function<void()> slice;
  int slices = 0;
  std::unique_ptr<Host> host;
  std::unique_ptr<ModelBridge> bridge;
};

TEST_F(ModelBridgeTest, AskingForOneNodesItemMakesThatItemOnly) {
  const auto wire = a_wire();
  const NodePtr from = wire->start_port()->parent_node(), to = wire->end_port()->parent_node();

  QGraphicsItem* item = bridge->make_node_item(from);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(host->node_items_made, (std::map<const NodeLogic*, int>{{from.get(), 1}}));
  EXPECT_EQ(bridge->node_item_count(), 1u);
  EXPECT_EQ(bridge->item_of(*from), item);
  EXPECT_EQ(bridge->node_of(item), from);
  EXPECT_TRUE(bridge->is_node_item(item));
  EXPECT_EQ(item->scene(), &host->scene);
  EXPECT_EQ(host->added, std::vector<const NodeLogic*>{from.get()});
  for (const auto& node : nodes)
    if (node != from) EXPECT_EQ(bridge->item_of(*node), nullptr);
  EXPECT_EQ(bridge->make_node_item(from), nullptr) << "a node with its item gets no other";
  EXPECT_EQ(host->node_items_made[from.get()], 1);

  // Its wire waits for the item of its other end.
  bridge->make_wires_of(*from);
  EXPECT_TRUE(host->wire_items_made.empty());
  ASSERT_NE(bridge->make_node_item(to), nullptr);
  bridge->make_wires_of(*to);
  EXPECT_EQ(host->wire_items_made, (std::map<const Connection*, int>{{wire.get(), 1}}));
  EXPECT_EQ(dynamic_cast<WireItem*>(wire->view())->paths, 1) << "routed once made";
  bridge->make_wires_of(*from);
  bridge->make_wire_item(wire);
  EXPECT_EQ(host->wire_items_made[wire.get()], 1) << "a wire with its item gets no other";
}

TEST_F(ModelBridgeTest, ItemsMadeInAnyOrderStackInTheTabsOrder) {
  // Asked for out of order, alone and in batches with repeats.
  const std::vector<size_t> alone{9, 2, 5, 0, 11};
  for (size_t i : alone)
    if (i < nodes.size()) bridge->make_node_item(nodes[i]);
  std::vector<NodePtr> batch{nodes[7], nodes[3], nodes[7], nodes[1], nodes[9]};
  const std::vector<NodePtr> ordered = bridge->in_tab_order(batch);
  EXPECT_EQ(ordered, (std::vector<NodePtr>{nodes[9], nodes[7], nodes[3], nodes[1]}))
      << "each once, from the last in the tab's order";
  for (const NodePtr& node : ordered) bridge->make_node_item(node);
  // The rest from the middle outwards.
  for (size_t step = 0; step < nodes.size(); ++step) {
    const size_t i = (nodes.size() / 2 + (step % 2 ? step : nodes.size() - step)) % nodes.size();
    bridge->make_node_item(nodes[i]);
  }
  const std::vector<const NodeLogic*> stack = stacked();
  ASSERT_EQ(stack.size(), nodes.size());
  for (size_t i = 0; i < stack.size(); ++i) EXPECT_EQ(index_of(stack[i]), i) << "stacked " << i;
}

TEST_F(ModelBridgeTest, TheBuildOfAllMakesEachItemOnce) {
  const auto wire = a_wire();
  bridge->make_node_item(wire->start_port()->parent_node());
  bridge->make_node_item(wire->end_port()->parent_node());
  bridge->make_wires_of(*wire->start_port()->parent_node());
  bridge->make_all();
  bridge->make_all();
  EXPECT_EQ(bridge->node_item_count(), nodes.size());
  ASSERT_EQ(host->node_items_made.size(), nodes.size());
  for (const auto& [node, made] : host->node_items_made) EXPECT_EQ(made, 1) << "node " << index_of(node);
  ASSERT_EQ(host->wire_items_made.size(), graph->connections().size());
  for (const auto& [wire, made] : host->wire_items_made) EXPECT_EQ(made, 1);
  for (const auto& each : graph->connections()) EXPECT_NE(each->view(), nullptr);

  // A canvas that puts its items off makes none.
  Host other_host(graph);
  ModelBridge put_off(other_host, idle);
  put_off.put_off_items();
  put_off.make_all();
  EXPECT_EQ(put_off.make_node_item(nodes[0]), nullptr);
  EXPECT_TRUE(other_host.node_items_made.empty());
}

TEST_F(ModelBridgeTest, ANodeTheModelRemovedLosesItsItem) {
  bridge->make_all();
  const NodePtr gone = nodes[4];
  QGraphicsItem* gone_item = bridge->item_of(*gone);
  ASSERT_NE(gone_item, nullptr);
  EXPECT_EQ(bridge->drop_dead_nodes(), std::vector<const NodeLogic*>{}) << "nothing dropped while all live";
  ASSERT_TRUE(graph->remove_node(gone->id_in_grid));
  EXPECT_EQ(bridge->drop_dead_nodes(), std::vector<const NodeLogic*>{gone.get()});
  EXPECT_EQ(bridge->item_of(*gone), nullptr);
  EXPECT_EQ(bridge->node_item_count(), nodes.size() - 1);
  EXPECT_FALSE(host->scene.items().contains(gone_item));
  for (const auto& node : nodes)
    if (node != gone) EXPECT_NE(bridge->item_of(*node), nullptr);
  EXPECT_EQ(stacked().size(), nodes.size() - 1);
}

std::set<const NodeLogic*> listed(const std::vector<NodePtr>& nodes) {
  std::set<const NodeLogic*> set;
  for (const auto& node : nodes) set.insert(node.get());
  EXPECT_EQ(set.size(), nodes.size()) << "each once";
  return set;
}

TEST_F(ModelBridgeTest, TheItemsWantedInAnAreaAreThoseWhoseBoundsMeetIt) {
  // Every other node's shape measured (100 x 60 at its place, within a
  // node's reach); nodes 400 apart along a row, one of them with its item.
  const QSizeF size(100, 60);
  for (size_t i = 0; i < nodes.size(); i += 2) host->shapes[nodes[i].get()] = NodeShape{size, {}};
  bridge->make_node_item(nodes[6]);
  const double grown = ModelBridge::DRAWN_OUTSIDE;
  int rows = 0, wanted_rows = 0;
  // Areas swept along and across the row, small and large.
  for (double x = -700.5; x < 400.0 * double(nodes.size()) + 300; x += 137.0)
    for (const QSizeF& extent : {QSizeF(30, 30), QSizeF(260, 90), QSizeF(900, 500)})
      for (double y : {-400.5, -170.5, -20.5, 45.5, 130.5, 400.5}) {
        const QRectF area(QPointF(x, y), extent);
        std::set<const NodeLogic*> expected;
        for (const auto& node : nodes) {
          if (bridge->item_of(*node)) continue;
          // A node stands right and down of its place, as far as a node's
          // reach; one of a measured shape is wanted only where its body,
          // with room for its glow, meets the area too.
          const QPointF place(node->x, node->y);
          const bool may_reach = QRectF(place, QSizeF(host->reach, host->reach)).intersects(area);
          const bool meets = !host->shapes.count(node.get()) ||
                             QRectF(place, size).intersects(area.adjusted(-grown, -grown, grown, grown));
          if (may_reach && meets) expected.insert(node.get());
        }
        const std::set<const NodeLogic*> got = listed(bridge->items_wanted_in(area));
        std::string differing;
        for (const auto& node : nodes)
          if (got.count(node.get()) != expected.count(node.get()))
            differing += " node " + std::to_string(index_of(node.get())) + " at " + std::to_string(node->x) + ", " +
                         std::to_string(node->y) + (got.count(node.get()) ? " wanted" : " not wanted");
        EXPECT_EQ(got, expected) << "area " << x << ", " << y << " " << extent.width() << ":" << differing;
        ++rows;
        wanted_rows += !expected.empty();
      }
  EXPECT_GT(wanted_rows, 20);
  EXPECT_GT(rows - wanted_rows, 20);
}

TEST_F(ModelBridgeTest, AWireThatMayCrossAnAreaWantsItsEndsPutOff) {
  host->file_wires = true;
  host->reach = 20;
  const auto wire = a_wire();
  const NodePtr from = wire->start_port()->parent_node(), to = wire->end_port()->parent_node();
  ASSERT_GT(std::abs(to->x - from->x), 300.0);
  // Between its two ends, meeting neither: the wire may cross it (and so
  // may its neighbours in the chain, whose curves' handles reach as far
  // sideways as they are long).
  const double left = std::min(from->x, to->x) + 170, right = std::max(from->x, to->x) - 70;
  const QRectF between(QPointF(left, -25), QPointF(right, 25));
  std::set<const NodeLogic*> got = listed(bridge->items_wanted_in(between));
  EXPECT_TRUE(got.count(from.get()) && got.count(to.get()));
  // Above the row, within where the wires are filed: a wire's span (its
  // length sideways, a node's reach down) does not reach.
  EXPECT_TRUE(bridge->items_wanted_in(between.translated(0, -400)).empty());
  // An end with its item is not wanted again.
  bridge->make_node_item(from);
  got = listed(bridge->items_wanted_in(between));
  EXPECT_FALSE(got.count(from.get()));
  EXPECT_TRUE(got.count(to.get()));
}

TEST_F(ModelBridgeTest, TheShapesToSampleAreOneNodeOfEachShapeNotMeasuredYet) {
  // The row again, and a second row below it of the same types: each
  // shape twice.
  json records = json::array();
  for (double y : {0.0, 300.0})
    for (size_t i = 0; i < nodes.size(); ++i) {
      json record = nodes[i]->node_definition();
      record["position"] = {{"x", nodes[i]->x}, {"y", y}};
      record["id_in_grid"] = int(records.size() + 1);
      records.push_back(std::move(record));
    }
  graph->load_nodes_from_json(records);
  const std::vector<NodePtr> all = graph->nodes_in_order();
  ASSERT_EQ(all.size(), 2 * nodes.size());
  ASSERT_EQ(NodeShapes::key_of(*all[0]), NodeShapes::key_of(*all[nodes.size()]));
  // Two shapes measured (both their nodes), one node with its item.
  for (size_t i : {size_t(2), size_t(5)})
    host->shapes[all[i].get()] = host->shapes[all[i + nodes.size()].get()] = NodeShape{QSizeF(100, 60), {}};
  bridge->make_node_item(all[8]);
  std::set<std::string> keys_measured{NodeShapes::key_of(*all[2]), NodeShapes::key_of(*all[5])};

  // The nodes whose places `near` (widened by a node's reach up and left)
  // holds and `done` does not.
  const auto in = [&](const QRectF& area, const NodeLogic& node) {
    return !area.isNull() && area.adjusted(-host->reach, -host->reach, 0, 0).contains(QPointF(node.x, node.y));
  };
  int rows = 0;
  for (double x = -500.5; x < 400.0 * double(nodes.size()); x += 311.0)
    for (const QRectF& near : {QRectF(x, -100.5, 700, 200), QRectF(x, 100.5, 900, 300), QRectF(x, -200.5, 1500, 700)})
      for (const QRectF& done : {QRectF(), near.translated(350, 0), near.translated(0, 250), near}) {
        std::map<std::string, std::set<const NodeLogic*>> candidates;
        for (const auto& node : all)
          if (in(near, *node) && !in(done, *node) && !bridge->has_node_item(*node) && !host->shapes.count(node.get()))
            candidates[NodeShapes::key_of(*node)].insert(node.get());
        std::set<std::string> keys_got;
        for (const NodePtr& node : bridge->shape_samples_in(near, done)) {
          const std::string key = NodeShapes::key_of(*node);
          EXPECT_TRUE(keys_got.insert(key).second) << "one node of each shape";
          EXPECT_TRUE(candidates[key].count(node.get())) << "a node put off, unmeasured, in the area and not done";
          EXPECT_FALSE(keys_measured.count(key));
        }
        std::set<std::string> keys_wanted;
        for (const auto& [key, found] : candidates)
          if (!found.empty()) keys_wanted.insert(key);
        EXPECT_EQ(keys_got, keys_wanted) << "near " << x << " " << near.width() << ", done " << done.x() << ", "
                                         << done.y();
        rows += !keys_wanted.empty();
      }
  EXPECT_GT(rows, 10);
}

TEST_F(ModelBridgeTest, APointersSpotWantsTheNodesUnderItAndReleasesTheHeldOnes) {
  host->file_wires = true;
  // Node 1 measured (100 x 60), node 3 with its item, node 4 held.
  host->shapes[nodes[1].get()] = NodeShape{QSizeF(100, 60), {}};
  bridge->make_node_item(nodes[3]);
  bridge->make_item_with_wires(nodes[4], true);
  ASSERT_TRUE(host->held.count(nodes[4].get()));
  const auto at = [&](size_t i, double dx, double dy) { return QPointF(nodes[i]->x + dx, nodes[i]->y + dy); };
  struct Case {
    const char* name;
    QPointF at;
    std::set<const NodeLogic*> wanted, released;
  };
  for (const Case& c : {
           Case{"on a node put off, not measured", at(0, 40, 40), {nodes[0].get()}, {}},
           Case{"within a node's reach of one not measured", at(0, 140, 140), {nodes[0].get()}, {}},
           Case{"on a measured node's body", at(1, 90, 50), {nodes[1].get()}, {}},
           Case{"below a measured node's body, within its reach", at(1, 50, 100), {}, {}},
           Case{"just left of a node", at(0, -10, 20), {}, {}},
           Case{"on a node with its item", at(3, 40, 40), {}, {}},
           Case{"on a held node", at(4, 30, 30), {}, {nodes[4].get()}},
           Case{"between two nodes", at(5, 250, 40), {}, {}},
       }) {
    SCOPED_TRACE(c.name);
    const ModelBridge::AtSpot spot = bridge->items_at(c.at, 3.0);
    EXPECT_EQ(listed(spot.wanted), c.wanted);
    EXPECT_EQ(std::set<const NodeLogic*>(spot.released.begin(), spot.released.end()), c.released);
  }

  // A wire drawn light between two nodes put off: a spot on its line wants
  // both ends, one off it neither.
  const auto wire = a_wire();
  const NodePtr from = wire->start_port()->parent_node(), to = wire->end_port()->parent_node();
  for (const NodePtr& end : {from, to}) {
    NodeShape shape{QSizeF(100, 60), {}};
    for (size_t i = 0; i < NodeShapes::wire_ports(*end).size(); ++i) shape.anchors.emplace_back(50, 30);
    host->shapes[end.get()] = shape;
  }
  const QPointF middle = (QPointF(from->x, from->y) + QPointF(to->x, to->y)) / 2 + QPointF(50, 30);
  const ModelBridge::AtSpot on = bridge->items_at(middle, 3.0);
  EXPECT_EQ(listed(on.wanted), (std::set<const NodeLogic*>{from.get(), to.get()}));
  EXPECT_TRUE(bridge->items_at(middle + QPointF(0, 40), 3.0).wanted.empty());
}

TEST_F(ModelBridgeTest, ItemsMadeWhileIdleComeAStepAtATimeEachOnce) {
  // Each item costs most of a slice: one a slice, in the order asked, then
  // their wires as both ends have items.
  host->item_ms = 3.0;
  std::vector<NodePtr> wanted{nodes[5], nodes[4], nodes[6]};
  size_t made = 0;
  while (made < wanted.size()) {
    const std::vector<NodePtr> rest(wanted.begin() + std::ptrdiff_t(made), wanted.end());
    size_t now = 0;
    ASSERT_TRUE(in_a_slice([&] { now = bridge->make_in_slice(rest); }));
    ASSERT_EQ(now, 1u) << "a step as long as the last does not fit the slice after it";
    made += now;
  }
  EXPECT_EQ(host->made_order, (std::vector<const NodeLogic*>{nodes[5].get(), nodes[4].get(), nodes[6].get()}));
  EXPECT_EQ(host->changes_taken[0], 3);
  for (const auto& wire : graph->connections()) {
    const auto from = wire->start_port()->parent_node(), to = wire->end_port()->parent_node();
    EXPECT_EQ(wire->view() != nullptr, bridge->has_node_item(*from) && bridge->has_node_item(*to));
  }

  // Ahead of a notch: the nodes an area wants, nearest its centre first,
  // held (their wires wait), one a slice once the pace is learnt.
  host->made_order.clear();
  const QRectF area(QPointF(nodes[7]->x - 50, -50), QPointF(nodes[10]->x + 50, 100));
  std::set<const NodeLogic*> expected;
  for (const NodePtr& node : bridge->items_wanted_in(area)) expected.insert(node.get());
  ASSERT_GE(expected.size(), 3u);
  bool all = false;
  int slices_taken = 0;
  while (!all) {
    ASSERT_LT(++slices_taken, 20);
    bool stepped = false;
    ASSERT_TRUE(in_a_slice([&] { all = bridge->make_ahead_in(area, stepped); }));
    EXPECT_TRUE(stepped);
  }
  EXPECT_EQ(std::set<const NodeLogic*>(host->made_order.begin(), host->made_order.end()), expected);
  EXPECT_EQ(host->made_order.size(), expected.size()) << "each once";
  EXPECT_GT(slices_taken, int(expected.size()) - 2) << "a step at the pace learnt does not fit after another";
  for (size_t i = 1; i < host->made_order.size(); ++i) {
    const auto distance = [&](const NodeLogic* node) { return std::abs(node->x - area.center().x()); };
    EXPECT_LE(distance(host->made_order[i - 1]), distance(host->made_order[i]) + 1e-9) << "nearest first";
  }
  for (const NodeLogic* node : host->made_order) {
    EXPECT_TRUE(host->held.count(node));
    for (const auto& port : node->get_connected_ports())
      for (const auto& wire : port->connections()) EXPECT_EQ(wire->view(), nullptr) << "a held item's wires wait";
  }
  // A slice that took its step elsewhere and has no room for one at that
  // pace makes none.
  const QRectF further(QPointF(nodes[0]->x - 50, -50), QPointF(nodes[1]->x + 50, 100));
  ASSERT_FALSE(bridge->items_wanted_in(further).empty());
  const size_t before = host->made_order.size();
  ASSERT_TRUE(in_a_slice([&] {
    while (idle.slice_left_for(3.0)) {
    }
    bool stepped = true;
    all = bridge->make_ahead_in(further, stepped);
  }));
  EXPECT_FALSE(all);
  EXPECT_EQ(host->made_order.size(), before);
}

TEST_F(ModelBridgeTest, AnItemThatFailsCostsOnlyItself) {
  host->failing = nodes[1].get();
  const std::vector<NodePtr> wanted{nodes[0], nodes[1], nodes[2]};
  size_t made = 0;
  ASSERT_TRUE(in_a_slice([&] { made = bridge->make_in_slice(wanted); }));
  EXPECT_EQ(made, wanted.size());
  EXPECT_TRUE(bridge->has_node_item(*nodes[0]));
  EXPECT_FALSE(bridge->has_node_item(*nodes[1]));
  EXPECT_TRUE(bridge->has_node_item(*nodes[2]));
}

}  // namespace
}  // namespace quorvel::ui
