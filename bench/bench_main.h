#pragma once
// The main of an in-process benchmark: an application object of the kind the
// measured code needs, given the look the program entry gives the editor
// when it builds widgets, the interpreter started, and the benchmarks run
// with the interpreter lock released (the code under test takes it as it
// needs).

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>

#include <QTemporaryDir>
#include <type_traits>

#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"
#include "ui/shell/quorvel_application.h"

namespace quorvel::bench {

// What every benchmark main does to its application object before it
// measures: widgets and items get the editor's style, palette and style
// sheet, as a user has them (style sheets make widgets costlier to build).
template <class Application>
void prepare_application(Application& app) {
  if constexpr (std::is_base_of_v<quorvel::ui::QuorvelApplication, Application>) app.apply_theme_look();
}

// The settings of this run alone, in a folder of its own (seeded from the
// shipped ones): what a benchmark sets there neither reaches another
// benchmark nor is lost when the editor writes its settings back, which it
// does from the file (at start-up, for one, when it drops recent projects
// that are gone). Made before the application.
class PrivateSettings {
 public:
  PrivateSettings() { qputenv("QUORVEL_SETTINGS_DIR", dir_.path().toLocal8Bit()); }

 private:
  QTemporaryDir dir_;
};

// The side of the canvas's scene, as the settings give it to each canvas.
inline void set_scene_size(int size) {
  quorvel::DataManager::update_data(quorvel::data_keys::APP_CONFIG, {"grid", "size"}, size);
}

template <class Application>
int run_benchmarks(int argc, char** argv) {
  Application app(argc, argv);
  prepare_application(app);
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
