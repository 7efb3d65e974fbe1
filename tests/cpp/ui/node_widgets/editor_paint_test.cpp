// What the editors and the port-group header draw, shape by shape: the
// rounded background and border, the toggle's ring and disc, the dropdown's
// text area, and the header's tint and arrow.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QPainter>

#include "../paint_recorder.h"
#include "../ui_test_support.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "ui/graph/port_group_ui.h"
#include "ui/node_widgets/bool_widget.h"
#include "ui/node_widgets/string_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;
using quorvel::testing::PaintOp;
using quorvel::testing::RecordingDevice;

// The item is painted into a recording device, which gives the shapes in drawing order; the tests
// rely on that order when they index the result. The option and widget pointers are null, so a
// paint method tested this way must not use them. The painter is ended before the record is read.
template <typename Item>
std::vector<PaintOp> paint_ops(Item& item) {
  RecordingDevice device;
  QPainter painter(&device);
  item.paint(&painter, nullptr, nullptr);
  painter.end();
  return device.ops();
}

// Edges are compared one by one within 0.01, because scaled sizes such as 12.1 are not exact in
// floating point.
void expect_near_rect(const QRectF& actual, const QRectF& expected, const char* what) {
  EXPECT_NEAR(actual.left(), expected.left(), 0.01) << what;
  EXPECT_NEAR(actual.top(), expected.top(), 0.01) << what;
  EXPECT_NEAR(actual.width(), expected.width(), 0.01) << what;
  EXPECT_NEAR(actual.height(), expected.height(), 0.01) << what;
}

// The rectangle is inset by half a pixel, so a border 1 pixel wide, centred on it, fills the
// outermost pixels of the 80 by 22 editor without being cut off. The fill has no pen and the
// border no brush, and the fill must come first or it would cover the inner half of the border.
TEST(EditorPaint, BackgroundIsFilledThenOutlinedAndFollowsHover) {
  StringEditorWidget editor;
  editor.resize(80, 22);
  const auto ops = paint_ops(editor);
  ASSERT_GE(ops.size(), 2u);
  expect_near_rect(ops[0].bounds, QRectF(0.5, 0.5, 79, 21), "fill");
  EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);
  EXPECT_EQ(ops[0].brush.color(), QColor("#1e1e1e"));
  expect_near_rect(ops[1].bounds, QRectF(0.5, 0.5, 79, 21), "border");
  EXPECT_EQ(ops[1].pen.color(), QColor("#3f3f46"));
  EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 1.0);
  EXPECT_EQ(ops[1].brush.style(), Qt::NoBrush);

  BoolEditorWidget hovered(BOOL_ACCENT, nullptr, json{{"hover_bg_color", "#445566"}});
  hovered.resize(80, 22);
  // The hover event is delivered through a scene, so the item has to belong to one before the
  // event is sent.
  QGraphicsScene scene;
  scene.addItem(&hovered);
  QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
  scene.sendEvent(&hovered, &enter);
  QCoreApplication::processEvents();
  EXPECT_EQ(paint_ops(hovered)[0].brush.color(), QColor("#445566"));
  // A scene deletes the items it still holds when it is destroyed. This item lives on the stack,
  // so it must be taken out first.
  scene.removeItem(&hovered);
}

TEST(EditorPaint, ToggleShowsARingOrAnAccentDiscCentred) {
  BoolEditorWidget toggle;
  toggle.resize(80, 22);
  auto ops = paint_ops(toggle);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[2].kind, PaintOp::Kind::ellipse);
  expect_near_rect(ops[2].bounds, QRectF(33.95, 4.95, 12.1, 12.1), "ring");
  EXPECT_EQ(ops[2].pen.color(), QColor("#3f3f46"));
  EXPECT_DOUBLE_EQ(ops[2].pen.widthF(), 1.5);
  EXPECT_EQ(ops[2].brush.color(), QColor("#2a2a2a"));

  // On, the mark is a disc in the accent colour without an outline. The width changes too, which
  // shows that the diameter follows the height alone.
  toggle.set_bool(true);
  toggle.resize(200, 30);
  toggle.apply_styles(json{{"height", 30}});
  ops = paint_ops(toggle);
  ASSERT_EQ(ops.size(), 3u);
  expect_near_rect(ops[2].bounds, QRectF(100 - 8.25, 15 - 8.25, 16.5, 16.5), "disc");
  EXPECT_EQ(ops[2].pen.style(), Qt::NoPen);
  EXPECT_EQ(ops[2].brush.color(), QColor("#9B59B6"));
}

// The port_group section is emptied first, so none of the colours and sizes expected below come
// from that section of the theme.
TEST(EditorPaint, HeaderTintAndArrowFollowTheGroup) {
  py::gil_scoped_acquire gil;
  quorvel::testing::ThemeEdit theme;
  (*theme)["components"]["node_graph"]["node"]["port_group"] = json::object();
  auto node = NodeLogic::create(1, json{{"id", "n"},
                                        {"name", "N"},
                                        {"type", "default.testing.n"},
                                        {"main_input", false},
                                        {"main_output", false},
                                        {"parameters", json::array()},
                                        {"fields", json::array()},
                                        {"outputs", json::array()}});
  auto group = std::make_shared<PortGroup>();
  group->name = "Inputs";
  group->port_side = "parameters";
  // Set before the interface is built, so the header starts out collapsed.
  group->collapsed = true;
  {
    // The inner block ends the life of this object before the node it was built on is destroyed.
    PortGroupUI ui(group, node);
    PortGroupHeader& header = *ui.header();
    header.resize(120, 22);
    auto ops = paint_ops(header);
    ASSERT_GE(ops.size(), 3u);
    expect_near_rect(ops[0].bounds, QRectF(0, 0, 120, 22), "tint");
    EXPECT_EQ(ops[0].brush.color(), QColor(96, 165, 250, 20));
    // Collapsed: a chevron pointing right, (6, 7) (10, 11) (6, 15).
    expect_near_rect(ops[1].bounds, QRectF(6, 7, 4, 4), "upper stroke");
    expect_near_rect(ops[2].bounds, QRectF(6, 11, 4, 4), "lower stroke");
    EXPECT_EQ(ops[1].pen.color(), QColor("#aaaaaa"));
    EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 1.2);
    EXPECT_EQ(ops[1].pen.capStyle(), Qt::RoundCap);

    // The same header is painted again without being rebuilt, so the arrow has to be worked out
    // from the group's state at each paint.
    ui.toggle_collapsed();
    ops = paint_ops(header);
    // Expanded: pointing down, (5, 9) (9, 13) (13, 9).
    expect_near_rect(ops[1].bounds, QRectF(5, 9, 4, 4), "left stroke");
    expect_near_rect(ops[2].bounds, QRectF(9, 9, 4, 4), "right stroke");

    // A radius that is no number ends the pass before anything is drawn.
    (*theme)["components"]["node_graph"]["node"]["port_group"] = {{"border_radius", "round"}};
    EXPECT_TRUE(paint_ops(header).empty());
  }
  node->destroy();
}

}  // namespace
}  // namespace quorvel::ui
