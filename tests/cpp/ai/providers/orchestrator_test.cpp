// The assistant's conversation loop on a real main window, talking to the
// fake Anthropic service over loopback.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_orchestrator.h"
#include "ai/graph_api.h"
#include "foundation/data_manager.h"
#include "foundation/http_session.h"
#include "foundation/json_writer.h"
#include "ui/shell/main_window.h"

namespace quorvel::ai {
namespace {

using json = ordered_json;

// Judges the conversation loop by the ordered list of signals it emits. SetUp resets the fake
// service, writes the settings, names the provider and connects lambdas that append each signal to
// events as one line of text. A test then scripts the model's replies, calls converse, which sends
// a message and pumps Qt events until "done", and compares events, the history and the requests
// the service recorded. The last two tests need no fixture: they call the static functions that
// shorten a history.
class OrchestratorTest : public ::testing::Test {
 public:
  void SetUp() override {
    // An unset variable must not reach std::string as a null pointer, so it becomes an empty
    // address, and the assertion below then ends the test before its body runs.
    url = std::getenv("QUORVEL_FAKE_MODEL_URL") ? std::getenv("QUORVEL_FAKE_MODEL_URL") : "";
    ASSERT_FALSE(url.empty());
    control("reset", json::object());
    // The address and time-out are written before set_provider names the provider, because the
    // adapters take both from the settings.
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "providers", "anthropic", "base_url"}, url);
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "timeout_seconds"}, 20);
    orchestrator.set_provider("anthropic", "sk-orchestrator-test");
    // Each signal becomes one string with its kind in front, so a test can compare the whole
    // sequence at once, as in "text Hello", "done".
    QObject::connect(&orchestrator, &AIOrchestrator::response_text, [this](const QString& t) { events.push_back("text " + t.toStdString()); });
    QObject::connect(&orchestrator, &AIOrchestrator::tool_started, [this](const QString& n, const QString&) { events.push_back("start " + n.toStdString()); });
    QObject::connect(&orchestrator, &AIOrchestrator::tool_finished, [this](const QString& n, const QString& p) { events.push_back("end " + n.toStdString() + " " + p.toStdString()); });
    QObject::connect(&orchestrator, &AIOrchestrator::error_occurred, [this](const QString& t) { events.push_back("error " + t.toStdString()); });
    QObject::connect(&orchestrator, &AIOrchestrator::conversation_done, [this] { events.push_back("done"); });
  }
  // Only "requests" is a GET, and it ignores the body, which is why its callers pass nullptr. The
  // answer is parsed as JSON, so any other reply throws out of the test.
  json control(const std::string& command, const json& body) {
    HttpRequest request;
    request.method = command == "requests" ? "GET" : "POST";
    request.url = url + "/__fake__/" + command;
    if (request.method == "POST") request.body = dump_json(body);
    return json::parse(http.send(request).body);
  }
  // Replies are used up one per model request, so a conversation with one round of tool calls
  // needs two: the calls, then the closing text.
  void script(const json& replies) { control("script", {{"service", "anthropic"}, {"replies", replies}}); }
  // Sends and pumps events until conversation_done (generous deadline).
  void converse(const std::string& text) {
    // A "done" left from an earlier conversation would end the wait below at once.
    events.clear();
    orchestrator.send_message(text);
    QElapsedTimer clock;
    clock.start();
    // The empty check must come first, since back() on an empty vector is undefined. Without the
    // pumping, work queued to this thread would not run while the test waits.
    while ((events.empty() || events.back() != "done") && clock.elapsed() < 120000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back(), "done");
    // "done" can arrive shortly before the busy state ends, and a message sent while busy is
    // refused. This waits up to 2 s (400 times 5 ms) without pumping events.
    for (int i = 0; i < 400 && orchestrator.is_busy(); ++i) QThread::msleep(5);
  }
  static json call(const std::string& name, json arguments = json::object()) {
    return {{"name", name}, {"arguments", arguments}};
  }

  std::string url;
  HttpSession http;
  ui::MainWindow window;
  // Declared after window because it takes the window's address, and members are destroyed in
  // reverse order, so the window outlives it.
  AIOrchestrator orchestrator{&window};
  std::vector<std::string> events;
};

TEST_F(OrchestratorTest, TextOnlyAndTwoToolCalls) {
  script(json::array({{{"text", "Hello"}}}));
  converse("Hi");
  EXPECT_EQ(events, (std::vector<std::string>{"text Hello", "done"}));
  EXPECT_EQ(orchestrator.conversation_history().size(), 2u);

  // Starts the second conversation from an empty history, so the four messages counted below are
  // its own.
  orchestrator.clear_conversation();
  script(json::array({{{"text", "Looking."}, {"calls", {call("list_tabs"), call("no_such_tool")}}}, {{"text", "Done."}}}));
  converse("What is open?");
  // Two calls give a start and an end each, then come the final text and "done". The "Looking."
  // sent along with the calls raises no text event; it shows up only in the history.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], "start list_tabs");
  EXPECT_TRUE(events[1].starts_with("end list_tabs {\"success\": true")) << events[1];
  EXPECT_EQ(events[2], "start no_such_tool");
  // An unknown tool is answered with a failure that goes back to the model, and the conversation
  // carries on to "Done.".
  EXPECT_EQ(events[3], "end no_such_tool {\"success\": false, \"error\": \"Unknown tool: no_such_tool\"}");
  EXPECT_EQ(events[4], "text Done.");
  const json history = orchestrator.conversation_history();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1]["content"][0]["type"], "text");
  // One text block and two tool calls; the next message holds one result for each of those calls.
  EXPECT_EQ(history[1]["content"].size(), 3u);
  EXPECT_EQ(history[2]["content"].size(), 2u);
  EXPECT_EQ(history[3]["content"], "Done.");
}

TEST_F(OrchestratorTest, APlacedNodeStandsOnTheCanvas) {
  ui::GraphAPI api(&window);
  // The test compares with the count beforehand, so it does not depend on what a new window's
  // canvas already holds.
  const size_t before = api.list_canvas_nodes()["nodes"].size();
  script(json::array({{{"calls", {call("place_node", {{"node_type", "default.text.ulvadine"}, {"x", 300}, {"y", 0}})}}},
                      {{"text", "Placed."}}}));
  converse("Place a format node");
  EXPECT_EQ(events.back(), "done");
  EXPECT_EQ(api.list_canvas_nodes()["nodes"].size(), before + 1);
}

TEST_F(OrchestratorTest, ThirtyRequestsAtMost) {
  json replies = json::array();
  // One reply more than the limit, so the loop must stop by its own count and not because the
  // script ran out.
  for (int i = 0; i < 31; ++i) replies.push_back({{"calls", {call("list_tabs")}}});
  script(replies);
  converse("Loop");
  EXPECT_EQ(control("requests", nullptr).size(), 30u);
  ASSERT_GE(events.size(), 2u);
  // converse has made sure that "done" is last, so the notice to the user stands just before it.
  EXPECT_EQ(events[events.size() - 2], "text Maximum tool call iterations reached. Please simplify your request.");
}

TEST_F(OrchestratorTest, ProviderErrorEndsTheConversation) {
  script(json::array({{{"status", 401}}}));
  converse("Hi");
  EXPECT_EQ(events, (std::vector<std::string>{"error Anthropic refused the API key", "done"}));
  // Only the user's text stays in the history; the failed request adds no assistant message.
  EXPECT_EQ(orchestrator.conversation_history().size(), 1u);
  // Unconfigured messages and unknown providers are refused.
  AIOrchestrator bare(&window);
  std::string refused;
  QObject::connect(&bare, &AIOrchestrator::error_occurred, [&](const QString& t) { refused = t.toStdString(); });
  // The refusal is checked on the very next line with no events pumped, so the error signal has to
  // be raised inside send_message itself.
  bare.send_message("Hi");
  EXPECT_EQ(refused, "No AI provider configured");
  // Provider names are matched by case: "anthropic" is accepted in SetUp, "Anthropic" throws.
  EXPECT_THROW(bare.set_provider("Anthropic", "k"), std::invalid_argument);
}

TEST_F(OrchestratorTest, CancelWhileARequestRuns) {
  script(json::array({{{"text", "too late"}, {"delay", 20}}}));
  events.clear();
  orchestrator.send_message("Slow");
  // Waits up to 10 s for the request to reach the service, so that the cancel meets a running
  // request. No events are pumped here, so the request has to leave without the help of this
  // thread's event loop.
  for (int i = 0; i < 400 && control("requests", nullptr).empty(); ++i) QThread::msleep(25);
  // A second message while the first runs is refused with an error and leaves the first one
  // running.
  orchestrator.send_message("Another");
  orchestrator.cancel();
  QElapsedTimer clock;
  clock.start();
  while ((events.empty() || events.back() != "done") && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"error Already processing a message", "text Cancelled.", "done"}));
  for (int i = 0; i < 400 && orchestrator.is_busy(); ++i) QThread::msleep(5);
  EXPECT_FALSE(orchestrator.is_busy());
}

// A tool held past the wait answers "timed out"; its late result answers
// nothing, and the next call runs only once the held one has returned.
TEST_F(OrchestratorTest, ALateResultAnswersNoLaterCall) {
  // The hook below holds the first call for 4.5 s against this wait of 3 s, so its answer is given
  // up about 1.5 s before it returns. The second call is due in that gap and would run inside the
  // first if nothing kept them apart.
  orchestrator.set_tool_wait_for_testing(3);
  int runs = 0;
  bool holding = false, overlapped = false;
  orchestrator.set_tool_hook_for_testing([&](const std::string&) {
    // Pumping events inside the hook could start another tool on the same thread. The flag stays
    // set once that has happened, even after the held call returns.
    overlapped = overlapped || holding;
    if (++runs > 1) return;
    // The first call pumps events past the wait, as a compile or run does.
    holding = true;
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 4500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    holding = false;
  });
  script(json::array({{{"calls", {call("list_tabs"), call("list_tabs")}}}, {{"text", "Ok."}}}));
  converse("Look twice");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[1], "end list_tabs {\"success\": false, \"error\": \"Tool execution timed out\"}");
  EXPECT_TRUE(events[3].starts_with("end list_tabs {\"success\": true")) << events[3];
  // Both tools really ran, though the first was reported as timed out.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(overlapped);
}

// Cancel while a tool runs ends at once; the tool's own result comes later
// and answers nothing.
TEST_F(OrchestratorTest, CancelWhileAToolRuns) {
  // The cancel comes from inside the running tool, which then stays busy for another second, so
  // its own result is bound to be late.
  orchestrator.set_tool_hook_for_testing([&](const std::string&) {
    orchestrator.cancel();
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  });
  script(json::array({{{"calls", {call("list_tabs"), call("list_tabs")}}}, {{"text", "never"}}}));
  converse("Look");
  // The interrupted call is closed with the same text as a time-out. The second call never starts,
  // and the scripted "never" is not fetched, as the single request below confirms.
  EXPECT_EQ(events, (std::vector<std::string>{"start list_tabs",
                                              "end list_tabs {\"success\": false, \"error\": \"Tool execution timed out\"}",
                                              "text Cancelled.", "done"}));
  EXPECT_FALSE(orchestrator.is_busy());
  EXPECT_EQ(control("requests", nullptr).size(), 1u);
}

// The question waits for its answer without a time limit and without
// holding the user-interface thread; Cancel meanwhile answers it Deny.
TEST_F(OrchestratorTest, GuardedToolsAskFirst) {
  // Shorter than the 1.5 s the user takes to answer, so time spent on the question must not count
  // against the tool.
  orchestrator.set_tool_wait_for_testing(1);
  int asked = 0;
  // While this is empty the confirmer leaves the question open, which the cancel case below needs.
  std::optional<AIOrchestrator::Consent> answer;
  orchestrator.set_confirmer([&](const std::string&, const json&) {
    ++asked;
    // Answered later, from the event loop, past the tool wait.
    if (answer) QTimer::singleShot(1500, [&] { orchestrator.answer_confirmation(*answer); });
  });
  answer = AIOrchestrator::Consent::Deny;
  script(json::array({{{"calls", {call("clear_workspace")}}}, {{"text", "Ok."}}}));
  converse("Clear");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(events[1], "end clear_workspace {\"success\": false, \"error\": \"The user declined\"}");

  answer = AIOrchestrator::Consent::ForConversation;
  script(json::array({{{"calls", {call("clear_workspace"), call("clear_workspace")}}}, {{"text", "Ok."}}}));
  converse("Clear now");
  // One question came from the declined round and one from this round. The second clear_workspace
  // runs without asking, because the consent holds for the conversation.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(events[1].starts_with("end clear_workspace {\"success\": true")) << events[1];
  EXPECT_TRUE(events[3].starts_with("end clear_workspace {\"success\": true")) << events[3];

  // A new conversation asks again; Cancel while it asks ends it as Deny.
  orchestrator.clear_conversation();
  answer.reset();
  // Also empties the list of recorded requests, so the count at the end covers this conversation
  // alone.
  control("reset", json::object());
  script(json::array({{{"calls", {call("clear_workspace")}}}, {{"text", "never"}}}));
  events.clear();
  orchestrator.send_message("Clear again");
  QElapsedTimer clock;
  // One clock serves both waits, so asking and cancelling share the 60 s.
  clock.start();
  while (!orchestrator.is_asking() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(orchestrator.is_asking());
  // clear_conversation has dropped the earlier consent, so the same tool asks a third time.
  EXPECT_EQ(asked, 3);
  orchestrator.cancel();
  while ((events.empty() || events.back() != "done") && clock.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(events, (std::vector<std::string>{"start clear_workspace",
                                              "end clear_workspace {\"success\": false, \"error\": \"The user declined\"}",
                                              "text Cancelled.", "done"}));
  EXPECT_FALSE(orchestrator.is_asking());
  const json history = orchestrator.conversation_history();
  // User text, tool call, and the refusal as its result: even a cancelled call keeps an answer in
  // the history, though that answer is not sent to the model.
  ASSERT_EQ(history.size(), 3u);
  EXPECT_NE(dump_json(history[2]).find("The user declined"), std::string::npos);
  EXPECT_EQ(control("requests", nullptr).size(), 1u);
}

TEST(CompactTail, StartsAtAUserText) {
  // Builds alternating messages: odd indexes are the assistant's, even ones the user's, and the
  // even indexes listed in tool_result_at carry a result instead of text. Listed indexes beyond
  // the length have no effect.
  auto history = [](int length, std::vector<int> tool_result_at) {
    json h = json::array();
    for (int i = 0; i < length; ++i) {
      const bool result = std::find(tool_result_at.begin(), tool_result_at.end(), i) != tool_result_at.end();
      if (i % 2 == 1) h.push_back({{"role", "assistant"}, {"content", "a"}});
      else if (result) h.push_back({{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "{}"}}}}});
      else h.push_back({{"role", "user"}, {"content", "u"}});
    }
    return h;
  };
  EXPECT_EQ(AIOrchestrator::compact_tail(history(10, {})).size(), 10u);
  // The last ten would begin at index 1, an assistant message, so the start moves on to 2 and nine
  // remain.
  EXPECT_EQ(AIOrchestrator::compact_tail(history(11, {})).size(), 9u);   // from index 2
  EXPECT_EQ(AIOrchestrator::compact_tail(history(12, {})).size(), 10u);  // from index 2
  // The last ten begin at 15; 15 and 17 are the assistant's and 16 is a result whose call was cut
  // off, so the first user text is at 18, leaving 25 - 18 = 7.
  EXPECT_EQ(AIOrchestrator::compact_tail(history(25, {16})).size(), 7u);  // past the cut-off results, from 18
  for (int length : {11, 12, 25}) {
    const json tail = AIOrchestrator::compact_tail(history(length, {16, 14}));
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail[0]["role"], "user");
    EXPECT_TRUE(tail[0]["content"].is_string());
  }
}

// Whole turns, newest first: a turn's tool calls and results go or stay
// with it, and the turn under way is sent whatever its size.
TEST(HistoryBudget, DropsTheOldestWholeTurns) {
  // A turn: the user's text, a tool call, its result, the answer.
  auto turn = [](const std::string& name, size_t answer_size) {
    return json::array({json{{"role", "user"}, {"content", name}},
                        json{{"role", "assistant"},
                             {"content", {{{"type", "tool_use"}, {"id", name}, {"name", "list_tabs"}, {"input", json::object()}}}}},
                        json{{"role", "user"}, {"content", {{{"type", "tool_result"}, {"tool_use_id", name}, {"content", "{}"}}}}},
                        json{{"role", "assistant"}, {"content", std::string(answer_size, 'x')}}});
  };
  json history = json::array();
  for (const char* name : {"t1", "t2", "t3"})
    for (const auto& message : turn(name, 1000)) history.push_back(message);
  // The names are equally long, so each of the three turns has this size, counted as the sum of
  // its messages written out one by one.
  size_t turn_size = 0;
  for (const auto& message : turn("t2", 1000)) turn_size += dump_json(message).size();
  struct Case {
    size_t budget;
    size_t kept_messages;
    int left_out;
  };
  // Exactly three turns' size keeps all 12 messages; one byte less drops the whole oldest turn,
  // leaving 8. A budget of 10 bytes still keeps the last 4. left_out counts turns, not messages.
  for (const Case& c : {Case{100000, 12, 0}, Case{3 * turn_size, 12, 0}, Case{3 * turn_size - 1, 8, 1},
                        Case{2 * turn_size, 8, 1}, Case{turn_size, 4, 2}, Case{10, 4, 2}}) {
    SCOPED_TRACE(c.budget);
    // Starts at a value no case expects, so a count that is never written shows up.
    int left_out = -1;
    const json kept = AIOrchestrator::within_budget(history, c.budget, &left_out);
    EXPECT_EQ(kept.size(), c.kept_messages);
    EXPECT_EQ(left_out, c.left_out);
    // It starts at a user's text and ends with the turn under way.
    EXPECT_TRUE(kept[0]["content"].is_string());
    EXPECT_EQ(kept.back(), history.back());
  }
}

}  // namespace
}  // namespace quorvel::ai
