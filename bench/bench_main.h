#pragma once
// The main of an in-process benchmark: an application object of the kind the
// measured code needs, the interpreter started, and the benchmarks run with
// the interpreter lock released (the code under test takes it as it needs).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include "foundation/python_runtime.h"

namespace quorvel::bench {

template <class Application>
int run_benchmarks(int argc, char** argv) {
  Application app(argc, argv);
  quorvel::python::start_interpreter();
  benchmark::Initialize(&argc, argv);
  {
    pybind11::gil_scoped_release release;
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace quorvel::bench
