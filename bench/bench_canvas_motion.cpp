// The canvas as a user moves it: the real main window with the editor's
// look, a tab of 5,000 nodes and 5,000 wires, moved with real right-button
// drags and wheel notches sent to the canvas's viewport, on three graphs each
// in its place (bench_projects.h, canvas_place): the benches' mixed tab, a
// user's graph (a ring of wires) right of and below the scene's origin, and
// that graph around the origin of the default scene. The view reaches each
// scale as a user does, wheeling from zoom 1 notch by notch, and between two
// notches the pointer moves as a hand moves it (a short stroke in a few
// steps), so each notch is anchored somewhere else than the one before and
// than where the canvas readied the next one while idle. Each gesture's
// figure is the time from the event to the end of the last repaint it
// causes, once the canvas's idle work after it is done, beside a floor: a
// plain QPainter drawing of what that viewport then shows, doing what the
// canvas's drawing does at that level of detail (bench_floor.h).
//
// Prints one line per sample: "sample <place>/<figure> <ms> <floor ms> <grid
// ms> <zoom before> <repaints> <first repaint ms>" (the grid: what the last
// repaint spent on it; the repaints the gesture caused, the first one's end),
// "memory <place> <when> <MB>" (resident size) after each sweep and each open
// of the project, "open <place> <n> <ms> <MB> <heap MB>" for ten opens of the
// project one after the other (each from the open to the last repaint of
// its view with the canvas's idle work done, and the resident size and the
// heap in use then: a load that left something behind shows in the heap,
// one that left the heap scattered only in the resident size), and "idle
// <place> <slices> <longest ms> <job> <over>" (the canvas's idle work: its
// slices, the longest and of which job, those past the slice's budget by
// more than 1 ms). A gesture that does not move the view prints "failed
// <figure> <what>" with where it was, and the run ends with status 1 (its
// samples are not printed).
//
// "after_big <place> <ms> <small ms> <items>": a small project (20 Print
// nodes) opened while the place's project is open with every node's item
// made (its whole tab looked over), to the last repaint of its view, beside
// the same small project opened over itself; and "reopen <place> <n> <ms>
// <MB> <heap MB>": ten opens of the project with a sweep from zoom 1 to the
// lowest and back after each (the user zooming between opens), each open
// timed as the ten in a row are, the resident size and heap once it is
// over.
//
// The sweeps: every notch from zoom 1 to the lowest and back, a notch every
// 300 ms or once the canvas's idle work after the notch is done, three
// times, the project opened again before the second and the third (as
// bench/wheel_on_x.py does it on an X server, from outside). The pans and
// notches: over each graph's middle.
//
// --write-project <file> [place] writes the place's project (tab by
// default) for a run of the editor itself and prints "scene <size>", the
// scene size its settings need; --only <figure prefix> runs those figures
// alone, --place <name> that place alone; "after_big" and "reopen" run only
// when named.

#include <pybind11/embed.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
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
#include "bench_settle.h"
#include "foundation/data_manager.h"
#include "foundation/json_writer.h"
#include "foundation/python_runtime.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/quorvel_application.h"

namespace {

using quorvel::bench::draw_floor;
using quorvel::bench::floor_of;
using quorvel::ordered_json;
using quorvel::ui::GridView;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The editor's own event loop for `ms`, as it runs while a user is between
// two gestures: what it has to do runs back to back, and it sleeps only
// when nothing is left.
void settle_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
  // What the editor's running event loop deletes later (a closed tab's
  // canvas); without one, nothing deletes it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The event loop until `done` or `limit_ms`; whether it was done.
template <typename Done>
bool run_until(Done&& done, int limit_ms) {
  QElapsedTimer guard;
  guard.start();
  while (!done()) {
    if (guard.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Until the canvas has no idle work queued over a few turns of the event
// loop in a row (a turn's repaint queues the work for the view it shows).
bool idle_done(const GridView& canvas, int limit_ms) {
  int quiet = 0;
  return run_until(
      [&] {
        quiet = canvas.idle_work_pending() ? 0 : quiet + 1;
        return quiet >= 3;
      },
      limit_ms);
}

// ---- samples ---------------------------------------------------------------------------------

struct Figure {
  std::vector<double> user;
  std::vector<double> floor;
  std::vector<double> grid;
  std::vector<double> zoom;
  std::vector<int> repaints;
  std::vector<double> first;
};

void print(const std::string& name, const Figure& figure) {
  for (size_t i = 0; i < figure.user.size(); ++i)
    std::printf("sample %s %.3f %.3f %.3f %.4f %d %.3f\n", name.c_str(), figure.user[i], figure.floor[i],
                figure.grid[i], figure.zoom[i], figure.repaints[i], figure.first[i]);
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
  explicit Motion(GridView& canvas) : canvas_(canvas), viewport_(canvas.viewport()) {
    image_ = QImage(viewport_->size(), QImage::Format_ARGB32_Premultiplied);
  }

  int failures() const { return failures_; }

  // The view wheeled out `notches` notches from zoom 1 at the viewport's
  // centre, a notch every 40 ms, with the scene point `centre` at the
  // viewport's centre then, settled (its items made and its idle work done,
  // as after a user stopped there).
  void place(QPointF centre, int notches) {
    floor_last();
    canvas_.set_view_state(centre.x(), centre.y(), 1.0);
    settle_for(250);
    repaint_now();
    const QPoint middle = viewport_->rect().center();
    QCursor::setPos(viewport_->mapToGlobal(middle));
    send_mouse(QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
    for (int i = 0; i < notches; ++i) {
      send_wheel(-120);
      settle_for(40);
    }
    settle_for(250);
    repaint_now();
    idle_done(canvas_, 10000);
  }

  // A right-button drag from `from` by `by`: press, one move, release; the
  // move's time to its last repaint, and the floor of the view it leaves.
  void pan(QPoint from, QPoint by, Figure& figure, const std::string& name) {
    floor_last();
    const QPoint before = scroll();
    send_mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    idle_done(canvas_, 2000);
    const Timed timed = time_gesture([&] { send_mouse(QEvent::MouseMove, from + by, Qt::NoButton, Qt::RightButton); });
    const QPoint after = scroll();
    send_mouse(QEvent::MouseButtonRelease, from + by, Qt::RightButton, Qt::NoButton);
    idle_done(canvas_, 2000);
    if (!timed.painted || after != before - by) {
      fail(name, QString("a right-button drag from (%1, %2) by (%3, %4) moved the scroll bars from (%5, %6) to "
                         "(%7, %8)%9")
                     .arg(from.x()).arg(from.y()).arg(by.x()).arg(by.y()).arg(before.x()).arg(before.y())
                     .arg(after.x()).arg(after.y()).arg(timed.painted ? "" : ", with no repaint within 10 s"),
           from);
      return;
    }
    record(figure, timed);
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

  // One wheel notch where the pointer is (out for a negative delta), timed
  // to the last repaint it causes once the canvas's idle work after it is
  // done.
  void wheel(int delta, Figure& figure, const std::string& name) {
    floor_last();
    const QPoint at = pointer();
    const double before = canvas_.zoom_level();
    // The pointer stands where the wheel turns, as a user's does: it came
    // there with a move over the canvas (after a drag ended elsewhere).
    if (QCursor::pos() != viewport_->mapToGlobal(at) || last_mouse_at_ != at) {
      QCursor::setPos(viewport_->mapToGlobal(at));
      send_mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
      idle_done(canvas_, 2000);
    }
    const Timed timed = time_gesture([&] { send_wheel(delta); });
    if (!timed.painted || canvas_.zoom_level() == before) {
      fail(name, QString("a wheel notch %1 at (%2, %3) left the zoom at %4%5")
                     .arg(delta < 0 ? "out" : "in").arg(at.x()).arg(at.y()).arg(canvas_.zoom_level())
                     .arg(timed.painted ? "" : ", with no repaint within 10 s"),
           at);
      return;
    }
    record(figure, timed, before);
  }

  // The floor of the last sample, of the view it left (which stays until the
  // next gesture): drawn just before that gesture, so that it does not take
  // the time the canvas has between two gestures to ready the next.
  void floor_last() {
    if (!unfloored_) return;
    unfloored_->floor.back() = draw_floor(floor_of(canvas_), image_);
    unfloored_ = nullptr;
  }

 private:
  struct Timed {
    bool painted = false;
    double first_ms = 0;
    double last_ms = 0;
    int repaints = 0;
  };
  // `send` (which sends the gesture's input), then the event loop until the
  // repaint it causes, the canvas's idle work after it and a quiet 50 ms
  // more (what a timer might still repaint) are done.
  template <typename Send>
  Timed time_gesture(Send&& send) {
    Timed timed;
    const std::uint64_t before = canvas_.repaints_done();
    const Clock::time_point start = Clock::now();
    send();
    timed.painted = run_until([&] { return canvas_.repaints_done() > before; }, 10000);
    if (!timed.painted) return timed;
    timed.first_ms = ms_since(start, canvas_.last_repaint_end());
    idle_done(canvas_, 2000);
    settle_for(50);
    idle_done(canvas_, 2000);
    timed.last_ms = ms_since(start, canvas_.last_repaint_end());
    timed.repaints = int(canvas_.repaints_done() - before);
    return timed;
  }
  void record(Figure& figure, const Timed& timed, double zoom_before = 0) {
    figure.user.push_back(timed.last_ms);
    figure.grid.push_back(canvas_.last_background_ms());
    figure.floor.push_back(0);
    figure.zoom.push_back(zoom_before ? zoom_before : canvas_.zoom_level());
    figure.repaints.push_back(timed.repaints);
    figure.first.push_back(timed.first_ms);
    unfloored_ = &figure;
  }
  QPoint scroll() const { return {canvas_.horizontalScrollBar()->value(), canvas_.verticalScrollBar()->value()}; }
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
  void send_wheel(int delta) {
    const QPoint at = pointer();
    QWheelEvent event(QPointF(at), QPointF(viewport_->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport_, &event);
  }
  void repaint_now() {
    const std::uint64_t before = canvas_.repaints_done();
    viewport_->update();
    run_until([&] { return canvas_.repaints_done() > before; }, 10000);
  }

  GridView& canvas_;
  QWidget* viewport_;
  // Where the last mouse event the canvas got was.
  std::optional<QPoint> last_mouse_at_;
  QImage image_;
  Figure* unfloored_ = nullptr;
  int failures_ = 0;
};

// A point of the viewport near `wanted` over empty canvas: no item there and
// no node drawn without one (a right-button press there pans), at least
// 12 px from a node where there is such a point, else between nodes; where
// the nodes leave no gap (the lowest zoom), `wanted` (a press on a node
// drawn in low detail pans too).
QPoint empty_spot_near(GridView& canvas, QPoint wanted) {
  const QRect inside = canvas.viewport()->rect().adjusted(20, 20, -20, -20);
  const QTransform view = canvas.viewportTransform();
  std::vector<QRect> nodes;
  for (const auto& node : canvas.graph()->nodes_in_order()) {
    const quorvel::ui::NodeShape* shape = canvas.node_shapes().find(*node);
    const QSizeF size = shape ? shape->size : QSizeF(240, 160);
    const QRect drawn = view.mapRect(QRectF(QPointF(node->x, node->y), size)).toAlignedRect();
    if (drawn.intersects(inside.adjusted(-12, -12, 12, 12))) nodes.push_back(drawn);
  }
  for (const int margin : {12, 1}) {
    QImage taken(canvas.viewport()->size(), QImage::Format_Grayscale8);
    taken.fill(0);
    {
      QPainter painter(&taken);
      for (const QRect& node : nodes) painter.fillRect(node.adjusted(-margin, -margin, margin, margin), Qt::white);
    }
    const auto empty = [&](QPoint at) {
      return inside.contains(at) && qGray(taken.pixel(at)) == 0 && !canvas.itemAt(at);
    };
    for (int radius = 0; radius < 400; radius += 2)
      for (int dx = -radius; dx <= radius; dx += 2)
        for (int dy : {-radius, radius})
          for (const QPoint at : {wanted + QPoint(dx, dy), wanted + QPoint(dy, dx)})
            if (empty(at)) return at;
  }
  return wanted;
}

// Opens `file` in `window` as a user does, to the last repaint of its view
// with the canvas's idle work done: its time in ms, or a negative time when
// the canvas did not come.
double timed_open(quorvel::ui::MainWindow& window, const std::filesystem::path& file) {
  const Clock::time_point start = Clock::now();
  window.project_manager()->load_project(file);
  auto* shown = quorvel::ui::page_canvas(window.current_canvas_page());
  if (!shown) return -1;
  run_until([&] { return shown->items_built() && shown->repaints_done() > 0 && !shown->pending_view_state(); }, 20000);
  idle_done(*shown, 20000);
  return ms_since(start, shown->last_repaint_end());
}

// Every notch from 1 to the lowest zoom and back over the graph's middle,
// the pointer moved between notches, each notch once the canvas's idle work
// after the one before is done (what it kept for the scales it passed is
// what a user's sweep leaves).
bool sweep_once(GridView& canvas, std::mt19937& rng) {
  Motion motion(canvas);
  Figure out, in;
  for (int way : {-120, 120})
    for (int notch = 0; notch < 40; ++notch) {
      const double zoom = canvas.zoom_level();
      if ((way < 0 && zoom <= GridView::MIN_ZOOM) || (way > 0 && zoom >= 1.0)) break;
      motion.hand_moves(rng);
      motion.wheel(way, way < 0 ? out : in, way < 0 ? "reopen_sweep_out" : "reopen_sweep_in");
    }
  motion.floor_last();
  return motion.failures() == 0;
}

// The figures of one graph in its place, each right after an open of it.
int run_place(const quorvel::bench::CanvasPlace& place, const std::filesystem::path& project_file,
              const std::filesystem::path& small_file, const std::function<bool(const std::string&)>& wanted,
              const std::function<bool(const std::string&)>& asked,
              std::vector<std::pair<std::string, Figure>>& figures) {
  const std::string& at = place.name;
  quorvel::bench::set_scene_size(place.scene_size);
  int failures = 0;
  // First, in a window of their own (the memory figures are theirs): ten
  // opens in a row, the first into the window's new project, each to the
  // last repaint of its view; then every notch from 1 to the lowest zoom
  // and back, with the pointer moved in between, over the graph's middle,
  // three sweeps, the project opened again before the second and the
  // third.
  // A small project opened over the place's project with every item made,
  // and over itself.
  if (asked("after_big")) {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle_for(300);
    if (timed_open(window, project_file) < 0) return 1;
    auto* canvas = quorvel::ui::page_canvas(window.current_canvas_page());
    QRectF all;
    for (const auto& node : canvas->graph()->nodes_in_order()) all |= QRectF(node->x, node->y, 1, 1);
    canvas->make_items_in(all.adjusted(-1000, -1000, 1000, 1000));
    const size_t items = canvas->node_item_count();
    idle_done(*canvas, 20000);
    settle_for(1000);
    const double after_big = timed_open(window, small_file);
    settle_for(1000);
    const double after_small = timed_open(window, small_file);
    settle_for(500);
    std::printf("after_big %s %.1f %.1f %zu\n", at.c_str(), after_big, after_small, items);
    std::fflush(stdout);
  }
  // Ten opens of the project, the user's sweep after each.
  if (asked("reopen")) {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle_for(300);
    std::mt19937 rng(104);
    for (int open = 0; open < 10; ++open) {
      const double took = timed_open(window, project_file);
      if (took < 0) return 1;
      settle_for(1000);
      // The level once the editor has freed the old project and readied the
      // new view, whatever the machine's load let it do in the second.
      if (!quorvel::bench::editor_idle(window, 60000)) {
        std::printf("failed reopen: the editor's idle work did not end after open %d\n", open);
        return 1;
      }
      std::printf("reopen %s %d %.1f %.1f %.1f\n", at.c_str(), open, took, quorvel::bench::resident_mb(),
                  quorvel::bench::heap_mb());
      std::fflush(stdout);
      if (open == 9) break;
      auto* canvas = quorvel::ui::page_canvas(window.current_canvas_page());
      if (!canvas || !sweep_once(*canvas, rng)) {
        std::printf("failed reopen_sweep after open %d\n", open);
        return 1;
      }
      // The floor's node images of the sweep's last scale are the bench's,
      // not the editor's: kept, the next level would count them.
      quorvel::bench::forget_floor_drawings();
      settle_for(500);
    }
  }
  if (wanted("wheel_sweep") || wanted("open")) {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle_for(300);
    for (int open = 0; open < 10 && wanted("open"); ++open) {
      const double took = timed_open(window, project_file);
      if (took < 0) return 1;
      settle_for(1000);
      std::printf("open %s %d %.1f %.1f %.1f\n", at.c_str(), open, took, quorvel::bench::resident_mb(),
                  quorvel::bench::heap_mb());
      std::fflush(stdout);
    }
    Figure sweep_out, sweep_in;
    std::mt19937 rng(104);
    GridView* canvas = nullptr;
    for (int sweep = 0; sweep < 3 && wanted("wheel_sweep"); ++sweep) {
      window.project_manager()->load_project(project_file);
      settle_for(1500);
      std::printf("memory %s %s %.1f\n", at.c_str(), sweep == 0 ? "opened" : "open", quorvel::bench::resident_mb());
      canvas = quorvel::ui::page_canvas(window.current_canvas_page());
      if (!canvas) return 1;
      if (sweep == 0) canvas->forget_idle_slices();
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
      std::printf("memory %s sweep %.1f\n", at.c_str(), quorvel::bench::resident_mb());
      const quorvel::ui::IdleWork::Slices& slices = canvas->idle_slices();
      std::printf("idle %s %d %.2f %d %d\n", at.c_str(), slices.count, slices.longest_ms, int(slices.longest_job),
                  slices.over);
      for (int job = 0; job < quorvel::ui::IdleWork::JOB_COUNT; ++job)
        if (slices.longest_of[size_t(job)] > 0)
          std::printf("idle_job %s %d %.2f\n", at.c_str(), job, slices.longest_of[size_t(job)]);
      if (motion.failures()) {
        std::printf("failed gestures %d\n", motion.failures());
        return 1;
      }
    }
    if (wanted("wheel_sweep")) {
      figures.emplace_back(at + "/wheel_sweep_out", sweep_out);
      figures.emplace_back(at + "/wheel_sweep_in", sweep_in);
    }
  }
  {
    quorvel::ui::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    settle_for(300);
    window.project_manager()->load_project(project_file);
    settle_for(1500);
    auto* canvas = quorvel::ui::page_canvas(window.current_canvas_page());
    if (!canvas) return 1;
    std::printf("viewport %d %d\n", canvas->viewport()->width(), canvas->viewport()->height());
    Motion motion(*canvas);
    const QPoint middle = canvas->viewport()->rect().center();

    // Pans at zoom 1, two notches out (0.756), sixteen (0.107) and at the
    // lowest zoom (0.08) over the graph's middle: into new area a staircase
    // of drags, by turns leftwards and upwards (the view goes right and
    // down, each drag bringing in a strip not shown before), from as far up
    // and left of the middle as the staircase goes down and right of it;
    // then back over seen area, the same drags the other way. Each drag is
    // pressed on empty canvas near the viewport's middle.
    for (const auto& [notches, label, pans] : {std::tuple{0, "1", 30}, std::tuple{2, "0.76", 12},
                                               std::tuple{16, "0.1", 6}, std::tuple{19, "0.08", 6}}) {
      const std::string fresh_name = at + "/pan_new_" + label, seen_name = at + "/pan_seen_" + label;
      if (!wanted("pan_new_" + std::string(label)) && !wanted("pan_seen_" + std::string(label))) continue;
      const double zoom = zoom_after(notches);
      Figure fresh, seen;
      const double reach = 200.0 / zoom * pans / 4;
      motion.place(place.middle - QPointF(reach, reach), notches);
      for (int i = 0; i < pans; ++i)
        motion.pan(empty_spot_near(*canvas, middle), i % 2 ? QPoint(0, -200) : QPoint(-200, 0), fresh, fresh_name);
      for (int i = pans - 1; i >= 0; --i)
        motion.pan(empty_spot_near(*canvas, middle), i % 2 ? QPoint(0, 200) : QPoint(200, 0), seen, seen_name);
      motion.floor_last();
      figures.emplace_back(fresh_name, fresh);
      figures.emplace_back(seen_name, seen);
    }

    // Wheel notches out and in where the view has settled after wheeling
    // from 1 (0, 5 and 16 notches out: 1, 0.497 and 0.107), two pairs at
    // each of five places around the graph's middle, the pointer moved
    // before each notch.
    std::mt19937 rng(104);
    for (const auto& [notches, label] : {std::pair{0, "1"}, std::pair{5, "0.5"}, std::pair{16, "0.1"}}) {
      const std::string out_name = at + "/wheel_out_" + label, in_name = at + "/wheel_in_" + label;
      if (!wanted("wheel_out_" + std::string(label)) && !wanted("wheel_in_" + std::string(label))) continue;
      Figure out, in;
      const double step = 400.0 / zoom_after(notches);
      for (int spot = 0; spot < 5; ++spot) {
        motion.place(place.middle + QPointF((spot - 2) * step, (spot % 2) * step / 2), notches);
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
    std::printf("node_items %s %zu\n", at.c_str(), canvas->node_item_count());
    failures += motion.failures();
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const quorvel::bench::PrivateSettings settings;
  quorvel::ui::QuorvelApplication app(argc, argv);
  quorvel::bench::prepare_application(app);
  quorvel::python::start_interpreter();
  pybind11::gil_scoped_release release;
  std::string only, only_place;
  std::optional<std::filesystem::path> write_to;
  std::string write_place = "tab";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write-project" && i + 1 < argc) {
      write_to = argv[++i];
      if (i + 1 < argc && argv[i + 1][0] != '-') write_place = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--place" && i + 1 < argc) {
      only_place = argv[++i];
    }
  }
  // The projects as files, each opened as a user opens it (the records are
  // read from the file, none is kept in memory besides).
  const auto write_project = [](const quorvel::bench::CanvasPlace& place, const std::filesystem::path& file) {
    std::string error;
    if (quorvel::write_file_atomic(file, quorvel::dump_json(place.project, quorvel::JSON_PROJECT_FILE), &error))
      return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  };
  if (write_to) {
    const quorvel::bench::CanvasPlace place = quorvel::bench::canvas_place(write_place);
    if (!write_project(place, *write_to)) return 1;
    std::printf("scene %d\n", place.scene_size);
    return 0;
  }
  const auto wanted = [&](const std::string& name) { return name.starts_with(only) || only.starts_with(name); };
  // Run only when named.
  const auto asked = [&](const std::string& name) { return !only.empty() && wanted(name); };
  const QTemporaryDir files;
  std::vector<std::pair<std::string, Figure>> figures;
  int failures = 0;
  const std::filesystem::path small_file = files.filePath("small.qvl").toStdString();
  {
    std::string error;
    if (!quorvel::write_file_atomic(
            small_file, quorvel::dump_json(quorvel::bench::print_chain_project(20, false), quorvel::JSON_PROJECT_FILE),
            &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  for (const std::string& name : quorvel::bench::canvas_place_names()) {
    if (!only_place.empty() && name != only_place) continue;
    const std::filesystem::path file = files.filePath(QString::fromStdString(name + ".qvl")).toStdString();
    quorvel::bench::CanvasPlace place = quorvel::bench::canvas_place(name);
    if (!write_project(place, file)) return 1;
    place.project = ordered_json();
    failures += run_place(place, file, small_file, wanted, asked, figures);
  }
  if (failures) {
    std::printf("failed gestures %d\n", failures);
    return 1;
  }
  for (const auto& [name, figure] : figures) print(name, figure);
  return 0;
}
