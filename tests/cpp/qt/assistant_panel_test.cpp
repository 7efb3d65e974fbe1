// The assistant panel on the real main window: reached from Display ›
// Assistant, the key typed into it kept in the keyring only, a message sent
// with Send, tool lines in the conversation, and a graph run asked for first.

#include <QAction>
#include <QComboBox>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/assistant_panel.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/http_session.h"
#include "foundation/json_writer.h"
#include "qt_test_main.h"
#include "foundation/secure_storage.h"
#include "ui/shell/main_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using json = ordered_json;

namespace {

const char* const KEY = "sk-panel-Secret-0815";

json control(const std::string& command, const json& body) {
  HttpSession http;
  HttpRequest request;
  request.method = command == "requests" ? "GET" : "POST";
  request.url = std::string(qgetenv("QUORVEL_FAKE_MODEL_URL").constData()) + "/__fake__/" + command;
  if (request.method == "POST") request.body = dump_json(body);
  return json::parse(http.send(request).body);
}

// A reply that calls `tool`, then one that answers `text`.
json tool_then_text(const std::string& tool, const std::string& text) {
  const json call = {{"name", tool}};
  const json first = {{"calls", json::array({call})}};
  const json second = {{"text", text}};
  return json::array({first, second});
}

void script(const json& replies) { control("script", {{"service", "anthropic"}, {"replies", replies}}); }

bool file_holds(const std::filesystem::path& root, const std::string& text) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

class AssistantPanelTest : public QObject {
  Q_OBJECT
  std::unique_ptr<ui::MainWindow> window;
  ai::AssistantPanel* panel = nullptr;

  QLineEdit* field(const char* name) { return panel->findChild<QLineEdit*>(name); }
  QPushButton* button(const char* name) { return panel->findChild<QPushButton*>(name); }
  bool wait_for(const QString& text) {
    return QTest::qWaitFor([&] { return panel->conversation_text().contains(text); }, 60000);
  }
  // Display › Assistant as a user chooses it: a click on the menu bar's
  // button, one on the entry. False when the menu or the entry never came.
  bool choose_display_assistant() {
    QToolButton* display = window->findChild<ui::CustomMenuBar*>()->get_menu_button("Display");
    if (!display) return false;
    bool chosen = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      poll.stop();
      for (QAction* action : menu->actions())
        if (action->text() == "Assistant") {
          chosen = true;
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      menu->close();
    });
    poll.start();
    QTest::mouseClick(display, Qt::LeftButton);
    return QTest::qWaitFor([&] { return chosen && !QApplication::activePopupWidget(); }, 10000) && chosen;
  }

 private Q_SLOTS:
  void initTestCase() {
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "providers", "anthropic", "base_url"},
                             std::string(qgetenv("QUORVEL_FAKE_MODEL_URL").constData()));
    window = std::make_unique<ui::MainWindow>();
    panel = new ai::AssistantPanel(window.get());
    window->set_ai_chat_panel(panel);
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }

  void display_menu_shows_and_hides_the_panel() {
    QVERIFY(panel->isHidden());
    QVERIFY(choose_display_assistant());
    QTRY_VERIFY(panel->isVisible());
  }

  void no_key_points_at_the_key_field() {
    QTest::keyClicks(field("assistant_message"), "Hello");
    QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    QVERIFY(wait_for("No AI provider configured"));
    QVERIFY(control("requests", nullptr).empty());
  }

  void a_message_runs_its_tools_and_the_key_stays_in_the_keyring() {
    script(tool_then_text("list_tabs", "One tab."));
    QTest::keyClicks(field("assistant_key"), KEY);
    field("assistant_message")->clear();
    QTest::keyClicks(field("assistant_message"), "Which tabs?");
    QTest::keyClick(field("assistant_message"), Qt::Key_Return);
    QVERIFY(wait_for("Assistant: One tab."));
    QVERIFY(panel->conversation_text().contains("\u25b6 list_tabs"));
    QVERIFY(panel->conversation_text().contains("\u2714 list_tabs {\"success\": true"));
    QCOMPARE(QString::fromStdString(control("requests", nullptr)[0]["headers"]["x-api-key"].get<std::string>()),
             QString(KEY));
    QVERIFY(field("assistant_key")->text().isEmpty());
    QCOMPARE(QString::fromStdString(SecureStorage().get_password("assistant_key_anthropic").value_or("")), QString(KEY));
    QVERIFY(!file_holds(qgetenv("HOME").constData(), KEY));
    QVERIFY(!file_holds(qgetenv("QUORVEL_SETTINGS_DIR").constData(), KEY));
    QVERIFY(!panel->conversation_text().contains(KEY));
  }

  void a_graph_run_is_asked_for_and_a_denial_reaches_the_model() {
    control("reset", json::object());
    script(tool_then_text("execute_graph", "Not run."));
    // The question waits in the panel for the user, like a dialog: the
    // answer is given from a timer while it is shown.
    QWidget* question = panel->findChild<QWidget*>("assistant_question");
    bool asked = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
      if (!question->isVisible()) return;
      asked = true;
      answer.stop();
      QTest::mouseClick(button("assistant_deny"), Qt::LeftButton);
    });
    answer.start(50);
    QTest::keyClicks(field("assistant_message"), "Run it");
    QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    QVERIFY(wait_for("Assistant: Not run."));
    QVERIFY(asked);
    QVERIFY(panel->conversation_text().contains("\u2714 execute_graph {\"success\": false, \"error\": \"The user declined\"}"));
    const json requests = control("requests", nullptr);
    QCOMPARE(int(requests.size()), 2);
    const std::string last = dump_json(requests[1]["body"]["messages"].back());
    QVERIFY(last.find("The user declined") != std::string::npos);
  }

  void cancel_while_asked_ends_the_conversation_as_deny() {
    control("reset", json::object());
    script(tool_then_text("clear_workspace", "never"));
    QWidget* question = panel->findChild<QWidget*>("assistant_question");
    field("assistant_message")->clear();
    QTest::keyClicks(field("assistant_message"), "Clear it");
    QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return question->isVisible(); }, 60000));
    // The editor goes on while the question waits.
    QVERIFY(button("assistant_cancel")->isEnabled());
    QTest::mouseClick(button("assistant_cancel"), Qt::LeftButton);
    QVERIFY(wait_for("Assistant: Cancelled."));
    QVERIFY(panel->conversation_text().contains("\u2714 clear_workspace {\"success\": false, \"error\": \"The user declined\"}"));
    QVERIFY(question->isHidden());
    QVERIFY(QTest::qWaitFor([&] { return button("assistant_send")->isEnabled(); }, 10000));
    QCOMPARE(int(control("requests", nullptr).size()), 1);
  }

  // The catalogue text of the prompt follows a reload of the node catalogue.
  void a_reloaded_catalogue_reaches_the_next_prompt() {
    control("reset", json::object());
    script(json::array({json{{"text", "First."}}, json{{"text", "Second."}}}));
    auto send = [&](const char* text) {
      field("assistant_message")->clear();
      QTest::keyClicks(field("assistant_message"), text);
      QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    };
    send("One");
    QVERIFY(wait_for("Assistant: First."));
    const auto folder = constants().USER_DATA_PATH / "custom_nodes";
    std::filesystem::create_directories(folder);
    const json definition = {{"id", 99301}, {"name", "Assistant probe"}, {"type", "assistant_probe"},
                             {"category", "Fixture"}, {"description", "probe"}, {"main_input", true},
                             {"main_output", true}, {"parameters", json::array()}, {"fields", json::array()},
                             {"outputs", json::array()}};
    std::ofstream(folder / "assistant_probe.json") << json{{"version", "1.0.0"}, {"nodes", {definition}}}.dump();
    DataManager::reload_nodes();
    send("Two");
    QVERIFY(wait_for("Assistant: Second."));
    const json requests = control("requests", nullptr);
    QCOMPARE(int(requests.size()), 2);
    QVERIFY(dump_json(requests[0]["body"]["system"]).find("Assistant probe") == std::string::npos);
    QVERIFY(dump_json(requests[1]["body"]["system"]).find("Assistant probe") != std::string::npos);
    std::filesystem::remove(folder / "assistant_probe.json");
    DataManager::reload_nodes();
  }

  // The field says "(saved)" only for the provider whose key the keyring
  // holds (the Anthropic key of the earlier steps), whichever is chosen.
  void the_key_field_tells_the_truth_for_each_provider() {
    QComboBox* provider = panel->findChild<QComboBox*>("assistant_provider");
    QVERIFY(provider);
    QCOMPARE(provider->currentText(), QString("Anthropic"));
    QCOMPARE(field("assistant_key")->placeholderText(), QString("API key (saved)"));
    provider->setFocus();
    QTest::keyClick(provider, Qt::Key_Down);
    QCOMPARE(provider->currentText(), QString("Google"));
    QCOMPARE(field("assistant_key")->placeholderText(), QString("API key"));
    QTest::keyClick(provider, Qt::Key_Up);
    QCOMPARE(provider->currentText(), QString("Anthropic"));
    QCOMPARE(field("assistant_key")->placeholderText(), QString("API key (saved)"));
  }

  void a_running_request_shows_as_such() {
    control("reset", json::object());
    script(json::array({json{{"text", "Slow."}, {"delay", 1.5}}}));
    QWidget* status = panel->findChild<QWidget*>("assistant_status");
    QVERIFY(status && status->isHidden());
    field("assistant_message")->clear();
    QTest::keyClicks(field("assistant_message"), "Take your time");
    QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    QTRY_VERIFY(status->isVisible());
    QVERIFY(!button("assistant_send")->isEnabled());
    QVERIFY(wait_for("Assistant: Slow."));
    QTRY_VERIFY(status->isHidden());
    QVERIFY(button("assistant_send")->isEnabled());
  }

  // The tool table asks for the index as a text: "0" is the first tab.
  void switch_tab_takes_an_index_given_as_text() {
    control("reset", json::object());
    window->add_new_tab("Second");
    QTRY_COMPARE(window->get_current_tab_index(), 1);
    script(json::array({json{{"calls", json::array({json{{"name", "switch_tab"},
                                                          {"arguments", {{"name_or_index", "0"}}}}})}},
                        json{{"text", "Switched."}}}));
    field("assistant_message")->clear();
    QTest::keyClicks(field("assistant_message"), "Go to the first tab");
    QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
    QVERIFY(wait_for("Assistant: Switched."));
    QVERIFY2(panel->conversation_text().contains("\u2714 switch_tab {\"success\": true"), qPrintable(panel->conversation_text()));
    QCOMPARE(window->get_current_tab_index(), 0);
  }

  // Over a long conversation of large replies, every request carries at most
  // the budget of history beside the turn under way: the oldest turns go
  // first, each with its tool calls and their results, and the panel says so.
  void a_long_conversation_stays_within_the_history_budget() {
    control("reset", json::object());
    panel->orchestrator().clear_conversation();
    constexpr int budget = 6000;
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "history_budget"}, budget);
    constexpr int turns = 6;
    json replies = json::array();
    for (int turn = 1; turn <= turns; ++turn) {
      replies.push_back({{"calls", json::array({json{{"name", "list_tabs"}}})}});
      replies.push_back({{"text", "Answer " + std::to_string(turn) + " " + std::string(2500, 'x')}});
    }
    script(replies);
    for (int turn = 1; turn <= turns; ++turn) {
      field("assistant_message")->clear();
      QTest::keyClicks(field("assistant_message"), QString("Turn number %1").arg(turn));
      QTest::mouseClick(button("assistant_send"), Qt::LeftButton);
      QVERIFY(wait_for(QString("Assistant: Answer %1 ").arg(turn)));
      QTRY_VERIFY(button("assistant_send")->isEnabled());
      // The conversation still shows its newest line, the status line come and gone.
      QScrollBar* bar = panel->findChild<QPlainTextEdit*>("assistant_conversation")->verticalScrollBar();
      QVERIFY(bar->maximum() > 0);
      QCOMPARE(bar->value(), bar->maximum());
    }
    const json requests = control("requests", nullptr);
    QCOMPARE(int(requests.size()), 2 * turns);
    size_t largest = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      const json& request = requests[i];
      // The service found nothing amiss: every call still has its result.
      QVERIFY2(request["problems"].empty(), dump_json(request["problems"]).c_str());
      const std::string messages = dump_json(request["body"]["messages"]);
      largest = std::max(largest, messages.size());
      // From the third turn on the first one is gone.
      if (i >= 4) QVERIFY2(messages.find("Turn number 1\"") == std::string::npos, messages.substr(0, 200).c_str());
    }
    // A turn here is about 2,800 characters, all six would be 17,000: the
    // budget holds the turn under way and the one before it (the list's
    // brackets and commas aside).
    QVERIFY2(largest <= budget + 20, std::to_string(largest).c_str());
    const std::string last = dump_json(requests.back()["body"]["messages"]);
    QVERIFY(last.find("Turn number 5\"") != std::string::npos);
    QVERIFY(last.find("Turn number 4\"") == std::string::npos);
    QVERIFY(panel->conversation_text().contains("left out of the request"));
    // The history itself keeps everything.
    QVERIFY(dump_json(panel->orchestrator().conversation_history()).find("Turn number 1\"") != std::string::npos);
    DataManager::update_data(data_keys::APP_CONFIG, {"assistant", "history_budget"}, 400000);
  }

  // Each hiding gives the panel's width back to the canvas (the width once
  // went 843, 480, 673, 350 over two showings).
  void hiding_the_panel_gives_its_width_back_to_the_canvas() {
    QWidget* canvas = window->current_canvas_page();
    QVERIFY(canvas);
    if (panel->isVisible()) QVERIFY(choose_display_assistant());
    QTRY_VERIFY(panel->isHidden());
    QApplication::processEvents();
    const int alone = canvas->width();
    for (int round = 0; round < 3; ++round) {
      QVERIFY(choose_display_assistant());
      QTRY_VERIFY(panel->isVisible());
      QTRY_VERIFY(canvas->width() < alone - 200);
      QVERIFY(choose_display_assistant());
      QTRY_VERIFY(panel->isHidden());
      QTRY_COMPARE(canvas->width(), alone);
    }
  }

  void cleanupTestCase() { window.reset(); }
};

QUORVEL_QTEST_MAIN(AssistantPanelTest)
#include "assistant_panel_test.moc"
