#pragma once
// Texts inside a document bounded for a reader that has a limit: an answer
// that quotes a big input (an unknown name, a path, a value it echoes) says
// what it is about in an excerpt instead of carrying the input back.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_bounds.h"

namespace quorvel {

// Error texts longer than this go out as an excerpt (their first 1 KiB and
// last 256 bytes).
inline constexpr std::size_t MAX_ERROR_TEXT_BYTES = 4096;

inline std::string bounded_error_text(const std::string& text) {
  return text.size() > MAX_ERROR_TEXT_BYTES ? excerpt(text) : text;
}

// Every text in `value` longer than `over` bytes, member names included,
// replaced by its excerpt of `head` and `tail` bytes. The walk keeps a stack
// of its own: a value may nest deeper than the call stack allows.
inline void excerpt_texts_over(nlohmann::ordered_json& value, std::size_t over, std::size_t head, std::size_t tail) {
  using json = nlohmann::ordered_json;
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      const std::string& text = current->get_ref<const std::string&>();
      if (text.size() > over) *current = excerpt(text, head, tail);
    } else if (current->is_object()) {
      bool long_name = false;
      for (auto it = current->begin(); it != current->end() && !long_name; ++it) long_name = it.key().size() > over;
      if (long_name) {
        json renamed = json::object();
        for (auto it = current->begin(); it != current->end(); ++it)
          renamed[it.key().size() > over ? excerpt(it.key(), head, tail) : it.key()] = std::move(it.value());
        *current = std::move(renamed);
      }
      for (auto& member : *current) pending.push_back(&member);
    } else if (current->is_array()) {
      for (auto& item : *current) pending.push_back(&item);
    }
  }
}

// The error texts of a record as excerpts (see MAX_ERROR_TEXT_BYTES).
inline void bound_error_texts(nlohmann::ordered_json& value) {
  excerpt_texts_over(value, MAX_ERROR_TEXT_BYTES, 1024, 256);
}

}  // namespace quorvel
