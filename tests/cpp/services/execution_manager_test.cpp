// The run controller end to end with real parts: a real venv made from
// Debian's python3 with system site packages, the uv stand-in, real graph
// processes. The compile step is a small backend that writes a hand-written
// script, as the compile glue will write the generated one.

#include "services/execution_manager.h"

#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "dds/dds_test_support.h"
#include "foundation/child_process.h"
#include "foundation/constants.h"
#include "foundation/json_bounds.h"
#include "instrumented_python.h"
#include "run_fixture.h"
#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::build_dir;
using testing::wait_until;
using testing::read_text;
using testing::write_text;
namespace py = pybind11;
using namespace pybind11::literals;

// Reads the state letter from /proc. A zombie counts as dead: it has ended and merely waits to be
// reaped, so tests for a killed process need not depend on who reaps it.
bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // No readable stat file means the process is gone, which is the usual answer after a kill.
  if (!std::getline(in, stat)) return false;
  // The command name stands in brackets and may itself hold blanks or brackets, so the search runs
  // from the end. In "42 (a) b) S 1" the last ")" is followed by a blank and then the state letter
  // S, two places on.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Records each call of the controller as one line of text, so a test can look for an exact call
// with its arguments. The lock covers `calls`, because calls may come from the controller's
// threads while the test thread is looking.
struct RecordingHost : ExecutionHost {
  std::mutex mutex;
  std::vector<std::string> calls;
  // Python objects: filling this list, or copying it in get_all_variables, needs the interpreter
  // lock.
  std::vector<std::pair<std::string, py::object>> variables;
  // The answer given for any node id. Empty means that the node is on no tab.
  std::optional<int> tab_of_node;
  bool clear_throws = false;

  void record(const std::string& call) {
    std::lock_guard lock(mutex);
    calls.push_back(call);
  }
  bool saw(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  void set_compile_status(bool c) override { record(std::string("compile_status:") + (c ? "1" : "0")); }
  void set_execution_state(bool e) override { record(std::string("execution_state:") + (e ? "1" : "0")); }
  std::vector<std::pair<std::string, py::object>> get_all_variables() override { return variables; }
  void clear_error_marks() override {
    record("clear_error_marks");
    // The call is recorded before the throw, so a test can see that the clearing was tried.
    if (clear_throws) throw std::runtime_error("canvas gone");
  }
  std::optional<int> find_tab_of_node(long long id) override {
    record("find_tab_of_node:" + std::to_string(id));
    return tab_of_node;
  }
  void switch_to_tab(int index) override { record("switch_to_tab:" + std::to_string(index)); }
  void focus_on_node(int index, long long id, const std::string& message) override {
    record("focus_on_node:" + std::to_string(index) + ":" + std::to_string(id) + ":" + message);
  }
};

// Everything the controller emits, in arrival order on the UI thread.
struct SignalLog {
  // Signal names only. Output pieces and run_finished are not entered here but go to `output` and
  // `outcomes`, so whole-list comparisons of `events` are not disturbed by them.
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> output;  // (text, stream)
  std::vector<ExecutionError> errors;
  // Pairs of (succeeded, show a popup), as compilation_finished carried them.
  std::vector<std::pair<bool, bool>> finished;
  std::vector<std::string> stopped;  // what each execution_stopped said
  std::vector<RunOutcome> outcomes;  // what each run_finished told

  // The lambdas hold `this` and stay connected as long as `s` lives, so the log has to be there
  // until the last signal has been delivered.
  explicit SignalLog(ExecutionSignals* s) {
    // `s` as the context: the log is filled on the UI thread, queued.
    auto note = [this](const char* name) { return [this, name] { events.push_back(name); }; };
    QObject::connect(s, &ExecutionSignals::clear_ui_errors, s, note("clear_ui_errors"));
    QObject::connect(s, &ExecutionSignals::execution_started, s, note("execution_started"));
    QObject::connect(s, &ExecutionSignals::execution_completed, s, note("execution_completed"));
    QObject::connect(s, &ExecutionSignals::execution_stopped, s, [this](const QString& why) {
      events.push_back("execution_stopped");
      stopped.push_back(why.toStdString());
    });
    QObject::connect(s, &ExecutionSignals::run_finished, s,
                     [this](const RunOutcome& outcome) { outcomes.push_back(outcome); });
    QObject::connect(s, &ExecutionSignals::compilation_started, s, note("compilation_started"));
    QObject::connect(s, &ExecutionSignals::compilation_cancelled, s, note("compilation_cancelled"));
    QObject::connect(s, &ExecutionSignals::env_setup_started, s, note("env_setup_started"));
    QObject::connect(s, &ExecutionSignals::env_setup_finished, s, note("env_setup_finished"));
    QObject::connect(s, &ExecutionSignals::error_occurred, s, [this](const ExecutionError& e) {
      events.push_back("error_occurred");
      errors.push_back(e);
    });
    QObject::connect(s, &ExecutionSignals::compilation_finished, s, [this](bool ok, bool popup) {
      events.push_back("compilation_finished");
      finished.push_back({ok, popup});
    });
    QObject::connect(s, &ExecutionSignals::execution_output, s, [this](const QString& t, const QString& st) {
      output.push_back({t.toStdString(), st.toStdString()});
    });
  }
  int count(const std::string& name) const { return int(std::count(events.begin(), events.end(), name)); }
  // Joins the pieces of one stream. Where the output was cut depends on timing, so tests compare
  // the joined text and look at single pieces only when the cutting is the subject.
  std::string stream_text(const std::string& stream) const {
    std::string all;
    for (const auto& [t, s] : output)
      if (s == stream) all += t;
    return all;
  }
  // Both streams mixed in arrival order, for searches that do not care which stream a text came
  // on.
  std::string all_text() const {
    std::string all;
    for (const auto& [t, s] : output) all += t;
    return all;
  }
};

// Each test gets its own temporary folder, layout and host. Managers are locals of the tests, so
// they are destroyed before the host and the log that they point to.
class ExecutionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_test_layout(layout, tmp.path());
  }

  // Not part of SetUp, since several tests need the folder without an interpreter. A failing
  // ASSERT leaves only this helper, not the test that called it.
  void make_venv() { ASSERT_EQ(testing::make_test_venv(layout), 0); }

  // A backend whose "compile" yields one tab and whose script writer puts
  // `script` (with the run variables) into the run file.
  CompileBackend script_backend(const std::string& script) {
    // Both functions touch Python objects without taking the interpreter lock: the controller
    // calls them with the lock held.
    CompileBackend backend;
    backend.compile_workspace = [](const CompileRequest&) -> std::optional<CompiledWorkspace> {
      CompiledWorkspace w;
      w.compiled_tabs = py::dict("Group 1"_a = py::list());
      w.grid_id_to_name_map = py::dict();
      // Grid 0 carries the same name as the single tab in `compiled_tabs`.
      w.grid_id_to_name_map[py::int_(0)] = "Group 1";
      return w;
    };
    backend.write_script = [script](const CompiledWorkspace&, const py::object& variables,
                                    const fs::path& output) {
      // The variables go into the script as Python source text, so the script can say
      // variables['speed']. This works for values whose repr is valid Python, such as the integers
      // used here.
      const std::string vars = py::repr(variables).cast<std::string>();
      write_text(output, "variables = " + vars + "\n" + script);
    };
    return backend;
  }

  // The default, an empty backend, is for tests that do not compile. A second call in the same
  // test replaces `log`, but `lines` goes on growing, so a test that looks for a repeated line
  // clears it first.
  std::unique_ptr<ExecutionManager> make_manager(CompileBackend backend = {}) {
    auto m = std::make_unique<ExecutionManager>(&host, layout, std::move(backend));
    m->set_diagnostic_sink([this](const std::string& line) {
      // The sink is also called on the controller's own threads, hence the lock around `lines`.
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    });
    log = std::make_unique<SignalLog>(m->signals());
    return m;
  }

  bool printed(const std::string& line) {
    std::lock_guard lock(lines_mutex);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // For lines whose end varies, such as an error text or a version number.
  bool printed_prefix(const std::string& prefix) {
    std::lock_guard lock(lines_mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

  void compile_and_wait(ExecutionManager& m) {
    m.compile();
    // Two conditions, because the compiling flag may fall before the thread has ended. The timeout
    // of 0 makes the call a poll, so wait_until can go on delivering queued signals in between.
    ASSERT_TRUE(wait_until([&] { return !m.is_compiling() && m.wait_for_compilation(0); }));
    // The finished signal is queued to this thread and may come a little after the compile thread
    // ends. The result is not checked here: tests of a failure or a cancel examine the log
    // themselves.
    wait_until([&] { return log->count("compilation_finished") > 0; }, 2000);
  }

  void run_and_wait(ExecutionManager& m) {
    // Being admitted is all that execute reports. A run without a compiled script also returns
    // true and brings its error later as a signal.
    ASSERT_TRUE(m.execute());
    // Both the thread and the executing flag must be done, or a following run_and_wait could be
    // refused.
    ASSERT_TRUE(wait_until([&] { return m.wait_for_completion(0) && !m.is_executing(); }));
    // Deliver what the threads queued.
    QCoreApplication::processEvents();
    // Handlers run by the first pass can queue events of their own; this pass delivers those.
    QCoreApplication::processEvents();
  }

  TempDir tmp;
  RunLayout layout;
  RecordingHost host;
  std::unique_ptr<SignalLog> log;
  // Guards `lines` alone. It is not recursive, so a sink must let go of it before it calls
  // anything that prints.
  std::mutex lines_mutex;
  std::vector<std::string> lines;
};

TEST_F(ExecutionManagerTest, FreshControllerStateAndWritableFolder) {
  auto m = make_manager();
  EXPECT_FALSE(m->is_compiling());
  EXPECT_FALSE(m->is_executing());
  EXPECT_FALSE(m->stop_requested());
  EXPECT_FALSE(m->has_execution_context());
  EXPECT_FALSE(m->execution_process());
  EXPECT_FALSE(m->profiling_enabled());
  EXPECT_EQ(m->profile_sort_by(), "cumulative");
  // The private run folder is made under the temporary root, and the default profile report lies
  // in it.
  const fs::path writable = layout.temp_root / "Harvolinde";
  EXPECT_EQ(m->profile_output_path(), (writable / "profile_report.txt").string());
  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(writable.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // With no run started there is nothing to wait for, and that counts as complete.
  EXPECT_TRUE(m->wait_for_completion());
}

// Scripts written to the shared temporary root are later executed, so the folder there must be a
// real one and our own. If it is not, the run folder moves to "tmp" in the user's data folder.
TEST_F(ExecutionManagerTest, WritableFolderRefusesLinksAndForeignFolders) {
  // A link planted where the run folder goes is never followed.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, layout.temp_root / "Harvolinde");
  EXPECT_EQ(layout.writable_dir(), layout.user_data_path / "tmp");
  fs::remove(layout.temp_root / "Harvolinde");

  // A folder of another user is not ours to write scripts into.
  fs::create_directories(layout.temp_root / "Harvolinde");
  // Only root can give a folder to another user, so the ownership half is left out for an ordinary
  // account.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((layout.temp_root / "Harvolinde").c_str(), 65534, 65534), 0);
    EXPECT_EQ(layout.writable_dir(), layout.user_data_path / "tmp");
  }
  struct stat st {};
  ASSERT_EQ(::lstat((layout.user_data_path / "tmp").c_str(), &st), 0);
  // The fallback folder is as private as the usual one: open to its owner and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ExecutionManagerTest, EnvPathsFollowTheLookupOrder) {
  EXPECT_FALSE(layout.is_packaged());
  EXPECT_EQ(layout.env_paths().venv_python, layout.install_uv_dir() / ".venv" / "bin" / "python");
  EXPECT_EQ(layout.env_paths().uv_executable, layout.uv_stand_in);

  // A real uv on PATH wins over the stand-in.
  const fs::path bin = tmp.path() / "bin";
  write_text(bin / "uv", "#!/bin/sh\n");
  // The file on PATH is made executable, as a program found by search has to be.
  fs::permissions(bin / "uv", fs::perms::owner_all);
  layout.search_path = bin.string();
  EXPECT_EQ(layout.env_paths().uv_executable, bin / "uv");
  // ... and one under the root's .venv wins over PATH.
  write_text(layout.root / ".venv" / "Scripts" / "uv.exe", "");
  EXPECT_EQ(layout.env_paths().uv_executable, layout.root / ".venv" / "Scripts" / "uv.exe");

  // Packaged ("python.exe" in the root): only root/uv.exe, else the stand-in.
  write_text(layout.root / "python.exe", "");
  // The mere presence of "python.exe" in the root switches the layout to packaged. No interpreter
  // is started, so an empty file will do.
  EXPECT_TRUE(layout.is_packaged());
  EXPECT_EQ(layout.uv_project_path(), layout.user_data_path / "utils" / "uv");
  // The uv on PATH and the one in the root's .venv both still exist, and neither is taken any
  // more.
  EXPECT_EQ(layout.env_paths().uv_executable, layout.uv_stand_in);
  layout.uv_stand_in.reset();
  // With no candidate left the result is empty and not a path that does not exist, so a caller can
  // tell the two apart.
  EXPECT_FALSE(layout.env_paths().uv_executable);
}

TEST_F(ExecutionManagerTest, ScriptRunsEndToEndWithStreamsInOrder) {
  make_venv();
  host.variables = {};
  {
    // Making a Python integer needs the interpreter lock. It is given back before the compile,
    // whose own thread needs it.
    py::gil_scoped_acquire gil;
    host.variables.push_back({"speed", py::int_(3)});
  }
  // Each line tests one rule of the reader: a variable is passed in, "\r\n" and a lone "\r" both
  // end a line, a byte that is not UTF-8 is replaced, and a last line without an end is kept. The
  // flush comes before the write to the raw buffer, which bypasses the text layer and could
  // otherwise overtake it.
  auto m = make_manager(script_backend(
      "import sys\n"
      "print('first', variables['speed'])\n"
      "sys.stdout.write('crlf line\\r\\nlone cr\\rafter\\n')\n"
      "sys.stdout.flush()\n"
      "sys.stderr.write('warn on stderr\\n')\n"
      "sys.stdout.buffer.write(b'bad \\xff byte\\n')\n"
      "sys.stdout.write('no newline at end')\n"));
  compile_and_wait(*m);
  ASSERT_EQ(log->finished.size(), 1u);
  // Succeeded, and no popup asked for.
  EXPECT_EQ(log->finished[0], std::make_pair(true, false));
  EXPECT_TRUE(host.saw("compile_status:1"));
  EXPECT_TRUE(m->has_execution_context());

  run_and_wait(*m);
  // Lines arrive whole, in batches; only the last one lacks its line end.
  EXPECT_EQ(log->stream_text("stdout"),
            "first 3\ncrlf line\nlone cr\nafter\nbad \xEF\xBF\xBD byte\nno newline at end"
            "\n\n[SUCCESS] Execution finished with code 0\n");
  // The one piece without a line end is "no newline at end". The closing message follows as a
  // piece of its own.
  EXPECT_EQ(std::count_if(log->output.begin(), log->output.end(),
                          [](const auto& o) { return o.first.empty() || o.first.back() != '\n'; }),
            1);
  ASSERT_FALSE(log->output.empty());
  EXPECT_EQ(log->output.back(), std::make_pair(std::string("\n\n[SUCCESS] Execution finished with code 0\n"),
                                               std::string("stdout")));
  EXPECT_EQ(log->stream_text("stderr"), "warn on stderr\n");
  EXPECT_EQ(log->count("execution_completed"), 1);
  EXPECT_EQ(log->count("error_occurred"), 0);
  // The compile's own signals come first in the log, since it was filled from the compile on.
  EXPECT_EQ(log->events.front(), "compilation_started");
  EXPECT_TRUE(host.saw("execution_state:1"));
  EXPECT_TRUE(host.saw("execution_state:0"));
  EXPECT_TRUE(host.saw("clear_error_marks"));
  EXPECT_TRUE(printed("[EXEC] Python exists: True"));
  EXPECT_FALSE(m->is_execution_running());
  // The stop flag is still down after a run that ended by itself.
  EXPECT_FALSE(m->stop_requested());
}

// Entries that would bind the child to the editor's virtual environment or Qt plug-ins are taken
// out, those the graph needs are added, and the rest passes through unchanged.
TEST_F(ExecutionManagerTest, ChildGetsTheExactEnvironment) {
  auto m = make_manager();
  std::vector<std::string> base{"PATH=/usr/bin", "VIRTUAL_ENV=/somewhere", "QT_PLUGIN_PATH=/q",
                                "QT_QPA_PLATFORM_PLUGIN_PATH=/p", "KEEP=me"};
  auto env = m->child_environment(base);
  // A source-tree run: the build tree (the extension modules) follows the root.
  const std::string build = build_dir().string();
  // The trailing ":" is the empty inherited value. With PYTHONPATH=/one given, the same place
  // holds "/one", as checked below.
  EXPECT_EQ(environment_value(env, "PYTHONPATH"), layout.root.string() + ":" + build + ":");
  EXPECT_EQ(environment_value(env, "PYTHONUNBUFFERED"), "1");
  // The dock window and the domain monitor lie beside the editor's programs.
  EXPECT_EQ(environment_value(env, "QUORVEL_BIN_DIR"), (build_dir() / "bin").string());
  // The user's plug-ins and logs: the data folder the editor chose.
  EXPECT_EQ(environment_value(env, "QUORVEL_USER_DATA_PATH"), constants().USER_DATA_PATH.string());
  // The variable is removed and not set to an empty string: the lookup finds no entry.
  EXPECT_FALSE(environment_value(env, "VIRTUAL_ENV"));
  EXPECT_FALSE(environment_value(env, "QT_PLUGIN_PATH"));
  EXPECT_FALSE(environment_value(env, "QT_QPA_PLATFORM_PLUGIN_PATH"));
  EXPECT_EQ(environment_value(env, "PATH"), "/usr/bin");
  EXPECT_EQ(environment_value(env, "KEEP"), "me");
  base.push_back("PYTHONPATH=/one");
  EXPECT_EQ(environment_value(m->child_environment(base), "PYTHONPATH"), layout.root.string() + ":" + build + ":/one");
  // A packaged install finds them in its own Quorvel/ folder.
  layout.runtime_packaged = true;
  m = make_manager();
  // The build tree is gone from the path, and the programs are looked for in the root itself.
  EXPECT_EQ(environment_value(m->child_environment(base), "PYTHONPATH"), layout.root.string() + ":/one");
  EXPECT_EQ(environment_value(m->child_environment(base), "QUORVEL_BIN_DIR"), layout.root.string());
}

// The graph process finds the DDS module of a source-tree run (in the build
// tree) and the data-channel modules; what it writes reaches a reader in
// another process.
TEST_F(ExecutionManagerTest, GraphProcessWritesOnTheDataBus) {
  make_venv();
  // A domain of its own keeps the samples of tests running side by side from reaching this reader.
  const int domain = dds::testing::claim_domain();
  const std::string source = testing::ctest_variable("QUORVEL_SOURCE_DIR");
  SpawnOptions peer;
  // The reader starts before the graph and ends after one sample or 60 seconds, so it cannot
  // outlast the test for long.
  peer.argv = {"/usr/bin/python3", source + "/tests/python/dds_peer.py", "read", std::to_string(domain),
               "/graph/x", "Float64Sample", "reliable", "--count", "1", "--timeout", "60",
               "--out", (tmp.path() / "read.pickle").string(), "--print"};
  // Error text of the reader joins its output, so one read loop collects both for the failure
  // message.
  peer.stderr_to_stdout = true;
  peer.environment = testing::instrumented_python_environment();
  auto reader = ChildProcess::start(peer);
  // The script holds back its single write until a reader is matched, for at most 60 seconds. If
  // none turns up it prints "written to 0", and the first check after the run fails with that
  // text.
  auto m = make_manager(script_backend(
      "import time\n"
      "from Quorvel import _quorvel_dds as dds\n"
      "from Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm import Float64Sample, Quality\n"
      "from Quorvel.config.nodes_default.pkg_dds_core.utils.qos import RELIABLE_QOS\n"
      "p = dds.DomainParticipant(" + std::to_string(domain) + ")\n"
      "w = dds.DataWriter(p, dds.Topic(p, '/graph/x', Float64Sample, RELIABLE_QOS))\n"
      "deadline = time.monotonic() + 60\n"
      "while w.matched_count() == 0 and time.monotonic() < deadline:\n"
      "    time.sleep(0.02)\n"
      "w.write(Float64Sample(topic_id='/graph/x', timestamp_ns=7, value=2.5, quality=Quality.BAD))\n"
      "print('written to', w.matched_count())\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  EXPECT_NE(log->all_text().find("written to 1"), std::string::npos) << log->all_text();
  // The wait is longer than the reader's own 60-second limit, so a reader that got nothing still
  // ends by itself and can say so.
  EXPECT_EQ(reader->wait_for(std::chrono::seconds(90)), 0);
  std::string printed_records;
  char buffer[4096];
  // Read after the reader has ended. That works because its output is short enough for the pipe to
  // hold; a reader printing much more would block before it could exit.
  for (ssize_t n; (n = ::read(reader->stdout_fd(), buffer, sizeof buffer)) > 0;) printed_records.append(buffer, size_t(n));
  EXPECT_NE(printed_records.find("Float64Sample(topic_id='/graph/x', timestamp_ns=7, value=2.5, quality=Quality.BAD)"),
            std::string::npos)
      << printed_records;
}

// A graph that fails still completes: execution_completed comes once, and the failure shows in the
// closing line, which goes to stderr with the exit code.
TEST_F(ExecutionManagerTest, NonZeroExitAndImportFailureEndWithTheFailureLine) {
  make_venv();
  struct Case {
    std::string script;
    std::string closing;
  };
  // The import case stands last on purpose. Each make_manager replaces the log, so the check after
  // the loop sees the stderr of this case only. Python ends with code 1 on an uncaught exception.
  for (const Case& c : {Case{"import sys\nsys.exit(3)\n", "\n\n[ERROR] Execution failed with code 3\n"},
                        Case{"import no_such_module_for_quorvel\n",
                             "\n\n[ERROR] Execution failed with code 1\n"}}) {
    auto m = make_manager(script_backend(c.script));
    compile_and_wait(*m);
    run_and_wait(*m);
    ASSERT_FALSE(log->output.empty());
    EXPECT_EQ(log->output.back(), std::make_pair(c.closing, std::string("stderr")));
    EXPECT_EQ(log->count("execution_completed"), 1);
    EXPECT_FALSE(m->is_execution_running());
  }
  EXPECT_NE(log->stream_text("stderr").find("ModuleNotFoundError"), std::string::npos);
}

TEST_F(ExecutionManagerTest, StopKillsTheWholeProcessTree) {
  make_venv();
  // The script prints its own id and that of a child, so the test can watch both. The flush
  // matters, since the script then sleeps and would otherwise hold the line back.
  auto m = make_manager(script_backend(
      "import os, subprocess, time\n"
      "child = subprocess.Popen(['sleep', '1000'])\n"
      "print('pids', os.getpid(), child.pid, flush=True)\n"
      "time.sleep(1000)\n"));
  compile_and_wait(*m);
  ASSERT_TRUE(m->execute());
  ASSERT_TRUE(wait_until([&] { return log->all_text().find("pids ") != std::string::npos; }));
  const std::string text = log->all_text();
  // Skips the five characters of "pids " and reads the two numbers. Output comes in whole lines,
  // so neither number can be cut short.
  std::istringstream in(text.substr(text.find("pids ") + 5));
  pid_t graph = 0, sleeper = 0;
  in >> graph >> sleeper;
  ASSERT_GT(graph, 0);
  ASSERT_GT(sleeper, 0);
  // Makes sure the child was really running, or its absence after the stop would prove nothing.
  ASSERT_TRUE(process_alive(sleeper));

  m->stop_execution();
  // Within 1 s nothing of the tree is left (polled, not timed).
  QDeadlineTimer gone(1000);
  while ((process_alive(graph) || process_alive(sleeper)) && !gone.hasExpired()) QThread::msleep(5);
  // The loop above only sleeps and handles no events, so the processes must end without help from
  // the UI thread.
  EXPECT_FALSE(process_alive(graph));
  EXPECT_FALSE(process_alive(sleeper));

  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(printed("[EXEC] Stop requested"));
  EXPECT_TRUE(printed("[EXEC] Terminating execution process tree..."));
  // Told as a stop, with who asked: no failure.
  EXPECT_EQ(log->output.back(),
            std::make_pair(std::string("\n\n[STOPPED] Execution stopped by the user\n"), std::string("stderr")));
  EXPECT_EQ(log->all_text().find("[ERROR]"), std::string::npos);
  // A stopped run gives execution_stopped in place of execution_completed, and no error.
  EXPECT_EQ(log->count("execution_completed"), 0);
  EXPECT_EQ(log->count("error_occurred"), 0);
  EXPECT_EQ(log->stopped, std::vector<std::string>{"Execution stopped by the user"});
  // The flag is down again once the run is over; left up, it would cancel the next run before its
  // launch.
  EXPECT_FALSE(m->stop_requested());

  // A stop with nothing running does nothing.
  lines.clear();
  // No run is under way, so not even the request is logged. The lines were cleared first because
  // the earlier stop printed the same text.
  m->stop_execution();
  EXPECT_FALSE(printed("[EXEC] Stop requested"));

  // The next run is admitted; a graph killed from outside has failed, and
  // no stop is told.
  // The graph process of the run started after `from` characters of output.
  auto next_graph = [&](size_t from) {
    // The log still holds the output of earlier runs, so the search starts at `from`; otherwise it
    // would return a process id from a run that is over.
    std::optional<pid_t> pid;
    wait_until([&] {
      const std::string all = log->all_text();
      const size_t at = all.find("pids ", from);
      if (at == std::string::npos) return false;
      pid = pid_t(std::stol(all.substr(at + 5)));
      return true;
    });
    return pid;
  };
  EXPECT_TRUE(m->execute());
  // Taking the length after execute loses nothing: the graph's output is queued for this thread
  // and enters the log only while wait_until handles events.
  const std::optional<pid_t> outside = next_graph(log->all_text().size());
  ASSERT_TRUE(outside);
  ::kill(*outside, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }));
  QCoreApplication::processEvents();
  // A process ended by a signal is reported with the negative signal number, here -9 for SIGKILL.
  EXPECT_EQ(log->output.back(),
            std::make_pair(std::string("\n\n[ERROR] Execution failed with code -9\n"), std::string("stderr")));
  // The count covers both runs so far. The stopped one added nothing, the killed one completed as
  // a failure.
  EXPECT_EQ(log->count("execution_completed"), 1);
  EXPECT_EQ(log->stopped.size(), 1u);

  // A caller's stop is told as the caller's, even when another stop of the
  // same run follows.
  EXPECT_TRUE(m->execute());
  ASSERT_TRUE(next_graph(log->all_text().size()));
  // The first cause is the one that stays. The second stop finds the run already stopping and does
  // not change who is named.
  m->stop_execution(StopCause::Caller);
  m->stop_execution(StopCause::User);
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(log->output.back(),
            std::make_pair(std::string("\n\n[STOPPED] Execution stopped by the caller\n"), std::string("stderr")));
  EXPECT_EQ(log->stopped.back(), "Execution stopped by the caller");
}

// A stop can come when the run has been admitted but has no process yet. It must be remembered
// until the launch, where it prevents the start.
TEST_F(ExecutionManagerTest, StopBeforeLaunchCancelsTheLaunch) {
  make_venv();
  auto m = make_manager(script_backend("print('must not run')\n"));
  compile_and_wait(*m);
  // The stop arrives on the run thread's own way to the launch.
  ExecutionManager* manager = m.get();
  // This sink replaces the one from make_manager, after the compile, so the stop can only hit the
  // run.
  m->set_diagnostic_sink([this, manager](const std::string& line) {
    {
      // The inner block releases the lock before stop_execution is called. The stop prints through
      // this same sink on the same thread, and a second lock of the mutex there would hang.
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    }
    // This line is printed before the process is started, which places the stop at the same point
    // on each run of the test.
    if (line.starts_with("[EXEC] Env: ")) manager->stop_execution();
  });
  run_and_wait(*m);
  // No process was created at all, as opposed to one created and then killed.
  EXPECT_FALSE(m->execution_process());
  EXPECT_EQ(log->all_text().find("must not run"), std::string::npos);
  EXPECT_EQ(log->output.back(),
            std::make_pair(std::string("\n\n[STOPPED] Execution stopped by the user\n"), std::string("stderr")));
  EXPECT_EQ(log->stopped, std::vector<std::string>{"Execution stopped by the user"});
  EXPECT_EQ(log->count("execution_completed"), 0);
  EXPECT_TRUE(host.saw("execution_state:0"));
}

// Three ways for an admitted run to fail before the graph starts. In each the controller must be
// idle again afterwards, or no later run could be admitted.
TEST_F(ExecutionManagerTest, RefusedAndFailedRunsReturnToIdle) {
  // No compile: the run starts and fails with the not-initialised error.
  {
    auto m = make_manager();
    run_and_wait(*m);
    ASSERT_EQ(log->errors.size(), 1u);
    EXPECT_EQ(log->errors[0].message, "Execution context is not initialized. Please compile first.");
    EXPECT_FALSE(log->errors[0].node_id);
    // The run failed before it reached the launch, so there is no completion to report. A failed
    // launch, further down, does report one.
    EXPECT_EQ(log->count("execution_completed"), 0);
    EXPECT_TRUE(printed("[EXECUTION ERROR] Execution context is not initialized. Please compile first."));
    EXPECT_TRUE(host.saw("compile_status:0"));
    EXPECT_FALSE(m->is_execution_running());
  }
  // No uv at all (no real one, no stand-in).
  {
    layout.uv_stand_in.reset();
    auto m = make_manager(script_backend("print('x')\n"));
    compile_and_wait(*m);
    run_and_wait(*m);
    ASSERT_EQ(log->errors.size(), 1u);
    EXPECT_EQ(log->errors[0].message, "Could not find 'uv.exe'.");
    // The error travels as a signal only; nothing is written to the run's output.
    EXPECT_TRUE(log->output.empty());
    EXPECT_FALSE(m->is_execution_running());
  }
  // Packaged without uv.exe: the launch itself fails.
  {
    write_text(layout.root / "python.exe", "");
    auto m = make_manager(script_backend("print('x')\n"));
    compile_and_wait(*m);
    run_and_wait(*m);
    EXPECT_TRUE(printed("[EXEC] Runner: None"));
    ASSERT_EQ(log->errors.size(), 1u);
    // The rest of the message comes from the system, so only its beginning is compared.
    EXPECT_TRUE(log->errors[0].message.starts_with("Failed to launch execution: "));
    EXPECT_NE(log->stream_text("stderr").find("[EXEC ERROR] Failed to launch execution: "), std::string::npos);
    // Once the launch has been tried the run counts as completed, along with the error signal and
    // a line on stderr.
    EXPECT_EQ(log->count("execution_completed"), 1);
    EXPECT_FALSE(m->is_execution_running());
    fs::remove(layout.root / "python.exe");
  }
}

// No venv is made here. The missing interpreter is logged, but the runner is started all the same
// and the script's output arrives.
TEST_F(ExecutionManagerTest, MissingInterpreterIsReportedAndTheRunGoesOn) {
  auto m = make_manager(script_backend("print('ran anyway')\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  EXPECT_TRUE(printed("[EXEC ERROR] Dedicated python not found at " +
                      (layout.install_uv_dir() / ".venv" / "bin" / "python").string() + "."));
  EXPECT_TRUE(printed("[EXEC] Python exists: False"));
  EXPECT_NE(log->all_text().find("ran anyway\n"), std::string::npos);
  EXPECT_EQ(log->count("execution_completed"), 1);
}

TEST_F(ExecutionManagerTest, SecondExecuteWhileRunningIsRefused) {
  make_venv();
  auto m = make_manager(script_backend("import time\nprint('up', flush=True)\ntime.sleep(1000)\n"));
  compile_and_wait(*m);
  ASSERT_TRUE(m->execute());
  EXPECT_TRUE(m->is_execution_running());
  // Waiting for the output makes sure the graph itself is up, so the refusal below is tested
  // against a running process.
  ASSERT_TRUE(wait_until([&] { return log->all_text().find("up\n") != std::string::npos; }));
  const int cleared = log->count("clear_ui_errors");
  // The live run thread is what refuses it first.
  EXPECT_FALSE(m->execute());
  EXPECT_TRUE(printed("[EXEC] WARNING: Previous execution thread is still active. Aborting new execution."));
  // The refusal comes before anything is cleared, so the marks and output of the running graph
  // stay as they are.
  EXPECT_EQ(log->count("clear_ui_errors"), cleared);
  // The script would sleep for 1000 seconds, so the test has to end it before the manager goes.
  m->stop_execution();
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }));
}

// The second value of compilation_finished asks for a popup. It is true when no node can be shown
// as the cause, and false when the error already marks its node.
TEST_F(ExecutionManagerTest, CompileOutcomes) {
  // No tab has a Begin node.
  {
    CompileBackend backend;
    // An empty result is not an exception: it says that there was nothing to compile.
    backend.compile_workspace = [](const CompileRequest&) { return std::optional<CompiledWorkspace>(); };
    auto m = make_manager(backend);
    compile_and_wait(*m);
    ASSERT_EQ(log->finished.size(), 1u);
    EXPECT_EQ(log->finished[0], std::make_pair(false, true));
    EXPECT_FALSE(m->has_execution_context());
  }
  // A node at fault, as the glue's C++ failure and as a Python CompileError.
  for (int python_error = 0; python_error < 2; ++python_error) {
    // The host is shared by both passes. Without clearing, the calls of the first pass would
    // satisfy the checks of the second.
    host.calls.clear();
    host.tab_of_node = 2;
    CompileBackend backend;
    // Both branches describe the same fault and must lead to the same signals, text and calls, so
    // all checks after them are shared.
    backend.compile_workspace = [python_error](const CompileRequest&) -> std::optional<CompiledWorkspace> {
      if (python_error) {
        py::exec(
            "from Quorvel.core.errors import CompileError\n"
            "raise CompileError('Parameter is not connected.', node_id=0, node_name='Add', port_name='a')\n");
      }
      ExecutionError e;
      e.type_name = "CompileError";
      e.message = "Parameter is not connected.";
      // Node id 0 is a valid id. The expected call "focus_on_node:2:0:..." shows that it is not
      // taken for a missing one.
      e.node_id = 0;
      e.node_name = "Add";
      e.port_name = "a";
      e.user_message = ExecutionError::compose_user_message(e.message, e.node_name, e.port_name);
      throw CompileFailure(e);
    };
    auto m = make_manager(backend);
    compile_and_wait(*m);
    // Focusing the node is waited for, as it may happen after compilation_finished has been seen.
    ASSERT_TRUE(wait_until([&] { return host.saw("focus_on_node:2:0:Node 'Add', port 'a': Parameter is not connected."); }));
    // The error is announced before the end of the compile, and each signal comes once.
    EXPECT_EQ(log->events, (std::vector<std::string>{"compilation_started", "error_occurred", "compilation_finished"}));
    EXPECT_EQ(log->finished[0], std::make_pair(false, false));
    EXPECT_TRUE(host.saw("compile_status:0"));
    EXPECT_TRUE(host.saw("switch_to_tab:2"));
    EXPECT_TRUE(printed("[EXECUTION ERROR] Node 'Add', port 'a': Parameter is not connected."));
  }
  // Any other failure.
  {
    host.calls.clear();
    CompileBackend backend;
    backend.compile_workspace = [](const CompileRequest&) -> std::optional<CompiledWorkspace> {
      throw std::runtime_error("analysis broke");
    };
    auto m = make_manager(backend);
    compile_and_wait(*m);
    EXPECT_EQ(log->finished[0], std::make_pair(false, true));
    // A failure without a node gives no error signal; the popup flag is what tells the user.
    EXPECT_EQ(log->count("error_occurred"), 0);
    EXPECT_TRUE(wait_until([&] { return host.saw("compile_status:0"); }));
  }
}

TEST_F(ExecutionManagerTest, SecondCompileWhileCompilingDoesNothing) {
  std::atomic<bool> release{false};
  CompileBackend backend;
  backend.compile_workspace = [&release](const CompileRequest&) -> std::optional<CompiledWorkspace> {
    // The backend is entered with the interpreter lock held. It is released while waiting, so
    // other threads that need Python are not blocked by this one.
    py::gil_scoped_release nogil;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::nullopt;
  };
  auto m = make_manager(backend);
  m->compile();
  // The second call returns without starting or queueing another compile, as the single finished
  // signal at the end confirms.
  m->compile();
  // Checked without handling events: the started signal is emitted on the calling thread and so
  // reaches the log directly.
  EXPECT_EQ(log->count("compilation_started"), 1);
  release = true;
  ASSERT_TRUE(wait_until([&] { return log->count("compilation_finished") == 1; }));
  EXPECT_TRUE(m->wait_for_compilation());
  EXPECT_EQ(log->count("compilation_finished"), 1);
}

// An exception from the host is caught and logged with its text. The run is still announced as
// started, even though it then fails for want of a compile.
TEST_F(ExecutionManagerTest, ClearFailureIsPrintedAndTheRunGoesOn) {
  host.clear_throws = true;
  auto m = make_manager();
  run_and_wait(*m);
  EXPECT_TRUE(printed("[EXEC] UI clear failed: canvas gone"));
  EXPECT_EQ(log->count("execution_started"), 1);
}

// The generated module is built into a native extension, and a small runner script imports and
// starts it. The guard at the end of the script does not fire on import, so the runner calls the
// main function.
TEST_F(ExecutionManagerTest, NativeBuildWithCythonRunsThroughTheRunner) {
  make_venv();
  auto m = make_manager(script_backend(
      "def main_execution():\n"
      "    print('native graph ran')\n"
      "if __name__ == '__main__':\n"
      "    main_execution()\n"));
  // Has to be set before the compile, which is where the extension is built.
  m->set_nuitka_compilation(true);
  EXPECT_TRUE(printed("[EXEC] Nuitka compilation set to: True"));
  compile_and_wait(*m);
  ASSERT_EQ(log->finished.size(), 1u);
  // On failure the compile log is printed with the message, since the cause lies in the output of
  // the build tools.
  EXPECT_EQ(log->finished[0], std::make_pair(true, false)) << read_text(layout.run_dir() / "compilation.log");
  const fs::path product_dir = layout.run_dir();
  EXPECT_EQ(read_text(product_dir / "runner_nuitka.py"), ExecutionManager::runner_text());
  // The file name carries a suffix that depends on the interpreter and the platform, so the folder
  // is searched with a predicate instead of a fixed name.
  bool has_module = false;
  for (const auto& e : fs::directory_iterator(product_dir))
    has_module |= is_native_module_name(e.path().filename().string());
  EXPECT_TRUE(has_module);
  EXPECT_TRUE(printed("[EXEC] Dev mode: Skipping workspace setup (already in source tree)"));

  run_and_wait(*m);
  const std::string out = log->stream_text("stdout");
  EXPECT_NE(out.find("[RUNNER] Executing optimized graph (Nuitka)...\n"), std::string::npos);
  EXPECT_NE(out.find("native graph ran\n"), std::string::npos);
  EXPECT_NE(out.find("[SUCCESS] Execution finished with code 0"), std::string::npos);

  // Switched off, the next compile removes the products again.
  m->set_nuitka_compilation(false);
  log->finished.clear();
  compile_and_wait(*m);
  EXPECT_FALSE(fs::exists(product_dir / "runner_nuitka.py"));
  for (const auto& e : fs::directory_iterator(product_dir))
    EXPECT_FALSE(is_native_module_name(e.path().filename().string())) << e.path();
  EXPECT_TRUE(fs::exists(product_dir / "generated_script.py"));
}

TEST_F(ExecutionManagerTest, NativeBuildFailureIsLoggedCleanly) {
  make_venv();
  // Debian's Cython 0.29 rejects the walrus operator.
  auto m = make_manager(script_backend("def main_execution():\n    if (n := 3):\n        print(n)\n"));
  m->set_nuitka_compilation(true);
  compile_and_wait(*m);
  ASSERT_EQ(log->finished.size(), 1u);
  // Failed with a popup: the build tool names no node.
  EXPECT_EQ(log->finished[0], std::make_pair(false, true));
  const std::string text = read_text(layout.run_dir() / "compilation.log");
  // The exception comes first in the log, and the tool's own error output follows in a section
  // further down.
  EXPECT_TRUE(text.starts_with("--- COMPILATION FAILED ---\n\n--- EXCEPTION ---\nRuntimeError: ")) << text;
  EXPECT_NE(text.find("--- STDERR ---\n"), std::string::npos);
  EXPECT_TRUE(printed("[COMPILE ERROR] Details written to " +
                      (layout.run_dir() / "compilation.log").string()));
  EXPECT_TRUE(m->has_execution_context());  // the script and context stay
  // The runner exists only after a successful build, so a failed one leaves nothing that would try
  // to import a missing module.
  EXPECT_FALSE(fs::exists(layout.run_dir() / "runner_nuitka.py"));
}

// The log is written anew on each call, and a section appears only if it has content. The order is
// exception, traceback, stdout, stderr.
TEST_F(ExecutionManagerTest, CompilationLogLayout) {
  auto m = make_manager();
  m->log_compilation_error();
  EXPECT_EQ(read_text(layout.run_dir() / "compilation.log"), "--- COMPILATION FAILED ---\n\n");
  m->log_compilation_error({}, "generated_script.py not found.");
  // The whole file is compared: the first call's text is not kept, and the empty stdout leaves no
  // heading.
  EXPECT_EQ(read_text(layout.run_dir() / "compilation.log"),
            "--- COMPILATION FAILED ---\n\n--- STDERR ---\ngenerated_script.py not found.");
  ExecutionError e;
  e.type_name = "RuntimeError";
  e.message = "Failed to install Nuitka";
  m->log_compilation_error("out", "err", e);
  const std::string text = read_text(layout.run_dir() / "compilation.log");
  EXPECT_TRUE(text.starts_with("--- COMPILATION FAILED ---\n\n--- EXCEPTION ---\nRuntimeError: Failed to install Nuitka\n\n--- TRACEBACK ---\n"));
  EXPECT_NE(text.find("\n\n--- STDOUT ---\nout\n\n--- STDERR ---\nerr"), std::string::npos);
}

TEST_F(ExecutionManagerTest, CancelStopsTheRunningBuildStep) {
  // A uv that never ends stands for a slow installer.
  const fs::path slow_uv = tmp.path() / "slow-uv";
  // "exec" replaces the shell by the sleeper, so the process the manager started is the one that
  // sleeps, with no child behind it.
  write_text(slow_uv, "#!/bin/sh\nexec sleep 1000\n");
  fs::permissions(slow_uv, fs::perms::owner_all);
  layout.uv_stand_in = slow_uv;
  auto m = make_manager(script_backend("print(1)\n"));
  m->set_nuitka_compilation(true);
  m->compile();
  // The process handle is empty until the build step has started, so both its presence and its
  // state are polled.
  ASSERT_TRUE(wait_until([&] { return m->nuitka_process() && m->nuitka_process()->is_running(); }));
  // Kept in a local, so the same process can still be asked after the cancel.
  auto installer = m->nuitka_process();
  m->cancel_compilation();
  // Checked without waiting: cancel_compilation returns only when the build step has ended and the
  // compiling flag is down.
  EXPECT_FALSE(installer->is_running());
  EXPECT_FALSE(m->is_compiling());
  EXPECT_EQ(log->count("compilation_cancelled"), 1);
  ASSERT_TRUE(m->wait_for_compilation(30));
  QCoreApplication::processEvents();
  // A cancelled compile is told as cancelled alone. The events were handled just before, so a
  // finished signal in the queue would have been counted.
  EXPECT_EQ(log->count("compilation_finished"), 0);
  m->cancel_compilation();  // nothing is compiling now
  EXPECT_EQ(log->count("compilation_cancelled"), 1);
}

// The preparation is called three times: on an empty target, with nothing changed, and with a
// requirement added. Each call does only what the state of the target folder asks for.
TEST_F(ExecutionManagerTest, PackagedPreparationCopiesMergesAndSyncs) {
  write_text(layout.root / "python.exe", "");
  write_text(layout.install_uv_dir() / "pyproject.toml",
             "[project]\nname = \"rt\"\nrequires-python = \">=3.11\"\ndependencies = [\n    \"numpy\",\n]\n");
  auto m = make_manager();
  // A packaged installation keeps its working environment in the user's data folder and copies the
  // project file there.
  const fs::path target = layout.user_data_path / "utils" / "uv";
  m->_setup_execution_workspace();
  QCoreApplication::processEvents();
  EXPECT_TRUE(printed("[EXEC] Updated pyproject.toml in " + target.string()));
  // The lock file is optional; if the installation has none, that is noted and the preparation
  // goes on.
  EXPECT_TRUE(printed("[EXEC DEBUG]   Skipping uv.lock - source doesn't exist"));
  EXPECT_TRUE(printed("[EXEC] \u2713 UV environment created successfully"));
  EXPECT_TRUE(fs::exists(target / ".venv" / "bin" / "python"));
  EXPECT_EQ(log->count("env_setup_started"), 1);
  EXPECT_EQ(log->count("env_setup_finished"), 1);

  // Cleared so that the next checks cannot be met by lines of the call before.
  lines.clear();
  m->_setup_execution_workspace();
  EXPECT_TRUE(printed("[EXEC] pyproject.toml is up to date"));
  // The environment from the first call is found and used again.
  EXPECT_FALSE(printed_prefix("[EXEC] Creating UV environment"));

  // An installation requirement that cannot be had fails the sync, which is
  // reported and does not stop the preparation.
  write_text(layout.install_uv_dir() / "pyproject.toml",
             "[project]\nname = \"rt\"\nrequires-python = \">=3.11\"\ndependencies = [\n    \"numpy\",\n"
             "    \"no-such-package-for-quorvel\",\n]\n");
  lines.clear();
  m->_setup_execution_workspace();
  // The requirement is merged into the user's project file as a single addition; the file is not
  // replaced as a whole.
  EXPECT_TRUE(printed("[EXEC] Added missing dependency: no-such-package-for-quorvel"));
  EXPECT_TRUE(printed_prefix("[EXEC DEBUG] Current .venv Python: Python 3.11"));
  // The failed sync is a logged line. The call returns normally, as the test going on past it
  // shows.
  EXPECT_TRUE(printed_prefix("[EXEC] UV sync failed: "));
}

TEST_F(ExecutionManagerTest, FailedSyncStillRunsTheGraphAndReturnsToIdle) {
  write_text(layout.root / "python.exe", "");
  fs::copy_file(layout.uv_stand_in.value(), layout.root / "uv.exe");
  write_text(layout.install_uv_dir() / "pyproject.toml",
             "[project]\nname = \"rt\"\ndependencies = [\n    \"no-such-package-for-quorvel\",\n]\n");
  auto m = make_manager(script_backend("print('graph after failed sync')\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  EXPECT_TRUE(printed_prefix("[EXEC] UV sync failed: "));
  // The same failed sync as in the test before, now in a full run: the graph is started
  // regardless, and the end of the setup is still announced.
  EXPECT_NE(log->all_text().find("graph after failed sync"), std::string::npos);
  EXPECT_EQ(log->count("env_setup_finished"), 1);
  EXPECT_FALSE(m->is_execution_running());
}

TEST_F(ExecutionManagerTest, ProfiledRunsAppendFramedReports) {
  make_venv();
  auto m = make_manager(script_backend("print('p')\n"));
  // None of the folders on this path exist yet. The report writer has to create them.
  const fs::path report = tmp.path() / "reports" / "deep" / "profile.txt";
  m->set_profiling(true, report.string());
  EXPECT_TRUE(printed("[PROFILE] Config set: Enabled=True, output='" + report.string() + "', sort_by='cumulative'"));
  compile_and_wait(*m);
  run_and_wait(*m);
  // The second run must add its report after the first, so two headers are expected and not one.
  run_and_wait(*m);
  const std::string text = read_text(report);
  size_t headers = 0;
  // Counts the headers by searching on from one character after the last hit; starting at the hit
  // itself would find it again for ever.
  for (size_t at = text.find("===== Execution Profile (async) "); at != std::string::npos;
       at = text.find("===== Execution Profile (async) ", at + 1))
    ++headers;
  EXPECT_EQ(headers, 2u);
  EXPECT_NE(text.find(" | Sort by: cumulative =====\n"), std::string::npos);
  EXPECT_NE(text.find("(_execute_in_terminal)"), std::string::npos);
  EXPECT_NE(text.find("\n===== End Profile =====\n"), std::string::npos);

  // A sort key the profiler does not know makes the report fail after the graph has run. The run
  // still ends as usual, and the existing report keeps its text.
  m->set_profiling(true, std::nullopt, "no-such-key");
  run_and_wait(*m);
  EXPECT_TRUE(printed_prefix("[PROFILE] Failed to write profile report: "));
  EXPECT_EQ(read_text(report), text);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The synchronous form does its work before it returns, so there is no thread to wait for. It
// gives no execution_started signal, and a missing compile is logged instead of thrown.
TEST_F(ExecutionManagerTest, SynchronousRunOnTheCallingThread) {
  auto m = make_manager(script_backend("print('sync ran')\n"));
  m->execute_sync();  // before any compile: routed, not raised
  EXPECT_TRUE(printed("[EXECUTION ERROR] Execution context is not initialized. Please compile first."));
  make_venv();
  compile_and_wait(*m);
  m->execute_sync();
  // The graph's output is still delivered through queued signals, so the events are handled before
  // the log is read.
  QCoreApplication::processEvents();
  EXPECT_TRUE(printed("--- Execution completed (sync) ---"));
  EXPECT_NE(log->all_text().find("sync ran\n"), std::string::npos);
  EXPECT_EQ(log->count("execution_started"), 0);
  EXPECT_FALSE(m->is_executing());
}

}  // namespace
}  // namespace quorvel

// ---- the run's end, its folder and its output -----------------------------------

namespace quorvel {
namespace {

// Processes whose command line is exactly `words` (joined with blanks).
std::vector<pid_t> processes_running(const std::string& words) {
  // Walks /proc and compares whole command lines. The tests give their sleepers unusual durations,
  // such as 90.25, so that the text finds only their own processes.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; the other entries in /proc are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Arguments are separated and ended by zero bytes. "sleep", "90.25" therefore reads as "sleep
    // 90.25 " after the replacement, and the last blank is cut off.
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (!line.empty() && line.back() == ' ') line.pop_back();
    // A process that ended during the walk gives an empty line or is no longer alive, and is left
    // out either way.
    if (line == words && process_alive(pid_t(std::stol(name)))) found.push_back(pid_t(std::stol(name)));
  }
  return found;
}

// The run is over when the graph's own process ends, not when its pipes close. Waiting for the
// pipes would take the 90 seconds for which the leftover holds them.
TEST_F(ExecutionManagerTest, RunEndsWithTheGraphsOwnProcessAndEndsWhatItLeft) {
  make_venv();
  // The shell leaves `sleep` behind, holding the graph's output pipes.
  auto m = make_manager(script_backend(
      "import subprocess\n"
      "subprocess.Popen(['sh', '-c', 'sleep 90.25 &']).wait()\n"
      "print('left one behind', flush=True)\n"));
  compile_and_wait(*m);
  // Within the wait's minute, far less than the leftover would hold the pipes.
  run_and_wait(*m);
  // Nothing is lost by ending early: what the graph printed comes first, then the success line.
  EXPECT_EQ(log->stream_text("stdout"), "left one behind\n\n\n[SUCCESS] Execution finished with code 0\n");
  EXPECT_EQ(log->count("execution_completed"), 1);
  EXPECT_TRUE(printed("[EXEC] Ended 1 process(es) the graph left running"));
  // Polled, as the ended process may need a moment to disappear.
  EXPECT_TRUE(wait_until([] { return processes_running("sleep 90.25").empty(); }, 5000));
  // The next run is admitted at once.
  run_and_wait(*m);
  EXPECT_EQ(log->count("execution_completed"), 2);
}

// A process in a session of its own is no longer part of the graph's tree, so the controller does
// not kill it. It names it in a warning, on stderr and in the outcome, and ends the run without
// it.
TEST_F(ExecutionManagerTest, ProcessThatLeftTheTreeIsNamedAndNotWaitedFor) {
  make_venv();
  // A session of its own: out of the graph's tree, still holding its output.
  auto m = make_manager(script_backend(
      "import subprocess\n"
      "subprocess.Popen(['setsid', 'sleep', '90.75'])\n"
      "print('detached one', flush=True)\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  const std::vector<pid_t> detached = processes_running("sleep 90.75");
  // The id is used in the expected texts and in the kill at the end, so exactly one match is
  // required before going on.
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_NE(log->stream_text("stderr").find("[EXEC] WARNING: process " + std::to_string(detached[0]) +
                                           " (sleep) left the graph's process tree and still holds its output; "
                                           "it was left running.\n"),
            std::string::npos)
      << log->stream_text("stderr");
  EXPECT_NE(log->stream_text("stdout").find("[SUCCESS] Execution finished with code 0"), std::string::npos);
  EXPECT_EQ(log->count("execution_completed"), 1);
  // A success, with what was left running among its warnings.
  ASSERT_TRUE(wait_until([&] { return !log->outcomes.empty(); }, 5000));
  // The warning does not turn the run into a failure.
  EXPECT_TRUE(log->outcomes.back().success);
  EXPECT_EQ(log->outcomes.back().warnings,
            std::vector<std::string>{"A process " + std::to_string(detached[0]) +
                                     " (sleep) left the graph's process tree and still holds its output; it was left "
                                     "running."});
  ::kill(detached[0], SIGKILL);
}

// A graph that prints without pause must not flood the UI thread with one event per line, and a
// stop must take effect even while output is pouring in.
TEST_F(ExecutionManagerTest, FastPrinterComesInBatchesAndStopsAtOnce) {
  make_venv();
  auto m = make_manager(script_backend("while True:\n    print('spam')\n"));
  compile_and_wait(*m);
  ASSERT_TRUE(m->execute());
  // Counts line ends over all pieces, which does not depend on how the reader cut the output.
  auto lines_seen = [&] {
    size_t count = 0;
    for (const auto& [text, stream] : log->output) count += size_t(std::count(text.begin(), text.end(), '\n'));
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return lines_seen() > 200000; }));
  // Whole lines, many to a piece.
  const size_t pieces = log->output.size();
  // On average more than 20 lines to a piece; with 200,000 lines that means fewer than 10,000
  // pieces.
  EXPECT_LT(pieces * 20, lines_seen());
  for (const auto& [text, stream] : log->output) ASSERT_EQ(text.back(), '\n');
  m->stop_execution();
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(log->output.back(),
            std::make_pair(std::string("\n\n[STOPPED] Execution stopped by the user\n"), std::string("stderr")));
  EXPECT_EQ(log->count("execution_stopped"), 1);
  // Leaves out the last piece, which is the stop message. The earlier ones may hold only the
  // letters of "spam" and line ends, so no warning or error was mixed in.
  for (size_t k = 0; k + 1 < log->output.size(); ++k)
    ASSERT_EQ(log->output[k].first.find_first_not_of("spam\n"), std::string::npos);
}

// Each line its own write (the reader then leaves the pipe to fill between
// reads): every line arrives, many to a piece, and the last one while the
// graph still runs, not held back until it ends.
TEST_F(ExecutionManagerTest, LineByLinePrinterComesInBatchesAndALoneLineAtOnce) {
  make_venv();
  auto m = make_manager(script_backend(
      "import time\n"
      "for i in range(200000):\n"
      "    print('spam', flush=True)\n"
      "print('alone', flush=True)\n"
      "time.sleep(600)\n"));
  compile_and_wait(*m);
  ASSERT_TRUE(m->execute());
  // The script sleeps for 600 seconds after "alone", so seeing that line shows it was delivered
  // while the graph was still running.
  ASSERT_TRUE(wait_until([&] { return log->stream_text("stdout").find("alone\n") != std::string::npos; }));
  size_t lines = 0;
  for (const auto& [text, stream] : log->output) lines += size_t(std::count(text.begin(), text.end(), '\n'));
  // 200,000 lines from the loop and the single last one: none lost and none doubled.
  EXPECT_EQ(lines, 200001u);
  EXPECT_LT(log->output.size() * 20, lines) << log->output.size() << " pieces";
  m->stop_execution();
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }, 20000));
}

// Output that never ends a line reaches the UI thread while the graph runs,
// in pieces of a bounded size, instead of waiting whole in the reader for a
// line end. Text that follows such a piece is no node's error report.
TEST_F(ExecutionManagerTest, OutputWithoutLineEndsComesInPiecesWhileTheGraphRuns) {
  make_venv();
  auto m = make_manager(script_backend(
      "import sys, time\n"
      "sys.stdout.write('x' * 300000)\n"
      "sys.stdout.flush()\n"
      "sys.stderr.write('y' * 65536 + '[NODE ERROR] {\"node_id\": 1, \"error\": \"no\"}\\n')\n"
      "sys.stderr.flush()\n"
      "time.sleep(600)\n"));
  compile_and_wait(*m);
  ASSERT_TRUE(m->execute());
  ASSERT_TRUE(wait_until([&] {
    // The reader may keep back up to one piece of a line that has not ended, so the full 300,000
    // characters cannot be expected yet.
    return log->stream_text("stdout").size() >= 300000 - LineSplitter::DEFAULT_MAX_PIECE &&
           log->stream_text("stderr").find("[NODE ERROR]") != std::string::npos;
  }));
  // The graph sleeps at this point, so the text seen above came before its end.
  EXPECT_TRUE(m->is_executing());
  EXPECT_EQ(log->stream_text("stdout").find_first_not_of('x'), std::string::npos);
  // The cut after the long run of "y" adds no line end of its own: the joined text is exactly what
  // the graph wrote.
  EXPECT_EQ(log->stream_text("stderr"),
            std::string(65536, 'y') + "[NODE ERROR] {\"node_id\": 1, \"error\": \"no\"}\n");
  m->stop_execution();
  ASSERT_TRUE(wait_until([&] { return m->wait_for_completion(0) && !m->is_executing(); }, 20000));
  QCoreApplication::processEvents();
  // What the reader had kept back is handed over when the run ends. The stop message goes to
  // stderr, so stdout holds nothing else.
  EXPECT_EQ(log->stream_text("stdout"), std::string(300000, 'x'));
  EXPECT_TRUE(log->errors.empty());
}

// The node at fault is named on the graph's report channel, never by what
// its standard error says: a line there that looks like a report is output
// like any other, and a record that cannot be read is passed over.
TEST_F(ExecutionManagerTest, NodeErrorComesOnTheReportChannel) {
  make_venv();
  host.tab_of_node = 0;
  // The script first writes a false report to stderr and a broken one to the report channel, then
  // two real ones. The channel's descriptor number comes from the environment.
  auto m = make_manager(script_backend(
      "import json, os, sys\n"
      "report = int(os.environ['QUORVEL_EDITOR_REPORT_FD'])\n"
      "print('before', flush=True)\n"
      "sys.stderr.write('[NODE ERROR] ' + json.dumps({'node_id': 9, 'node_name': 'Fake', 'error': 'no'}) + '\\n')\n"
      "sys.stderr.flush()\n"
      "os.write(report, b'{not a report\\n')\n"
      // A member more, nested and holding the NaN Python's json writes, is
      // still the node's report; a second node's comes too late.
      "for node_id, name in ((7, 'Cast To Float'), (8, 'Later')):\n"
      "    os.write(report, (json.dumps({'kind': 'node_error', 'node_id': node_id, 'node_name': name,\n"
      "                                  'error': 'ValueError: bad', 'inputs': {'x': float('nan')}}) + '\\n').encode())\n"
      "sys.stderr.write('Traceback (most recent call last):\\n')\n"
      "sys.exit(1)\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  // The result is not used, because the same call is checked again below. The wait only gives the
  // focus call time to arrive.
  wait_until([&] { return host.saw("focus_on_node:0:7:Node 'Cast To Float': ValueError: bad"); }, 5000);
  // The look-alike line is passed on word for word like any other output.
  EXPECT_EQ(log->stream_text("stderr"),
            "[NODE ERROR] {\"node_id\": 9, \"node_name\": \"Fake\", \"error\": \"no\"}\n"
            "Traceback (most recent call last):\n\n\n[ERROR] Execution failed with code 1\n");
  // The run ended by itself, then the node gets its mark.
  const auto completed = std::find(log->events.begin(), log->events.end(), "execution_completed");
  // The next search starts from this position, so the completion has to be found first.
  ASSERT_NE(completed, log->events.end());
  EXPECT_NE(std::find(completed, log->events.end(), "error_occurred"), log->events.end());
  ASSERT_EQ(log->errors.size(), 1u);
  // Node 7 was reported first. The later report of node 8 neither replaces it nor adds a second
  // error.
  EXPECT_EQ(log->errors[0].node_id, 7);
  EXPECT_EQ(log->errors[0].node_name, "Cast To Float");
  EXPECT_EQ(log->errors[0].to_user_message(), "Node 'Cast To Float': ValueError: bad");
  EXPECT_TRUE(host.saw("switch_to_tab:0"));
  EXPECT_TRUE(host.saw("focus_on_node:0:7:Node 'Cast To Float': ValueError: bad"));
  EXPECT_TRUE(printed("[EXECUTION ERROR] Node 'Cast To Float': ValueError: bad"));
  // The unreadable record is logged with its beginning, and the reader goes on to the valid ones
  // behind it.
  EXPECT_TRUE(printed_prefix("[EXEC] A report of the graph could not be read: {not a report"));
}

// Warnings the graph reports are kept beside its outcome, a success or a
// failure, within a bound: the first MAX_RUN_WARNINGS, each a long one as
// its excerpt, then how many more there were.
TEST_F(ExecutionManagerTest, ReportedWarningsAreKeptWithinABoundBesideTheOutcome) {
  make_venv();
  const size_t more = 5;
  for (const int status : {0, 1}) {
    SCOPED_TRACE("exit status " + std::to_string(status));
    // The script sends one long warning and MAX_RUN_WARNINGS + 4 short ones, so 5 more than are
    // kept.
    auto m = make_manager(script_backend(
        "import json, os, sys\n"
        "report = int(os.environ['QUORVEL_EDITOR_REPORT_FD'])\n"
        "def warn(text):\n"
        "    os.write(report, (json.dumps({'kind': 'warning', 'text': text}) + '\\n').encode())\n"
        "warn('w' * 60000)\n"
        "for n in range(1, " + std::to_string(MAX_RUN_WARNINGS + more) + "):\n"
        "    warn('warning %d' % n)\n"
        "sys.exit(" + std::to_string(status) + ")\n"));
    compile_and_wait(*m);
    run_and_wait(*m);
    ASSERT_TRUE(wait_until([&] { return !log->outcomes.empty(); }, 5000));
    const RunOutcome& outcome = log->outcomes.back();
    EXPECT_EQ(outcome.success, status == 0);
    // The kept warnings and one closing entry that counts the rest.
    ASSERT_EQ(outcome.warnings.size(), MAX_RUN_WARNINGS + 1);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the long texts
    // themselves.
    EXPECT_TRUE(outcome.warnings[0] == excerpt(std::string(60000, 'w'))) << outcome.warnings[0].size() << " bytes";
    EXPECT_LE(outcome.warnings[0].size(), MAX_ERROR_TEXT_BYTES);
    // The short warnings follow the long one in the order they were sent, each unshortened.
    for (size_t n = 1; n < MAX_RUN_WARNINGS; ++n) EXPECT_EQ(outcome.warnings[n], "warning " + std::to_string(n));
    EXPECT_EQ(outcome.warnings.back(), "... and " + std::to_string(more) + " more warnings");
  }
}

// A run asked for while its program is being compiled is a run under way
// (a stop says it was running): stopped before the compile ends, it is told
// stopped once, and none starts when the compile ends.
TEST_F(ExecutionManagerTest, ARunWaitingForItsCompileIsUnderWayAndAStopEndsIt) {
  make_venv();
  std::promise<void> release;
  // A shared future can be copied along with the lambda that holds it, which a plain future does
  // not allow.
  std::shared_future<void> go = release.get_future().share();
  CompileBackend backend = script_backend("print('ran')\n");
  // Wraps the backend's own function: the copy in `inner` is called once the test gives the
  // signal. Until then the compile is held open.
  backend.compile_workspace = [inner = backend.compile_workspace, go](const CompileRequest& request) {
    {
      // The wait runs without the interpreter lock. The inner block takes it back before `inner`
      // is called, which creates Python objects.
      py::gil_scoped_release unlocked;
      go.wait();
    }
    return inner(request);
  };
  auto m = make_manager(std::move(backend));
  ASSERT_TRUE(m->execute_current());
  EXPECT_TRUE(m->is_compiling());
  // Nothing is executing yet, but has_run_under_way already counts the waiting run. The two must
  // not be taken for the same thing.
  EXPECT_FALSE(m->is_executing());
  EXPECT_TRUE(m->has_run_under_way());
  m->stop_execution(StopCause::Caller);
  // The waiting run is dropped at once, while the compile is still blocked.
  EXPECT_FALSE(m->has_run_under_way());
  // Only now can the compile end, so the stop is certain to have come before it.
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return !m->is_compiling() && m->wait_for_compilation(0); }));
  ASSERT_TRUE(wait_until([&] { return log->count("compilation_finished") > 0 && !log->outcomes.empty(); }, 5000));
  QCoreApplication::processEvents();
  // Exactly one outcome: the stop was told, and the finished compile did not add a second.
  ASSERT_EQ(log->outcomes.size(), 1u);
  EXPECT_FALSE(log->outcomes[0].success);
  EXPECT_EQ(log->outcomes[0].stopped_by, StopCause::Caller);
  EXPECT_EQ(log->count("execution_started"), 0);
  EXPECT_FALSE(m->is_executing());
  EXPECT_EQ(log->stream_text("stdout").find("ran"), std::string::npos);
}

TEST_F(ExecutionManagerTest, GraphGetsTheEditorsLifeline) {
  make_venv();
  // The environment names the descriptor, and the script checks that descriptor 3 really is a pipe
  // inside the child.
  auto m = make_manager(script_backend(
      "import os, stat\n"
      "print(os.environ.get('QUORVEL_EDITOR_LIFELINE_FD'), stat.S_ISFIFO(os.fstat(3).st_mode))\n"));
  compile_and_wait(*m);
  run_and_wait(*m);
  EXPECT_EQ(log->stream_text("stdout"), "3 True\n\n\n[SUCCESS] Execution finished with code 0\n");
}

TEST_F(ExecutionManagerTest, EachProcessRunsFromItsOwnFolder) {
  make_venv();
  const fs::path writable = layout.writable_dir();
  // The folder name is made from the process id and a second number. The folder "run-1-1" is
  // removed below although process 1 exists, so the id alone does not keep a folder.
  const std::optional<std::string> own = run_folder_name_of(::getpid());
  ASSERT_TRUE(own);
  // Left by editors that are gone, or by an earlier process with our id.
  for (const char* stale : {"run-999999999-5", "run-1-1"}) write_text(writable / stale / "generated_script.py", "");
  write_text(writable / ("run-" + std::to_string(::getpid()) + "-1") / "generated_script.py", "");
  // A live process's folder, and what is not a run folder, stay.
  const std::string live = *run_folder_name_of(1);
  write_text(writable / live / "generated_script.py", "");
  // Has the form of a stale folder name but is a plain file, so the clean-up must leave it alone.
  write_text(writable / "run-999999998-1", "a file, not a folder");
  write_text(writable / "run-notes" / "x", "");

  // The clean-up happens while the manager is created, as the checks right below show; no compile
  // or run is needed for it.
  auto m = make_manager(script_backend("print('mine')\n"));
  EXPECT_FALSE(fs::exists(writable / "run-999999999-5"));
  EXPECT_FALSE(fs::exists(writable / "run-1-1"));
  EXPECT_FALSE(fs::exists(writable / ("run-" + std::to_string(::getpid()) + "-1")));
  EXPECT_TRUE(fs::exists(writable / live / "generated_script.py"));
  EXPECT_TRUE(fs::exists(writable / "run-999999998-1"));
  EXPECT_TRUE(fs::exists(writable / "run-notes" / "x"));

  compile_and_wait(*m);
  EXPECT_EQ(layout.run_dir(), writable / *own);
  EXPECT_TRUE(fs::exists(writable / *own / "generated_script.py"));
  // The script lies in the folder of this process and not in the shared one above it, so two
  // editors cannot overwrite each other's script.
  EXPECT_FALSE(fs::exists(writable / "generated_script.py"));
  struct stat st {};
  ASSERT_EQ(::lstat((writable / *own).c_str(), &st), 0);
  // The run folder is private as well, like the folder that holds it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  run_and_wait(*m);
  EXPECT_NE(log->stream_text("stdout").find("mine\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
