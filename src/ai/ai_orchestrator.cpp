/*
 * Carries on a conversation between the user and a language model that can call graph tools. Each
 * user message gets a worker thread, which sends requests in a loop until the model answers
 * without tool calls, the user cancels or the iteration limit is reached. Tools do not run on that
 * thread: each call goes through the _calls queue with a number, and the worker sleeps on
 * _handed_back until a result with that number, a release or the deadline. Tools that need consent
 * pause there until the question is answered. The lock guards the conversation, provider, prompt
 * and state of the current call, and is not held during requests or tool runs.
 */
#include "ai/ai_orchestrator.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ai/graph_api.h"
#include "ai/providers/anthropic_provider.h"
#include "ai/providers/google_provider.h"
#include "ai/providers/openai_provider.h"
#include "ai/tools.h"
#include "foundation/data_manager.h"
#include "foundation/json_writer.h"
#include "foundation/sanitizer.h"

namespace quorvel::ai {

namespace {

const char* const CANCELLED = "Cancelled.";
const char* const LIMIT = "Maximum tool call iterations reached. Please simplify your request.";

// A failure takes the form of an ordinary tool result, so the model reads the error text and the
// turn goes on.
ordered_json failed(const std::string& text) { return {{"success", false}, {"error", text}}; }

// Finds where a turn begins. Tool results are stored with the role "user" too, so the role alone
// is not enough: a message holding a tool_result block belongs to the turn before it. A message
// without a role counts as not the user's.
bool is_user_text(const ordered_json& message) {
  if (message.value("role", "") != "user") return false;
  const ordered_json& content = message.at("content");
  if (content.is_string()) return true;
  if (!content.is_array()) return false;
  for (const auto& block : content)
    if (block.is_object() && block.value("type", "") == "tool_result") return false;
  return true;
}

}  // namespace

_WorkerThread::_WorkerThread(AIOrchestrator* orchestrator, std::string user_message)
    : _orch(orchestrator), _user_message(std::move(user_message)) {}

// Whether the conversation returns or throws a std::exception, exactly one conversation_finished
// is emitted.
void _WorkerThread::run() {
  try {
    const AIResponse response = _orch->_run_conversation(_user_message, this);
    Q_EMIT conversation_finished(QString::fromStdString(response.text), false);
  } catch (const std::exception& error) {
    // A cancelled request ends the same way as a cancel between requests.
    if (_cancelled) Q_EMIT conversation_finished(CANCELLED, false);
    else Q_EMIT conversation_finished(QString::fromStdString(sanitize_error(error.what())), true);
  }
}

AIOrchestrator::AIOrchestrator(ui::MainWindow* main_window)
    : _mw(main_window), _graph_api(std::make_unique<ui::GraphAPI>(main_window)) {
  _calls.open();
}

AIOrchestrator::~AIOrchestrator() {
  if (_worker) {
    // The worker holds a plain pointer to this object, so it must end before the members go. The
    // cancel has to come first: a worker waiting for a tool would otherwise depend on the very
    // thread that is blocked in wait().
    cancel();
    _worker->wait();
  }
}

// These need the user's consent before they run, granted by tool name either once or for the
// conversation.
const std::set<std::string>& AIOrchestrator::guarded_tools() {
  static const std::set<std::string> tools = {"execute_graph", "compile_and_run", "save_project", "load_project",
                                              "clear_workspace"};
  return tools;
}

// Cut to 100 bytes for the tool_started and tool_finished signals; the model gets the whole
// result.
std::string AIOrchestrator::preview(const ordered_json& value) {
  const std::string text = dump_json(value);
  return text.size() > 100 ? text.substr(0, 100) : text;
}

// Keeps at most the last ten messages, then moves forward to the next user text, so the tail
// cannot open with a tool result whose call was cut off. With 14 messages the search starts at
// index 4; if 6 is the first user text, messages 6 to 13 remain.
ordered_json AIOrchestrator::compact_tail(const ordered_json& history) {
  if (history.size() <= 10) return history;
  size_t start = history.size() - 10;
  while (start < history.size() && !is_user_text(history[start])) ++start;
  ordered_json tail = ordered_json::array();
  for (size_t i = start; i < history.size(); ++i) tail.push_back(history[i]);
  return tail;
}

// Drops whole turns from the oldest end until the rest fits, measured in bytes of JSON text. With
// turns of 300, 500 and 400 bytes and a budget of 1000, the last two stay (900), the first would
// make 1200, and left_out becomes 1.
ordered_json AIOrchestrator::within_budget(const ordered_json& history, size_t budget, int* left_out) {
  // Set before the early returns, so the caller always reads a valid count.
  if (left_out) *left_out = 0;
  std::vector<size_t> turn_starts;
  for (size_t i = 0; i < history.size(); ++i)
    if (is_user_text(history[i])) turn_starts.push_back(i);
  if (turn_starts.size() <= 1) return history;
  auto text_size = [&](size_t from, size_t to) {
    size_t size = 0;
    for (size_t i = from; i < to; ++i) size += dump_json(history[i]).size();
    return size;
  };
  // The current turn goes whatever its size; earlier ones while they fit.
  size_t start = turn_starts.back();
  size_t used = text_size(start, history.size());
  // The decrement inside the test starts at the turn before the current one and ends after index 0
  // without wrapping the unsigned counter.
  for (size_t t = turn_starts.size() - 1; t-- > 0;) {
    const size_t size = text_size(turn_starts[t], turn_starts[t + 1]);
    // Stops at the first turn that does not fit, even if an older, smaller one would: the kept
    // history must have no gap.
    if (used + size > budget) break;
    used += size;
    start = turn_starts[t];
  }
  if (start == 0) return history;
  // Counts turns, not messages.
  if (left_out)
    *left_out = int(std::count_if(turn_starts.begin(), turn_starts.end(), [&](size_t at) { return at < start; }));
  ordered_json kept = ordered_json::array();
  for (size_t i = start; i < history.size(); ++i) kept.push_back(history[i]);
  return kept;
}

// Read again for each request, so a changed setting applies from the next one. A missing,
// non-numeric, infinite or below 1 value falls back to the default.
size_t AIOrchestrator::history_budget() {
  const DataDocument config = DataManager::get_data(data_keys::APP_CONFIG);
  if (!config || !config->is_object()) return DEFAULT_HISTORY_BUDGET;
  const ordered_json assistant = config->value("assistant", ordered_json::object());
  if (!assistant.is_object()) return DEFAULT_HISTORY_BUDGET;
  const ordered_json budget = assistant.value("history_budget", ordered_json());
  if (!budget.is_number() || !std::isfinite(budget.get<double>()) || budget.get<double>() < 1)
    return DEFAULT_HISTORY_BUDGET;
  // The cap keeps the cast within what a 64-bit size_t can hold; 2500.7 becomes 2500.
  return static_cast<size_t>(std::min(budget.get<double>(), 1e15));
}

// Returns a copy made under the lock, because the worker may append at the same time.
ordered_json AIOrchestrator::conversation_history() const {
  std::lock_guard<std::mutex> hold(_lock);
  return _conversation;
}

bool AIOrchestrator::is_busy() const { return _worker && _worker->isRunning(); }

void AIOrchestrator::set_provider(const std::string& name, const std::string& api_key, const std::string& model) {
  _provider_name = name;
  std::shared_ptr<AIProvider> provider;
  if (name == "anthropic") provider = std::make_shared<AnthropicProvider>(api_key, model);
  else if (name == "google") provider = std::make_shared<GoogleProvider>(api_key, model);
  else if (name == "openai") provider = std::make_shared<OpenAIProvider>(api_key, model);
  else throw std::invalid_argument("Unknown provider: " + name);
  set_provider(std::move(provider));
}

// A request under way holds its own shared pointer, so the old provider lives until that is done.
// A running conversation picks up the new one at its next iteration.
void AIOrchestrator::set_provider(std::shared_ptr<AIProvider> provider) {
  std::lock_guard<std::mutex> hold(_lock);
  _provider = std::move(provider);
}

// Both values change under one lock, so a request never combines a new prompt with the old compact
// setting.
void AIOrchestrator::set_system_prompt(const std::string& prompt, bool compact) {
  std::lock_guard<std::mutex> hold(_lock);
  _system_prompt = prompt;
  _compact = compact;
}

// Without a confirmer, guarded tools are refused unless already allowed for this conversation.
void AIOrchestrator::set_confirmer(Confirmer confirmer) {
  _confirmer = std::move(confirmer);
}

void AIOrchestrator::send_message(const std::string& text) {
  if (is_busy()) {
    Q_EMIT error_occurred(QStringLiteral("Already processing a message"));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(_lock);
    // The worker uses the provider without a null test, so this check must come before it starts.
    if (!_provider) {
      Q_EMIT error_occurred(QStringLiteral("No AI provider configured"));
      return;
    }
  }
  auto* worker = new _WorkerThread(this, text);
  _worker = worker;
  // Queued, so the handler runs in this object's thread and not in the worker's. The worker is
  // captured so the handler can tell which one has finished.
  connect(worker, &_WorkerThread::conversation_finished, this,
          [this, worker](const QString& result, bool is_error) { _on_worker_finished(worker, result, is_error); },
          Qt::QueuedConnection);
  // The worker object goes only once its thread has ended.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void AIOrchestrator::cancel() {
  if (!_worker) return;
  // The flag goes first: whatever wakes the worker below, it then finds itself cancelled, and an
  // aborted request is reported as a cancel instead of an error.
  _worker->cancel();
  // A question still open is answered Deny.
  answer_confirmation(Consent::Deny);
  std::shared_ptr<AIProvider> provider;
  {
    std::lock_guard<std::mutex> hold(_lock);
    provider = _provider;
    // Ends the wait for a tool and makes _still_wanted false, so a call still in the queue does
    // not start.
    _released = true;
  }
  _handed_back.notify_all();
  // Called outside the lock, on a copy of the pointer, to break off a request the worker may be
  // blocked in.
  if (provider) provider->cancel();
}

void AIOrchestrator::clear_conversation() {
  std::lock_guard<std::mutex> hold(_lock);
  _conversation = ordered_json::array();
  // Consent given for the conversation ends with it, so guarded tools ask again.
  _allowed_this_conversation.clear();
}

void AIOrchestrator::_append(ordered_json message) {
  std::lock_guard<std::mutex> hold(_lock);
  _conversation.push_back(std::move(message));
}

// Runs on the worker thread. Each iteration sends the history, stores the model's answer and, if
// it asks for tools, runs them in order and stores their results for the next request.
AIResponse AIOrchestrator::_run_conversation(const std::string& user_message, _WorkerThread* worker) {
  _append({{"role", "user"}, {"content", user_message}});
  auto cancelled_response = [] { return AIResponse{CANCELLED, {}, "cancelled", nullptr}; };
  // The signal goes out only when the number grows within this message: counts of 2, 2 and 3 are
  // announced as 2 and 3.
  int told_left_out = 0;
  for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
    if (worker->cancelled()) return cancelled_response();
    ordered_json messages;
    std::shared_ptr<AIProvider> provider;
    std::string prompt;
    {
      // One consistent snapshot is taken here, so the slow request below runs without the lock.
      std::lock_guard<std::mutex> hold(_lock);
      messages = _compact ? compact_tail(_conversation) : _conversation;
      provider = _provider;
      prompt = _system_prompt;
    }
    // Every request would otherwise carry everything since start-up.
    int left_out = 0;
    messages = within_budget(messages, history_budget(), &left_out);
    if (left_out > told_left_out) {
      told_left_out = left_out;
      Q_EMIT history_left_out(left_out);
    }
    const AIResponse response = provider->send_message(messages, prompt, TOOLS);
    if (!response.has_tool_calls()) {
      if (!response.text.empty()) _append({{"role", "assistant"}, {"content", response.text}});
      return response;
    }
    ordered_json blocks = ordered_json::array();
    if (!response.text.empty()) blocks.push_back({{"type", "text"}, {"text", response.text}});
    // The id links each call to its result, which format_tool_result gets with the same id further
    // down.
    for (const ToolCall& call : response.tool_calls)
      blocks.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    _append({{"role", "assistant"}, {"content", blocks}});
    ordered_json results = ordered_json::array();
    for (const ToolCall& call : response.tool_calls) {
      if (worker->cancelled()) break;
      Q_EMIT tool_started(QString::fromStdString(call.name), QString::fromStdString(preview(call.arguments)));
      // Arguments that could not be used skip the tool; the model gets the reason as the result.
      const ordered_json result = call.argument_error ? failed(*call.argument_error)
                                                      : _execute_tool_on_main_thread(call.name, call.arguments, worker);
      Q_EMIT tool_finished(QString::fromStdString(call.name), QString::fromStdString(preview(result)));
      results.push_back(provider->format_tool_result(call.id, result));
    }
    // The results so far stay in the history, a cancelled turn's too.
    if (!results.empty()) _append({{"role", "user"}, {"content", results}});
    if (worker->cancelled()) return cancelled_response();
  }
  // The limit is reported as a normal answer and is not added to the history.
  return AIResponse{LIMIT, {}, "max_iterations", nullptr};
}

ordered_json AIOrchestrator::_execute_tool_on_main_thread(const std::string& tool_name, const ordered_json& arguments,
                                                          _WorkerThread* worker) {
  using clock = std::chrono::steady_clock;
  unsigned long long number;
  {
    std::lock_guard<std::mutex> hold(_lock);
    // A new number makes every earlier call stale. It changes in the same locked step as the reset
    // of the result and flags, so a late answer cannot slip into the new call's state.
    number = ++_call_number;
    _call_result.reset();
    _released = false;
    _asking = false;
    _deadline = clock::now() + std::chrono::seconds(_tool_wait);
  }
  // Pushed after the lock is let go, because the queued call takes the same lock.
  _calls.push([this, number, tool_name, arguments] { _process_pending_tool(number, tool_name, arguments); });
  std::unique_lock<std::mutex> hold(_lock);
  // A cancel while the user is asked waits for the Deny it brings.
  auto answered = [&] { return _call_result.has_value() || _released || (worker->cancelled() && !_asking); };
  // While the user is asked the wait has no limit; it starts again with the answer.
  while (!answered()) {
    // A time-out counts only if the deadline has still passed when looked at again:
    // answer_confirmation may have moved it while this thread slept on the old one.
    if (_asking) _handed_back.wait(hold);
    else if (_handed_back.wait_until(hold, _deadline) == std::cv_status::timeout && !_asking && clock::now() >= _deadline)
      break;
  }
  // A result that is there wins over a release or time-out. No result, or anything but a non-empty
  // object, gives the time-out failure.
  if (_call_result && _call_result->is_object() && !_call_result->empty()) return *_call_result;
  return failed("Tool execution timed out");
}

bool AIOrchestrator::_still_wanted(unsigned long long number) const {
  std::lock_guard<std::mutex> hold(_lock);
  return number == _call_number && !_released;
}

// If call 7 times out and call 8 has begun, a late result for 7 is dropped here and cannot be
// taken for the answer to 8.
void AIOrchestrator::_deliver(unsigned long long number, ordered_json result) {
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (number != _call_number) return;  // late: it answers nothing
    _call_result = std::move(result);
  }
  _handed_back.notify_all();
}

// Takes one call off the queue. Unknown names are refused before the user is asked anything; a
// guarded tool without consent stops at the question, and the rest run at once.
void AIOrchestrator::_process_pending_tool(unsigned long long number, const std::string& tool_name,
                                           const ordered_json& arguments) {
  if (!_still_wanted(number)) return;  // its worker stopped waiting
  const auto names = ui::GraphAPI::tool_names();
  if (std::find(names.begin(), names.end(), tool_name) == names.end()) {
    _deliver(number, failed("Unknown tool: " + tool_name));
    return;
  }
  if (guarded_tools().count(tool_name) && !_allowed_this_conversation.count(tool_name)) {
    if (!_confirmer) {
      _deliver(number, failed("The user declined"));
      return;
    }
    {
      std::lock_guard<std::mutex> hold(_lock);
      if (number != _call_number || _released) return;  // timed out meanwhile
      // Set under the same lock as the test above, so a cancel cannot fall between the two. From
      // here the worker waits without a deadline.
      _asking = true;
    }
    // Stored before the confirmer is called, which may answer before it returns;
    // answer_confirmation ignores an answer when no question is stored.
    _question = Question{number, tool_name, arguments};
    _confirmer(tool_name, arguments);
    return;
  }
  _run_tool(number, tool_name, arguments);
}

// Without an open question nothing happens, so a second answer has no effect.
void AIOrchestrator::answer_confirmation(Consent consent) {
  if (!_question) return;
  const Question question = std::move(*_question);
  // Cleared before anything else runs, so an answer arriving from within this one finds no
  // question.
  _question.reset();
  {
    std::lock_guard<std::mutex> hold(_lock);
    _asking = false;
    // The time spent asking does not count: the tool gets its full wait from the answer on.
    _deadline = std::chrono::steady_clock::now() + std::chrono::seconds(_tool_wait);
    // A refusal is the call's result in the same step, so a worker that a
    // cancel wakes finds it rather than the time-out result.
    if (consent == Consent::Deny && question.number == _call_number) _call_result = failed("The user declined");
  }
  _handed_back.notify_all();
  if (consent == Consent::Deny) return;
  if (consent == Consent::ForConversation) _allowed_this_conversation.insert(question.tool_name);
  // The answer may come inside another call's event pump: the tool waits its turn.
  _calls.push([this, question] {
    // Asked again because a cancel may arrive between the answer and this call's turn.
    if (_still_wanted(question.number)) _run_tool(question.number, question.tool_name, question.arguments);
  });
}

// Returns without waiting for the tool; the callback delivers the result under the call's number.
void AIOrchestrator::_run_tool(unsigned long long number, const std::string& tool_name,
                               const ordered_json& arguments) {
  if (_tool_hook) _tool_hook(tool_name);
  // A compile or run answers when it ends, and holds back no other call
  // meanwhile (nor a Stop from elsewhere).
  try {
    // build_graph takes its whole input as one argument, so {"a": 1} is passed as {"spec": {"a":
    // 1}}.
    _graph_api->call_async(tool_name, tool_name == "build_graph" ? ordered_json{{"spec", arguments}} : arguments,
                           [this, number](const ordered_json& result) { _deliver(number, sanitize_response(result)); });
  } catch (const std::exception& error) {
    // A throw must be delivered as well, or the worker would sleep until the deadline.
    _deliver(number, failed(sanitize_error(error.what())));
  }
}

// Emits the text or error first and conversation_done last, for every worker. The worker is
// compared so that a late signal from an earlier one does not reset the release flag of its
// successor.
void AIOrchestrator::_on_worker_finished(_WorkerThread* worker, const QString& text, bool is_error) {
  if (is_error) Q_EMIT error_occurred(text);
  else if (!text.isEmpty()) Q_EMIT response_text(text);
  Q_EMIT conversation_done();
  if (_worker == worker) {
    std::lock_guard<std::mutex> hold(_lock);
    _released = false;
  }
}

}  // namespace quorvel::ai
