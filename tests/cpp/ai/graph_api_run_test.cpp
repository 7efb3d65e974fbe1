// The graph interface's compile, run, search, validation and project-file
// operations on a real main window: compiles and runs go through the
// window's own run controller, with a real interpreter in a private
// environment and a real graph process.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "../core/undo_workspace_fixture.h"
#include "../services/run_fixture.h"
#include "../ui/ui_test_support.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/child_process.h"
#include "foundation/data_manager.h"
#include "foundation/sanitizer.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "test_support.h"
#include "ai/graph_api.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/test_request.h"
#include "testing/editor_automation.h"

namespace quorvel::ui {
namespace {

namespace fs = std::filesystem;
namespace py = pybind11;
using undo_testing::definition;

// Collects the member names in the order the answer holds them. Since ordered_json keeps insertion
// order, comparing this list with an expected one checks three things at once: no member is
// missing, none is extra, and they come in the agreed order.
std::vector<std::string> keys_of(const ordered_json &result) {
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it)
    keys.push_back(it.key());
  return keys;
}

// The whole shape of a plain refusal. Comparing keys_of() with it also proves that no output, exit
// status or tab name came along, as they do when a run has taken place.
const std::vector<std::string> FAILURE_KEYS{"success", "error"};

// Gives each test a real main window, a graph interface bound to it and a private interpreter
// environment, plus helpers that build small graphs. The helpers work on whatever grid api._grid()
// returns, which is the current tab's, so a test that opens another tab builds there from then on.
class GraphApiRunTest : public ::testing::Test {
protected:
  // The window is a member and exists before this runs, so its execution manager gets the test's
  // layout afterwards, once the environment stands. The clear comes last and leaves one tab with a
  // Begin node, which the graph helpers rely on. A failed ASSERT here makes gtest skip the test
  // body.
  void SetUp() override {
    testing::init_test_layout(layout, tmp.path());
    ASSERT_EQ(testing::make_test_venv(layout), 0);
    window.execution_manager()->set_layout(layout);
    ASSERT_EQ(api.clear_workspace()["success"], true);
  }

  // Waits for a run or compile that is still going before the members are destroyed, since both
  // use the window and files in the temporary folder. The results are not checked, so a wait that
  // runs out does not itself fail the test.
  void TearDown() override {
    window.execution_manager()->wait_for_completion(120);
    window.execution_manager()->wait_for_compilation(120);
  }

  // Returns the first Begin node the current grid lists, or null if the tab has none. The helpers
  // below and most tests use the result unchecked, so they need a tab whose Begin node is still in
  // place.
  NodeLogic::Ptr begin_node() {
    for (const auto &node : api._grid()->get_all_nodes())
      if (node->node_type() == "default.mandatory.begin")
        return node;
    return nullptr;
  }

  // Uses EXPECT and not ASSERT because gtest's ASSERT macros can't be used in a function that
  // returns a value. A refused definition therefore fails the test but still hands a null node to
  // the caller.
  NodeLogic::Ptr place(const ordered_json &def, double x = 0) {
    auto node = api._grid()->create_node(def, x, 0);
    EXPECT_TRUE(node);
    return node;
  }

  NodeLogic::Ptr log_node(const std::string &message, double x) {
    auto node = place(definition("default.debug.log"), x);
    set_message(node, message);
    return node;
  }

  static void set_message(const NodeLogic::Ptr &node,
                          const std::string &message) {
    // Parameter values are Python objects, so the interpreter lock must be held while py::str is
    // made, stored and released. It is declared first so that it outlives the temporary.
    py::gil_scoped_acquire gil;
    node->get_parameter_by_name("Message")->set_value(py::str(message));
  }

  // The first argument is the giving side, an exit port or a node's output, and the second the
  // taking side, an entry port or a parameter. The same helper serves control wires and data
  // wires.
  static void wire(const std::shared_ptr<PortLogic> &from,
                   const std::shared_ptr<PortLogic> &to) {
    // On a null port this leaves wire() alone, not the test that called it: the test is marked
    // failed and goes on with the wire missing.
    ASSERT_TRUE(from && to);
    py::gil_scoped_acquire gil;
    from->set_connection(true)->connect_ports(to);
  }

  // Begin -> Log -> Log ..., one node per message.
  std::vector<NodeLogic::Ptr> log_chain(const std::vector<std::string> &lines) {
    // Begin takes place 0, so message i sits at index i + 1: with two lines, nodes[1] prints the
    // first and nodes[2] the second. An empty list gives back just the Begin node.
    std::vector<NodeLogic::Ptr> nodes{begin_node()};
    EXPECT_TRUE(nodes.front());
    for (const auto &line : lines) {
      // The node count before the push sets the position: the first log lands at x = 200, the
      // second at 400.
      nodes.push_back(log_node(line, 200.0 * double(nodes.size())));
      // The new node is already at the back here, so size() - 2 is its predecessor: Begin for the
      // first message, the previous log for later ones.
      wire(nodes[nodes.size() - 2]->get_main_exit_port(),
           nodes.back()->get_main_entry_port());
    }
    return nodes;
  }

  // Begin -> run `sleep <seconds>` and wait for it: the run only ends when
  // stopped.
  NodeLogic::Ptr begin_to_sleep(const char *seconds) {
    auto runner = place(definition("default.process.burnesval"), 200);
    {
      // The inner block gives the lock back before the wiring, which takes it for itself. With
      // Wait set, the node holds the graph until the program ends, and that keeps the run alive
      // long enough to be stopped.
      py::gil_scoped_acquire gil;
      runner->get_parameter_by_name("Program")->set_value(py::str("sleep"));
      runner->get_parameter_by_name("Arguments")->set_value(py::str(seconds));
      runner->get_parameter_by_name("Wait")->set_value(py::bool_(true));
    }
    wire(begin_node()->get_main_exit_port(), runner->get_main_entry_port());
    return runner;
  }

  // Members are built from here down and destroyed in reverse. The interface holds a pointer to
  // the window, so it must come after it, and the temporary folder must come first so that it is
  // removed last.
  testing::TempDir tmp;
  RunLayout layout;
  MainWindow window;
  GraphAPI api{&window};
};

// ---- compiling and running --------------------------------------------------

TEST_F(GraphApiRunTest, CompileThenRunGivesEachRunItsOwnSanitizedOutput) {
  // The second message holds a path on purpose: the run must print the text, but the answer must
  // show the path as a marker. The nodes are kept because their messages are changed further down.
  auto nodes = log_chain({"first line", "kept at /home/someone/secret.txt"});
  EXPECT_EQ(api.compile_graph().dump(), R"({"success":true})");
  const ordered_json run = api.execute_graph();
  ASSERT_EQ(run["success"], true) << run.dump();
  // A clean run has neither warnings nor exit_code; those members appear in the answers of runs
  // that had trouble, failed or were stopped.
  EXPECT_EQ(keys_of(run),
            (std::vector<std::string>{"success", "stdout", "stderr", "tab"}));
  EXPECT_EQ(run["tab"], "Group 1");
  const std::string out = run["stdout"];
  EXPECT_NE(out.find("first line\nkept at <internal>\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("/home"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("[SUCCESS] Execution finished with code 0\n"))
      << out;

  // The second run's output holds nothing of the first one.
  set_message(nodes[1], "second run");
  // Both texts are replaced on the nodes already placed, so the new words can reach the output
  // only through a fresh compile, and any trace of the old ones would have to come from the first
  // run.
  set_message(nodes[2], "only this");
  const ordered_json again = api.compile_and_run();
  ASSERT_EQ(again["success"], true) << again.dump();
  const std::string out2 = again["stdout"];
  EXPECT_NE(out2.find("second run\nonly this\n"), std::string::npos) << out2;
  EXPECT_EQ(out2.find("first line"), std::string::npos) << out2;
  EXPECT_EQ(out2.find("kept at"), std::string::npos) << out2;
  EXPECT_FALSE(again.contains("error"));

  // The same script again, asked for right after the answer.
  const ordered_json third = api.execute_graph();
  ASSERT_EQ(third["success"], true) << third.dump();
  EXPECT_NE(third["stdout"].get<std::string>().find("second run\nonly this\n"),
            std::string::npos);
}

// A run that fails is answered as a failure: the failing node, its line and
// the exit status, with the run's output as ever.
TEST_F(GraphApiRunTest, GraphThatFailsIsAFailureNamingItsNodeWithItsOutput) {
  // An empty chain is just Begin, so nodes[0] is the start of the control path. Modulo gets no
  // control wire at all: it is a data source, worked out because the print node takes its result.
  // The failure must still be laid at Modulo and not at the print node.
  auto nodes = log_chain({});
  auto modulo = place(definition("default.math.modulo"), 200);
  auto printer = place(definition("default.debug.print"), 400);
  {
    py::gil_scoped_acquire gil;
    // 1 modulo 0 makes Python raise ZeroDivisionError while the script runs, so the graph compiles
    // well and fails only in its run.
    modulo->get_parameter_by_name("A")->set_value(py::int_(1));
    modulo->get_parameter_by_name("B")->set_value(py::int_(0));
  }
  wire(modulo->get_output_by_name("result"), printer->get_parameter_by_name("ToPrint"));
  wire(nodes[0]->get_main_exit_port(), printer->get_main_entry_port());
  const ordered_json run = api.compile_and_run();
  EXPECT_EQ(keys_of(run), (std::vector<std::string>{"success", "error", "exit_code", "failed_node", "stdout",
                                                    "stderr", "tab"}))
      << run.dump();
  EXPECT_EQ(run["success"], false);
  EXPECT_EQ(run["error"], "Node 'Modulo': ZeroDivisionError: integer modulo by zero");
  EXPECT_EQ(run["exit_code"], 1);
  // The entry carries the bare Python error, while the answer's own error puts "Node 'Modulo': "
  // in front of the same words. The id lets a caller find the node without reading the text.
  EXPECT_EQ(run["failed_node"], (ordered_json{{"node_id", modulo->id_in_grid},
                                              {"node_name", "Modulo"},
                                              {"error", "ZeroDivisionError: integer modulo by zero"}}));
  const std::string err = run["stderr"];
  // The node and its error first; the traceback, up to the error's name,
  // becomes one marker.
  EXPECT_TRUE(err.starts_with("[ERROR] Node 'Modulo': ZeroDivisionError: integer modulo by zero\n"
                               "<internal> integer modulo by zero\n")) << err;
  EXPECT_TRUE(err.ends_with("[ERROR] Execution failed with code 1\n")) << err;
  // Traceback file references and the interpreter's paths are gone.
  EXPECT_EQ(err.find("File \""), std::string::npos) << err;
  EXPECT_EQ(err.find("/usr/"), std::string::npos) << err;
  // The script and its environment live under the temporary folder, so a path that slipped through
  // the cleaning would most likely show up as this prefix.
  EXPECT_EQ(err.find(tmp.path().string()), std::string::npos) << err;
}

// A run that went on despite trouble is a success that says so: here a
// program it started left its process tree still holding its output.
TEST_F(GraphApiRunTest, SuccessWithTroubleAnswersItsWarnings) {
  // Begin -> a shell that leaves `sleep` in a session of its own, not
  // waited for -> a shell that waits until the first has done so.
  const fs::path done = tmp.path() / "left";
  // Builds a node that runs a shell script. The script is wrapped in double quotes within the
  // argument text, so it must not hold double quotes of its own; the callers put paths in single
  // quotes.
  const auto call = [&](const std::string &script, bool wait, double x) {
    auto runner = place(definition("default.process.burnesval"), x);
    py::gil_scoped_acquire gil;
    runner->get_parameter_by_name("Program")->set_value(py::str("/bin/sh"));
    runner->get_parameter_by_name("Arguments")->set_value(py::str("-c \"" + script + "\""));
    runner->get_parameter_by_name("Wait")->set_value(py::bool_(wait));
    return runner;
  };
  // setsid moves the sleep out of the shell's session and the ampersand lets the shell go on,
  // while the sleep keeps the output it inherited. The touched file then tells the second shell
  // that the first one has got this far.
  auto leaver = call("setsid sleep 90.61 & touch '" + done.string() + "'", false, 200);
  // Polls every 10 ms for the file. Without it the graph could end before the first shell had
  // started its sleep, and there would be no warning to check.
  auto waiter = call("while [ ! -e '" + done.string() + "' ]; do sleep 0.01; done", true, 400);
  wire(begin_node()->get_main_exit_port(), leaver->get_main_entry_port());
  wire(leaver->get_main_exit_port(), waiter->get_main_entry_port());
  const ordered_json run = api.compile_and_run();
  EXPECT_EQ(keys_of(run), (std::vector<std::string>{"success", "warnings", "stdout", "stderr", "tab"}))
      << run.dump();
  EXPECT_EQ(run["success"], true);
  ASSERT_TRUE(run["warnings"].is_array() && run["warnings"].size() == 1) << run.dump();
  const std::string warning = run["warnings"][0];
  // The process id follows this prefix, as in "A process 4711 (sleep) left ...": std::stol reads
  // 4711 and stops at the blank. The ASSERT must hold before the text is cut there. The kill is
  // needed because the run leaves the sleep going, and it would outlive the test.
  const std::string prefix = "A process ";
  ASSERT_TRUE(warning.starts_with(prefix)) << warning;
  EXPECT_TRUE(warning.ends_with(" (sleep) left the graph's process tree and still holds its output; it was left "
                                "running.")) << warning;
  ::kill(pid_t(std::stol(warning.substr(prefix.size()))), SIGKILL);
}

// The API call blocks until the run is over, so the stop has to come from the event loop that
// turns meanwhile. It is therefore arranged before the call: the start signal sets a 300 ms timer,
// and the timer stops the run.
TEST_F(GraphApiRunTest, RunStoppedFromTheEditorAnswersAtOnce) {
  begin_to_sleep("600");
  ASSERT_EQ(api.compile_graph()["success"], true);
  ExecutionManager *em = window.execution_manager();
  QObject::connect(em->signals(), &ExecutionSignals::execution_started, &window,
                   [em, this] { QTimer::singleShot(300, &window, [em] { em->stop_execution(); }); },
                   Qt::QueuedConnection);
  const ordered_json run = api.execute_graph();
  // A stopped run reports an exit status, like a failed one, but names no failed_node, since no
  // node went wrong.
  EXPECT_EQ(keys_of(run), (std::vector<std::string>{"success", "error", "exit_code", "stdout", "stderr", "tab"}))
      << run.dump();
  EXPECT_EQ(run["success"], false);
  EXPECT_EQ(run["error"], "Execution stopped by the user");
  EXPECT_EQ(run["exit_code"], -9);
  EXPECT_TRUE(run["stderr"].get<std::string>().ends_with("\n[STOPPED] Execution stopped by the user\n")) << run.dump();
}

// An interface's load or clear ends a run the editor started, for its
// caller: the run's tree is gone when the call answers, and nothing of the
// run comes after.
TEST_F(GraphApiRunTest, LoadAndClearEndTheRunningGraphFirst) {
  // Saved from the fresh workspace, so loading it in the first round brings back a tab with a
  // Begin node. The second round's begin_to_sleep() needs one to attach to.
  const fs::path file = tmp.path() / "other.qvl";
  ASSERT_EQ(api.save_project(file.string())["success"], true);
  ExecutionManager *em = window.execution_manager();
  for (const std::string tool : {"load_project", "clear_workspace"}) {
    SCOPED_TRACE(tool);
    begin_to_sleep("600.41");
    ASSERT_TRUE(em->execute_current());
    // Nothing was compiled beforehand, so the long limit also has to cover the compile. Waiting
    // for is_executing() alone would not do: the process must be there and running, because its
    // handle is taken next.
    ASSERT_TRUE(testing::wait_until([&] {
      auto process = em->execution_process();
      return em->is_executing() && process && process->is_running();
    }, 120000));
    // Taken before the call, so that the later check asks about this very run's process and not
    // about whatever the manager holds afterwards.
    auto process = em->execution_process();
    // Lives for one round. When it is destroyed Qt drops its connections, so signals of the second
    // round can't reach the first round's lists.
    QObject watcher;
    std::vector<std::string> stopped, after;
    bool answered = false;
    QObject::connect(em->signals(), &ExecutionSignals::execution_stopped, &watcher,
                     [&](const QString &why) { stopped.push_back(why.toStdString()); });
    QObject::connect(em->signals(), &ExecutionSignals::execution_output, &watcher,
                     [&](const QString &text, const QString &) {
                       // Output that arrives while the call is still ending the run is allowed.
                       // Only what comes after the answer counts against it.
                       if (answered) after.push_back(text.toStdString());
                     });
    const ordered_json answer = tool == "load_project" ? api.load_project(file.string()) : api.clear_workspace();
    answered = true;
    EXPECT_EQ(answer["success"], true) << answer.dump();
    EXPECT_FALSE(em->is_executing());
    EXPECT_FALSE(process->is_running());
    // Exactly one stop signal, and its wording tells the two sources apart: "by the caller" for
    // the interface, "by the user" for a stop from the editor.
    EXPECT_EQ(stopped, std::vector<std::string>{"Execution stopped by the caller"});
    // Turns the event loop for at least 100 ms (20 times 5 ms), so output still queued or late in
    // the pipe gets its chance to be delivered and caught.
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      QThread::msleep(5);
    }
    // Reading front() is fine although the list should be empty: gtest evaluates the streamed
    // message only when the check fails, and then there is an element.
    EXPECT_TRUE(after.empty()) << after.front();
  }
}

// A caller that gives up (the model-context cancel): the run the call
// started is stopped, a run waiting for its compile never starts, and a run
// the editor started is left alone.
TEST_F(GraphApiRunTest, CancelledWaitsStopOnlyWhatTheCallStarted) {
  auto runner = begin_to_sleep("600.85");
  ExecutionManager *em = window.execution_manager();
  int runs_started = 0;
  QObject watcher;
  QObject::connect(em->signals(), &ExecutionSignals::execution_started, &watcher,
                   [&] { ++runs_started; });
  // One wording, wherever the cancel finds the call: the stop's words, the
  // status of the graph it ended (none before one ran) and the output.
  auto is_caller_stop = [](const ordered_json &answer, const ordered_json &exit_code) {
    // A run that had started names the tab it started at.
    std::vector<std::string> keys{"success", "error", "exit_code", "stdout", "stderr"};
    // A null status stands for a call that ended before a run began, so the answer then has five
    // members and no tab. With a status such as -9 the tab is expected as the sixth.
    if (!exit_code.is_null()) keys.push_back("tab");
    EXPECT_EQ(keys_of(answer), keys) << answer.dump();
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["error"], "Execution stopped by the caller");
    EXPECT_EQ(answer["exit_code"], exit_code) << answer.dump();
  };

  // During the run: its process tree is stopped, the call answers.
  ASSERT_EQ(api.compile_graph()["success"], true);
  // The cancel must find the call waiting on a run, so it is set off by the start signal and fires
  // 300 ms later, inside the event loop that turns while execute_graph waits.
  QObject::connect(em->signals(), &ExecutionSignals::execution_started, &watcher,
                   [this] { QTimer::singleShot(300, &window, [this] { api.cancel_wait(); }); },
                   Qt::QueuedConnection);
  const ordered_json stopped = api.call("execute_graph", ordered_json::object());
  is_caller_stop(stopped, -9);
  EXPECT_TRUE(stopped["stderr"].get<std::string>().ends_with("\n[STOPPED] Execution stopped by the caller\n"));
  EXPECT_EQ(runs_started, 1);
  EXPECT_FALSE(em->is_executing());
  ASSERT_TRUE(em->execution_process());
  EXPECT_FALSE(em->execution_process()->is_running());
  // Both connections to the start signal have the watcher as receiver, so this drops the counter
  // together with the delayed cancel. The cancel has to go or it would hit later runs; the counter
  // is connected again and keeps its value of 1.
  QObject::disconnect(em->signals(), &ExecutionSignals::execution_started, &watcher, nullptr);
  QObject::connect(em->signals(), &ExecutionSignals::execution_started, &watcher,
                   [&] { ++runs_started; });

  // While the program is compiled anew before its run (execute_graph after
  // an edit), and during compile_and_run's compile: no run follows.
  for (const char *tool : {"execute_graph", "compile_and_run"}) {
    SCOPED_TRACE(tool);
    // The round before may have left a compile going, since a cancelled call need not see it
    // through. It must be over before the graph is changed and another one is asked for.
    ASSERT_TRUE(em->wait_for_compilation(120));
    {
      py::gil_scoped_acquire gil;
      runner->get_parameter_by_name("Arguments")->set_value(py::str(std::string("600.") + tool));
    }
    // Marks the compiled program as out of date, so execute_graph has to compile before it can
    // run. The check after it guards the scenario: with a current program a run would start at
    // once and the cancel would land in that instead.
    window.workspace().set_compile_status(false);
    ASSERT_FALSE(em->is_compile_current());
    // A zero timer fires as soon as the event loop turns, which first happens inside the call
    // below. So the cancel arrives while that call waits for its compile.
    QTimer::singleShot(0, &window, [this] { api.cancel_wait(); });
    const ordered_json answer = api.call(tool, ordered_json::object());
    // nullptr becomes a JSON null: exit_code is present but empty, as no graph had run that could
    // have had a status.
    is_caller_stop(answer, nullptr);
    EXPECT_EQ(answer["stdout"], "");
    EXPECT_EQ(answer["stderr"], "");
    // Lets the compile finish and then turns the event loop, because a run tied to the end of the
    // compile would start just here. The counter must still stand at 1, from the run of the first
    // part.
    ASSERT_TRUE(em->wait_for_compilation(120));
    for (int i = 0; i < 20; ++i)
      QCoreApplication::processEvents();
    EXPECT_EQ(runs_started, 1);
    EXPECT_FALSE(em->is_executing());
  }

  // A run the editor started goes on: no call of the interface waits for it.
  ASSERT_TRUE(em->execute_current());
  ASSERT_TRUE(testing::wait_until([&] { return em->is_executing(); }));
  api.cancel_wait();
  // A cancel that finds no call waiting must not be kept for the next one, so an ordinary call
  // right after it has to succeed.
  EXPECT_EQ(api.call("list_tabs", ordered_json::object())["success"], true);
  for (int i = 0; i < 20; ++i)
    QCoreApplication::processEvents();
  EXPECT_TRUE(em->is_executing());
  // The run would otherwise keep TearDown waiting.
  em->stop_execution();
}

// The graph is built but was never compiled in this window. That differs from a graph edited after
// a compile, which execute_graph compiles anew: here there is no program at all, and the call
// refuses without trying to make one.
TEST_F(GraphApiRunTest, RunWithNothingCompiledIsRefusedAtOnce) {
  log_chain({"never printed"});
  bool run_started = false;
  QObject watcher;
  // The signal serves as the sign that a run is being started, so hearing it would mean the
  // refusal came too late.
  QObject::connect(window.execution_manager()->signals(),
                   &ExecutionSignals::clear_ui_errors, &watcher,
                   [&] { run_started = true; });
  EXPECT_EQ(
      api.execute_graph().dump(),
      R"x({"success":false,"error":"Execution context is not initialized. Please compile first."})x");
  EXPECT_FALSE(run_started);
}

// Validation gives the compile's verdict, in the words compile_graph
// answers with; a failing compile starts no run, through compile_and_run
// neither.
TEST_F(GraphApiRunTest, ValidationAndCompileAgreeAndFailedCompilesStartNoRun) {
  // One graph and the verdict on it. arrange() runs on a workspace just cleared, so it finds one
  // tab with one Begin node. The graph helpers are reached through the captured fixture.
  struct Case {
    const char *name;
    std::function<void()> arrange;
    std::function<void(const std::string &)> check_error; // none: it compiles
  };
  const Case cases[] = {
      {"required parameter without a wire",
       [&] {
         // A parameter that can't be edited needs a wire, and this one gets none. The node's name
         // holds a path so that the case also covers the cleaning of names: "Needy /home/me/nodes"
         // must come back as "Needy <internal>".
         ordered_json needy = definition("default.debug.log");
         needy["name"] = "Needy /home/me/nodes";
         needy["parameters"][0]["editable"] = false;
         auto node = place(needy, 200);
         wire(begin_node()->get_main_exit_port(), node->get_main_entry_port());
       },
       [](const std::string &error) {
         EXPECT_TRUE(error.starts_with("Node 'Needy <internal>', port 'Message': "))
             << error;
       }},
      {"node loaded while its package was gone",
       [&] {
         // The definition itself is whole; the added member marks the node as one loaded without
         // its package. As the package is there now, the error adds the advice to open the project
         // again.
         ordered_json loaded = definition("default.debug.log");
         loaded["_missing_package_error"] = "Missing package definition: pkg_gone";
         place(loaded, 200);
       },
       [](const std::string &error) {
         EXPECT_EQ(error, "Missing package definition: pkg_gone (its package is "
                         "installed again: open the project again to build "
                         "this node with it)");
       }},
      {"no begin node",
       [&] { ASSERT_TRUE(api._grid()->remove_node(begin_node()->id_in_grid)); },
       [](const std::string &error) {
         EXPECT_EQ(error, "Nothing was compiled: no tab has a Begin node, "
                          "the node a program starts from.");
       }},
      {"no begin node in any tab, another tab current",
       [&] {
         // A new tab comes with its own Begin node and becomes the current one, so the second
         // removal works on that tab. Both have to go, because a single Begin node in either tab
         // would be enough to compile.
         ASSERT_TRUE(api._grid()->remove_node(begin_node()->id_in_grid));
         window.add_new_tab(QStringLiteral("Other"));
         ASSERT_TRUE(api._grid()->remove_node(begin_node()->id_in_grid));
         log_node("alone", 0);
       },
       [](const std::string &error) {
         EXPECT_EQ(error, "Nothing was compiled: no tab has a Begin node, "
                          "the node a program starts from.");
       }},
      {"two begin nodes in a tab that is not shown",
       [&] {
         // Joins the Begin node that the clear left, which makes two. Opening another tab then
         // hides the faulty one, so the verdict must come from looking at all tabs and not just at
         // the current grid.
         place(definition("default.mandatory.begin"), 0);
         window.add_new_tab(QStringLiteral("Other"));
       },
       [](const std::string &error) {
         // Only the end is compared, since the message opens with words that name the tab.
         EXPECT_TRUE(error.ends_with(" has 2 Begin nodes; a program starts at "
                                      "one. Delete all but one of them."))
             << error;
       }},
      {"a sound graph", [&] { log_chain({"fine"}); }, nullptr},
  };
  // The failure is the call's answer: no box opens (one would hold the
  // call until someone closed it).
  quorvel::testing::ModalWatch boxes;
  bool run_started = false;
  QObject watcher;
  QObject::connect(window.execution_manager()->signals(),
                   &ExecutionSignals::clear_ui_errors, &watcher,
                   [&] { run_started = true; });
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The editor marks the node of the last error once control returns to
    // the event loop; that mark must not land on this case's nodes.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(api.clear_workspace()["success"], true);
    c.arrange();
    // Asked for before the compile, so the verdict can't simply repeat a result the compile left
    // behind for this graph.
    const ordered_json validation = api.validate_graph();
    const ordered_json compiled = api.compile_graph();
    EXPECT_EQ(validation["valid"], compiled["success"]) << validation.dump();
    // An empty std::function tests as false, which marks the case that must compile. Such a case
    // ends here, with the plain success answer and an empty error list.
    if (!c.check_error) {
      EXPECT_EQ(compiled.dump(), R"({"success":true})");
      EXPECT_EQ(validation["errors"], ordered_json::array());
      continue;
    }
    ASSERT_EQ(keys_of(compiled), FAILURE_KEYS) << compiled.dump();
    c.check_error(compiled["error"]);
    ASSERT_FALSE(validation["errors"].empty());
    // Validation lists every problem while the compile stops at one, so it is the first entry that
    // has to match the compile's words.
    EXPECT_EQ(validation["errors"][0]["issue"], compiled["error"]);
    // The same failure through compile_and_run, unchanged, and no run.
    const ordered_json both = api.compile_and_run();
    EXPECT_EQ(both.dump(), compiled.dump());
    // The flag is never reset between the cases, so a run started by any of them fails this check
    // from then on.
    EXPECT_FALSE(run_started);
    EXPECT_FALSE(window.execution_manager()->is_executing());
  }
  EXPECT_EQ(boxes.seen(), 0);
}

TEST_F(GraphApiRunTest, BusyControllerRefusesACompileAndARunUnderWayIsWaitedFor) {
  ExecutionManager &em = *window.execution_manager();
  log_chain({"x"});
  // Returns while the compile is still going, which is the state the next call must refuse. The
  // refusal leaves that compile alone, and it is waited for before the run below needs its
  // program.
  em.compile();
  EXPECT_EQ(api.compile_graph().dump(),
            R"({"success":false,"error":"Compilation already in progress"})");
  ASSERT_TRUE(em.wait_for_compilation(120));

  // A run under way, started elsewhere, is waited for: its outcome is the
  // answer, with its output from then on, and no run of the call's own.
  api._on_execution_output(QStringLiteral("stale"), QStringLiteral("stdout"));
  // Counted after the compile and before the run, so the later difference of exactly one is the
  // run started by em.execute(). Had execute_graph started another of its own, it would be two.
  const std::uint64_t runs_before = em.runs_started();
  ASSERT_TRUE(em.execute());
  const ordered_json joined = api.execute_graph();
  EXPECT_EQ(joined["success"], true) << joined.dump();
  const std::string out = joined["stdout"].get<std::string>();
  // The word was fed straight into the interface's output handler before the call, in place of
  // leftovers from earlier. Its absence shows that a joined run's answer doesn't begin with old
  // text.
  EXPECT_EQ(out.find("stale"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("[SUCCESS] Execution finished with code 0\n")) << out;
  EXPECT_EQ(joined["tab"], "Group 1");
  EXPECT_EQ(em.runs_started(), runs_before + 1);
  ASSERT_TRUE(em.wait_for_completion(120));
}

// ---- validation -------------------------------------------------------------

// Every node the compile lays out is checked (data sources included),
// every problem listed, in the compile's words; a node no Begin node reaches
// is not, and only the current tab's nodes are counted.
TEST_F(GraphApiRunTest, ValidationListsTheProblemsOfTheNodesACompileLaysOut) {
  // Compares the whole answer as text, so the order of the errors matters as well as their
  // content. "success" says that the check could be made, "valid" what it found; an invalid graph
  // still gives success.
  const auto expect_result = [&](const ordered_json &errors, size_t total) {
    const ordered_json expected = {{"success", true},
                                   {"valid", errors.empty()},
                                   {"errors", errors},
                                   {"warnings", ordered_json::array()},
                                   {"statistics", {{"total_nodes", total}}}};
    EXPECT_EQ(api.validate_graph().dump(), expected.dump());
  };
  // Builds one expected entry. The issue text repeats the node's name and adds the port, for
  // example "Node 'No flag', port 'A': ...", so that it equals what a compile would answer.
  const auto issue = [](NodeId id, const char *name, const char *param,
                        const char *message = "Parameter is not connected and has "
                                              "no default value. Please set one or "
                                              "connect to another node.") {
    return ordered_json{{"node_id", id},
                        {"node_name", name},
                        {"issue", std::string("Node '") + name + "', port '" +
                                      param + "': " + message},
                        {"severity", "error"}};
  };
  const size_t base = api._grid()->get_all_nodes().size(); // the Begin node
  expect_result(ordered_json::array(), base);

  // Begin -> Log, whose message comes from an Addition needing both inputs.
  auto log = log_chain({"x"}).back();
  // A copy of the shipped definition, changed so that neither input can be filled in by hand. Both
  // then need a wire, and each one left open is a problem of its own.
  ordered_json needs_both = definition("default.math.addition");
  needs_both["name"] = "Needs both";
  needs_both["parameters"][0]["editable"] = false;
  needs_both["parameters"][1]["editable"] = false;
  auto needy = place(needs_both, 100);
  wire(needy->get_output_by_name("result"), log->get_parameter_by_name("Message"));
  // Reached by nothing: the compile never lays it out.
  place(needs_both, 500);
  ordered_json no_flag = definition("default.math.addition");
  no_flag["name"] = "No flag";
  no_flag["parameters"][0].erase("editable");
  auto feeder = place(no_flag, 300);
  // Four nodes were added to the base: the log, the wired addition, its unreached twin and the
  // feeder. All four are counted, but the two problems come from the wired addition alone, because
  // the twin and the feeder aren't connected to anything that runs.
  expect_result(ordered_json::array({issue(needy->id_in_grid, "Needs both", "A"),
                                     issue(needy->id_in_grid, "Needs both", "B")}),
                base + 4);

  // The feeder takes its value from nothing: a parameter without the
  // editable flag needs a wire, as the compile says.
  wire(feeder->get_output_by_name("result"), needy->get_parameter_by_name("A"));
  // One new wire changes both sides. Input A of the addition is now served and drops out, while
  // the feeder becomes part of the program and its own A is reported. The source is listed before
  // the node that uses it. The total stays, as no node was added.
  expect_result(ordered_json::array({issue(feeder->id_in_grid, "No flag", "A"),
                                     issue(needy->id_in_grid, "Needs both", "B")}),
                base + 4);

  // A tab opened after is checked too; only its own nodes are counted.
  window.add_new_tab(QStringLiteral("Other"));
  // The errors still come from the first tab, but the new tab is now the current one, so the total
  // is the number of its own nodes.
  expect_result(ordered_json::array({issue(feeder->id_in_grid, "No flag", "A"),
                                     issue(needy->id_in_grid, "Needs both", "B")}),
                api._grid()->get_all_nodes().size());
  EXPECT_EQ(api.compile_graph()["error"], "Node 'No flag', port 'A': Parameter is not "
                                          "connected and has no default value. Please "
                                          "set one or connect to another node.");
}

// ---- node search ------------------------------------------------------------

class GraphApiSearchTest : public GraphApiRunTest {
protected:
  // Replaces the base set-up and doesn't call it: a search reads the catalogue and runs nothing,
  // so no interpreter environment is made.
  void SetUp() override {
    ASSERT_EQ(api.clear_workspace()["success"], true);
    catalogue = DataManager::get_data(data_keys::NODES);
    // A full copy, taken before the probe entries go in. TearDown writes it back over the shared
    // document, so the order matters: copied later, the probes would stay for other tests.
    saved = *catalogue;
    (*catalogue)["nodes"].push_back(probe_log);
    (*catalogue)["nodes"].push_back(probe_bare);
  }
  // The cached document is shared: later tests see the shipped catalogue.
  void TearDown() override { *catalogue = saved; }

  // at() throws when a member is missing, so this is for answers that succeeded. A refusal has no
  // "nodes" and would end the test with an exception.
  static std::vector<std::string> types_of(const ordered_json &result) {
    std::vector<std::string> types;
    for (const auto &entry : result.at("nodes"))
      types.push_back(entry.at("type"));
    return types;
  }

  // Each searched field has a word the others lack, which lets a query show which field it
  // matched. The definition also has a package_version, a member that the search's answer leaves
  // out.
  const ordered_json probe_log = ordered_json::parse(R"({
      "type": "custom.zqprobe.log", "name": "Probe Log", "category": "ZqDebug",
      "description": "only-in-description-xyzzy",
      "ai_description": "Writes a probe line",
      "main_input": true, "main_output": true,
      "parameters": [{"name": "Message", "type": "string", "authorized_types": ["string"],
                      "data_structure": "single", "editable": false, "default": "hi"}],
      "outputs": [{"name": "out", "type": "string", "data_structure": "list"}],
      "package_version": "1.0.0"})");
  // Gives no more than a type, a name, a parameter with just a name and an output with nothing in
  // it, so that every other value in its search entry has to be a default.
  const ordered_json probe_bare = ordered_json::parse(
      R"({"type": "custom.zqprobe.bare", "name": "Bare", "parameters": [{"name": "x"}],
          "outputs": [{}]})");
  DataDocument catalogue;
  ordered_json saved;
};

TEST_F(GraphApiSearchTest, FiltersByTextAndCategoryInCatalogueOrder) {
  struct Case {
    const char *query;
    const char *category;
    std::vector<std::string> types;
  };
  // The probes were appended to the catalogue in this order, so a result holding both must list
  // the log first.
  const std::string log = "custom.zqprobe.log", bare = "custom.zqprobe.bare";
  const Case cases[] = {
      {"ZQPROBE", "", {log, bare}},
      {"xyzzy", "", {}},                         // description is not searched
      {"writes a PROBE", "", {log}},             // ai_description is
      {"zqprobe.log zqdebug", "", {log}},        // across type and category
      {"zqprobe", "zqDEB", {log}},               // category: substring, any case
      {"", "zqdebug", {log}},
      {" ", "zqdebug", {log}},                   // a blank is in every text
      {"zqprobe", "nothing-like-it", {}},
  };
  for (const auto &c : cases) {
    const ordered_json result = api.search_nodes(c.query, c.category);
    ASSERT_EQ(result["success"], true) << c.query << result.dump();
    EXPECT_EQ(types_of(result), c.types) << c.query << " / " << c.category;
  }

  // Everything, in catalogue order, without filters.
  std::vector<std::string> all;
  // Read from the catalogue itself, probes included, so the check holds whatever nodes the program
  // ships with.
  for (const auto &def : (*catalogue)["nodes"])
    all.push_back(def.value("type", ""));
  EXPECT_EQ(types_of(api.search_nodes()), all);
  // The additional port_type and role arguments don't narrow the result: the answer is the same as
  // for the query alone, although the log probe has no int port.
  EXPECT_EQ(types_of(api.call("search_nodes", {{"query", "zqprobe"},
                                               {"port_type", "int"},
                                               {"role", "sink"}})),
            (std::vector<std::string>{log, bare}));
}

TEST_F(GraphApiSearchTest, EntriesCarryTheDefinitionWithDefaults) {
  const ordered_json result = api.search_nodes("zqprobe");
  // The log entry shows values carried over, with main_input and main_output turned into has_entry
  // and has_exit. The bare entry shows the defaults: absent texts become empty, an absent type
  // null, the structure "single", and a parameter counts as editable with a null default.
  const ordered_json expected = ordered_json::parse(R"({"success": true, "nodes": [
      {"type": "custom.zqprobe.log", "name": "Probe Log",
       "description": "only-in-description-xyzzy", "ai_description": "Writes a probe line",
       "category": "ZqDebug", "has_entry": true, "has_exit": true,
       "parameters": [{"name": "Message", "type": "string", "authorized_types": ["string"],
                       "data_structure": "single", "editable": false, "default": "hi"}],
       "outputs": [{"name": "out", "type": "string", "data_structure": "list"}]},
      {"type": "custom.zqprobe.bare", "name": "Bare", "description": "", "ai_description": "",
       "category": "", "has_entry": false, "has_exit": false,
       "parameters": [{"name": "x", "type": null, "authorized_types": [],
                       "data_structure": "single", "editable": true, "default": null}],
       "outputs": [{"name": null, "type": null, "data_structure": "single"}]}]})");
  EXPECT_EQ(result.dump(), expected.dump());
}

TEST_F(GraphApiSearchTest, MalformedCatalogueEntriesFailTheSearch) {
  // A category that is not text matters only to a category filter.
  (*catalogue)["nodes"].push_back({{"type", "custom.zqprobe.numbered"}, {"category", 5}});
  EXPECT_EQ(types_of(api.search_nodes("zqprobe")),
            (std::vector<std::string>{"custom.zqprobe.log", "custom.zqprobe.bare",
                                      "custom.zqprobe.numbered"}));
  // The same query with a category filter has to read every matching entry's category as text. The
  // number 5 can't be read so, and the whole search fails rather than leaving that entry out.
  const ordered_json by_category = api.search_nodes("zqprobe", "zq");
  EXPECT_EQ(by_category["success"], false) << by_category.dump();
  EXPECT_FALSE(by_category["error"].get<std::string>().empty());

  (*catalogue)["nodes"].push_back("not a definition");
  // An entry that isn't an object at all breaks the search even without a category filter, and the
  // answer holds no partial list of nodes.
  const ordered_json broken = api.search_nodes("zqprobe");
  EXPECT_EQ(keys_of(broken), FAILURE_KEYS) << broken.dump();
  EXPECT_EQ(broken["success"], false);
}

// ---- project files ----------------------------------------------------------

// A project loaded in part is no success: the answer names what the load
// did not take as it stands, as lines and as the same lines' typed entries.
TEST_F(GraphApiRunTest, APartLoadNamesItsLinesAndTheirEntries) {
  const fs::path file = tmp.path() / "partly.qvl";
  // Two things are off in an otherwise readable project: view_state is a number where an object
  // belongs, and the record of tab Main has no comments list.
  testing::write_text(file, R"({"grids": {"grid_tabs": {"Main": {"nodes": [], "connections": []}},
                                           "view_state": 3}})");
  const ordered_json answer = api.load_project(file.string());
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "error", "problems", "report_entries"}));
  EXPECT_EQ(answer["success"], false);
  // The sentences and the typed entries run in step: the first sentence belongs to the
  // document_member entry, the second to tab_list_missing. The latter has an empty "what", as its
  // kind and place already say everything.
  EXPECT_EQ(answer["problems"],
            ordered_json::array({"The project's grids.view_state is an integer, not an object; the view is not "
                                 "restored",
                                 "The record of tab 'Main' has no 'comments'; it holds none, and the save writes an "
                                 "empty list"}));
  EXPECT_EQ(answer["report_entries"].dump(),
            R"([{"kind":"document_member","where":{"list":"project","member":"grids.view_state"},)"
            R"("what":"is an integer, not an object; the view is not restored"},)"
            R"({"kind":"tab_list_missing","where":{"tab":"Main","list":"tabs","member":"comments"},"what":""}])");
}

TEST_F(GraphApiRunTest, SaveThenLoadRestoresTheWorkspace) {
  auto node = log_node("saved message", 140);
  const int id = node->id_in_grid;
  // None of the three folders exists yet, so the save has to create them.
  const fs::path file = tmp.path() / "made" / "on" / "demand" / "project.qvl";
  EXPECT_EQ(api.save_project(file.string()).dump(), R"({"success":true})");
  ASSERT_TRUE(fs::exists(file));

  ASSERT_EQ(api.clear_workspace()["success"], true);
  // Makes sure that the id is free after the clear. Otherwise a node left over from before could
  // be taken for the one the load brings back.
  ASSERT_FALSE(api._grid()->find_node(id));
  EXPECT_EQ(api.load_project(file.string()).dump(), R"({"success":true})");
  auto loaded = api._grid()->find_node(id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->node_type(), "default.debug.log");
  EXPECT_EQ(loaded->x, 140.0);
  EXPECT_EQ(window.project_manager()->current_file(), file);
}

// Every refusal must name its reason, hide the path and change nothing, neither on disk nor in the
// workspace. The operations go through api.call(), with the path as a JSON argument.
TEST_F(GraphApiRunTest, ProjectFilesRefuseBadPathsWithClearErrors) {
  const fs::path dir = tmp.path();
  testing::write_text(dir / "notes.json", "{}");
  // Opening a named pipe for reading blocks until someone writes to it, so the load has to look at
  // the kind of file before it opens it.
  ASSERT_EQ(::mkfifo((dir / "pipe.qvl").c_str(), 0600), 0);
  // The name ends as a project's should, but the link leads to a device that never stops giving
  // bytes. The kind must be judged by the target, which is why the error speaks of a character
  // device.
  fs::create_symlink("/dev/zero", dir / "zero.qvl");
  // One byte over the cap, without the disk space.
  testing::write_text(dir / "huge.qvl", "");
  fs::resize_file(dir / "huge.qvl", Workspace::MAX_PROJECT_FILE_BYTES + 1);
  // The explicit length of 9 keeps the NUL inside the string, where a plain literal would stop at
  // "/cut". Cut short like that, the save would write a file called "cut", and the checks at the
  // end look for exactly that file.
  const std::string nul_name = dir.string() + std::string("/cut\0.qvl", 9);
  const std::string refused = "Project path must be a .qvl file";
  struct Case {
    const char *operation;
    std::string path;
    std::string error;
  };
  // Positions in the control character messages count from 0. In "/etc/passwd" followed by a NUL,
  // the 11 characters fill bytes 0 to 10, so the NUL is at byte 11. After the folder's own length,
  // "/cut" adds 4 and "/line" adds 5.
  const Case cases[] = {
      {"save_project", (dir / "out.json").string(), refused},
      {"save_project", "", refused},
      {"save_project", (dir / "folder.qvl" / "").string(), refused},
      {"save_project", (dir / "project.qvl.bak").string(), refused},
      {"load_project", (dir / "notes.json").string(), refused},
      {"load_project", "", refused},
      {"load_project", "/home/nobody-here/graphs/absent.qvl",
       "Project file not found: <internal>"},
      {"load_project", (dir / "absent.qvl").string(),
       "Project file not found: <internal>"},
      {"save_project", nul_name,
       "'path' holds a control character (U+0000 at byte " +
           std::to_string(dir.string().size() + 4) + "), which no file name may hold"},
      {"load_project", std::string("/etc/passwd\0.qvl", 16),
       "'path' holds a control character (U+0000 at byte 11), which no file name may hold"},
      {"save_project", dir.string() + "/line\nbreak.qvl",
       "'path' holds a control character (U+000A at byte " +
           std::to_string(dir.string().size() + 5) + "), which no file name may hold"},
      {"load_project", (dir / "pipe.qvl").string(),
       "Project file is not a regular file: <internal> is a named pipe"},
      {"load_project", (dir / "zero.qvl").string(),
       "Project file is not a regular file: <internal> is a character device"},
      {"load_project", (dir / "huge.qvl").string(),
       "Project file is too large: <internal> holds 536870913 bytes (512 MiB), more than the limit of "
       "536870912 bytes (512 MiB)"},
  };
  // Compared after all the cases, so that a refused load which had already cleared or changed the
  // grid would be noticed.
  const size_t before = api._grid()->get_all_nodes().size();
  for (const auto &c : cases) {
    const ordered_json out = api.call(c.operation, {{"path", c.path}});
    EXPECT_EQ(out.dump(), ordered_json({{"success", false}, {"error", c.error}}).dump())
        << c.operation << " " << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / "out.json"));
  EXPECT_FALSE(fs::exists(dir / "project.qvl.bak"));
  EXPECT_FALSE(fs::exists(dir / "cut"));
  EXPECT_EQ(testing::read_text(dir / "notes.json"), "{}");
  EXPECT_EQ(api._grid()->get_all_nodes().size(), before);
}

TEST_F(GraphApiRunTest, ARelativeProjectNameLandsInTheProjectsFolder) {
  auto node = log_node("kept", 60);
  // The home folder is where a bare file name is expected to be resolved, and not the folder the
  // process was started in. Both places are checked after the save.
  const fs::path projects = QDir::homePath().toStdString();
  const fs::path saved = projects / "relative-graph.qvl";
  // A file left by an earlier run would make the check after the save pass without a save. This
  // one lies outside the temporary folder, so it is also removed by hand at the end.
  fs::remove(saved);
  const fs::path in_working_folder = fs::current_path() / "relative-graph.qvl";
  EXPECT_EQ(api.save_project("relative-graph.qvl").dump(), R"({"success":true})");
  EXPECT_TRUE(fs::is_regular_file(saved));
  EXPECT_FALSE(fs::exists(in_working_folder));
  EXPECT_EQ(window.project_manager()->current_file(), saved);

  ASSERT_EQ(api.clear_workspace()["success"], true);
  EXPECT_EQ(api.load_project("relative-graph.qvl").dump(), R"({"success":true})");
  // The node object is still held here after the clear, so its id can be used to look for the
  // loaded copy.
  EXPECT_TRUE(api._grid()->find_node(node->id_in_grid));
  fs::remove(saved);
}

TEST_F(GraphApiRunTest, SaveThatCannotWriteFailsWithoutNamingThePath) {
  auto node = log_node("unsaved", 0);
  testing::write_text(tmp.path() / "plain-file", "x");
  // Uses a regular file as if it were a folder. No folder can be made or opened beneath it,
  // whatever rights the user has, so the save is certain to fail.
  const fs::path file = tmp.path() / "plain-file" / "project.qvl";
  const ordered_json out = api.save_project(file.string());
  ASSERT_EQ(keys_of(out), FAILURE_KEYS) << out.dump();
  EXPECT_EQ(out["success"], false);
  const std::string error = out["error"];
  EXPECT_TRUE(error.starts_with("Error saving project to <internal>")) << error;
  EXPECT_EQ(error.find(tmp.path().string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(file));
  // Nothing of the workspace is lost.
  EXPECT_TRUE(api._grid()->find_node(node->id_in_grid));

  // The test route answers the same failure, as its callers see it: the
  // test interface forwards texts unsanitized.
  auto request = std::make_shared<TestRequest>(ordered_json{{"path", file.string()}});
  // Sends the same path through the automation route, which puts its answer into the request. The
  // text there is the project manager's own, with the real path in it.
  testing::EditorAutomation(window).save_project(request);
  EXPECT_EQ(request->result.dump(),
            ordered_json({{"success", false},
                          {"error", window.project_manager()->last_save_error()}})
                .dump());
  // Cleaning the raw text must give the interface's earlier answer word for word, which shows that
  // both routes report one failure and differ only in the cleaning.
  EXPECT_EQ(sanitize_error(request->result["error"]), error);

  // A broken file is refused with the reader's own text.
  testing::write_text(tmp.path() / "broken.qvl", "{ not json");
  // The file is there and has the right ending, so the path checks pass and the failure comes from
  // reading its content. The node must still be found afterwards: a load that can't be read must
  // not have emptied the workspace.
  const ordered_json bad = api.load_project((tmp.path() / "broken.qvl").string());
  EXPECT_EQ(bad["success"], false);
  EXPECT_FALSE(bad["error"].get<std::string>().empty());
  EXPECT_TRUE(api._grid()->find_node(node->id_in_grid));
}

} // namespace
} // namespace quorvel::ui
