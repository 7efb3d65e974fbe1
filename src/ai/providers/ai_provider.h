#pragma once
// One model service behind one interface. The conversation history is the
// provider-neutral list of {role, content} messages in the Anthropic
// Messages layout; every adapter mends a copy of it before each request (so
// every tool result answers a call of the turn just before it) and converts
// that copy into its service's form. Tool results are written in the neutral
// form whichever adapter runs, so a history survives a change of provider.
//
// Requests go over HTTPS to each service's documented JSON API. The base
// address, the time-out and the reply cap come from the settings
// (app_config -> assistant), so tests point the adapters at local fakes.
// The API key is sent only in the header the service expects; it never
// appears in an address, an error text, a printed line or the history.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/http_session.h"

namespace quorvel::ai {

using ordered_json = nlohmann::ordered_json;

struct ToolCall {
  std::string id;
  std::string name;
  ordered_json arguments = ordered_json::object();
  // Set when the model's arguments could not be read: the call is not run and
  // this text is its failed result, so the reply's other calls still count.
  std::optional<std::string> argument_error;
};

struct AIResponse {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::string stop_reason;
  ordered_json raw_response;
  bool has_tool_calls() const { return !tool_calls.empty(); }
};

// A failed request. The text names the service, and the HTTP status and the
// service's own message where there are any; it has passed the sanitizer.
class ProviderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ProviderSettings {
  std::string base_url;
  std::chrono::milliseconds timeout{60000};  // to connect, and for each wait for data
  size_t max_reply_bytes = 8u << 20;
};

// The settings of `provider` ("anthropic", "google", "openai"):
// app_config.assistant.providers.<provider>.base_url (else `default_base_url`),
// app_config.assistant.timeout_seconds (else 60).
ProviderSettings read_provider_settings(const std::string& provider, const std::string& default_base_url);

// The neutral tool-result entry: {type "tool_result", tool_use_id, content: the
// result map as one-line JSON text}.
ordered_json neutral_tool_result(const std::string& tool_call_id, const ordered_json& result);

// The history as a service accepts it, in the neutral form: tool results of
// the other adapters' forms are turned into neutral entries; messages before
// the first user text are left out; every tool-use block of an assistant turn
// gets its result in the user message right after it (a failed "not carried
// out" result where there is none); results that answer no call of the turn
// before them, and messages that end up empty, are left out.
ordered_json mend_history(const ordered_json& messages);

// A call id of our own, unique within the process (and so the conversation).
std::string make_call_id(const std::string& prefix);

// The pieces with one line feed between each two.
std::string join_lines(const std::vector<std::string>& pieces);

// The text of a neutral tool result's content (a text, or a list of text blocks).
std::string tool_result_text(const ordered_json& content);

class AIProvider {
 public:
  AIProvider(std::string api_key, std::string model, ProviderSettings settings);
  virtual ~AIProvider();
  AIProvider(const AIProvider&) = delete;
  AIProvider& operator=(const AIProvider&) = delete;

  // One blocking request with the mended history, the system prompt and the
  // converted tools. Throws ProviderError.
  AIResponse send_message(const ordered_json& messages, const std::string& system_prompt,
                          const std::vector<ordered_json>& tools, std::optional<int> max_tokens = std::nullopt);
  // The neutral tool definitions in the service's form, in the same order.
  // A definition without name, description or parameters throws.
  virtual ordered_json format_tools(const std::vector<ordered_json>& tools) const = 0;
  // The service's reply (a parsed JSON document) as an AIResponse.
  virtual AIResponse parse_response(const ordered_json& raw_response) const = 0;
  // The neutral entry, for every adapter.
  ordered_json format_tool_result(const std::string& tool_call_id, const ordered_json& result) const;

  // Aborts the request that is running, from any thread; nothing when none is.
  void cancel();

  // "Anthropic", "Google", "OpenAI": the name error texts use.
  virtual std::string service() const = 0;
  const std::string& model() const { return _model; }
  const ProviderSettings& settings() const { return _settings; }

 protected:
  // The request of one turn, its body a JSON document; the adapter adds its
  // key header. The history is already mended.
  virtual HttpRequest build_request(const ordered_json& messages, const std::string& system_prompt,
                                    const ordered_json& tools, std::optional<int> max_tokens) const = 0;
  std::string url(const std::string& path) const;
  // The entry `key` of a neutral tool definition; a missing one throws.
  static const ordered_json& tool_part(const ordered_json& tool, const char* key);

  std::string _api_key;
  std::string _model;
  ProviderSettings _settings;

 private:
  std::string error_text(const std::string& text) const;
  [[noreturn]] void fail_for_status(const HttpReply& reply) const;

  HttpSession _session;
  std::mutex _running_lock;
  std::shared_ptr<std::atomic<bool>> _running;
};

}  // namespace quorvel::ai
