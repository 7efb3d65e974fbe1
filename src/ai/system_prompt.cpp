/*
 * Assembles the text that instructs the model. The compact form returns a constant at once; the
 * full form collects sections in a fixed order (preamble, rules, patterns, node catalogue) and
 * joins them with a ruled separator. A section without a source is dropped before the join, so no
 * stray separator is left behind.
 */
#include "ai/system_prompt.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "foundation/constants.h"
#include "foundation/diagnostic_line.h"
#include "foundation/utf8.h"

namespace quorvel::ai {

// The tool names in this text (build_graph, search_nodes, interact_field and so on) have to match
// the definitions in tools.cpp, and nothing checks that they do: rename a tool in both places. The
// extern declaration in system_prompt.h gives this constant external linkage; without that
// include, a const at namespace scope would be private to this file.
const char* const _PREAMBLE =
    "You are Harvolinde's AI graph builder. You help users create, modify, and debug node-based visual programs "
    "using the tools available to you.\n"
    "\n"
    "RULES:\n"
    "- You can ONLY interact with the application through the provided tools.\n"
    "- You CANNOT access, read, or expose any source code, file paths, or internal implementation details.\n"
    "- Always use build_graph for complex graphs (it is atomic and rolls back on failure).\n"
    "- Always include the begin node: {\"local_name\": \"begin\", \"type\": \"default.mandatory.begin\"}\n"
    "- NEVER call clear_workspace unless the user explicitly asks to clear or start fresh. Preserve existing work.\n"
    "- After building, compile_graph then execute_graph to verify.\n"
    "- Use GET/SET variables to avoid spaghetti connections across the canvas.\n"
    "- Use search_nodes to discover available node types BEFORE placing them. Check what's actually available.\n"
    "- Use get_node_info after placing nodes to see actual sizes, dynamic ports, and dropdown options.\n"
    "- When a field is a button that creates dynamic ports, use interact_field to click it, then get_node_info to "
    "see the new ports.\n"
    "\n"
    "LAYOUT:\n"
    "- Space nodes apart: use x increments of 300 and y increments of 200 to avoid overlapping.\n"
    "- Place nodes left-to-right following the execution flow.\n"
    "- When placing multiple parallel nodes, offset them vertically.\n"
    "\n"
    "WORKFLOW PATTERNS:\n"
    "- Arduino/DAQ: Source \u2192 StartSession \u2192 ReadStream (per channel) \u2192 Log/Display. The Source "
    "configures the hardware. StartSession opens a data session. ReadStream reads one channel at a time (set the "
    "\"channel\" parameter). Always use search_nodes(\"arduino\") or search_nodes(\"session\") to find the exact type "
    "IDs.\n"
    "- Simple flow: BEGIN \u2192 processing nodes \u2192 output nodes. Connect execution ports (main_exit \u2192 "
    "main_entry) for sequential flow, and data ports (outputs \u2192 parameters) for data passing.\n"
    "- Loops: Use FOR/WHILE loop nodes. They have a \"loop_body\" exit for the loop content and \"main_exit\" for "
    "after the loop.\n";

// Repeats the begin node, the tool names and the 300 by 200 spacing of the long preamble, so a
// change to those belongs in both texts.
const char* const _COMPACT_PREAMBLE =
    "You are a graph builder AI. Use provided tools to build node graphs.\n"
    "RULES: Use build_graph for complex graphs. Always include begin node: "
    "{\"local_name\":\"begin\",\"type\":\"default.mandatory.begin\"}. NEVER clear_workspace unless asked. Use "
    "search_nodes BEFORE placing nodes. Space nodes 300px apart horizontally, 200px vertically.\n";

namespace {

// The document's section, or nothing when it is absent or unreadable (a
// printed line then: one bad file does not cost the whole prompt).
std::optional<std::string> section(const std::filesystem::path& file, const std::string& heading) {
  // With an error code, exists() does not throw for a failed lookup: it returns false, and the
  // document counts as absent without a printed line.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) {
    diagnostic() << "Assistant context document " << file.filename().string() << " cannot be read; left out";
    return std::nullopt;
  }
  const std::string content = text.str();
  // By default nlohmann's dump() throws on invalid UTF-8, so a single bad byte let through here
  // could make a JSON message that carries the prompt impossible to write.
  if (utf8::first_invalid(content)) {
    diagnostic() << "Assistant context document " << file.filename().string() << " is not UTF-8 text; left out";
    return std::nullopt;
  }
  return heading + content;
}

}  // namespace

std::string build_system_prompt(const std::string& node_catalog_summary, bool compact,
                                const std::optional<std::filesystem::path>& context_dir) {
  // Returns before any file is looked at; the catalogue summary and the context folder have no
  // effect in compact mode.
  if (compact) return _COMPACT_PREAMBLE;
  // The conditional binds more loosely than the path joins, so a given folder is used exactly as
  // passed, with no "ai/context" added to it.
  const std::filesystem::path folder = context_dir ? *context_dir : constants().QUORVEL_PATH / "ai" / "context";
  std::vector<std::string> sections = {_PREAMBLE};
  if (auto rules = section(folder / "graph_rules.md", "# Graph Building Rules\n\n")) sections.push_back(*rules);
  if (auto patterns = section(folder / "design_patterns.md", "# Design Patterns & Examples\n\n"))
    sections.push_back(*patterns);
  if (!node_catalog_summary.empty())
    sections.push_back("# Available Node Types\n\nUse search_nodes(query) and get_node_info(node_id) for details.\n\n" +
                       node_catalog_summary);
  std::string text;
  // The separator goes before every section but the first. With the rules present and no patterns
  // or catalogue, the result is preamble, separator, rules.
  for (size_t i = 0; i < sections.size(); ++i) text += (i ? "\n\n---\n\n" : "") + sections[i];
  return text;
}

}  // namespace quorvel::ai
