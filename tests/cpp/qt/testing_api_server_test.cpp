// The test-automation server over real loopback HTTP, against a whole main
// window in test mode: route table, refusals, time-outs and a small graph
// placed, wired, compiled and run.

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <clocale>
#include <future>
#include <locale>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "../locales.h"
#include "../raw_http.h"
#include "qt_test_main.h"
#include "test_api_client.h"
#include "ui/shell/tab_widget.h"
#include "ui/sidebar/sidebar_widget.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::test_api;
using quorvel::testing::TestingApiServer;

namespace {

QStringList tab_texts(MainWindow& w) {
  QStringList texts;
  for (int i = 0; i < w.tab_widget()->count(); ++i) texts << w.tab_widget()->tabText(i);
  return texts;
}

}  // namespace

class TestingApiServerTest : public QObject {
  Q_OBJECT

  TestModeWindow app;
  MainWindow* window = nullptr;
  TestingApiServer* server = nullptr;

  int port() const { return app.port(); }

 private Q_SLOTS:
  void init() {
    app.open();
    window = app.window.get();
    server = app.server;
    QVERIFY(server);
    QVERIFY(server->port() > 0);
  }

  void cleanup() { app.close(); }

  void routes_answer_with_their_exact_records() {
    struct Case {
      const char* method;
      const char* target;
      const char* body;
      int status;
      json expected;
    };
    const Case cases[] = {
        {"GET", "/api/health", "", 200, json{{"success", true}, {"status", "ok"}}},
        {"GET", "/api/health?probe=1", "", 200, json{{"success", true}, {"status", "ok"}}},
        {"GET", "/api/health/", "", 400, failure("Unknown GET: /api/health/")},
        {"GET", "/api/nope?x=1", "", 400, failure("Unknown GET: /api/nope")},
        {"POST", "/api/nodes/place?x=1", "{}", 400, failure("Unknown POST: /api/nodes/place?x=1")},
        {"POST", "/api/nodes/place", "", 400, failure("Node type '' not found")},
        {"POST", "/api/nodes/place", R"({"type":"DEFAULT.DEBUG.PRINT"})", 400,
         failure("Node type 'DEFAULT.DEBUG.PRINT' not found")},
        {"POST", "/api/nodes/place", R"({"type":"Print"})", 400, failure("Node type 'Print' not found")},
        {"POST", "/api/nodes/place", R"({"type":"print"})", 400, failure("Node type 'print' not found")},
        {"POST", "/api/nodes/connect",
         R"({"src_node_id":900,"src_port_name":"a","dst_node_id":"901","dst_port_name":"b"})", 400,
         failure("Source or destination node not found")},
        {"POST", "/api/nodes/disconnect",
         R"({"src_node_id":900,"src_port_name":"a","dst_node_id":901,"dst_port_name":"b"})", 400,
         failure("Source or destination node not found")},
        {"GET", "/api/execution/status", "", 200,
         json{{"success", true}, {"is_executing", false}, {"is_compiling", false}}},
        {"GET", "/api/execution/logs", "", 200, json{{"success", true}, {"stdout", ""}, {"stderr", ""}}},
        {"POST", "/api/tool/execute", "{}", 400, failure("Unknown tool: ")},
        {"POST", "/api/tool/execute", R"({"tool_name":"no_such_tool","arguments":{}})", 400,
         failure("Unknown tool: no_such_tool")},
        {"POST", "/api/tool/execute", R"({"tool_name":5})", 400, failure("Unknown tool: 5")},
        {"POST", "/api/tool/execute?x=1", R"({"tool_name":"list_tabs"})", 400,
         failure("Unknown POST: /api/tool/execute?x=1")},
        // The graph interface's operations by name, with their own records.
        {"POST", "/api/tool/execute", R"({"tool_name":"list_tabs"})", 200,
         json{{"success", true},
              {"tabs", json::array({json{{"index", 0}, {"name", "Group 1"}, {"node_count", 1}, {"is_active", true}}})}}},
        {"POST", "/api/tool/execute", R"({"tool_name":"list_tabs","arguments":{"x":1}})", 400,
         failure("std::invalid_argument: list_tabs() got an unexpected argument 'x'\n  in list_tabs")},
        {"POST", "/api/tool/execute", R"({"tool_name":"close_tab","arguments":{}})", 400,
         failure("std::invalid_argument: close_tab() missing required argument 'index'\n  in close_tab")},
        {"POST", "/api/tool/execute", R"({"tool_name":"close_tab","arguments":{"index":"first"}})", 400,
         failure("std::invalid_argument: Argument 'index' must be an integer\n  in close_tab")},
        {"POST", "/api/tool/execute", R"({"tool_name":"list_tabs","arguments":[1]})", 400,
         failure("std::invalid_argument: 'arguments' must be a JSON object\n  in list_tabs")},
        {"POST", "/api/tool/execute", R"({"tool_name":"list_tabs","arguments":null})", 400,
         failure("std::invalid_argument: 'arguments' must be a JSON object\n  in list_tabs")},
        // Only GET and POST are served.
        {"PUT", "/api/nodes/place", "{}", 501, json("Unsupported method")},
        // An empty query value counts as absent; the first other one is taken.
        {"GET", "/api/nodes/list_types?filter=&filter=no_such_type_anywhere&filter=debug", "", 200,
         json{{"success", true}, {"nodes", json::array()}}},
        // Bad input gets a clear answer instead of a closed connection.
        {"POST", "/api/nodes/place", "[1, 2]", 400, failure("Request body must be a JSON object")},
        {"POST", "/api/tool/execute", "\"list_tabs\"", 400, failure("Request body must be a JSON object")},
        // A target no table holds is named whatever its body.
        {"POST", "/api/nodes/nothing", "[1, 2]", 400, failure("Unknown POST: /api/nodes/nothing")},
        {"GET", "/api/nodes/info?node_id=abc", "", 400,
         failure("'node_id' is not a node id (a whole number from 0 to 9007199254740991): abc")},
        // Beyond 32 bits an id is not folded onto a small one.
        {"GET", "/api/nodes/info?node_id=4294967296", "", 400, failure("Node not found")},
    };
    for (const Case& c : cases) {
      const Answer answer = request(port(), c.method, c.target, c.body);
      const std::string where = std::string(c.method) + " " + c.target + " " + c.body;
      QVERIFY2(answer.status == c.status, (where + " -> " + std::to_string(answer.status)).c_str());
      QVERIFY2(answer.body == c.expected, (where + " -> " + answer.body.dump()).c_str());
    }
  }

  void a_body_that_is_not_json_is_refused() {
    const Answer answer = request(port(), "POST", "/api/nodes/place", "{type: print");
    QCOMPARE(answer.status, 400);
    QCOMPARE_JSON(answer.body["success"], json(false));
    const std::string error = answer.body["error"].get<std::string>();
    QVERIFY2(error.starts_with("Request body is not valid JSON: "), error.c_str());
    // Nothing was placed.
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
  }

  // A request whose length or body cannot be taken as it stands is refused,
  // naming why, before any route runs: on every route of the tables. (The
  // refusals come from the request threads: this thread, which runs the
  // routes, holds still meanwhile.)
  void a_request_whose_length_or_body_cannot_be_taken_is_refused_before_any_route() {
    struct Bad {
      const char* what;
      std::string headers;  // besides Host and Connection
      std::string body;
      const char* words;
      bool post_only;  // a body only a POST route reads
    };
    auto length = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
    const std::vector<Bad> bad = {
        {"a length that is no number", "Content-Length: abc\r\n", "{}", "its Content-Length 'abc' is not a number", false},
        {"a list of lengths", "Content-Length: 2, 2\r\n", "{}", "its Content-Length '2, 2' is not a number", false},
        {"a signed length", "Content-Length: +2\r\n", "{}", "its Content-Length '+2' is not a number", false},
        {"a negative length", "Content-Length: -1\r\n", "{}", "its Content-Length '-1' is not a number", false},
        {"two lengths", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}", "gives its Content-Length 2 times", false},
        {"a length and chunks", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n", "{}",
         "both a Content-Length and a Transfer-Encoding", false},
        // Only the end of the connection would end these bodies.
        {"a coding other than chunks", "Transfer-Encoding: gzip\r\n", "{}",
         "its Transfer-Encoding 'gzip' is not chunked alone", false},
        {"chunks of a coding", "Transfer-Encoding: gzip, chunked\r\n", "2\r\n{}\r\n0\r\n\r\n",
         "its Transfer-Encoding 'gzip, chunked' is not chunked alone", false},
        {"two codings", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n",
         "gives its Transfer-Encoding 2 times", false},
        {"a byte-order mark", length("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}", "starts with a byte-order mark", true},
        {"NaN", length(R"({"x": NaN})"), R"({"x": NaN})", "holds a number that is not finite", true},
        {"Infinity, deep", length(R"({"a": [1, {"b": -Infinity}]})"), R"({"a": [1, {"b": -Infinity}]})",
         "holds a number that is not finite", true},
        {"a repeated member", length(R"({"path": "a", "path": "b"})"), R"({"path": "a", "path": "b"})",
         "gives the member 'path' twice in one object", true},
        {"a repeated member, deep", length(R"({"nodes": [{"type": "a", "type": "b"}]})"),
         R"({"nodes": [{"type": "a", "type": "b"}]})", "gives the member 'type' twice in one object", true},
    };
    const auto generation = window->edit_generation();
    const size_t nodes = window->current_grid_view()->node_count();
    std::vector<std::pair<std::string, std::string>> routes;
    for (const std::string& path : TestingApiServer::get_route_paths()) routes.emplace_back("GET", path);
    for (const std::string& path : TestingApiServer::post_route_paths()) routes.emplace_back("POST", path);
    QVERIFY(routes.size() > 20);
    for (const auto& [method, path] : routes)
      for (const Bad& b : bad) {
        if (b.post_only && method != "POST") continue;
        const std::string answer = testing::raw_http_answer(
            port(), method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                        "\r\nConnection: close\r\n" + b.headers + "\r\n" + b.body);
        const std::string where = method + " " + path + ", " + b.what + ": " + answer;
        QVERIFY2(answer.starts_with("HTTP/1.1 400 "), where.c_str());
        const json record = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
        QVERIFY2(record.is_object() && record.value("success", true) == false, where.c_str());
        QVERIFY2(record.value("error", "").find(b.words) != std::string::npos, where.c_str());
      }
    // No route ran: nothing of the workspace changed.
    QCOMPARE(window->edit_generation(), generation);
    QCOMPARE(window->current_grid_view()->node_count(), nodes);
    QCOMPARE(request(port(), "GET", "/api/health").status, 200);
  }

  // A body that never comes whole (the server stops waiting for it after
  // its read time-out) is refused in words too, and nothing runs.
  void a_body_shorter_than_its_length_is_refused_saying_so() {
    const auto generation = window->edit_generation();
    const std::string answer = testing::raw_http_answer(
        port(), "POST /api/workspace/clear HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                    "\r\nConnection: close\r\nContent-Length: 40\r\n\r\n{}");
    QVERIFY2(answer.starts_with("HTTP/1.1 400 "), answer.c_str());
    QVERIFY2(answer.find("its body could not be read whole") != std::string::npos, answer.c_str());
    QCOMPARE(window->edit_generation(), generation);
  }

  // A request that gives neither a length nor chunks has no body (as
  // `curl -X POST` sends it): on every POST route it is answered as the same
  // request with the empty object, without waiting for the client to close
  // its side, which it never does here. Chunks and a length of 0 give the
  // same. The client's own wait (as long as a run's) only guards against a
  // hang: a server that waited for the body's end would answer with its read
  // time-out's refusal.
  void a_post_that_gives_no_length_has_an_empty_body_on_every_route() {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    // Each request from the same cleared workspace, since some routes make
    // something (a variable) that the next one would find.
    auto answer_to = [&](const std::string& head, const std::string& rest) {
      if (post(port(), "/api/workspace/clear", json::object()).status != 200) return std::string("no clear");
      const std::string whole = head + host + rest;
      auto pending =
          std::async(std::launch::async, [&, whole] { return testing::raw_http_answer(port(), whole, false, 400); });
      return wait_for(pending);
    };
    // (status line, record) of a whole answer.
    auto record_of = [](const std::string& answer) {
      const size_t end = answer.find("\r\n\r\n");
      return std::pair{answer.substr(0, answer.find("\r\n")),
                       end == std::string::npos ? json() : json::parse(answer.substr(end + 4), nullptr, false)};
    };
    struct Framing {
      const char* what;
      const char* rest;  // the headers after Host, the end of the headers and the body
    };
    const Framing framings[] = {
        {"no length and no body", "\r\n"},
        {"no length, with Connection: close", "Connection: close\r\n\r\n"},
        {"a length of 0", "Content-Length: 0\r\n\r\n"},
        {"the empty object in chunks", "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
    };
    for (const std::string& path : TestingApiServer::post_route_paths()) {
      const std::string head = "POST " + path + " HTTP/1.1\r\n";
      const auto expected = record_of(answer_to(head, "Content-Length: 2\r\n\r\n{}"));
      QVERIFY2(expected.second.is_object() && expected.second.contains("success"),
               (path + ": " + expected.first).c_str());
      for (const Framing& f : framings) {
        const auto got = record_of(answer_to(head, f.rest));
        const std::string where = path + ", " + f.what + ": " + got.first + " " + got.second.dump() +
                                  " instead of " + expected.first + " " + expected.second.dump();
        QVERIFY2(got == expected, where.c_str());
      }
    }
    // The methods not served are refused as such at once, not as a body
    // that did not come.
    for (const char* method : {"PUT", "PATCH", "DELETE"}) {
      const std::string answer = answer_to(std::string(method) + " /api/nodes/place HTTP/1.1\r\n", "\r\n");
      QVERIFY2(answer.starts_with("HTTP/1.1 501 "), (std::string(method) + ": " + answer).c_str());
    }
  }

  void requests_from_a_web_page_are_refused() {
    const std::string place = json{{"type", "default.debug.print"}}.dump();
    for (const char* target : {"/api/health", "/api/nodes/place"}) {
      const Answer answer = request(port(), std::string(target) == "/api/health" ? "GET" : "POST", target, place,
                                    {{"Origin", "http://example.invalid"}});
      QCOMPARE(answer.status, 400);
      QCOMPARE_JSON(answer.body, failure("Requests with an Origin header are refused"));
    }
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
  }

  void a_slot_exception_is_answered_with_its_type_and_message() {
    const Answer answer = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}, {"x", "left"}});
    QCOMPARE(answer.status, 400);
    const std::string error = answer.body["error"].get<std::string>();
    QVERIFY2(error.starts_with("std::invalid_argument: 'x' is not a number: \"left\"\n"), error.c_str());
    const Answer missing = post(port(), "/api/nodes/connect", json{{"src_node_id", 0}});
    const std::string missing_error = missing.body["error"].get<std::string>();
    QVERIFY2(missing_error.starts_with("std::out_of_range: missing request member 'dst_node_id'\n"),
             missing_error.c_str());
    // A slot name the window lacks is an exception record too, answered at once.
    auto pending = std::async(std::launch::async,
                              [this] { return server->_call_on_main(json::object(), "_test_api_nothing", 300.0); });
    const json unknown = wait_for(pending);
    const std::string unknown_error = unknown["error"].get<std::string>();
    QVERIFY2(unknown_error.starts_with("std::invalid_argument: MainWindow has no test slot '_test_api_nothing'\n"),
             unknown_error.c_str());
  }

  // A request the UI thread did not take up in time is withdrawn and never
  // happens; one it took up and still works on goes on, and the answer says
  // which.
  void a_timed_out_request_says_whether_it_was_withdrawn_or_goes_on() {
    // The UI thread is busy here, so the queue is not drained in time.
    const json answer = server->_call_on_main(json{{"type", "default.debug.print"}, {"x", 5}, {"y", "7.5"}},
                                              "_test_api_place_node", 0.2);
    QCOMPARE_JSON(answer, failure("Qt main-thread timeout after 0.2s: the editor was busy, and the request was "
                                  "withdrawn before it began; nothing of it was done"));
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
    QTest::qWait(100);
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
    // A load the UI thread has begun and that outlasts the wait goes on to
    // its end: its first tab holds the UI thread until the waiter gave up.
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/many.qvl").toStdString();
    {
      json project = Workspace::project_template();
      json tabs = json::object();
      for (int i = 0; i < 30; ++i)
        tabs["Tab " + std::to_string(i)] = {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}};
      project["grids"]["grid_tabs"] = tabs;
      Workspace::write_project_file(path, project);
    }
    std::future<json> pending;
    auto held = connect(&window->workspace(), &Workspace::tab_added, this, [&pending] {
      if (!pending.valid()) return;
      while (pending.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {}
    });
    pending = std::async(std::launch::async,
                         [this, path] { return server->_call_on_main(json{{"path", path}}, "_test_api_load_project", 0.2); });
    const json under_way = wait_for(pending);
    disconnect(held);
    QCOMPARE_JSON(under_way, failure("Qt main-thread timeout after 0.2s: the request is under way and goes on; "
                                     "its outcome is not known yet"));
    wait_until([&] { return window->workspace().tab_count() == 30; });
    QCOMPARE_JSON(server->_call_tool_on_main("list_tabs", json::object(), 1.0),
             failure("Tool execution timed out after 1s"));
    QCOMPARE(quorvel::testing::slot_timeout_text(30.0), std::string("Qt main-thread timeout after 30.0s"));
    QCOMPARE(quorvel::testing::slot_timeout_text(300.0), std::string("Qt main-thread timeout after 300.0s"));
  }

  // The time-out texts write their figures with a point under a locale
  // that writes a decimal comma too (the toolkit takes the user's locale at
  // start), through the route as well.
  void time_out_texts_write_a_point_under_every_locale() {
    QTemporaryDir folder;
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
      QVERIFY2(quorvel::testing::use_locale_everywhere(locale, folder.path().toStdString()), locale);
      QCOMPARE(quorvel::testing::slot_timeout_text(2.5), std::string("Qt main-thread timeout after 2.5s"));
      QCOMPARE(quorvel::testing::slot_timeout_text(0.25), std::string("Qt main-thread timeout after 0.2s"));
      // The UI thread is busy here: the request is withdrawn.
      const json answer = server->_call_on_main(json{{"type", "default.debug.print"}}, "_test_api_place_node", 0.2);
      QCOMPARE_JSON(answer, failure("Qt main-thread timeout after 0.2s: the editor was busy, and the request was "
                                    "withdrawn before it began; nothing of it was done"));
    }
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
  }

  void place_connect_compile_and_run_a_small_graph() {
    auto graph = window->current_grid_view();
    std::shared_ptr<NodeLogic> begin;
    for (const auto& node : graph->get_all_nodes())
      if (node->node_type() == "default.mandatory.begin") begin = node;
    QVERIFY(begin);

    const Answer placed = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}, {"x", "200"}});
    QCOMPARE(placed.status, 200);
    QCOMPARE_JSON(placed.body["name"], json("Print"));
    const int print_id = placed.body["node_id"].get<int>();
    QCOMPARE(print_id, begin->id_in_grid + 1);
    auto print = graph->get_node_by_id(print_id);
    QVERIFY(print);
    QCOMPARE(print->x, 200.0);

    // Aliases, in any case, per side only; a data port of the wrong kind is refused.
    const json no_port = post(port(), "/api/nodes/connect",
                              json{{"src_node_id", begin->id_in_grid}, {"src_port_name", "entry"},
                                   {"dst_node_id", print_id}, {"dst_port_name", "exec_out"}})
                             .body;
    QCOMPARE_JSON(no_port, failure("Port not found \u2014 src='entry', dst='exec_out'"));
    const json bad_kind = post(port(), "/api/nodes/connect",
                               json{{"src_node_id", begin->id_in_grid}, {"src_port_name", "Main_Exit"},
                                    {"dst_node_id", print_id}, {"dst_port_name", "ToPrint"}})
                              .body;
    QCOMPARE_JSON(bad_kind,
             failure("Connection rejected (type mismatch or port already connected) \u2014 src='Main_Exit', "
                     "dst='ToPrint'"));
    QVERIFY(!print->get_parameter_by_name("ToPrint")->has_connections());

    const Answer wired = post(port(), "/api/nodes/connect",
                              json{{"src_node_id", std::to_string(begin->id_in_grid)}, {"src_port_name", "EXEC_OUT"},
                                   {"dst_node_id", print_id}, {"dst_port_name", "Entry"}});
    QCOMPARE_JSON(wired.body, (json{{"success", true}}));
    auto exit_port = begin->get_main_exit_port();
    auto entry_port = print->get_main_entry_port();
    QCOMPARE(exit_port->connections().size(), size_t(1));
    QVERIFY(exit_port->connections().front()->end_port() == entry_port);

    // Disconnect finds the wire from either end; a second time there is none.
    QCOMPARE_JSON(post(port(), "/api/nodes/disconnect",
                  json{{"src_node_id", print_id}, {"src_port_name", "x"}, {"dst_node_id", begin->id_in_grid},
                       {"dst_port_name", "main_exit"}})
                 .body,
             failure("Port not found \u2014 src='x', dst='main_exit'"));
    const json unwire{{"src_node_id", begin->id_in_grid}, {"src_port_name", "exit"},
                      {"dst_node_id", print_id}, {"dst_port_name", "entry"}};
    QCOMPARE_JSON(post(port(), "/api/nodes/disconnect", unwire).body, (json{{"success", true}}));
    QVERIFY(!exit_port->has_connections());
    QVERIFY(!entry_port->has_connections());
    QCOMPARE_JSON(post(port(), "/api/nodes/disconnect", unwire).body,
             failure("No connection found from 'exit' to 'entry'"));
    QCOMPARE_JSON(post(port(), "/api/nodes/connect", unwire).body, (json{{"success", true}}));

    {
      pybind11::gil_scoped_acquire gil;
      print->get_parameter_by_name("ToPrint")->set_value(pybind11::str("Hello"));
    }
    // Nothing compiled yet: the run is refused at once, not after its wait.
    const Answer early = request(port(), "POST", "/api/execution/run");
    QCOMPARE(early.status, 400);
    QCOMPARE_JSON(early.body, failure("Execution context is not initialized. Please compile first."));
    const Answer compiled = request(port(), "POST", "/api/execution/compile");
    QVERIFY2((compiled.body == json{{"success", true}}), compiled.body.dump().c_str());
    const Answer ran = request(port(), "POST", "/api/execution/run");
    QCOMPARE(ran.status, 200);
    QCOMPARE_JSON(ran.body["success"], json(true));
    const std::string out = ran.body["stdout"].get<std::string>();
    QVERIFY2(out.find("Print node : Hello\n") != std::string::npos, out.c_str());
    const std::string tail = "\n\n[SUCCESS] Execution finished with code 0\n";
    QVERIFY2(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0,
             out.c_str());
    // The logs give the same capture until the next run request.
    const Answer logs = request(port(), "GET", "/api/execution/logs");
    QCOMPARE_JSON(logs.body["stdout"], ran.body["stdout"]);
    QCOMPARE_JSON(logs.body["stderr"], ran.body["stderr"]);

    // A value set after the compile: the run compiles first and prints it.
    QCOMPARE_JSON(post(port(), "/api/nodes/set_param",
                       json{{"node_id", print_id}, {"param_name", "ToPrint"}, {"value", "Again"}})
                      .body["success"],
                  json(true));
    const Answer again = request(port(), "POST", "/api/execution/run");
    QCOMPARE(again.status, 200);
    const std::string again_out = again.body["stdout"].get<std::string>();
    QVERIFY2(again_out.find("Print node : Again\n") != std::string::npos, again_out.c_str());
    QVERIFY2(again_out.find("Hello") == std::string::npos, again_out.c_str());
  }

  void tool_calls_run_the_graph_interface_on_the_ui_thread() {
    window->add_new_tab("Second");
    QVERIFY(post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}}).status == 200);
    window->sidebar_widget()->add_variable_frame();
    const Answer cleared = post(port(), "/api/tool/execute", json{{"tool_name", "clear_workspace"}});
    QCOMPARE(cleared.status, 200);
    QCOMPARE_JSON(cleared.body, (json{{"success", true}}));
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "+"}));
    QVERIFY(window->sidebar_widget()->get_all_variables().empty());
    // One graph interface serves every later call, and sees the cleared state.
    const Answer tabs = post(port(), "/api/tool/execute", json{{"tool_name", "list_tabs"}, {"arguments", json::object()}});
    QCOMPARE_JSON(tabs.body["tabs"].size(), json(1));
    // The build takes the whole arguments object as its graph description: no
    // member of it is refused as an unexpected argument.
    const Answer built = post(port(), "/api/tool/execute",
                              json{{"tool_name", "build_graph"}, {"arguments", json{{"nodes", json::array()}}}});
    const std::string built_error = built.body.value("error", "");
    QVERIFY2(!built_error.starts_with("std::invalid_argument"), built.body.dump().c_str());
  }

  void requests_waiting_for_the_ui_thread_hold_back_no_other_request() {
    // More requests wait for the (here busy) UI thread than a small pool has
    // threads; the health check is answered all the same, and then every one
    // of them (none has waited out its time-out).
    std::vector<std::future<Answer>> waiting;
    for (int i = 0; i < 24; ++i)
      waiting.push_back(std::async(std::launch::async, [p = port()] {
        return blocking_request(p, "POST", "/api/nodes/place", R"({"type":"default.debug.print"})");
      }));
    const Answer health = blocking_request(port(), "GET", "/api/health");
    QCOMPARE_JSON(health.body, (json{{"success", true}, {"status", "ok"}}));
    for (auto& pending : waiting) {
      const Answer placed = wait_for(pending);
      QVERIFY2(placed.status == 200, placed.body.dump().c_str());
    }
    QCOMPARE(window->current_grid_view()->node_count(), size_t(25));
  }

  void a_wire_is_one_undo_step_and_unwiring_none() {
    const int begin_id = window->current_grid_view()->get_all_nodes().front()->id_in_grid;
    const int print_id = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}}).body["node_id"];
    const int index = window->stack().index();
    const json pair{{"src_node_id", begin_id}, {"src_port_name", "exit"}, {"dst_node_id", print_id},
                    {"dst_port_name", "entry"}};
    QCOMPARE_JSON(post(port(), "/api/nodes/connect", pair).body, (json{{"success", true}}));
    QCOMPARE(window->stack().index(), index + 1);
    const auto print = window->current_grid_view()->get_node_by_id(print_id);
    QVERIFY(!window->workspace().undo());
    QVERIFY(!print->get_main_entry_port()->has_connections());
    QVERIFY(!window->workspace().redo());
    QVERIFY(print->get_main_entry_port()->has_connections());
    const int steps = window->stack().count();
    QCOMPARE_JSON(post(port(), "/api/nodes/disconnect", pair).body, (json{{"success", true}}));
    QCOMPARE(window->stack().count(), steps);
    QCOMPARE(window->stack().index(), index + 1);
  }

  void nodes_of_another_tab_are_not_found() {
    auto first = window->current_grid_view();
    const int begin_id = first->get_all_nodes().front()->id_in_grid;
    window->add_new_tab("Second");
    const Answer placed = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}});
    const int other_id = placed.body["node_id"].get<int>();
    window->switch_to_tab(0);
    QVERIFY(window->current_grid_view() == first);
    QCOMPARE_JSON(post(port(), "/api/nodes/connect",
                       json{{"src_node_id", begin_id}, {"src_port_name", "exit"}, {"dst_node_id", other_id},
                            {"dst_port_name", "entry"}})
                      .body,
                  failure("Source or destination node not found"));
    QCOMPARE_JSON(post(port(), "/api/nodes/set_param",
                       json{{"node_id", other_id}, {"param_name", "ToPrint"}, {"value", "x"}})
                      .body,
                  failure("Node " + std::to_string(other_id) + " not found"));
    QCOMPARE_JSON(request(port(), "GET", "/api/nodes/info?node_id=" + std::to_string(other_id)).body,
                  failure("Node not found"));
  }

  void clearing_leaves_one_empty_tab_and_restarts_the_ids() {
    window->add_new_tab("Second");
    window->add_new_tab("Third");
    QVERIFY(post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}}).status == 200);
    window->sidebar_widget()->add_variable_frame();
    QVERIFY(!window->sidebar_widget()->get_all_variables().empty());
    QCOMPARE_JSON(post(port(), "/api/workspace/clear", json::object()).body, (json{{"success", true}}));
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "+"}));
    QCOMPARE(window->tab_widget()->currentIndex(), 0);
    QVERIFY(window->sidebar_widget()->get_all_variables().empty());
    // A new tab starts with its Begin node, which takes id 0 again.
    auto nodes = window->current_grid_view()->get_all_nodes();
    QCOMPARE(nodes.size(), size_t(1));
    QCOMPARE(nodes.front()->node_type(), std::string("default.mandatory.begin"));
    QCOMPARE(nodes.front()->id_in_grid, 0);
    const Answer placed = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}});
    QCOMPARE_JSON(placed.body["node_id"], json(1));
  }

  void save_and_load_round_trip_and_their_errors() {
    QTemporaryDir dir;
    const std::string path = dir.filePath("made/on/demand/project.qvl").toStdString();
    for (const char* route : {"/api/workspace/save", "/api/workspace/load"})
      for (const json& body : {json::object(), json{{"path", nullptr}}, json{{"path", ""}}}) {
        const Answer answer = post(port(), route, body);
        QCOMPARE(answer.status, 400);
        QCOMPARE_JSON(answer.body, failure("No path provided"));
      }
    const Answer placed = post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}, {"x", 40}});
    const int print_id = placed.body["node_id"].get<int>();
    QCOMPARE_JSON(post(port(), "/api/workspace/save", json{{"path", path}}).body, (json{{"success", true}}));
    QVERIFY(QFile::exists(QString::fromStdString(path)));

    QCOMPARE_JSON(post(port(), "/api/workspace/clear", json::object()).body, (json{{"success", true}}));
    QVERIFY(!window->current_grid_view()->get_node_by_id(print_id));
    QCOMPARE_JSON(post(port(), "/api/workspace/load", json{{"path", path}}).body, (json{{"success", true}}));
    auto loaded = window->current_grid_view()->get_node_by_id(print_id);
    QVERIFY(loaded);
    QCOMPARE(loaded->node_type(), std::string("default.debug.print"));
    QCOMPARE(loaded->x, 40.0);

    // A missing file and a broken one leave the workspace as it was.
    const std::string missing = dir.filePath("absent.qvl").toStdString();
    QCOMPARE_JSON(post(port(), "/api/workspace/load", json{{"path", missing}}).body,
                  failure("Project file not found: " + missing));
    const QString broken = dir.filePath("broken.qvl");
    {
      QFile file(broken);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("{ not json");
    }
    const Answer bad = post(port(), "/api/workspace/load", json{{"path", broken.toStdString()}});
    QCOMPARE(bad.status, 400);
    QVERIFY(!bad.body["error"].get<std::string>().empty());
    QVERIFY(window->current_grid_view()->get_node_by_id(print_id));
  }

  void only_requests_naming_this_server_are_answered() {
    const std::string own = std::to_string(port());
    for (const std::string host : {"127.0.0.1:" + own, "localhost:" + own, "[::1]:" + own}) {
      const Answer answer = request(port(), "GET", "/api/health", "", {{"Host", host}});
      QVERIFY2(answer.status == 200, host.c_str());
    }
    const std::string refused = "Requests for another host than 127.0.0.1, localhost or [::1] on port " + own +
                                " are refused";
    for (const std::string host : {std::string("evil.example"), "evil.example:" + own, std::string("127.0.0.1"),
                                   "127.0.0.1:" + std::to_string(port() + 1)}) {
      const Answer answer = request(port(), "POST", "/api/nodes/place", json{{"type", "default.debug.print"}}.dump(),
                                    {{"Host", host}});
      QCOMPARE(answer.status, 400);
      QCOMPARE_JSON(answer.body, failure(refused));
    }
    QCOMPARE(window->current_grid_view()->node_count(), size_t(1));
  }

  void a_taken_port_is_not_shared() {
    // Without port reuse a second server on the same port cannot listen
    // beside the first and take some of its requests.
    TestingApiServer second(*window, port());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, second.start());
    QCOMPARE(request(port(), "GET", "/api/health").status, 200);
  }

  void a_body_beyond_the_limit_is_refused_before_it_is_read() {
    const Answer answer = request(port(), "POST", "/api/nodes/place", std::string(TestingApiServer::MAX_BODY_BYTES + 1, ' '));
    QCOMPARE(answer.status, 413);
    QCOMPARE(request(port(), "GET", "/api/health").status, 200);
  }

  void the_broken_connection_report_holds_no_later_request() {
    // A project whose wire names a node that is not there: its report opens
    // while later calls run, and they must still be answered.
    QTemporaryDir dir;
    const QString path = dir.filePath("broken-wire.qvl");
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      const json project = {
          {"grids",
           {{"grid_tabs",
             {{"Main",
               {{"nodes", json::array()},
                {"connections",
                 json::array({{{"start_port", {{"node_id", 5}, {"port_id", 0}}},
                               {"end_port", {{"node_id", 6}, {"port_id", 0}}},
                               {"intermediate_points", json::array()}}})},
                {"comments", json::array()}}}}}}}};
      file.write(QByteArray::fromStdString(project.dump()));
    }
    // The wire is kept in the project and named in the answer.
    const auto loaded = post(port(), "/api/workspace/load", json{{"path", path.toStdString()}});
    QCOMPARE(loaded.status, 400);
    QCOMPARE_JSON(loaded.body["problems"],
                  json::array({"Connection record 1 of tab 'Main' could not be restored (node 5 does not exist); "
                               "it is kept in the file as it was"}));
    // The same line as a typed entry, to read by kind and place.
    QCOMPARE_JSON(loaded.body["report_entries"],
                  json::array({{{"kind", "wire_not_restored"},
                                {"where", {{"tab", "Main"}, {"list", "connections"}, {"record", 1}}},
                                {"what", "node 5 does not exist"}}}));
    // The report opens 250 ms after the wires were restored, from a timer,
    // inside whatever is processing events then. Opened in a loop of its
    // own, it would keep that (here: this wait) from ever returning.
    auto open_report = [] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("quorvel::ui::BrokenConnectionsDialog") && widget->isVisible()) return widget;
      return static_cast<QWidget*>(nullptr);
    };
    QTRY_VERIFY_WITH_TIMEOUT(open_report() != nullptr, 30000);
    QVERIFY(open_report()->isModal());
    // While it is open, calls go on being served, loads among them.
    QCOMPARE(request(port(), "GET", "/api/nodes/list_canvas").status, 200);
    QCOMPARE(post(port(), "/api/workspace/load", json{{"path", path.toStdString()}}).status, 400);
    QCOMPARE(post(port(), "/api/nodes/place", json{{"type", "default.debug.print"}}).status, 200);
  }
};

QUORVEL_QTEST_MAIN(TestingApiServerTest)
#include "testing_api_server_test.moc"
