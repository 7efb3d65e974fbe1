#pragma once
// What the dock window's in-process tests share: a domain of the test's own
// on the loopback-only configuration, the embedded interpreter started as
// the program starts it, the fixture plug-in tree copied into the private
// HOME's user plug-in folder, and readers of the debug log and of the calls
// the fixture widgets record.

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dds/dds_test_support.h"
#include "dock_window/debug_log.h"
#include "dock_window/dock_window.h"
#include "dock_window/python_bridge.h"
#include "test_environment.h"

namespace quorvel::dock::testing {

namespace fs = std::filesystem;

inline fs::path source_dir() { return quorvel::testing::needed_variable("QUORVEL_SOURCE_DIR"); }

inline fs::path user_plugins() {
  return fs::path(quorvel::testing::needed_variable("HOME")) / ".local" / "share" / "Harvolinde" / "plugins";
}

// The user plug-in folder exists (empty) before the interpreter starts, as
// an installation has it; the fixture widgets go in later.
inline void start_python_with_plugin_folder() {
  fs::create_directories(user_plugins());
  start_python(QCoreApplication::applicationDirPath().toStdString());
}

inline void install_fixture_plugins() {
  fs::copy(source_dir() / "tests" / "fixtures" / "dock_plugins", user_plugins(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  with_python([] { py::module_::import("importlib").attr("invalidate_caches")(); });
}

inline void remove_fixture_plugins() {
  for (const char* package : {"pkg_realtime_graphics", "pkg_dashboard", "pkg_data_logger"})
    fs::remove_all(user_plugins() / package);
  with_python([] {
    py::dict modules = py::module_::import("sys").attr("modules");
    py::list names = modules.attr("keys")();
    for (py::handle name : names)
      if (py::str(name).cast<std::string>().rfind("Quorvel.config.nodes_plugins.pkg_", 0) == 0) modules.attr("pop")(name);
    py::module_::import("importlib").attr("invalidate_caches")();
  });
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The debug log from `offset` on, and where it ends now.
struct LogView {
  std::size_t start = read_file(debug_log_path()).size();
  std::string text() const {
    const std::string all = read_file(debug_log_path());
    return all.size() > start ? all.substr(start) : std::string();
  }
  bool has(const std::string& line) const { return text().find(line + "\n") != std::string::npos; }
  int count(const std::string& line) const {
    int n = 0;
    const std::string t = text();
    for (std::size_t pos = 0; (pos = t.find(line, pos)) != std::string::npos; pos += line.size()) ++n;
    return n;
  }
};

// The calls the fixture widgets recorded since `start()`.
struct FixtureCalls {
  fs::path path;
  FixtureCalls() {
    path = fs::path(quorvel::testing::needed_variable("HOME")) / "fixture-calls.jsonl";
    ::setenv("QUORVEL_FIXTURE_CALLS", path.c_str(), 1);
    start();
  }
  void start() { fs::remove(path); }
  std::vector<nlohmann::ordered_json> all() const {
    std::vector<nlohmann::ordered_json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::ordered_json::parse(line));
    return out;
  }
  std::vector<nlohmann::ordered_json> named(const std::string& call) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& c : all())
      if (c["call"] == call) out.push_back(c);
    return out;
  }
};

// Runs the event loop until `done` holds (generous: the machine may be busy).
template <class Done>
bool wait_for(Done done, int limit_ms = 20000) {
  return QTest::qWaitFor(done, limit_ms);
}

// A dock window of the test's own (a fresh instance id on `domain`).
inline std::unique_ptr<DockWindow> make_dock_window(int domain, const std::string& theme = "Dark") {
  static int made = 0;
  return std::make_unique<DockWindow>("Test", 900, 600, theme, domain,
                                      "dock_test_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
}

// Creates a tab the way the command does (deferred) and waits for it.
inline DockTabWidget* create_and_wait(DockWindow& w, const std::string& id, const std::string& type,
                                      nlohmann::ordered_json params = {}) {
  params["tab_id"] = id;
  params["type"] = type;
  w.dispatch("create_tab", params);
  wait_for([&] { return w.tab(id) != nullptr; }, 5000);
  return w.tab(id);
}

// A Python process of its own with the test's environment (the DDS module
// and the loopback configuration); `script` runs with `domain` defined.
inline QProcess* start_python_process(QObject* parent, int domain, const std::string& script) {
  auto* process = new QProcess(parent);
  process->setProcessChannelMode(QProcess::MergedChannels);
  // In the sanitizer build the interpreter needs the sanitizer runtimes
  // first (tests/CMakeLists.txt names them); no other child gets them.
  const QByteArray runtimes = qgetenv("QUORVEL_SANITIZER_PRELOAD");
  if (!runtimes.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", QString::fromLocal8Bit(runtimes));
    process->setProcessEnvironment(env);
  }
  process->start("/usr/bin/python3", {"-c", QString::fromStdString("domain = " + std::to_string(domain) + "\n" + script)});
  process->waitForStarted();
  return process;
}

}  // namespace quorvel::dock::testing
