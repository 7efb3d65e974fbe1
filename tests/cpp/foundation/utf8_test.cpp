#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::utf8 {
namespace {

// One sequence each: what the validator takes, the decoder reads as its code
// point; what the validator refuses, the decoder reads as U+FFFD for its
// first byte alone.
struct Row {
  const char* name;
  std::string bytes;
  std::optional<char32_t> code_point;  // none: refused
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"ASCII", "A", U'A'},
      {"NUL", std::string(1, '\0'), U'\0'},
      {"two bytes, lowest", "\xC2\x80", 0x80},
      {"three bytes, lowest", "\xE0\xA0\x80", 0x800},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF},
      {"first surrogate", "\xED\xA0\x80", std::nullopt},
      {"last surrogate", "\xED\xBF\xBF", std::nullopt},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000},
      {"the replacement character itself", "\xEF\xBF\xBD", 0xFFFD},
      {"four bytes, lowest", "\xF0\x90\x80\x80", 0x10000},
      {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"lead byte F5", "\xF5\x80\x80\x80", std::nullopt},
      {"overlong two bytes", "\xC0\x80", std::nullopt},
      {"overlong C1", "\xC1\xBF", std::nullopt},
      {"overlong three bytes", "\xE0\x9F\xBF", std::nullopt},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", std::nullopt},
      {"lone continuation byte", "\x80", std::nullopt},
      {"byte FF", "\xFF", std::nullopt},
      {"cut three-byte sequence", "\xE2\x82", std::nullopt},
      {"continuation missing", "\xE2\x28\xA1", std::nullopt},
  };
  return table;
}

TEST(Utf8, TheDecoderRefusesWhatTheValidatorRefuses) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const bool valid = row.code_point.has_value();
    EXPECT_EQ(first_invalid(row.bytes), valid ? std::nullopt : std::optional<size_t>(0));
    size_t at = 0;
    const char32_t decoded = decode_next(row.bytes, at);
    EXPECT_EQ(decoded, valid ? *row.code_point : char32_t(0xFFFD));
    EXPECT_EQ(at, valid ? row.bytes.size() : 1u);
    // Between other text, the first U+FFFD that does not stand for itself
    // is where the validator stops.
    const std::string text = "ab" + row.bytes + "c";
    std::optional<size_t> refused;
    for (size_t i = 0; i < text.size() && !refused;) {
      const size_t start = i;
      if (decode_next(text, i) == 0xFFFD && text.compare(start, 3, "\xEF\xBF\xBD") != 0) refused = start;
    }
    EXPECT_EQ(refused, first_invalid(text));
    EXPECT_EQ(first_invalid(text), valid ? std::nullopt : std::optional<size_t>(2));
  }
}

// What the decoder reads, the encoder writes back byte for byte.
TEST(Utf8, WhatIsDecodedEncodesBackAsItWas) {
  for (const Row& row : rows()) {
    if (!row.code_point) continue;
    SCOPED_TRACE(row.name);
    std::string out;
    append(out, *row.code_point);
    EXPECT_EQ(out, row.bytes);
  }
}

}  // namespace
}  // namespace quorvel::utf8
