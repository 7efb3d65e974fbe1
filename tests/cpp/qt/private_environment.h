#pragma once
// A run layout of the test's own with a ready private environment, so no
// main window a test builds works on the repository's (its start-up runs the
// plug-in installer's dependency check there).

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>

#include "foundation/child_process.h"
#include "services/plugin_installer.h"

namespace quorvel::testing {

// The layout of the private environment in `folder`; other processes of the
// test (other editors of the same user) take the same one.
inline quorvel::RunLayout private_layout(const std::filesystem::path& folder) {
  quorvel::RunLayout layout;
  layout.root = folder / "root";
  layout.user_data_path = folder / "data";
  layout.temp_root = folder / "tmp";
  layout.search_path = "";
  const char* build = std::getenv("QUORVEL_BUILD_DIR");
  layout.uv_stand_in = std::filesystem::path(build ? build : "build") / "bin" / UV_STAND_IN_NAME;
  return layout;
}

struct PrivateEnvironment {
  QTemporaryDir dir;
  quorvel::RunLayout layout;
  PrivateEnvironment() {
    layout = private_layout(dir.path().toStdString());
    std::filesystem::create_directories(layout.install_uv_dir());
    std::filesystem::create_directories(layout.temp_root);
    SpawnOptions venv;
    venv.argv = {"/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
                 (layout.install_uv_dir() / ".venv").string()};
    if (run_captured(venv).exit_code != 0) qFatal("cannot make the test environment");
  }
};

}  // namespace quorvel::testing
