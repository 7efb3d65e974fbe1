/*
 * Speaks Google's generateContent API for the shared send_message flow. Requests turn the mended
 * history into contents made of parts, where a function result is named after its function, so
 * to_contents has to translate ids back into names. Replies go the other way: parse_response gives
 * each function call an id of our own, which the neutral history then uses to pair call and
 * result.
 */
#include "ai/providers/google_provider.h"

#include <map>

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

namespace quorvel::ai {

namespace {

// A tool result as the service's function response: the result map itself
// when its text is one, else the text under "result".
ordered_json response_object(const ordered_json& content) {
  // The service takes an object as response. The text {"success": true} goes back in as that
  // object, while "done" becomes {"result": "done"} and "[1,2]", being a list, becomes {"result":
  // "[1,2]"}.
  const std::string text = tool_result_text(content);
  if (auto parsed = try_parse_ordered_json(text); parsed && parsed->is_object()) return std::move(*parsed);
  return {{"result", text}};
}

// The mended history as contents. A call goes by its function's name (the
// service sends no ids back), so a result is named after the call it answers.
ordered_json to_contents(const ordered_json& messages) {
  ordered_json contents = ordered_json::array();
  // Filled as the calls go by. This relies on the order mend_history keeps: a call stands in the
  // assistant turn just before its result, so its name is known by the time the result is reached.
  std::map<std::string, std::string> name_of;
  for (const ordered_json& message : messages) {
    const bool user = message.at("role") == "user";
    const ordered_json& content = message.at("content");
    ordered_json parts = ordered_json::array();
    if (content.is_string()) {
      parts.push_back({{"text", content}});
    } else {
      for (const ordered_json& block : content) {
        const std::string type = block.value("type", "");
        if (type == "text") {
          parts.push_back({{"text", block.at("text")}});
        } else if (type == "tool_use") {
          name_of[block.at("id").get<std::string>()] = block.at("name").get<std::string>();
          parts.push_back({{"functionCall", {{"name", block.at("name")}, {"args", block.at("input")}}}});
        } else if (type == "tool_result") {
          // In a mended history the id is found. Otherwise the id itself serves as the name, which
          // suits entries that were filed under the function name.
          const auto found = name_of.find(block.at("tool_use_id").get<std::string>());
          parts.push_back({{"functionResponse",
                            {{"name", found == name_of.end() ? block.at("tool_use_id").get<std::string>() : found->second},
                             {"response", response_object(block.value("content", ordered_json("")))}}}});
        }
      }
    }
    // Keeps parts from being empty when no block of the message was of a known type.
    if (parts.empty()) parts.push_back({{"text", ""}});
    // This service calls the assistant's side "model".
    contents.push_back({{"role", user ? "user" : "model"}, {"parts", parts}});
  }
  return contents;
}

}  // namespace

GoogleProvider::GoogleProvider(std::string api_key, std::string model, std::optional<ProviderSettings> settings)
    : AIProvider(std::move(api_key), model.empty() ? DEFAULT_MODEL : std::move(model),
                 settings ? *settings : read_provider_settings(SETTINGS_NAME, DEFAULT_BASE_URL)) {}

ordered_json GoogleProvider::format_tools(const std::vector<ordered_json>& tools) const {
  ordered_json out = ordered_json::array();
  for (const ordered_json& tool : tools) {
    ordered_json declaration = {{"name", tool_part(tool, "name")}, {"description", tool_part(tool, "description")}};
    // The service refuses an object schema without properties: a tool
    // without arguments declares none.
    const ordered_json& parameters = tool_part(tool, "parameters");
    // A missing "properties" counts as empty, so {"type": "object"} alone leaves "parameters" out.
    // Parameters that are not an object are passed on as they are.
    if (!(parameters.is_object() && parameters.value("properties", ordered_json::object()).empty()))
      declaration["parameters"] = parameters;
    out.push_back(std::move(declaration));
  }
  return out;
}

HttpRequest GoogleProvider::build_request(const ordered_json& messages, const std::string& system_prompt,
                                          const ordered_json& tools, std::optional<int>) const {
  ordered_json body = {{"contents", to_contents(messages)}};
  // The prompt has a field of its own outside the contents, and an empty one is left out.
  if (!system_prompt.empty()) body["systemInstruction"] = {{"parts", {{{"text", system_prompt}}}}};
  // All functions share one entry of the tools list, in the order format_tools gave them.
  body["tools"] = ordered_json::array({{{"functionDeclarations", tools}}});
  HttpRequest request;
  request.method = "POST";
  // The key goes in its header, never in the address.
  request.url = url("/v1beta/models/" + percent_encode(_model) + ":generateContent");
  request.headers = {{"content-type", "application/json"}, {"x-goog-api-key", _api_key}};
  request.body = dump_json(body);
  return request;
}

// Gathers text and calls over all parts of all candidates, in reply order. Entries of the wrong
// shape are skipped, so a reply without candidates gives an empty answer that still holds the raw
// document.
AIResponse GoogleProvider::parse_response(const ordered_json& raw) const {
  AIResponse response;
  response.raw_response = raw;
  std::vector<std::string> texts;
  const ordered_json candidates = raw.value("candidates", ordered_json::array());
  // A value that is not a list is treated as an empty one. The choice yields a temporary copy,
  // which the range loop keeps alive while its elements are in use.
  for (const ordered_json& candidate : candidates.is_array() ? candidates : ordered_json::array()) {
    if (!candidate.is_object() || !candidate.contains("content") || !candidate["content"].is_object()) continue;
    const ordered_json parts = candidate["content"].value("parts", ordered_json::array());
    for (const ordered_json& part : parts.is_array() ? parts : ordered_json::array()) {
      // Parts marked as thought are the model's reasoning, not its answer, so they stay out of the
      // text.
      if (!part.is_object() || part.value("thought", false)) continue;
      // Empty texts are passed over, as join_lines would turn them into blank lines; a function
      // call in the same part is then still read.
      if (part.contains("text") && part["text"].is_string() && !part["text"].get<std::string>().empty()) {
        texts.push_back(part["text"].get<std::string>());
      } else if (part.contains("functionCall") && part["functionCall"].is_object() &&
                 part["functionCall"].contains("name") && part["functionCall"]["name"].is_string()) {
        const ordered_json& function_call = part["functionCall"];
        ToolCall call;
        // The service's calls carry no id of their own: each gets one, so two
        // calls of one function still pair with their own results.
        call.id = make_call_id("call_");
        call.name = function_call["name"].get<std::string>();
        const ordered_json args = function_call.value("args", ordered_json::object());
        // Missing or malformed arguments become an empty object, so the call is still passed on.
        call.arguments = args.is_object() ? args : ordered_json::object();
        response.tool_calls.push_back(std::move(call));
      }
    }
  }
  response.text = join_lines(texts);
  // Derived from the calls, not read from the reply: any call gives "tool_use", anything else
  // "end_turn".
  response.stop_reason = response.has_tool_calls() ? "tool_use" : "end_turn";
  return response;
}

}  // namespace quorvel::ai
