#pragma once
// Run layouts for tests, with no test framework of their own (the GoogleTest
// and the QtTest programs both use them): the build folder, an event pump that
// waits for a condition, and a run layout under a temporary folder with a real
// private environment (Debian's python3, system site packages) and the uv
// stand-in.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>

#include "foundation/child_process.h"
#include "services/run_paths.h"

namespace quorvel::testing {

inline std::filesystem::path build_dir() {
  const char* dir = std::getenv("QUORVEL_BUILD_DIR");
  if (dir) return dir;
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "build";
}

// The first of `names` that CTest sets for every test and this run lacks,
// or nothing: a QtTest program run by hand fails naming it in initTestCase
// instead of building paths from a null.
inline const char* lacking_ctest_variable(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (!value || !*value) return name;
  }
  return nullptr;
}

// Processes events until `done` holds or the (generous) limit passes.
inline bool wait_until(const std::function<bool()>& done, int limit_ms = 60000) {
  QDeadlineTimer deadline(limit_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Clicks run (`click`) and waits until `runs` has started a run since: a short
// run can start and end between two looks at whether one is running.
template <class Runs, class Click>
bool click_starts_a_run(const Runs& runs, Click click, int limit_ms) {
  const auto before = runs.runs_started();
  click();
  return wait_until([&] { return runs.runs_started() != before; }, limit_ms);
}

// Fills `layout` with folders under `root_dir`; no real uv on this machine's
// PATH counts in tests.
inline void init_test_layout(RunLayout& layout, const std::filesystem::path& root_dir) {
  layout.root = root_dir / "root";
  layout.temp_root = root_dir / "tmp";
  layout.user_data_path = root_dir / "data";
  layout.search_path = "";
  layout.uv_stand_in = build_dir() / "bin" / UV_STAND_IN_NAME;
  std::filesystem::create_directories(layout.install_uv_dir());
  std::filesystem::create_directories(layout.temp_root);
}

// The private environment the run controller finds for `layout`.
inline int make_test_venv(const RunLayout& layout) {
  SpawnOptions o;
  o.argv = {"/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
            (layout.install_uv_dir() / ".venv").string()};
  return run_captured(o).exit_code;
}

}  // namespace quorvel::testing
