// The three model adapters as the program builds them (addresses and
// time-out from the settings), over real HTTP against the fake services of
// tests/fakes/fake_model_provider.py, which check each request by its
// service's rules and answer from scripted replies.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ai/providers/anthropic_provider.h"
#include "ai/providers/google_provider.h"
#include "ai/providers/openai_provider.h"
#include "ai/tools.h"
#include "foundation/data_manager.h"
#include "foundation/http_session.h"
#include "foundation/json_writer.h"

namespace quorvel::ai {
namespace {

using json = ordered_json;

// Puts the three adapters through the same replies, failures and histories, and checks both what
// the caller gets and what the service recorded. A test sets the time-out if needed, builds an
// adapter with make, queues replies with script, sends, and reads the requests back; their
// "problems" list must be empty. outcome turns a ProviderError into text, so success and failure
// compare as plain strings. The key is searched for in output, errors and addresses, so its text
// must not occur there by chance.
const char* const KEY = "sk-test-Secret-4711";
// Each name is used as a settings key, as the service a script is for and as the choice in make,
// so all three must agree on the spelling.
const char* const SERVICES[] = {"anthropic", "google", "openai"};

std::string fake_url() {
  const char* url = std::getenv("QUORVEL_FAKE_MODEL_URL");
  return url ? url : "";
}

class ProvidersTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running, so no request goes out without
    // the fake service.
    ASSERT_FALSE(fake_url().empty()) << "run under tests/fakes/run_with_fake_model_provider.py";
    control("reset", json::object());
    set_timeout(5);
    for (const char* service : SERVICES) {
      // The OpenAI address includes the version part; the others get the bare host, and the Google
      // adapter adds its own "/v1beta" to the path.
      const std::string base = fake_url() + (std::string(service) == "openai" ? "/v1" : "");
      DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "providers", service, "base_url"}, base);
    }
  }
  // Call this before make: adapters are built from the settings, so a new value is meant for those
  // made afterwards.
  void set_timeout(double seconds) {
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "timeout_seconds"}, seconds);
  }
  // "requests" is read with a GET and its body argument is ignored; the other commands are POSTs.
  // A reply that is not JSON throws from parse.
  json control(const std::string& command, const json& body) {
    HttpRequest request;
    request.method = command == "requests" ? "GET" : "POST";
    request.url = fake_url() + "/__fake__/" + command;
    if (request.method == "POST") request.body = dump_json(body);
    request.headers = {{"content-type", "application/json"}};
    return json::parse(http.send(request).body);
  }
  // Replies are queued for the named service, one for each request to come.
  void script(const std::string& service, const json& replies) {
    control("script", {{"service", service}, {"replies", replies}});
  }
  json requests() { return control("requests", nullptr); }

  // An empty model leaves the adapter's default in place. Any name other than the first two gives
  // the OpenAI adapter, so a misspelt one is not noticed here.
  static std::unique_ptr<AIProvider> make(const std::string& service, const std::string& model = "") {
    if (service == "anthropic") return std::make_unique<AnthropicProvider>(KEY, model);
    if (service == "google") return std::make_unique<GoogleProvider>(KEY, model);
    return std::make_unique<OpenAIProvider>(KEY, model);
  }
  // Builds an adapter just to ask for the name that its error texts use, which differs from the
  // lower-case key.
  static std::string display_name(const std::string& service) { return make(service)->service(); }

  // The reply, or the error text as "error: ...".
  static std::string outcome(const std::function<AIResponse()>& send, AIResponse* response = nullptr) {
    // Only ProviderError becomes text. Another exception fails the test, or ends the whole program
    // when this runs on a worker thread, as in the cancel test.
    try {
      AIResponse reply = send();
      // Written on success only; after an error the caller's response keeps its former value.
      if (response) *response = reply;
      return "ok";
    } catch (const ProviderError& error) {
      return std::string("error: ") + error.what();
    }
  }

  static json hello() { return json::array({{{"role", "user"}, {"content", "Hello"}}}); }

  HttpSession http;
};

// ---- replies -----------------------------------------------------------------

TEST_F(ProvidersTest, ScriptedRepliesAndFailures) {
  // The second call has no arguments on purpose: each adapter must turn that into an empty object.
  const json two_calls = {{"text", "Placing it."},
                          {"calls",
                           {{{"name", "place_node"}, {"arguments", {{"node_type", "default.debug.log"}, {"x", 1}}}},
                            {{"name", "list_tabs"}}}}};
  struct Case {
    const char* what;
    json reply;
    // expected outcome; "{S}" stands for the service's name
    std::string expected;
    // Runs only when the outcome is "ok"; the failure cases leave it null because their error text
    // says everything.
    std::function<void(const std::string& service, const AIResponse&)> check;
  };
  const std::vector<Case> cases = {
      {"text only", {{"text", "Hi there"}}, "ok",
       [](const std::string& service, const AIResponse& r) {
         EXPECT_EQ(r.text, "Hi there");
         EXPECT_FALSE(r.has_tool_calls());
         // The reason for a plain end is not made uniform across services, while the reason for
         // tool calls is "tool_use" for all three.
         EXPECT_EQ(r.stop_reason, service == "openai" ? "stop" : "end_turn");
       }},
      {"text and two calls", two_calls, "ok",
       [](const std::string&, const AIResponse& r) {
         EXPECT_EQ(r.text, "Placing it.");
         ASSERT_EQ(r.tool_calls.size(), 2u);
         EXPECT_EQ(r.tool_calls[0].name, "place_node");
         // Comparing the written text also checks the order of the members, which ordered_json
         // keeps.
         EXPECT_EQ(r.tool_calls[0].arguments.dump(), R"({"node_type":"default.debug.log","x":1})");
         EXPECT_EQ(r.tool_calls[1].name, "list_tabs");
         EXPECT_EQ(r.tool_calls[1].arguments, json::object());
         EXPECT_FALSE(r.tool_calls[0].id.empty());
         // Results are matched to calls by id, so two calls in one reply must not share one.
         EXPECT_NE(r.tool_calls[0].id, r.tool_calls[1].id);
         EXPECT_EQ(r.stop_reason, "tool_use");
       }},
      {"no content", {{"json", json::object()}}, "ok",
       [](const std::string&, const AIResponse& r) {
         EXPECT_EQ(r.text, "");
         EXPECT_FALSE(r.has_tool_calls());
       }},
      {"not JSON", {{"body", "<html>busy</html>"}}, "error: Unexpected reply from {S}", nullptr},
      // Read as a document, it would be written back into the next request
      // and compared, which recurse once a level.
      {"nested past the reader's bound",
       {{"body", "{\"content\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}},
       "error: Unexpected reply from {S}", nullptr},
      {"401", {{"status", 401}, {"message", "invalid x-api-key"}}, "error: {S} refused the API key", nullptr},
      {"403", {{"status", 403}}, "error: {S} refused the API key", nullptr},
      {"429", {{"status", 429}}, "error: {S} rate limit reached", nullptr},
      {"500", {{"status", 500}, {"message", std::string("Overloaded, key ") + KEY}},
       "error: {S} request failed (HTTP 500): Overloaded, key <key>", nullptr},
      {"slower than the time-out", {{"text", "late"}, {"delay", 3}}, "error: {S} did not answer within 1 s", nullptr},
      {"larger than the cap", {{"text", "big"}, {"pad", 9 << 20}}, "error: {S} reply is larger than 8 MiB", nullptr},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Collects the outcomes so they can be searched for the key after the loop, including the HTTP
  // 500 case, where the service itself echoes the key and the adapter must put <key> in its place.
  std::vector<std::string> errors;
  for (const char* service : SERVICES) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(service) + ": " + c.what);
      const bool slow = c.reply.contains("delay");
      // The one delayed reply takes 3 s against a time-out of 1 s; the others get 5 s. It has to
      // be set before the provider is built on the next line.
      set_timeout(slow ? 1 : 5);
      auto provider = make(service);
      // Exactly one reply per case, used up by one request, so no case can receive the reply meant
      // for the next.
      script(service, json::array({c.reply}));
      AIResponse response;
      const std::string got = outcome([&] { return provider->send_message(hello(), "Be brief.", TOOLS); }, &response);
      std::string expected = c.expected;
      // Replaces the three characters of the placeholder, once; an expected "ok" has none and
      // stays as it is.
      if (auto at = expected.find("{S}"); at != std::string::npos) expected.replace(at, 3, display_name(service));
      EXPECT_EQ(got, expected);
      if (got == "ok" && c.check) c.check(service, response);
      errors.push_back(got);
    }
  }
  // Reading the captured text also ends the capture, so failures reported from here on are printed
  // normally.
  const std::string output = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // The key went in its header each time, never in an address, a text or a line.
  EXPECT_EQ(output.find(KEY), std::string::npos);
  for (const auto& text : errors) EXPECT_EQ(text.find(KEY), std::string::npos) << text;
  const json recorded = requests();
  // Nothing is reset between cases, so the list holds 3 services times 11 cases, 33 requests. An
  // adapter that retried after a 429 or a 500 would raise the count.
  ASSERT_EQ(recorded.size(), std::size(SERVICES) * cases.size());
  for (const auto& request : recorded) {
    EXPECT_EQ(request.at("problems"), json::array()) << request.at("service");
    // Path and query are searched together, since a key in either would be part of the address.
    EXPECT_EQ((request.at("path").get<std::string>() + request.at("query").get<std::string>()).find(KEY),
              std::string::npos);
    const std::string service = request.at("service");
    const json& headers = request.at("headers");
    // Each service takes the key in a header of its own, and OpenAI's value has "Bearer " in
    // front.
    if (service == "anthropic") EXPECT_EQ(headers.at("x-api-key"), KEY);
    if (service == "google") EXPECT_EQ(headers.at("x-goog-api-key"), KEY);
    if (service == "openai") EXPECT_EQ(headers.at("authorization"), std::string("Bearer ") + KEY);
  }
}

TEST_F(ProvidersTest, OneUnreadableOpenAICallFailsAlone) {
  auto provider = make("openai");
  // raw_arguments reaches the adapter as written: an empty text, an object cut off, an array, and
  // brackets nested 100000 deep, with one sound call among them.
  script("openai", json::array({{{"calls",
                                  {{{"name", "list_tabs"}, {"raw_arguments", ""}},
                                   {{"name", "delete_node"}, {"raw_arguments", "{\"node_id\": "}},
                                   {{"name", "delete_node"}, {"arguments", {{"node_id", 3}}}},
                                   {{"name", "move_node"}, {"raw_arguments", "[1, 2]"}},
                                   {{"name", "move_node"},
                                    {"raw_arguments", "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}}}}}}));
  const AIResponse r = provider->send_message(hello(), "", TOOLS);
  // All five calls are kept in their order, so the model can be given a result for each, and the
  // unreadable ones do not take the third down with them.
  ASSERT_EQ(r.tool_calls.size(), 5u);
  // An empty argument text counts as an error and is not read as an empty object.
  EXPECT_EQ(r.tool_calls[0].argument_error, "arguments were not valid JSON");
  EXPECT_EQ(r.tool_calls[1].argument_error, "arguments were not valid JSON");
  EXPECT_FALSE(r.tool_calls[2].argument_error);
  EXPECT_EQ(r.tool_calls[2].arguments.dump(), R"({"node_id":3})");
  // "[1, 2]" is valid JSON of the wrong kind, so it has a message of its own.
  EXPECT_EQ(r.tool_calls[3].argument_error, "arguments were not a JSON object");
  // These brackets are balanced; the text is refused for its depth, yet reported like any other
  // unreadable one.
  EXPECT_EQ(r.tool_calls[4].argument_error, "arguments were not valid JSON");
  EXPECT_EQ(r.tool_calls[3].name, "move_node");
}

TEST_F(ProvidersTest, GoogleCallsOfOneFunctionGetIdsOfTheirOwn) {
  auto provider = make("google");
  // Two calls of one function within a reply, then a third in a later reply: the function name
  // alone could not tell them apart.
  script("google", json::array({{{"calls", {{{"name", "list_tabs"}}, {{"name", "list_tabs"}}}}}}));
  const AIResponse first = provider->send_message(hello(), "", TOOLS);
  script("google", json::array({{{"calls", {{{"name", "list_tabs"}}}}}}));
  const AIResponse second = provider->send_message(hello(), "", TOOLS);
  ASSERT_EQ(first.tool_calls.size(), 2u);
  ASSERT_EQ(second.tool_calls.size(), 1u);
  EXPECT_NE(first.tool_calls[0].id, first.tool_calls[1].id);
  // Ids must also differ between replies, because one history holds the calls of many replies and
  // results refer to them by id.
  EXPECT_NE(first.tool_calls[0].id, second.tool_calls[0].id);
  EXPECT_NE(first.tool_calls[0].id, "list_tabs");
}

TEST_F(ProvidersTest, CancelAbortsTheRunningRequest) {
  for (const char* service : SERVICES) {
    SCOPED_TRACE(service);
    // Without this, the request recorded for the previous service would end the wait below at
    // once, and the cancel could come before this one was sent.
    control("reset", json::object());
    auto provider = make(service);
    // The delay of 20 s is far beyond the 5 s time-out, so a cancel without effect would show as
    // "did not answer within 5 s" and not hang the test.
    script(service, json::array({{{"text", "too late"}, {"delay", 20}}}));
    std::string got;
    // send_message blocks until the reply or an error, so it needs a thread of its own while this
    // one cancels.
    std::thread worker([&] { got = outcome([&] { return provider->send_message(hello(), "", TOOLS); }); });
    // Cancel once the request is at the service (it is recorded on arrival).
    for (int i = 0; i < 400 && requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    provider->cancel();
    // got is written by the worker, so it may be read only after the join.
    worker.join();
    EXPECT_EQ(got, "error: " + display_name(service) + " request cancelled");
  }
}

// ---- requests as sent --------------------------------------------------------

std::string read_expected(const std::string& name) {
  // Without the variable the path starts at the current directory. A file that cannot be opened
  // yields an empty text, which makes the JSON parser in the caller throw.
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/tests/cpp/ai/providers/expected/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A user text, an assistant turn with text and two calls, and their results.
json tool_turn_history(const AIProvider& provider) {
  // The results go through the adapter's own format_tool_result, and their ids t1 and t2 must
  // match the calls above them. One succeeds and one fails, and the error has a letter outside
  // ASCII, so its encoding is covered too.
  return json::array(
      {{{"role", "user"}, {"content", "Place a log node"}},
       {{"role", "assistant"},
        {"content",
         {{{"type", "text"}, {"text", "Looking first."}},
          {{"type", "tool_use"}, {"id", "t1"}, {"name", "list_tabs"}, {"input", json::object()}},
          {{"type", "tool_use"},
           {"id", "t2"},
           {"name", "place_node"},
           {"input", {{"node_type", "default.debug.log"}, {"x", 0}, {"y", 0}}}}}}},
       {{"role", "user"},
        {"content",
         {provider.format_tool_result("t1", {{"success", true}, {"tabs", {"Main"}}}),
          provider.format_tool_result("t2", {{"success", false}, {"error", "Caf\u00e9 not found"}})}}}});
}

TEST_F(ProvidersTest, RequestsAreEachServicesOwnForm) {
  const std::vector<json> tools = {*get_tool_by_name("list_tabs"), *get_tool_by_name("place_node")};
  for (const char* service : SERVICES) {
    SCOPED_TRACE(service);
    control("reset", json::object());
    auto provider = make(service);
    // No reply is scripted, since only the request matters here. The call stands outside outcome,
    // so a ProviderError fails the test directly.
    provider->send_message(tool_turn_history(*provider), "You edit graphs.", tools);
    const json recorded = requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].at("problems"), json::array());
    const json expected = json::parse(read_expected(std::string(service) + "_request.json"));
    EXPECT_EQ(recorded[0].at("path"), expected.at("path"));
    // ordered_json compares objects member by member in order, so moving a field in an adapter's
    // request fails this even when the values are the same.
    EXPECT_EQ(recorded[0].at("body"), expected.at("body")) << recorded[0].at("body").dump(2);
  }
  // A model given by the caller replaces the default, and a max_tokens too.
  control("reset", json::object());
  // The last argument is max_tokens. The Google call leaves it out, and so no limit is checked for
  // it.
  make("anthropic", "claude-opus-4-1")->send_message(hello(), "", {}, 1000);
  make("google", "gemini-2.5-pro")->send_message(hello(), "", {});
  make("openai", "gpt-4.1")->send_message(hello(), "", {}, 1000);
  const json recorded = requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].at("body").at("model"), "claude-opus-4-1");
  EXPECT_EQ(recorded[0].at("body").at("max_tokens"), 1000);
  // With no tools the Anthropic request carries an empty list, while the OpenAI request must leave
  // the field out altogether.
  EXPECT_EQ(recorded[0].at("body").at("tools"), json::array());
  // Google takes the model as part of the address, so it is looked for in the path and not in the
  // body.
  EXPECT_EQ(recorded[1].at("path"), "/v1beta/models/gemini-2.5-pro:generateContent");
  EXPECT_EQ(recorded[2].at("body").at("model"), "gpt-4.1");
  EXPECT_EQ(recorded[2].at("body").at("max_tokens"), 1000);
  EXPECT_FALSE(recorded[2].at("body").contains("tools"));
  for (const auto& request : recorded) EXPECT_EQ(request.at("problems"), json::array());
}

// ---- histories each service accepts ------------------------------------------

// A conversation with tool calls run by `service`, as the conversation loop
// records it: user text, assistant tool turn, results, assistant text.
json conversation_of(const std::string& service, ProvidersTest& test) {
  // make, script and hello are public in the fixture so that this free function can use them. It
  // sends two requests and does not reset the service, so callers that count requests must do so
  // themselves.
  auto provider = ProvidersTest::make(service);
  const json look = {{"name", "list_tabs"}};
  // Both calls are the same function without arguments, so only their ids tell them apart in the
  // history.
  const json tool_reply = {{"text", "Two looks."}, {"calls", json::array({look, look})}};
  const json text_reply = {{"text", "Done."}};
  test.script(service, json::array({tool_reply, text_reply}));
  json history = ProvidersTest::hello();
  const AIResponse turn = provider->send_message(history, "", TOOLS);
  json blocks = json::array({{{"type", "text"}, {"text", turn.text}}});
  json results = json::array();
  for (const auto& call : turn.tool_calls) {
    blocks.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    // One result for each call, under the id this service's adapter gave it, so the history
    // carries that adapter's ids and result form to the other services.
    results.push_back(provider->format_tool_result(call.id, {{"success", true}, {"tabs", {"Main"}}}));
  }
  history.push_back({{"role", "assistant"}, {"content", blocks}});
  history.push_back({{"role", "user"}, {"content", results}});
  // The argument is worked out before push_back changes the list, so the second request ends with
  // the tool results and its answer becomes the fourth message.
  history.push_back({{"role", "assistant"}, {"content", provider->send_message(history, "", TOOLS).text}});
  return history;
}

TEST_F(ProvidersTest, AHistoryOfOneServiceIsWellFormedForTheOthers) {
  std::vector<std::pair<std::string, json>> histories;
  for (const char* service : SERVICES) histories.emplace_back(std::string("a conversation of ") + service, conversation_of(service, *this));
  // The id equals the function name, and the next history uses this call twice, so ids there are
  // not unique.
  const json call = {{"type", "tool_use"}, {"id", "list_tabs"}, {"name", "list_tabs"}, {"input", json::object()}};
  // Forms other programs or older versions wrote, and the cuts of a cancel
  // or of compact mode.
  histories.emplace_back("results in the Google and OpenAI forms",
                         json::array({{{"role", "user"}, {"content", "Hi"}},
                                      {{"role", "assistant"}, {"content", {call, call}}},
                                      {{"role", "user"},
                                       {"content",
                                        {{{"function_response", {{"name", "list_tabs"}, {"response", {{"success", true}}}}}},
                                         {{"role", "tool"}, {"tool_call_id", "list_tabs"}, {"content", "{}"}}}}}}));
  // The call has no result, and the user text added further down follows it directly.
  histories.emplace_back("a tool turn cut off before its results",
                         json::array({{{"role", "user"}, {"content", "Hi"}}, {{"role", "assistant"}, {"content", {call}}}}));
  histories.emplace_back("a tail that starts with results",
                         json::array({{{"role", "user"},
                                       {"content", {{{"type", "tool_result"}, {"tool_use_id", "gone"}, {"content", "{}"}}}}},
                                      {{"role", "assistant"}, {"content", "Seen."}},
                                      {{"role", "user"}, {"content", "Next"}}}));
  // No call in this history has the id x9, and the same message also holds a text that is the
  // user's own.
  histories.emplace_back("a result that answers no call",
                         json::array({{{"role", "user"}, {"content", "Hi"}},
                                      {{"role", "assistant"}, {"content", "Hello"}},
                                      {{"role", "user"},
                                       {"content",
                                        {{{"type", "tool_result"}, {"tool_use_id", "x9"}, {"content", "{}"}},
                                         {{"type", "text"}, {"text", "and now?"}}}}}}));
  for (const auto& [what, history] : histories) {
    // A copy, so each history gets the closing question once. It may follow another user message,
    // as after the results, and the adapters must cope with that as well.
    json next = history;
    next.push_back({{"role", "user"}, {"content", "And now?"}});
    for (const char* service : SERVICES) {
      SCOPED_TRACE(what + " sent to " + service);
      // Leaves only the coming request on record; building the histories alone sent two for each
      // service.
      control("reset", json::object());
      EXPECT_EQ(outcome([&] { return make(service)->send_message(next, "", TOOLS); }), "ok");
      const json recorded = requests();
      ASSERT_EQ(recorded.size(), 1u);
      // The fake service applies its own rules to the request, so an empty list means the adapter
      // turned the foreign history into a form this service accepts. Seven histories to three
      // services make 21 checks.
      EXPECT_EQ(recorded[0].at("problems"), json::array());
    }
  }
}

TEST_F(ProvidersTest, ABrokenToolDefinitionIsRefusedBeforeSending) {
  for (const char* service : SERVICES) {
    SCOPED_TRACE(service);
    // The definition has a name and a description but no "parameters"; the error must name the
    // tool, so that the broken one can be found.
    const std::vector<json> tools = {{{"name", "half"}, {"description", "No schema."}}};
    EXPECT_EQ(outcome([&] { return make(service)->send_message(hello(), "", tools); }),
              "error: Tool 'half' missing 'parameters'");
  }
  // Nothing was reset since SetUp, so the empty list covers all three adapters: the definition is
  // checked before anything goes out.
  EXPECT_EQ(requests(), json::array());
}

}  // namespace
}  // namespace quorvel::ai
