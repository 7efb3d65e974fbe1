// The canvas's bridge to its tab through what it asks of its view, over a
// tab of shipped nodes wired in a chain: asking for one node's item makes
// that item alone, registered both ways and stacked in the tab's order
// whatever order the items come in; a wire's item comes once both its ends
// have theirs; the build of all makes each item once, passing over those
// made before; a node the model removed loses its item, the others
// keep theirs.

#include "ui/graph/model_bridge.h"

#include <gtest/gtest.h>

#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"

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

class Host : public ModelBridge::Host {
 public:
  explicit Host(std::shared_ptr<TabGraph> graph) : graph(std::move(graph)) {}
  QGraphicsScene& bridge_scene() override { return scene; }
  const std::vector<NodePtr>& bridge_nodes() const override { return graph->nodes_in_order(); }
  std::vector<std::shared_ptr<Connection>> bridge_wires() const override { return graph->connections(); }
  QGraphicsItem* new_node_item(const NodePtr& node) override {
    ++node_items_made[node.get()];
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

  std::shared_ptr<TabGraph> graph;
  const ModelBridge* bridge = nullptr;
  QGraphicsScene scene;
  std::map<const NodeLogic*, int> node_items_made;
  std::map<const Connection*, int> wire_items_made;
  std::vector<const NodeLogic*> added;
  std::vector<std::unique_ptr<QGraphicsItem>> taken_off;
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
    bridge = std::make_unique<ModelBridge>(*host);
    host->bridge = bridge.get();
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
  ModelBridge put_off(other_host);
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

}  // namespace
}  // namespace quorvel::ui
