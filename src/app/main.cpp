// Program entry of the editor.

#include <pybind11/embed.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "foundation/termination_signals.h"
#include "services/run_paths.h"
#include "testing/testing_api_server.h"
#include "ui/image_files.h"
#include "ui/main_window.h"
#include "ui/quorvel_application.h"
#include "ui/splash_screen.h"

namespace {

namespace fs = std::filesystem;

// The test server's port: 8765, or QUORVEL_TEST_PORT when that holds a port
// number (0 takes a free port, announced on the "Listening" line), so test
// runs side by side on one machine do not meet on one port.
int test_server_port() {
  const char* text = std::getenv("QUORVEL_TEST_PORT");
  if (!text || !*text) return quorvel::testing::TestingApiServer::DEFAULT_PORT;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 0 || port > 65535) return quorvel::testing::TestingApiServer::DEFAULT_PORT;
  return static_cast<int>(port);
}

int run(int argc, char** argv) {
  // Folders and settings first: they are fixed before anything else runs.
  const quorvel::Constants& constants = quorvel::constants();

  // 1. Work from the program's own folder.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) fs::current_path(exe.parent_path(), ec);

  // 2. A packaged build keeps its output off any console.
  if (constants.is_packaged) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
  }

  // 3. The test-mode switch: its first occurrence only is taken out.
  std::vector<char*> args;
  bool flag_taken = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && !flag_taken && std::strcmp(argv[i], "--test-mode") == 0) {
      ::setenv("QUORVEL_TEST_MODE", "1", 1);
      flag_taken = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int app_argc = static_cast<int>(args.size());
  args.push_back(nullptr);

  // 4. The application object.
  quorvel::ui::QuorvelApplication app(app_argc, args.data());
  // The interpreter before the plug-in modules are registered and before any
  // node exists (the main window builds the first one).
  quorvel::python::start_interpreter();

  // 5-7. The splash, only when its picture is there.
  const QString splash_image =
      QString::fromStdString((constants.CONFIG_PATH / "icons" / "Harvolinde_logo_full.png").string());
  std::unique_ptr<quorvel::ui::SplashScreen> splash;
  if (quorvel::ui::image_file_readable(splash_image)) {
    splash = std::make_unique<quorvel::ui::SplashScreen>(QPixmap(splash_image));
    splash->show();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  auto update_splash = [&splash](const QString& message) {
    if (!splash) return;
    splash->showMessage(message, int(Qt::AlignBottom | Qt::AlignHCenter), QColor("white"));
    QApplication::processEvents();
  };

  // 8-13. Style, palette and style sheet from the theme.
  app.apply_theme_look();

  int rc = 0;
  {
    // The event loop runs without the GIL; every call into Python takes it.
    pybind11::gil_scoped_release release;
    // 14-16. The editor, shown maximised; the splash closes on it.
    quorvel::ui::set_testing_server_factory([](quorvel::ui::MainWindow& main_window) {
      return std::make_unique<quorvel::testing::TestingApiServer>(main_window, test_server_port());
    });
    quorvel::ui::MainWindow window(update_splash);
    // SIGTERM and SIGINT end the program as Exit does, so the graph's tree
    // ends with it and the run folder is removed.
    quorvel::TerminationSignals termination;
    QObject::connect(&termination, &quorvel::TerminationSignals::termination_requested, &window,
                     [&window](int) { window.exit_without_asking(); });
    window.showMaximized();
    if (splash) splash->finish(&window);
    // The splash's wait for the window runs events: a window closed then
    // (Ctrl+Q at once) asked to quit before the event loop ran, which does
    // nothing, and the loop would then run on with no window.
    if (!window.isVisible()) return 0;
    // 17. The event loop.
    rc = app.exec();
  }
  quorvel::remove_own_run_dirs();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "[CRITICAL] Start-up failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[CRITICAL] Start-up failed" << std::endl;
  }
  return 1;
}
