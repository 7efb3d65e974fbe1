#include "ui/painters/painter_theme.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "foundation/theme_document.h"

namespace quorvel::ui::painters {

const Json* find_member(const Json& root, std::initializer_list<std::string_view> path) {
  const Json* at = &root;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(key));
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

const Json& section(const Json& root, std::initializer_list<std::string_view> path) {
  static const Json empty = Json::object();
  const Json* found = find_member(root, path);
  return found && found->is_object() ? *found : empty;
}

const Json& shipped_theme() {
  static const Json shipped = [] {
    std::ifstream in(shipped_theme_path(), std::ios::binary);
    Json parsed = Json::parse(in, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  }();
  return shipped;
}

std::optional<double> text_to_float(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  const std::string trimmed = text.substr(first, last - first + 1);
  // from_chars ignores the locale (Qt sets the user's at start-up) and reads
  // no hexadecimal forms, like float(); only a leading "+" needs help.
  const char* begin = trimmed.data();
  const char* end = begin + trimmed.size();
  if (*begin == '+' && end - begin > 1 && begin[1] != '-') ++begin;
  double value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

void warn_once(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard lock(mutex);
  if (said.insert(line).second) std::cout << line << std::endl;
}

}  // namespace quorvel::ui::painters
