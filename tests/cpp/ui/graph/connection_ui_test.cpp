// The wire item over real port models: attaching, anchors, routing in the
// three styles, bend points, records, glow and type change, and breaking.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGraphicsWidget>
#include <QPointer>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "../paint_recorder.h"
#include "core/command_collection_context.h"
#include "core/port_group.h"
#include "foundation/constants.h"
#include "ui/graph/canvas_item_work.h"
#include "wire_test_support.h"

namespace quorvel {
namespace {

using namespace wire_testing;

class ConnectionUITest : public WireFixture {
 protected:
  // A wire from output 1 to input 2 with its ends anchored at `s` and `e`.
  ConnectionUI* forward(QPointF s, QPointF e, const std::vector<QPointF>& bends = {}) {
    add_node(1);
    add_node(2);
    place(out(1), s);
    place(in(2), e);
    return wire(out(1), in(2), bends);
  }
};

// The corner points of a path, one entry per change of position (curve
// control points included), so zero-length joins do not count.
std::vector<QPointF> vertices(const QPainterPath& path) {
  std::vector<QPointF> points;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPointF p = path.elementAt(i);
    if (points.empty() || std::abs(points.back().x() - p.x()) > 1e-9 || std::abs(points.back().y() - p.y()) > 1e-9)
      points.push_back(p);
  }
  return points;
}

int bend_points_in(const QGraphicsScene& scene) {
  int found = 0;
  for (QGraphicsItem* item : scene.items()) found += dynamic_cast<BendPointUI*>(item) != nullptr;
  return found;
}

std::string text(const std::vector<QPointF>& points) {
  std::string out;
  for (const auto& p : points) out += "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ") ";
  return out;
}

// Per cubic segment of a path: on which side of its own end each control
// point lies (+1 right, -1 left), and whether both lie on their end's line.
struct Handles {
  int first, second;
  bool operator==(const Handles&) const = default;
};

std::vector<Handles> bezier_handles(const QPainterPath& path, bool* horizontal) {
  std::vector<Handles> handles;
  *horizontal = true;
  QPointF previous = path.elementAt(0);
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto element = path.elementAt(i);
    if (element.type == QPainterPath::CurveToElement) {
      const QPointF c1 = element, c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
      handles.push_back({c1.x() > previous.x() ? 1 : -1, c2.x() > end.x() ? 1 : -1});
      *horizontal = *horizontal && c1.y() == previous.y() && c2.y() == end.y();
      previous = end;
      i += 2;
    } else {
      previous = element;
    }
  }
  return handles;
}

// ---- the item and its model ----------------------------------------------------------

TEST_F(ConnectionUITest, AWireItemTakesItsPlaceLookAndModel) {
  ConnectionUI* item = forward({0, 0}, {200, 100});
  EXPECT_EQ(item->scene(), &scene);
  EXPECT_EQ(item->zValue(), -1);
  EXPECT_EQ(item->flags(), QGraphicsItem::GraphicsItemFlags());
  EXPECT_TRUE(item->acceptHoverEvents());
  EXPECT_EQ(item->pen().color(), QColor("#06B6D4"));
  EXPECT_DOUBLE_EQ(item->pen().widthF(), 2.0);
  EXPECT_EQ(item->brush().style(), Qt::NoBrush);
  EXPECT_EQ(item->path().elementAt(0), QPointF(0, 0));
  EXPECT_EQ(item->path().currentPosition(), QPointF(200, 100));
  // One item per model wire.
  auto model = item->connection();
  EXPECT_EQ(ConnectionUI::of(*model), item);
  EXPECT_EQ(ConnectionUI::attach(model, &scene), item);
  EXPECT_EQ(item->get_other_port(out(1).get()), in(2));
  EXPECT_EQ(item->get_other_port(in(2).get()), out(1));
}

TEST_F(ConnectionUITest, ATypeWithoutColourOrASettingsGapMakesNoItem) {
  add_node(1);
  auto model = out(1)->set_connection(true);
  ui::set_wire_settings_for_testing(test_connection_settings("bezier"), json::object());
  EXPECT_THROW(ConnectionUI::attach(model, &scene), ui::WireSettingsError);
  auto settings = test_connection_settings("bezier");
  settings.erase("line_width");
  ui::set_wire_settings_for_testing(settings, test_port_types());
  EXPECT_THROW(ConnectionUI::attach(model, &scene), ui::WireSettingsError);
  EXPECT_EQ(model->view(), nullptr);
  EXPECT_TRUE(scene.items().isEmpty());
}

// ---- anchors -------------------------------------------------------------------------

class FakeGroupHeader : public PortGroupView, public ui::WireGroupHeader {
 public:
  std::optional<QPointF> get_header_port_anchor(const std::string& side) const override {
    asked = side;
    return gone ? std::nullopt : std::optional<QPointF>(side == "left" ? QPointF(-7, 40) : QPointF(90, 40));
  }
  mutable std::string asked;
  bool gone = false;
};

TEST_F(ConnectionUITest, PortAnchors) {
  auto node = add_node(1);
  EXPECT_EQ(ConnectionUI::get_port_center(nullptr), QPointF(0, 0));
  EXPECT_EQ(ConnectionUI::get_port_center(in(1).get()), QPointF(0, 0));  // no item yet
  place(in(1), {13, 27});
  place(out(1), {80, 27});
  EXPECT_EQ(ConnectionUI::get_port_center(in(1).get()), QPointF(13, 27));

  FakeGroupHeader inputs, outputs;
  auto in_group = node->create_port_group(std::string("in"), "parameters", true);
  auto out_group = node->create_port_group(std::string("out"), "outputs", true);
  node->add_port_to_group(std::string("in"), in(1));
  node->add_port_to_group(std::string("out"), out(1));
  in_group->group_ui = &inputs;
  out_group->group_ui = &outputs;
  EXPECT_EQ(ConnectionUI::get_port_center(in(1).get()), QPointF(-7, 40));
  EXPECT_EQ(inputs.asked, "left");
  EXPECT_EQ(ConnectionUI::get_port_center(out(1).get()), QPointF(90, 40));
  EXPECT_EQ(outputs.asked, "right");
  // A header that is gone anchors at the origin, not at the port itself.
  inputs.gone = true;
  EXPECT_EQ(ConnectionUI::get_port_center(in(1).get()), QPointF(0, 0));
  // Expanded: the port's own shape again.
  in_group->collapsed = false;
  EXPECT_EQ(ConnectionUI::get_port_center(in(1).get()), QPointF(13, 27));
  in_group->group_ui = nullptr;
  out_group->group_ui = nullptr;
}

// ---- routing -----------------------------------------------------------------------------

TEST_F(ConnectionUITest, BezierDirectionsThroughBendPoints) {
  struct Case {
    const char* name;
    QPointF start;
    std::vector<QPointF> bends;
    std::optional<QPointF> end;       // anchor of the input port
    std::optional<QPointF> drag_end;  // a wire being dragged
    bool from_input;                  // dragged out of the input "i"
    std::vector<Handles> handles;
  };
  const std::vector<Case> cases = {
      {"forward through a bend point", {0, 0}, {{100, 50}}, QPointF(200, 100), {}, false, {{1, -1}, {1, -1}}},
      {"backward wire", {300, 0}, {}, QPointF(0, 100), {}, false, {{1, -1}}},
      {"bend point left of both neighbours", {0, 0}, {{-100, 50}}, QPointF(200, 100), {}, false, {{1, -1}, {1, -1}}},
      {"neighbours within 1 in x: the step to the next point", {0, 0}, {{50, 100}}, QPointF(0.5, 200), {}, false,
       {{1, 1}, {-1, -1}}},
      {"neighbours 1.5 apart in x: their sign", {0, 0}, {{50, 100}}, QPointF(1.5, 200), {}, false, {{1, -1}, {1, -1}}},
      {"dragged to the left of the output", {0, 0}, {}, {}, QPointF(-200, 50), false, {{1, 1}}},
      {"dragged out of an input", {0, 0}, {}, {}, QPointF(200, 50), true, {{-1, -1}}},
      {"end within Manhattan 1.0 of the last bend point is left out", {0, 0}, {{100, 50}}, QPointF(100.5, 50.5), {},
       false, {{1, -1}}},
      {"end at Manhattan 1.5 is drawn", {0, 0}, {{100, 50}}, QPointF(101, 50.5), {}, false, {{1, -1}, {1, -1}}},
  };
  // Short segments are curves too here.
  auto settings = test_connection_settings("bezier");
  settings["bezier"]["fallback_bezier_threshold"] = 0.5;
  ui::set_wire_settings_for_testing(settings, test_port_types());
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int a = ++id, b = ++id;
    add_node(a);
    add_node(b);
    ConnectionUI* item = nullptr;
    if (c.end) {
      place(out(a), c.start);
      place(in(b), *c.end);
      item = wire(out(a), in(b), c.bends);
    } else {
      auto from = c.from_input ? in(a) : out(a);
      place(from, c.start);
      item = dragged(from);
      item->connection()->bend_points = c.bends;
      item->update_end_position(*c.drag_end);
    }
    bool horizontal = false;
    EXPECT_EQ(bezier_handles(item->path(), &horizontal), c.handles) << text(vertices(item->path()));
    EXPECT_TRUE(horizontal);
  }
}

TEST_F(ConnectionUITest, BezierHandleLengths) {
  ConnectionUI* item = forward({0, 0}, {300, 100});
  // Long segment: half its length (intermediate_offset 0.5) on both sides.
  const double half = std::hypot(300, 100) / 2;
  auto segment = item->_create_bezier_segment({0, 0}, {300, 100});
  EXPECT_EQ(vertices(segment), (std::vector<QPointF>{{0, 0}, {half, 0}, {300 - half, 100}, {300, 100}}));
  // Short segment: the handles keep min_distance.
  segment = item->_create_bezier_segment({0, 0}, {30, 0});
  EXPECT_EQ(vertices(segment), (std::vector<QPointF>{{0, 0}, {20, 0}, {10, 0}, {30, 0}}));
  // At the threshold still a curve; below it a straight line.
  EXPECT_EQ(item->_create_bezier_segment({0, 0}, {10, 0}).elementAt(1).type, QPainterPath::CurveToElement);
  EXPECT_EQ(vertices(item->_create_bezier_segment({0, 0}, {9.9, 0})), (std::vector<QPointF>{{0, 0}, {9.9, 0}}));
}

// The settings the program ships keep a curve near its segment: the handles
// are factors and fractions of the segment, not lengths.
TEST_F(ConnectionUITest, TheShippedBezierSettingsKeepTheCurveNearItsSegment) {
  // The file itself: a settings copy seeded earlier may predate it.
  std::ifstream shipped(constants().CONFIG_PATH / "project_configuration" / "app.config.json");
  ui::set_wire_settings_for_testing(json::parse(shipped)["connection"], test_port_types());
  ConnectionUI* item = forward({0, 0}, {300, 100});
  const QRectF bounds = item->path().controlPointRect();
  EXPECT_GE(bounds.left(), -300);
  EXPECT_LE(bounds.right(), 600);
  EXPECT_EQ(bounds.top(), 0);
  EXPECT_EQ(bounds.bottom(), 100);
  bool horizontal = false;
  EXPECT_EQ(bezier_handles(item->path(), &horizontal), (std::vector<Handles>{{1, -1}}));
}

// Far out the wire is drawn as straight lines through its on-curve points;
// they follow the path whenever it is routed again (an end moved).
TEST_F(ConnectionUITest, LowDetailLinesJoinThePathsAnchorsAndFollowAMovedEnd) {
  ConnectionUI* item = forward({0, 0}, {300, 100}, {{150, 20}});
  auto ends = [](const QList<QLineF>& lines) {
    std::vector<QPointF> points;
    for (const QLineF& line : lines) {
      if (points.empty()) points.push_back(line.p1());
      EXPECT_EQ(line.p1(), points.back());
      points.push_back(line.p2());
    }
    return points;
  };
  EXPECT_EQ(ends(item->low_detail_lines()), (std::vector<QPointF>{{0, 0}, {150, 20}, {300, 100}}));

  port_items.back()->setPos(QPointF(400, -60) - QPointF(5, 5));
  item->update_path();
  EXPECT_EQ(ends(item->low_detail_lines()), (std::vector<QPointF>{{0, 0}, {150, 20}, {400, -60}}));

  // What is painted: the lines at low scale, the curve itself at full scale.
  testing::RecordingDevice device;
  QPainter painter(&device);
  const QStyleOptionGraphicsItem option;
  painter.scale(0.2, 0.2);
  item->paint(&painter, &option, nullptr);
  painter.resetTransform();
  item->paint(&painter, &option, nullptr);
  painter.end();
  const auto ops = device.ops();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].kind, testing::PaintOp::Kind::lines);
  EXPECT_EQ(ops[1].kind, testing::PaintOp::Kind::lines);
  EXPECT_EQ(ops[0].pen, item->pen());
  EXPECT_EQ(ops[2].kind, testing::PaintOp::Kind::path);
  EXPECT_EQ(ops[2].shape, item->path());
}

TEST_F(ConnectionUITest, ElectricalAndStraightRoutes) {
  struct Case {
    const char* name;
    std::string style;
    bool force_45;
    double lead;  // exit and entry distance, sign as written in the settings
    QPointF start;
    std::vector<QPointF> bends;
    std::optional<QPointF> end;
    std::optional<QPointF> drag_end;
    std::vector<QPointF> route;
  };
  const std::vector<Case> cases = {
      {"lead out, vertical jog, lead in", "electrical", false, 20, {0, 0}, {}, QPointF(200, 100), {},
       {{0, 0}, {20, 0}, {20, 100}, {180, 100}, {200, 100}}},
      {"negative distances act as their size", "electrical", false, -20, {0, 0}, {}, QPointF(200, 100), {},
       {{0, 0}, {20, 0}, {20, 100}, {180, 100}, {200, 100}}},
      {"a bend point is entered from the left; later segments have no lead out", "electrical", false, 20, {0, 0},
       {{100, 50}}, QPointF(200, 100), {},
       {{0, 0}, {20, 0}, {20, 50}, {80, 50}, {100, 50}, {100, 100}, {180, 100}, {200, 100}}},
      {"45 degrees, then straight", "electrical", true, 20, {0, 0}, {}, QPointF(140, 30), {},
       {{0, 0}, {20, 0}, {50, 30}, {120, 30}, {140, 30}}},
      {"45 degrees only", "electrical", true, 20, {0, 0}, {}, QPointF(90, -50), {},
       {{0, 0}, {20, 0}, {70, -50}, {90, -50}}},
      {"45 degrees asked, vertical offset only", "electrical", true, 20, {0, 0}, {}, QPointF(40, 80), {},
       {{0, 0}, {20, 0}, {20, 80}, {40, 80}}},
      {"dragged: only the last segment runs to the pointer", "electrical", false, 20, {0, 0}, {{50, -40}}, {},
       QPointF(100, 60), {{0, 0}, {20, 0}, {20, -40}, {70, -40}, {50, -40}, {50, 60}, {100, 60}}},
      {"no style: a polyline", "none", false, 20, {0, 0}, {{100, 50}, {150, -20}}, QPointF(200, 100), {},
       {{0, 0}, {100, 50}, {150, -20}, {200, 100}}},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = test_connection_settings(c.style);
    settings["electrical"] = {{"force_45_degrees", c.force_45}, {"exit_distance", c.lead}, {"entry_distance", c.lead}};
    if (c.style == "none") settings.erase("style");
    ui::set_wire_settings_for_testing(settings, test_port_types());
    const int a = ++id, b = ++id;
    add_node(a);
    add_node(b);
    place(out(a), c.start);
    ConnectionUI* item = nullptr;
    if (c.end) {
      place(in(b), *c.end);
      item = wire(out(a), in(b), c.bends);
    } else {
      item = dragged(out(a));
      item->connection()->bend_points = c.bends;
      item->update_end_position(*c.drag_end);
    }
    EXPECT_EQ(vertices(item->path()), c.route) << text(vertices(item->path()));
  }
}

TEST_F(ConnectionUITest, ABranchDrawsOnlyItsLastSegmentInTheElectricalStyle) {
  use_style("electrical");
  add_node(1);
  place(out(1), {0, 0});
  ConnectionUI* item = dragged(out(1));
  item->connection()->bend_points = {{50, 0}, {50, 80}, {120, 80}};
  item->draw_only_last_segment = true;
  item->update_end_position({200, 150});
  const QPainterPath& path = item->path();
  EXPECT_EQ(path.elementAt(0).type, QPainterPath::MoveToElement);
  EXPECT_EQ(vertices(path), (std::vector<QPointF>{{120, 80}, {120, 150}, {200, 150}}));
  // The bezier style draws every segment of the same wire.
  use_style("bezier");
  item->update_path();
  bool horizontal = false;
  EXPECT_EQ(bezier_handles(item->path(), &horizontal).size(), 4u);
}

TEST_F(ConnectionUITest, DegenerateRoutes) {
  add_node(1);
  add_node(2);
  place(out(1), {0, 0});
  place(in(2), {200, 0});
  // No end port and no drag position: the wire ends at its start.
  ConnectionUI* loose = dragged(out(1));
  EXPECT_TRUE(loose->path().isEmpty());
  EXPECT_EQ(loose->path().currentPosition(), QPointF(0, 0));
  loose->connection()->bend_points = {{50, 50}};
  loose->update_path();
  EXPECT_EQ(loose->path().currentPosition(), QPointF(0, 0));
  EXPECT_GT(loose->path().elementCount(), 1);

  // A bend point at NaN is left out of the drawing, not out of the wire.
  ConnectionUI* item = wire(out(1), in(2), {{100, 40}, {NAN, 3}});
  EXPECT_EQ(item->connection()->bend_points.size(), 2u);
  bool horizontal = false;
  EXPECT_EQ(bezier_handles(item->path(), &horizontal).size(), 2u);

  // A start anchor at infinity empties the path; the bend points stay.
  port_items.front()->setPos(INFINITY, 0);
  item->update_path();
  EXPECT_TRUE(item->path().isEmpty());
  EXPECT_EQ(item->intermediate_points().size(), 2u);

  // Missing bezier settings: the wire keeps the path it had.
  port_items.front()->setPos(-5, -5);
  item->update_path();
  const QPainterPath before = item->path();
  auto settings = test_connection_settings("bezier");
  settings["bezier"].erase("min_distance");
  ui::set_wire_settings_for_testing(settings, test_port_types());
  port_items.front()->setPos(-50, -50);
  item->update_path();
  EXPECT_EQ(item->path(), before);
}

TEST_F(ConnectionUITest, PointLineDistanceIsManhattan) {
  struct Case {
    QPointF p, a, b;
    double distance;
  };
  for (const auto& c : std::vector<Case>{{{3, 4}, {0, 0}, {0, 0}, 7},
                                         {{5, 5}, {0, 0}, {10, 0}, 5},
                                         {{15, 5}, {0, 0}, {10, 0}, 10},
                                         {{-3, 1}, {0, 0}, {0, 10}, 3}})
    EXPECT_DOUBLE_EQ(ConnectionUI::_point_line_distance(c.p, c.a, c.b), c.distance);
}

TEST_F(ConnectionUITest, TheHitShapeFollowsThePenAndThePath) {
  ConnectionUI* item = forward({0, 0}, {200, 0});
  use_style("none");
  item->update_path();
  EXPECT_TRUE(item->shape().contains({100, 0.9}));
  EXPECT_FALSE(item->shape().contains({100, 2.0}));
  item->set_hover_state(true);  // 5 wide
  EXPECT_TRUE(item->shape().contains({100, 2.0}));
  port_items.back()->setPos(195, 95);
  item->update_path();
  EXPECT_FALSE(item->shape().contains({100, 0.5}));
  EXPECT_TRUE(item->shape().contains({100, 50}));
}

// The bounds are found without stroking the path; they still hold the hit
// shape (the stroked path) for every style, direction and pen, and follow a
// new path or pen.
TEST_F(ConnectionUITest, TheBoundsHoldTheHitShape) {
  struct Case {
    const char* style;
    QPointF start, end;
    std::vector<QPointF> bends;
  };
  const std::vector<Case> cases = {
      {"bezier", {0, 0}, {300, 120}, {}},
      {"bezier", {300, 0}, {0, 100}, {}},
      {"bezier", {0, 0}, {200, 100}, {{-120, 60}, {400, -30}}},
      {"electrical", {0, 0}, {-200, 150}, {}},
      {"none", {0, 0}, {250, 0}, {}},
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " to " + text({c.end}));
    use_style(c.style);
    const int a = ++id, b = ++id;
    add_node(a);
    add_node(b);
    place(out(a), c.start);
    place(in(b), c.end);
    ConnectionUI* item = wire(out(a), in(b), c.bends);
    item->update_path();
    for (bool glowing : {false, true}) {
      item->update_glow_effect(glowing);
      const QRectF stroked = item->shape().boundingRect();
      const QRectF bounds = item->boundingRect();
      EXPECT_TRUE(bounds.contains(stroked)) << "glow " << glowing;
      // Not much more than the stroke: the square caps and one unit.
      EXPECT_LE(bounds.width(), stroked.width() + item->pen().widthF() + 3) << "glow " << glowing;
    }
    item->update_glow_effect(false);
    place(in(b), c.end + QPointF(500, 400));
    item->update_path();
    EXPECT_TRUE(item->boundingRect().contains(item->shape().boundingRect())) << "after the end moved";
  }
}

// On a canvas an automatic connection waits for its nodes to settle
// (item_work_test.cpp); on no canvas there is nothing to wait for.
TEST_F(ConnectionUITest, AnAutomaticConnectionOnNoCanvasIsDrawnAtOnce) {
  add_node(1);
  add_node(2);
  place(out(1), {0, 0});
  place(in(2), {200, 100});
  auto model = out(1)->set_connection(true);
  ConnectionUI* item = ConnectionUI::attach(model, &scene);
  model->bend_points = {{100, 20}};
  item->connect_ports(in(2), true);
  EXPECT_FALSE(item->is_auto_connecting());
  EXPECT_EQ(item->path().currentPosition(), QPointF(200, 100));
  item->finalize_auto_connect();  // nothing to finish
  EXPECT_EQ(item->path().currentPosition(), QPointF(200, 100));
  ASSERT_EQ(item->intermediate_points().size(), 1u);
  EXPECT_EQ(item->intermediate_points()[0]->pos(), QPointF(100, 20));

  // Immediate: one segment between the anchors, the bend point ignored.
  add_node(3);
  place(in(3), {300, 0});
  auto second = out(1)->set_connection(true);
  ConnectionUI* direct = ConnectionUI::attach(second, &scene);
  second->bend_points = {{150, 200}};
  direct->connect_ports(in(3));
  bool horizontal = false;
  EXPECT_EQ(bezier_handles(direct->path(), &horizontal).size(), 1u);
  EXPECT_FALSE(direct->is_auto_connecting());
  direct->finalize_auto_connect();  // nothing to finish
  EXPECT_EQ(bezier_handles(direct->path(), &horizontal).size(), 1u);
}

// ---- bend points -------------------------------------------------------------------------

TEST_F(ConnectionUITest, BendPointsGoToTheNearestSegment) {
  struct Case {
    const char* name;
    std::vector<QPointF> bends;
    QPointF click;
    int index;
  };
  // Start anchor (0, 0), end anchor (200, 0).
  const std::vector<Case> cases = {
      {"a wire without bend points", {}, {500, 500}, 0},
      {"on a bend point: the earlier segment wins the tie", {{100, 0}}, {100, 0}, 0},
      {"on the second of three segments", {{60, 0}, {140, 0}}, {100, 3}, 1},
      {"near the end", {{60, 0}, {140, 0}}, {190, -4}, 2},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int a = ++id, b = ++id;
    add_node(a);
    add_node(b);
    place(out(a), {0, 0});
    place(in(b), {200, 0});
    ConnectionUI* item = wire(out(a), in(b), c.bends);
    BendPointUI* point = item->insert_point_marker_at_best_segment(c.click);
    ASSERT_EQ(item->intermediate_points().size(), c.bends.size() + 1);
    EXPECT_EQ(item->intermediate_points()[c.index], point);
    EXPECT_EQ(item->connection()->bend_points[c.index], c.click);
    EXPECT_EQ(point->scene(), &scene);
    EXPECT_EQ(point->parent_connection(), item);
  }
}

TEST_F(ConnectionUITest, ADraggedWireRoutesItsLastSegmentToThePointer) {
  add_node(1);
  place(out(1), {0, 0});
  ConnectionUI* item = dragged(out(1));
  item->connection()->bend_points = {{100, 0}};
  item->update_end_position({100, 200});
  // Nearer the segment to the pointer than the one from the start.
  item->insert_point_marker_at_best_segment({103, 150});
  EXPECT_EQ(item->connection()->bend_points.back(), QPointF(103, 150));
}

TEST_F(ConnectionUITest, BendPointItemsAreTheModelsPositions) {
  ConnectionUI* item = forward({0, 0}, {300, 0}, {{100, 50}, {200, -50}});
  ASSERT_EQ(item->intermediate_points().size(), 2u);
  BendPointUI* first = item->intermediate_points()[0];
  EXPECT_EQ(first->pos(), QPointF(100, 50));
  EXPECT_EQ(first->zValue(), 2);
  EXPECT_EQ(first->brush().color(), QColor("#06B6D4"));
  EXPECT_TRUE(first->flags() & QGraphicsItem::ItemIsMovable);
  EXPECT_TRUE(first->flags() & QGraphicsItem::ItemIsSelectable);
  EXPECT_EQ(first->path().boundingRect(), QRectF(-5, -5, 10, 10));

  // Moving an item moves the model's point and re-routes the wire.
  first->setPos(120, 80);
  EXPECT_EQ(item->connection()->bend_points[0], QPointF(120, 80));
  EXPECT_TRUE(vertices(item->path()).end() !=
              std::find(vertices(item->path()).begin(), vertices(item->path()).end(), QPointF(120, 80)));
  // A model change (an undo step) moves, adds and drops items.
  item->connection()->bend_points = {{10, 10}};
  item->update_path();
  ASSERT_EQ(item->intermediate_points().size(), 1u);
  EXPECT_EQ(item->intermediate_points()[0]->pos(), QPointF(10, 10));
  // An item deleted, or taken out of the scene, leaves the wire for good.
  item->connection()->bend_points = {{10, 10}, {20, 20}, {30, 30}};
  item->update_path();
  delete item->intermediate_points()[1];
  scene.removeItem(item->intermediate_points()[2]);
  item->update_path();
  EXPECT_EQ(item->connection()->bend_points, (std::vector<QPointF>{{10, 10}}));
  EXPECT_EQ(item->intermediate_points().size(), 1u);
  // Removing one goes through the wire.
  item->_remove_point(item->intermediate_points()[0]);
  EXPECT_TRUE(item->connection()->bend_points.empty());
  EXPECT_TRUE(item->intermediate_points().empty());
  QCoreApplication::processEvents();  // the retired items are deleted now
}

TEST_F(ConnectionUITest, ArrayWiresHaveSquareBendPoints) {
  add_node(1, "int", "array");
  add_node(2, "int", "array");
  place(out(1), {0, 0});
  place(in(2), {200, 0});
  ConnectionUI* item = wire(out(1), in(2), {{100, 0}});
  const QPainterPath square = item->intermediate_points()[0]->path();
  EXPECT_TRUE(square.contains(QPointF(4.5, 4.5)));  // a corner a circle would miss
}

TEST_F(ConnectionUITest, ADoubleClickWithoutATabInsertsABendPointAndNoStep) {
  ConnectionUI* item = forward({0, 0}, {200, 0});
  QGraphicsSceneMouseEvent click(QEvent::GraphicsSceneMouseDoubleClick);
  click.setScenePos({80, 4});
  click.setButton(Qt::LeftButton);
  scene.sendEvent(item, &click);
  EXPECT_EQ(item->connection()->bend_points, (std::vector<QPointF>{{80, 4}}));
  EXPECT_EQ(graph.stack.count(), 0);
}

// ---- records ------------------------------------------------------------------------------

TEST_F(ConnectionUITest, WireRecords) {
  ConnectionUI* item = forward({0, 0}, {300, 0}, {{100, 50}, {200.5, -50}, {250, 0}});
  item->intermediate_points()[1]->setPos(210.25, -40);
  const json expected = json::parse(R"({"type": "int",
      "start_port": {"node_id": 1, "port_id": )" + std::to_string(out(1)->port_id) + R"(},
      "end_port": {"node_id": 2, "port_id": )" + std::to_string(in(2)->port_id) + R"(},
      "intermediate_points": [{"x": 100.0, "y": 50.0}, {"x": 210.25, "y": -40.0}, {"x": 250.0, "y": 0.0}]})");
  EXPECT_EQ(item->get_connection_json().dump(), expected.dump());

  ConnectionUI* loose = dragged(out(1));
  const json record = loose->get_connection_json();
  EXPECT_EQ(record["type"], "int");
  EXPECT_TRUE(record["end_port"].is_null());
  EXPECT_EQ(record["intermediate_points"], json::array());
}

// ---- glow and type -------------------------------------------------------------------------

TEST_F(ConnectionUITest, HoverLightsTheWireItsPortsAndBendPoints) {
  add_node(1);
  add_node(2);
  FakePortItem* from = place(out(1), {0, 0});
  FakePortItem* to = place(in(2), {200, 0});
  ConnectionUI* item = wire(out(1), in(2), {{100, 30}});
  BendPointUI* point = item->intermediate_points()[0];
  const QColor colour("#06B6D4");

  // The bend point's hover reaches the wire (on no canvas at once; on a
  // canvas at the next turn, item_work_test.cpp).
  QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
  scene.sendEvent(point, &enter);
  EXPECT_TRUE(item->is_hovering());
  EXPECT_EQ(item->pen().color(), colour.lighter(150));
  EXPECT_DOUBLE_EQ(item->pen().widthF(), 5.0);
  EXPECT_TRUE(from->glowing);
  EXPECT_TRUE(to->glowing);
  EXPECT_EQ(point->pen().color(), colour.lighter(150));
  EXPECT_DOUBLE_EQ(point->pen().widthF(), 3.0);
  EXPECT_EQ(point->brush().color(), colour.lighter(150).darker(120));

  // Leaving the wire and entering its bend point leaves it glowing.
  QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
  scene.sendEvent(item, &leave);
  scene.sendEvent(point, &enter);
  QCoreApplication::processEvents();
  EXPECT_TRUE(item->is_hovering());

  scene.sendEvent(point, &leave);
  QCoreApplication::processEvents();
  EXPECT_EQ(item->pen(), item->normal_pen());
  EXPECT_FALSE(from->glowing);
  EXPECT_FALSE(to->glowing);
  EXPECT_EQ(point->pen(), QPen(colour));
  EXPECT_EQ(point->brush().color(), colour);

  // A hover that lands after the canvas was cleared changes nothing.
  scene.sendEvent(point, &enter);
  scene.sendEvent(item, &enter);
  scene.clear();
  port_items.clear();
  QCoreApplication::processEvents();
}

TEST_F(ConnectionUITest, ATypeChangeRecolours) {
  const QColor float_colour("#F97316");
  // Not hovered: normal look in the new colour, ports dark.
  ConnectionUI* item = forward({0, 0}, {200, 0}, {{100, 30}});
  item->connection()->change_type("float");
  EXPECT_EQ(item->pen(), QPen(float_colour, 2.0));
  EXPECT_EQ(item->intermediate_points()[0]->brush().color(), float_colour);
  EXPECT_EQ(item->intermediate_points()[0]->pen(), QPen(float_colour));
  EXPECT_FALSE(port_items[0]->glowing);
  // New bend points take the new type.
  EXPECT_EQ(item->insert_point_marker_at_best_segment({50, 5})->color(), float_colour);

  // Hovered: the glow comes back in the new colour, then the normal look.
  item->set_hover_state(true);
  item->connection()->change_type("int");
  EXPECT_EQ(item->pen().color(), QColor("#06B6D4").lighter(150));
  EXPECT_EQ(item->intermediate_points()[0]->pen().color(), QColor("#06B6D4").lighter(150));
  item->set_hover_state(false);
  EXPECT_EQ(item->pen(), QPen(QColor("#06B6D4"), 2.0));

  // A type without a record, or with an empty one: nothing changes.
  for (const char* unknown : {"no_such_type", "empty_type"}) {
    item->connection()->change_type(unknown);
    EXPECT_EQ(item->pen(), QPen(QColor("#06B6D4"), 2.0)) << unknown;
    EXPECT_EQ(item->color(), "#06B6D4");
  }
}

TEST_F(ConnectionUITest, AWireDroppedByItsPortsWithoutBreakingTakesItsDrawingAlong) {
  ConnectionUI* item = forward({0, 0}, {200, 0}, {{100, 30}});
  ASSERT_EQ(item->scene(), &scene);
  // What emptying a tab for a load does: the lists let go, nothing retires.
  out(1)->remove_all_connections(false);
  in(2)->remove_all_connections(false);
  EXPECT_EQ(item->scene(), nullptr);
  EXPECT_EQ(bend_points_in(scene), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(scene.items().size(), 2);  // the two port items
}

// ---- breaking --------------------------------------------------------------------------------

TEST_F(ConnectionUITest, BreakingAWireTakesItsItemsOffTheCanvas) {
  ConnectionUI* item = forward({0, 0}, {200, 0}, {{100, 30}, {150, -30}});
  item->set_hover_state(true);
  ASSERT_TRUE(port_items[0]->glowing);
  // Outside any undo collection the break still happens, at once.
  item->unconnect_port(*in(2));
  EXPECT_FALSE(out(1)->has_connections());
  EXPECT_FALSE(in(2)->has_connections());
  EXPECT_EQ(item->scene(), nullptr);
  for (QGraphicsItem* left : scene.items())
    EXPECT_EQ(dynamic_cast<BendPointUI*>(left), nullptr) << "a bend point stayed";
  EXPECT_FALSE(port_items[0]->glowing);
  EXPECT_FALSE(port_items[1]->glowing);
  QCoreApplication::processEvents();  // the item is deleted now
  EXPECT_EQ(scene.items().size(), 2);

  // Inside a collection: nothing until the step is pushed; undo restores the
  // wire with its bend points, drawn by a new item.
  ConnectionUI* second = wire(out(1), in(2), {{100, 30}});
  {
    CommandCollectionContext action("Break connection");
    {
      CommandCollectionScope scope(action);
      second->unconnect_port(*in(2));
      EXPECT_EQ(second->scene(), &scene);
      EXPECT_TRUE(in(2)->has_connections());
      action.push_main_command(graph.stack);
    }
  }
  EXPECT_FALSE(in(2)->has_connections());
  EXPECT_EQ(second->scene(), nullptr);
  graph.stack.undo();
  ASSERT_TRUE(in(2)->has_connections());
  ConnectionUI* again = ConnectionUI::attach(in(2)->connections().front(), &scene);
  ASSERT_EQ(again->intermediate_points().size(), 1u);
  EXPECT_EQ(again->intermediate_points()[0]->pos(), QPointF(100, 30));
}

// Items retired on a scene no canvas shows go from the event loop or, when
// the scene goes before a turn comes (a closed canvas's scene freed first,
// the program's end), with the scene: a wire with its bend points (guards of
// their own) and a Qt object that is its own guard, each deleted once
// whichever comes first (the sanitizer holds the "once").
TEST_F(ConnectionUITest, ItemsRetiredOnNoCanvasGoAtATurnOrWithTheirScene) {
  struct Case {
    const char* name;
    bool viewed;  // a plain view shows the scene
    bool turn_first;
  };
  const Case cases[] = {
      {"no view, the scene goes", false, false},
      {"no view, a turn first", false, true},
      {"a plain view, the scene goes", true, false},
      {"a plain view, a turn first", true, true},
  };
  int id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto own = std::make_unique<QGraphicsScene>();
    std::unique_ptr<QGraphicsView> view = c.viewed ? std::make_unique<QGraphicsView>(own.get()) : nullptr;
    const int from = id++, to = id++;
    add_node(from);
    add_node(to);
    new FakePortItem(out(from), *own, {0, 0});
    new FakePortItem(in(to), *own, {200, 0});
    auto model = out(from)->set_connection(true);
    ConnectionUI* item = ConnectionUI::attach(model, own.get());
    model->bend_points = {{100, 30}, {150, -30}};
    model->connect_ports(in(to));
    item->update_path();
    ASSERT_EQ(item->intermediate_points().size(), 2u);
    auto* editor = new QGraphicsWidget;
    own->addItem(editor);

    std::vector<QPointer<QObject>> retired{item->guard()};
    for (BendPointUI* point : item->intermediate_points()) retired.emplace_back(point->guard());
    retired.emplace_back(editor);
    std::vector<int> deletions(retired.size(), 0);
    for (size_t i = 0; i < retired.size(); ++i)
      QObject::connect(retired[i], &QObject::destroyed, [&deletions, i] { ++deletions[i]; });

    item->unconnect_port(*in(to));
    own->removeItem(editor);
    ui::CanvasItemWork::retire_on(own.get(), *editor, *editor);
    EXPECT_EQ(item->scene(), nullptr);
    for (size_t i = 0; i < retired.size(); ++i) ASSERT_TRUE(retired[i]) << "item " << i << " deleted in its own turn";

    if (c.turn_first) {
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return std::none_of(retired.begin(), retired.end(), [](const auto& guard) { return bool(guard); }); }));
    }
    own.reset();
    for (size_t i = 0; i < retired.size(); ++i) {
      EXPECT_FALSE(retired[i]) << "item " << i << " outlived its scene";
      EXPECT_EQ(deletions[i], 1) << "item " << i;
    }
    // What the event loop was asked to delete finds nothing left to delete.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    view.reset();
  }
}

}  // namespace
}  // namespace quorvel
