/*
 * Checks the usage event calls and the update document calls against a fake HTTP service, and the
 * plain text helpers beside them without it. A fixture case registers a reply for a method and
 * path, makes the call, then reads the recorded request back as JSON to check its path, headers,
 * query or body. Failures are checked the same way, by registering a reply with an error status.
 * The table cases need no service, so they use TEST without the fixture.
 */
#include <gmock/gmock.h>

#include <thread>

#include "fake_service_client.h"
#include "foundation/constants.h"
#include "services/analytics_manager.h"
#include "services/update_manager.h"
#include "test_support.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::TempDir;

class UsageEventTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FAKE_SERVICE(fake); }
  FakeService fake;
};

TEST_F(UsageEventTest, EventBodyAndHeaders) {
  fake.reply_json("POST", "/api/v1/analytics/track", {{"ok", true}});
  ordered_json properties = default_usage_properties("dev-1");
  properties["error_type"] = "network";
  // Setting a key that is already there keeps its place, while the new error_type goes to the end;
  // the order expected below depends on both.
  properties["os"] = "Caller's";
  post_usage_event(usage_event_body("desktop_login_failed", properties), std::string("tok"));
  json request = fake.last_request();
  EXPECT_EQ(request["path"], "/api/v1/analytics/track");
  EXPECT_EQ(FakeService::header(request, "Authorization"), "Bearer tok");
  EXPECT_EQ(FakeService::header(request, "Content-Type"), "application/json");
  // Parsed as ordered_json because plain json sorts its keys, which would hide the order the body
  // was sent in.
  const ordered_json body = ordered_json::parse(request["body"].get<std::string>());
  EXPECT_EQ(body["event"], "desktop_login_failed");
  std::vector<std::string> names;
  for (const auto& item : body["properties"].items()) names.push_back(item.key());
  EXPECT_THAT(names, ::testing::ElementsAre("device_id", "app_version", "os", "os_version", "error_type"));
  EXPECT_EQ(body["properties"]["os"], "Caller's");
  EXPECT_EQ(body["properties"]["app_version"], constants().VERSION);

  // An empty token must leave the Authorization header out altogether, not send "Bearer " with
  // nothing after it.
  post_usage_event(usage_event_body("desktop_app_launched", default_usage_properties("d")), std::string());
  EXPECT_EQ(FakeService::header(fake.last_request(), "Authorization"), std::nullopt);
  EXPECT_EQ(default_usage_properties("d")["os"], "Linux");
}

TEST_F(UsageEventTest, FailuresAreSilentAndSendingDoesNotWait) {
  fake.reply_json("POST", "/api/v1/analytics/track", {{"detail", "down"}}, 500);
  // The reply is status 500; an exception leaving this call would fail the test.
  post_usage_event(usage_event_body("e", ordered_json::object()));  // no throw
  // Clears the request recorded above, so that the count of exactly one below is the background
  // event's alone.
  fake.reset();
  fake.reply_json("POST", "/api/v1/analytics/track", json::object());
  send_usage_event(usage_event_body("background", ordered_json::object()));
  json requests;
  // A null json counts as empty, so the loop asks at least once. It stops at the first request
  // seen, or after 200 waits of 50 ms, about 10 seconds.
  for (int i = 0; i < 200 && requests.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    requests = fake.requests();
  }
  // Fatal on purpose: requests[0] below needs an element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0]["body"].get<std::string>(), ::testing::HasSubstr("\"background\""));
}

TEST(UsageEvent, LoginFailureErrorType) {
  // The digits inside the addresses are the trap: 35001 contains 500, while 44012 and 40100
  // contain 401, yet none of them may decide the type. The last row shows that text after an
  // address still counts, and "invalid lower case" that letter case matters.
  const std::pair<const char*, const char*> cases[] = {
      {"Invalid email or password.", "credentials"},
      {"Login failed: 401 Client Error: Unauthorized for url: x", "credentials"},
      {"Please enter both email and password.", "validation"},
      {"Server error. Please try again later.", "server"},
      {"Login failed: 500 Server Error: x", "server"},
      {"Connection timed out. Please try again.", "network"},
      {"invalid lower case", "network"},
      // The failed URL's port or path holds no status.
      {"Login failed: 403 Client Error: Forbidden for url: http://127.0.0.1:35001/v1/auth/login", "network"},
      {"Login failed: 503 Server Error: Service Unavailable for url: https://h:44012/v1/401/x", "network"},
      {"Login failed: 500 Server Error: x for url: http://127.0.0.1:40100/v1/auth/login", "server"},
      {"Error at http://h:1/ then Invalid token", "credentials"},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(login_failure_error_type(text), type) << text;
}

class UpdateRequestTest : public UsageEventTest {};

TEST_F(UpdateRequestTest, DocumentAddressHasOneSlashAndAFreshT) {
  // Two trailing slashes and none must give the same address up to the t value, the last 8
  // characters.
  const std::string a = update_document_url("https://x.example/updates//");
  const std::string b = update_document_url("https://x.example/updates");
  EXPECT_THAT(a, ::testing::MatchesRegex("https://x\\.example/updates/version\\.json\\?t=[0-9a-f]{8}"));
  EXPECT_THAT(b, ::testing::MatchesRegex("https://x\\.example/updates/version\\.json\\?t=[0-9a-f]{8}"));
  EXPECT_NE(a.substr(a.size() - 8), b.substr(b.size() - 8));
}

TEST_F(UpdateRequestTest, FetchDocument) {
  fake.reply_json("GET", "/updates/version.json",
                  {{"version", "v2.0.1"}, {"download_url_linux", fake.url() + "/files/pkg.zip"}});
  const ordered_json doc = fetch_update_document(fake.url() + "/updates/");
  EXPECT_EQ(doc["version"], "v2.0.1");
  json request = fake.last_request();
  EXPECT_THAT(request["query"].get<std::string>(), ::testing::MatchesRegex("t=[0-9a-f]{8}"));
  EXPECT_EQ(FakeService::header(request, "Authorization"), std::nullopt);
  EXPECT_EQ(update_package_address(doc), fake.url() + "/files/pkg.zip");

  // Registered again for the same path, this reply takes the place of the successful one.
  fake.reply_json("GET", "/updates/version.json", {{"detail", "Not Found"}}, 404);
  try {
    fetch_update_document(fake.url() + "/updates");
    ADD_FAILURE();
  } catch (const RequestError& e) {
    EXPECT_EQ(e.kind(), RequestErrorKind::HttpStatus);
    // Only the start is compared, since the t value differs from call to call.
    EXPECT_THAT(e.what(), ::testing::StartsWith("404 Client Error: Not Found for url: " + fake.url() +
                                                "/updates/version.json?t="));
  }
}

TEST(UpdateRequest, PackageAddress) {
  // The Linux address wins over the general one, an empty text counts as missing, and a document
  // with neither gives an empty address.
  const std::pair<ordered_json, std::string> cases[] = {
      {{{"download_url_linux", "L"}, {"download_url", "A"}}, "L"},
      {{{"download_url_linux", ""}, {"download_url", "A"}}, "A"},
      {{{"download_url", "A"}}, "A"},
      {ordered_json::object(), ""},
  };
  for (const auto& [doc, expected] : cases) EXPECT_EQ(update_package_address(doc), expected) << doc.dump();
}

}  // namespace
}  // namespace quorvel
