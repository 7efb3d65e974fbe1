// The node knowledge base on small catalogues, and the system prompt built
// from its text and the context documents.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ai/node_knowledge_base.h"
#include "ai/system_prompt.h"
#include "test_support.h"

namespace quorvel::ai {
namespace {

using json = ordered_json;

// Search results are pointers to records, so they are reduced to type ids here; comparing those
// checks both the content and the order of a result.
std::vector<std::string> types_of(const std::vector<const json*>& records) {
  std::vector<std::string> out;
  for (const json* r : records) out.push_back((*r)["type"].get<std::string>());
  return out;
}

// Has a parameter but no outputs, which makes its role "sink"; the search and catalogue tests
// below rely on that.
json log_node() {
  return {{"type", "default.debug.log"}, {"name", "Log"}, {"category", "Debug"}, {"description", "Print a message"},
          {"main_input", true}, {"main_output", true},
          {"parameters", {{{"name", "message"}, {"type", "string"}}}}, {"outputs", json::array()}};
}
// Leaves out description, parameters and outputs, so it also shows that a definition may lack
// these keys.
json begin_node() {
  return {{"type", "default.mandatory.begin"}, {"name", "Begin"}, {"category", "Mandatory"}, {"main_output", true}};
}

TEST(NodeKnowledgeBase, RolesFollowCategoryFlagsPortsAndTypeId) {
  const json param = json::array({{{"name", "p"}, {"type", "int"}}});
  const json output = json::array({{{"name", "o"}, {"type", "int"}}});
  struct Case {
    json def;
    const char* role;
  };
  // Rows are best read in pairs. The fourth and fifth differ only in the type id: "a.thread.c" is
  // a source where "a.b.c" is a transform. The last two differ only in the parameters: with them
  // the node is a transform, without them control. In the first row the dashboard category decides
  // although the node has an execution input.
  const std::vector<Case> cases = {
      {{{"type", "a.b.c"}, {"category", "Dashboard Widgets"}, {"main_input", true}}, "visualization"},
      {{{"type", "a.b.c"}, {"outputs", output}}, "pure_data"},
      {{{"type", "a.b.c"}, {"parameters", param}}, "control"},
      {{{"type", "a.thread.c"}, {"main_input", true}, {"main_output", true}, {"parameters", param}, {"outputs", output}},
       "source"},
      {{{"type", "a.b.c"}, {"main_input", true}, {"main_output", true}, {"parameters", param}, {"outputs", output}},
       "transform"},
      {{{"type", "a.create.c"}, {"main_input", true}, {"parameters", param}}, "sink"},
      {{{"type", "a.b.c"}, {"category", "Mandatory"}, {"main_output", true}}, "control"},
      {{{"type", "a.b.c"}, {"main_input", true}, {"main_output", true}, {"outputs", output}}, "control"},
      {{{"type", "a.read.c"}, {"main_input", true}, {"parameters", param}, {"outputs", output}}, "transform"},
      {{{"type", "a.read.c"}, {"main_input", true}, {"outputs", output}}, "control"},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeKnowledgeBase::_classify_role(c.def), c.role) << c.def.dump();
}

TEST(NodeKnowledgeBase, SearchLookUpAndFollowOnNodes) {
  // A role given in the definition does not survive: the lookup below finds the computed "sink",
  // not "made up".
  json own_role = log_node();
  own_role["role"] = "made up";
  // The catalogue may be an object with a "nodes" list, as here, or the bare list, as further
  // down. The entry without a type is dropped, so the unfiltered search returns two records in
  // catalogue order.
  NodeKnowledgeBase kb(json{{"nodes", {own_role, begin_node(), {{"name", "no type"}}}}});
  EXPECT_EQ(types_of(kb.search()), (std::vector<std::string>{"default.debug.log", "default.mandatory.begin"}));
  EXPECT_EQ((*kb.get_node("default.debug.log"))["role"], "sink");
  // The query is matched as one phrase, ignoring case. "Log" followed by "Print a message"
  // contains "log print", while "message debug" finds nothing although the record holds both
  // words.
  EXPECT_EQ(types_of(kb.search("log print")), std::vector<std::string>{"default.debug.log"});
  EXPECT_TRUE(kb.search("message debug").empty());
  // Category and data type match on a part of the text and ignore case: "mand" finds "Mandatory"
  // and "STR" finds the parameter type "string". The role must match exactly, so "Sink" finds
  // nothing.
  EXPECT_EQ(types_of(kb.search("", "mand")), std::vector<std::string>{"default.mandatory.begin"});
  EXPECT_EQ(types_of(kb.search("", "", "STR")), std::vector<std::string>{"default.debug.log"});
  EXPECT_EQ(types_of(kb.search("", "", "", "sink")), std::vector<std::string>{"default.debug.log"});
  EXPECT_TRUE(kb.search("", "", "", "Sink").empty());
  EXPECT_EQ(kb.get_node("default.nothing"), nullptr);

  // Each of these nodes has an execution input, so the differences in the result below come from
  // their parameters alone.
  auto node = [](const char* type, json params, json outputs = json::array()) {
    return json{{"type", type}, {"main_input", true}, {"parameters", params}, {"outputs", outputs}};
  };
  NodeKnowledgeBase flow(json::array({
      node("x.source", json::array(), {{{"name", "value"}, {"type", "int"}}}),
      node("y.numbers", {{{"name", "n"}, {"authorized_types", {"int", "float"}}}}),
      node("z.anything", {{{"name", "n"}, {"authorized_types", {"all"}}}}),
      node("w.untyped", {{{"name", "n"}}}),
      node("v.text", {{{"name", "n"}, {"type", "string"}}}),
  }));
  // The output is an int. It fits a list that contains "int", a list with "all", and a port that
  // states no type; the string port is refused. The source itself has no parameter to receive the
  // value and is not listed.
  EXPECT_EQ(types_of(flow.get_compatible_downstream("x.source", "value")),
            (std::vector<std::string>{"y.numbers", "z.anything", "w.untyped"}));
  // An unknown port or an unknown node gives an empty result, not an error.
  EXPECT_TRUE(flow.get_compatible_downstream("x.source", "missing").empty());
  EXPECT_TRUE(flow.get_compatible_downstream("nobody", "value").empty());
  // A port without a type accepts the int above, yet it is not found under the data type "any".
  EXPECT_TRUE(flow.search("", "", "any").empty());
}

TEST(NodeKnowledgeBase, AMalformedDefinitionIsSkippedAlone) {
  ::testing::internal::CaptureStdout();
  // The messages are printed while the base is being built, so the capture has to start before
  // this line. The number 42 is no definition at all, and "bad.port" has a parameter without a
  // name.
  NodeKnowledgeBase kb(json::array({42, {{"type", "bad.port"}, {"parameters", {{{"type", "int"}}}}}, log_node()}));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(types_of(kb.search()), std::vector<std::string>{"default.debug.log"});
  EXPECT_NE(printed.find("'bad.port'"), std::string::npos) << printed;
  // An entry that has no type to be named by is reported by its index, counted from 0.
  EXPECT_NE(printed.find("definition 0"), std::string::npos) << printed;
}

TEST(NodeKnowledgeBase, CatalogueTextFullAndCompact) {
  NodeKnowledgeBase kb(json::array({log_node(), begin_node()}));
  // The compact form keeps only type and name. The full form adds role, description and parameter
  // names, and leaves out a part together with its separator when there is nothing to show, as for
  // Begin. Both start with a line break and end without one.
  EXPECT_EQ(kb.get_catalog_summary(true),
            "\n## Debug\n- `default.debug.log` \u2014 Log\n\n## Mandatory\n- `default.mandatory.begin` \u2014 Begin");
  EXPECT_EQ(kb.get_catalog_summary(),
            "\n## Debug\n- `default.debug.log` \u2014 **Log** (sink): Print a message | params: message\n\n"
            "## Mandatory\n- `default.mandatory.begin` \u2014 **Begin** (control)");
  json described = log_node();
  // When present, this text is shown in place of the plain description.
  described["ai_description"] = "Writes a line";
  NodeKnowledgeBase ordered(json::array({{{"type", "m.a"}, {"category", "Math"}}, {{"type", "f.a"}, {"category", "flow"}},
                                         {{"type", "u.a"}}, described}));
  const std::string text = ordered.get_catalog_summary();
  // Sections are sorted by byte value, not by first appearance, so capitals come before small
  // letters: "Math", "Uncategorized", "flow". A definition without a category goes under
  // "Uncategorized".
  EXPECT_LT(text.find("## Math"), text.find("## Uncategorized"));
  EXPECT_LT(text.find("## Uncategorized"), text.find("## flow"));
  EXPECT_NE(text.find("(sink): Writes a line"), std::string::npos);
  EXPECT_EQ(NodeKnowledgeBase(json::object()).get_catalog_summary(), "");
}

TEST(SystemPrompt, SectionsInTheirOrder) {
  // The process id keeps test runs going on at the same time out of each other's folder. The
  // removal below clears anything left by an earlier process with the same id, so the first
  // prompts are built with no documents present.
  const auto folder = std::filesystem::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") /
                      ("prompt-context-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string sep = "\n\n---\n\n";
  const std::string catalogue = "# Available Node Types\n\nUse search_nodes(query) and get_node_info(node_id) for details.\n\n";
  // The compact prompt is the short preamble alone; even the catalogue text passed in is left out.
  EXPECT_EQ(build_system_prompt("anything", true, folder), _COMPACT_PREAMBLE);
  EXPECT_EQ(build_system_prompt("", false, folder), _PREAMBLE);
  // Only a truly empty catalogue drops its section. Two spaces count as text and are passed on
  // untrimmed.
  EXPECT_EQ(build_system_prompt("  ", false, folder), std::string(_PREAMBLE) + sep + catalogue + "  ");
  quorvel::testing::write_text(folder / "graph_rules.md", "");
  quorvel::testing::write_text(folder / "design_patterns.md", "Use loops.");
  // An empty document still gets its heading, so the separator follows the heading's blank line
  // directly. A missing one, as in the prompts above, leaves no trace.
  EXPECT_EQ(build_system_prompt("- x", false, folder),
            std::string(_PREAMBLE) + sep + "# Graph Building Rules\n\n" + sep +
                "# Design Patterns & Examples\n\nUse loops." + sep + catalogue + "- x");
  // An unreadable document is left out with a line; the prompt still comes.
  quorvel::testing::write_text(folder / "graph_rules.md", "bad \xff byte");
  ::testing::internal::CaptureStdout();
  const std::string prompt = build_system_prompt("", false, folder);
  // The byte 0xff cannot occur in UTF-8, which makes the document unreadable; the printed line
  // must name the file.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("graph_rules.md"), std::string::npos);
  // Heading and separator of the unreadable document are gone too, so the design patterns follow
  // the preamble directly.
  EXPECT_EQ(prompt, std::string(_PREAMBLE) + sep + "# Design Patterns & Examples\n\nUse loops.");
  std::filesystem::remove_all(folder);
  // The shipped documents are there and read.
  const std::string shipped = build_system_prompt();
  EXPECT_NE(shipped.find("# Graph Building Rules\n\n"), std::string::npos);
  EXPECT_NE(shipped.find("# Design Patterns & Examples\n\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ai
