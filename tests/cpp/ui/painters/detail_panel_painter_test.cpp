// The details panel painter: the three materials and theme values of the
// wrong kind (border texts: painter_theme_test.cpp).

#include "ui/painters/detail_panel_painter.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "../paint_recorder.h"
#include "test_support.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;
using testing::PaintOp;
using testing::RecordingDevice;
using testing::stops_of;

// Each test puts a theme in a temporary file, builds a painter and compares the recorded drawing
// operations, in order, with the expected layers. The theme has to be in place before the painter
// is built, because a painter keeps what it read until update_theme is called.
class DetailPanelPainterTest : public ::testing::Test {
 protected:
  // Starts from an empty theme, so nothing a test leaves out comes from a theme file. The 300 by
  // 200 size is what the expected outlines and gradient end points are measured against.
  void SetUp() override {
    write_theme(json::object());
    panel.resize(300, 200);
  }
  // The data paths are set through static functions and would outlast the fixture, so they are put
  // back after every test.
  void TearDown() override { DataManager::restore_data_files(); }

  // May be called again within a test: it overwrites the same file and registers it anew, and a
  // painter built or refreshed afterwards reads the new content.
  void write_theme(const json& theme) {
    testing::write_text(dir.path() / "theme.json", theme.dump());
    DataManager::set_data_files_for_testing({{"theme", dir.path() / "theme.json"}});
  }
  // A theme whose panel record is `panel_conf`, with `node_styles` as
  // components.node_graph.styles.
  void use_panel(const json& panel_conf, const json& node_styles = json::object()) {
    // The json library turns a braced list into an object when every element is a pair starting
    // with a string, so each extra brace level here matters. The result is
    // components.panels.details.main_widget beside components.node_graph.styles.
    write_theme({{"components",
                  {{"panels", {{"details", {{"main_widget", panel_conf}}}}},
                   {"node_graph", {{"styles", node_styles}}}}}});
  }

  // Builds a new painter on every call, so the theme written last is the one drawn.
  std::vector<PaintOp> paint_ops() {
    DetailPanelPainter painter;
    RecordingDevice device(QSize(300, 200));
    QPainter p(&device);
    QStyleOption option;
    option.initFrom(&panel);
    painter.paint(&panel, &p, &option, &panel);
    // Painting is ended before the operations are read. They are returned by value, since the
    // device is gone when the function returns.
    p.end();
    return device.ops();
  }

  // Paths are compared element by element, so the expected one is built with the same rounded
  // rectangle call and size mode as a plain Qt rounded panel.
  static QPainterPath outline(double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 300, 200), radius, radius, Qt::AbsoluteSize);
    return path;
  }

  // As a member it outlives TearDown, so the theme file still exists while the data paths are
  // being put back.
  testing::TempDir dir;
  QWidget panel;
};

// The default style draws two layers over the same outline: a fill without a pen, then a border
// one unit wide.
TEST_F(DetailPanelPainterTest, EmptyThemeGivesTheDefaultStyle) {
  write_theme(json::object());
  const auto ops = paint_ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].shape, outline(20));
  EXPECT_EQ(ops[0].brush.color(), QColor("#2e2e2e"));
  EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);
  EXPECT_EQ(ops[1].shape, outline(20));
  EXPECT_EQ(ops[1].pen.color(), QColor(255, 255, 255, 25));
  EXPECT_EQ(ops[1].pen.widthF(), 1.0);
  EXPECT_EQ(ops[1].pen.capStyle(), Qt::SquareCap);
  EXPECT_EQ(ops[1].pen.joinStyle(), Qt::BevelJoin);
}

TEST_F(DetailPanelPainterTest, CornerRadius) {
  struct Case {
    json radius;
    double expected;
  };
  // A number is taken with or without "px" and with spaces around it, so " 8 px" gives 8. An empty
  // text, a percentage or a word gives the default 20, while "0" is a real value and gives square
  // corners. Qt caps a radius at half of each side, so 500 ends up as 150 by 100 on this panel.
  for (const Case& c : std::vector<Case>{{"20px", 20}, {"20", 20}, {" 8 px", 8}, {"", 20}, {"50%", 20},
                                         {"round", 20}, {"0", 0}, {"500px", 500}}) {
    SCOPED_TRACE(c.radius.dump());
    use_panel({{"border_radius", c.radius}});
    const auto ops = paint_ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].shape, outline(c.expected));
  }
}

TEST_F(DetailPanelPainterTest, MaterialNamesAreExact) {
  use_panel({{"material", "Modern"}, {"border", "0px solid red"}});
  // The default style: a zero-width border draws no outline.
  EXPECT_EQ(paint_ops().size(), 1u);

  // In the modern style the width comes from the style's border_width and the colour from the
  // border text: 3 replaces the 0px while red is kept. With the sheen turned off, two layers
  // remain.
  use_panel({{"material", "modern"}, {"border", "0px solid red"}},
            {{"modern", {{"border_width", 3}, {"header_gradient", {{"enabled", false}}}}}});
  const auto ops = paint_ops();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[1].pen.color(), QColor("red"));
  EXPECT_EQ(ops[1].pen.widthF(), 3.0);
}

TEST_F(DetailPanelPainterTest, GradientBackgroundWinsOverColour) {
  // The stops start with a number, not a string, so these braces become arrays of position and
  // colour instead of an object.
  use_panel({{"background_color", "#ff0000"},
             {"background_gradient_dict", {{"stops", {{0, "#00ff00"}, {1, "#0000ff"}}}}}});
  auto ops = paint_ops();
  ASSERT_EQ(ops.size(), 2u);
  // gradient() returns null for a plain colour brush and the cast keeps that null, so the
  // assertion below catches a missing gradient before it is used.
  const auto* linear = static_cast<const QLinearGradient*>(ops[0].brush.gradient());
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->finalStop(), QPointF(0, 200));  // scaled to the panel
  EXPECT_EQ(linear->stops().front().second, QColor("#00ff00"));

  // An empty record still counts as a gradient being given: the red is not used and the background
  // becomes transparent.
  use_panel({{"background_color", "#ff0000"}, {"background_gradient_dict", json::object()}});
  ops = paint_ops();
  EXPECT_EQ(ops[0].brush.color(), QColor(Qt::transparent));
}

TEST_F(DetailPanelPainterTest, ModernSheen) {
  struct Case {
    json header_gradient;
    bool drawn;
    QGradientStops stops;
  };
  const QGradientStops default_stops = {{0.0, QColor(255, 255, 255, 25)},
                                        {0.3, QColor(255, 255, 255, 5)},
                                        {1.0, QColor(0, 0, 0, 12)}};
  // Qt reports black to white for a gradient that has no stops, which is how an empty stops list
  // shows up here.
  const QGradientStops qt_default = {{0.0, Qt::black}, {1.0, Qt::white}};
  // A null case leaves the record out, and the default sheen is drawn. Any empty or zero "enabled"
  // value turns the sheen off, just as false does. In the last case the second stop at 0.5
  // replaces the first and the one at 2 is dropped for lying outside 0 to 1, leaving green alone.
  const std::vector<Case> cases = {
      {nullptr, true, default_stops},
      {{{"enabled", false}}, false, {}},
      {{{"enabled", nullptr}}, false, {}},
      {{{"enabled", 0}}, false, {}},
      {{{"enabled", ""}}, false, {}},
      {{{"enabled", json::array()}}, false, {}},
      {{{"stops", json::array()}}, true, qt_default},
      {{{"stops", {{0.5, "#ff0000"}, {0.5, "#00ff00"}, {2, "#0000ff"}}}}, true, {{0.5, QColor("#00ff00")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_gradient.dump());
    json modern = json::object();
    if (!c.header_gradient.is_null()) modern["header_gradient"] = c.header_gradient;
    use_panel({{"material", "modern"}}, {{"modern", modern}});
    const auto ops = paint_ops();
    // The sheen sits between background and outline, so the outline is read with back(), which
    // works for either count.
    ASSERT_EQ(ops.size(), c.drawn ? 3u : 2u);
    if (c.drawn) {
      const auto* linear = static_cast<const QLinearGradient*>(ops[1].brush.gradient());
      ASSERT_TRUE(linear);
      EXPECT_EQ(linear->start(), QPointF(0, 0));
      EXPECT_EQ(linear->finalStop(), QPointF(0, 200));
      EXPECT_EQ(linear->stops(), c.stops);
    }
    EXPECT_EQ(ops.back().pen.widthF(), 2.0);
    // No border in the panel record: the shipped panel's colour.
    EXPECT_EQ(ops.back().pen.color(), QColor(255, 255, 255, 25));
  }
}

TEST_F(DetailPanelPainterTest, GlassLayers) {
  // Glass paints five layers in a fixed order: background, a top to bottom sheen, the shine line,
  // the highlight border and an edge gradient running from corner to corner. The indexes below
  // depend on that order.
  use_panel({{"material", "glass"}});
  const auto ops = paint_ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[0].brush.color(), QColor("#2e2e2e"));  // alpha 1.0 x 1.3, capped
  EXPECT_EQ(stops_of(ops[1].brush), (QGradientStops{{0.0, QColor(255, 255, 255, 30)},
                                                    {0.4, QColor(255, 255, 255, 8)},
                                                    {1.0, QColor(0, 0, 0, 20)}}));
  // The shine line: 2 below the top, 30 in from each side, round caps.
  EXPECT_EQ(ops[2].kind, PaintOp::Kind::lines);
  EXPECT_EQ(ops[2].bounds, QRectF(QPointF(30, 2), QPointF(270, 2)));
  EXPECT_EQ(ops[2].pen.widthF(), 2.0);
  EXPECT_EQ(ops[2].pen.capStyle(), Qt::RoundCap);
  EXPECT_EQ(stops_of(ops[2].pen.brush())[1].second, QColor(255, 255, 255, 180));
  EXPECT_EQ(ops[3].pen.color(), QColor(255, 255, 255, 102));
  EXPECT_EQ(ops[3].pen.widthF(), 1.0);
  const auto* edge = static_cast<const QLinearGradient*>(ops[4].pen.brush().gradient());
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->finalStop(), QPointF(300, 200));
  EXPECT_EQ(edge->stops().size(), 4);
  EXPECT_EQ(ops[4].pen.widthF(), 1.0);
}

TEST_F(DetailPanelPainterTest, GlassOpacityRaisesTheBackgroundAlpha) {
  struct Case {
    json opacity;
    double alpha;
  };
  // The colour's own alpha is 127 of 255 (0.5 as style sheets read it).
  const double own = 127 / 255.0;
  // The result is the colour's own alpha times one plus the opacity. Without a setting 0.3 is
  // used, so 0.498 becomes 0.647; 1.0 doubles it to 0.996, just below the cap; 0 leaves it
  // unchanged; the text "0.5" is read as a number.
  for (const Case& c : std::vector<Case>{{nullptr, own * 1.3}, {1.0, own * 2}, {0, own}, {"0.5", own * 1.5}}) {
    SCOPED_TRACE(c.opacity.dump());
    json material = json::object();
    if (!c.opacity.is_null()) material["background_opacity"] = c.opacity;
    use_panel({{"material", "glass"}, {"background_color", "rgba(10, 20, 30, 0.5)"}},
              {{"glass", {{"material", material}}}});
    const auto ops = paint_ops();
    ASSERT_FALSE(ops.empty());
    // The tolerance is about half of one alpha step (1/255 is 0.0039), which allows for rounding
    // but not for a neighbouring value.
    EXPECT_NEAR(ops[0].brush.color().alphaF(), c.alpha, 0.002);
  }
}

TEST_F(DetailPanelPainterTest, GlassBorderTakesOnlyTheWidthOfTheBorderText) {
  // A text without a width, such as "thick", gives 1. Unlike in the default style, a width of 0
  // does not remove the layer: five operations are still expected. The colour comes from
  // border_highlight_color even when the text names red.
  for (const auto& [border, width] :
       std::vector<std::pair<std::string, double>>{{"3px solid #ff0000", 3.0}, {"0px solid red", 0.0}, {"thick", 1.0}}) {
    SCOPED_TRACE(border);
    use_panel({{"material", "glass"}, {"border", border}},
              {{"glass", {{"material", {{"border_highlight_color", "#00ff00"}}}}}});
    const auto ops = paint_ops();
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[3].pen.color(), QColor("#00ff00"));
    EXPECT_EQ(ops[3].pen.widthF(), width);
  }
}

// A value of another kind is read by the theme's one reader or falls back to
// the painter's own default: every layer of the style is drawn, nothing is
// said. Sizes and numbers read as texts too ("2", "12px").
TEST_F(DetailPanelPainterTest, ValuesOfAnotherKindFallBackAndEveryLayerIsDrawn) {
  struct Case {
    const char* name;
    json panel_conf;
    json node_styles;
    // The full number of layers for the style: 2 for default, 3 for modern with its sheen, 5 for
    // glass.
    size_t drawn;
    // Left null where the number of layers is all that is checked.
    std::function<void(const std::vector<PaintOp>&)> check = nullptr;
  };
  // A gradient of the wrong kind still counts as given, so the background turns transparent as
  // with an empty record. A broken sheen stop is skipped and the valid ones beside it stay. A
  // material that is not text selects the default style.
  const std::vector<Case> cases = {
      {"radius a number", {{"border_radius", 12}}, json::object(), 2,
       [](const auto& ops) { EXPECT_EQ(ops[0].shape, outline(12)); }},
      {"gradient not a record", {{"background_gradient_dict", "blue"}}, json::object(), 2,
       [](const auto& ops) { EXPECT_EQ(ops[0].brush.color(), QColor(Qt::transparent)); }},
      {"border not text", {{"border", 1}}, json::object(), 2},  // the shipped border
      {"modern section not a record", {{"material", "modern"}}, {{"modern", "flat"}}, 3,
       [](const auto& ops) { EXPECT_EQ(ops.back().pen.widthF(), 2.0); }},
      {"sheen stop not a pair", {{"material", "modern"}},
       json::parse(R"({"modern": {"header_gradient": {"stops": [[0], [0.5, "#ff0000"]]}}})"), 3,
       [](const auto& ops) { EXPECT_EQ(stops_of(ops[1].brush), (QGradientStops{{0.5, QColor("#ff0000")}})); }},
      {"border width a text", {{"material", "modern"}}, {{"modern", {{"border_width", "3"}}}}, 3,
       [](const auto& ops) { EXPECT_EQ(ops.back().pen.widthF(), 3.0); }},
      {"border width in pixels", {{"material", "modern"}}, {{"modern", {{"border_width", "4px"}}}}, 3,
       [](const auto& ops) { EXPECT_EQ(ops.back().pen.widthF(), 4.0); }},
      {"border width no number", {{"material", "modern"}}, {{"modern", {{"border_width", "wide"}}}}, 3,
       [](const auto& ops) { EXPECT_EQ(ops.back().pen.widthF(), 2.0); }},
      {"glass opacity not a number", {{"material", "glass"}},
       {{"glass", {{"material", {{"background_opacity", "high"}}}}}}, 5,
       [](const auto& ops) { EXPECT_EQ(ops[0].brush.color(), QColor("#2e2e2e")); }},
      {"glass border not text", {{"material", "glass"}, {"border", false}}, json::object(), 5},
      {"material not text", {{"material", 7}}, json::object(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_panel(c.panel_conf, c.node_styles);
    ::testing::internal::CaptureStderr();
    // The painter is built inside this call, so messages from reading the theme are captured as
    // well as those from drawing.
    const auto ops = paint_ops();
    // The capture is closed before the assertions: a failed ASSERT leaves the test at once, and an
    // open capture would break the next one.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(ops.size(), c.drawn);
    EXPECT_EQ(err, "");
    if (c.check) c.check(ops);
  }
}

TEST_F(DetailPanelPainterTest, PainterStateIsRestored) {
  use_panel({{"material", "glass"}});
  DetailPanelPainter painter;
  QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  // A pen and brush unlike any the panel uses, so a value left behind by one of the glass layers
  // would show up below.
  p.setPen(QPen(Qt::green, 7));
  p.setBrush(Qt::yellow);
  painter.paint(&panel, &p, nullptr, &panel);
  EXPECT_EQ(p.pen(), QPen(Qt::green, 7));
  EXPECT_EQ(p.brush(), QBrush(Qt::yellow));
  // Antialiasing is off on a new painter, so it has to be off again after the panel is drawn.
  EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
}

TEST_F(DetailPanelPainterTest, UpdateThemeTakesTheNewDocument) {
  use_panel({{"background_color", "#ff0000"}});
  DetailPanelPainter painter;
  // The theme changes after the painter was built, so the first paint must still be red and the
  // one after update_theme green.
  use_panel({{"background_color", "#00ff00"}});
  RecordingDevice device(QSize(300, 200));
  {
    QPainter p(&device);
    painter.paint(&panel, &p, nullptr, &panel);
    painter.update_theme();
    painter.paint(&panel, &p, nullptr, &panel);
  }
  // Two operations per paint, which makes index 2 the background of the second paint.
  ASSERT_EQ(device.ops().size(), 4u);
  EXPECT_EQ(device.ops()[0].brush.color(), QColor("#ff0000"));
  EXPECT_EQ(device.ops()[2].brush.color(), QColor("#00ff00"));
}

}  // namespace
}  // namespace quorvel::ui
