// Editor start-up: the time from the program's start to the main window
// shown, then (with --nodes N) the time to load a tab of N wired nodes, or
// with --tabs T as well a project of T such tabs. With --wheel the tab holds
// the ten node types of the canvas benchmarks in a scene large enough for
// all of them, and after the load the view, at zoom 1 over the tab's middle,
// is wheeled out notch by notch to the lowest zoom, where it sees the whole
// tab.
// Prints "startup_ms <t>", "load_ms <t>" and with --wheel "items <n>" (the
// node items left); the caller reads peak memory from the finished process.

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWheelEvent>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "bench_main.h"
#include "bench_projects.h"
#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/main_window.h"
#include "ui/shell/quorvel_application.h"
#include "ui/shell/project_manager.h"

namespace {

// Lets the events of `ms` milliseconds run (timers, layouts, repaints).
void settle(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  int nodes = 0;
  int tabs = 1;
  bool wheel = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wheel") == 0) wheel = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--tabs") == 0) tabs = std::stoi(argv[i + 1]);
  }
  // The wheeled-out run sets a scene of its own size.
  std::optional<quorvel::bench::PrivateSettings> settings;
  if (wheel) settings.emplace();
  quorvel::ui::QuorvelApplication app(argc, argv);
  quorvel::bench::prepare_application(app);
  quorvel::python::start_interpreter();
  pybind11::gil_scoped_release release;
  {
    quorvel::ui::MainWindow window;
    window.show();
    QApplication::processEvents();
    std::printf("startup_ms %.1f\n", double(clock.nsecsElapsed()) / 1e6);
    if (nodes > 0) {
      // The mixed tab spans 20,800 x 13,230 from the origin.
      if (wheel) quorvel::bench::set_scene_size(60000);
      {
        // Handed over and gone once loaded, as a file's records are on an open.
        auto project = wheel      ? quorvel::bench::mixed_project(nodes)
                       : tabs > 1 ? quorvel::bench::multi_tab_project(tabs, nodes)
                                  : quorvel::bench::chain_project(nodes);
        QElapsedTimer load;
        load.start();
        window.project_manager()->load_project_data(std::move(project));
        QApplication::processEvents();
        std::printf("load_ms %.1f\n", double(load.nsecsElapsed()) / 1e6);
      }
      if (wheel)
        if (auto* canvas = quorvel::ui::page_canvas(window.current_canvas_page())) {
          window.resize(2900, 1400);
          settle(300);
          canvas->set_view_state(10400, 6615, 1.0);
          settle(300);
          QWidget* viewport = canvas->viewport();
          const QPoint at = viewport->rect().center();
          while (canvas->zoom_level() > quorvel::ui::GridView::MIN_ZOOM) {
            QWheelEvent notch(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &notch);
            viewport->repaint();
            settle(40);
          }
          const QRectF seen = canvas->mapToScene(viewport->rect()).boundingRect();
          std::printf("viewport %d %d zoom %.3f\n", viewport->width(), viewport->height(), canvas->zoom_level());
          std::printf("seen_whole %d\n", seen.contains(QRectF(0, 0, 20800, 13230)) ? 1 : 0);
          std::printf("items %zu\n", canvas->node_item_count());
        }
    }
    std::fflush(stdout);
  }
  return 0;
}
