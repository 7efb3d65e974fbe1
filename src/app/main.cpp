// Program entry of the editor.

#include <fcntl.h>
#include <pybind11/embed.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QPixmap>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "ai/assistant_panel.h"
#include "ai/graph_api.h"
#include "ai/mcp_server.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/program_exit.h"
#include "foundation/python_runtime.h"
#include "foundation/termination_signals.h"
#include "services/run_paths.h"
#include "testing/testing_api_server.h"
#include "ui/common/image_files.h"
#include "ui/common/unattended.h"
#include "ui/shell/main_window.h"
#include "ui/shell/quorvel_application.h"
#include "ui/shell/splash_screen.h"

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

// The model-context server's own descriptors: the standard input and output
// the program was started with. Set by take_stdio_for_protocol.
struct ProtocolStdio {
  int in = -1;
  int out = -1;
};

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

// Standard output carries nothing but the protocol: the program keeps the
// descriptors it was given for the server and points descriptor 1 at
// standard error before anything prints, so every line of C++ code, of the
// interpreter and of child processes goes there. Descriptor 0 reads nothing:
// a child process that reads its input would take the client's messages.
ProtocolStdio take_stdio_for_protocol() {
  ProtocolStdio stdio;
  stdio.out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  stdio.in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (stdio.out < 0 || stdio.in < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "[CRITICAL] The model-context server could not take standard input and output\n");
    std::exit(1);
  }
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    ::dup2(nothing, STDIN_FILENO);
    ::close(nothing);
  }
  // A client that goes away is noticed as a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  return stdio;
}

int run(int argc, char** argv, const ProtocolStdio& mcp) {
  // An agent's session works beside the user's own editor: it reads the
  // user's settings and keeps what it changes (the last project, the recent
  // list) to itself.
  if (mcp.in >= 0) quorvel::DataManager::keep_settings_in_memory();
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

  // 3. The test-mode switch: its first occurrence only is taken out; so is
  // the model-context switch.
  std::vector<char*> args;
  bool flag_taken = false;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && !flag_taken && std::strcmp(argv[i], "--test-mode") == 0) {
      ::setenv("QUORVEL_TEST_MODE", "1", 1);
      flag_taken = true;
      continue;
    }
    if (i > 0 && std::strcmp(argv[i], "--mcp") == 0) continue;
    args.push_back(argv[i]);
  }
  int app_argc = static_cast<int>(args.size());
  args.push_back(nullptr);

  // 4. The application object.
  quorvel::ui::QuorvelApplication app(app_argc, args.data());
  // The interpreter before the plug-in modules are registered and before any
  // node exists (the main window builds the first one).
  quorvel::python::start_interpreter();

  // SIGTERM and SIGINT end the program as Exit does, so the graph's tree
  // ends with it and the run folder is removed; during start-up they end it
  // before the event loop would run.
  quorvel::ui::MainWindow* editor = nullptr;
  auto end_as_exit_does = [&editor] {
    if (editor)
      editor->exit_without_asking();
    else
      quorvel::end_program(0);
  };
  quorvel::TerminationSignals termination;
  QObject::connect(&termination, &quorvel::TerminationSignals::termination_requested, &app,
                   [&end_as_exit_does](int) { end_as_exit_does(); });

  // The model-context server answers from now on, while the editor is being
  // built; its tool calls wait for the editor. Nothing modal opens in such a
  // run: nobody may be there to answer it.
  std::unique_ptr<quorvel::ai::McpServer> mcp_server;
  if (mcp.in >= 0) {
    quorvel::ui::set_unattended(true);
    // The end of its input ends the program as a termination signal does.
    mcp_server = std::make_unique<quorvel::ai::McpServer>(mcp.in, mcp.out, end_as_exit_does);
    mcp_server->start();
  }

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
    editor = &window;
    window.set_ai_chat_panel(new quorvel::ai::AssistantPanel(&window));
    window.showMaximized();
    if (splash) splash->finish(&window);
    // The splash's wait for the window runs events: a window closed then
    // (Ctrl+Q at once) asked to quit before the event loop ran, which does
    // nothing, and the loop would then run on with no window.
    std::unique_ptr<quorvel::ui::GraphAPI> graph_api;
    if (mcp_server && window.isVisible()) {
      graph_api = std::make_unique<quorvel::ui::GraphAPI>(&window);
      mcp_server->serve(*graph_api);
    }
    // 17. The event loop, unless the program was ended before it could run.
    if (const std::optional<int> status = quorvel::requested_exit_status())
      rc = *status;
    else if (window.isVisible())
      rc = app.exec();
    if (const std::optional<int> status = quorvel::requested_exit_status()) rc = *status;
    // Calls still waiting are dropped before the editor they need goes.
    mcp_server.reset();
    // The event loop is over: the layout and polish requests still waiting
    // for the items and widgets about to go are dropped in one pass, where
    // each receiver would scan the whole queue for its own as it dies (an
    // end asked right after thousands of nodes were placed took half a
    // minute).
    QCoreApplication::removePostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::removePostedEvents(nullptr, QEvent::PolishRequest);
    editor = nullptr;
  }
  quorvel::remove_own_run_dirs();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const ProtocolStdio mcp = has_flag(argc, argv, "--mcp") ? take_stdio_for_protocol() : ProtocolStdio{};
  try {
    return run(argc, argv, mcp);
  } catch (const std::exception& e) {
    std::cerr << "[CRITICAL] Start-up failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "[CRITICAL] Start-up failed" << std::endl;
  }
  return 1;
}
