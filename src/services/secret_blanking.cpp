#include "services/secret_blanking.h"

#include <string_view>

namespace quorvel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// `word` (lower case) at `at`, in any case.
bool word_at(const std::string& text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lowered(text[at + k]) != word[k]) return false;
  return true;
}

// "Bearer <token>": the token.
std::string blank_bearer_tokens(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (lowered(text[i]) == 'b' && word_at(text, i, "bearer")) {
      size_t value = i + 6;
      while (value < text.size() && is_space(text[value])) ++value;
      if (value > i + 6 && value < text.size()) {
        out.append(text, i, value - i);
        out += "***";
        while (value < text.size() && !is_space(text[value])) ++value;
        i = value;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// "scheme://user:password@": what stands between "://" and "@".
std::string blank_address_credentials(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 1)) {
    // A scheme is a letter and then letters, digits, "+", "." or "-".
    bool scheme = false;
    for (size_t k = at; k > copied && is_scheme_char(text[k - 1]); --k) scheme = scheme || is_letter(text[k - 1]);
    if (!scheme) continue;
    size_t end = at + 3;
    while (end < text.size() && text[end] != '/' && text[end] != '@' && !is_space(text[end])) ++end;
    if (end == at + 3 || end == text.size() || text[end] != '@') continue;
    out.append(text, copied, at + 3 - copied);
    out += "***";
    copied = end;
    at = end - 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// "token = value", "password: 'value'", "api_key=value", ... (any case,
// the name may be quoted): the value, quoted or up to the next blank.
std::string blank_secret_values(const std::string& text) {
  static constexpr std::string_view NAMES[] = {"token", "password", "passwd", "pwd", "secret", "apikey", "api_key",
                                               "api-key", "authorization"};
  std::string out;
  out.reserve(text.size());
  // Past these no quote of its kind follows: a value opened with one is
  // looked for once at most.
  size_t no_double_after = std::string::npos, no_single_after = std::string::npos;
  auto closing = [&](char quote, size_t from) -> size_t {
    size_t& none = quote == '"' ? no_double_after : no_single_after;
    if (none != std::string::npos && from >= none) return std::string::npos;
    const size_t found = text.find(quote, from);
    if (found == std::string::npos) none = from;
    return found;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t name_end = std::string::npos;
    for (std::string_view name : NAMES)
      if (lowered(text[i]) == name[0] && word_at(text, i, name)) {
        name_end = i + name.size();
        break;
      }
    if (name_end == std::string::npos) {
      out += text[i++];
      continue;
    }
    size_t p = name_end;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || (text[p] != ':' && text[p] != '=')) {
      out += text[i++];
      continue;
    }
    ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size()) {
      out += text[i++];
      continue;
    }
    size_t value_end = std::string::npos;
    if (text[p] == '"' || text[p] == '\'') {
      const size_t close = closing(text[p], p + 1);
      if (close != std::string::npos) value_end = close + 1;
    }
    if (value_end == std::string::npos) {
      value_end = p;
      while (value_end < text.size() && !is_space(text[value_end])) ++value_end;
    }
    out.append(text, i, p - i);
    out += "***";
    i = value_end;
  }
  return out;
}

}  // namespace

std::string blank_secrets(const std::string& text) {
  return blank_secret_values(blank_address_credentials(blank_bearer_tokens(text)));
}

}  // namespace quorvel
