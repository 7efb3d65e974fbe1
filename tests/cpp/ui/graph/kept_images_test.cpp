// The zoomed-out view's frames through their narrow host: a frame readied
// for the next notch a band at a time in the idle slices holds what one
// draw of the view does; a frame moved by a pan draws again the lines the
// viewport's edges cut, keeping the rest; a step of the readying that does
// not fit what is left of the slice waits for the next; after a notch the
// drawings and frames of scales no notch reaches go, a slice at a time; the
// nodes' images drawn ahead go nearest each view's centre first, each once,
// a step at a time, after the items a view lacks.

#include "ui/graph/kept_images.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QPolygonF>
#include <QTest>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/graph/frame_host.h"
#include "ui/graph/idle_work.h"

namespace quorvel::ui {
namespace {

// A small scene of boxes and lines drawn without antialiasing (each pixel
// the same whichever part of the view is drawn), over a background and
// grid lines of its own.
class SmallScene : public FrameHost {
 public:
  struct Item {
    QRectF box;    // a filled box, or
    QLineF line;   // a line of width 2
    QColor color;
    double ms = 0;  // what drawing it costs beyond its pixels
    bool is_line() const { return box.isNull(); }
    QRectF bounds() const {
      return is_line() ? QRectF(line.p1(), line.p2()).normalized().adjusted(-1, -1, 1, 1) : box;
    }
  };
  std::vector<Item> items;
  std::vector<double> scales;
  QSize size{400, 300};
  // Finding what the edges cut spins this long.
  double crossing_ms = 0;
  int crossing_finds = 0;
  // The device pixels the grid was drawn over since last cleared (what a
  // frame drew again, or a direct draw).
  QRegion drawn;

  void add_box(const QRectF& box, QColor color, double ms = 0) { items.push_back({box, QLineF(), color, ms}); }
  void add_line(const QLineF& line, QColor color) { items.push_back({QRectF(), line, color}); }

  // The view drawn whole, directly.
  QImage direct(const QTransform& view, const KeptImages::PainterState& state) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    state.give(painter);
    painter.setWorldTransform(view);
    const QRect whole(QPoint(0, 0), size);
    draw_frame_grid(painter, exposed_scene_rect(view, whole), QRegion(whole), std::nullopt);
    draw_frame_items(painter, {exposed_scene_rect(view, whole)}, nullptr);
    return image;
  }

  Content frames_content(const QRectF&) override { return {}; }
  std::uint64_t light_generation() const override { return 1; }
  QSize frame_size() const override { return size; }
  std::vector<double> frame_scales() const override { return scales; }
  QRectF exposed_scene_rect(const QTransform& view, const QRect& pixels) const override {
    return view.inverted().map(QPolygonF(QRectF(pixels))).boundingRect();
  }
  void draw_frame_grid(QPainter& painter, const QRectF& seen, const QRegion& part, std::optional<int>) override {
    drawn += part;
    const QTransform view = painter.worldTransform();
    painter.save();
    painter.resetTransform();
    painter.setClipRegion(part);
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(30, 30, 40));
    painter.setWorldTransform(view);
    painter.setPen(QPen(QColor(60, 60, 80), 0));
    for (double x = std::floor(seen.left() / 50) * 50; x <= seen.right(); x += 50)
      painter.drawLine(QLineF(x, seen.top(), x, seen.bottom()));
    painter.restore();
  }
  bool ready_grid_ahead(int, const QTransform&, const QRectF&, QPainter::RenderHints) override { return true; }
  void draw_frame_items(QPainter& painter, const std::vector<QRectF>& areas,
                        const std::function<bool()>& out_of_time) override {
    for (const Item& item : items) {
      if (std::none_of(areas.begin(), areas.end(), [&](const QRectF& area) { return area.intersects(item.bounds()); }))
        continue;
      if (out_of_time && out_of_time()) return;
      spin(item.ms);
      if (item.is_line()) {
        painter.setPen(QPen(item.color, 2));
        painter.drawLine(item.line);
      } else {
        painter.fillRect(item.box, item.color);
      }
    }
  }
  size_t items_over(const QRectF& area) override {
    return size_t(std::count_if(items.begin(), items.end(), [&](const Item& item) { return area.intersects(item.bounds()); }));
  }
  void each_crossing(const std::vector<QRectF>& edges, const Crossings& visit) override {
    ++crossing_finds;
    spin(crossing_ms);
    for (const Item& item : items) {
      if (!item.is_line()) {
        visit.box(item.box);
        continue;
      }
      if (std::any_of(edges.begin(), edges.end(), [&](const QRectF& edge) { return edge.intersects(item.bounds()); }))
        visit.line(item.line, 1.0);
    }
  }
  void take_scene_changes(bool unseen) override { ++changes_taken[unseen]; }

  // Nodes whose images are drawn ahead: each drawing costs `ms`; one that
  // `keeps` no drawings is never drawn; a `dimmed` one is drawn from low
  // detail; one without its item is made one in a step of its own (the
  // generation moves on). The images kept are one per node and view.
  struct AheadItem {
    QRectF bounds;
    double ms = 0;
    bool keeps = true;
    bool dimmed = false;
    bool has_item = true;
  };
  std::vector<AheadItem> ahead;
  std::uint64_t generation = 1;
  int items_made = 0;
  std::set<std::pair<size_t, std::pair<double, double>>> images;
  // The nodes drawn, in order, with the slice each was drawn in.
  std::vector<std::pair<size_t, int>> drawn_ahead;
  int slice = 0;
  int changes_taken[2] = {0, 0};
  const NodeLogic* node_of(size_t i) const { return reinterpret_cast<const NodeLogic*>(&ahead[i]); }
  size_t index_of(const NodeLogic* node) const { return size_t(reinterpret_cast<const AheadItem*>(node) - ahead.data()); }

  std::uint64_t ahead_generation() override { return generation; }
  std::vector<AheadNode> ahead_nodes_in(const QRectF& area, const QRectF& skipped) override {
    std::vector<AheadNode> found;
    for (size_t i = 0; i < ahead.size(); ++i)
      if (ahead[i].has_item && ahead[i].bounds.intersects(area) && !ahead[i].bounds.intersects(skipped))
        found.push_back({node_of(i), ahead[i].bounds});
    return found;
  }
  AheadDraw ahead_draw_of(const NodeLogic* node, const AheadTarget& target, const QRect*) override {
    const size_t i = index_of(node);
    const AheadItem& item = ahead[i];
    asked_view = {target.view.dx(), target.view.dy()};
    if (!item.keeps || !item.bounds.intersects(target.area) || item.bounds.intersects(target.skipped) ||
        images.count({i, asked_view}))
      return AheadDraw::none;
    return item.dimmed ? AheadDraw::dimmed : AheadDraw::draw;
  }
  void draw_node_ahead(QPainter&, const NodeLogic* node, bool) override {
    const size_t i = index_of(node);
    spin(ahead[i].ms);
    images.insert({i, asked_view});
    drawn_ahead.emplace_back(i, slice);
  }
  bool make_items_ahead(const QRectF&, bool& stepped) override {
    const auto lacking = [&](const AheadItem& item) { return !item.has_item; };
    const auto first = std::find_if(ahead.begin(), ahead.end(), lacking);
    if (first == ahead.end()) return true;
    spin(3.0);
    first->has_item = true;
    ++items_made;
    ++generation;
    stepped = true;
    return std::none_of(ahead.begin(), ahead.end(), lacking);
  }

 private:
  std::pair<double, double> asked_view;

  static void spin(double ms) {
    QElapsedTimer clock;
    clock.start();
    while (double(clock.nsecsElapsed()) / 1e6 < ms) {
    }
  }
};

// The frames of a small scene, readied in the slices of a real idle queue.
struct Frames {
  SmallScene scene;
  QObject context;
  IdleWork idle{context};
  KeptImages images{scene, idle};
  KeptImages::PainterState state;
  // What the frames-ahead job does in its next slice.
  std::function<void()> slice;
  int slices = 0;

  Frames() {
    QImage probe(1, 1, QImage::Format_RGB32);
    QPainter painter(&probe);
    painter.setRenderHint(QPainter::Antialiasing, false);
    state = KeptImages::PainterState::of(painter);
    images.note_viewport_painter_state(state);
    idle.bind(IdleWork::Job::frames_ahead, [this] {
      ++slices;
      slice();
    });
  }
  // `work` in one idle slice; true once it ran.
  bool in_a_slice(const std::function<void()>& work) {
    slice = work;
    const int before = slices;
    idle.ask(IdleWork::Job::frames_ahead);
    return QTest::qWaitFor([&] { return slices > before && !idle.pending(); }, 30000);
  }
  // The frame of `view` readied for the notch out, a slice at a time.
  bool ready(const QTransform& view) {
    bool done = false;
    slice = [&] {
      done = images.ready_frame(0, view);
      if (!done) idle.ask(IdleWork::Job::frames_ahead);
    };
    idle.ask(IdleWork::Job::frames_ahead);
    return QTest::qWaitFor([&] { return done && !idle.pending(); }, 30000);
  }
  // The frame of `view` as a repaint of nothing gets it (what it holds).
  QImage frame(const QTransform& view) { return images.frame_for_repaint(view, QRegion()); }
};

QTransform view_at(double scale, double dx, double dy) { return QTransform(scale, 0, 0, scale, dx, dy); }

// Boxes and lines over the whole scene, some across the view's edges.
void fill(SmallScene& scene, int count) {
  for (int i = 0; i < count; ++i) {
    const double x = -200 + (i * 97) % 1100, y = -150 + (i * 61) % 800;
    scene.add_box(QRectF(x, y, 40 + i % 30, 25 + i % 20), QColor(100 + i % 150, 60, 200 - i % 150));
    scene.add_line(QLineF(x - 300, y + 10, x + 500, y + 40 + i % 7), QColor(220, 180, i % 250));
  }
}

TEST(KeptImages, AFrameReadiedInSlicesHoldsWhatOneDrawOfTheViewDoes) {
  struct Case {
    const char* name;
    int items;
    // Boxes across the lower part of the view whose drawing costs more than
    // their count says: a band the pace lets reach them runs out of time.
    int slow_boxes;
    double overrun_ms;
  };
  for (const Case& c : {Case{"a few items", 6, 0, 0.5}, Case{"many items", 120, 0, 0.5},
                        Case{"a crowded part the pace does not foresee", 6, 12, 0.0}}) {
    SCOPED_TRACE(c.name);
    Frames frames;
    fill(frames.scene, c.items);
    for (int i = 0; i < c.slow_boxes; ++i)
      frames.scene.add_box(QRectF(60.0 * i, 400 + 3 * i, 30, 40), QColor(40, 200, 90 + 10 * i), 0.6);
    frames.images.set_band_overrun_ms(c.overrun_ms);
    const QTransform view = view_at(0.5, 10.5, 20.5);
    frames.scene.scales = {0.5};
    ASSERT_FALSE(frames.images.has_whole_frame(view, QRect(QPoint(0, 0), frames.scene.size)));
    ASSERT_TRUE(frames.ready(view));
    EXPECT_TRUE(frames.images.has_whole_frame(view, QRect(QPoint(0, 0), frames.scene.size)));
    if (c.slow_boxes) {
      EXPECT_GT(frames.slices, 1) << "more than a slice's work, a band at a time";
      EXPECT_GT(frames.images.bands_dropped(), 0) << "the band that ran out was dropped, to be drawn smaller";
    }
    EXPECT_EQ(frames.frame(view), frames.scene.direct(view, frames.state));
  }
}

TEST(KeptImages, AFrameMovedByAPanDrawsAgainTheLinesTheEdgesCutAndKeepsTheRest) {
  // Under the view at scale 1 (offset 0), a line across the left and right
  // edges, one across the top and bottom, and a box well inside.
  struct Case {
    const char* name;
    int dx, dy;
    bool across_redrawn;  // the line across the left and right edges
    bool down_redrawn;    // the one across the top and bottom
  };
  for (const Case& c : {Case{"a pan sideways", 6, 0, true, false}, Case{"a pan up", 0, -6, false, true},
                        Case{"a pan both ways", -4, 5, true, true}}) {
    SCOPED_TRACE(c.name);
    Frames frames;
    SmallScene& scene = frames.scene;
    scene.scales = {1.0};
    scene.add_line(QLineF(-50, 100.5, 450, 100.5), Qt::yellow);
    scene.add_line(QLineF(250.5, -50, 250.5, 350), Qt::cyan);
    scene.add_box(QRectF(60, 180, 40, 30), Qt::magenta);
    const QRect whole(QPoint(0, 0), scene.size);
    const QTransform from = view_at(1.0, 0, 0);
    frames.images.frame_for_repaint(from, whole);
    ASSERT_TRUE(frames.images.has_whole_frame(from, whole));

    const QTransform to = view_at(1.0, c.dx, c.dy);
    scene.drawn = QRegion();
    const QImage moved = frames.images.frame_for_repaint(to, whole);
    const QRegion drawn = scene.drawn;
    EXPECT_EQ(moved, scene.direct(to, frames.state));
    // Away from the edges, on each line and inside the box.
    const QPoint on_across = to.map(QPointF(200, 100.5)).toPoint();
    const QPoint on_down = to.map(QPointF(250.5, 150)).toPoint();
    const QPoint in_box = to.map(QPointF(80, 195)).toPoint();
    EXPECT_EQ(drawn.contains(on_across), c.across_redrawn);
    EXPECT_EQ(drawn.contains(on_down), c.down_redrawn);
    EXPECT_FALSE(drawn.contains(in_box)) << "what no edge cuts moves with the view";
  }
}

TEST(KeptImages, AStepThatDoesNotFitTheSliceWaitsForTheNext) {
  Frames frames;
  SmallScene& scene = frames.scene;
  scene.scales = {1.0};
  scene.add_line(QLineF(-50, 100.5, 450, 100.5), Qt::yellow);
  const QRect whole(QPoint(0, 0), scene.size);
  frames.images.frame_for_repaint(view_at(1.0, 0, 0), whole);
  // A first move: its steps are each their slice's first, whatever they
  // cost; finding the cuts takes 3 ms, which the pace keeps.
  scene.crossing_ms = 3.0;
  bool done = false;
  ASSERT_TRUE(frames.in_a_slice([&] { done = frames.images.ready_frame(0, view_at(1.0, 7, 0)); }));
  EXPECT_GE(scene.crossing_finds, 1);
  ASSERT_TRUE(frames.ready(view_at(1.0, 7, 0)));
  // The next move's cuts, with 1.5 ms of the slice gone: 3 ms more would
  // run past its end.
  const int finds = scene.crossing_finds;
  ASSERT_TRUE(frames.in_a_slice([&] {
    while (frames.idle.slice_ms() < 1.5) {
    }
    done = frames.images.ready_frame(0, view_at(1.0, 14, 0));
  }));
  EXPECT_FALSE(done);
  EXPECT_EQ(scene.crossing_finds, finds) << "the step was not started";
  // A slice of its own does it.
  ASSERT_TRUE(frames.ready(view_at(1.0, 14, 0)));
  EXPECT_GT(scene.crossing_finds, finds);
  EXPECT_EQ(frames.frame(view_at(1.0, 14, 0)), scene.direct(view_at(1.0, 14, 0), frames.state));
}

TEST(KeptImages, AfterANotchTheDrawingsAndFramesNoNotchReachesGoASliceAtATime) {
  Frames frames;
  SmallScene& scene = frames.scene;
  fill(scene, 4);
  const QRect whole(QPoint(0, 0), scene.size);
  const auto view_of = [](double scale) { return view_at(scale, 0, 0); };
  scene.scales = {0.3, 0.1};
  frames.images.frame_for_repaint(view_of(0.1), whole);
  frames.images.frame_for_repaint(view_of(0.3), whole);
  // Three nodes whose drawings hold 7 MB each.
  const char slots[3] = {};
  const std::vector<const NodeLogic*> nodes{reinterpret_cast<const NodeLogic*>(&slots[0]),
                                            reinterpret_cast<const NodeLogic*>(&slots[1]),
                                            reinterpret_cast<const NodeLogic*>(&slots[2])};
  int listed = 0;
  std::vector<const NodeLogic*> forgotten;
  std::vector<double> kept;
  const auto slice = [&] {
    return frames.images.forget_old_drawings(
        [&] {
          ++listed;
          return nodes;
        },
        [&](const NodeLogic* node, const std::vector<double>& scales) -> qint64 {
          forgotten.push_back(node);
          kept = scales;
          return 7 << 20;
        });
  };

  // From 0.1 through 0.2 to 0.3: the scales kept are the view's, its next
  // notches' and the one left; the frame of 0.1 goes, that of 0.3 stays.
  EXPECT_TRUE(frames.images.note_scale(0.1));
  EXPECT_TRUE(frames.images.note_scale(0.2));
  EXPECT_TRUE(frames.images.note_scale(0.3));
  EXPECT_FALSE(frames.images.note_scale(0.3)) << "the same scale again";
  scene.scales = {0.3, 0.26, 0.345};
  // Outside an idle slice no time is left: a node a call.
  KeptImages::Forgetting done = slice();
  EXPECT_TRUE(done.left);
  EXPECT_FALSE(done.free_memory) << "a frame is left";
  EXPECT_FALSE(frames.images.has_whole_frame(view_of(0.1), whole));
  EXPECT_TRUE(frames.images.has_whole_frame(view_of(0.3), whole));
  EXPECT_EQ(kept, (std::vector<double>{0.3, 0.26, 0.345, 0.2}));
  done = slice();
  EXPECT_TRUE(done.left);
  EXPECT_FALSE(done.free_memory) << "14 MB are not enough to hand the heap's memory back";
  done = slice();
  EXPECT_FALSE(done.left);
  EXPECT_TRUE(done.free_memory) << "21 MB went";
  EXPECT_EQ(forgotten, (std::vector<const NodeLogic*>{nodes[2], nodes[1], nodes[0]})) << "each once";
  EXPECT_EQ(listed, 1);

  // A notch in the middle of a walk starts it again over the nodes then;
  // the bytes counted before it count on.
  forgotten.clear();
  frames.images.note_scale(0.5);
  scene.scales = {0.5, 0.43, 0.575};
  slice();
  frames.images.note_scale(1.0);
  scene.scales = {1.0, 0.87, 1.15};
  done = slice();
  EXPECT_EQ(listed, 3);
  EXPECT_EQ(kept, (std::vector<double>{1.0, 0.87, 1.15, 0.5}));
  EXPECT_TRUE(done.free_memory) << "in detail no frame is kept: the last went";
  EXPECT_FALSE(frames.images.has_whole_frame(view_of(0.3), whole));
  while (slice().left) {
  }
  EXPECT_EQ(forgotten.size(), 4u) << "one of the walk the notch cut short, then the whole of the next";
}

// The views a row of nodes is drawn ahead for: a pan's band around the view
// (what the view shows skipped) and the view after a notch.
std::vector<FrameHost::AheadTarget> row_targets() {
  return {{view_at(1.0, 0, 0), QRectF(0, 0, 800, 100), QRectF(150, 0, 200, 100), true, false},
          {view_at(1.15, -30, 0), QRectF(600, 0, 600, 100), QRectF(), false, true}};
}

TEST(KeptImages, NodeImagesDrawnAheadGoNearestEachViewsCentreFirstEachOnceAStepAtATime) {
  Frames frames;
  SmallScene& scene = frames.scene;
  // Twelve nodes along a row, 100 apart, each drawing most of a slice; the
  // fifth keeps no drawings. (Room for one more: a node is named by its
  // place.)
  scene.ahead.reserve(13);
  for (int i = 0; i < 12; ++i) scene.ahead.push_back({QRectF(100.0 * i + 10, 20, 60, 40), 3.0});
  scene.ahead[5].keeps = false;
  const std::vector<FrameHost::AheadTarget> targets = row_targets();
  const QRect viewport(0, 0, 400, 300);
  // Slices until the views are drawn.
  const auto until_drawn = [&] {
    bool done = false;
    while (!done) {
      ASSERT_LT(scene.slice, 100);
      ++scene.slice;
      ASSERT_TRUE(frames.in_a_slice([&] { done = frames.images.draw_nodes_ahead(targets, viewport); }));
    }
  };
  until_drawn();

  // What each view wants, nearest its centre first: the pan's band without
  // what the view shows, then the notch's view (which draws its own image
  // of the nodes the band drew too).
  std::vector<size_t> expected;
  for (const auto& target : targets) {
    std::vector<size_t> wanted;
    for (size_t i = 0; i < scene.ahead.size(); ++i)
      if (scene.ahead[i].keeps && scene.ahead[i].bounds.intersects(target.area) &&
          !scene.ahead[i].bounds.intersects(target.skipped))
        wanted.push_back(i);
    const QPointF centre = target.area.center();
    std::stable_sort(wanted.begin(), wanted.end(), [&](size_t a, size_t b) {
      return std::abs(scene.ahead[a].bounds.center().x() - centre.x()) <
             std::abs(scene.ahead[b].bounds.center().x() - centre.x());
    });
    expected.insert(expected.end(), wanted.begin(), wanted.end());
  }
  std::vector<size_t> got;
  std::set<int> slices_used;
  for (const auto& [node, slice] : scene.drawn_ahead) {
    got.push_back(node);
    EXPECT_TRUE(slices_used.insert(slice).second) << "a drawing as long as the last does not fit after it";
  }
  EXPECT_EQ(got, expected);

  // Drawn, nothing more; the list a slice stopped in holds while the
  // generation does: a node come since waits for the next.
  scene.drawn_ahead.clear();
  until_drawn();
  EXPECT_TRUE(scene.drawn_ahead.empty());
  scene.ahead.push_back({QRectF(10, 20, 60, 40), 0.0});
  until_drawn();
  EXPECT_TRUE(scene.drawn_ahead.empty()) << "the lists of this generation are drawn";
  ++scene.generation;
  until_drawn();
  ASSERT_EQ(scene.drawn_ahead.size(), 1u) << "looked up again, only the new node lacks its image";
  EXPECT_EQ(scene.drawn_ahead.front().first, 12u);
}

TEST(KeptImages, AViewThatLacksItemsGetsThemFirstAndNodesFromLowDetailDimAfterTheSlice) {
  Frames frames;
  SmallScene& scene = frames.scene;
  scene.ahead.reserve(7);
  // Every other node drawn from low detail; the first three lack items.
  for (int i = 0; i < 6; ++i) scene.ahead.push_back({QRectF(100.0 * i + 650, 20, 60, 40), 0.0, true, i % 2 == 0, i >= 3});
  const std::vector<FrameHost::AheadTarget> notch{row_targets()[1]};
  std::vector<int> made_by_slice;
  const auto until_drawn = [&] {
    bool done = false;
    while (!done) {
      ASSERT_LT(scene.slice, 50);
      ++scene.slice;
      const int taken = scene.changes_taken[1];
      ASSERT_TRUE(frames.in_a_slice([&] { done = frames.images.draw_nodes_ahead(notch, QRect(0, 0, 400, 300)); }));
      made_by_slice.push_back(scene.items_made);
      // The nodes drawn from low detail in this slice have their changes
      // taken once, after the drawings.
      const bool dimmed_now = std::any_of(scene.drawn_ahead.begin(), scene.drawn_ahead.end(), [&](const auto& drawn) {
        return drawn.second == scene.slice && scene.ahead[drawn.first].dimmed;
      });
      EXPECT_EQ(scene.changes_taken[1] - taken, dimmed_now ? 1 : 0) << "slice " << scene.slice;
    }
  };
  until_drawn();
  EXPECT_EQ(scene.items_made, 3);
  for (const auto& [node, slice] : scene.drawn_ahead)
    EXPECT_EQ(made_by_slice[size_t(slice - 1)], 3) << "node " << node << " drawn before its view had its items";
  EXPECT_EQ(scene.drawn_ahead.size(), scene.ahead.size());

  // A node whose item comes within a slice, after its view was drawn: the
  // view's nodes are looked up again and it is drawn.
  scene.drawn_ahead.clear();
  scene.ahead.push_back({QRectF(1000, 60, 50, 30), 0.0, true, false, false});
  until_drawn();
  ASSERT_EQ(scene.drawn_ahead.size(), 1u);
  EXPECT_EQ(scene.drawn_ahead.front().first, 6u);
}

}  // namespace
}  // namespace quorvel::ui
