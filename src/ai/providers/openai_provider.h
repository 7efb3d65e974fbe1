#pragma once
// The OpenAI adapter of the provider interface (ai_provider.h).

#include "ai/providers/ai_provider.h"

namespace quorvel::ai {

class OpenAIProvider : public AIProvider {
 public:
  static constexpr const char* DEFAULT_MODEL = "gpt-4o";
  static constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";
  static constexpr const char* SETTINGS_NAME = "openai";

  // An empty model selects DEFAULT_MODEL; without settings they are read
  // from app_config.
  OpenAIProvider(std::string api_key, std::string model = "",
               std::optional<ProviderSettings> settings = std::nullopt);

  ordered_json format_tools(const std::vector<ordered_json>& tools) const override;
  AIResponse parse_response(const ordered_json& raw_response) const override;
  std::string service() const override { return "OpenAI"; }

 protected:
  HttpRequest build_request(const ordered_json& messages, const std::string& system_prompt,
                            const ordered_json& tools, std::optional<int> max_tokens) const override;
};

}  // namespace quorvel::ai
