// The canvas over a tab graph: items follow the model, zoom within its
// bounds, view state, palette selection wired and undone as one step, lookup
// and focus, records out, loading with version marks, deferred wire restore
// and its report.
#include "../ui_test_support.h"
#include "canvas_idle.h"
#include "ui/graph/grid_view.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGraphicsLinearLayout>
#include <QGraphicsWidget>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <map>
#include <cmath>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "core/variable_types/VariableType.h"
#include "foundation/data_manager.h"
#include "services/context_sensitive.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/variable_types/variable_type_editors.h"
#include "ui/palette/variable_menu.h"
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsSceneHoverEvent>
#include <QPointer>
#include <QMimeData>
#include <QDropEvent>
#include <QGraphicsWidget>

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

ordered_json definition(const std::string& type) { return quorvel::testing::catalogue_definition(type); }

// Runs the event loop until `done` holds (deferred work of 0 to 250 ms). The
// bound only keeps a broken build from hanging; the checks come after.
template <typename Done>
void process_until(Done done) {
  static_cast<void>(QTest::qWaitFor(done, 10000));
}

class GridViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    graph = workspace->add_new_tab("Main");
    view = std::make_unique<GridView>(nullptr, graph);
    view->resize(800, 600);
  }
  void TearDown() override {
    view.reset();
    workspace->close_all_tabs();
    graph.reset();
    workspace.reset();
  }
  // A wheel turn at the centre of the viewport (only its position matters).
  void wheel(int delta_y) {
    const QPointF at(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
    QWheelEvent event(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta_y), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &event);
  }

  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TabGraph> graph;
  std::unique_ptr<GridView> view;
};

TEST_F(GridViewTest, ShowsTheTabsBeginNodeOnItsScene) {
  ASSERT_EQ(graph->node_count(), 1u);
  auto begin = graph->get_all_nodes().front();
  QGraphicsItem* item = view->node_item(*begin);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->scene(), view->_scene());
  EXPECT_EQ(item->scenePos(), QPointF(0, 0));
  EXPECT_EQ(view->node_of_item(item), begin);
  EXPECT_EQ(view->_scene()->sceneRect(), QRectF(-8000, -8000, 16000, 16000));
  EXPECT_EQ(GridView::of_scene(view->_scene()), view.get());
}


// The hidden windows Qt makes for each of its layouts' style queries are
// not polished against the application's style sheet (tens of megabytes on
// a large tab when every node's layouts had them); a bare window that is
// shown still takes the sheet, and one that has children by the time its
// polish comes is polished at once.
TEST_F(GridViewTest, OnlyHiddenBareWindowsPutOffTheirPolish) {
  const QString sheet = qApp->styleSheet();
  qApp->setStyleSheet("QWidget { background-color: #123456; }");
  auto unpolished_windows = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      count += widget->metaObject() == &QWidget::staticMetaObject && !widget->testAttribute(Qt::WA_WState_Polished);
    return count;
  };
  const int before = unpolished_windows();
  // A layout of Qt's own, laid out, has made its window.
  auto* laid_out = new QGraphicsWidget();
  auto* layout = new QGraphicsLinearLayout();
  layout->addItem(new QGraphicsWidget());
  laid_out->setLayout(layout);
  view->_scene()->addItem(laid_out);
  layout->activate();
  QApplication::processEvents();
  EXPECT_GT(unpolished_windows(), before);
  delete laid_out;

  QWidget bare;
  QWidget holder;
  QWidget child(&holder);
  QApplication::processEvents();
  EXPECT_FALSE(bare.testAttribute(Qt::WA_WState_Polished));
  EXPECT_TRUE(holder.testAttribute(Qt::WA_WState_Polished));
  bare.resize(40, 40);
  bare.show();
  EXPECT_TRUE(bare.testAttribute(Qt::WA_WState_Polished));
  const QImage drawn = bare.grab().toImage();
  EXPECT_EQ(drawn.pixelColor(20, 20), QColor("#123456"));
  qApp->setStyleSheet(sheet);
}

// Far out a node's own items (header row, ports, fields) are skipped by
// making them transparent while the body is still painted; painted closer
// again, they get their own opacity back. An item leaving the node takes
// its opacity with it.
TEST_F(GridViewTest, FarOutANodeKeepsItsBodyAndSkipsItsContent) {
  auto node = view->create_node(definition("default.math.addition"), 300, 0);
  auto* item = dynamic_cast<NodeUI*>(view->node_item(*node));
  ASSERT_NE(item, nullptr);
  process_until([&] { return !item->size().isEmpty(); });
  const QList<QGraphicsItem*> children = item->childItems();
  ASSERT_GE(children.size(), 2);
  children.front()->setOpacity(0.5);

  auto render_at = [&](double zoom) {
    view->resetTransform();
    view->scale(zoom, zoom);
    view->centerOn(item->sceneBoundingRect().center());
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    view->render(&painter);
    return image;
  };
  const QImage far = render_at(0.2);
  EXPECT_TRUE(item->low_detail());
  for (QGraphicsItem* child : children) EXPECT_EQ(child->opacity(), 0.0);
  const QPoint body = view->mapFromScene(item->sceneBoundingRect().center());
  item->hide();
  const QImage empty = render_at(0.2);
  item->show();
  EXPECT_NE(far.pixel(body), empty.pixel(body));

  children[1]->setParentItem(nullptr);
  EXPECT_EQ(children[1]->opacity(), 1.0);
  children[1]->setParentItem(item);
  EXPECT_EQ(children[1]->opacity(), 0.0);

  render_at(1.0);
  EXPECT_FALSE(item->low_detail());
  EXPECT_EQ(children.front()->opacity(), 0.5);
  for (QGraphicsItem* child : children.mid(1)) EXPECT_EQ(child->opacity(), 1.0);
}

// A zoom across the low-detail scale puts every node near the view at that
// level at once, before anything is repainted (so a repaint skips their
// content from its first item on); a node far from the view is left as it
// is until the view comes near it; a node made while zoomed out starts at
// it, and zooming back in gives every child near the view its opacity back.
TEST_F(GridViewTest, AZoomSetsTheDetailOfTheNodesNearTheViewBeforeTheRepaint) {
  auto item_at = [&](double x) {
    auto node = view->create_node(definition("default.math.addition"), x, 0);
    return dynamic_cast<NodeUI*>(view->node_item(*node));
  };
  std::vector<NodeUI*> items{item_at(300), item_at(-200)};
  NodeUI* far = item_at(7000);
  for (NodeUI* item : items) ASSERT_NE(item, nullptr);
  ASSERT_NE(far, nullptr);
  auto all_children = [](NodeUI* item, double opacity) {
    for (QGraphicsItem* child : item->childItems())
      if (child->opacity() != opacity) return false;
    return !item->childItems().isEmpty();
  };
  view->set_view_state(0, 0, 0.1);
  process_until([&] { return view->zoom_level() == 0.1; });
  for (NodeUI* item : items) {
    EXPECT_TRUE(item->low_detail());
    EXPECT_TRUE(all_children(item, 0.0));
  }
  EXPECT_FALSE(far->low_detail()) << "a node far from the view is not touched";
  EXPECT_TRUE(all_children(far, 1.0));
  auto late = view->create_node(definition("default.math.addition"), 250, 300);
  auto* late_item = dynamic_cast<NodeUI*>(view->node_item(*late));
  ASSERT_NE(late_item, nullptr);
  EXPECT_TRUE(late_item->low_detail()) << "a node made while zoomed out";
  EXPECT_TRUE(all_children(late_item, 0.0));
  items.push_back(late_item);

  // The view goes to the far node, still zoomed out: it takes the level.
  view->set_view_state(7000, 0, 0.1);
  process_until([&] { return far->low_detail(); });
  EXPECT_TRUE(all_children(far, 0.0));

  view->set_view_state(0, 0, 1.0);
  process_until([&] { return view->zoom_level() == 1.0; });
  for (NodeUI* item : items) {
    EXPECT_FALSE(item->low_detail());
    EXPECT_TRUE(all_children(item, 1.0));
  }
  EXPECT_TRUE(far->low_detail()) << "left until the view comes near it";
  view->set_view_state(7000, 0, 1.0);
  process_until([&] { return !far->low_detail(); });
  EXPECT_TRUE(all_children(far, 1.0));
}

// ---- zoom, pan, view state ----------------------------------------------------

struct ZoomCase {
  const char* what;
  double start;
  int steps_in;   // wheel steps in (positive) or out (negative)
  double expected;
};

TEST_F(GridViewTest, WheelZoomStepsAndBounds) {
  const ZoomCase cases[] = {
      {"one step in", 1.0, 1, 1.15},
      {"one step out", 1.0, -1, 0.8695652173913044},
      {"nine steps in", 1.0, 9, std::pow(1.15, 9)},
      {"the tenth step in lands on the upper bound", 1.0, 10, 4.0},
      {"a step in at the upper bound stays there", 1.0, 11, 4.0},
      {"eighteen steps out", 1.0, -18, std::pow(0.8695652173913044, 18)},
      {"the nineteenth step out lands on the lower bound", 1.0, -19, 0.08},
      {"restored above the bound, a step out", 5.0, -1, 4.0},
      {"restored above the bound, a step in", 5.0, 1, 4.0},
      {"restored below the bound, a step out enlarges", 0.05, -1, 0.08},
      {"restored below the bound, a step in", 0.05, 1, 0.08},
  };
  for (const auto& c : cases) {
    view->resetTransform();
    view->scale(c.start, c.start);
    for (int i = 0; i < std::abs(c.steps_in); ++i) wheel(c.steps_in > 0 ? 120 : -120);
    EXPECT_NEAR(view->zoom_level(), c.expected, 1e-12) << c.what;
    EXPECT_DOUBLE_EQ(view->transform().m22(), view->transform().m11()) << c.what;
  }
}

TEST_F(GridViewTest, ZoomNeedsAWheelPositionAndCtrlWheelChangesNothing) {
  view->zoom_in();
  EXPECT_DOUBLE_EQ(view->zoom_level(), 1.0) << "no wheel event was ever delivered";

  const QPointF at(100, 100);
  QWheelEvent ctrl(at, view->viewport()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &ctrl);
  EXPECT_DOUBLE_EQ(view->zoom_level(), 1.0);
  EXPECT_TRUE(ctrl.isAccepted());

  wheel(0);  // a purely horizontal turn zooms in
  EXPECT_DOUBLE_EQ(view->zoom_level(), 1.15);
}

TEST_F(GridViewTest, PanMovesTheScrollBarsAgainstThePointer) {
  view->show();
  auto* h = view->horizontalScrollBar();
  auto* v = view->verticalScrollBar();
  h->setValue(0);
  v->setValue(0);
  view->pan_view(10, -5);
  EXPECT_EQ(h->value(), -10);
  EXPECT_EQ(v->value(), 5);
  // At the end of the range the scene grows: the view goes on.
  const QRectF scene = view->sceneRect();
  h->setValue(h->minimum());
  const int end = h->value();
  view->pan_view(10, 0);
  EXPECT_EQ(h->value(), end - 10);
  EXPECT_LT(view->sceneRect().left(), scene.left());
  EXPECT_TRUE(view->sceneRect().contains(scene));
}

TEST_F(GridViewTest, ViewStateRoundTripsThroughTheTabGraph) {
  view->show();
  view->set_view_state(100.0, 200.0, 0.5);
  EXPECT_DOUBLE_EQ(graph->view_state.zoom_level, 0.5) << "the pending state is the tab's state";
  process_until([&] { return !view->pending_view_state(); });
  ASSERT_FALSE(view->pending_view_state());
  ViewState state = view->get_view_state();
  EXPECT_DOUBLE_EQ(state.zoom_level, 0.5);
  EXPECT_NEAR(state.center_x, 100.0, 2.0 / 0.5);
  EXPECT_NEAR(state.center_y, 200.0, 2.0 / 0.5);

  // Saved with the project and handed back by a load: the canvas follows.
  json project = workspace->get_project_data(json::object());
  EXPECT_DOUBLE_EQ(project["grids"]["view_state"]["zoom_level"].get<double>(), 0.5);
  EXPECT_NEAR(project["grids"]["view_state"]["center_x"].get<double>(), 100.0, 4.0);
  graph->set_view_state(ViewState{-300.0, 50.0, 10.0});
  process_until([&] { return !view->pending_view_state(); });
  state = view->get_view_state();
  EXPECT_DOUBLE_EQ(state.zoom_level, 10.0) << "a restored zoom is not held to the bounds";
  EXPECT_NEAR(state.center_x, -300.0, 1.0);
  EXPECT_NEAR(state.center_y, 50.0, 1.0);
}

// Scrolling goes by whole pixels: a viewport of an odd size shows the origin
// half a pixel off. A canvas shown for the first time still holds the
// origin, so a project nobody moved saves the same view at any window size.
TEST_F(GridViewTest, ACanvasShownForTheFirstTimeHoldsTheOriginAtAnySize) {
  for (const QSize size : {QSize(800, 600), QSize(801, 601), QSize(803, 600)}) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    auto tab = workspace->add_new_tab("Shown " + std::to_string(size.width()));
    GridView shown(nullptr, tab);
    shown.resize(size);
    shown.show();
    ASSERT_TRUE(quorvel::testing::idle_work_done(shown));
    EXPECT_EQ(tab->view_state.center_x, 0.0);
    EXPECT_EQ(tab->view_state.center_y, 0.0);
    EXPECT_EQ(tab->view_state.zoom_level, 1.0);
    // A pan is the user's: held as the view then stands.
    shown.pan_view(-40, 0);
    EXPECT_NEAR(tab->view_state.center_x, 40.0, 0.5);
  }
}

TEST_F(GridViewTest, GridLinesOfAnExposedRectangle) {
  const GridView::GridLines lines = view->grid_lines_for(QRectF(QPointF(-13.7, 5.2), QPointF(101.0, 60.0)));
  auto xs = [](const QList<QLineF>& list) {
    std::vector<double> out;
    for (const auto& l : list)
      if (l.x1() == l.x2()) out.push_back(l.x1());
    return out;
  };
  auto ys = [](const QList<QLineF>& list) {
    std::vector<double> out;
    for (const auto& l : list)
      if (l.y1() == l.y2()) out.push_back(l.y1());
    return out;
  };
  EXPECT_EQ(xs(lines.minor), (std::vector<double>{-20, 20, 40, 60, 80}));
  EXPECT_EQ(xs(lines.major), (std::vector<double>{0, 100}));
  EXPECT_EQ(ys(lines.minor), (std::vector<double>{20, 40}));
  EXPECT_EQ(ys(lines.major), (std::vector<double>{0}));
  EXPECT_EQ(lines.major.front(), QLineF(0, 5.2, 0, 60.0)) << "vertical lines run over the exact exposed edges";
  EXPECT_EQ(xs(view->grid_lines_for(QRectF(QPointF(0, 0), QPointF(100.9, 10))).major), (std::vector<double>{0}))
      << "a right edge of 100.9 draws no line at 100";
  const auto negative = view->grid_lines_for(QRectF(QPointF(-201, 0), QPointF(-99, 1)));
  EXPECT_EQ(xs(negative.major), (std::vector<double>{-200, -100}));
}

// The largest difference of one colour channel between two images of one size.
int max_channel_difference(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int worst = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col) {
      const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
      worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  return worst;
}

// Each line of the grid drawn by QPainter over the whole view, with a margin
// around the viewport: Qt places a line that starts left of or above an
// image a 64th of a pixel otherwise.
QImage grid_drawn_directly(GridView& view) {
  constexpr int margin = 16;
  QImage image(view.viewport()->size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
  image.fill(view.viewport()->palette().color(view.viewport()->backgroundRole()));
  QPainter painter(&image);
  painter.setRenderHints(view.renderHints());
  const QTransform to_image = view.viewportTransform() * QTransform::fromTranslate(margin, margin);
  const QRectF seen = view.mapToScene(view.viewport()->rect()).boundingRect();
  painter.fillRect(to_image.mapRect(seen).toAlignedRect(), view.grid_background());
  painter.setTransform(to_image);
  const GridView::GridLines lines = view.grid_lines_for(seen);
  painter.setPen(view.grid_pen_light());
  painter.drawLines(lines.minor);
  painter.setPen(view.grid_pen_dark());
  painter.drawLines(lines.major);
  painter.end();
  return image.copy(QRect(QPoint(margin, margin), view.viewport()->size()));
}

// The shown canvas keeps its grid as images between repaints: what it shows
// equals the lines drawn directly over the viewport's own background (up to
// the rounding of one blend), at any zoom, also after scrolls, which draw it
// anew neither where a tile of it repeats (a period of whole pixels) nor
// where the last image is moved and only the newly exposed part drawn (or
// the band drawn around it while idle), through scroll bars and right-button
// drags alike; a
// zoom draws it anew, a repaint of an unchanged view reuses it, a hidden
// canvas lets it go.
TEST_F(GridViewTest, KeptGridImageShowsTheSameLinesAsDrawingThem) {
  for (QGraphicsItem* item : view->_scene()->items()) item->hide();
  view->show();
  auto shown = [&] { return view->viewport()->grab().toImage(); };
  auto drag = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &event);
  };
  // Each line drawn by QPainter over the whole view, with a margin around
  // the viewport: Qt places a line that starts left of or above an image a
  // 64th of a pixel otherwise.
  auto drawn_directly = [&] { return grid_drawn_directly(*view); };
  struct Case {
    double zoom;
    QPointF centre;
    bool tiled;
    // At 1 / 1.15 every 460 scene units a line falls on a pixel's edge in
    // exact arithmetic; the last bit of a double then picks one of two
    // neighbouring 64ths of a pixel for it, drawn directly as through the
    // images, at one place of the view or another.
    int apart = 2;
  };
  for (const Case& c : {Case{1.0, {3000.3, 2000.6}, true}, Case{0.1, {0, 0}, true}, Case{0.37, {-1234.5, 777.25}, true},
                        Case{2.5, {10, 10}, true}, Case{0.08, {100, -100}, true},
                        // 1 / 1.15: 23 periods span 2,000 pixels, a tile larger
                        // than the view.
                        Case{GridView::ZOOM_OUT_FACTOR, {-300.7, 450.2}, false, 5},
                        // No period of these spans whole pixels within a tile's size.
                        Case{GridView::ZOOM_OUT_FACTOR * GridView::ZOOM_OUT_FACTOR, {-300.7, 450.2}, false},
                        Case{1.15 * 1.15 * 1.15, {77.7, -12.1}, false},
                        // Where wheel notches from 1 land: 5, 16 and 18 notches out
                        // (the lines 2.1 and 1.6 pixels apart at the last two).
                        Case{std::pow(GridView::ZOOM_OUT_FACTOR, 5), {250.3, -90.6}, false},
                        Case{std::pow(GridView::ZOOM_OUT_FACTOR, 16), {-3100.2, 1700.7}, false},
                        Case{std::pow(GridView::ZOOM_OUT_FACTOR, 18), {40.5, 40.5}, false}}) {
    SCOPED_TRACE(c.zoom);
    view->resetTransform();
    view->scale(c.zoom, c.zoom);
    view->centerOn(c.centre);
    // (The layer of a scale readied while idle, as the last case's drags
    // leave the next notch's, is not drawn anew.)
    EXPECT_LE(max_channel_difference(shown(), drawn_directly()), c.apart);
    const int redraws = view->grid_layer().redraw_count() - 1;
    EXPECT_EQ(view->grid_layer().tiled(), c.tiled);
    EXPECT_LE(max_channel_difference(shown(), drawn_directly()), c.apart);
    EXPECT_EQ(view->grid_layer().redraw_count(), redraws + 1) << "an unchanged view reuses the image";
    for (const QPoint by : {QPoint(37, -21), QPoint(-5, 0), QPoint(0, 13), QPoint(-250, 160)}) {
      view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + by.x());
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + by.y());
      EXPECT_LE(max_channel_difference(shown(), drawn_directly()), c.apart) << by.x() << ", " << by.y();
    }
    EXPECT_EQ(view->grid_layer().redraw_count(), redraws + 1) << "a scrolled view does not draw it anew";
    // Right-button drags, the second after the band around the view was
    // drawn while the canvas was idle, the third back over it.
    for (const QPoint by : {QPoint(-200, 0), QPoint(-200, 0), QPoint(150, 120)}) {
      const int h = view->horizontalScrollBar()->value();
      const QPoint from = view->viewport()->rect().center();
      drag(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
      drag(QEvent::MouseMove, from + by, Qt::NoButton, Qt::RightButton);
      drag(QEvent::MouseButtonRelease, from + by, Qt::RightButton, Qt::NoButton);
      EXPECT_EQ(view->horizontalScrollBar()->value(), h - by.x());
      EXPECT_LE(max_channel_difference(shown(), drawn_directly()), c.apart) << "drag " << by.x() << ", " << by.y();
      for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    }
    EXPECT_EQ(view->grid_layer().redraw_count(), redraws + 1) << "a dragged view does not draw it anew";
  }
  view->hide();
  EXPECT_FALSE(view->grid_layer().has_layer());
}

// An item that counts what the scene asks of it.
class ProbeItem : public QGraphicsRectItem {
 public:
  using QGraphicsRectItem::QGraphicsRectItem;
  QRectF boundingRect() const override {
    ++asked;
    return QGraphicsRectItem::boundingRect();
  }
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override {
    ++entered;
    QGraphicsRectItem::hoverEnterEvent(event);
  }
  mutable int asked = 0;
  int entered = 0;
};

// The pointer's move Qt replays after a notch finds what is under it by
// looking at every item of the scene. A notch anchored at the pointer
// keeps the scene point under it, so nothing is replayed and no item out of
// view is looked at; a zoom anchored elsewhere (the keyboard's, at the last
// wheel turn) brings the pointer over another point, and what lies there
// is hovered.
TEST_F(GridViewTest, ANotchLooksAtNoItemOutOfViewAndAZoomElsewhereHoversWhatItBrings) {
  view->show();
  view->resize(800, 600);
  const QPoint centre(view->viewport()->width() / 2, view->viewport()->height() / 2);
  auto* far = new ProbeItem(QRectF(0, 0, 10, 10));
  far->setPos(50000, 50000);
  view->_scene()->addItem(far);
  QTest::mouseMove(view->viewport(), centre);
  ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
  far->asked = 0;
  wheel(-120);
  EXPECT_EQ(far->asked, 0) << "a notch at the pointer looked at an item out of view";
  ASSERT_NE(view->zoom_level(), 1.0);

  // The pointer away from where the wheel turned; the zoom in anchored
  // there brings it over `near`.
  const QPoint pointer = centre + QPoint(150, 100);
  QTest::mouseMove(view->viewport(), pointer);
  QCoreApplication::processEvents();
  const double scale = view->zoom_level() * GridView::ZOOM_IN_FACTOR;
  const QPointF anchor = view->mapToScene(centre);
  const QPointF comes = anchor + QPointF(pointer - centre) / scale;
  ASSERT_GT(QLineF(comes, view->mapToScene(pointer)).length() * scale, 20.0);
  auto* near = new ProbeItem(QRectF(-3, -3, 6, 6));
  near->setAcceptHoverEvents(true);
  near->setPos(comes);
  view->_scene()->addItem(near);
  view->zoom_in();
  EXPECT_DOUBLE_EQ(view->zoom_level(), scale);
  EXPECT_EQ(near->entered, 1) << "what the zoom brought under the pointer was not hovered";
}

// A wheel notch onto a scale whose grid was readied while the canvas was
// idle only blits it: nothing is drawn anew, and what shows is the grid
// drawn directly. Notches out and in, onto scales that tile and that do
// not, with the pointer where the wheel turns and elsewhere (the readied
// grid then moves by whole pixels).
TEST_F(GridViewTest, ANotchOntoAGridReadiedWhileIdleOnlyBlitsIt) {
  for (QGraphicsItem* item : view->_scene()->items()) item->hide();
  view->show();
  auto shown = [&] { return view->viewport()->grab().toImage(); };
  const QPoint centre = view->viewport()->rect().center();
  for (const QPoint pointer : {centre, QPoint(40, 30)}) {
    SCOPED_TRACE(pointer.x());
    QCursor::setPos(view->viewport()->mapToGlobal(pointer));
    ASSERT_EQ(view->viewport()->mapFromGlobal(QCursor::pos()), pointer);
    view->resetTransform();
    view->centerOn(QPointF(-300.7, 450.2));
    shown();
    for (const int delta : {-120, -120, -120, 120, 120, 120, 120}) {
      ASSERT_TRUE(quorvel::testing::idle_work_done(*view));
      const double before_scale = view->zoom_level();
      const int readied = view->ahead_grid_layer(delta > 0).redraw_count();
      wheel(delta);
      SCOPED_TRACE(view->zoom_level());
      ASSERT_NE(view->zoom_level(), before_scale);
      // Where the lines fall on a pixel's edge in exact arithmetic (as at
      // 1 / 1.15) the last bit picks one of two neighbouring 64ths of a pixel.
      EXPECT_LE(max_channel_difference(shown(), grid_drawn_directly(*view)), 5);
      EXPECT_EQ(view->grid_layer().redraw_count(), readied) << "the notch drew the grid anew";
    }
  }
}

// The grid ends at the view's right and bottom edges as its lines drawn over
// the view end there, wherever the view moves: the edges' pixels kept as it
// moves along them and drawn again where it moves across them, where a tile
// repeats and where the kept image moves, on either side of the scene's
// origin (a line less than a scene unit past an edge is left out on one
// side of it and drawn on the other). Pixel for pixel.
TEST_F(GridViewTest, TheKeptGridEndsAtTheViewsEdgesAsItsLinesDo) {
  for (QGraphicsItem* item : view->_scene()->items()) item->hide();
  view->show();
  const QSize pixels = view->viewport()->size();
  struct Case {
    const char* what;
    double zoom;
    // Where the scene's origin lies in the viewport.
    QPointF origin;
    std::vector<QPoint> scrolls;
  };
  const std::vector<QPoint> along_and_across = {{0, 150},  {0, -37}, {-200, 0}, {200, 0}, {170, -90},
                                                {-1, 0},   {0, 1},   {0, 0},    {-250, 160}};
  // The scene's origin placed so that a horizontal line lies a third of a
  // pixel below the view (drawn over it, it is left out, though it reaches
  // in): moved up into the view, the pixels it reaches are drawn again.
  const auto line_below = [&](double zoom) { return QPointF(400.5, pixels.height() + 0.3 - 200 * zoom); };
  const double two_out = std::pow(GridView::ZOOM_OUT_FACTOR, 2), sixteen_out = std::pow(GridView::ZOOM_OUT_FACTOR, 16);
  const Case cases[] = {
      // The bottom edge half a unit past the line at 200, the right one half
      // a unit past the line at 300; then at -100 and 0, 300 pixels (a tile)
      // on.
      {"tiled, across the origin", 1.0, QPointF(pixels.width() - 300.5, pixels.height() - 200.5),
       {{-300, -300}, {300, 300}, {-300, 0}, {0, -300}, {600, 600}}},
      {"two notches out", two_out, {400.5, 300.5}, along_and_across},
      {"two notches out, a line below the view", two_out, line_below(two_out), {{0, 37}, {0, 5}, {0, -42}}},
      {"five notches out", std::pow(GridView::ZOOM_OUT_FACTOR, 5), {123.5, 456.5}, along_and_across},
      {"sixteen notches out", sixteen_out, {400.5, 300.5}, along_and_across},
      {"sixteen notches out, a line below the view", sixteen_out, line_below(sixteen_out), {{0, 37}, {0, 5}}},
      {"three notches in", std::pow(GridView::ZOOM_IN_FACTOR, 3), {-77.5, 12.5}, along_and_across},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->show_view(QTransform(c.zoom, 0, 0, c.zoom, c.origin.x(), c.origin.y()));
    EXPECT_EQ(max_channel_difference(view->viewport()->grab().toImage(), grid_drawn_directly(*view)), 0);
    for (const QPoint by : c.scrolls) {
      view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + by.x());
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + by.y());
      EXPECT_EQ(max_channel_difference(view->viewport()->grab().toImage(), grid_drawn_directly(*view)), 0)
          << "scrolled by " << by.x() << ", " << by.y();
    }
  }
  view->hide();
}

// ---- palette selection and auto-connect ---------------------------------------------

// Chooses the row of `type` in an open palette, as Enter on that row does.
void choose(SearchableNodeMenu& menu, const std::string& type) {
  QListWidget* list = menu.node_list_widget();
  for (int row = 0; row < list->count(); ++row)
    if (const json* def = SearchableNodeMenu::definition_of(list->item(row)); def && def->value("type", "") == type) {
      list->setCurrentRow(row);
      menu._trigger_selection_from_list_item();
      return;
    }
  FAIL() << "the palette has no row for " << type;
}

// A palette opened from `port` with the wire the drag left on it.
SearchableNodeMenu* open_from_port(GridView& view, const std::shared_ptr<PortLogic>& port, QPointF at,
                                   QList<QPointF> bends = {}) {
  port->set_connection(true);  // the unfinished wire of the drag
  auto* menu = new SearchableNodeMenu(at.x(), at.y(), &view, true, port->parent_node()->node_type(),
                                      port->type_str(), std::make_shared<PortLogicSource>(port), bends);
  QObject::connect(menu, &SearchableNodeMenu::node_selected, &view, &GridView::create_node_from_menu_selection);
  return menu;
}

TEST_F(GridViewTest, PaletteChoiceFromADraggedWireIsOneWiredUndoStep) {
  auto begin = graph->get_all_nodes().front();
  auto exit = begin->get_main_exit_port();
  ASSERT_TRUE(exit);
  const int steps = workspace->stack().count();
  SearchableNodeMenu* menu = open_from_port(*view, exit, {300, 40}, {QPointF(150, 10), QPointF(200, 30)});
  EXPECT_EQ(view->searchable_node_menu(), menu) << "a palette registers with its canvas";
  choose(*menu, "default.debug.print");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ASSERT_EQ(graph->node_count(), 2u);
  auto printed = graph->get_all_nodes().back();
  EXPECT_EQ(printed->node_type(), "default.debug.print");
  EXPECT_EQ(QPointF(printed->x, printed->y), QPointF(300, 40));
  ASSERT_EQ(exit->connections().size(), 1u) << "the unfinished wire gave way to the new one";
  auto wire = exit->connections().front();
  EXPECT_EQ(wire->end_port(), printed->get_main_entry_port());
  EXPECT_EQ(wire->bend_points, (std::vector<QPointF>{QPointF(150, 10), QPointF(200, 30)}));
  EXPECT_NE(view->connection_item(*wire), nullptr);
  EXPECT_EQ(view->searchable_node_menu(), nullptr) << "the palette is forgotten once it closes";
  EXPECT_EQ(workspace->stack().count(), steps + 1);

  const int id = printed->id_in_grid;
  workspace->stack().undo();
  EXPECT_EQ(graph->node_count(), 1u);
  EXPECT_FALSE(exit->has_connections());
  int nodes_shown = 0, wires_shown = 0;
  for (QGraphicsItem* item : view->_scene()->items()) {
    nodes_shown += view->node_of_item(item) != nullptr;
    wires_shown += item->type() == grid_item_types::CONNECTION;
  }
  EXPECT_EQ(nodes_shown, 1) << "the node's item left the scene";
  EXPECT_EQ(wires_shown, 0) << "and so did its wire";
  workspace->stack().redo();
  ASSERT_TRUE(graph->find_node(id));
  EXPECT_NE(view->node_item(*graph->find_node(id)), nullptr);
}

TEST_F(GridViewTest, NothingToWireOrNoChoiceDropsOnlyTheUnfinishedWire) {
  auto begin = graph->get_all_nodes().front();
  auto exit = begin->get_main_exit_port();
  // The math nodes have no execution entry: nothing fits an execution wire.
  SearchableNodeMenu* menu = open_from_port(*view, exit, {200, 0});
  choose(*menu, "default.math.absolute");
  EXPECT_EQ(graph->node_count(), 2u);
  EXPECT_FALSE(exit->has_connections()) << "the dangling wire went, the node stands alone";

  // A finished wire stays when the next palette from that port closes unused.
  auto sum = view->create_node(definition("default.math.addition"), 0, 300);
  auto absolute = view->create_node(definition("default.math.absolute"), 300, 300);
  auto result = sum->get_output_by_name("result");
  auto finished = result->set_connection(true);
  finished->connect_ports(absolute->get_all_parameters().front());
  menu = open_from_port(*view, result, {200, 100});
  ASSERT_EQ(result->connections().size(), 2u);
  menu->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(result->connections().size(), 1u);
  EXPECT_EQ(result->connections().front(), finished);
  EXPECT_EQ(view->searchable_node_menu(), nullptr);
}

TEST_F(GridViewTest, DataOutputWiresTheFirstFittingInputAndTheExecutionChain) {
  auto call = view->create_node(definition("default.process.burnesval"), 0, 200);
  auto exit_code = call->get_output_by_name("Exit Code");
  ASSERT_TRUE(exit_code);
  SearchableNodeMenu* menu = open_from_port(*view, exit_code, {300, 200});
  choose(*menu, "default.containers.make");
  auto made = graph->get_all_nodes().back();
  ASSERT_EQ(made->node_type(), "default.containers.make");
  ASSERT_EQ(exit_code->connections().size(), 1u);
  EXPECT_EQ(exit_code->connections().front()->end_port(), made->get_all_parameters().front());
  auto call_exit = call->get_main_exit_port();
  ASSERT_EQ(call_exit->connections().size(), 1u) << "the source's free main exit runs into the new node";
  EXPECT_EQ(call_exit->connections().front()->end_port(), made->get_main_entry_port());

  workspace->stack().undo();
  EXPECT_FALSE(exit_code->has_connections());
  EXPECT_FALSE(call_exit->has_connections()) << "both wires go with the one step";
}

// ---- lookup and focus -------------------------------------------------------------------

TEST_F(GridViewTest, LookupFindsOnlyThisTabsNodesByIdNotBoxes) {
  auto printed = view->create_node(definition("default.debug.print"), 10, 10);
  auto box = view->create_comment_box("Notes", "#3f3f46", json{{"x", 0}, {"y", 0}, {"width", 50}, {"height", 50}});
  auto other_tab = workspace->add_new_tab("Other");
  auto elsewhere = other_tab->create_node(definition("default.debug.print"), 0, 0);

  EXPECT_EQ(view->get_node_by_id(printed->id_in_grid), printed);
  EXPECT_EQ(view->get_node_by_id(box->id_in_grid), nullptr) << "a comment box is no node";
  EXPECT_EQ(view->get_node_by_id(elsewhere->id_in_grid), nullptr) << "another tab's node";
  EXPECT_EQ(view->get_all_nodes().size(), 2u);
  EXPECT_NE(view->comment_box_item(*box), nullptr);
  EXPECT_EQ(view->comment_box_item(*box)->zValue(), -10);
}

TEST_F(GridViewTest, FocusSelectsCentresAndShiftsAboveTheErrorBanner) {
  view->show();
  auto printed = view->create_node(definition("default.debug.print"), 2500, -1800);
  QGraphicsItem* item = view->node_item(*printed);
  ASSERT_TRUE(item);
  EXPECT_FALSE(view->focus_on_node(987654)) << "an unknown id";

  ASSERT_TRUE(view->focus_on_node(printed->id_in_grid, false));
  EXPECT_FALSE(printed->error_state);
  process_until([&] { return item->isSelected(); });
  EXPECT_TRUE(item->isSelected());
  const QPointF plain = item->sceneBoundingRect().center();
  EXPECT_NEAR(view->get_view_state().center_x, plain.x(), 1.0);
  EXPECT_NEAR(view->get_view_state().center_y, plain.y(), 1.0);

  item->setSelected(false);
  ASSERT_TRUE(view->focus_on_node(printed->id_in_grid, true, std::string("Input 'ToPrint' is not connected")));
  EXPECT_TRUE(printed->error_state);
  EXPECT_EQ(printed->error_message, std::string("Input 'ToPrint' is not connected"));
  process_until([&] { return item->isSelected(); });
  const QFontMetrics fm(dynamic_cast<QGraphicsWidget*>(item)->font());
  const int width = std::max(200, static_cast<int>(item->boundingRect().width() - 24));
  const int text_height =
      fm.boundingRect(QRect(0, 0, width, 2000), Qt::TextWordWrap | Qt::AlignTop, "Input 'ToPrint' is not connected")
          .height();
  const QPointF expected = item->sceneBoundingRect().center() - QPointF(0, (10 + text_height + 12) * 0.5);
  EXPECT_EQ(view->focus_center_for(*printed), expected);
  EXPECT_NEAR(view->get_view_state().center_y, expected.y(), 1.0);
}

// What the canvas defers (a view state handed over and its re-centre, a
// focus, the wires' redraw) is work the tests and benchmarks wait on: the
// canvas counts it pending until it is done.
TEST_F(GridViewTest, IdleWorkPendingSeesEveryDeferralOfTheCanvas) {
  view->show();
  auto printed = view->create_node(definition("default.debug.print"), 2500, -1800);
  QGraphicsItem* item = view->node_item(*printed);
  ASSERT_TRUE(item);
  ASSERT_TRUE(testing::idle_work_done(*view));
  struct Case {
    const char* what;
    std::function<void()> defer;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"view state", [&] { view->set_view_state(-400.0, 300.0, 0.75); },
       [&] {
         const ViewState state = view->get_view_state();
         return !view->pending_view_state() && std::abs(state.center_x + 400.0) < 2.0 &&
                std::abs(state.center_y - 300.0) < 2.0;
       }},
      {"focus", [&] { ASSERT_TRUE(view->focus_on_node(printed->id_in_grid, false)); },
       [&] { return item->isSelected(); }},
      {"wire redraw",
       [&] {
         view->_schedule_connection_update(printed->get_main_entry_port()
                                               ? std::vector<std::shared_ptr<Connection>>{Connection::create(
                                                     printed->get_main_entry_port())}
                                               : std::vector<std::shared_ptr<Connection>>{});
       },
       [&] { return !view->connection_update_scheduled() && view->pending_connection_update_count() == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    item->setSelected(false);
    c.defer();
    EXPECT_TRUE(view->idle_work_pending());
    EXPECT_FALSE(c.done());
    process_until([&] { return !view->idle_work_pending(); });
    EXPECT_TRUE(c.done());
  }
}

// ---- records -----------------------------------------------------------------------------

TEST_F(GridViewTest, NodeRecordsKeepTheDefinitionOrderAndTheItemsPosition) {
  auto printed = view->create_node(definition("default.debug.print"), 120, 40);
  view->node_item(*printed)->setPos(130, -7.5);  // dragged on the canvas
  const json records = view->get_nodes_json();
  ASSERT_EQ(records.size(), 2u);
  const json& record = records[1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto& [key, value] : printed->node_definition().items())
    if (key != "node_visuals" && key != "description" && key != "tooltip") expected.push_back(key);
  expected.push_back("position");
  expected.push_back("id_in_grid");
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(record["position"]["x"].is_number_float());
  EXPECT_EQ(record["position"], (json{{"x", 130.0}, {"y", -7.5}}));
  EXPECT_EQ(record["id_in_grid"], printed->id_in_grid);
  EXPECT_EQ(view->get_connections_json(), json::array());
}

// ---- loading --------------------------------------------------------------------------------

struct VersionCase {
  const char* stored;   // nullptr: the record has no package_version
  const char* current;  // the catalogue's package_version
  bool outdated;
};

TEST_F(GridViewTest, LoadingMarksOutdatedPackagesByPep440) {
  const VersionCase cases[] = {
      {"1.2", "1.10", true},     {"1.0", "1.0.0", false},  {"2.0", "1.9", false},
      {nullptr, "1.0", false},   {"1.0rc1", "1.0", true},  {"1.0", "1.0.post1", true},
      {"1.0", "1.0", false},
  };
  auto catalogue = DataManager::get_data(data_keys::NODES);
  json* fresh = nullptr;
  for (auto& d : (*catalogue)["nodes"])
    if (d.value("type", "") == "default.debug.print") fresh = &d;
  ASSERT_TRUE(fresh);
  const json saved_definition = *fresh;
  for (const auto& c : cases) {
    (*fresh)["package_version"] = c.current;
    json record = saved_definition;
    if (c.stored) record["package_version"] = c.stored;
    record["position"] = {{"x", 5.0}, {"y", 6.0}};
    record["id_in_grid"] = 40;
    view->load_nodes_from_json(json::array({record}));
    auto node = view->get_node_by_id(40);
    ASSERT_TRUE(node) << (c.stored ? c.stored : "none") << " -> " << c.current;
    EXPECT_EQ(node->node_definition().contains("_outdated_version_warning"), c.outdated)
        << (c.stored ? c.stored : "none") << " -> " << c.current;
    EXPECT_EQ(node->error_state, c.outdated);
    EXPECT_NE(view->node_item(*node), nullptr);
  }
  *fresh = saved_definition;
}

TEST_F(GridViewTest, AMalformedOrUnknownRecordCostsOnlyItself) {
  json good = definition("default.debug.print");
  good["position"] = {{"x", 0.0}, {"y", 0.0}};
  good["id_in_grid"] = 7;
  json no_position = good;
  no_position.erase("position");
  no_position["id_in_grid"] = 8;
  json bad_version = good;
  bad_version["id_in_grid"] = 9;
  json missing = good;
  missing["type"] = "plugins.gone.thing";
  missing["id_in_grid"] = 10;
  auto catalogue = DataManager::get_data(data_keys::NODES);
  for (auto& d : (*catalogue)["nodes"])
    if (d.value("type", "") == "default.debug.print") d["package_version"] = "1.0";
  bad_version["package_version"] = "not a version";

  view->load_nodes_from_json(json::array({no_position, bad_version, good, missing}));
  for (auto& d : (*catalogue)["nodes"])
    if (d.value("type", "") == "default.debug.print") d.erase("package_version");

  EXPECT_EQ(view->get_node_by_id(8), nullptr);
  EXPECT_EQ(view->get_node_by_id(9), nullptr);
  ASSERT_TRUE(view->get_node_by_id(7));
  auto gone = view->get_node_by_id(10);
  ASSERT_TRUE(gone) << "a node whose package is missing is shown";
  EXPECT_EQ(gone->error_message, std::string("Missing package definition: gone"));
  EXPECT_NE(view->node_item(*gone), nullptr);
  EXPECT_EQ(view->get_all_nodes().size(), 2u) << "the Begin node of the new tab went with the clearing";
}

TEST_F(GridViewTest, DeferredRestoreWiresAndReportsTheBrokenOnes) {
  std::vector<json> reports;
  GridView::set_broken_connections_report([&](GridView&, const json& broken) { reports.push_back(broken); });
  json begin = DataManager::get_data("mandatory_nodes")->at("nodes").at(2);
  begin["position"] = {{"x", 0.0}, {"y", 0.0}};
  begin["id_in_grid"] = 1;
  json printed = definition("default.debug.print");
  printed["position"] = {{"x", 300.0}, {"y", 0.0}};
  printed["id_in_grid"] = 2;
  view->load_nodes_from_json(json::array({begin, printed}));
  auto exit_port = view->get_node_by_id(1)->get_main_exit_port();
  auto entry_port = view->get_node_by_id(2)->get_main_entry_port();
  auto end = [](int node, int port) { return json{{"node_id", node}, {"port_id", port}}; };
  const json wires = json::array({
      {{"type", "execution"}, {"start_port", end(1, exit_port->port_id)}, {"end_port", end(2, entry_port->port_id)},
       {"intermediate_points", json::array({{{"x", 100.0}, {"y", 20.0}}})}},
      {{"type", "execution"}, {"start_port", end(1, exit_port->port_id)}, {"end_port", end(99, 0)},
       {"intermediate_points", json::array()}},
      {{"type", "execution"}, {"start_port", end(1, 77)}, {"end_port", end(2, entry_port->port_id)},
       {"intermediate_points", json::array()}},
      {{"type", "execution"}, {"start_port", nullptr}, {"end_port", end(2, 0)}, {"intermediate_points", json::array()}},
      {{"start_port", end(1, exit_port->port_id)}},
  });
  view->load_connections_from_json(wires);
  EXPECT_FALSE(exit_port->has_connections()) << "nothing is restored during the call";
  process_until([&] { return !reports.empty(); });
  GridView::set_broken_connections_report({});

  ASSERT_EQ(exit_port->connections().size(), 1u);
  auto wire = exit_port->connections().front();
  EXPECT_EQ(wire->end_port(), entry_port);
  EXPECT_EQ(wire->bend_points, (std::vector<QPointF>{QPointF(100, 20)}));
  EXPECT_NE(view->connection_item(*wire), nullptr);
  ASSERT_EQ(reports.size(), 1u) << "one report for the tab";
  const json& broken = reports.front();
  ASSERT_EQ(broken.size(), 2u) << broken.dump();
  // A missing node is named by the id the record holds, each end with its
  // port; each end's node id comes along.
  EXPECT_EQ(broken[0], (json{{"start_node", "BEGIN"}, {"end_node", "node 99"}, {"start_node_id", 1},
                             {"end_node_id", 99}, {"start_port", "exit"}, {"end_port", "port 0"}}));
  EXPECT_EQ(broken[1]["type"], "missing_port");
  EXPECT_EQ(broken[1]["start_node_id"], 1);
  EXPECT_EQ(broken[1]["end_node_id"], 2);
  EXPECT_EQ(broken[1]["is_update"], false);
  EXPECT_FALSE(workspace->loading_state());
}

// What a canvas shows of its nodes and wires once it has settled.
struct CanvasState {
  struct Port {
    QRectF rect;  // in scene coordinates
    bool has_editor = false;
    bool editor_visible = false;
    bool editor_read_only = false;
    bool operator==(const Port&) const = default;
  };
  struct Node {
    QPointF pos;
    QSizeF size;
    std::vector<Port> ports;
    bool operator==(const Node&) const = default;
  };
  std::map<NodeId, Node> nodes;
  // By start node, start port, end node, end port.
  std::map<std::array<NodeId, 4>, QPainterPath> wires;
};

CanvasState settled_state(GridView& view) {
  // The batched wire redraw and the wires that wait for their nodes.
  EXPECT_TRUE(quorvel::testing::idle_work_done(view));
  CanvasState state;
  for (const auto& node : view.get_all_nodes()) {
    auto* item = dynamic_cast<QGraphicsWidget*>(view.node_item(*node));
    if (!item) continue;
    CanvasState::Node record{item->scenePos(), item->size(), {}};
    const PortCategories& ports = node->ports();
    for (const auto* list : {&ports.entry, &ports.exit, &ports.parameters, &ports.outputs})
      for (const auto& port : *list) {
        CanvasState::Port shown;
        if (QGraphicsWidget* port_item = item_of(*port)) {
          shown.rect = port_item->mapRectToScene(port_item->boundingRect());
          if (auto* editor = dynamic_cast<PortUI*>(port_item) ? dynamic_cast<PortUI*>(port_item)->editor_widget()
                                                              : nullptr) {
            shown.has_editor = true;
            shown.editor_visible = editor->isVisible();
            shown.editor_read_only = editor->read_only();
          }
        }
        record.ports.push_back(shown);
      }
    state.nodes[node->id_in_grid] = record;
  }
  for (const auto& wire : view.graph()->connections()) {
    auto* item = dynamic_cast<QGraphicsPathItem*>(view.connection_item(*wire));
    if (!item) continue;
    auto start = wire->start_port();
    auto end = wire->end_port();
    state.wires[{start->parent_node()->id_in_grid, start->port_id, end->parent_node()->id_in_grid, end->port_id}] =
        item->path();
  }
  return state;
}

TEST_F(GridViewTest, RestoredWiresLeaveTheItemsAsWiringThemOneByOneDoes) {
  install_variable_type_editors();  // the in-node editors the editor has
  // Node 3 takes two wires on its inputs, node 1 starts two, the last wire
  // bends, and an execution wire joins two nodes whose inputs stay free.
  auto record = [](const std::string& type, int id, double x, double y) {
    json node = definition(type);
    node["position"] = {{"x", x}, {"y", y}};
    node["id_in_grid"] = id;
    return node;
  };
  const json nodes = json::array({record("default.math.addition", 1, 0, 0),
                                  record("default.math.addition", 2, 250, -80),
                                  record("default.math.addition", 3, 500, 60),
                                  record("default.math.addition", 4, 800, 0),
                                  record("default.debug.print", 5, 0, 300),
                                  record("default.debug.print", 6, 300, 300)});
  struct Wire {
    int start_node, start_port, end_node, end_port;
    std::vector<QPointF> bends;
  };
  const std::vector<Wire> table = {{1, 3, 2, 1, {}},
                                   {1, 3, 3, 2, {}},
                                   {2, 3, 3, 1, {}},
                                   {3, 3, 4, 1, {QPointF(700, 300), QPointF(720, -40)}}};

  // Restored by the canvas from the records.
  view->load_nodes_from_json(nodes);
  json records = json::array();
  auto end_of = [](int node, int port) { return json{{"node_id", node}, {"port_id", port}}; };
  for (const auto& wire : table) {
    json points = json::array();
    for (const QPointF& p : wire.bends) points.push_back({{"x", p.x()}, {"y", p.y()}});
    records.push_back({{"type", "float"},
                       {"start_port", end_of(wire.start_node, wire.start_port)},
                       {"end_port", end_of(wire.end_node, wire.end_port)},
                       {"intermediate_points", points}});
  }
  auto exit5 = view->get_node_by_id(5)->get_main_exit_port();
  auto entry6 = view->get_node_by_id(6)->get_main_entry_port();
  records.push_back({{"type", "execution"},
                     {"start_port", end_of(5, exit5->port_id)},
                     {"end_port", end_of(6, entry6->port_id)},
                     {"intermediate_points", json::array()}});
  view->load_connections_from_json(records);
  process_until([&] { return !graph->has_pending_connections() && graph->connections().size() == 5; });
  const CanvasState restored = settled_state(*view);

  // The same wires made one at a time through the port models, on a canvas
  // of its own.
  auto other_graph = workspace->add_new_tab("Other");
  GridView other(nullptr, other_graph);
  other.resize(800, 600);
  other.load_nodes_from_json(nodes);
  auto port = [&](int node, int id) {
    return std::get<std::shared_ptr<PortLogic>>(*other.get_node_by_id(node)->get_port_by_id(id));
  };
  auto wire_up = [](const std::shared_ptr<PortLogic>& start, const std::shared_ptr<PortLogic>& end,
                    const std::vector<QPointF>& bends) {
    auto connection = start->set_connection(true);
    connection->connect_ports(end, true);
    for (const QPointF& p : bends) connection->bend_points.push_back(p);
    connection->update_path();
  };
  for (const auto& wire : table)
    wire_up(port(wire.start_node, wire.start_port), port(wire.end_node, wire.end_port), wire.bends);
  wire_up(other.get_node_by_id(5)->get_main_exit_port(), other.get_node_by_id(6)->get_main_entry_port(), {});
  const CanvasState one_by_one = settled_state(other);

  ASSERT_EQ(restored.nodes.size(), 6u);
  ASSERT_EQ(restored.wires.size(), 5u);
  auto third = restored.nodes.at(3).ports;
  ASSERT_TRUE(std::any_of(third.begin(), third.end(), [](const auto& p) { return p.has_editor && !p.editor_visible; }))
      << "the wired inputs hide their editors";
  for (const auto& [id, node] : one_by_one.nodes) {
    ASSERT_TRUE(restored.nodes.count(id)) << "node " << id;
    const auto& other_node = restored.nodes.at(id);
    EXPECT_EQ(other_node.pos, node.pos) << "node " << id;
    EXPECT_EQ(other_node.size, node.size) << "node " << id;
    ASSERT_EQ(other_node.ports.size(), node.ports.size()) << "node " << id;
    for (size_t i = 0; i < node.ports.size(); ++i) {
      EXPECT_EQ(other_node.ports[i].rect, node.ports[i].rect) << "node " << id << " port " << i;
      EXPECT_EQ(other_node.ports[i].has_editor, node.ports[i].has_editor) << "node " << id << " port " << i;
      EXPECT_EQ(other_node.ports[i].editor_visible, node.ports[i].editor_visible) << "node " << id << " port " << i;
      EXPECT_EQ(other_node.ports[i].editor_read_only, node.ports[i].editor_read_only)
          << "node " << id << " port " << i;
    }
  }
  ASSERT_EQ(one_by_one.wires.size(), restored.wires.size());
  for (const auto& [ends, path] : one_by_one.wires) {
    ASSERT_TRUE(restored.wires.count(ends));
    EXPECT_EQ(restored.wires.at(ends), path) << "wire " << ends[0] << ":" << ends[1] << " -> " << ends[2] << ":"
                                             << ends[3];
  }
}

// ---- comment boxes and variable nodes ------------------------------------------------------

TEST_F(GridViewTest, CommentBoxAroundTheSelectionIsOneUndoStep) {
  auto printed = view->create_node(definition("default.debug.print"), 100, 50);
  QGraphicsItem* item = view->node_item(*printed);
  item->setSelected(true);
  const QRectF r = item->sceneBoundingRect();
  const int steps = workspace->stack().count();
  view->create_comment_box_from_selection();
  ASSERT_EQ(view->comment_boxes().size(), 1u);
  auto box = view->comment_boxes().front();
  EXPECT_EQ(box->rect, (json{{"x", r.left() - 40},
                             {"y", r.top() - 70},
                             {"width", r.width() + 80},
                             {"height", r.height() + 110}}));
  EXPECT_FALSE(item->isSelected());
  ASSERT_NE(view->comment_box_item(*box), nullptr);
  EXPECT_TRUE(view->comment_box_item(*box)->isSelected());
  EXPECT_EQ(workspace->stack().count(), steps + 1);
  const int id = box->id_in_grid;

  workspace->stack().undo();
  EXPECT_TRUE(view->comment_boxes().empty());
  for (QGraphicsItem* left : view->_scene()->items()) EXPECT_NE(left->type(), grid_item_types::COMMENT_BOX);
  workspace->stack().redo();
  ASSERT_EQ(view->comment_boxes().size(), 1u);
  EXPECT_EQ(view->comment_boxes().front()->id_in_grid, id);
  EXPECT_NE(view->comment_box_item(*view->comment_boxes().front()), nullptr);

  view->_scene()->clearSelection();
  view->comment_box_item(*view->comment_boxes().front())->setSelected(true);
  view->create_comment_box_from_selection();
  EXPECT_EQ(view->comment_boxes().size(), 1u) << "a selection of boxes makes no box";
  EXPECT_EQ(workspace->stack().count(), steps + 1);
}

// Boxes of records get their items where the view comes near them, at any
// zoom, and stack as they would had every item been made at once.
TEST_F(GridViewTest, CommentRecordsGetTheirItemsWhereTheViewIs) {
  json records = json::array();
  // 2,000 boxes in rows of 40, 360 apart across the scene (which reaches
  // 8,000 each way); the first two overlap.
  for (int i = 0; i < 2000; ++i)
    records.push_back({{"id_in_grid", 100 + i},
                       {"title", "Box " + std::to_string(i)},
                       {"color", "#3f3f46"},
                       {"rect", {{"x", -7000 + 360 * (i % 40) + (i == 1 ? -160 : 0)}, {"y", -7000 + 280 * (i / 40)},
                                 {"width", 300}, {"height", 200}}}});
  view->show();
  auto look_at = [&](double x, double y, double zoom) {
    view->resetTransform();
    view->scale(zoom, zoom);
    view->centerOn(x, y);
    view->viewport()->repaint();
  };
  look_at(7000, 7000, 1.0);
  view->load_comments_from_json(records);
  const auto& boxes = view->comment_boxes();
  ASSERT_EQ(boxes.size(), 2000u);
  EXPECT_LT(view->comment_box_item_count(), 100u) << "only the boxes near the view";
  EXPECT_FALSE(view->has_comment_box_item(*boxes[0]));
  // The box made second overlaps the first: it lies on top, as in a build of
  // every item at once, though its item came first.
  ASSERT_NE(view->comment_box_item(*boxes[1]), nullptr);
  look_at(-6850, -6900, 1.0);
  EXPECT_TRUE(view->has_comment_box_item(*boxes[0]));
  EXPECT_FALSE(view->has_comment_box_item(*boxes[1020])) << "a box far from both views";
  const auto top = view->_scene()->items(QPointF(-6750, -6990));
  const auto first = std::find(top.begin(), top.end(), view->comment_box_item(*boxes[0]));
  const auto second = std::find(top.begin(), top.end(), view->comment_box_item(*boxes[1]));
  ASSERT_TRUE(first != top.end() && second != top.end());
  EXPECT_LT(second - top.begin(), first - top.begin());

  // Panned far away, the boxes there get theirs before they show.
  look_at(350, 100, 1.0);
  EXPECT_TRUE(view->has_comment_box_item(*boxes[1020]));
  // Far out, every box in view has its item.
  look_at(0, 0, GridView::MIN_ZOOM);
  const QRectF seen = view->mapToScene(view->viewport()->rect()).boundingRect();
  size_t shown = 0;
  for (const auto& box : boxes) {
    const QRectF area(box->rect["x"].get<double>(), box->rect["y"].get<double>(), 300, 200);
    if (!seen.intersects(area)) continue;
    ++shown;
    EXPECT_TRUE(view->has_comment_box_item(*box)) << box->title;
  }
  EXPECT_GT(shown, 200u);
  // An item asked for is made; one of a box gone goes with it.
  EXPECT_NE(view->comment_box_item(*boxes[1000]), nullptr);
  auto gone = boxes[1000];
  view->remove_comment_box(gone);
  EXPECT_FALSE(view->has_comment_box_item(*gone));
  EXPECT_EQ(view->comment_box_of_item(view->comment_box_item(*boxes[1998])), boxes[1998]);
}

TEST_F(GridViewTest, GetSetMenuOpensAtTheDropPointAndClosesOnAChoice) {
  view->trigger_add_var_menu_batch(10.7, 20.2);
  QPointer<VariableMenu> first = view->variable_menu();
  ASSERT_TRUE(first);
  EXPECT_EQ(QPointF(first->initial_scene_pos_x(), first->initial_scene_pos_y()), view->mapToScene(QPoint(10, 20)));
  view->trigger_add_var_menu_batch(50, 60);
  EXPECT_TRUE(!first || !first->isVisible()) << "a second drop closes the first menu";
  ASSERT_TRUE(view->variable_menu());
  QTest::keyClick(view->variable_menu()->option_list_widget(), Qt::Key_S);
  EXPECT_EQ(view->variable_menu(), nullptr);
}

TEST_F(GridViewTest, VariableNodesAreIndexedAndRenamedOnTheCanvas) {
  auto get = view->create_variable_node(true, 0, 0, std::string("count"), std::string("int"));
  auto set = view->create_variable_node(false, 0, 100, std::string("count"), std::string("int"));
  ASSERT_EQ(view->variable_nodes().size(), 1u);
  EXPECT_EQ(view->variable_nodes().front().second, (std::vector<std::shared_ptr<NodeLogic>>{get, set}));
  EXPECT_NE(view->node_item(*get), nullptr);
  view->update_variable_names("count", "total");
  EXPECT_EQ(view->variable_nodes().front().first, "total");
  EXPECT_TRUE(get->get_output_by_name("total"));
  EXPECT_TRUE(set->get_parameter_by_name("total"));
  EXPECT_THROW(view->create_variable_node(true, 0, 0, std::nullopt, std::string("int")), std::invalid_argument);
}

// A wire item that counts its redraws.
class CountingWire : public QGraphicsPathItem, public ConnectionView {
 public:
  CountingWire(const std::shared_ptr<Connection>& connection, std::shared_ptr<int> redraws)
      : connection_(connection), redraws_(std::move(redraws)) {
    connection->set_view(this);
  }
  ~CountingWire() override {
    if (auto c = connection_.lock(); c && c->view() == this) c->set_view(nullptr);
  }
  void update_path() override { ++*redraws_; }
  void change_type(const std::string&) override {}
  void remove_from_scene() override {
    if (scene()) scene()->removeItem(this);
    delete this;
  }

 private:
  std::weak_ptr<Connection> connection_;
  std::shared_ptr<int> redraws_;
};

TEST_F(GridViewTest, WiresQueuedManyTimesAreRedrawnOnceInOnePass) {
  auto redraws = std::make_shared<int>(0);
  GridView::set_connection_item_maker([redraws](GridView&, const std::shared_ptr<Connection>& connection) {
    return new CountingWire(connection, redraws);
  });
  auto sum = view->create_node(definition("default.math.addition"), 0, 300);
  auto absolute = view->create_node(definition("default.math.absolute"), 300, 300);
  auto wire = sum->get_output_by_name("result")->set_connection(true);
  wire->connect_ports(absolute->get_all_parameters().front());
  GridView::set_connection_item_maker({});
  ASSERT_TRUE(dynamic_cast<CountingWire*>(view->connection_item(*wire)));

  // Both nodes of a dragged selection move, twice, within one event.
  *redraws = 0;
  for (double x : {10.0, 20.0}) {
    view->node_item(*sum)->setPos(x, 300);
    view->node_item(*absolute)->setPos(300 + x, 300);
  }
  EXPECT_EQ(*redraws, 0) << "nothing is redrawn before the pass";
  EXPECT_TRUE(view->connection_update_scheduled());
  EXPECT_EQ(view->pending_connection_update_count(), 1u);
  process_until([&] { return !view->connection_update_scheduled(); });
  EXPECT_EQ(*redraws, 1);
  EXPECT_EQ(view->pending_connection_update_count(), 0u);

  // A wire gone before the pass is not touched; the pass still runs.
  view->_schedule_connection_update({wire});
  wire->break_now();
  wire.reset();
  *redraws = 0;
  process_until([&] { return !view->connection_update_scheduled(); });
  EXPECT_FALSE(view->connection_update_scheduled());
  EXPECT_EQ(*redraws, 0);
}

TEST_F(GridViewTest, CreateVariableRowMakesTheVariableAndItsWiredSetNode) {
  auto sum = view->create_node(definition("default.math.addition"), 0, 300);
  auto result = sum->get_output_by_name("result");
  {
    py::gil_scoped_acquire gil;
    workspace->variables().add_variable(variable_type_factory().create("float", "single"), "result");
  }
  SearchableNodeMenu* menu = open_from_port(*view, result, {250, 300});
  QListWidget* list = menu->node_list_widget();
  int row = 0;
  while (row < list->count() && list->item(row)->data(Qt::UserRole).toString() != SearchableNodeMenu::CREATE_VARIABLE)
    ++row;
  ASSERT_LT(row, list->count());
  list->setCurrentRow(row);
  menu->_trigger_selection_from_list_item();

  auto variable = workspace->variables().get_variable_by_name("result_0");
  ASSERT_TRUE(variable) << "the taken name moves on to result_0";
  EXPECT_EQ(variable->var_type()->get_type_str(), "float");
  auto set = graph->get_all_nodes().back();
  EXPECT_EQ(set->node_type(), "default.mandatory.set");
  ASSERT_EQ(result->connections().size(), 1u);
  EXPECT_EQ(result->connections().front()->end_port(), set->get_parameter_by_name("result_0"));
  ASSERT_TRUE(view->variable_nodes().size() >= 1);
  EXPECT_EQ(view->variable_nodes().back().first, "result_0");
}

}  // namespace
}  // namespace quorvel::ui
