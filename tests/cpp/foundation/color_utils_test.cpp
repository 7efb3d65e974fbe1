#include "foundation/color_utils.h"

#include <gmock/gmock.h>

#include <QLinearGradient>
#include <QRadialGradient>

namespace quorvel {
namespace {

using json = nlohmann::ordered_json;

TEST(ParseColor, TableOfForms) {
  struct Case {
    const char* text;
    bool valid;
    int r, g, b;
    double alpha;
  };
  const Case cases[] = {
      {"transparent", true, 0, 0, 0, 0.0},
      {"Transparent", true, 0, 0, 0, 0.0},
      {"TRANSPARENT", true, 0, 0, 0, 0.0},
      {"rgba(255, 0, 0, 0.5)", true, 255, 0, 0, 0.5},
      {"rgba(255,255,255,0.3)", true, 255, 255, 255, 0.3},
      {"rgba( 0 , 0 , 0 , 0 )", true, 0, 0, 0, 0.0},
      {"rgba(10, 20, 30, 1.)", true, 10, 20, 30, 1.0},
      {"#1e1e2e", true, 0x1e, 0x1e, 0x2e, 1.0},
      {"#fff", true, 255, 255, 255, 1.0},
      {"#80ff0000", true, 255, 0, 0, 128 / 255.0},  // alpha first
      {"white", true, 255, 255, 255, 1.0},
      {"rgb(255, 0, 0)", false, 0, 0, 0, 0},
      {"RGBA(255, 0, 0, 0.5)", false, 0, 0, 0, 0},
      {" rgba(255, 0, 0, 0.5)", false, 0, 0, 0, 0},
      {"nonsense", false, 0, 0, 0, 0},
      // Where the canvas's rubber band, the update dialog and this reader
      // once read the same text differently; each now reads it as Qt's style
      // sheets show it.
      {"#11223344", true, 0x22, 0x33, 0x44, 0x11 / 255.0},          // the band: alpha last (0x44)
      {"rgba(34, 211, 238, 30)", true, 34, 211, 238, 30 / 255.0},   // here: invalid
      {"rgba(0, 0, 0, 150)", true, 0, 0, 0, 150 / 255.0},           // here: invalid
      {"rgba(255, 0, 0, 1)", true, 255, 0, 0, 1.0},                 // the update dialog: 1 of 255
      {"rgba(255, 255, 255, 0.1)", true, 255, 255, 255, 0.1},       // the band: 25 of 255
      {"rgba(0, 0, 0, 300)", false, 0, 0, 0, 0},                    // the update dialog: opaque
      {"rgba(10, 20, 30)", false, 0, 0, 0, 0},                      // the band: opaque white
      {"rgba(1, 2, 3, nan)", false, 0, 0, 0, 0},                    // the band: opaque white
      {"rgba(10.5, 20, 30, 1)", false, 0, 0, 0, 0},                 // the band: opaque white
      {" rgba(255, 0, 0, 0.5) ", false, 0, 0, 0, 0},                // the update dialog: read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QColor color = ColorUtils::parse_color(std::string(c.text));
    ASSERT_EQ(color.isValid(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(color.red(), c.r);
    EXPECT_EQ(color.green(), c.g);
    EXPECT_EQ(color.blue(), c.b);
    EXPECT_NEAR(color.alphaF(), c.alpha, 0.002);
  }
}

TEST(ParseColor, RgbaChannelsAreNotClampedAndBadAlphaThrows) {
  const QColor over = ColorUtils::parse_color(std::string("rgba(300, 0, 0, 0.5)"));
  EXPECT_NEAR(over.redF(), 300 / 255.0, 1e-3);  // extended range keeps half floats
  EXPECT_THROW(ColorUtils::parse_color(std::string("rgba(0, 0, 0, 1.2.3)")), std::invalid_argument);
  EXPECT_THROW(ColorUtils::parse_color(std::string("rgba(0, 0, 0, .)")), std::invalid_argument);
  EXPECT_FALSE(ColorUtils::parse_color(json(5)).isValid());
  EXPECT_EQ(ColorUtils::parse_color(QColor(1, 2, 3)), QColor(1, 2, 3));
}

TEST(ParseGradient, LinearDefaultsRunTopToBottomOverTheBox) {
  const QBrush brush = ColorUtils::parse_gradient(json::parse(R"({"stops": [[0, "#000"], [1, "#fff"]]})"), 45.0);
  ASSERT_EQ(brush.style(), Qt::LinearGradientPattern);
  const auto* g = static_cast<const QLinearGradient*>(brush.gradient());
  EXPECT_EQ(g->start(), QPointF(0, 0));
  EXPECT_EQ(g->finalStop(), QPointF(0, 45));
  ASSERT_EQ(g->stops().size(), 2);
  EXPECT_EQ(g->stops()[1].second, QColor("#fff"));

  // A number gives no width, so a left-to-right gradient collapses.
  const QBrush flat = ColorUtils::parse_gradient(
      json::parse(R"({"type": "conic", "stops": [[0, "red"]], "start_x": 0, "end_x": 1, "end_y": 0})"), 10.0);
  const auto* f = static_cast<const QLinearGradient*>(flat.gradient());
  EXPECT_EQ(f->start(), QPointF(0, 0));
  EXPECT_EQ(f->finalStop(), QPointF(0, 0));
}

TEST(ParseGradient, RadialOverARectangle) {
  const QBrush brush = ColorUtils::parse_gradient(json::parse(R"({"type": "radial", "stops": [[0.5, "red"]]})"),
                                                  QRectF(10, 20, 200, 100));
  ASSERT_EQ(brush.style(), Qt::RadialGradientPattern);
  const auto* g = static_cast<const QRadialGradient*>(brush.gradient());
  EXPECT_EQ(g->center(), QPointF(110, 70));
  EXPECT_EQ(g->focalPoint(), QPointF(110, 70));
  EXPECT_DOUBLE_EQ(g->radius(), 100.0);
}

TEST(ParseGradient, NoStopsPaintsNothingAndBadStopsThrow) {
  for (const char* text : {R"({"type": "radial"})", R"({"stops": []})", "{}"}) {
    const QBrush brush = ColorUtils::parse_gradient(json::parse(text));
    EXPECT_EQ(brush.style(), Qt::SolidPattern) << text;
    EXPECT_EQ(brush.color().alpha(), 0) << text;
  }
  EXPECT_THROW(ColorUtils::parse_gradient(json::parse(R"({"stops": [[0, "red", 1]]})")), std::invalid_argument);
  EXPECT_THROW(ColorUtils::parse_gradient(json::parse(R"({"stops": [["left", "red"]]})")), std::invalid_argument);
  EXPECT_THROW(ColorUtils::parse_gradient(json::parse(R"j({"stops": [[0, "rgba(0,0,0,..)"]]})j")),
               std::invalid_argument);
}

TEST(ParseShadow, DefaultsAndConversions) {
  const auto empty = ColorUtils::parse_shadow_config(json::object());
  EXPECT_EQ(empty.color, QColor(0, 0, 0));
  EXPECT_EQ(empty.blur_radius, 10.0);
  EXPECT_EQ(empty.offset_x, 0.0);
  EXPECT_EQ(empty.offset_y, 0.0);
  const auto given = ColorUtils::parse_shadow_config(
      json::parse(R"j({"color": "rgba(0, 0, 0, 0.5)", "blur_radius": 4, "offset_y": 2.5, "other": 1})j"));
  EXPECT_NEAR(given.color.alphaF(), 0.5, 0.002);
  EXPECT_EQ(given.blur_radius, 4.0);
  EXPECT_EQ(given.offset_y, 2.5);
  EXPECT_THROW(ColorUtils::parse_shadow_config(json::parse(R"({"offset_x": null})")), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
