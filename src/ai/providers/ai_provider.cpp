/*
 * Runs one turn against a model service and keeps the history in a shape the service accepts.
 * send_message has the adapter convert the tools, mends a copy of the history, lets the adapter
 * build the request, sends it, and hands the parsed reply to the adapter's parse_response.
 * Failures of the JSON handling, the transport or the service leave it as ProviderError. The one
 * piece of state shared between threads is the cancel flag in _running, which cancel and
 * send_message touch under _running_lock.
 */
#include "ai/providers/ai_provider.h"

#include <cstdio>
#include <random>
#include <set>

#include "foundation/data_manager.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/sanitizer.h"

namespace quorvel::ai {

namespace {

const char* const NOT_CARRIED_OUT = "The tool call was not carried out";

// A tool-result entry of any adapter's form, as a neutral entry (its
// tool_use_id still the id it was written with), or null.
ordered_json as_neutral_result(const ordered_json& entry) {
  // value() throws on anything but an object, so stray strings and numbers in a content list must
  // be turned away first.
  if (!entry.is_object()) return nullptr;
  auto text_of = [](const ordered_json& value) {
    return value.is_string() ? value : ordered_json(dump_json(value));
  };
  // String and list contents are kept as they are, since tool_result_text reads both. Any other
  // content becomes its JSON text, and an absent one the text of an empty object.
  if (entry.value("type", "") == "tool_result" && entry.contains("tool_use_id")) {
    ordered_json out = {{"type", "tool_result"},
                        {"tool_use_id", entry.at("tool_use_id")},
                        {"content", entry.contains("content") && (entry["content"].is_string() || entry["content"].is_array())
                                        ? entry["content"]
                                        : text_of(entry.value("content", ordered_json::object()))}};
    if (entry.value("is_error", false)) out["is_error"] = true;
    return out;
  }
  // This form has no call id, so the function name stands in for it; results_for tries the name as
  // well as the id when it looks for a match.
  if (entry.contains("function_response") && entry["function_response"].is_object()) {
    const ordered_json& fr = entry["function_response"];
    return {{"type", "tool_result"},
            {"tool_use_id", fr.value("name", ordered_json(""))},
            {"content", dump_json(fr.value("response", ordered_json::object()))}};
  }
  if (entry.value("role", "") == "tool" && entry.contains("tool_call_id")) {
    return {{"type", "tool_result"},
            {"tool_use_id", entry.at("tool_call_id")},
            {"content", text_of(entry.value("content", ordered_json("")))}};
  }
  return nullptr;
}

bool is_user_text_block(const ordered_json& block) {
  return block.is_object() && block.value("type", "") == "text" && block.contains("text") &&
         block["text"].is_string() && !block["text"].get<std::string>().empty();
}

// A call of the latest assistant turn that still waits for its result. Two ids are kept because a
// result is found by the old one but must be sent with the new one.
struct PendingCall {
  std::string id;        // as the mended turn carries it
  std::string given_id;  // as the history carried it (Google's old form: the function name)
  std::string name;
};

// Builds one result per pending call, in call order, and empties pending. Each result is used at
// most once: two calls of "lookup" with two results both filed under "lookup" take the first and
// the second in turn. Results that match no call are dropped.
ordered_json results_for(std::vector<PendingCall>& pending, std::vector<ordered_json> results) {
  ordered_json out = ordered_json::array();
  std::vector<bool> used(results.size(), false);
  for (const PendingCall& call : pending) {
    ordered_json answer;
    // The id is tried over all results before the name, so an exact match wins over one that
    // merely shares the function.
    for (const std::string& wanted : {call.given_id, call.name}) {
      for (size_t i = 0; i < results.size() && answer.is_null(); ++i) {
        if (!used[i] && results[i]["tool_use_id"] == wanted) {
          used[i] = true;
          answer = results[i];
        }
      }
      if (!answer.is_null()) break;
    }
    // A call without an answer gets a failed result, because services refuse a history in which a
    // tool call stays open.
    if (answer.is_null()) {
      answer = neutral_tool_result(call.id, {{"success", false}, {"error", NOT_CARRIED_OUT}});
    }
    // The result may have been found by name or by a replaced id, so it is rewritten to the id the
    // mended assistant turn carries.
    answer["tool_use_id"] = call.id;
    out.push_back(std::move(answer));
  }
  pending.clear();
  return out;
}

// Finds the service's own words in an error body: {"error": {"message": "x"}}, {"error": "x"} and
// {"message": "x"} all give x. A body that is not JSON, or a value that is not a string, gives an
// empty text, and the caller then adds nothing.
std::string service_message(const std::string& body) {
  const ordered_json doc = try_parse_ordered_json(body).value_or(ordered_json());
  const ordered_json* found = nullptr;
  if (doc.is_object() && doc.contains("error")) {
    const ordered_json& error = doc["error"];
    if (error.is_object() && error.contains("message")) found = &error["message"];
    else found = &error;
  } else if (doc.is_object() && doc.contains("message")) {
    found = &doc["message"];
  }
  std::string text = found && found->is_string() ? found->get<std::string>() : std::string();
  // Keeps the first 300 bytes, so a message of 450 bytes ends up as 303 with the dots.
  if (text.size() > 300) text = text.substr(0, 300) + "...";
  return text;
}

}  // namespace

// Starts from the defaults and overrides a value only when the configuration holds a usable one,
// so a wrong type is passed over rather than reported. The reply cap is not read here and keeps
// the default of ProviderSettings.
ProviderSettings read_provider_settings(const std::string& provider, const std::string& default_base_url) {
  ProviderSettings settings;
  settings.base_url = default_base_url;
  const DataDocument config = DataManager::get_data(data_keys::APP_CONFIG);
  const ordered_json assistant = config->value("assistant", ordered_json::object());
  if (!assistant.is_object()) return settings;
  const ordered_json timeout = assistant.value("timeout_seconds", ordered_json());
  // Fractions of a second survive: 2.5 becomes 2500 ms. Zero, negative and non-numeric values
  // leave the default in place.
  if (timeout.is_number() && timeout.get<double>() > 0)
    settings.timeout = std::chrono::milliseconds(static_cast<long long>(timeout.get<double>() * 1000));
  const ordered_json providers = assistant.value("providers", ordered_json::object());
  if (providers.is_object() && providers.contains(provider) && providers[provider].is_object()) {
    const ordered_json base = providers[provider].value("base_url", ordered_json());
    if (base.is_string() && !base.get<std::string>().empty()) settings.base_url = base.get<std::string>();
  }
  while (!settings.base_url.empty() && settings.base_url.back() == '/') settings.base_url.pop_back();
  return settings;
}

// The content is JSON text, not a nested object; the Google adapter parses it back into an object
// when it builds a function response.
ordered_json neutral_tool_result(const std::string& tool_call_id, const ordered_json& result) {
  return {{"type", "tool_result"}, {"tool_use_id", tool_call_id}, {"content", dump_json(result)}};
}

std::string make_call_id(const std::string& prefix) {
  // The generator and the counter are shared by all providers in the process, so both are used
  // only under the lock.
  static std::mutex lock;
  static std::mt19937_64 engine{std::random_device{}()};
  static unsigned long long counter = 0;
  std::lock_guard<std::mutex> hold(lock);
  char text[40];
  // Sixteen hex digits of random value, then the low 16 bits of the counter as four more: the
  // first call ends in 0001, and the 65536th wraps to 0000. The 20 digits and the terminator fit
  // well within the buffer.
  std::snprintf(text, sizeof text, "%016llx%04llx", static_cast<unsigned long long>(engine()), ++counter & 0xffff);
  return prefix + text;
}

std::string join_lines(const std::vector<std::string>& pieces) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) text += (i ? "\n" : "") + pieces[i];
  return text;
}

// Blocks without a string "text" are skipped, and content that is neither a string nor a list
// gives an empty text.
std::string tool_result_text(const ordered_json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::vector<std::string> pieces;
  if (content.is_array()) {
    for (const ordered_json& block : content)
      if (block.is_object() && block.contains("text") && block["text"].is_string())
        pieces.push_back(block["text"].get<std::string>());
  }
  return join_lines(pieces);
}

// Walks the messages once, with pending carrying the calls of an assistant turn to whatever
// follows it. If a turn calls A and B and the next user message answers only A, that message comes
// out with A's result and a failed one for B. The input is left untouched.
ordered_json mend_history(const ordered_json& messages) {
  ordered_json out = ordered_json::array();
  if (!messages.is_array()) return out;
  std::vector<PendingCall> pending;
  bool started = false;
  // Used when no user message follows the calls, that is, before another assistant turn and at the
  // end. It adds a user message of failed results; results_for empties pending, so the calls are
  // not answered twice.
  auto close_turn = [&] {
    if (!pending.empty()) out.push_back({{"role", "user"}, {"content", results_for(pending, {})}});
  };
  for (const ordered_json& message : messages) {
    if (!message.is_object()) continue;
    const std::string role = message.value("role", "");
    const ordered_json content = message.value("content", ordered_json());
    if (role == "user" || role == "tool") {
      std::vector<ordered_json> results;
      ordered_json others = ordered_json::array();
      bool has_text = false;
      if (role == "tool") {
        if (ordered_json result = as_neutral_result(message); !result.is_null()) results.push_back(result);
      } else if (content.is_string()) {
        has_text = !content.get<std::string>().empty();
        if (has_text) others.push_back({{"type", "text"}, {"text", content}});
      } else if (content.is_array()) {
        for (const ordered_json& entry : content) {
          if (ordered_json result = as_neutral_result(entry); !result.is_null()) {
            results.push_back(result);
          } else if (is_user_text_block(entry)) {
            has_text = true;
            others.push_back(entry);
          }
        }
      }
      // Until the first user text nothing is kept. A message with results alone is dropped here
      // too, because the calls it answers were left out as well.
      if (!started && !has_text) continue;
      started = true;
      // Results go before the text, as the Anthropic API requires of the message after a tool
      // call. With nothing pending, the results found in this message answer no call and are
      // dropped.
      ordered_json blocks = pending.empty() ? ordered_json::array() : results_for(pending, results);
      for (const ordered_json& block : others) blocks.push_back(block);
      if (blocks.empty()) continue;
      // Plain text stays a plain string unless results were put before it. "ok" after one pending
      // call becomes two blocks, the result and then the text.
      if (content.is_string() && blocks.size() == 1 && blocks[0].value("type", "") == "text") {
        out.push_back({{"role", "user"}, {"content", content}});
      } else {
        out.push_back({{"role", "user"}, {"content", blocks}});
      }
    } else if (role == "assistant") {
      // Must run before this turn adds its own calls, or the old and the new ones would be
      // answered together. Before the history has started pending is empty, so it adds nothing.
      close_turn();
      if (!started) continue;
      if (content.is_string()) {
        if (!content.get<std::string>().empty()) out.push_back({{"role", "assistant"}, {"content", content}});
        continue;
      }
      if (!content.is_array()) continue;
      ordered_json blocks = ordered_json::array();
      // Ids need to differ only within this turn, since pending is emptied before the next one.
      std::set<std::string> ids;
      for (const ordered_json& block : content) {
        if (!block.is_object()) continue;
        const std::string type = block.value("type", "");
        if (is_user_text_block(block)) {
          blocks.push_back({{"type", "text"}, {"text", block["text"]}});
        } else if (type == "tool_use" && block.contains("name") && block["name"].is_string()) {
          PendingCall call;
          call.name = block["name"].get<std::string>();
          call.given_id = block.contains("id") && block["id"].is_string() ? block["id"].get<std::string>() : "";
          // A missing, empty or repeated id is replaced by one of our own. given_id keeps the old
          // value: if two calls both came as "lookup", the second gets a new id and still finds
          // its result under "lookup".
          call.id = call.given_id.empty() || ids.count(call.given_id) ? make_call_id("call_") : call.given_id;
          ids.insert(call.id);
          const ordered_json input = block.value("input", ordered_json::object());
          // The block is rebuilt from these four keys, so extra ones are not sent on, and an input
          // that is not an object becomes an empty one.
          blocks.push_back({{"type", "tool_use"},
                            {"id", call.id},
                            {"name", call.name},
                            {"input", input.is_object() ? input : ordered_json::object()}});
          pending.push_back(call);
        }
      }
      // A pending call has always put a block here, so a turn that is left out leaves no calls
      // behind to answer.
      if (!blocks.empty()) out.push_back({{"role", "assistant"}, {"content", blocks}});
    }
  }
  // Answers the calls of a final assistant turn, so the history does not end on open calls.
  close_turn();
  return out;
}

AIProvider::AIProvider(std::string api_key, std::string model, ProviderSettings settings)
    : _api_key(std::move(api_key)), _model(std::move(model)), _settings(std::move(settings)) {}

AIProvider::~AIProvider() = default;

ordered_json AIProvider::format_tool_result(const std::string& tool_call_id, const ordered_json& result) const {
  return neutral_tool_result(tool_call_id, result);
}

// Plain concatenation: the path brings its own leading slash.
std::string AIProvider::url(const std::string& path) const { return _settings.base_url + path; }

// Returns a reference into the tool, valid only as long as the tool is. The ProviderError passes
// through send_message unchanged, as the handler there catches JSON exceptions only.
const ordered_json& AIProvider::tool_part(const ordered_json& tool, const char* key) {
  if (!tool.is_object() || !tool.contains(key)) {
    const std::string name = tool.is_object() && tool.contains("name") && tool["name"].is_string()
                                 ? "'" + tool["name"].get<std::string>() + "'"
                                 : std::string("without a name");
    throw ProviderError("Tool " + name + " missing '" + key + "'");
  }
  return tool.at(key);
}

// Raises the flag that the running request also holds. A call while nothing runs leaves no trace,
// because the next request gets a fresh flag.
void AIProvider::cancel() {
  std::lock_guard<std::mutex> hold(_running_lock);
  if (_running) _running->store(true);
}

std::string AIProvider::error_text(const std::string& text) const {
  std::string out = text;
  // An empty key would be found at every position, and the loop would go on inserting the
  // placeholder without end.
  if (!_api_key.empty()) {
    for (size_t at = out.find(_api_key); at != std::string::npos; at = out.find(_api_key, at))
      out.replace(at, _api_key.size(), "<key>");
  }
  return sanitize_error(out);
}

// Refused keys and rate limits get fixed texts. Other statuses add the service's words, as in
// "Google request failed (HTTP 503): busy", and go through error_text because the body is outside
// text that could repeat the key.
void AIProvider::fail_for_status(const HttpReply& reply) const {
  if (reply.status == 401 || reply.status == 403) throw ProviderError(error_text(service() + " refused the API key"));
  if (reply.status == 429) throw ProviderError(error_text(service() + " rate limit reached"));
  std::string text = service() + " request failed (HTTP " + std::to_string(reply.status) + ")";
  const std::string message = service_message(reply.body);
  if (!message.empty()) text += ": " + message;
  throw ProviderError(error_text(text));
}

AIResponse AIProvider::send_message(const ordered_json& messages, const std::string& system_prompt,
                                    const std::vector<ordered_json>& tools, std::optional<int> max_tokens) {
  ordered_json converted_tools;
  HttpRequest request;
  // A history or tool list of unexpected shape makes the JSON library throw; it is reported as a
  // failed request before anything is sent.
  try {
    converted_tools = format_tools(tools);
    request = build_request(mend_history(messages), system_prompt, converted_tools, max_tokens);
  } catch (const ordered_json::exception& error) {
    throw ProviderError(error_text(service() + " request not sent: " + error.what()));
  }
  // Set after build_request, so these limits hold whatever the adapter put in the request.
  request.timeout = _settings.timeout;
  request.max_reply_bytes = _settings.max_reply_bytes;
  // A new flag for each request, so an earlier cancel cannot stop a later one. It is shared
  // because cancel may reach it from another thread.
  auto token = std::make_shared<std::atomic<bool>>(false);
  request.cancel = token;
  {
    std::lock_guard<std::mutex> hold(_running_lock);
    _running = token;
  }
  // Clears _running on every way out, exceptions included. Without it, cancel would keep setting
  // the flag of a finished request.
  struct Done {
    AIProvider* self;
    ~Done() {
      std::lock_guard<std::mutex> hold(self->_running_lock);
      self->_running.reset();
    }
  } done{this};
  HttpReply reply;
  try {
    reply = _session.send(request);
  } catch (const RequestError& error) {
    // The first three texts are made from our own values only. The last one carries the
    // transport's message, so it goes through error_text.
    switch (error.kind()) {
      case RequestErrorKind::Cancelled:
        throw ProviderError(service() + " request cancelled");
      case RequestErrorKind::Timeout:
        throw ProviderError(service() + " did not answer within " +
                            std::to_string(_settings.timeout.count() / 1000) + " s");
      case RequestErrorKind::TooLarge:
        // The shift divides by 1048576: the default cap of 8388608 bytes reads as 8 MiB.
        throw ProviderError(service() + " reply is larger than " +
                            std::to_string(_settings.max_reply_bytes >> 20) + " MiB");
      default:
        throw ProviderError(error_text(service() + " could not be reached: " + error.what()));
    }
  }
  // Checked before parsing, since an error body need not be JSON. A body that cannot be parsed
  // becomes null below and fails the object test.
  if (reply.status >= 400) fail_for_status(reply);
  const ordered_json document = try_parse_ordered_json(reply.body).value_or(ordered_json());
  if (!document.is_object()) throw ProviderError("Unexpected reply from " + service());
  // The adapters may read fields of the wrong type; the JSON exception this raises becomes the
  // same error as a reply that is no object.
  try {
    return parse_response(document);
  } catch (const ordered_json::exception&) {
    throw ProviderError("Unexpected reply from " + service());
  }
}

}  // namespace quorvel::ai
