// The node painter: what it takes from the theme, what it draws for each
// node state, and one node of each material style against stored pictures.

#include "ui/painters/node_painter.h"
#include "ui/painters/level_of_detail.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <QImage>
#include <QPainter>
#include <filesystem>

#include "../paint_recorder.h"
#include "../screenshot_support.h"
#include "test_support.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;
using testing::PaintOp;
using testing::RecordingDevice;
using testing::stops_of;

// Stands in for the node item: answers the painter's questions from fields.
class StandInNode : public QGraphicsWidget, public PaintedNode {
 public:
  // The default 200 by 120 size is the one the expected bodies, glows and header bands are worked
  // out from.
  explicit StandInNode(QSizeF size = QSizeF(200, 120)) {
    resize(size);
    // Qt ignores setSelected(true) on an item without this flag, so the tests of selected nodes
    // depend on it.
    setFlag(ItemIsSelectable);
  }
  QGraphicsItem& painted_item() override { return *this; }
  QSizeF painted_size() const override { return size(); }
  bool is_reroute() const override { return reroute; }
  std::optional<QColor> cached_border_color() const override { return own_border; }
  bool has_node_color() const override { return own_node_color; }
  bool error_state() const override { return error; }
  bool warning_state() const override { return warning; }
  // Counts the calls and draws nothing, so a banner never adds to the recorded operations.
  void paint_error_banner(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override { ++banners; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
    // Reached when a scene renders the node, so node_painter must be set by then. Tests that call
    // the painter directly leave it null.
    node_painter->paint(*this, painter, option, widget);
  }

  // Not owned: the painter has to outlive any scene that may still draw this node.
  NodePainter* node_painter = nullptr;
  bool reroute = false;
  bool error = false;
  bool warning = false;
  bool own_node_color = false;
  // Empty means the node has no border colour of its own and the theme's default is used.
  std::optional<QColor> own_border;
  int banners = 0;
};

// The store's theme (the shipped one, copied for this test program), edited
// in place for one test and dropped afterwards.
class NodePainterTest : public ::testing::Test {
 protected:
  // The tests edit the theme held in memory, so dropping it from the cache keeps those edits from
  // reaching the next test.
  void TearDown() override { DataManager::clear_cache("theme"); }
  // A reference into the store, not a copy: writing through it changes what the next painter
  // reads. Indexing with a key that does not exist adds it, so a mistyped key gives no error.
  json& theme() { return *DataManager::get_data("theme"); }
  json& node_graph() { return theme()["components"]["node_graph"]; }
  // Changes the theme alone. A painter built earlier keeps its style until update_theme is called.
  void use_style(const std::string& style) { node_graph()["rendering"]["active_style"] = style; }

  // The scale stands in for the zoom of the view, which decides how much detail is drawn. The
  // recorded bounds stay in the node's own units whatever the scale.
  std::vector<PaintOp> paint_ops(StandInNode& node, const NodePainter& painter, double scale = 1.0) {
    RecordingDevice device;
    QPainter p(&device);
    p.scale(scale, scale);
    painter.paint(node, &p, nullptr, nullptr);
    p.end();
    return device.ops();
  }
};

TEST_F(NodePainterTest, RenderingAndStylesAreLookedForUnderNodeFirstThenNodeGraph) {
  node_graph()["node"]["rendering"] = json::object();  // empty: not set
  node_graph()["rendering"] = {{"active_style", "glass"}, {"enable_shadows", true}};
  // Unlike the empty rendering record, this one has content, so it is used instead of
  // node_graph.styles.
  node_graph()["node"]["styles"] = {{"glass", {{"material", {{"background_opacity", 0.7}}}}}};
  NodePainter painter;
  EXPECT_EQ(painter.active_style(), "glass");
  // 0.7 x 255 is 178.5, which becomes 178.
  EXPECT_EQ(painter.glass_bg_alpha(), 178);  // from node.styles, truncated
  EXPECT_EQ(painter.rendering_config(), node_graph()["rendering"]);

  // Now neither place has a rendering record: the style falls back to "default", the configuration
  // to an empty object, and a new node gets no shadow.
  node_graph().erase("rendering");
  painter.update_theme();
  EXPECT_EQ(painter.active_style(), "default");
  EXPECT_EQ(painter.rendering_config(), json::object());
  StandInNode node;
  painter.initialize_node(node);
  EXPECT_FALSE(node.shadow_config);
}

TEST_F(NodePainterTest, CacheOfTheActiveStyle) {
  struct Case {
    std::string style;
    json styles;
    int alpha;
    std::optional<QColor> highlight;
    bool has_header;
  };
  const QColor default_highlight = QColor(255, 255, 255, 76);
  // An opacity that is not set gives 153, which is 0.6 x 255, while 0 counts as set and gives 0.
  // The highlight belongs to the exact name "glass", so "Glass" has none. The opacity is read for
  // modern as well. Whether a header brush exists follows "enabled": stops alone do not create
  // one, and no stops do not prevent it.
  const std::vector<Case> cases = {
      {"missing", json::object(), 153, std::nullopt, false},
      {"glass", json::object(), 153, default_highlight, false},
      {"Glass", {{"Glass", {{"material", {{"border_highlight_color", "#ff0000"}}}}}}, 153, std::nullopt, false},
      {"glass", {{"glass", {{"material", {{"background_opacity", 1}}}}}}, 255, default_highlight, false},
      {"glass", {{"glass", {{"material", {{"background_opacity", 0}, {"border_highlight_color", "#00ff00"}}}}}},
       0, QColor("#00ff00"), false},
      {"modern", {{"modern", {{"material", {{"background_opacity", 0.7}}}}}}, 178, std::nullopt, false},
      {"modern", {{"modern", {{"header_gradient", {{"enabled", false}, {"stops", {{0, "#fff"}}}}}}}}, 153,
       std::nullopt, false},
      {"modern", {{"modern", {{"header_gradient", {{"enabled", true}}}}}}, 153, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style + " " + c.styles.dump());
    use_style(c.style);
    node_graph()["styles"] = c.styles;
    // Built after the edits, because the cached values are worked out from the theme as it is at
    // that moment.
    NodePainter painter;
    EXPECT_EQ(painter.glass_bg_alpha(), c.alpha);
    EXPECT_EQ(painter.glass_highlight_color(), c.highlight);
    EXPECT_EQ(painter.cached_header_brush().has_value(), c.has_header);
  }
}

TEST_F(NodePainterTest, EnabledHeaderWithoutStopsIsATransparentBrush) {
  use_style("modern");
  node_graph()["styles"] = {{"modern", {{"header_gradient", {{"enabled", true}}}}}};
  NodePainter painter;
  // The brush is present but transparent, which differs from the empty optional of a disabled
  // header.
  ASSERT_TRUE(painter.cached_header_brush());
  EXPECT_EQ(painter.cached_header_brush()->color(), QColor(Qt::transparent));

  // The stops are added to the same theme in memory, and the cached brush follows once
  // update_theme is called.
  node_graph()["styles"]["modern"]["header_gradient"]["stops"] = {{0, "#ffffff"}, {1, "#000000"}};
  painter.update_theme();
  const QGradient* gradient = painter.cached_header_brush()->gradient();
  ASSERT_TRUE(gradient);
  // Laid over the 45-unit header band, zero wide.
  EXPECT_EQ(static_cast<const QLinearGradient*>(gradient)->finalStop(), QPointF(0, 45));
}

TEST_F(NodePainterTest, ShadowRecordOfANewNode) {
  use_style("default");
  // Shadows are turned on here so that the style's shadow record alone decides the result.
  node_graph()["rendering"]["enable_shadows"] = true;
  struct Case {
    json shadow;
    std::optional<ColorUtils::Shadow> expected;
  };
  // No record and an empty record both mean no shadow. A single field is enough for one, and the
  // rest is filled in: black, a blur of 10 and offsets of 0.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt},
      {json::object(), std::nullopt},
      {{{"offset_y", 5}}, ColorUtils::Shadow{QColor(0, 0, 0), 10.0, 0.0, 5.0}},
      {{{"color", "#ff0000"}, {"blur_radius", 3}, {"offset_x", 2}, {"offset_y", 4}},
       ColorUtils::Shadow{QColor(255, 0, 0), 3.0, 2.0, 4.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shadow.dump());
    node_graph()["styles"] = {{"default", json::object()}};
    if (!c.shadow.is_null()) node_graph()["styles"]["default"]["shadow"] = c.shadow;
    NodePainter painter;
    StandInNode node;
    // The painter draws the shadow itself, so initialize_node has to take off an effect the node
    // already carries. The node owns the effect, and Qt deletes it on removal.
    node.setGraphicsEffect(new QGraphicsDropShadowEffect());
    painter.initialize_node(node);
    EXPECT_EQ(node.graphicsEffect(), nullptr);
    ASSERT_EQ(node.shadow_config.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(node.shadow_config->color, c.expected->color);
      EXPECT_EQ(node.shadow_config->blur_radius, c.expected->blur_radius);
      EXPECT_EQ(node.shadow_config->offset_x, c.expected->offset_x);
      EXPECT_EQ(node.shadow_config->offset_y, c.expected->offset_y);
    }
  }
}

TEST_F(NodePainterTest, ARefreshLeavesTheShadowOfExistingNodes) {
  use_style("default");
  node_graph()["rendering"]["enable_shadows"] = false;
  NodePainter painter;
  StandInNode old_node;
  painter.initialize_node(old_node);
  EXPECT_FALSE(old_node.shadow_config);

  node_graph()["rendering"]["enable_shadows"] = true;
  painter.update_theme();
  // Refreshing the painter does not reach nodes that were set up before. The shadow is stored in
  // the node by initialize_node, so this one stays without.
  EXPECT_FALSE(old_node.shadow_config);
  StandInNode new_node;
  painter.initialize_node(new_node);
  EXPECT_TRUE(new_node.shadow_config);
}

// A theme written by hand may lack the two colours the painter needs, or
// hold a value of the wrong kind in a style: the shipped value stands in and
// the node is still drawn.
TEST_F(NodePainterTest, MissingOrUnusableThemeValuesFallBackToTheShippedOnes) {
  node_graph()["node"].erase("color");
  node_graph()["node"]["visuals"].erase("default_node_color");
  use_style("glass");
  // A value of the wrong kind is treated differently from a missing one: it is replaced by the
  // shipped 0.3, giving 76, where a missing opacity gives the painter's own 153.
  node_graph()["styles"]["glass"]["material"]["background_opacity"] = "very";
  node_graph()["styles"]["glass"]["shadow"]["offset_y"] = "far";
  node_graph()["rendering"]["enable_shadows"] = true;
  NodePainter painter;
  EXPECT_EQ(painter.default_bg_color(), QColor("#2b2b31"));
  EXPECT_EQ(painter.default_border_color(), QColor("#3f3f46"));
  EXPECT_EQ(painter.glass_bg_alpha(), 76);  // shipped glass opacity 0.3
  StandInNode node;
  painter.initialize_node(node);
  ASSERT_TRUE(node.shadow_config);
  EXPECT_EQ(node.shadow_config->offset_y, 8.0);  // shipped glass shadow

  // A style the shipped theme does not have: the painter's own default.
  use_style("custom");
  // Indexing creates the "custom" style on the way. With no shipped style of that name to fall
  // back on, the opacity becomes 0.6, which is 153.
  node_graph()["styles"]["custom"]["material"]["background_opacity"] = json::array();
  painter.update_theme();
  EXPECT_EQ(painter.glass_bg_alpha(), 153);
}

// ---- drawing -----------------------------------------------------------------

struct Look {
  QColor outline;
  // Empty when no glow is drawn, in which case the body is the first operation.
  std::optional<QColor> glow;
  // Alpha of the body's fill from 0 to 255, compared apart from its colour.
  int fill_alpha;
};

TEST_F(NodePainterTest, OutlineGlowAndFillOfEachNodeState) {
  struct Case {
    const char* name;
    std::string style;
    bool selected, error, own_node_color;
    std::optional<QColor> own_border;
    Look look;
  };
  const QColor white(255, 255, 255), error_red(0xff, 0x00, 0x55);
  const QColor white_glow(255, 255, 255, 100), red_glow(255, 0, 85, 100);
  const QColor border("#3f3f46");
  // Selection comes before error, and error before the node's own border, when the outline is
  // chosen. For the glow it is the other way round: error comes before selection. A node colour of
  // its own makes the default body partly see-through, at 180, while glass uses its own opacity:
  // 0.3 x 255, cut to 76.
  const std::vector<Case> cases = {
      {"plain", "default", false, false, false, std::nullopt, {border, std::nullopt, 255}},
      {"own border", "default", false, false, false, QColor("#123456"), {QColor("#123456"), std::nullopt, 255}},
      {"own node colour", "default", false, false, true, std::nullopt, {border, std::nullopt, 180}},
      {"selected", "default", true, false, false, QColor("#123456"), {white, white_glow, 255}},
      {"in error", "default", false, true, false, QColor("#123456"), {error_red, red_glow, 255}},
      // The selection's outline over the error's glow.
      {"selected in error", "default", true, true, false, std::nullopt, {white, red_glow, 255}},
      {"glass own colour", "glass", false, false, true, std::nullopt, {border, std::nullopt, 76}},
  };
  // Without shadows the first operation is either the glow or the body, which the index below
  // relies on.
  node_graph()["rendering"]["enable_shadows"] = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_style(c.style);
    NodePainter painter;
    StandInNode node;
    painter.initialize_node(node);
    node.setSelected(c.selected);
    node.error = c.error;
    node.own_node_color = c.own_node_color;
    node.own_border = c.own_border;
    const auto ops = paint_ops(node, painter);
    // Position of the next layer to check. It moves past the glow when there is one, so the same
    // checks fit both cases.
    size_t at = 0;
    if (c.look.glow) {
      ASSERT_GT(ops.size(), at);
      EXPECT_EQ(ops[at].brush.color(), *c.look.glow);
      EXPECT_EQ(ops[at].pen.style(), Qt::NoPen);
      // The glow reaches 2 units past the body on each side: 200 + 4 by 120 + 4.
      EXPECT_EQ(ops[at].bounds, QRectF(-2, -2, 204, 124));
      ++at;
    }
    ASSERT_GT(ops.size(), at + 1);
    const PaintOp& body = ops[at];
    EXPECT_EQ(body.bounds, QRectF(0, 0, 200, 120));
    EXPECT_EQ(body.pen.color(), c.look.outline);
    EXPECT_EQ(body.pen.widthF(), 2.0);
    EXPECT_EQ(body.pen.capStyle(), Qt::SquareCap);
    EXPECT_EQ(body.pen.joinStyle(), Qt::BevelJoin);
    // rgb() leaves the alpha out, so the see-through fills match the same colour and their alpha
    // is compared on the next line.
    EXPECT_EQ(body.brush.color().rgb(), QColor("#2b2b31").rgb());
    EXPECT_EQ(body.brush.color().alpha(), c.look.fill_alpha);
    EXPECT_EQ(node.banners, c.error ? 1 : 0);
    if (c.style == "default") {
      // The header band is tinted by the final outline colour.
      const PaintOp& header = ops[at + 1];
      EXPECT_TRUE(header.clipped);
      EXPECT_EQ(header.bounds, QRectF(0, 0, 200, 45));
      const QGradientStops stops = stops_of(header.brush);
      ASSERT_EQ(stops.size(), 2);
      // The tint takes the outline's colour at alpha 80 and fades to nothing, so a selected node
      // gets a white band and a node in error a red one.
      EXPECT_EQ(stops[0].second, QColor(c.look.outline.red(), c.look.outline.green(), c.look.outline.blue(), 80));
      EXPECT_EQ(stops[1].second.alpha(), 0);
    }
  }
}

TEST_F(NodePainterTest, ShadowHeaderAndGlassEdgeByStyle) {
  node_graph()["rendering"]["enable_shadows"] = true;
  struct Case {
    std::string style;
    bool header_enabled;
    bool themed_header;  // the cached brush is used
    bool glass_edge;
  };
  // Turning the header off in the modern style does not remove the band: it falls back to the tint
  // from the outline, so three operations are still expected.
  for (const Case& c : std::vector<Case>{{"default", true, false, false},
                                         {"modern", true, true, false},
                                         {"modern", false, false, false},
                                         {"glass", true, true, true}}) {
    SCOPED_TRACE(c.style + (c.header_enabled ? " with header" : " without header"));
    use_style(c.style);
    // ordered_json keeps the members of an object in a vector, so adding another style beside this
    // one could invalidate the reference. Just the keys inside the style are written while it is
    // in use.
    json& style = node_graph()["styles"][c.style];
    style["header_gradient"] = {{"enabled", c.header_enabled}, {"stops", {{0, "#ff0000"}, {1, "#0000ff"}}}};
    style["shadow"] = {{"color", "#010203"}, {"offset_x", 3}, {"offset_y", 7}};
    NodePainter painter;
    StandInNode node;
    painter.initialize_node(node);
    const auto ops = paint_ops(node, painter);
    // The order is shadow, body, header and, for glass, the edge on top.
    ASSERT_EQ(ops.size(), c.glass_edge ? 4u : 3u);
    EXPECT_EQ(ops[0].bounds, QRectF(3, 7, 200, 120));  // shadow: the body's shape, moved
    EXPECT_EQ(ops[0].brush.color(), QColor("#010203"));
    const QGradientStops header = stops_of(ops[2].brush);
    ASSERT_EQ(header.size(), 2);
    // Red as the first stop shows that the theme's brush was used; the tinted band would start
    // with the outline's colour.
    EXPECT_EQ(header[0].second == QColor("#ff0000"), c.themed_header);
    if (c.glass_edge) {
      const PaintOp& edge = ops[3];
      // The edge follows exactly the same path as the body, so the highlight lies on its border.
      EXPECT_EQ(edge.shape, ops[1].shape);
      EXPECT_EQ(edge.pen.widthF(), 1.5);
      EXPECT_EQ(edge.pen.joinStyle(), Qt::RoundJoin);
      EXPECT_EQ(edge.pen.color(), *painter.glass_highlight_color());
      EXPECT_EQ(edge.brush.style(), Qt::NoBrush);
    }
  }
}

TEST_F(NodePainterTest, WarningDrawsTheBannerButNoGlow) {
  node_graph()["rendering"]["enable_shadows"] = false;
  use_style("default");
  NodePainter painter;
  StandInNode node;
  painter.initialize_node(node);
  node.warning = true;
  const auto ops = paint_ops(node, painter);
  // A glow would have made it three. The outline also keeps its normal colour, so a warning shows
  // through the banner alone.
  ASSERT_EQ(ops.size(), 2u);  // body and header only
  EXPECT_EQ(ops[0].pen.color(), QColor("#3f3f46"));
  EXPECT_EQ(node.banners, 1);
}

TEST_F(NodePainterTest, RerouteKnot) {
  NodePainter painter;
  StandInNode node(QSizeF(20, 20));
  painter.initialize_node(node);
  node.reroute = true;
  node.error = true;  // changes nothing on a knot

  auto ops = paint_ops(node, painter);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, PaintOp::Kind::ellipse);
  // The knot is set in by 2 units on each side, so 20 becomes 16.
  EXPECT_EQ(ops[0].bounds, QRectF(2, 2, 16, 16));
  EXPECT_EQ(ops[0].brush.color(), QColor("#888888"));
  EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);

  node.setSelected(true);
  ops = paint_ops(node, painter);
  ASSERT_EQ(ops.size(), 2u);
  // The glow of a selected knot reaches 4 units out on each side: 20 + 8 is 28. It is drawn first,
  // below the knot.
  EXPECT_EQ(ops[0].bounds, QRectF(-4, -4, 28, 28));
  EXPECT_EQ(ops[0].brush.color(), QColor(255, 255, 255, 100));
  EXPECT_EQ(ops[1].brush.color(), QColor("#ffffff"));
  EXPECT_EQ(node.banners, 0);
}

// One node in each style, rendered offscreen over the canvas colour.
TEST_F(NodePainterTest, ScreenshotOfOneNodeInEachStyle) {
  node_graph()["rendering"]["enable_shadows"] = true;
  for (const std::string style : {"default", "modern", "glass"}) {
    SCOPED_TRACE(style);
    use_style(style);
    NodePainter painter;
    // Declared after the painter and so destroyed before it. The scene takes ownership of the node
    // in addItem, which is why the node is allocated with new and not deleted here.
    QGraphicsScene scene(0, 0, 240, 170);
    auto* node = new StandInNode(QSizeF(200, 120));
    node->node_painter = &painter;
    painter.initialize_node(*node);
    // Leaves 20 units free to the left, above and to the right and 30 below, room for the shadow
    // around the node.
    node->setPos(20, 20);
    scene.addItem(node);
    QImage image(240, 170, QImage::Format_ARGB32);
    image.fill(QColor("#26262b"));
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // Source and target are the same size, so the node is drawn at scale 1 with full detail.
      scene.render(&p, QRectF(0, 0, 240, 170), QRectF(0, 0, 240, 170));
    }
    testing::expect_matches_reference(image, "node_painter/node_" + style + ".png");
  }
}

// Far out a node is its glow, body and header band as plain rectangles: no
// outline, shadow, clip, glass edge or banner. At the threshold scale it is
// drawn in full.
TEST_F(NodePainterTest, LowDetailIsThreeRectanglesBelowTheThresholdScale) {
  // Shadows are on and the style has a shadow, so its absence from the three operations below
  // comes from the low detail.
  node_graph()["rendering"] = {{"active_style", "default"}, {"enable_shadows", true}};
  node_graph()["styles"]["default"]["shadow"] = {{"offset_y", 5}};
  NodePainter painter;
  StandInNode node;
  painter.initialize_node(node);
  node.setSelected(true);
  node.error = true;

  const auto ops = paint_ops(node, painter, LOW_DETAIL_SCALE * 0.9);
  ASSERT_EQ(ops.size(), 3u);
  for (const PaintOp& op : ops) {
    EXPECT_EQ(op.kind, PaintOp::Kind::rects);
    EXPECT_EQ(op.pen.style(), Qt::NoPen);
    EXPECT_FALSE(op.clipped);
  }
  EXPECT_EQ(ops[0].bounds, QRectF(-2, -2, 204, 124));
  // As at full detail, the glow takes the error's red even though the node is selected.
  EXPECT_EQ(ops[0].brush.color(), QColor(255, 0, 85, 100));
  EXPECT_EQ(ops[1].bounds, QRectF(0, 0, 200, 120));
  EXPECT_EQ(ops[1].brush.color().rgb(), QColor("#2b2b31").rgb());
  EXPECT_EQ(ops[2].bounds, QRectF(0, 0, 200, 45));
  // Tinted by the outline: the selection's white over the error.
  EXPECT_EQ(ops[2].brush.color(), QColor(255, 255, 255, 80));
  EXPECT_EQ(node.banners, 0);

  // A node shorter than the band: the band stops at its bottom.
  node.resize(200, 30);
  // The band is the smaller of 45 and the node's height, here 30.
  EXPECT_EQ(paint_ops(node, painter, 0.1).back().bounds, QRectF(0, 0, 200, 30));

  // The threshold itself counts as full detail. The banner count going from 0 to 1 here also shows
  // that neither of the far-out paints asked for one.
  const auto full = paint_ops(node, painter, LOW_DETAIL_SCALE);
  EXPECT_GT(full.size(), 3u);
  EXPECT_EQ(node.banners, 1);
}

}  // namespace
}  // namespace quorvel::ui
