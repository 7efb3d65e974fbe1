#pragma once
// Shared by the test-automation server's tests: a whole main window in test
// mode with its server on a free loopback port, and a small HTTP client that
// keeps the UI thread's event loop turning while it waits, so the server's
// queue is drained as in the editor.

#include <httplib.h>

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "testing/testing_api_server.h"
#include "ui/shell/main_window.h"

namespace quorvel::test_api {

using json = nlohmann::ordered_json;

struct Answer {
  int status = 0;
  json body;
};

// Turns the event loop until `done` holds (no deadline: the test's own
// time limit ends a hang).
inline void wait_until(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <typename T>
T wait_for(std::future<T>& pending) {
  wait_until([&] { return pending.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return pending.get();
}

// One request on the calling thread, which blocks until the answer.
inline Answer blocking_request(int port, const std::string& method, const std::string& target,
                               const std::string& body = "", const httplib::Headers& headers = {}) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(400, 0);
  httplib::Result result = method == "GET"    ? client.Get(target, headers)
                           : method == "POST" ? client.Post(target, headers, body, "application/json")
                                              : client.Put(target, headers, body, "application/json");
  Answer answer;
  if (!result) {
    answer.body = "no answer: " + httplib::to_string(result.error());
    return answer;
  }
  answer.status = result->status;
  answer.body = json::parse(result->body, nullptr, false);
  if (answer.body.is_discarded()) answer.body = result->body;  // not JSON: the text itself
  return answer;
}

// One request on a client thread while this (the UI) thread drains the queue.
inline Answer request(int port, const std::string& method, const std::string& target, const std::string& body = "",
                      const httplib::Headers& headers = {}) {
  auto pending = std::async(std::launch::async, [=] { return blocking_request(port, method, target, body, headers); });
  return wait_for(pending);
}

inline Answer post(int port, const std::string& target, const json& body) {
  return request(port, "POST", target, body.dump());
}

inline json failure(const std::string& error) { return json{{"success", false}, {"error", error}}; }

// A main window in test mode whose server listens on a free port.
struct TestModeWindow {
  std::unique_ptr<ui::MainWindow> window;
  testing::TestingApiServer* server = nullptr;

  void open() {
    qputenv("QUORVEL_TEST_MODE", "1");
    ui::set_testing_server_factory(
        [](ui::MainWindow& main_window) { return std::make_unique<testing::TestingApiServer>(main_window, 0); });
    window = std::make_unique<ui::MainWindow>();
    server = dynamic_cast<testing::TestingApiServer*>(window->testing_server());
  }
  void close() {
    window.reset();
    server = nullptr;
    ui::set_testing_server_factory(nullptr);
    qputenv("QUORVEL_TEST_MODE", "");
  }
  int port() const { return server->port(); }
};

}  // namespace quorvel::test_api

#define QCOMPARE_JSON(actual, expected)                                                   \
  do {                                                                                    \
    const nlohmann::ordered_json actual_ = (actual);                                      \
    const nlohmann::ordered_json expected_ = (expected);                                  \
    QVERIFY2(actual_ == expected_, (actual_.dump() + " != " + expected_.dump()).c_str()); \
  } while (0)
