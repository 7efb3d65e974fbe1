// The variables sidebar's background painter and its row painter: the style
// each theme selects, corner radii and what each style fills and strokes
// (border texts: painter_theme_test.cpp).

#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "../paint_recorder.h"
#include "../ui_test_support.h"
#include "foundation/color_utils.h"
#include "test_support.h"
#include "ui/painters/sidebar_painter.h"
#include "ui/painters/variable_row_painter.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;
using testing::PaintOp;
using testing::RecordingDevice;
using testing::ThemeEdit;

// Fills are path ops without a pen; strokes have one and no brush.
bool is_fill(const PaintOp& op) { return op.pen.style() == Qt::NoPen; }

// Returns the ops of one paint_rect call in the order they were issued, so tests can address each
// layer by index. The device is larger than the largest panel painted here, 300 by 600. The
// painter is ended before the ops are read.
std::vector<PaintOp> paint_sidebar(const SidebarPainter& painter, QSizeF size) {
  RecordingDevice device(QSize(800, 800));
  QPainter p(&device);
  painter.paint_rect(QRectF(QPointF(0, 0), size), &p);
  p.end();
  return device.ops();
}

// Paints one row in the given state and returns its ops in order: the base fill first and the
// border, where there is one, last.
std::vector<PaintOp> paint_row(const VariablePainter& painter, bool selected, bool hovered,
                               QSizeF size = QSizeF(100, 40)) {
  RecordingDevice device;
  QPainter p(&device);
  painter.paint_row(size, selected, hovered, &p);
  p.end();
  return device.ops();
}

// Meaningful for a solid brush only; gradient fills are checked through testing::stops_of.
QColor fill_color(const PaintOp& op) { return op.brush.color(); }
// A theme colour text as the painters read it.
QColor C(const char* text) { return ColorUtils::parse_color(std::string(text)); }

// Each test edits the theme first and builds its painter afterwards, so the painter meets the
// edited values whether it reads them when built or when painting.
class SidebarPainterTest : public ::testing::Test {
 protected:
  // Indexing a non-const json adds a missing key, so the result can be assigned to even where the
  // section is absent. An ordered_json object keeps its members in a vector, and adding a key may
  // move its neighbours; call this again instead of holding the reference across edits.
  json& panel() { return (*theme)["components"]["sidebar"]["panel"]; }
  json& styles() { return (*theme)["components"]["node_graph"]["styles"]; }
  ThemeEdit theme;
};

// A number counts as pixels and a text may carry "px" and outer blanks, so " 7.5px " gives 7.5. A
// word, an empty text, an array or a missing key gives 20.
TEST_F(SidebarPainterTest, CornerRadiusReadsPixelsOrTakesTwenty) {
  for (auto [value, radius] : std::vector<std::pair<json, double>>{
           {"12px", 12}, {12, 12}, {" 7.5px ", 7.5}, {"round", 20}, {"", 20}, {json::array(), 20}})
    EXPECT_DOUBLE_EQ(SidebarPainter::corner_radius({{"border_radius", value}}), radius) << value.dump();
  EXPECT_DOUBLE_EQ(SidebarPainter::corner_radius(json::object()), 20);
}

// The material is matched letter for letter: "Glass" is not "glass" and falls to the default style
// with its two ops, as does a panel that names no material.
TEST_F(SidebarPainterTest, MaterialChoosesTheStyleExactly) {
  struct Case {
    json material;
    size_t ops;  // default: fill + border; modern: + header gradient; glass: + tint, shine, edge
  };
  for (const Case& c : std::vector<Case>{{"default", 2}, {"Glass", 2}, {nullptr, 2}, {"modern", 3}, {"glass", 5}}) {
    SCOPED_TRACE(c.material.dump());
    // The whole section is replaced on each turn, so the material of the case before cannot linger
    // into the null case.
    panel() = {{"background_color", "#2e2e2e"}, {"border", "1px solid #ffffff"}};
    // Null stands for a panel without the key, not for a key that holds null.
    if (!c.material.is_null()) panel()["material"] = c.material;
    EXPECT_EQ(paint_sidebar(SidebarPainter(), QSizeF(300, 600)).size(), c.ops);
  }
}

TEST_F(SidebarPainterTest, DefaultStyleFillsAndStrokesTheParsedBorder) {
  panel() = {{"background_color", "#123456"}, {"border", "3px solid #abcdef"}, {"border_radius", "20px"}};
  auto ops = paint_sidebar(SidebarPainter(), QSizeF(300, 600));
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(is_fill(ops[0]));
  EXPECT_EQ(fill_color(ops[0]), QColor("#123456"));
  // The fill covers the full rectangle with no inset, unlike a variable row, which keeps 1 free on
  // every side.
  EXPECT_EQ(ops[0].bounds, QRectF(0, 0, 300, 600));
  EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 3);
  EXPECT_EQ(ops[1].pen.color(), QColor("#abcdef"));

  // A width of 0 drops the stroke in the default style, which leaves the fill alone.
  panel()["border"] = "0px solid #abcdef";
  EXPECT_EQ(paint_sidebar(SidebarPainter(), QSizeF(300, 600)).size(), 1u);
}

TEST_F(SidebarPainterTest, ModernStyleStrokesWithItsOwnWidthInTheBorderColour) {
  panel() = {{"material", "modern"}, {"border", "5px solid #00ff00"}};
  // Emptied so that the modern style's defaults apply: a header gradient of three stops and a
  // border width of 2, which wins over the 5 in the border text.
  styles()["modern"] = json::object();
  auto ops = paint_sidebar(SidebarPainter(), QSizeF(300, 600));
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(testing::stops_of(ops[1].brush).size(), 3u);  // the default header stops
  EXPECT_DOUBLE_EQ(ops[2].pen.widthF(), 2);
  EXPECT_EQ(ops[2].pen.color(), QColor("#00ff00"));

  panel()["border"] = "none";  // no border: the shipped panel's colour
  // Switching the header gradient off removes the middle op, so the stroke moves from index 2 to
  // index 1.
  styles()["modern"] = {{"header_gradient", {{"enabled", false}}}, {"border_width", 4}};
  ops = paint_sidebar(SidebarPainter(), QSizeF(300, 600));
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 4);
  EXPECT_EQ(ops[1].pen.color(), C("rgba(255, 255, 255, 0.1)"));
}

TEST_F(SidebarPainterTest, GlassStyleRaisesTheFillOpacityAndDrawsShineAndHighlight) {
  struct Case {
    std::string color;
    double alpha;
  };
  // The opacity grows by a factor and stops at 1: 0.5 * 1.3 = 0.65, while 0.8 * 1.3 = 1.04 is held
  // at 1.0. Adding a fixed 0.15 would also turn 0.5 into 0.65, but 0.8 into 0.95, which the third
  // case rules out.
  for (const Case& c : std::vector<Case>{{"#2e2e2e", 1.0}, {"rgba(10, 20, 30, 0.5)", 0.65}, {"rgba(10, 20, 30, 0.8)", 1.0}}) {
    SCOPED_TRACE(c.color);
    panel() = {{"material", "glass"}, {"background_color", c.color}, {"border", "0px solid #ff0000"}};
    styles()["glass"] = json::object();
    auto ops = paint_sidebar(SidebarPainter(), QSizeF(300, 600));
    // The order is fill, tint, shine, border, edge. The border text says 0px, yet the border op
    // stays, unlike in the default style.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_NEAR(fill_color(ops[0]).alphaF(), c.alpha, 0.005);
    // The shine, 30 in from either side, 2 below the top.
    EXPECT_NEAR(ops[2].bounds.left(), 30, 1.5);
    EXPECT_NEAR(ops[2].bounds.right(), 270, 1.5);
    EXPECT_NEAR(ops[2].bounds.center().y(), 2, 1.5);
    // Border width from the border text, colour from the glass highlight.
    EXPECT_DOUBLE_EQ(ops[3].pen.widthF(), 0);
    EXPECT_EQ(ops[3].pen.color(), C("rgba(255, 255, 255, 0.4)"));
  }
  // With no stops in the gradient and no background_color beside it, the base fill is fully
  // transparent.
  panel() = {{"material", "glass"}, {"background_gradient_dict", {{"stops", json::array()}}}};
  auto ops = paint_sidebar(SidebarPainter(), QSizeF(300, 600));
  EXPECT_EQ(fill_color(ops[0]).alpha(), 0);
  // Narrower than 60: the shine runs backwards and is still drawn.
  ops = paint_sidebar(SidebarPainter(), QSizeF(40, 600));
  ASSERT_EQ(ops.size(), 5u);
  // The shine goes from x = 30 to x = 40 - 30 = 10, and its bounds put these in order as 10 to 30.
  EXPECT_NEAR(ops[2].bounds.left(), 10, 1.5);
  EXPECT_NEAR(ops[2].bounds.right(), 30, 1.5);
}

TEST_F(SidebarPainterTest, MalformedThemeValuesStillPaint) {
  // Each value here has the wrong shape: a stop that is a lone text, a border that is a number,
  // and below a stop position and a border width given as texts. Painting must still yield fill,
  // header and stroke.
  panel() = {{"material", "modern"},
             {"background_gradient_dict", {{"stops", json::array({"not a pair"})}}},
             {"border", 3}};
  // json::array spells out the nesting, because a braced {{"x", 1}} would become an object with
  // the key "x".
  styles()["modern"] = {{"header_gradient", {{"stops", json::array({json::array({"x", 1})})}}}, {"border_width", "2"}};
  EXPECT_EQ(paint_sidebar(SidebarPainter(), QSizeF(100, 100)).size(), 3u);
  (*theme)["components"].erase("sidebar");
  // With the whole section gone no material is named, so the default style paints its fill and
  // border from fallback values.
  EXPECT_EQ(paint_sidebar(SidebarPainter(), QSizeF(100, 100)).size(), 2u);
}

// Rows take their styles from the same node_graph section as the panel, so the base fixture's
// styles() serves here too.
class VariablePainterTest : public SidebarPainterTest {
 protected:
  json& row() { return (*theme)["components"]["sidebar"]["variable"]; }
};

TEST_F(VariablePainterTest, DefaultStateColoursAndBorders) {
  row() = json::object();
  struct Case {
    bool selected, hovered;
    QColor fill, pen;
  };
  // Hovering changes the fill alone, and only on an unselected row; once selected, a row looks the
  // same hovered or not.
  for (const Case& c : std::vector<Case>{{false, false, C("rgba(255, 255, 255, 0.05)"), C("rgba(0, 0, 0, 0.1)")},
                                         {false, true, C("rgba(255, 255, 255, 0.08)"), C("rgba(0, 0, 0, 0.1)")},
                                         {true, false, C("rgba(56, 189, 248, 0.15)"), C("rgba(56, 189, 248, 0.5)")},
                                         {true, true, C("rgba(56, 189, 248, 0.15)"), C("rgba(56, 189, 248, 0.5)")}}) {
    SCOPED_TRACE(::testing::Message() << c.selected << c.hovered);
    auto ops = paint_row(VariablePainter(), c.selected, c.hovered);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(fill_color(ops[0]), c.fill);
    // The row is inset by 1 on each side: 100 x 40 becomes 98 x 38 starting at (1, 1).
    EXPECT_EQ(ops[0].bounds, QRectF(1, 1, 98, 38));
    EXPECT_DOUBLE_EQ(ops[1].pen.widthF(), 1.0);
    EXPECT_EQ(ops[1].pen.color(), c.pen);
  }
}

TEST_F(VariablePainterTest, SelectedBorderWidthPerStyle) {
  struct Case {
    std::string material;
    std::string select_border;
    bool outlined;
    double width;
    QColor color;
  };
  // A 0px select border vanishes in the default style but is drawn 2 wide in modern and glass.
  // "2px solid" has no colour and so is no border at all: its 2 is dropped too, and the fallback's
  // width 1 and colour are used together.
  for (const Case& c : std::vector<Case>{{"default", "0px solid #ff0000", false, 0, {}},
                                         {"modern", "0px solid #ff0000", true, 2, QColor("#ff0000")},
                                         {"glass", "0px solid #ff0000", true, 2, QColor("#ff0000")},
                                         {"default", "2px solid", true, 1, C("rgba(56, 189, 248, 0.5)")},
                                         {"default", "3px solid rgba(1, 2, 3, 0.5)", true, 3, C("rgba(1, 2, 3, 0.5)")}}) {
    SCOPED_TRACE(c.material + " " + c.select_border);
    row() = {{"material", c.material}, {"select_border", c.select_border}};
    styles() = json::object();
    auto ops = paint_row(VariablePainter(), true, false);
    // The border is painted last in each style, so the last op is a fill exactly when no border
    // was drawn.
    const PaintOp& last = ops.back();
    if (!c.outlined) {
      EXPECT_TRUE(is_fill(last));
      continue;
    }
    EXPECT_FALSE(is_fill(last));
    EXPECT_DOUBLE_EQ(last.pen.widthF(), c.width);
    EXPECT_EQ(last.pen.color(), c.color);
  }
}

TEST_F(VariablePainterTest, ModernGradientAndGlassLayers) {
  row() = {{"material", "modern"}};
  styles()["modern"] = {{"header_gradient", {{"enabled", false}}}};
  EXPECT_EQ(paint_row(VariablePainter(), false, false).size(), 2u);
  // A missing "enabled" counts as on, so the gradient returns between fill and border, with two
  // default stops where the panel has three.
  styles()["modern"] = json::object();
  auto ops = paint_row(VariablePainter(), false, false);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(testing::stops_of(ops[1].brush).size(), 2u);

  row() = {{"material", "glass"}};
  ops = paint_row(VariablePainter(), true, false);
  ASSERT_EQ(ops.size(), 4u);  // base, tint, shine, border
  // Glass lowers a row's opacity where it raises the panel's: the selected fill's 0.15 * 0.9 =
  // 0.135.
  EXPECT_NEAR(fill_color(ops[0]).alphaF(), 0.135, 0.005);
  // The shine starts 10 inside the inset row, so it runs from 1 + 10 = 11 to 99 - 10 = 89, and
  // lies 2 below the row's top edge at 1.
  EXPECT_NEAR(ops[2].bounds.left(), 11, 1);
  EXPECT_NEAR(ops[2].bounds.right(), 89, 1);
  EXPECT_NEAR(ops[2].bounds.center().y(), 3, 1);

  row() = {{"material", "Glass"}};
  EXPECT_EQ(paint_row(VariablePainter(), false, false).size(), 2u);
}

TEST_F(VariablePainterTest, RowWidgetFlagsChooseTheState) {
  // The row passed to paint() is both a widget and a PaintedVariableRow; its is_selected() must
  // lead to the same fill as paint_row with selected set.
  struct Row : QWidget, PaintedVariableRow {
    bool is_selected() const override { return true; }
  } selected_row;
  selected_row.resize(100, 40);
  row() = json::object();
  RecordingDevice device;
  QPainter p(&device);
  VariablePainter().paint(selected_row, &p);
  p.end();
  EXPECT_EQ(fill_color(device.ops()[0]), C("rgba(56, 189, 248, 0.15)"));
}

}  // namespace
}  // namespace quorvel::ui
