/*
 * Speaks the OpenAI chat completions API for the shared send_message flow. This layout differs
 * most from the neutral one: the prompt is a message, calls hang on the assistant message with
 * their arguments as JSON text, and each result is a separate message. to_chat_messages unfolds
 * the mended history into that form, and parse_response reads the first choice back, marking calls
 * whose arguments cannot be used.
 */
#include "ai/providers/openai_provider.h"

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

namespace quorvel::ai {

namespace {

// The mended history as chat messages: tool calls travel in the assistant
// message's own list, each result is a message of its own.
ordered_json to_chat_messages(const ordered_json& messages, const std::string& system_prompt) {
  // The prompt always comes first, as a message of its own, even when it is empty.
  ordered_json out = ordered_json::array({{{"role", "system"}, {"content", system_prompt}}});
  for (const ordered_json& message : messages) {
    const std::string role = message.at("role").get<std::string>();
    const ordered_json& content = message.at("content");
    if (content.is_string()) {
      out.push_back({{"role", role}, {"content", content}});
      continue;
    }
    // The blocks are sorted into three lists first, because text, calls and results end up in
    // different places whatever their order in the message.
    std::vector<std::string> texts;
    ordered_json calls = ordered_json::array();
    ordered_json results = ordered_json::array();
    for (const ordered_json& block : content) {
      const std::string type = block.value("type", "");
      if (type == "text") {
        texts.push_back(block.at("text").get<std::string>());
      } else if (type == "tool_use") {
        // The arguments travel as text: the input {"city": "Oslo"} is sent as a string holding
        // that JSON. parse_response undoes this for the calls it receives.
        calls.push_back({{"id", block.at("id")},
                         {"type", "function"},
                         {"function", {{"name", block.at("name")}, {"arguments", dump_json(block.at("input"))}}}});
      } else if (type == "tool_result") {
        results.push_back({{"role", "tool"},
                           {"tool_call_id", block.at("tool_use_id")},
                           {"content", tool_result_text(block.value("content", ordered_json("")))}});
      }
    }
    if (role == "assistant") {
      // A turn with calls and no text gets a null content rather than an empty string.
      ordered_json assistant = {{"role", "assistant"},
                                {"content", texts.empty() ? ordered_json() : ordered_json(join_lines(texts))}};
      if (!calls.empty()) assistant["tool_calls"] = calls;
      out.push_back(std::move(assistant));
    } else {
      // The service wants the tool messages directly after the assistant message that made the
      // calls, so the user's text has to follow them. A user message with two results and one text
      // becomes three messages.
      for (ordered_json& result : results) out.push_back(std::move(result));
      if (!texts.empty()) out.push_back({{"role", "user"}, {"content", join_lines(texts)}});
    }
  }
  return out;
}

}  // namespace

OpenAIProvider::OpenAIProvider(std::string api_key, std::string model, std::optional<ProviderSettings> settings)
    : AIProvider(std::move(api_key), model.empty() ? DEFAULT_MODEL : std::move(model),
                 settings ? *settings : read_provider_settings(SETTINGS_NAME, DEFAULT_BASE_URL)) {}

// Each definition is nested under "function". The list may come out empty, and build_request then
// leaves it out.
ordered_json OpenAIProvider::format_tools(const std::vector<ordered_json>& tools) const {
  ordered_json out = ordered_json::array();
  for (const ordered_json& tool : tools) {
    out.push_back({{"type", "function"},
                   {"function",
                    {{"name", tool_part(tool, "name")},
                     {"description", tool_part(tool, "description")},
                     {"parameters", tool_part(tool, "parameters")}}}});
  }
  return out;
}

HttpRequest OpenAIProvider::build_request(const ordered_json& messages, const std::string& system_prompt,
                                          const ordered_json& tools, std::optional<int> max_tokens) const {
  ordered_json body = {{"model", _model}, {"messages", to_chat_messages(messages, system_prompt)}};
  // The service refuses an empty tool list, and the tool settings without one.
  if (!tools.empty()) {
    // Turning parallel calls off asks for one call at a time; parse_response still reads a list
    // and accepts several.
    body["tools"] = tools;
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = false;
  }
  body["max_tokens"] = max_tokens.value_or(4096);
  HttpRequest request;
  request.method = "POST";
  request.url = url("/chat/completions");
  request.headers = {{"content-type", "application/json"}, {"authorization", "Bearer " + _api_key}};
  request.body = dump_json(body);
  return request;
}

// Only the first choice is read. A reply without a usable choice or message returns early with no
// text, no calls and no stop reason, but with the raw document.
AIResponse OpenAIProvider::parse_response(const ordered_json& raw) const {
  AIResponse response;
  response.raw_response = raw;
  const ordered_json choices = raw.value("choices", ordered_json::array());
  if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return response;
  const ordered_json& choice = choices[0];
  const ordered_json message = choice.value("message", ordered_json::object());
  if (!message.is_object()) return response;
  const ordered_json content = message.value("content", ordered_json());
  // The content is null when the model only calls tools, and the text then stays empty.
  if (content.is_string()) response.text = content.get<std::string>();
  const ordered_json tool_calls = message.value("tool_calls", ordered_json::array());
  for (const ordered_json& entry : tool_calls.is_array() ? tool_calls : ordered_json::array()) {
    if (!entry.is_object() || !entry.contains("function") || !entry["function"].is_object()) continue;
    const ordered_json& function = entry["function"];
    ToolCall call;
    // The service's id is kept where there is one, because the result goes back under it as
    // tool_call_id.
    call.id = entry.contains("id") && entry["id"].is_string() ? entry["id"].get<std::string>() : make_call_id("call_");
    // Tested for a string before it is read as one, since a null would throw and cost the whole
    // reply. A call without a name is kept with an empty one.
    call.name = function.value("name", ordered_json("")).is_string() ? function.value("name", "") : "";
    // Normally JSON text, but an object is accepted as it is, and absent arguments count as an
    // empty object.
    ordered_json arguments = function.value("arguments", ordered_json::object());
    if (arguments.is_string()) {
      // One unreadable call fails alone; the reply's other calls still run.
      if (auto parsed = try_parse_ordered_json(arguments.get<std::string>()))
        arguments = std::move(*parsed);
      else
        call.argument_error = "arguments were not valid JSON";
    }
    // Catches text that parses but is no object: "[1]" ends here, while "{1" has already failed
    // above. The first error is kept.
    if (!call.argument_error && !arguments.is_object()) call.argument_error = "arguments were not a JSON object";
    // With an error set the arguments are an empty object, so no half-read value reaches the
    // caller.
    call.arguments = call.argument_error ? ordered_json::object() : arguments;
    response.tool_calls.push_back(std::move(call));
  }
  const ordered_json finish = choice.value("finish_reason", ordered_json(""));
  // Calls give "tool_use", the same word the other adapters use, whatever the service reports.
  // Without calls its own word is passed on, such as "stop".
  response.stop_reason = response.has_tool_calls() ? "tool_use" : (finish.is_string() ? finish.get<std::string>() : "");
  return response;
}

}  // namespace quorvel::ai
