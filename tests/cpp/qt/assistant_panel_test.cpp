// The assistant panel on the real main window: reached from Display ›
// Assistant, the key typed into it kept in the keyring only, a message sent
// with Send, tool lines in the conversation, and a graph run asked for first.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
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
#include "ui/main_window.h"
#include "ui/top_app_menu.h"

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
    QToolButton* display = window->findChild<ui::CustomMenuBar*>()->get_menu_button("Display");
    QVERIFY(display);
    QAction* entry = nullptr;
    for (QAction* action : display->menu()->actions())
      if (action->text() == "Assistant") entry = action;
    QVERIFY(entry);
    entry->trigger();
    QVERIFY(panel->isVisible());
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

  void cleanupTestCase() { window.reset(); }
};

QUORVEL_QTEST_MAIN(AssistantPanelTest)
#include "assistant_panel_test.moc"
