#pragma once
// Names that users and drivers give (tab names, variable names, comment
// titles) are bounded where they enter: laying out megabytes of text in a
// tab bar or a row blocks the editor for minutes. Longer names that a
// project file already holds are kept in its data and shown shortened.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/utf8.h"

namespace quorvel {

// Characters (code points) a new name may have.
inline constexpr size_t MAX_NAME_LENGTH = 256;

// The number of characters of UTF-8 text (invalid bytes count one each).
inline size_t text_length(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) utf8::decode_next(text, i);
  return count;
}

// Why `name` is refused ("<what> may have at most 256 characters; this one
// has N"), or nullopt when its length is fine.
inline std::optional<std::string> name_length_error(const std::string& what, const std::string& name) {
  // Bytes bound characters from above: most names need no count.
  if (name.size() <= MAX_NAME_LENGTH) return std::nullopt;
  const size_t length = text_length(name);
  if (length <= MAX_NAME_LENGTH) return std::nullopt;
  return what + " may have at most " + std::to_string(MAX_NAME_LENGTH) + " characters; this one has " +
         std::to_string(length);
}

// Where the first control character of `text` lies (a byte below 0x20, DEL,
// or U+0080 to U+009F), or nullopt.
inline std::optional<size_t> first_control_character(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return i;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return i;
    }
  }
  return std::nullopt;
}

// Why `name` cannot be a new name of `what` ("A variable name"): it is
// empty, holds a line break or another control character (a name is one
// line, as the row and the node that show it draw it), or is too long;
// nullopt when it can.
inline std::optional<std::string> new_name_error(const std::string& what, const std::string& name) {
  if (name.empty()) return what + " may not be empty";
  if (const auto at = first_control_character(name)) {
    const auto byte = static_cast<unsigned char>(name[*at]);
    const unsigned code = byte == 0xC2 ? static_cast<unsigned char>(name[*at + 1]) : byte;
    char shown[8];
    std::snprintf(shown, sizeof shown, "U+%04X", code);
    return what + " is one line of text: this one holds a control character (" + shown + " at byte " +
           std::to_string(*at) + ")";
  }
  return name_length_error(what, name);
}

// The name as widgets show it: as it is up to MAX_NAME_LENGTH characters,
// else its first MAX_NAME_LENGTH characters and an ellipsis.
inline std::string shown_name(const std::string& name) {
  if (name.size() <= MAX_NAME_LENGTH) return name;
  size_t i = 0;
  for (size_t count = 0; i < name.size() && count < MAX_NAME_LENGTH; ++count) utf8::decode_next(name, i);
  if (i >= name.size()) return name;
  return name.substr(0, i) + "\u2026";
}

// A text of at most about `head` + `tail` bytes: `text` as it is when it
// fits, else its first `head` and last `tail` bytes (whole characters) with
// a mark between them saying how many bytes were left out, so a message
// that quotes a big input still says what it is about.
inline std::string excerpt(const std::string& text, size_t head = 1024, size_t tail = 256) {
  if (text.size() <= head + tail + 64) return text;
  const size_t head_end = utf8::cut_before(text, head);
  size_t tail_start = text.size() - tail;
  while (tail_start < text.size() && (static_cast<unsigned char>(text[tail_start]) & 0xC0) == 0x80) ++tail_start;
  return text.substr(0, head_end) + "[... " + std::to_string(tail_start - head_end) + " bytes left out ...]" +
         text.substr(tail_start);
}

}  // namespace quorvel
