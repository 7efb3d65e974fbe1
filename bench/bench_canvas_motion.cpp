// The canvas as a user moves it: the real main window with the editor's
// look, a 5,000-node, 5,000-wire tab of ten node types, moved with real
// right-button drags and wheel notches sent to the canvas's viewport. Each
// figure is the time from the event to the end of the repaint it causes,
// beside a floor: a plain QPainter drawing of what that viewport then shows,
// as its detail level shows it (bodies, header bands, titles, ports, labels,
// editors and wires in detail; bodies, header bands and straight wires in
// low detail), over the grid blitted from an image.
//
// Prints one line per sample: "sample <figure> <ms> <floor ms> <grid ms>"
// (the grid: what that repaint spent on it); bench/figures.py pools the
// samples of several runs.

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPathItem>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_projects.h"
#include "core/connection.h"
#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/painters/level_of_detail.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/quorvel_application.h"

namespace {

using quorvel::ordered_json;
using quorvel::ui::GridView;

constexpr int kNodes = 5000;

// Notes the viewport's paint events.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    QThread::msleep(2);
  }
}

// ---- the floor -----------------------------------------------------------------------

struct Text {
  QRectF rect;
  int flags;
  QString text;
  QFont font;
};

struct FloorScene {
  QTransform transform;
  QSize size;
  QColor background;
  QPixmap grid_tile;
  QPointF grid_origin;
  std::vector<QRectF> bodies;
  std::vector<QRectF> headers;
  std::vector<std::pair<QRectF, QColor>> shapes;
  std::vector<QRectF> editors;
  std::vector<Text> texts;
  std::vector<QPainterPath> paths;
  QList<QLineF> lines;
};

// The grid as one image of a major cell, drawn at the view's scale.
QPixmap grid_tile_for(GridView& canvas, double zoom) {
  const double cell = 5.0 * canvas.grid_spacing() * zoom;
  const int side = std::max(1, int(std::lround(cell)));
  QPixmap tile(side, side);
  tile.fill(Qt::transparent);
  QPainter painter(&tile);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(zoom, zoom);
  canvas.draw_grid_lines(painter, QRectF(0, 0, side / zoom, side / zoom));
  return tile;
}

FloorScene floor_of(GridView& canvas) {
  FloorScene scene;
  scene.transform = canvas.viewportTransform();
  scene.size = canvas.viewport()->size();
  scene.background = canvas.viewport()->palette().color(canvas.viewport()->backgroundRole());
  const double zoom = canvas.zoom_level();
  scene.grid_tile = grid_tile_for(canvas, zoom);
  scene.grid_origin = scene.transform.map(QPointF(0, 0));
  const QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
  const QFont font = canvas.viewport()->font();
  const bool low = quorvel::ui::is_low_detail(scene.transform);
  if (low) {
    quorvel::ui::LightAnchors anchors(canvas);
    for (const auto& node : canvas.graph()->nodes_in_order()) {
      const quorvel::ui::NodeShape* shape = canvas.node_shapes().find(*node);
      const QSizeF size = shape ? shape->size : QSizeF(220, 120);
      const QRectF body(QPointF(node->x, node->y), size);
      if (!body.intersects(visible)) continue;
      scene.bodies.push_back(body);
      scene.headers.push_back(QRectF(body.topLeft(), QSizeF(size.width(), 30)));
    }
    for (const auto& wire : canvas.graph()->connections()) {
      if (!anchors.rough_bounds(*wire).intersects(visible)) continue;
      if (auto lines = anchors.wire_lines(*wire)) scene.lines += *lines;
    }
    return scene;
  }
  pybind11::gil_scoped_acquire gil;
  for (QGraphicsItem* item : canvas._scene()->items(visible)) {
    if (auto* node = dynamic_cast<quorvel::ui::NodeUI*>(item)) {
      const QRectF body = node->mapRectToScene(QRectF(QPointF(0, 0), node->size()));
      scene.bodies.push_back(body);
      const double band = node->top_widget() ? node->top_widget()->size().height() : 30;
      scene.headers.push_back(QRectF(body.topLeft(), QSizeF(body.width(), band)));
      scene.texts.push_back({QRectF(body.topLeft(), QSizeF(body.width(), band)), Qt::AlignCenter,
                             QString::fromStdString(node->node_logic()->display_name()), font});
    } else if (auto* port = dynamic_cast<quorvel::ui::PortUI*>(item)) {
      if (auto* shape = port->port_shape())
        scene.shapes.emplace_back(shape->sceneBoundingRect(), port->port_color_normal());
      const QRectF area = port->sceneBoundingRect().adjusted(14, 0, -14, 0);
      const bool left = port->port_logic()->port_type() == "parameters" || port->port_logic()->port_type() == "entry";
      scene.texts.push_back({area, int(Qt::AlignVCenter) | (left ? Qt::AlignLeft : Qt::AlignRight),
                             QString::fromStdString(port->port_logic()->display_name()), font});
    } else if (auto* editor = dynamic_cast<quorvel::ui::NodeEditorWidget*>(item)) {
      if (!editor->isVisible()) continue;
      const QRectF area = editor->sceneBoundingRect();
      scene.editors.push_back(area);
      scene.texts.push_back({area.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             quorvel::ui::editor_text_of(editor->get_value()), font});
    } else if (item->type() == quorvel::ui::grid_item_types::CONNECTION) {
      if (auto* wire = dynamic_cast<QGraphicsPathItem*>(item)) scene.paths.push_back(wire->mapToScene(wire->path()));
    }
  }
  return scene;
}

double draw_floor(const FloorScene& scene, QImage& image) {
  QElapsedTimer clock;
  clock.start();
  image.fill(scene.background);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.drawTiledPixmap(image.rect(), scene.grid_tile,
                          QPointF(-std::fmod(scene.grid_origin.x(), scene.grid_tile.width()),
                                  -std::fmod(scene.grid_origin.y(), scene.grid_tile.height())));
  painter.setTransform(scene.transform);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor("#8ac"), 2));
  for (const QPainterPath& path : scene.paths) painter.drawPath(path);
  painter.drawLines(scene.lines);
  painter.setPen(QColor("#444"));
  painter.setBrush(QColor("#2e2e33"));
  for (const QRectF& body : scene.bodies) painter.drawRoundedRect(body, 6, 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#3a5a8a"));
  for (const QRectF& header : scene.headers) painter.drawRoundedRect(header, 6, 6);
  for (const auto& [rect, colour] : scene.shapes) {
    painter.setBrush(colour);
    painter.drawEllipse(rect);
  }
  painter.setBrush(QColor("#1e1e1e"));
  painter.setPen(QColor("#3f3f46"));
  for (const QRectF& editor : scene.editors) painter.drawRoundedRect(editor, 6, 6);
  painter.setPen(Qt::white);
  for (const Text& text : scene.texts) {
    painter.setFont(text.font);
    painter.drawText(text.rect, text.flags, text.text);
  }
  painter.end();
  return double(clock.nsecsElapsed()) / 1e6;
}

// ---- samples ---------------------------------------------------------------------------------

struct Figure {
  std::vector<double> user;
  std::vector<double> floor;
  std::vector<double> grid;
};

void print(const char* name, const Figure& figure) {
  for (size_t i = 0; i < figure.user.size(); ++i)
    std::printf("sample %s %.3f %.3f %.3f\n", name, figure.user[i], figure.floor[i], figure.grid[i]);
  std::fflush(stdout);
}

class Motion {
 public:
  Motion(GridView& canvas) : canvas_(canvas), viewport_(canvas.viewport()) {
    viewport_->installEventFilter(&watch_);
    image_ = QImage(viewport_->size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~Motion() { viewport_->removeEventFilter(&watch_); }

  // The view at `zoom` with the scene point `top_left` at the viewport's
  // top left corner, settled (its items made, as after a user stopped there).
  void place(QPointF top_left, double zoom) {
    const QSizeF half = QSizeF(viewport_->size()) / zoom / 2.0;
    canvas_.set_view_state(top_left.x() + half.width(), top_left.y() + half.height(), zoom);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 250) settle();
    repaint_now();
    settle();
  }

  // A right-button drag from `from` by `by`: press, one move, release; the
  // move's time to its repaint, and the floor of the view it leaves.
  void pan(QPoint from, QPoint by, Figure& figure) {
    send_mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    settle();
    watch_.painted = false;
    QElapsedTimer clock;
    clock.start();
    send_mouse(QEvent::MouseMove, from + by, Qt::NoButton, Qt::RightButton);
    const bool painted = wait_for_paint();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    send_mouse(QEvent::MouseButtonRelease, from + by, Qt::RightButton, Qt::NoButton);
    settle();
    if (!painted) return;
    figure.user.push_back(took);
    figure.grid.push_back(canvas_.last_background_ms());
    figure.floor.push_back(draw_floor(floor_of(canvas_), image_));
  }

  // One wheel notch at the viewport's centre (out for a negative delta).
  void wheel(int delta, Figure& figure) {
    const QPoint at = viewport_->rect().center();
    QWheelEvent event(QPointF(at), QPointF(viewport_->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    watch_.painted = false;
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(viewport_, &event);
    const bool painted = wait_for_paint();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    settle();
    if (!painted) return;
    figure.user.push_back(took);
    figure.grid.push_back(canvas_.last_background_ms());
    figure.floor.push_back(draw_floor(floor_of(canvas_), image_));
  }

 private:
  void send_mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(viewport_->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport_, &event);
  }
  // False (and a line saying so) when no repaint came within 10 s.
  bool wait_for_paint() {
    QElapsedTimer guard;
    guard.start();
    while (!watch_.painted && guard.elapsed() < 10000) QApplication::processEvents();
    if (!watch_.painted)
      std::printf("stalled scroll %d %d zoom %.3f popup %d\n", canvas_.horizontalScrollBar()->value(),
                  canvas_.verticalScrollBar()->value(), canvas_.zoom_level(),
                  QApplication::activePopupWidget() ? 1 : 0);
    return watch_.painted;
  }
  void repaint_now() {
    watch_.painted = false;
    viewport_->update();
    wait_for_paint();
  }

  GridView& canvas_;
  QWidget* viewport_;
  PaintWatch watch_;
  QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  quorvel::ui::QuorvelApplication app(argc, argv);
  quorvel::bench::prepare_application(app);
  quorvel::python::start_interpreter();
  pybind11::gil_scoped_release release;
  // A scene that holds the whole tab (20,800 x 13,230 from the origin).
  (*quorvel::DataManager::get_data("app_config"))["grid"]["size"] = 60000;
  const ordered_json project = quorvel::bench::mixed_project(kNodes);
  {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle();
    window.project_manager()->load_project_data(project);
    settle();
    auto* canvas = qobject_cast<GridView*>(window.current_canvas_page());
    if (!canvas) return 1;
    std::printf("viewport %d %d\n", canvas->viewport()->width(), canvas->viewport()->height());
    std::printf("wires %zu\n", canvas->graph()->connections().size());
    Motion motion(*canvas);
    const QSize view = canvas->viewport()->size();
    // Presses on the empty band above the tab's first row.
    const QPoint right_press(view.width() - 60, 30);
    const QPoint left_press(60, 30);

    // --only <figure prefix> runs those figures alone (to profile them).
    const std::string only = argc > 2 && std::string(argv[1]) == "--only" ? argv[2] : "";
    auto wanted = [&](const std::string& name) { return name.rfind(only, 0) == 0 || only.rfind(name, 0) == 0; };
    // Two notches out from 1 the grid's period spans no whole number of
    // pixels: what a pan costs there too.
    const double two_notches = GridView::ZOOM_OUT_FACTOR * GridView::ZOOM_OUT_FACTOR;
    for (const auto& [zoom, label, pans] :
         {std::tuple{1.0, "1", 30}, std::tuple{two_notches, "0.76", 12}, std::tuple{0.1, "0.1", 6}}) {
      if (!wanted(std::string("pan_new_") + label) && !wanted(std::string("pan_seen_") + label)) continue;
      Figure fresh, seen;
      // Over the top rows, the view's top 80 pixels above them; at 0.76
      // right of where the pans at 1 went.
      motion.place(QPointF(zoom > 0.5 && zoom < 1.0 ? 8000.0 : -100.0, -80 / zoom), zoom);
      for (int i = 0; i < pans; ++i) motion.pan(right_press, QPoint(-200, 0), fresh);
      for (int i = 0; i < pans; ++i) motion.pan(left_press, QPoint(200, 0), seen);
      print((std::string("pan_new_") + label).c_str(), fresh);
      print((std::string("pan_seen_") + label).c_str(), seen);
    }

    // Wheel notches out and in at places the view has settled on, two
    // pairs at each of five places along the tab's middle rows.
    for (const auto& [zoom, label] : {std::pair{1.0, "1"}, std::pair{0.5, "0.5"}, std::pair{0.1, "0.1"}}) {
      if (!wanted(std::string("wheel_out_") + label) && !wanted(std::string("wheel_in_") + label)) continue;
      Figure out, in;
      for (int place = 0; place < 5; ++place) {
        const double width = view.width() / zoom;
        const QPointF left_top(2000.0 + place * 4200.0, 3500.0);
        motion.place(zoom < 0.4 ? QPointF(-500 + place * 200.0, -200) : left_top, zoom);
        (void)width;
        for (int pair = 0; pair < 2; ++pair) {
          motion.wheel(-120, out);
          motion.wheel(120, in);
        }
      }
      print((std::string("wheel_out_") + label).c_str(), out);
      print((std::string("wheel_in_") + label).c_str(), in);
    }
    std::printf("node_items %zu\n", canvas->node_item_count());
  }
  return 0;
}
