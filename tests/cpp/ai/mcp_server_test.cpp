// What the model-context server makes of messages without an editor: the
// id of a message it cannot read whole (fed whole and in pieces of every
// small size), and answers fitted to the bytes a message may carry.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ai/mcp_server.h"

namespace quorvel::ai {
namespace {

TEST(McpIdScanner, FindsTheTopLevelIdWhateverElseCannotBeRead) {
  struct Case {
    std::string line;
    ordered_json id;  // null: no id can be read
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":7})", 7},
      {R"({"method":"tools/call","params":{"v":"caf\ud83d"},"id":"late"})", "late"},
      {R"({"id":"first","params":{"v":1e400}})", "first"},
      {R"(  {"id" : -12 , "params": [[[[)", -12},
      {R"({"params":"}{\"id\":3","id":4})", 4},
      {R"({"id":"a \"quoted\" \\ id","x":[1,{"id":2}]})", "a \"quoted\" \\ id"},
      {R"({"\u0069d":9})", 9},
      {R"({"id":1,"id":2})", 2},
      {R"({"id":1,"id":{"a":1}})", nullptr},
      {R"({"params":{"id":"inner"},"method":"ping"})", nullptr},
      {R"({"idx":1,"xid":2})", nullptr},
      {R"({"id":{"a":1}})", nullptr},
      {R"({"id":1.5})", nullptr},
      {R"({"id":true})", nullptr},
      {R"({"id":12345678901234567890123})", nullptr},
      {R"({"id":"unterminated)", nullptr},
      {"{\"id\":\"" + std::string(McpServer::MAX_ID_BYTES + 1, 'i') + "\"}", nullptr},
      {"{\"id\":\"" + std::string(McpServer::MAX_ID_BYTES, 'i') + "\"}", std::string(McpServer::MAX_ID_BYTES, 'i')},
      {R"([{"id":1}])", nullptr},
      {R"("id")", nullptr},
      {"{\"id\":5", 5},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto whole = McpServer::id_of(c.line);
    EXPECT_EQ(whole ? *whole : ordered_json(nullptr), c.id) << c.line.substr(0, 80);
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      McpServer::IdScanner scanner;
      for (std::size_t at = 0; at < c.line.size(); at += piece)
        scanner.feed(std::string_view(c.line).substr(at, piece));
      const auto found = scanner.id();
      EXPECT_EQ(found ? *found : ordered_json(nullptr), c.id) << c.line.substr(0, 80) << " in pieces of " << piece;
    }
  }
}

std::size_t line_size(const ordered_json& message) { return message.dump().size() + 1; }

// An excerpt's parts: the start, the count its mark gives, the end
// (nothing when the text has no mark).
struct Excerpt {
  std::string head;
  std::size_t left_out;
  std::string tail;
};
std::optional<Excerpt> excerpt_parts(const std::string& text) {
  const std::size_t open = text.find("[... ");
  const std::size_t close = text.find(" bytes left out ...]", open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return Excerpt{text.substr(0, open), std::stoul(text.substr(open + 5, close - open - 5)),
                 text.substr(close + std::string(" bytes left out ...]").size())};
}

// The result dictionary the answer carries as its text.
ordered_json carried(const ordered_json& answer) {
  return ordered_json::parse(answer.at("result").at("content").at(0).at("text").get<std::string>());
}

TEST(McpFittedAnswer, LongTextsBecomeExcerptsAndWhatCannotFitIsAnErrorSayingSo) {
  constexpr std::size_t budget = 1 << 20;
  const std::string value = std::string(3 << 20, 'v') + "end";
  const ordered_json small = {{"success", true}, {"actual_value", "short"}};
  EXPECT_EQ(McpServer::fitted_answer(7, "set_parameter", small, budget),
            ordered_json({{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"content", {{{"type", "text"},
                          {"text", small.dump(-1, ' ', false)}}}}, {"isError", false}}}}));

  // A value echoed, and a member name as long: each an excerpt, within the bound.
  const ordered_json echoed = {{"success", true}, {"actual_value", value}, {"parameters", {{{value, 1}}}}};
  const ordered_json fitted = McpServer::fitted_answer("a", "set_parameter", echoed, budget);
  EXPECT_LE(line_size(fitted), budget);
  const ordered_json shown = carried(fitted);
  const std::string text = shown.at("actual_value");
  const auto parts = excerpt_parts(text);
  ASSERT_TRUE(parts) << text.substr(0, 100);
  EXPECT_TRUE(value.starts_with(parts->head) && value.ends_with(parts->tail) && parts->tail.ends_with("end"));
  EXPECT_EQ(parts->head.size() + parts->left_out + parts->tail.size(), value.size());
  EXPECT_LT(text.size(), budget / 2 + 64);
  EXPECT_EQ(shown.at("parameters").at(0).begin().key(), text);

  // Many short texts: nothing to cut, so an error with the id says so, and
  // whether the call itself went through.
  ordered_json many = {{"success", true}, {"nodes", ordered_json::array()}};
  for (int i = 0; i < 200000; ++i) many["nodes"].push_back({{"node_id", i}, {"name", "Print"}});
  const ordered_json refused = McpServer::fitted_answer(9, "list_canvas_nodes", many, budget);
  EXPECT_EQ(refused.at("id"), 9);
  EXPECT_EQ(refused.at("error").at("code"), INTERNAL_ERROR);
  const std::string why = refused.at("error").at("message");
  EXPECT_TRUE(why.starts_with("Internal error: the answer would hold ")) << why;
  EXPECT_TRUE(why.ends_with(" bytes, more than the 1048576 an answer may carry here, even with its texts cut short; "
                            "list_canvas_nodes itself succeeded"))
      << why;

  // A failure's error text is an excerpt at 4 KiB already, whatever fits.
  const ordered_json failed = {{"success", false}, {"error", "Node type '" + value + "' not found"}};
  const ordered_json told = carried(McpServer::fitted_answer(3, "place_node", failed, budget * 64));
  const std::string error = told.at("error");
  EXPECT_LT(error.size(), 1400u);
  EXPECT_TRUE(error.starts_with("Node type 'vvv") && error.ends_with("vend' not found")) << error;
}

}  // namespace
}  // namespace quorvel::ai
