// The canvas's index of places as its level of detail keeps it: a node item
// larger than any before widens what the wires reach at once, without the
// index being filed anew (an item made ahead would pay that within its
// slice), yet what looked at the tab with the smaller reach sees a new
// stamp; filed anew after a change, the wires reach as far, not further.

#include "ui/graph/canvas_detail.h"

#include <gtest/gtest.h>

#include <QRectF>
#include <QSizeF>

namespace quorvel::ui {
namespace {

const char wire_slot = 0;
const Connection* wire() { return reinterpret_cast<const Connection*>(&wire_slot); }

TEST(CanvasDetail, AnItemLargerThanAnyBeforeWidensTheWiresWithoutFilingThemAnew) {
  CanvasDetail detail;
  int filings = 0;
  // As the canvas files a wire: its reach right and down is the node reach
  // of the moment.
  const auto file = [&](PlaceIndex& index) {
    ++filings;
    const double reach = detail.node_reach();
    index.add(PlaceIndex::Wire{wire(), QRectF(0, 0, 100, 100).adjusted(0, 0, reach, reach), 0});
  };
  const auto meets = [&](const QRectF& area) { return detail.places(file).wires_meeting(area).size() == 1; };
  const auto stamp = [&] {
    CanvasDetail::TabStamp tab;
    detail.stamp(tab);
    return tab;
  };

  const double first_reach = detail.node_reach();
  EXPECT_TRUE(meets(QRectF(first_reach + 95, 10, 5, 5)));
  EXPECT_FALSE(meets(QRectF(first_reach + 101, 10, 5, 5)));
  EXPECT_EQ(filings, 1);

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
  EXPECT_EQ(filings, 1) << "the larger reach is not filed";

  detail.note_places_changed();
  EXPECT_TRUE(meets(QRectF(reach + 95, reach + 95, 5, 5)));
  EXPECT_FALSE(meets(QRectF(reach + 101, 10, 5, 5))) << "filed at the larger reach, it is not grown again";
  EXPECT_EQ(filings, 2);
}

}  // namespace
}  // namespace quorvel::ui
