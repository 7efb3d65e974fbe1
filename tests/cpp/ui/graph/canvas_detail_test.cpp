// The canvas's level of detail through what it asks of its view: the level
// of every scale a notch reaches (low below the low-detail scale, one
// crossing each way whichever way the notches go); after a notch into low
// detail the node items near the view switch once, while the canvas is
// idle (after the repaint) or before an event reaches them, never in the
// notch; into detail those in view switch at once, those around it later;
// and the index of places: a node item larger than any before widens what
// the wires reach at once, without the index being filed anew (an item
// made ahead would pay that in its slice), yet what looked at the tab with
// the smaller reach sees a new stamp; filed anew after a change, the wires
// reach as far, not further.

#include "ui/graph/canvas_detail.h"

#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QTest>
#include <QTransform>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/graph/grid_view.h"
#include "ui/graph/idle_work.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {
namespace {

using Crossing = CanvasDetail::Crossing;

// Addresses that stand for nodes and wires: the index and the host only
// compare them.
const char slots[64] = {};
const NodeLogic* node(int i) { return reinterpret_cast<const NodeLogic*>(&slots[i]); }
const Connection* wire() { return reinterpret_cast<const Connection*>(&slots[63]); }

// A view over a row of nodes 300 apart, each a 100-unit square item that
// knows its level; the view shows `seen`.
class Host : public CanvasDetail::Host {
 public:
  explicit Host(int nodes) {
    for (int i = 0; i < nodes; ++i) {
      auto item = std::make_unique<QGraphicsRectItem>(0, 0, 100, 100);
      item->setPos(300.0 * i, 0);
      items[node(i)] = std::move(item);
    }
  }
  QRectF detail_seen_area() const override { return seen; }
  bool detail_repaint_coming() const override { return repaint_coming; }
  void detail_take_scene_changes(bool unseen) override { (unseen ? unseen_takes : seen_takes)++; }
  void detail_file_places(PlaceIndex& places) override {
    ++filings;
    size_t order = 0;
    for (const auto& [node, item] : items) places.add(PlaceIndex::Node{node, item->pos(), order++});
    if (file_wire) file_wire(places);
  }
  QGraphicsItem* detail_item(const NodeLogic& node) const override {
    const auto found = items.find(&node);
    return found == items.end() ? nullptr : found->second.get();
  }
  bool item_low_detail(const QGraphicsItem& item) const override { return low.count(&item) && low.at(&item); }
  void set_item_low_detail(QGraphicsItem& item, bool to) override {
    low[&item] = to;
    ++switches[&item];
  }

  // The nodes whose items show `level`.
  std::vector<int> at_level(bool level) const {
    std::vector<int> found;
    for (int i = 0; i < int(items.size()); ++i)
      if (item_low_detail(*items.at(node(i))) == level) found.push_back(i);
    return found;
  }
  int switches_of(int i) const {
    const auto found = switches.find(items.at(node(i)).get());
    return found == switches.end() ? 0 : found->second;
  }

  QRectF seen;
  bool repaint_coming = false;
  int seen_takes = 0, unseen_takes = 0, filings = 0;
  std::function<void(PlaceIndex&)> file_wire;
  std::map<const NodeLogic*, std::unique_ptr<QGraphicsRectItem>> items;
  std::map<const QGraphicsItem*, bool> low;
  std::map<const QGraphicsItem*, int> switches;
};

bool ran_out(const IdleWork& idle) {
  return QTest::qWaitFor([&] { return !idle.pending(); }, 20000);
}

QTransform at_scale(double scale) { return QTransform::fromScale(scale, scale).translate(13, -7); }

TEST(CanvasDetail, EveryScaleANotchReachesHasTheLevelOfItsSide) {
  Host host(0);
  QObject canvas;
  IdleWork idle(canvas);
  CanvasDetail detail(host, idle);
  struct Row {
    double scale;
    bool low;
  };
  for (const Row& row : {Row{GridView::MIN_ZOOM, true}, Row{LOW_DETAIL_SCALE * 0.999, true},
                         Row{LOW_DETAIL_SCALE, false}, Row{LOW_DETAIL_SCALE * 1.001, false}, Row{1.0, false},
                         Row{GridView::MAX_ZOOM, false}})
    EXPECT_EQ(CanvasDetail::low_at(at_scale(row.scale)), row.low) << "scale " << row.scale;

  // Every notch out from the largest scale to the smallest and back in: the
  // level changes once each way, where the scale crosses the low-detail one.
  std::vector<double> scales{GridView::MAX_ZOOM};
  for (double factor : {GridView::ZOOM_OUT_FACTOR, GridView::ZOOM_IN_FACTOR})
    for (int notch = 0; notch < 100; ++notch) {
      const double next = GridView::bounded_zoom_factor(scales.back(), factor) * scales.back();
      if (next == scales.back()) break;
      scales.push_back(next);
    }
  ASSERT_GT(scales.size(), 20u);
  EXPECT_FALSE(detail.take_level_of(at_scale(scales.front()), false)) << "a canvas starts in detail";
  std::vector<std::pair<double, Crossing>> crossings;
  for (size_t i = 1; i < scales.size(); ++i) {
    const Crossing crossing = detail.crossing_to(at_scale(scales[i]));
    EXPECT_EQ(detail.take_level_of(at_scale(scales[i]), true), crossing != Crossing::none);
    EXPECT_EQ(detail.low_detail(), scales[i] < LOW_DETAIL_SCALE) << "scale " << scales[i];
    if (crossing != Crossing::none) crossings.emplace_back(scales[i], crossing);
  }
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_EQ(crossings[0].second, Crossing::into_low);
  EXPECT_LT(crossings[0].first, LOW_DETAIL_SCALE);
  EXPECT_EQ(crossings[1].second, Crossing::into_detail);
  EXPECT_GE(crossings[1].first, LOW_DETAIL_SCALE);
}

class CanvasDetailSwitch : public ::testing::Test {
 protected:
  // Twenty nodes along x from 0 to 5,700; the view shows 0-1,000 (nodes 0
  // to 3), and with a quarter of it around (-250-1,250) nodes 0 to 4.
  Host host{20};
  QObject canvas;
  IdleWork idle{canvas};
  CanvasDetail detail{host, idle};
  const std::vector<int> in_view{0, 1, 2, 3};
  const std::vector<int> near_view{0, 1, 2, 3, 4};

  void SetUp() override { host.seen = QRectF(0, -200, 1000, 500); }
  void into_low() {
    const QTransform low = at_scale(0.3);
    const Crossing crossing = detail.crossing_to(low);
    ASSERT_EQ(crossing, Crossing::into_low);
    ASSERT_TRUE(detail.take_level_of(low, true));
    detail.keep_after_notch(crossing, true);
  }
};

TEST_F(CanvasDetailSwitch, AfterANotchIntoLowDetailTheItemsNearTheViewSwitchOnceWhenIdle) {
  into_low();
  EXPECT_TRUE(host.at_level(true).empty()) << "the notch switches no item";
  EXPECT_TRUE(idle.is_asked(IdleWork::Job::detail_switch));
  // Events that reach no item, and the repaint of the notch (which copies
  // the frame drawn ahead), leave them as they are.
  for (QEvent::Type type : {QEvent::Paint, QEvent::Resize, QEvent::KeyPress, QEvent::Wheel})
    detail.keep_before(type);
  detail.keep_before_repaint();
  EXPECT_TRUE(host.at_level(true).empty());
  // The view moved and is not repainted yet: the switch waits for it.
  host.repaint_coming = true;
  QTest::qWaitFor([&] { return idle.slices().count >= 3; }, 20000);
  EXPECT_TRUE(idle.pending());
  EXPECT_TRUE(host.at_level(true).empty());
  host.repaint_coming = false;
  ASSERT_TRUE(ran_out(idle));
  EXPECT_EQ(host.at_level(true), near_view);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(host.switches_of(i), i <= 4 ? 1 : 0) << "node " << i;
  // Their children hidden changed no picture: the scene's changes before
  // it reached the frames, those of it reached no one.
  EXPECT_EQ(host.seen_takes, 1);
  EXPECT_EQ(host.unseen_takes, 1);
  // Once switched, another repaint or look switches nothing again.
  detail.keep_before_repaint();
  detail.keep_near_view();
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(host.switches_of(i), 1);
  EXPECT_FALSE(idle.pending());
}

TEST_F(CanvasDetailSwitch, AnEventThatReachesTheItemsSwitchesThemFirst) {
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::HoverMove, QEvent::DragEnter,
                            QEvent::Drop, QEvent::ContextMenu, QEvent::ToolTip, QEvent::TouchBegin}) {
    SCOPED_TRACE(type);
    detail.take_level_of(at_scale(1.0), true);
    detail.keep_near_view();
    into_low();
    detail.keep_before(type);
    EXPECT_EQ(host.at_level(true), near_view);
    EXPECT_FALSE(idle.is_asked(IdleWork::Job::detail_switch)) << "the switch done is not asked any more";
  }
}

TEST_F(CanvasDetailSwitch, IntoDetailTheItemsInViewSwitchAtOnceAndThoseAroundItWhenIdle) {
  into_low();
  ASSERT_TRUE(ran_out(idle));
  ASSERT_EQ(host.at_level(true), near_view);
  const QTransform detailed = at_scale(0.5);
  const Crossing crossing = detail.crossing_to(detailed);
  ASSERT_EQ(crossing, Crossing::into_detail);
  ASSERT_TRUE(detail.take_level_of(detailed, true));
  const int seen_takes = host.seen_takes;
  detail.keep_after_notch(crossing, true);
  EXPECT_EQ(host.at_level(false), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}))
      << "those in view show their children before the repaint";
  EXPECT_EQ(host.seen_takes, seen_takes) << "the notch took the scene's changes before the view moved";
  // A repaint while the switch around the view waits keeps those in view
  // as they are.
  detail.keep_before_repaint();
  EXPECT_EQ(host.switches_of(4), 1);
  ASSERT_TRUE(ran_out(idle));
  EXPECT_TRUE(host.at_level(true).empty());
  EXPECT_EQ(host.switches_of(4), 2);
}

TEST_F(CanvasDetailSwitch, APanOrAZoomWithinOneLevelSwitchesOnlyWhatLagsBehind) {
  // Out of view, the items keep their level until the view comes near.
  into_low();
  detail.keep_near_view();
  ASSERT_EQ(host.at_level(true), near_view);
  host.seen = QRectF(3000, -200, 1000, 500);  // nodes 10 to 13, near 9 to 14
  detail.keep_after_notch(detail.crossing_to(at_scale(0.25)), false);
  EXPECT_EQ(host.at_level(true), (std::vector<int>{0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14}));
  EXPECT_FALSE(idle.pending());
}

TEST(CanvasDetail, AnItemLargerThanAnyBeforeWidensTheWiresWithoutFilingThemAnew) {
  Host host(0);
  QObject canvas;
  IdleWork idle(canvas);
  CanvasDetail detail(host, idle);
  // As the canvas files a wire: its reach right and down is the node reach
  // of the moment.
  host.file_wire = [&](PlaceIndex& index) {
    const double reach = detail.node_reach();
    index.add(PlaceIndex::Wire{wire(), QRectF(0, 0, 100, 100).adjusted(0, 0, reach, reach), 0});
  };
  const auto meets = [&](const QRectF& area) { return detail.places().wires_meeting(area).size() == 1; };
  const auto stamp = [&] {
    CanvasDetail::TabStamp tab;
    detail.stamp(tab);
    return tab;
  };

  const double first_reach = detail.node_reach();
  EXPECT_TRUE(meets(QRectF(first_reach + 95, 10, 5, 5)));
  EXPECT_FALSE(meets(QRectF(first_reach + 101, 10, 5, 5)));
  EXPECT_EQ(host.filings, 1);

  const CanvasDetail::TabStamp before = stamp();
  detail.note_item_size(QSizeF(first_reach / 2, first_reach / 2));
  EXPECT_EQ(stamp(), before) << "an item within the reach changes nothing";

  const double reach = first_reach + 400;
  detail.note_item_size(QSizeF(reach, 300));
  EXPECT_EQ(detail.node_reach(), reach);
  EXPECT_NE(stamp(), before);
  EXPECT_EQ(detail.places_reaching(QRectF(0, 0, 10, 10)), QRectF(-reach, -reach, reach + 10, reach + 10));
  EXPECT_TRUE(meets(QRectF(reach + 95, reach + 95, 5, 5)));
  EXPECT_FALSE(meets(QRectF(reach + 101, 10, 5, 5)));
  EXPECT_EQ(host.filings, 1) << "the larger reach is not filed";

  detail.note_places_changed();
  EXPECT_TRUE(meets(QRectF(reach + 95, reach + 95, 5, 5)));
  EXPECT_FALSE(meets(QRectF(reach + 101, 10, 5, 5))) << "filed at the larger reach, it is not grown again";
  EXPECT_EQ(host.filings, 2);
}

}  // namespace
}  // namespace quorvel::ui
