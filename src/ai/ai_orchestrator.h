#pragma once
// The assistant's conversation: one user message at a time goes with the
// history, the system prompt and the tool table to the selected provider;
// each tool call the reply asks for runs through the graph interface on the
// user-interface thread, its result goes back into the history, and the
// model is asked again, until it answers without tools (at most 30 requests).
//
// The conversation runs on a worker thread of its own. The history is
// guarded by a lock and every request sends a copy of it. Each tool call is
// handed to the user-interface thread through its call queue with a number,
// so a late result of an earlier call never answers a later one and no call
// starts inside another's event pump. A tool that runs the graph or touches
// files waits for the user's answer without blocking anything. A cancelled
// conversation ends like any other: conversation_done follows.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "ai/providers/ai_provider.h"
#include "ui/common/ui_call_queue.h"

namespace quorvel::ui {
class MainWindow;
class GraphAPI;
}  // namespace quorvel::ui

namespace quorvel::ai {

class AIOrchestrator;

class _WorkerThread : public QThread {
  Q_OBJECT
 public:
  _WorkerThread(AIOrchestrator* orchestrator, std::string user_message);
  void cancel() { _cancelled = true; }
  bool cancelled() const { return _cancelled; }

 Q_SIGNALS:
  // The final text ("" when none), or the error text when `failed`.
  void conversation_finished(const QString& text, bool failed);

 protected:
  void run() override;

 private:
  AIOrchestrator* _orch;
  std::string _user_message;
  std::atomic<bool> _cancelled{false};
};

class AIOrchestrator : public QObject {
  Q_OBJECT
 public:
  explicit AIOrchestrator(ui::MainWindow* main_window);
  ~AIOrchestrator() override;

  // A copy, taken under the history's lock.
  ordered_json conversation_history() const;
  bool is_busy() const;

  // "anthropic", "google" or "openai"; any other name throws
  // std::invalid_argument("Unknown provider: <name>").
  void set_provider(const std::string& name, const std::string& api_key, const std::string& model = "");
  // For tests and hosts that build their own adapter.
  void set_provider(std::shared_ptr<AIProvider> provider);
  void set_system_prompt(const std::string& prompt, bool compact = false);
  void send_message(const std::string& text);
  void cancel();
  void clear_conversation();

  // Called on the user-interface thread before a tool that runs the graph
  // or touches files: it shows the question and returns at once; the answer
  // comes later through answer_confirmation. Deny (or cancel meanwhile)
  // makes the call's result "The user declined". Without a confirmer these
  // tools are declined.
  enum class Consent { Deny, Once, ForConversation };
  using Confirmer = std::function<void(const std::string& tool_name, const ordered_json& arguments)>;
  void set_confirmer(Confirmer confirmer);
  // UI thread: the answer to the question shown; ignored when none waits.
  void answer_confirmation(Consent consent);
  bool is_asking() const { return _question.has_value(); }

  static constexpr int MAX_ITERATIONS = 30;
  static constexpr int TOOL_WAIT_SECONDS = 60;
  // The tools that run the graph or touch files.
  static const std::set<std::string>& guarded_tools();
  // One-line JSON text of the value, cut to 100 characters.
  static std::string preview(const ordered_json& value);
  // The tail a compact request sends: the last 10 messages, then on to the
  // first user text, so it never begins with results whose call was cut off.
  static ordered_json compact_tail(const ordered_json& history);
  // The history a request may carry within `budget` characters of JSON
  // text: whole turns (a user's message with the calls and results that
  // followed it), the newest first, the current turn always; older turns
  // are dropped from the first that does not fit. `left_out` gets the
  // number of turns dropped.
  static ordered_json within_budget(const ordered_json& history, size_t budget, int* left_out = nullptr);
  // The setting assistant.history_budget (characters), else this.
  static constexpr size_t DEFAULT_HISTORY_BUDGET = 400000;
  static size_t history_budget();

  // Tests: how long the worker waits for a tool (seconds), and a hook run on
  // the user-interface thread before each tool.
  void set_tool_wait_for_testing(int seconds) { _tool_wait = seconds; }
  void set_tool_hook_for_testing(std::function<void(const std::string& tool_name)> hook) {
    _tool_hook = std::move(hook);
  }

 Q_SIGNALS:
  void response_text(const QString& text);
  void tool_started(const QString& name, const QString& preview);
  void tool_finished(const QString& name, const QString& preview);
  void error_occurred(const QString& text);
  void conversation_done();
  // A request left the `turns` oldest turns of the history out (budget);
  // sent once per message, again only when the number grows.
  void history_left_out(int turns);

 private:
  friend class _WorkerThread;
  // Worker side.
  AIResponse _run_conversation(const std::string& user_message, _WorkerThread* worker);
  ordered_json _execute_tool_on_main_thread(const std::string& tool_name, const ordered_json& arguments,
                                            _WorkerThread* worker);
  void _append(ordered_json message);
  // User-interface side.
  void _process_pending_tool(unsigned long long number, const std::string& tool_name,
                             const ordered_json& arguments);
  void _run_tool(unsigned long long number, const std::string& tool_name, const ordered_json& arguments);
  bool _still_wanted(unsigned long long number) const;
  void _deliver(unsigned long long number, ordered_json result);
  void _on_worker_finished(_WorkerThread* worker, const QString& text, bool failed);

  struct Question {
    unsigned long long number;
    std::string tool_name;
    ordered_json arguments;
  };

  ui::MainWindow* _mw;
  std::unique_ptr<ui::GraphAPI> _graph_api;
  std::shared_ptr<AIProvider> _provider;  // read by the worker under _lock
  std::string _provider_name;
  std::string _system_prompt;
  bool _compact = false;
  Confirmer _confirmer;
  std::set<std::string> _allowed_this_conversation;
  std::optional<Question> _question;  // the tool call waiting for the user
  std::function<void(const std::string&)> _tool_hook;
  QPointer<_WorkerThread> _worker;
  int _tool_wait = TOOL_WAIT_SECONDS;

  mutable std::mutex _lock;  // the history, the provider, the prompt and the hand-over
  ordered_json _conversation = ordered_json::array();
  std::condition_variable _handed_back;
  unsigned long long _call_number = 0;    // the call the worker waits for
  std::optional<ordered_json> _call_result;  // its result, once stored
  bool _released = false;                 // cancel released the wait
  bool _asking = false;                   // the user is asked: no time limit meanwhile
  std::chrono::steady_clock::time_point _deadline;

  // Last: it goes first, before the members its calls use.
  ui::UiCallQueue _calls{"ASSISTANT"};
};

}  // namespace quorvel::ai
