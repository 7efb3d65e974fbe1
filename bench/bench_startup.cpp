// Editor start-up: the time from the program's start to the main window
// shown, then (with --nodes N) the time to load a tab of N wired nodes, or
// with --tabs T as well a project of T such tabs.
// Prints "startup_ms <t>" and "load_ms <t>"; the caller reads peak memory
// from the finished process.

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_main.h"
#include "bench_projects.h"
#include "foundation/python_runtime.h"
#include "ui/graph/grid_view.h"
#include "ui/main_window.h"
#include "ui/quorvel_application.h"
#include "ui/project_manager.h"

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  int nodes = 0;
  int tabs = 1;
  double zoom = 0;  // with one: the shown tab is then seen whole at that zoom
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--tabs") == 0) tabs = std::stoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--zoom") == 0) zoom = std::stod(argv[i + 1]);
  }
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
      QElapsedTimer load;
      load.start();
      window.project_manager()->load_project_data(tabs > 1 ? quorvel::bench::multi_tab_project(tabs, nodes)
                                                           : quorvel::bench::chain_project(nodes));
      QApplication::processEvents();
      std::printf("load_ms %.1f\n", double(load.nsecsElapsed()) / 1e6);
      if (zoom > 0)
        if (auto* canvas = qobject_cast<quorvel::ui::GridView*>(window.current_canvas_page())) {
          // The chain spans 20,000 x 7,500: at 0.1 a 2,000 x 750 view holds it.
          window.resize(2200, 1100);
          QApplication::processEvents();
          canvas->set_view_state(10000, 3750, zoom);
          QElapsedTimer settle;
          settle.start();
          while (settle.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
          canvas->viewport()->repaint();
          std::printf("items %zu\n", canvas->node_item_count());
        }
    }
    std::fflush(stdout);
  }
  return 0;
}
