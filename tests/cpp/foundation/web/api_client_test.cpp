#include "foundation/api_client.h"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fake_service_client.h"
#include "foundation/constants.h"
#include "test_support.h"

namespace quorvel {
namespace {

using testing::FakeService;
using testing::TempDir;
using testing::read_text;
using testing::write_text;
using nlohmann::json;

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FAKE_SERVICE(fake); }

  // Short limits keep the stalled-server cases quick.
  static ApiTimeouts quick() { return ApiTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}; }

  static RequestError failure_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const RequestError& e) {
      return e;
    }
    ADD_FAILURE() << "no RequestError";
    return RequestError(RequestErrorKind::Other, "none");
  }

  FakeService fake;
};

TEST_F(ApiClientTest, BaseAddressIsTheServiceApiAddress) {
  ApiClient client;
  EXPECT_EQ(client.base_url(), constants().API_BASE_URL);
  EXPECT_EQ(client.base_url(), fake.api_url());
}

TEST_F(ApiClientTest, AuthorizationHeaderOnlyWithANonEmptyToken) {
  struct Case { std::optional<std::string> token; std::optional<std::string> expected; };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::string(), std::nullopt},
      {std::string("eyJ.a b.c"), std::string("Bearer eyJ.a b.c")},
  };
  fake.reply_json("GET", "/api/v1/auth/me", {{"ok", true}});
  for (const auto& c : cases) {
    ApiClient client(c.token);
    client.get("/v1/auth/me");
    const json request = fake.last_request();
    EXPECT_EQ(FakeService::header(request, "Authorization"), c.expected);
    EXPECT_EQ(FakeService::header(request, "Content-Type"), "application/json");
    EXPECT_EQ(FakeService::header(request, "Accept"), "application/json");
  }
}

TEST_F(ApiClientTest, TokenChangesApplyToLaterRequests) {
  fake.reply_json("*", "/api/x", json::object());
  ApiClient client;
  client.set_token("one");
  client.get("/x");
  EXPECT_EQ(FakeService::header(fake.last_request(), "Authorization"), "Bearer one");
  EXPECT_EQ(client.auth_token(), "one");
  client.clear_token();
  client.del("/x");
  EXPECT_EQ(FakeService::header(fake.last_request(), "Authorization"), std::nullopt);
  EXPECT_EQ(client.auth_token(), std::nullopt);
}

TEST_F(ApiClientTest, EndpointIsAppendedUnchanged) {
  fake.reply_json("GET", "/apiv1/plugins", json::array({1, 2}));
  ApiClient client;
  EXPECT_EQ(client.get("v1/plugins"), ordered_json::array({1, 2}));
  EXPECT_EQ(fake.last_request()["path"], "/apiv1/plugins");
}

TEST_F(ApiClientTest, BodiesAreJsonInMemberOrder) {
  fake.reply_json("*", "/api/v1/things", {{"done", true}});
  ApiClient client;
  ordered_json data = ordered_json::object();
  data["zeta"] = "é";
  data["alpha"] = 1;
  EXPECT_EQ(client.post("/v1/things", data)["done"], true);
  json request = fake.last_request();
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["body"], "{\"zeta\": \"\\u00e9\", \"alpha\": 1}");

  client.post("/v1/things", ordered_json::object());
  EXPECT_EQ(fake.last_request()["body"], "{}");

  client.del("/v1/things");
  request = fake.last_request();
  EXPECT_EQ(request["method"], "DELETE");
  EXPECT_EQ(request["body"], "");
  EXPECT_EQ(FakeService::header(request, "Content-Length").value_or("0"), "0");

  client.del("/v1/things", data);
  EXPECT_EQ(fake.last_request()["body"], "{\"zeta\": \"\\u00e9\", \"alpha\": 1}");
}

TEST_F(ApiClientTest, StatusAndReplyFailures) {
  struct Case { json rule; RequestErrorKind kind; long status; std::string text; };
  const std::string url = fake.api_url() + "/v1/r";
  const Case cases[] = {
      {{{"status", 404}, {"json", {{"detail", "missing"}}}}, RequestErrorKind::HttpStatus, 404,
       "404 Client Error: Not Found for url: " + url},
      {{{"status", 401}, {"json", {{"detail", "bad token"}}}}, RequestErrorKind::HttpStatus, 401,
       "401 Client Error: Unauthorized for url: " + url},
      {{{"status", 418}, {"reason", "Short And Stout"}, {"body", ""}}, RequestErrorKind::HttpStatus, 418,
       "418 Client Error: Short And Stout for url: " + url},
      {{{"status", 503}, {"body", "down"}}, RequestErrorKind::HttpStatus, 503,
       "503 Server Error: Service Unavailable for url: " + url},
      {{{"status", 200}, {"body", ""}}, RequestErrorKind::InvalidReply, 0, ""},
      {{{"status", 204}, {"body", ""}}, RequestErrorKind::InvalidReply, 0, ""},
      {{{"status", 200}, {"body", "<html>hello</html>"}}, RequestErrorKind::InvalidReply, 0, ""},
      {{{"status", 200}, {"body", "{\"cut\": "}}, RequestErrorKind::InvalidReply, 0, ""},
      // Past the double range: the parser's range error, not a syntax one.
      {{{"status", 200}, {"body", "{\"n\": 1e309}"}}, RequestErrorKind::InvalidReply, 0, ""},
  };
  for (const auto& c : cases) {
    fake.reset();
    json rule = c.rule;
    rule["method"] = "GET";
    rule["path"] = "/api/v1/r";
    fake.reply(rule);
    ApiClient client("secret-token-value");
    const RequestError e = failure_of([&] { client.get("/v1/r"); });
    EXPECT_EQ(e.kind(), c.kind) << rule.dump();
    EXPECT_EQ(e.status_code(), c.status) << rule.dump();
    if (!c.text.empty()) EXPECT_EQ(std::string(e.what()), c.text);
    EXPECT_THAT(e.what(), ::testing::Not(::testing::HasSubstr("secret-token-value")));
  }
}

TEST_F(ApiClientTest, StatusFailureCarriesTheReply) {
  fake.reply({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 401},
              {"json", {{"detail", "Invalid credentials"}}}});
  ApiClient client;
  const RequestError e = failure_of([&] { client.post("/v1/auth/login", {{"email", "a"}}); });
  ASSERT_TRUE(e.reply());
  EXPECT_EQ(e.reply()->body, "{\"detail\": \"Invalid credentials\"}");
  EXPECT_EQ(e.reply()->header("content-type"), "application/json");
}

TEST_F(ApiClientTest, StalledServerIsATimeOutAndAStalledBodyABrokenConnection) {
  fake.reply({{"method", "GET"}, {"path", "/api/slow"}, {"delay", 4}, {"json", json::object()}});
  fake.reply({{"method", "GET"}, {"path", "/api/cut"}, {"body", "{\"a\": [1, 2, 3]}"}, {"stall_after", 5},
              {"stall", 4}});
  ApiClient client(std::nullopt, quick());
  EXPECT_EQ(failure_of([&] { client.get("/slow"); }).kind(), RequestErrorKind::Timeout);
  EXPECT_EQ(failure_of([&] { client.get("/cut"); }).kind(), RequestErrorKind::Connection);
  // The session stays usable after a failure.
  fake.reply_json("GET", "/api/ok", {{"fine", 1}});
  EXPECT_EQ(client.get("/ok")["fine"], 1);
}

TEST_F(ApiClientTest, UnreachableAddressIsAConnectionFailure) {
  // A port that was just free: nothing listens there.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(sock);
  HttpSession session;
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  const RequestError e = failure_of([&] { session.send(request); });
  EXPECT_EQ(e.kind(), RequestErrorKind::Connection);
  request.url = "notaprotocol://host/x";
  EXPECT_EQ(failure_of([&] { session.send(request); }).kind(), RequestErrorKind::Other);
}

TEST_F(ApiClientTest, RedirectsAreFollowedAndAuthorizationStaysOnTheHost) {
  const std::string other_host = "http://localhost:" + std::to_string(fake.port());
  fake.reply({{"method", "GET"}, {"path", "/api/moved"}, {"status", 302}, {"headers", {{"Location", "/api/here"}}}});
  fake.reply({{"method", "GET"}, {"path", "/api/away"}, {"status", 307},
              {"headers", {{"Location", other_host + "/api/there"}}}});
  fake.reply_json("GET", "/api/here", {{"at", "here"}});
  fake.reply_json("GET", "/api/there", {{"at", "there"}});
  ApiClient client("tok");
  EXPECT_EQ(client.get("/moved")["at"], "here");
  EXPECT_EQ(FakeService::header(fake.last_request(), "Authorization"), "Bearer tok");
  EXPECT_EQ(client.get("/away")["at"], "there");
  const json last = fake.last_request();
  EXPECT_EQ(last["path"], "/api/there");
  EXPECT_EQ(FakeService::header(last, "Host"), "localhost:" + std::to_string(fake.port()));
  EXPECT_EQ(FakeService::header(last, "Authorization"), std::nullopt);
}

TEST_F(ApiClientTest, AtMostThirtyRedirectsInARow) {
  for (int i = 1; i <= 31; ++i) {
    fake.reply({{"method", "GET"}, {"path", "/api/hop/" + std::to_string(i)}, {"status", 302},
                {"headers", {{"Location", "/api/hop/" + std::to_string(i - 1)}}}});
  }
  fake.reply_json("GET", "/api/hop/0", {{"landed", true}});
  ApiClient client;
  EXPECT_EQ(client.get("/hop/30")["landed"], true);
  const RequestError e = failure_of([&] { client.get("/hop/31"); });
  EXPECT_EQ(e.kind(), RequestErrorKind::Other);
}

TEST_F(ApiClientTest, CookiesLastUntilTheOwnerEmptiesTheStore) {
  fake.reply({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 401},
              {"headers", {{"Set-Cookie", "sid=abc123; Path=/"}}}, {"json", {{"detail", "no"}}}});
  fake.reply_json("GET", "/api/v1/auth/me", json::object());
  ApiClient client("t");
  EXPECT_THROW(client.post("/v1/auth/login", ordered_json::object()), RequestError);
  EXPECT_THAT(client.session().cookie_names(), ::testing::ElementsAre("sid"));
  client.clear_token();
  client.get("/v1/auth/me");
  EXPECT_EQ(FakeService::header(fake.last_request(), "Cookie"), "sid=abc123");
  client.session().clear_cookies();
  client.get("/v1/auth/me");
  EXPECT_EQ(FakeService::header(fake.last_request(), "Cookie"), std::nullopt);
  EXPECT_TRUE(client.session().cookie_names().empty());
}

TEST_F(ApiClientTest, ConnectionsAreReused) {
  fake.reply_json("GET", "/api/a", json::object());
  ApiClient client;
  client.get("/a");
  client.get("/a");
  const json all = fake.requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["client_port"], all[1]["client_port"]);
}

TEST_F(ApiClientTest, ManyThreadsShareOneClient) {
  fake.reply_json("GET", "/api/v1/plugins", json::array({{{"id", "p"}}}));
  ApiClient client("t0");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (t == 0) client.set_token("t" + std::to_string(i));
        if (client.get("/v1/plugins")[0]["id"] == "p") ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
  for (const auto& request : fake.requests()) {
    EXPECT_THAT(FakeService::header(request, "Authorization").value_or(""), ::testing::StartsWith("Bearer t"));
  }
}

class DownloadTest : public ApiClientTest {
 protected:
  std::string payload(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
  }
  static std::string b64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], a[v & 63]};
    }
    if (i + 1 == bytes.size()) {
      unsigned v = (unsigned char)bytes[i] << 16;
      out += {a[v >> 18 & 63], a[v >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
      out += {a[v >> 18 & 63], a[v >> 12 & 63], a[v >> 6 & 63], '='};
    }
    return out;
  }
  static std::vector<std::string> folder_listing(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(DownloadTest, StreamsInPiecesWithProgress) {
  const std::string body = payload(20000);
  fake.reply({{"method", "GET"}, {"path", "/api/download/pkg"}, {"body_b64", b64(body)}});
  const fs::path dest = dir.path() / "new" / "deeper" / "pkg.zip";
  std::vector<std::pair<long long, long long>> calls;
  ApiClient client("tok");
  client.download_file("/download/pkg", dest, {{"version", "1.2 b&c"}},
                       [&](long long received, long long total) { calls.emplace_back(received, total); });
  EXPECT_EQ(read_text(dest), body);
  using P = std::pair<long long, long long>;
  EXPECT_THAT(calls, ::testing::ElementsAre(P{8192, 20000}, P{16384, 20000}, P{20000, 20000}));
  const json request = fake.last_request();
  EXPECT_EQ(request["query"], "version=1.2+b%26c");
  EXPECT_EQ(FakeService::header(request, "Authorization"), "Bearer tok");
  EXPECT_EQ(FakeService::header(request, "Accept"), "application/json");
  EXPECT_EQ(folder_listing(dest.parent_path()), std::vector<std::string>{"pkg.zip"});
}

TEST_F(DownloadTest, WithoutLengthTheTotalIsZero) {
  fake.reply({{"method", "GET"}, {"path", "/api/download/p"}, {"body_b64", b64(payload(9000))}, {"no_length", true}});
  std::vector<long long> totals;
  long long last_received = 0;
  ApiClient client;
  client.download_file("/download/p", dir.path() / "p.zip", {}, [&](long long received, long long total) {
    totals.push_back(total);
    last_received = received;
  });
  EXPECT_THAT(totals, ::testing::Each(0));
  EXPECT_EQ(totals.size(), 2u);
  EXPECT_EQ(last_received, 9000);
  EXPECT_EQ(fake.last_request()["query"], "");
}

TEST_F(DownloadTest, EmptyBodyGivesAnEmptyFileAndReplacesAnOldOne) {
  const fs::path dest = dir.path() / "p.zip";
  write_text(dest, "old content");
  fake.reply({{"method", "GET"}, {"path", "/api/download/p"}, {"body", ""}});
  int calls = 0;
  ApiClient client;
  client.download_file("/download/p", dest, {}, [&](long long, long long) { ++calls; });
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ(fs::file_size(dest), 0u);
  EXPECT_EQ(calls, 0);
}

TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
  struct Case { const char* name; json rule; RequestErrorKind kind; };
  const Case cases[] = {
      {"404", {{"status", 404}, {"json", {{"detail", "Not Found"}}}}, RequestErrorKind::HttpStatus},
      {"500", {{"status", 500}, {"body", "boom"}}, RequestErrorKind::HttpStatus},
      {"bad length", {{"headers", {{"Content-Length", "abc"}}}, {"body", "12345"}}, RequestErrorKind::Other},
      {"stalled body", {{"body_b64", b64(payload(30000))}, {"stall_after", 12000}, {"stall", 4}},
       RequestErrorKind::Connection},
      {"server gone", {{"body_b64", b64(payload(30000))}, {"headers", {{"Content-Length", "40000"}}}, {"close", true}},
       RequestErrorKind::Connection},
  };
  for (const auto& c : cases) {
    fake.reset();
    json rule = c.rule;
    rule["method"] = "GET";
    rule["path"] = "/api/download/p";
    fake.reply(rule);
    TempDir here;
    const fs::path fresh = here.path() / "never" / "p.zip";
    ApiClient client(std::nullopt, quick());
    const RequestError e = failure_of([&] { client.download_file("/download/p", fresh); });
    EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    const bool before_body = c.kind != RequestErrorKind::Connection;
    if (before_body) EXPECT_FALSE(fs::exists(fresh.parent_path())) << c.name;
    EXPECT_EQ(folder_listing(fresh.parent_path()), std::vector<std::string>{}) << c.name;

    // Over an existing archive: the old one stays whole.
    const fs::path existing = here.path() / "p.zip";
    write_text(existing, "previous archive");
    EXPECT_THROW(client.download_file("/download/p", existing), RequestError) << c.name;
    EXPECT_EQ(read_text(existing), "previous archive") << c.name;
    const std::vector<std::string> expected =
        before_body ? std::vector<std::string>{"p.zip"} : std::vector<std::string>{"never", "p.zip"};
    EXPECT_EQ(folder_listing(here.path()), expected) << c.name;
  }
}

TEST_F(DownloadTest, ACallbackThatThrowsStopsTheDownload) {
  fake.reply({{"method", "GET"}, {"path", "/api/download/p"}, {"body_b64", b64(payload(20000))}});
  ApiClient client;
  const fs::path dest = dir.path() / "p.zip";
  EXPECT_THROW(client.download_file("/download/p", dest, {},
                                    [](long long received, long long) {
                                      if (received > 8192) throw std::runtime_error("cancelled");
                                    }),
               std::runtime_error);
  EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{});
}

TEST_F(DownloadTest, AFolderThatCannotBeMadeIsAFileFailure) {
  write_text(dir.path() / "blocker", "a file, not a folder");
  fake.reply({{"method", "GET"}, {"path", "/api/download/p"}, {"body", "zip"}});
  ApiClient client;
  const RequestError e = failure_of([&] { client.download_file("/download/p", dir.path() / "blocker" / "p.zip"); });
  EXPECT_EQ(e.kind(), RequestErrorKind::File);
}

}  // namespace
}  // namespace quorvel
