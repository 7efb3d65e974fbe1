/*
 * Exercises two ways to sign in: by email against a fake HTTP service, and through a browser whose
 * callback reaches a small local server. The email tests register replies, sign in and then
 * inspect the recorded requests, the returned record or the error text. In most browser tests a
 * second thread plays the browser while the test waits for the token; the server answers without
 * the waiting call, so a token may arrive before anyone asks for it. Tests on the fixed callback
 * port hold a lock for it, the others pass port 0 and ask the object which port it got.
 */
#include "services/auth_manager.h"

#include <gmock/gmock.h>
#include <httplib.h>

#include <future>
#include <thread>

#include "callback_port_lock.h"
#include "raw_http.h"
#include "fake_service_client.h"
#include "test_support.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::FakeService;

// Turns a SignInError into its text so that a test can compare it directly. A call that succeeds
// gives "(no failure)", which matches no expected text; any other exception passes through and
// fails the test.
std::string sign_in_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const SignInError& e) {
    return e.what();
  }
  return "(no failure)";
}

class EmailSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FAKE_SERVICE(fake); }
  FakeService fake;
};

TEST_F(EmailSignInTest, LoginThenProfileWithTheNewToken) {
  fake.reply_json("POST", "/api/v1/auth/login", {{"token", "new.jwt"}});
  fake.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "a@b.c"}, {"analytics_id", 7}}}});
  ApiClient shared;
  const ordered_json record = sign_in_with_email(shared, "a@b.c", "pw");
  EXPECT_EQ(record_token(record), "new.jwt");
  EXPECT_EQ(record["user"]["analytics_id"], 7);
  const json requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Compared as text, so the order of the members and the spaces after colon and comma count as
  // well.
  EXPECT_EQ(requests[0]["body"], "{\"email\": \"a@b.c\", \"password\": \"pw\"}");
  EXPECT_EQ(FakeService::header(requests[0], "Authorization"), std::nullopt);
  // The token from the first reply is used for the second request although the shared client never
  // receives it.
  EXPECT_EQ(FakeService::header(requests[1], "Authorization"), "Bearer new.jwt");
  // Handing the token to the shared client is the caller's step.
  EXPECT_EQ(shared.auth_token(), std::nullopt);
}

// A profile reply without a "user" member is taken whole as the user, and it replaces the one the
// login sent: "fresh" wins over "old".
TEST_F(EmailSignInTest, ProfileReplyWithoutUserMemberIsTheRecord) {
  fake.reply_json("POST", "/api/v1/auth/login", {{"token", "t"}, {"user", {{"name", "old"}}}});
  fake.reply_json("GET", "/api/v1/auth/me", {{"name", "fresh"}});
  ApiClient shared;
  EXPECT_EQ(sign_in_with_email(shared, "e", "p")["user"]["name"], "fresh");
}

TEST_F(EmailSignInTest, AReplyWithoutTokenComesBackUnchangedWithoutAProfileRequest) {
  // An empty token counts as none, just like an absent one.
  for (const json& reply : {json{{"token", ""}, {"x", 1}}, json{{"user", json::object()}}}) {
    fake.reset();
    fake.reply_json("POST", "/api/v1/auth/login", reply);
    ApiClient shared;
    // Dumping and parsing turns the ordered record into plain json, so the order of members does
    // not affect the comparison.
    EXPECT_EQ(json::parse(sign_in_with_email(shared, "e", "p").dump()), reply);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST_F(EmailSignInTest, AFailingProfileLeavesTheSignInStanding) {
  // An empty user means that the record must have no "user" member; otherwise it must still hold
  // the one from the login reply.
  struct Case { json login; std::optional<json> user; };
  const Case cases[] = {
      {{{"token", "t"}}, std::nullopt},
      {{{"token", "t"}, {"user", {{"name", "from login"}}}}, json{{"name", "from login"}}},
  };
  for (const auto& c : cases) {
    fake.reset();
    fake.reply_json("POST", "/api/v1/auth/login", c.login);
    fake.reply_json("GET", "/api/v1/auth/me", {{"detail", "nope"}}, 500);
    ApiClient shared;
    ::testing::internal::CaptureStdout();
    // The failed profile request must not throw. It shows only in the printed line, which is why
    // stdout is captured around this call.
    const ordered_json record = sign_in_with_email(shared, "e", "p");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(record_token(record), "t");
    EXPECT_EQ(record.contains("user"), c.user.has_value());
    if (c.user) EXPECT_EQ(json::parse(record["user"].dump()), *c.user);
    EXPECT_THAT(out, ::testing::StartsWith("Failed to fetch user profile after login: 500 Server Error"));
  }
}

TEST_F(EmailSignInTest, FailureTexts) {
  struct Case { json rule; std::string text; };
  // 400, 401 and 500 have texts of their own, while 403 shows the general form with status and
  // address. The last two rows are replies with status 200 that still fail: one is an array
  // instead of an object, the other comes too late.
  const Case cases[] = {
      {{{"status", 400}, {"json", json::object()}}, "Please enter both email and password."},
      {{{"status", 401}, {"json", json::object()}}, "Invalid email or password."},
      {{{"status", 500}, {"json", json::object()}}, "Server error. Please try again later."},
      {{{"status", 403}, {"json", json::object()}},
       "Login failed: 403 Client Error: Forbidden for url: " + fake.api_url() + "/v1/auth/login"},
      {{{"status", 200}, {"json", json::array()}}, "An unexpected error occurred: the sign-in reply is not a JSON object"},
      {{{"status", 200}, {"delay", 5}, {"json", {{"token", "late"}}}}, "Connection timed out. Please try again."},
  };
  for (const auto& c : cases) {
    fake.reset();
    // The table is const, so the rule is copied before the method and path common to the rows are
    // added.
    json rule = c.rule;
    rule["method"] = "POST";
    rule["path"] = "/api/v1/auth/login";
    fake.reply(rule);
    // Timeouts of 1000 ms make the delayed reply run out of time without holding up the test for
    // long.
    ApiClient shared(std::nullopt, ApiTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)});
    EXPECT_EQ(sign_in_failure([&] { sign_in_with_email(shared, "e", "secret-pw"); }), c.text) << rule.dump();
  }
}

TEST_F(EmailSignInTest, AnUnexpectedReplyIsReportedAndPrinted) {
  fake.reply({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"body", "<html>maintenance</html>"}});
  ApiClient shared;
  ::testing::internal::CaptureStdout();
  const std::string text = sign_in_failure([&] { sign_in_with_email(shared, "e", "secret-pw"); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(text, ::testing::StartsWith("An unexpected error occurred: "));
  EXPECT_THAT(out, ::testing::StartsWith("Login error: "));
  // The password must appear neither in the printed line nor in the error text, so both are
  // searched together.
  EXPECT_THAT(out + text, ::testing::Not(::testing::HasSubstr("secret-pw")));
}

// The browser's side of the callback.
struct Callback {
  // Stays 0 when no HTTP reply came back at all, which is how a test recognises a server that is
  // gone.
  int status = 0;
  std::string body;
  std::string content_type;
};

// Sends one request and returns what the browser would see. A method other than "GET" goes out as
// a POST with a one-letter body.
Callback call_back(int port, const std::string& target, const std::string& method = "GET") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(10, 0);
  client.set_url_encode(false);  // send the target exactly as a browser would
  auto result = method == "GET" ? client.Get(target.c_str()) : client.Post(target.c_str(), "x", "text/plain");
  if (!result) return {};
  return {result->status, result->body, result->get_header_value("Content-Type")};
}

class BrowserSignInTest : public ::testing::Test {
 protected:
  // An upper bound for a wait that should end early, long enough for a slow machine.
  static constexpr std::chrono::milliseconds WAIT{10000};
};

TEST_F(BrowserSignInTest, TheCallbackWithTokenDeliversTheToken) {
  BrowserSignIn sign_in(0, WAIT);
  auto browser = std::async(std::launch::async, [&] {
    // The query is decoded as a form: "%2B" becomes a plus and a bare "+" a space, so "ab%2Bc+d"
    // gives "ab+c d". Of two token parameters the first one counts.
    return call_back(sign_in.port(), "/?x=1&token=ab%2Bc+d&token=second");
  });
  EXPECT_EQ(sign_in.wait_for_token(), "ab+c d");
  const Callback page = browser.get();
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, LOGIN_SUCCESS_PAGE);
  // Pins the length of the page as well, so a change to its text has to be made here too.
  EXPECT_EQ(page.body.size(), 89u);
  EXPECT_EQ(page.content_type, "text/html");
  // Exactly one request is served: the server is gone now.
  EXPECT_EQ(call_back(sign_in.port(), "/?token=again").status, 0);
}

TEST_F(BrowserSignInTest, CallbacksThatDeliverNothing) {
  struct Case { std::string query; std::string method; };
  // These requests do reach the callback address, so unlike refused ones they end the attempt. The
  // browser gets status 200 with the failure page, and the waiting side the same text as after a
  // timeout.
  const Case cases[] = {
      {"", "GET"},
      {"?state=x", "GET"},
      {"?token=", "GET"},
      {"?token", "GET"},
  };
  for (const auto& c : cases) {
    BrowserSignIn sign_in(0, WAIT);
    const std::string query = c.query;
    auto browser = std::async(std::launch::async, [&] { return call_back(sign_in.port(), "/" + query, c.method); });
    EXPECT_EQ(sign_in_failure([&] { sign_in.wait_for_token(); }), "Login timed out or cancelled.") << c.query;
    const Callback page = browser.get();
    EXPECT_EQ(page.status, 200) << c.query;
    EXPECT_EQ(page.body, LOGIN_FAILED_PAGE) << c.query;
    EXPECT_EQ(page.body.size(), 72u);
  }
}

// Any page in the browser can send requests to the fixed port, and one whose
// host name was rebound to 127.0.0.1 sends its own name: only the callback
// address counts, anything else is refused and the attempt waits on.
TEST_F(BrowserSignInTest, RequestsThatAreNoCallbackAreRefusedAndTheAttemptGoesOn) {
  // Declared before the sign-in, so it is released only after the server on the shared port has
  // been destroyed.
  testing::CallbackPortLock port_lock;
  BrowserSignIn sign_in(BrowserSignIn::CALLBACK_PORT, WAIT);
  // Returns either the token or "failed: " with the reason, so the single get() at the end tells
  // the two outcomes apart.
  auto waiting = std::async(std::launch::async, [&] {
    try {
      return sign_in.wait_for_token();
    } catch (const SignInError& e) {
      return std::string("failed: ") + e.what();
    }
  });
  // Writes the request by hand because the test needs Host values an ordinary client would not
  // send. An empty host leaves the header out.
  auto request = [](const std::string& line, const std::string& host) {
    return line + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + "Connection: close\r\n\r\n";
  };
  // The first seven rows have a wrong Host, the next three a wrong path and the last three a wrong
  // method. "localhost" without the port is refused too, and so is a name that merely begins with
  // "localhost:8888".
  const std::pair<std::string, std::string> refused[] = {
      // {request line, Host}
      {"GET /?token=stolen", "evil.example.com"},
      {"GET /?token=stolen", "evil.example.com:8888"},
      {"GET /?token=stolen", "localhost"},
      {"GET /?token=stolen", "localhost:9999"},
      {"GET /?token=stolen", "127.0.0.2:8888"},
      {"GET /?token=stolen", "localhost:8888.evil.example.com"},
      {"GET /?token=stolen", ""},
      {"GET /anything?token=stolen", "localhost:8888"},
      {"GET /callback/?token=stolen", "127.0.0.1:8888"},
      {"GET //?token=stolen", "localhost:8888"},
      {"POST /?token=stolen", "localhost:8888"},
      {"PUT /?token=stolen", "localhost:8888"},
      {"HEAD /?token=stolen", "localhost:8888"},
  };
  for (const auto& [line, host] : refused)
    EXPECT_EQ(testing::raw_http_status(BrowserSignIn::CALLBACK_PORT, request(line, host)), 400) << line << " " << host;
  // The attempt went on: the callback still signs in.
  EXPECT_EQ(testing::raw_http_status(BrowserSignIn::CALLBACK_PORT, request("GET /?token=right", "LocalHost:8888")),
            200);
  // Getting "right" shows that no "stolen" token was kept from the refused requests. The accepted
  // one was sent to "LocalHost:8888", so the case of the host name does not matter.
  EXPECT_EQ(waiting.get(), "right");
}

TEST_F(BrowserSignInTest, NoCallbackInTimeThenThePortIsFreeAgain) {
  int port = 0;
  {
    // The inner block destroys this object before the same port is bound again below.
    BrowserSignIn sign_in(0, std::chrono::milliseconds(200));
    port = sign_in.port();
    EXPECT_EQ(sign_in_failure([&] { sign_in.wait_for_token(); }), "Login timed out or cancelled.");
  }
  BrowserSignIn again(port, WAIT);
  EXPECT_EQ(again.port(), port);
}

TEST_F(BrowserSignInTest, ATakenPortIsAnErrorAndTheFirstAttemptGoesOn) {
  BrowserSignIn first(0, WAIT);
  // The port is bound in the constructor, so a conflict shows at once and not first in the wait.
  EXPECT_THROW(BrowserSignIn(first.port(), WAIT), SignInError);
  auto browser = std::async(std::launch::async,
                            [&] { return call_back(first.port(), "/?token=t1"); });
  EXPECT_EQ(first.wait_for_token(), "t1");
  browser.get();
}

TEST_F(BrowserSignInTest, SignInPageAddress) {
  BrowserSignIn a(0, WAIT);
  EXPECT_EQ(a.redirect_uri(), "http://localhost:" + std::to_string(a.port()));
  EXPECT_EQ(a.auth_url("https://site.example"),
            "https://site.example/auth/bridge?callbackUrl=http%3A//localhost%3A" + std::to_string(a.port()));
}

TEST_F(BrowserSignInTest, CancellingEndsTheWaitAndFreesThePort) {
  BrowserSignIn sign_in(0, WAIT);
  const int port = sign_in.port();
  auto waiting = std::async(std::launch::async, [&] { return sign_in_failure([&] { sign_in.wait_for_token(); }); });
  // Gives the other thread time to enter the wait, so that cancel has a waiting call to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  sign_in.cancel();
  BrowserSignIn again(port, WAIT);  // bindable as soon as cancel returns
  EXPECT_EQ(waiting.get(), "Login timed out or cancelled.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, WAIT);
}

TEST_F(BrowserSignInTest, TheBrowserOpensOnlyOnceThePortListens) {
  testing::CallbackPortLock port_lock;
  std::string opened;
  // Stands in for starting a real browser and calls back from inside the opener, before
  // start_browser_sign_in has returned.
  set_url_opener([&](const std::string& url) {
    opened = url;
    // A browser that calls back at once must find the server listening.
    const Callback page = call_back(BrowserSignIn::CALLBACK_PORT, "/?token=from-browser");
    return page.status == 200;
  });
  auto sign_in = start_browser_sign_in("https://site.example");
  // Takes the opener out again, since it refers to a local string that ends with this test.
  set_url_opener(nullptr);
  EXPECT_EQ(sign_in->port(), 8888);
  EXPECT_EQ(opened, sign_in->auth_url("https://site.example"));
  EXPECT_EQ(opened, "https://site.example/auth/bridge?callbackUrl=http%3A//localhost%3A8888");
  // The callback was answered before this call, so the token must have been kept until it is asked
  // for.
  EXPECT_EQ(sign_in->wait_for_token(), "from-browser");
}

}  // namespace
}  // namespace quorvel
