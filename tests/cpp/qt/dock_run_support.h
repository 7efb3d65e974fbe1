#pragma once
// What the end-to-end runs of the bus's desktop programs share: a whole main
// window in test mode whose graphs are built through the test interface,
// compiled and run by clicking the menu bar's buttons, and a look at the
// processes the graph started.

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../test_files.h"
#include "test_api_client.h"
#include "ui/shell/main_window.h"
#include "ui/shell/top_app_menu.h"

namespace quorvel::test_api::desktop {

namespace fs = std::filesystem;

using quorvel::testing::read_text;

// Processes running `program` whose command line holds `marker`, not ended.
inline std::vector<pid_t> processes(const std::string& program, const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_text(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("/" + program + " ") == std::string::npos || cmdline.find(marker) == std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(") ");
    if (close != std::string::npos && stat[close + 2] == 'Z') continue;
    found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

inline bool wait_long(const std::function<bool()>& done, int seconds) { return QTest::qWaitFor(done, seconds * 1000); }

// Clears the workspace and builds the graph; false (with a warning) when
// the build was refused.
inline bool build_graph(int port, const json& nodes, const json& connections, const json& parameters) {
  post(port, "/api/workspace/clear", json::object());
  const Answer built = post(port, "/api/workspace/build_graph",
                            json{{"nodes", nodes}, {"connections", connections}, {"parameters", parameters}});
  if (built.status == 200 && built.body.value("success", false)) return true;
  qWarning("%s", built.body.dump().c_str());
  return false;
}

// Compiles by clicking and waits until compiled. A graph built through the
// test interface leaves the button's state as it was (a previous run's
// "Compiled"): it starts from "needs compiling" so the wait sees this
// compilation end, not the last one.
inline bool compile_by_click(ui::MainWindow& window) {
  window.set_compile_status(false);
  ui::MenuBar* bar = window.menu_bar();
  if (bar->compile_action_btn()->toolTip() != "Needs Compilation (F5)") return false;
  QTest::mouseClick(bar->compile_action_btn(), Qt::LeftButton);
  return wait_long([&] { return bar->compile_action_btn()->toolTip() == "Compiled (F5)"; }, 90);
}

inline void click_run_button(ui::MainWindow& window) {
  QTest::mouseClick(window.menu_bar()->execute_action_btn(), Qt::LeftButton);
}

inline bool running(ui::MainWindow& window) {
  return window.menu_bar()->execute_action_btn()->toolTip() == "Stop running execution";
}

}  // namespace quorvel::test_api::desktop
