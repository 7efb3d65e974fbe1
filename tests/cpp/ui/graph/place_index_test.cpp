// The index of where nodes stand and wires may run: an area (or several)
// finds each node placed in it and each wire whose reach meets it once and
// in the tab's order, whether it is looked up square by square or (an area
// of more squares than the index holds) entry by entry, a wire filed in many
// squares or too wide to be filed in squares at all. A node or wire found
// twice is drawn twice, which the zoomed-out canvas's own comparisons (both
// sides drawn by the same layer) cannot see.

#include "ui/graph/place_index.h"

#include <gtest/gtest.h>

#include <QRectF>
#include <array>
#include <string>
#include <vector>

namespace quorvel::ui {
namespace {

// Stand-ins for the wires: the index keeps their addresses and never reads them.
std::array<char, 8> wire_slots;
std::array<char, 8> node_slots;
const Connection* wire(int n) { return reinterpret_cast<const Connection*>(&wire_slots[size_t(n)]); }
const NodeLogic* node(int n) { return reinterpret_cast<const NodeLogic*>(&node_slots[size_t(n)]); }

std::vector<int> found(const PlaceIndex& index, const std::vector<QRectF>& areas) {
  std::vector<int> out;
  for (const PlaceIndex::Wire* entry : areas.size() == 1 ? index.wires_meeting(areas[0]) : index.wires_meeting(areas))
    out.push_back(int(reinterpret_cast<const char*>(entry->wire) - wire_slots.data()));
  return out;
}

std::vector<int> nodes_found(const PlaceIndex& index, const std::vector<QRectF>& areas) {
  std::vector<int> out;
  for (const PlaceIndex::Node* entry : areas.size() == 1 ? index.nodes_in(areas[0]) : index.nodes_in(areas))
    out.push_back(int(reinterpret_cast<const char*>(entry->node) - node_slots.data()));
  return out;
}

TEST(PlaceIndex, AnAreaFindsEachWireItMeetsOnceInTheTabsOrder) {
  PlaceIndex index(100.0);
  // Filed out of order: the ranks give the tab's order.
  index.add(PlaceIndex::Wire{wire(3), QRectF(0, 0, 1000, 50), 3});          // across ten squares
  index.add(PlaceIndex::Wire{wire(0), QRectF(10, 10, 20, 20), 0});          // one square
  index.add(PlaceIndex::Wire{wire(2), QRectF(-5000, -5000, 10000, 10000), 2});  // too wide for squares
  index.add(PlaceIndex::Wire{wire(1), QRectF(150, 150, 500, 500), 1});      // 36 squares
  index.add(PlaceIndex::Wire{wire(4), QRectF(2000, 2000, 10, 10), 4});      // far off

  struct Case {
    std::string what;
    std::vector<QRectF> areas;
    std::vector<int> wires;
  };
  const std::vector<Case> cases = {
      {"one square", {QRectF(15, 15, 5, 5)}, {0, 2, 3}},
      {"squares the long ones share", {QRectF(120, 20, 500, 200)}, {1, 2, 3}},
      {"every square the index holds and more", {QRectF(-100000, -100000, 200000, 200000)}, {0, 1, 2, 3, 4}},
      {"only the wide one", {QRectF(-4000, -4000, 10, 10)}, {2}},
      {"none", {QRectF(9000, 9000, 10, 10)}, {}},
      {"two areas a long wire crosses", {QRectF(900, 10, 5, 5), QRectF(15, 15, 5, 5)}, {0, 2, 3}},
      {"two areas apart", {QRectF(2005, 2005, 1, 1), QRectF(600, 600, 5, 5)}, {1, 2, 4}},
      {"one area past every square", {QRectF(15, 15, 5, 5), QRectF(-1e6, -1e6, 2e6, 2e6)}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(index, c.areas), c.wires) << c.what;
}

TEST(PlaceIndex, AreasFindEachNodePlacedInOneOfThemOnceInTheTabsOrder) {
  PlaceIndex index(100.0);
  index.add(PlaceIndex::Node{node(2), QPointF(50, 50), 2});
  index.add(PlaceIndex::Node{node(0), QPointF(250, 50), 0});
  index.add(PlaceIndex::Node{node(1), QPointF(60, 60), 1});
  index.add(PlaceIndex::Node{node(3), QPointF(5000, 5000), 3});
  struct Case {
    std::string what;
    std::vector<QRectF> areas;
    std::vector<int> nodes;
  };
  const std::vector<Case> cases = {
      {"one square", {QRectF(0, 0, 100, 100)}, {1, 2}},
      {"overlapping areas", {QRectF(0, 0, 300, 100), QRectF(40, 40, 30, 30)}, {0, 1, 2}},
      {"every square", {QRectF(-1e5, -1e5, 2e5, 2e5)}, {0, 1, 2, 3}},
      {"between the nodes", {QRectF(100, 100, 100, 100), QRectF(55, 55, 2, 2)}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(nodes_found(index, c.areas), c.nodes) << c.what;
}

}  // namespace
}  // namespace quorvel::ui
