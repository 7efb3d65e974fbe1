#pragma once
// What the module loader takes as a node type: dot-separated parts of
// [A-Za-z0-9_]+ (ASCII only), each one a Python module or package name.

#include <string_view>

namespace quorvel {

inline bool is_node_type_part(std::string_view part) {
  if (part.empty()) return false;
  for (const char c : part)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Every part of `type`, split at its dots, is one (and there is one). Each
// node of a load asks: the parts are looked at in place.
inline bool is_node_type_text(std::string_view type) {
  for (size_t start = 0;;) {
    const size_t dot = type.find('.', start);
    if (!is_node_type_part(type.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace quorvel
