#pragma once
// Test-side handle on the fake web service (tests/fakes/fake_web_service.py)
// that run_with_fake_service.py started around this test process; the
// program's API base address already points at it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "recorded_request.h"

namespace quorvel::testing {

class FakeService {
 public:
  FakeService() {
    if (const char* url = std::getenv("QUORVEL_FAKE_SERVICE_URL"); url && *url) url_ = url;
    if (available()) reset();
  }

  bool available() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  std::string api_url() const { return url_ + "/api"; }
  int port() const { return std::atoi(url_.substr(url_.rfind(':') + 1).c_str()); }

  // A reply rule: method, path (exact, or a prefix ending in "*"), status,
  // json / body / body_b64, reason, headers, times, delay, stall_after,
  // stall, no_length, close.
  void reply(nlohmann::json rule) {
    auto result = client().Post("/__fake__/replies", rule.dump(), "application/json");
    ASSERT_TRUE(result && result->status == 200) << "fake refused rule " << rule.dump();
  }
  void reply_json(const std::string& method, const std::string& path, const nlohmann::json& body, int status = 200) {
    reply({{"method", method}, {"path", path}, {"status", status}, {"json", body}});
  }

  nlohmann::json requests() {
    auto result = client().Get("/__fake__/requests");
    if (!result || result->status != 200) return nlohmann::json::array();
    return nlohmann::json::parse(result->body);
  }
  nlohmann::json last_request() {
    auto all = requests();
    return all.empty() ? nlohmann::json() : all.back();
  }
  void reset() { client().Post("/__fake__/reset", "{}", "application/json"); }

  // A header of a recorded request, in any letter case.
  static std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
    return recorded_header(request, name);
  }

 private:
  httplib::Client client() const {
    httplib::Client c(url_);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string url_;
};

}  // namespace quorvel::testing

#define REQUIRE_FAKE_SERVICE(fake) \
  if (!(fake).available()) GTEST_SKIP() << "needs tests/fakes/run_with_fake_service.py around the test"
