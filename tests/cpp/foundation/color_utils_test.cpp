/*
 * Pins down how colour texts, gradients and shadow settings from JSON become Qt values. A long
 * table drives the colour reader through its overloads, which must agree on what is a colour. The
 * gradient tests then check where start, end and centre land for a box given as a number or as a
 * rectangle, and the shadow test checks defaults and number conversion. Unreadable colours come
 * back as invalid QColor values, while malformed gradient stops and shadow numbers throw.
 */
#include "foundation/color_utils.h"

#include <gmock/gmock.h>

#include <QLinearGradient>
#include <QRadialGradient>

namespace quorvel {
namespace {

using json = nlohmann::ordered_json;

// What the reader makes of a colour text is what Qt's style sheets show for
// it (tests/cpp/ui/common/colour_texts_test.cpp compares the two on a
// styled widget): the channels rounded, an alpha up to 1 a fraction cut to
// 255ths, above it a count, and every text the sheets refuse refused.
TEST(ParseColor, ReadsWhatStyleSheetsRead) {
  // The channels are compared only for valid texts, so a refused case leaves them at 0.
  struct Case {
    std::string text;
    bool valid;
    int r = 0, g = 0, b = 0, a = 0;
  };
  // Alpha takes two paths. 0.3 is a fraction: 0.3 * 255 = 76.5, cut to 76. A value above 1 is
  // rounded and must reach at least 2: 1.5 gives 2, but 1.4 gives 1 and is refused. Percentages
  // follow the same rule, as 1% of 255 is 2.55 and gives 3, while 0.5% is 1.275 and is refused.
  const std::vector<Case> cases = {
      {"transparent", true, 0, 0, 0, 0},
      {"Transparent", true, 0, 0, 0, 0},
      {" TRANSPARENT\n", true, 0, 0, 0, 0},
      {"#1e1e2e", true, 0x1e, 0x1e, 0x2e, 255},
      {"#fff", true, 255, 255, 255, 255},
      {"#80ff0000", true, 255, 0, 0, 0x80},  // alpha first
      {"#fffffffff", true, 255, 255, 255, 255},
      {"white", true, 255, 255, 255, 255},
      {"LightBlue", true, 173, 216, 230, 255},
      {" #0e7490 ", true, 0x0e, 0x74, 0x90, 255},
      {"rgba(255, 0, 0, 0.5)", true, 255, 0, 0, 127},  // 127.5 cut, as the sheet does
      {"rgba(255,255,255,0.3)", true, 255, 255, 255, 76},
      {"rgba( 0 , 0 , 0 , 0 )", true, 0, 0, 0, 0},
      {"rgba(10, 20, 30, 1.)", true, 10, 20, 30, 255},
      {"rgba(10, 20, 30, .5)", true, 10, 20, 30, 127},
      {"rgba(10, 20, 30, 0.999)", true, 10, 20, 30, 254},
      {"rgba(10, 20, 30, 1)", true, 10, 20, 30, 255},
      {"rgba(10, 20, 30, 1.5)", true, 10, 20, 30, 2},  // rounds to 2: a count
      {"rgba(34, 211, 238, 30)", true, 34, 211, 238, 30},
      {"rgba(10, 20, 30, 255)", true, 10, 20, 30, 255},
      {"rgb(255, 0, 0)", true, 255, 0, 0, 255},
      {"rgb(+10, 20, 30)", true, 10, 20, 30, 255},
      {"rgb(10/20/30)", true, 10, 20, 30, 255},
      {"rgba(10.5, 20.4, 30.6, 1)", true, 11, 20, 31, 255},
      {"rgb(50%, 20%, 100%)", true, 127, 51, 255, 255},
      {"rgb(100.1%, 0, 0)", true, 255, 0, 0, 255},
      {"rgba(255, 0, 0, 50%)", true, 255, 0, 0, 127},
      {"rgba(10, 20, 30, 1%)", true, 10, 20, 30, 3},
      {"rgb(-0.4, 0, 0)", true, 0, 0, 0, 255},
      {"hsv(120, 255, 255)", true, 0, 255, 0, 255},
      {"hsva(120, 255, 255, 0.5)", true, 0, 255, 0, 127},
      {"hsla(120, 100%, 50%, 0.5)", true, 0, 254, 0, 127},  // a lightness of 127 (49.99... percent)
      {"hsv(-1, 0, 255)", true, 255, 255, 255, 255},
      // Refused by the sheets, and here.
      {"rgba(300, 0, 0, 0.5)", false},
      {"rgba(255.5, 0, 0, 1)", false},
      {"rgb(101%, 0, 0)", false},
      {"rgba(10, 20, 30, 1.4)", false},  // rounds to 1: 1.4 of 255
      {"rgba(10, 20, 30, 0.5%)", false},
      {"rgba(0, 0, 0, 300)", false},
      {"rgba(0, 0, 0, 256)", false},
      {"rgba(10, 20, 30, -0.3)", false},
      {"hsv(360, 255, 255)", false},
      {"rgba(20, 20, 23, 1.0.0)", false},
      {"rgba(0, 0, 0, .)", false},
      {"rgba(1, 2, 3, nan)", false},
      {"rgba(10, 20, 30)", false},
      {"rgb(10, 20, 30, 0.5)", false},
      {"rgb(10 20 30)", false},
      {"rgb(1, 2, 3,)", false},
      {"rgb(1,,2,3)", false},
      {"rgb(1, 2, 3", false},
      {"rgb(1, 2, 3)x", false},
      {"rgb (1, 2, 3)", false},
      {"RGBA(255, 0, 0, 0.5)", false},
      {"Rgb(1, 2, 3)", false},
      {"rgba(- 10, 20, 30, 1)", false},
      {"rgba(1e1, 20, 30, 1)", false},
      {"rgba(10px, 20, 30, 1)", false},
      {"#12345", false},
      {"#ffff", false},
      {"#", false},
      {"light blue", false},
      {"nonsense", false},
      {"", false},
      {"   ", false},
      {"palette(highlight)", false},  // a widget's own colour, not the text's
      {"rgb(" + std::string(10000, '1') + ", 0, 0)", false},
      {std::string(10240, 'a'), false},
  };
  for (const auto& c : cases) {
    // Two of the refused texts are 10,000 characters or longer, so the trace shows just the first
    // 60.
    SCOPED_TRACE(c.text.substr(0, 60));
    const QColor color = ColorUtils::parse_color(c.text);
    // Stops the test on a mismatch, since the channels of a colour with the wrong validity would
    // tell nothing.
    ASSERT_EQ(color.isValid(), c.valid);
    EXPECT_EQ(ColorUtils::is_color(json(c.text)), c.valid);
    // This holds for refused texts too: both overloads then give an invalid colour, and two of
    // those compare equal.
    EXPECT_EQ(ColorUtils::parse_color(QString::fromStdString(c.text)), color);
    if (!c.valid) continue;
    EXPECT_EQ(color.red(), c.r);
    EXPECT_EQ(color.green(), c.g);
    EXPECT_EQ(color.blue(), c.b);
    EXPECT_EQ(color.alpha(), c.a);
  }
}

TEST(ParseColor, OnlyTextIsAColourAndNothingThrows) {
  // The list holds a text that would be a colour by itself; wrapped in a list it is not one.
  for (const json& value : {json(5), json(nullptr), json(true), json::array({"#fff"}), json::object()}) {
    EXPECT_FALSE(ColorUtils::parse_color(value).isValid()) << value.dump();
    EXPECT_FALSE(ColorUtils::is_color(value)) << value.dump();
  }
  EXPECT_EQ(ColorUtils::parse_color(QColor(1, 2, 3)), QColor(1, 2, 3));
}

TEST(ParseGradient, LinearDefaultsRunTopToBottomOverTheBox) {
  const QBrush brush = ColorUtils::parse_gradient(json::parse(R"({"stops": [[0, "#000"], [1, "#fff"]]})"), 45.0);
  ASSERT_EQ(brush.style(), Qt::LinearGradientPattern);
  // The cast relies on the style check just above: brush.gradient() returns a plain QGradient
  // pointer, and only a linear pattern makes it a QLinearGradient.
  const auto* g = static_cast<const QLinearGradient*>(brush.gradient());
  EXPECT_EQ(g->start(), QPointF(0, 0));
  // The number 45 stands for the height of the box, so the default end at the bottom is (0, 45).
  EXPECT_EQ(g->finalStop(), QPointF(0, 45));
  ASSERT_EQ(g->stops().size(), 2);
  EXPECT_EQ(g->stops()[1].second, QColor("#fff"));

  // A number gives no width, so a left-to-right gradient collapses.
  const QBrush flat = ColorUtils::parse_gradient(
      json::parse(R"({"type": "conic", "stops": [[0, "red"]], "start_x": 0, "end_x": 1, "end_y": 0})"), 10.0);
  // An unknown type such as "conic" is read as linear. Its end is end_x * width = 1 * 0 and end_y
  // * height = 0 * 10, so it falls on the start.
  const auto* f = static_cast<const QLinearGradient*>(flat.gradient());
  EXPECT_EQ(f->start(), QPointF(0, 0));
  EXPECT_EQ(f->finalStop(), QPointF(0, 0));
}

TEST(ParseGradient, RadialOverARectangle) {
  const QBrush brush = ColorUtils::parse_gradient(json::parse(R"({"type": "radial", "stops": [[0.5, "red"]]})"),
                                                  QRectF(10, 20, 200, 100));
  ASSERT_EQ(brush.style(), Qt::RadialGradientPattern);
  const auto* g = static_cast<const QRadialGradient*>(brush.gradient());
  // The rectangle's own position counts: 10 + 200 / 2 = 110 and 20 + 100 / 2 = 70. The focal point
  // is not given and falls on the centre.
  EXPECT_EQ(g->center(), QPointF(110, 70));
  EXPECT_EQ(g->focalPoint(), QPointF(110, 70));
  EXPECT_DOUBLE_EQ(g->radius(), 100.0);
}

TEST(ParseGradient, NoStopsPaintsNothingAndBadStopsThrow) {
  for (const char* text : {R"({"type": "radial"})", R"({"stops": []})", "{}"}) {
    const QBrush brush = ColorUtils::parse_gradient(json::parse(text));
    // Having no stops is no error: the brush is solid with an alpha of 0, so it draws nothing
    // although its style is not Qt::NoBrush.
    EXPECT_EQ(brush.style(), Qt::SolidPattern) << text;
    EXPECT_EQ(brush.color().alpha(), 0) << text;
  }
  // A stop is exactly a pair of a number and a colour. A third member, or a position that is text,
  // throws.
  EXPECT_THROW(ColorUtils::parse_gradient(json::parse(R"({"stops": [[0, "red", 1]]})")), std::invalid_argument);
  EXPECT_THROW(ColorUtils::parse_gradient(json::parse(R"({"stops": [["left", "red"]]})")), std::invalid_argument);
  // A colour the reader refuses is no colour, not an error.
  const QBrush unreadable = ColorUtils::parse_gradient(json::parse(R"j({"stops": [[0, "rgba(0,0,0,..)"]]})j"));
  // The stop stays in the list with an invalid colour, so one unreadable colour does not shift or
  // drop the others.
  ASSERT_EQ(unreadable.gradient()->stops().size(), 1);
  EXPECT_FALSE(unreadable.gradient()->stops()[0].second.isValid());
}

TEST(ParseShadow, DefaultsAndConversions) {
  const auto empty = ColorUtils::parse_shadow_config(json::object());
  // QColor(0, 0, 0) has an alpha of 255, so the default shadow is opaque black.
  EXPECT_EQ(empty.color, QColor(0, 0, 0));
  EXPECT_EQ(empty.blur_radius, 10.0);
  EXPECT_EQ(empty.offset_x, 0.0);
  EXPECT_EQ(empty.offset_y, 0.0);
  // The raw string needs the delimiter j because the colour text contains a closing bracket
  // followed by a quote, which would end a plain raw string. The unknown member "other" is
  // ignored.
  const auto given = ColorUtils::parse_shadow_config(
      json::parse(R"j({"color": "rgba(0, 0, 0, 0.5)", "blur_radius": 4, "offset_y": 2.5, "other": 1})j"));
  EXPECT_EQ(given.color.alpha(), 127);
  EXPECT_EQ(given.blur_radius, 4.0);
  EXPECT_EQ(given.offset_y, 2.5);
  // A null is not taken as a missing member: it throws instead of giving the default of 0.
  EXPECT_THROW(ColorUtils::parse_shadow_config(json::parse(R"({"offset_x": null})")), std::invalid_argument);
}

}  // namespace
}  // namespace quorvel
