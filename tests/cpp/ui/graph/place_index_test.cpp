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

// Areas and the wires they should find, in the tab's order.
struct WireCase {
  std::string what;
  std::vector<QRectF> areas;
  std::vector<int> wires;
};

TEST(PlaceIndex, AnAreaFindsEachWireItMeetsOnceInTheTabsOrder) {
  PlaceIndex index(100.0);
  // Filed out of order: the ranks give the tab's order.
  index.add(PlaceIndex::Wire{wire(3), QRectF(0, 0, 1000, 50), 3});          // across ten squares
  index.add(PlaceIndex::Wire{wire(0), QRectF(10, 10, 20, 20), 0});          // one square
  index.add(PlaceIndex::Wire{wire(2), QRectF(-5000, -5000, 10000, 10000), 2});  // too wide for squares
  index.add(PlaceIndex::Wire{wire(1), QRectF(150, 150, 500, 500), 1});      // 36 squares
  index.add(PlaceIndex::Wire{wire(4), QRectF(2000, 2000, 10, 10), 4});      // far off

  const std::vector<WireCase> cases = {
      {"one square", {QRectF(15, 15, 5, 5)}, {0, 2, 3}},
      {"squares the long ones share", {QRectF(120, 20, 500, 200)}, {1, 2, 3}},
      {"every square the index holds and more", {QRectF(-100000, -100000, 200000, 200000)}, {0, 1, 2, 3, 4}},
      {"only the wide one", {QRectF(-4000, -4000, 10, 10)}, {2}},
      {"none", {QRectF(9000, 9000, 10, 10)}, {}},
      {"two areas a long wire crosses", {QRectF(900, 10, 5, 5), QRectF(15, 15, 5, 5)}, {0, 2, 3}},
      {"two areas apart", {QRectF(2005, 2005, 1, 1), QRectF(600, 600, 5, 5)}, {1, 2, 4}},
      {"one area past every square", {QRectF(15, 15, 5, 5), QRectF(-1e6, -1e6, 2e6, 2e6)}, {0, 1, 2, 3, 4}},
  };
  for (const WireCase& c : cases) EXPECT_EQ(found(index, c.areas), c.wires) << c.what;
}

// A node item larger than any before widens the wires' reach right and
// down without the index being filed anew: each lookup then finds what an
// index filed at the new reach finds, a wire reached only through its
// growth (squares away from where it was filed) included, one whose grown
// edge only touches the area left out, and the growth is not counted again
// once the index is emptied and filed at the new reach.
TEST(PlaceIndex, WiresGrownWithTheNodeReachMeetWhatWiresFiledAtItMeet) {
  struct Filed {
    int wire;
    QRectF reach;  // for a node reach of 100
  };
  const std::vector<Filed> wires = {
      {3, QRectF(0, 500, 1000, 50)},            // across ten squares
      {0, QRectF(10, 10, 20, 20)},              // one square
      {2, QRectF(-5000, -5000, 10000, 10000)},  // too wide for squares
      {1, QRectF(400, 0, 50, 50)},
      {4, QRectF(2000, 2000, 10, 10)},
  };
  const auto file = [&](PlaceIndex& index, double grown) {
    for (const Filed& filed : wires)
      index.add(PlaceIndex::Wire{wire(filed.wire), filed.reach.adjusted(0, 0, grown, grown), size_t(filed.wire)});
  };
  PlaceIndex anew(100.0, 350.0);
  file(anew, 250);
  PlaceIndex grown(100.0, 100.0);
  file(grown, 0);
  grown.set_node_reach(350.0);
  PlaceIndex grown_twice(100.0, 100.0);
  file(grown_twice, 0);
  grown_twice.set_node_reach(200.0);
  grown_twice.set_node_reach(350.0);
  PlaceIndex refiled(100.0, 100.0);
  file(refiled, 0);
  refiled.set_node_reach(350.0);
  refiled.clear();
  file(refiled, 250);

  const std::vector<WireCase> cases = {
      {"met only by a grown wire, two squares off", {QRectF(260, 260, 5, 5)}, {0, 2}},
      {"past the grown wire", {QRectF(281, 10, 5, 5)}, {2}},
      {"touching a grown edge", {QRectF(700, 10, 5, 5)}, {2}},
      {"just inside a grown edge", {QRectF(699, 10, 5, 5)}, {1, 2}},
      {"below a long wire", {QRectF(900, 790, 5, 5)}, {2, 3}},
      {"two areas", {QRectF(2255, 2255, 1, 1), QRectF(260, 260, 5, 5)}, {0, 2, 4}},
      {"every square", {QRectF(-1e5, -1e5, 2e5, 2e5)}, {0, 1, 2, 3, 4}},
  };
  for (const WireCase& c : cases) {
    EXPECT_EQ(found(anew, c.areas), c.wires) << c.what;
    EXPECT_EQ(found(grown, c.areas), c.wires) << c.what << " (grown)";
    EXPECT_EQ(found(grown_twice, c.areas), c.wires) << c.what << " (grown twice)";
    EXPECT_EQ(found(refiled, c.areas), c.wires) << c.what << " (filed anew after growing)";
  }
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
