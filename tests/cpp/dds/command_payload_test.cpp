// The payload decoder of the command listener: standard JSON plus the bare
// words the graph side writes for non-finite numbers, member order kept.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/command_payload.h"

namespace quorvel::dds {
namespace {

using nlohmann::ordered_json;

// Compares whole documents. An ordered_json object keeps its members as a sequence, so equality
// also fails when the order differs: the row with "z" before "a" would catch a parser that sorts.
// A repeated name keeps its first place and takes the last value, so k:1, k:2, j:3 reads as k:2,
// j:3. The two extreme integers must stay exact, while 1e400 becomes infinity instead of an error.
TEST(CommandPayload, DecodesWhatTheGraphSideWrites) {
  struct Case {
    const char* text;
    ordered_json expected;
  };
  const Case cases[] = {
      {"{}", ordered_json::object()},
      {R"({"tab_id": "g1", "type": "dashboard", "title": "Realtime Graph"})",
       ordered_json{{"tab_id", "g1"}, {"type", "dashboard"}, {"title", "Realtime Graph"}}},
      {R"({"z": 1, "a": [1, 2.5, -3, 1e-05, 1.0], "m": {"n": null, "t": true, "f": false}})",
       ordered_json{{"z", 1}, {"a", {1, 2.5, -3, 1e-05, 1.0}}, {"m", {{"n", nullptr}, {"t", true}, {"f", false}}}}},
      {R"({"s": "caf\u00e9 \ud834\udd1e \"q\" \\ \n"})", ordered_json{{"s", "caf\xc3\xa9 \xf0\x9d\x84\x9e \"q\" \\ \n"}}},
      {R"({"big": 18446744073709551615, "neg": -9223372036854775808, "huge": 1e400})",
       ordered_json{{"big", 18446744073709551615ull}, {"neg", std::numeric_limits<std::int64_t>::min()},
                    {"huge", std::numeric_limits<double>::infinity()}}},
      {R"({"k": 1, "k": 2, "j": 3})", ordered_json{{"k", 2}, {"j", 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_command_payload(c.text), c.expected) << c.text;
  const ordered_json a = parse_command_payload(R"({"v": [1, 2]})");
  // Equality alone can't show this, because the library counts 1 and 1.0 as equal.
  EXPECT_TRUE(a["v"][0].is_number_integer());
}

TEST(CommandPayload, ReadsNonFiniteWordsAsNumbersOutsideStringsOnly) {
  const ordered_json v = parse_command_payload(R"({"a": NaN, "b": Infinity, "c": -Infinity, "d": "NaN"})");
  // NaN is unequal even to itself, so this member can't be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["d"], "NaN");
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c", "d"}), [&] {
    std::vector<std::string> keys;
    for (const auto& item : v.items()) keys.push_back(item.key());
    return keys;
  }());
}

TEST(CommandPayload, RefusesWhatIsNotJson) {
  // The bare words count in their exact spelling only: nan and Inf are refused although NaN and
  // Infinity are read.
  for (const char* bad : {"", "{", "{\"a\": }", "{'a': 1}", "{\"a\": nan}", "{\"a\": 1} x", "[1,]", "01",
                          "{\"a\": \"\x01\"}", "{\"a\": Inf}",
                          // A lone surrogate is no character: its bytes would be no UTF-8.
                          "{\"a\": \"\\ud800\"}", "{\"a\": \"\\udc00 x\"}"})
    EXPECT_THROW(parse_command_payload(bad), std::invalid_argument) << bad;
  // The 600 brackets are balanced, so depth is the one reason to refuse them; the message must
  // name the limit of 512.
  std::string deep(600, '[');
  deep += std::string(600, ']');
  try {
    parse_command_payload(deep);
    FAIL() << "deep nesting was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 512"), std::string::npos);
  }
}

// The proof of the window's token: it survives the round trip exactly and
// binds the record's every part, so nothing of a signed record can be
// changed or moved and still pass.
TEST(CommandPayload, SignedPayloadsOpenOnlyUnchangedWithTheirKey) {
  const std::string key = "k3y";
  // Two shapes, because the proof becomes the sole member of an empty object but follows a comma
  // in a filled one.
  for (const std::string payload : {std::string("{}"), std::string(R"({"tab_id": "g1", "v": [1, NaN]})")}) {
    const std::string signed_text = sign_command_payload(key, "dock_1", 5, "update", payload);
    // The tail is 75 characters long: 9 for the proof's name and opening quote, 64 for its digits
    // and 2 for the closing quote and brace.
    EXPECT_EQ(signed_text.substr(signed_text.size() - 75, 9), R"("_mac": ")") << signed_text;
    EXPECT_EQ(parse_command_payload(signed_text).back().get<std::string>().size(), 64u);
    // Opening gives back the payload's text character for character, with the bare NaN and the
    // spacing as they were.
    EXPECT_EQ(open_command_payload(key, "dock_1", 5, "update", signed_text), payload);
    std::string flipped = signed_text;
    // Index size - 3 is the proof's last digit, just before the closing quote and brace. Swapping
    // 0 for 1, and anything else for 0, makes sure that it differs.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == '0' ? '1' : '0';
    struct Case {
      const char* what;
      std::string key, instance;
      std::int32_t seq;
      std::string command, text;
    };
    // Each row departs from the good call in one argument. "Another payload" puts a member in
    // front and leaves the proof at the end intact; "a cut proof" keeps all the digits and loses
    // only the closing quote.
    const Case changed[] = {
        {"another key", "other", "dock_1", 5, "update", signed_text},
        {"no key", "", "dock_1", 5, "update", signed_text},
        {"another window", key, "dock_2", 5, "update", signed_text},
        {"another number", key, "dock_1", 6, "update", signed_text},
        {"another command", key, "dock_1", 5, "shutdown", signed_text},
        {"another payload", key, "dock_1", 5, "update", R"({"tab_id": "g2", )" + signed_text.substr(1)},
        {"a changed proof", key, "dock_1", 5, "update", flipped},
        {"no proof", key, "dock_1", 5, "update", payload},
        {"a cut proof", key, "dock_1", 5, "update", signed_text.substr(0, signed_text.size() - 2) + "}"},
    };
    // A record that doesn't verify comes back as nullopt, not as an exception, unlike the signing
    // errors below.
    for (const Case& c : changed)
      EXPECT_EQ(open_command_payload(c.key, c.instance, c.seq, c.command, c.text), std::nullopt) << c.what;
  }
  EXPECT_EQ(sign_command_payload(key, "d", 1, "ping", "{}").rfind(R"({"_mac": ")", 0), 0u);
  EXPECT_THROW(sign_command_payload("", "d", 1, "ping", "{}"), std::invalid_argument);
  // Signing looks at the outer form rather than the grammar: "{ }" is legal JSON yet refused,
  // while the listener's tests sign "{not json}".
  for (const char* bad : {"", "[]", "x", "{ }", "{\"a\": 1"})
    EXPECT_THROW(sign_command_payload(key, "d", 1, "ping", bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace quorvel::dds
