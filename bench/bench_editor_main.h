#pragma once
// The main of a benchmark of the assembled editor: the application with the
// editor's look, the interpreter started, a temporary folder and the main
// window shown while the benchmarks run (with the interpreter lock
// released). `set_up` runs first, with the window up.

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QTemporaryDir>

#include "bench_main.h"
#include "foundation/python_runtime.h"
#include "ui/shell/main_window.h"
#include "ui/shell/quorvel_application.h"

namespace quorvel::bench {

template <class SetUp>
int run_with_main_window(int argc, char** argv, ui::MainWindow*& window, QTemporaryDir*& dir, SetUp&& set_up) {
  ui::QuorvelApplication app(argc, argv);
  prepare_application(app);
  python::start_interpreter();
  benchmark::Initialize(&argc, argv);
  {
    pybind11::gil_scoped_release release;
    QTemporaryDir temp;
    dir = &temp;
    {
      ui::MainWindow main_window;
      main_window.show();
      window = &main_window;
      set_up(main_window);
      benchmark::RunSpecifiedBenchmarks();
      window = nullptr;
    }
    dir = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace quorvel::bench
