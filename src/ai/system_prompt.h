#pragma once
// The assistant's system prompt: a fixed preamble, the optional context
// documents graph_rules.md and design_patterns.md of Quorvel/ai/context, and
// the node catalogue text. Compact mode is the short preamble alone.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::ai {

extern const char* const _PREAMBLE;
extern const char* const _COMPACT_PREAMBLE;

// The context folder; `context_dir` replaces it (tests).
std::string build_system_prompt(const std::string& node_catalog_summary = "", bool compact = false,
                                const std::optional<std::filesystem::path>& context_dir = std::nullopt);

}  // namespace quorvel::ai
