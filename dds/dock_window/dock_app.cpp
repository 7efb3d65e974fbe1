#include "dock_app.h"

#include <qtadvanceddocking/DockManager.h>
#include <unistd.h>

#include <QApplication>
#include <QSaveFile>
#include <QStyleFactory>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "crash_handler.h"
#include "debug_log.h"
#include "dock_window.h"
#include "lib/participant.h"
#include "monitor_widgets/termination.h"
#include "python_bridge.h"

namespace quorvel::dock {

namespace {

// The last net: nothing an event handler throws ends the process.
class DockApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      log_failure("event handler", e);
      std::cerr << "tavrenic: an event handler failed: " << e.what() << std::endl;
    } catch (...) {
      log_unknown_failure("event handler");
      std::cerr << "tavrenic: an event handler failed" << std::endl;
    }
    return false;
  }
};

std::string program_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string executable_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("<unknown>") : exe.string();
}

// The three start-up checks; false (after the failure line) ends start-up.
bool startup_checks() {
  const std::string qt = std::string("Qt ") + qVersion();
  if (QT_VERSION_MAJOR != 5 || std::string(qVersion()).rfind("5.", 0) != 0) {
    dock_log(qt + " import FAILED: this program needs Qt 5");
    std::cerr << "tavrenic: " << qt << " is not Qt 5" << std::endl;
    return false;
  }
  dock_log(qt + " imported OK");
  const std::string ads_name = std::string("Qt Advanced Docking System (") +
                               ads::CDockManager::staticMetaObject.className() + ")";
  dock_log(ads_name + " imported OK");
  try {
    start_python(program_folder());
    if (check_pyqtgraph())
      dock_log("pyqtgraph OpenGL 2D acceleration: ENABLED");
    else
      dock_log("pyqtgraph OpenGL 2D acceleration: not available, using software rendering");
  } catch (const std::exception& e) {
    dock_log(std::string("pyqtgraph/numpy import FAILED: ") + e.what());
    std::cerr << "tavrenic: pyqtgraph/numpy import failed: " << e.what() << std::endl;
    return false;
  }
  dock_log("pyqtgraph + numpy imported OK");
  return true;
}

}  // namespace

const dds::CommandLine& dock_command_line() {
  static const dds::CommandLine line(
      "tavrenic", "The dock window: visualisation tabs driven by commands on its DDS control topic.",
      {{"--title", "TITLE", false, std::string("Dock Window"), "window title"},
       {"--width", "WIDTH", true, std::string("1600"), "initial width in pixels"},
       {"--height", "HEIGHT", true, std::string("900"), "initial height in pixels"},
       {"--theme", "THEME", false, std::string("Dark"), "Dark or Light"},
       {"--domain", "DOMAIN", true, std::string("0"), "DDS domain of the control topic"},
       {"--instance-id", "INSTANCE_ID", false, std::string("dock_0"), "listens on /ctrl/<INSTANCE_ID>"},
       {"--ready-file", "READY_FILE", false, std::string(""), "file that receives \"ready\" once the window shows"}},
      std::string("The window obeys only commands signed with its command token, 64 hexadecimal digits in the "
                  "environment variable ") +
          COMMAND_TOKEN_VARIABLE +
          " when it starts. A program that starts the window makes a fresh token, passes it in the window's "
          "environment (never on its command line) and signs each command with it. A window started without one "
          "obeys no command; it says \"" +
          NO_TOKEN_MESSAGE + "\" once, in its status bar and its log.");
  return line;
}

bool write_ready_file(const std::string& path) {
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || file.write("ready\n") != 6 || !file.commit()) {
    dock_log("dock_window_main: failed to write ready file: " + file.errorString().toStdString());
    return false;
  }
  dock_log("dock_window_main: ready file written: " + path);
  return true;
}

int dock_window_main(int& argc, char** argv, const QString& title, int width, int height, const std::string& theme,
                     int domain_id, const std::string& instance_id, const std::optional<std::string>& ready_file,
                     const std::string& command_token) {
  dock_log("dock_window_main: title=" + title.toStdString() + ", " + std::to_string(width) + "x" +
           std::to_string(height) + ", theme=" + theme + ", domain=" + std::to_string(domain_id) +
           ", id=" + instance_id);
  dock_log("dock_window_main: executable " + executable_path());
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  dock_log(std::string("dock_window_main: QT_QPA_PLATFORM=") + (platform ? platform : "<unset>"));
  dock_log("dock_window_main: creating QApplication...");
  std::unique_ptr<QApplication> owned;
  QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    owned = std::make_unique<DockApplication>(argc, argv);
    app = owned.get();
  }
  app->setStyle(QStyleFactory::create("Fusion"));
  dock_log("dock_window_main: QApplication ready");
  auto window = std::make_unique<DockWindow>(title, width, height, theme, domain_id, instance_id, command_token);
  dock_log("dock_window_main: DockWindow created, scheduling show()");
  desktop::close_on_termination_signals(window.get());
  DockWindow* shown = window.get();
  QTimer::singleShot(0, shown, [shown, ready_file] {
    try {
      dock_log("dock_window_main: show callback start");
      shown->show();
      dock_log("dock_window_main: show callback done");
      shown->start_command_processing();
      dock_log("dock_window_main: command processing started");
      if (ready_file && !ready_file->empty()) write_ready_file(*ready_file);
    } catch (const std::exception& e) {
      log_failure("dock_window_main: show callback", e);
      std::cerr << "tavrenic: showing the window failed: " << e.what() << std::endl;
    }
  });
  dock_log("dock_window_main: entering event loop");
  const int status = app->exec();
  window.reset();
  return status;
}

// The command token the starter put into the environment, taken out of it
// so that nothing this process starts inherits it.
std::string take_command_token() {
  const char* value = std::getenv(COMMAND_TOKEN_VARIABLE);
  std::string token = value ? value : "";
  ::unsetenv(COMMAND_TOKEN_VARIABLE);
  return token;
}

int tavrenic_main(int argc, char** argv) {
  const std::string command_token = take_command_token();
  debug_log_path();
  install_crash_handler();
  dock_log("=== Dock window subprocess starting ===");
  if (!startup_checks()) return 1;
  dds::CommandLine::Result options;
  if (auto status = dock_command_line().parse_or_report(argc, argv, options)) return *status;
  const std::string ready = options.text("--ready-file");
  try {
    const int status =
        dock_window_main(argc, argv, QString::fromStdString(options.text("--title")), options.integer("--width"),
                         options.integer("--height"), options.text("--theme"), options.integer("--domain"),
                         options.text("--instance-id"), ready.empty() ? std::nullopt : std::optional<std::string>(ready),
                         command_token);
    // Peers learn at once that this process left its domains.
    dds::close_shared_participants();
    return status;
  } catch (const std::exception& e) {
    log_failure("dock_window_main", e);
    std::cerr << "tavrenic: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace quorvel::dock
