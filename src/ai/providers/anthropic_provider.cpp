/*
 * Speaks the Anthropic Messages API for the shared send_message flow. Because the neutral history
 * already has this service's layout, build_request only wraps it with the model, the prompt and
 * the converted tools. parse_response turns the reply's content blocks into text and tool calls.
 */
#include "ai/providers/anthropic_provider.h"

#include "foundation/json_writer.h"

namespace quorvel::ai {

// An empty model name selects the default. The configuration is read only when the caller passes
// no settings.
AnthropicProvider::AnthropicProvider(std::string api_key, std::string model, std::optional<ProviderSettings> settings)
    : AIProvider(std::move(api_key), model.empty() ? DEFAULT_MODEL : std::move(model),
                 settings ? *settings : read_provider_settings(SETTINGS_NAME, DEFAULT_BASE_URL)) {}

// Only the schema's key changes, from "parameters" to "input_schema". A missing part throws from
// tool_part.
ordered_json AnthropicProvider::format_tools(const std::vector<ordered_json>& tools) const {
  ordered_json out = ordered_json::array();
  for (const ordered_json& tool : tools) {
    out.push_back({{"name", tool_part(tool, "name")},
                   {"description", tool_part(tool, "description")},
                   {"input_schema", tool_part(tool, "parameters")}});
  }
  return out;
}

HttpRequest AnthropicProvider::build_request(const ordered_json& messages, const std::string& system_prompt,
                                             const ordered_json& tools, std::optional<int> max_tokens) const {
  // The neutral history is this service's own layout: it goes as it is.
  const ordered_json body = {{"model", _model},
                             {"max_tokens", max_tokens.value_or(4096)},
                             {"system", system_prompt},
                             {"messages", messages},
                             {"tools", tools}};
  // The service requires max_tokens in each request, hence the 4096 above when the caller sets
  // none.
  HttpRequest request;
  request.method = "POST";
  request.url = url("/v1/messages");
  request.headers = {{"content-type", "application/json"},
                     {"anthropic-version", "2023-06-01"},
                     {"x-api-key", _api_key}};
  request.body = dump_json(body);
  return request;
}

AIResponse AnthropicProvider::parse_response(const ordered_json& raw) const {
  AIResponse response;
  response.raw_response = raw;
  // The type is tested first because reading a null as a string would throw; a null or missing
  // stop reason becomes an empty one.
  response.stop_reason = raw.value("stop_reason", ordered_json("")).is_string() ? raw.value("stop_reason", "") : "";
  const ordered_json content = raw.value("content", ordered_json::array());
  // The raw reply is already stored, so the caller still gets it when there is no content to read.
  if (!content.is_array()) return response;
  std::vector<std::string> texts;
  for (const ordered_json& block : content) {
    if (!block.is_object()) continue;
    const std::string type = block.value("type", ordered_json("")).is_string() ? block.value("type", "") : "";
    if (type == "text" && block.contains("text") && block["text"].is_string()) {
      texts.push_back(block["text"].get<std::string>());
    } else if (type == "tool_use" && block.contains("name") && block["name"].is_string()) {
      ToolCall call;
      // A call without a usable id gets its own, since its result can be paired only by id.
      call.id = block.contains("id") && block["id"].is_string() ? block["id"].get<std::string>() : make_call_id("toolu_");
      call.name = block["name"].get<std::string>();
      const ordered_json input = block.value("input", ordered_json::object());
      call.arguments = input.is_object() ? input : ordered_json::object();
      response.tool_calls.push_back(std::move(call));
    }
  }
  response.text = join_lines(texts);
  return response;
}

}  // namespace quorvel::ai
