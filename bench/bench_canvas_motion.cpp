// The canvas as a user moves it: the real main window with the editor's
// look, a 5,000-node, 5,000-wire tab of ten node types, moved with real
// right-button drags and wheel notches sent to the canvas's viewport. The
// view reaches each scale as a user does, wheeling from zoom 1 notch by
// notch, and between two notches the pointer moves as a hand moves it (a
// short stroke in a few steps), so each notch is anchored somewhere else than
// the one before and than where the canvas readied the next one while idle.
// Each figure is the time from the event to the end of the repaint it
// causes, beside a floor: a plain QPainter drawing of what that viewport
// then shows as its detail level draws it (bench_floor.h).
//
// Prints one line per sample: "sample <figure> <ms> <floor ms> <grid ms>
// <zoom before>" (the grid: what that repaint spent on it), and "memory
// <when> <MB>" (resident size) after each sweep and each open of the
// project; bench/figures.py pools the samples of several runs. A gesture
// that does not move the view prints "failed <figure> <what>" with where it
// was, and the run ends with status 1 (its samples are not printed).
//
// The sweeps: every notch from zoom 1 to the lowest and back, a notch every
// 300 ms, three times, the project opened again before the second and the
// third (as bench/wheel_on_x.py does it on an X server, from outside).

#include <pybind11/embed.h>

#include <QAbstractGraphicsShapeItem>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "bench_main.h"
#include "bench_memory.h"
#include "bench_projects.h"
#include "core/connection.h"
#include "foundation/data_manager.h"
#include "foundation/json_writer.h"
#include "foundation/python_runtime.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/port_ui.h"
#include "ui/graph/wire_settings.h"
#include "ui/node_widgets/base.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/node_painter.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/quorvel_application.h"

namespace {

using quorvel::bench::draw_floor;
using quorvel::bench::floor_of;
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
    // What the editor's running event loop deletes later (a closed tab's
    // canvas); without one, nothing deletes it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(2);
  }
}

// The editor's own event loop for `ms`, as it runs while a user is between
// two gestures: what it has to do runs back to back, and it sleeps only
// when nothing is left (a loop of settle() sleeps after every turn, which
// leaves the canvas a third less of its idle time).
void settle_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- samples ---------------------------------------------------------------------------------

struct Figure {
  std::vector<double> user;
  std::vector<double> floor;
  std::vector<double> grid;
  std::vector<double> zoom;
};

void print(const std::string& name, const Figure& figure) {
  for (size_t i = 0; i < figure.user.size(); ++i)
    std::printf("sample %s %.3f %.3f %.3f %.4f\n", name.c_str(), figure.user[i], figure.floor[i], figure.grid[i],
                figure.zoom[i]);
  std::fflush(stdout);
}

// The scale `notches` wheel notches out from 1 give, as the view computes it.
double zoom_after(int notches) {
  double zoom = 1.0;
  for (int i = 0; i < notches; ++i) zoom *= GridView::bounded_zoom_factor(zoom, GridView::ZOOM_OUT_FACTOR);
  return zoom;
}

class Motion {
 public:
  Motion(GridView& canvas) : canvas_(canvas), viewport_(canvas.viewport()) {
    viewport_->installEventFilter(&watch_);
    image_ = QImage(viewport_->size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~Motion() { viewport_->removeEventFilter(&watch_); }

  int failures() const { return failures_; }

  // The view wheeled out `notches` notches from zoom 1 at the viewport's
  // centre, a notch every 40 ms, with the scene point `top_left` at the
  // viewport's top left corner then (the notches hold the centre), settled
  // (its items made and its idle work done, as after a user stopped there).
  void place(QPointF top_left, int notches) {
    floor_last();
    const QSizeF half = QSizeF(viewport_->size()) / zoom_after(notches) / 2.0;
    canvas_.set_view_state(top_left.x() + half.width(), top_left.y() + half.height(), 1.0);
    settle_for(250);
    repaint_now();
    const QPoint centre = viewport_->rect().center();
    QCursor::setPos(viewport_->mapToGlobal(centre));
    send_mouse(QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    for (int i = 0; i < notches; ++i) {
      Figure unused;
      wheel(-120, unused, "reach");
      unfloored_ = nullptr;  // no figure of these
      settle_for(40);
    }
    settle_for(250);
    repaint_now();
    settle();
  }

  // A right-button drag from `from` by `by`: press, one move, release; the
  // move's time to its repaint, and the floor of the view it leaves.
  void pan(QPoint from, QPoint by, Figure& figure, const std::string& name) {
    floor_last();
    const QPoint before(canvas_.horizontalScrollBar()->value(), canvas_.verticalScrollBar()->value());
    send_mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    settle();
    watch_.painted = false;
    QElapsedTimer clock;
    clock.start();
    send_mouse(QEvent::MouseMove, from + by, Qt::NoButton, Qt::RightButton);
    const bool painted = wait_for_paint();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    const QPoint after(canvas_.horizontalScrollBar()->value(), canvas_.verticalScrollBar()->value());
    send_mouse(QEvent::MouseButtonRelease, from + by, Qt::RightButton, Qt::NoButton);
    settle();
    if (!painted || after != before - by) {
      fail(name, QString("a right-button drag from (%1, %2) by (%3, %4) moved the scroll bars from (%5, %6) to "
                         "(%7, %8)%9")
                     .arg(from.x()).arg(from.y()).arg(by.x()).arg(by.y()).arg(before.x()).arg(before.y())
                     .arg(after.x()).arg(after.y()).arg(painted ? "" : ", with no repaint within 10 s"),
           from);
      return;
    }
    record(figure, took);
  }

  // The pointer moved as a hand moves it between two notches: a stroke of
  // 30 to 150 px in three to six 16 ms steps, kept within the middle three
  // fifths of the viewport.
  void hand_moves(std::mt19937& rng) {
    const QRect area = viewport_->rect();
    const QPoint from = pointer();
    std::uniform_real_distribution<double> length(30, 150), angle(0, 6.283185307179586);
    const double l = length(rng), a = angle(rng);
    const int margin_x = area.width() / 5, margin_y = area.height() / 5;
    const QPoint to(std::clamp(int(from.x() + l * std::cos(a)), margin_x, area.width() - margin_x),
                    std::clamp(int(from.y() + l * std::sin(a)), margin_y, area.height() - margin_y));
    const int steps = std::uniform_int_distribution<int>(3, 6)(rng);
    for (int step = 1; step <= steps; ++step) {
      const QPoint at = from + (to - from) * step / steps;
      QCursor::setPos(viewport_->mapToGlobal(at));
      send_mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
      settle_for(16);
    }
  }

  // Where the pointer is over the viewport (its centre before any move).
  QPoint pointer() const { return last_mouse_at_.value_or(viewport_->rect().center()); }

  // One wheel notch where the pointer is (out for a negative delta).
  void wheel(int delta, Figure& figure, const std::string& name) {
    floor_last();
    const QPoint at = pointer();
    const double before = canvas_.zoom_level();
    // The pointer stands where the wheel turns, as a user's does: it came
    // there with a move over the canvas (after a drag ended elsewhere).
    if (QCursor::pos() != viewport_->mapToGlobal(at) || last_mouse_at_ != at) {
      QCursor::setPos(viewport_->mapToGlobal(at));
      send_mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
      settle();
    }
    QWheelEvent event(QPointF(at), QPointF(viewport_->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    watch_.painted = false;
    QElapsedTimer clock;
    clock.start();
    QApplication::sendEvent(viewport_, &event);
    const bool painted = wait_for_paint();
    const double took = double(clock.nsecsElapsed()) / 1e6;
    settle();
    if (!painted || canvas_.zoom_level() == before) {
      fail(name, QString("a wheel notch %1 at (%2, %3) left the zoom at %4%5")
                     .arg(delta < 0 ? "out" : "in").arg(at.x()).arg(at.y()).arg(canvas_.zoom_level())
                     .arg(painted ? "" : ", with no repaint within 10 s"),
           at);
      return;
    }
    record(figure, took, before);
  }

 private:
  void record(Figure& figure, double took, double zoom_before = 0) {
    figure.user.push_back(took);
    figure.grid.push_back(canvas_.last_background_ms());
    figure.floor.push_back(0);
    figure.zoom.push_back(zoom_before ? zoom_before : canvas_.zoom_level());
    unfloored_ = &figure;
  }

 public:
  // The floor of the last sample, of the view it left (which stays until the
  // next gesture): drawn just before that gesture, so that it does not take
  // the time the canvas has between two gestures to ready the next.
  void floor_last() {
    if (!unfloored_) return;
    unfloored_->floor.back() = draw_floor(floor_of(canvas_), image_);
    unfloored_ = nullptr;
  }

 private:
  Figure* unfloored_ = nullptr;
  // The failed gesture, where the view was and what lay under the pointer.
  void fail(const std::string& name, const QString& what, QPoint at) {
    ++failures_;
    QString under = "empty canvas";
    if (QGraphicsItem* item = canvas_.itemAt(at)) {
      QGraphicsItem* top = item->topLevelItem();
      const auto node = canvas_.node_of_item(top);
      under = node ? QString("node %1 (%2)").arg(node->id_in_grid).arg(QString::fromStdString(node->node_type()))
                   : QString("an item of type %1").arg(top->type());
    }
    const QRectF seen = canvas_.mapToScene(viewport_->rect()).boundingRect();
    const QRectF scene = canvas_.sceneRect();
    std::printf("failed %s %s; view at zoom %.4f over scene (%.0f, %.0f)-(%.0f, %.0f) of (%.0f, %.0f)-(%.0f, %.0f); "
                "under the pointer: %s; popup %d\n",
                name.c_str(), qPrintable(what), canvas_.zoom_level(), seen.left(), seen.top(), seen.right(),
                seen.bottom(), scene.left(), scene.top(), scene.right(), scene.bottom(), qPrintable(under),
                QApplication::activePopupWidget() ? 1 : 0);
    std::fflush(stdout);
  }
  void send_mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(at), QPointF(viewport_->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport_, &event);
    last_mouse_at_ = at;
  }
  // False when no repaint came within 10 s.
  bool wait_for_paint() {
    QElapsedTimer guard;
    guard.start();
    while (!watch_.painted && guard.elapsed() < 10000) QApplication::processEvents();
    return watch_.painted;
  }
  void repaint_now() {
    watch_.painted = false;
    viewport_->update();
    wait_for_paint();
  }

  GridView& canvas_;
  QWidget* viewport_;
  // Where the last mouse event the canvas got was.
  std::optional<QPoint> last_mouse_at_;
  PaintWatch watch_;
  QImage image_;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const quorvel::bench::PrivateSettings settings;
  quorvel::ui::QuorvelApplication app(argc, argv);
  quorvel::bench::prepare_application(app);
  quorvel::python::start_interpreter();
  pybind11::gil_scoped_release release;
  // A scene that holds the whole tab (20,800 x 13,230 from the origin).
  quorvel::bench::set_scene_size(60000);
  // The tab as a project file, its view at zoom 1 over the tab's middle,
  // opened as a user opens it (the records are read from the file, none is
  // kept in memory besides). --write-project <file> writes it for a run of
  // the editor itself (bench/wheel_on_x.py), and ends.
  const QTemporaryDir files;
  const bool write_only = argc > 2 && std::string(argv[1]) == "--write-project";
  const std::filesystem::path project_file =
      write_only ? std::filesystem::path(argv[2]) : std::filesystem::path(files.filePath("tab5000.qvl").toStdString());
  {
    ordered_json project = quorvel::bench::mixed_project(kNodes);
    project["grids"]["view_state"] = {{"center_x", 10400.0}, {"center_y", 6615.0}, {"zoom_level", 1.0}};
    std::string error;
    if (!quorvel::write_file_atomic(project_file, quorvel::dump_json(project, quorvel::JSON_PROJECT_FILE), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  if (write_only) return 0;
  // --only <figure prefix> runs those figures alone (to profile them).
  const std::string only = argc > 2 && std::string(argv[1]) == "--only" ? argv[2] : "";
  auto wanted = [&](const std::string& name) { return name.starts_with(only) || only.starts_with(name); };
  std::vector<std::pair<std::string, Figure>> figures;
  // First, in a window of their own (the memory figures are theirs): every
  // notch from 1 to the lowest zoom and back, a notch every 300 ms with the
  // pointer moved in between, over the tab's middle; three sweeps, the
  // project opened again before the second and the third.
  if (wanted("wheel_sweep")) {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle();
    Figure sweep_out, sweep_in;
    std::mt19937 rng(104);
    for (int sweep = 0; sweep < 3; ++sweep) {
      window.project_manager()->load_project(project_file);
      settle_for(1500);
      std::printf("memory %s %.1f\n", sweep == 0 ? "opened" : "open", quorvel::bench::resident_mb());
      auto* canvas = qobject_cast<GridView*>(window.current_canvas_page());
      if (!canvas) return 1;
      Motion motion(*canvas);
      for (int way : {-120, 120})
        for (int notch = 0; notch < 40; ++notch) {
          const double zoom = canvas->zoom_level();
          if ((way < 0 && zoom <= GridView::MIN_ZOOM) || (way > 0 && zoom >= 1.0)) break;
          QElapsedTimer pace;
          pace.start();
          motion.hand_moves(rng);
          settle_for(std::max<int>(0, 300 - int(pace.elapsed())));
          motion.wheel(way, way < 0 ? sweep_out : sweep_in, way < 0 ? "wheel_sweep_out" : "wheel_sweep_in");
        }
      motion.floor_last();
      settle_for(1000);
      std::printf("memory sweep %.1f\n", quorvel::bench::resident_mb());
      if (motion.failures()) {
        std::printf("failed gestures %d\n", motion.failures());
        return 1;
      }
    }
    figures.emplace_back("wheel_sweep_out", sweep_out);
    figures.emplace_back("wheel_sweep_in", sweep_in);
  }
  int failures = 0;
  {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle();
    window.project_manager()->load_project(project_file);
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

    // Pans at zoom 1, two notches out (0.756), sixteen (0.107) and at the
    // lowest zoom (0.08): over the top rows, the view's top 80 pixels above
    // them; at 0.756 right of where the pans at 1 went; at the lowest far
    // enough left that the pans stay within the scene.
    for (const auto& [notches, label, pans] : {std::tuple{0, "1", 30}, std::tuple{2, "0.76", 12},
                                               std::tuple{16, "0.1", 6}, std::tuple{19, "0.08", 6}}) {
      const std::string fresh_name = std::string("pan_new_") + label, seen_name = std::string("pan_seen_") + label;
      if (!wanted(fresh_name) && !wanted(seen_name)) continue;
      const double zoom = zoom_after(notches);
      Figure fresh, seen;
      motion.place(QPointF(notches == 2 ? 8000.0 : notches == 19 ? -2000.0 : -100.0, -80 / zoom), notches);
      for (int i = 0; i < pans; ++i) motion.pan(right_press, QPoint(-200, 0), fresh, fresh_name);
      for (int i = 0; i < pans; ++i) motion.pan(left_press, QPoint(200, 0), seen, seen_name);
      motion.floor_last();
      figures.emplace_back(fresh_name, fresh);
      figures.emplace_back(seen_name, seen);
    }

    // Wheel notches out and in where the view has settled after wheeling
    // from 1 (0, 5 and 16 notches out: 1, 0.497 and 0.107), two pairs at
    // each of five places along the tab's middle rows, the pointer moved
    // before each notch.
    std::mt19937 rng(104);
    for (const auto& [notches, label] : {std::pair{0, "1"}, std::pair{5, "0.5"}, std::pair{16, "0.1"}}) {
      const std::string out_name = std::string("wheel_out_") + label, in_name = std::string("wheel_in_") + label;
      if (!wanted(out_name) && !wanted(in_name)) continue;
      Figure out, in;
      for (int place = 0; place < 5; ++place) {
        motion.place(notches > 10 ? QPointF(-500 + place * 200.0, -200) : QPointF(2000.0 + place * 4200.0, 3500.0),
                     notches);
        for (int pair = 0; pair < 2; ++pair) {
          for (auto [delta, figure, name] : {std::tuple{-120, &out, &out_name}, std::tuple{120, &in, &in_name}}) {
            motion.hand_moves(rng);
            settle_for(200);
            motion.wheel(delta, *figure, *name);
          }
        }
      }
      motion.floor_last();
      figures.emplace_back(out_name, out);
      figures.emplace_back(in_name, in);
    }
    std::printf("node_items %zu\n", canvas->node_item_count());
    failures = motion.failures();
  }
  if (failures) {
    std::printf("failed gestures %d\n", failures);
    return 1;
  }

  for (const auto& [name, figure] : figures) print(name, figure);
  return 0;
}
