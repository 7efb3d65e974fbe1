// The dumps made at their size, counted or handed on in pieces: each gives
// the library's own compact dump byte for byte, over every byte a string
// may hold (bad UTF-8 included), with and without \u escapes, and the count
// of a dump written again inside a JSON string is that string's length.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json_dump.h"

namespace quorvel {
namespace {

using nlohmann::ordered_json;

std::string library_dump(const ordered_json& value, bool ensure_ascii) {
  return value.dump(-1, ' ', ensure_ascii, ordered_json::error_handler_t::replace);
}

std::vector<ordered_json> documents() {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::vector<ordered_json> docs = {
      ordered_json(nullptr), ordered_json(""), ordered_json::object(), ordered_json::array(),
      ordered_json(every_byte),
      // Bad UTF-8: a lone continuation, a cut sequence, an overlong form, a
      // surrogate, past U+10FFFF, each at the start, inside and at the end.
      ordered_json("\x80" "a\xE2\x82" "b\xC0\xAF" "c\xED\xA0\x80" "d\xF4\x90\x80\x80"),
      ordered_json("ends cut \xE2\x82"),
      ordered_json("\"quoted\" \\ back\\slash \t\n\r\b\f \x7F é 漢 😀"),
      ordered_json::parse(R"({"k\"e\\y": [1, -2.5, 1e300, true, false, null, {"": []}], "é": {"x": "y"}})"),
  };
  ordered_json keys = ordered_json::object();
  keys[every_byte] = every_byte;
  docs.push_back(keys);
  // Bigger than the pieces a sink hands on, one string alone bigger too.
  ordered_json big = ordered_json::array();
  for (int k = 0; k < 3000; ++k) big.push_back("line " + std::to_string(k) + " \"é\"\n");
  big.push_back(std::string(200 * 1024, '\\'));
  docs.push_back(big);
  return docs;
}

TEST(JsonDump, MadeCountedOrInPiecesItIsTheLibrarysDump) {
  for (const ordered_json& doc : documents()) {
    for (const bool ensure_ascii : {false, true}) {
      const std::string expected = library_dump(doc, ensure_ascii);
      const std::string shown = expected.substr(0, 120);
      EXPECT_EQ(dumped_json(doc, ensure_ascii), expected) << shown;
      EXPECT_EQ(dumped_json_size(doc, ensure_ascii), expected.size()) << shown;
      // Once more inside a string, its quotes aside.
      EXPECT_EQ(dumped_json_size(doc, ensure_ascii, true), library_dump(ordered_json(expected), false).size() - 2)
          << shown;
      std::string pieces;
      std::size_t count = 0;
      {
        auto sink = std::make_shared<JsonDumpSink>(false, [&](const char* data, std::size_t bytes) {
          pieces.append(data, bytes);
          ++count;
        });
        dump_json_into(doc, sink, ensure_ascii);
      }
      EXPECT_EQ(pieces, expected) << shown;
      if (expected.size() > 200 * 1024) {
        EXPECT_GT(count, 2u);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
