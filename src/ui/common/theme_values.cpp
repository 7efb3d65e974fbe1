#include "ui/common/theme_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "foundation/data_manager.h"
#include "foundation/number_text.h"
#include "foundation/theme_document.h"

namespace quorvel::ui::theme {

namespace {

const Json* step(const Json* at, std::string_view key) {
  if (!at || !at->is_object()) return nullptr;
  auto it = at->find(std::string(key));
  return it == at->end() ? nullptr : &*it;
}

constexpr const char* BLANKS = " \t\n\r\f\v";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string without_px(std::string_view text) {
  std::string rest(text);
  for (auto at = rest.find("px"); at != std::string::npos; at = rest.find("px", at)) rest.erase(at, 2);
  return rest;
}

std::string dotted_path(KeyPath path) {
  std::string out;
  for (std::string_view key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

// A JSON number cut toward zero, where an int holds it.
std::optional<int> whole_of(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = std::trunc(value.get<double>());
  if (!(number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace

DocumentPtr document() { return DataManager::get_data(data_keys::THEME); }

const Json* find_member(const Json& root, KeyPath path) {
  const Json* at = &root;
  for (std::string_view key : path) at = step(at, key);
  return at;
}

const Json& required_member(const Json& root, KeyPath path) {
  if (const Json* found = find_member(root, path)) return *found;
  throw ThemeKeyError("theme key missing: " + dotted_path(path));
}

const Json& section(const Json& root, KeyPath path) {
  static const Json empty = Json::object();
  const Json* found = find_member(root, path);
  return found && found->is_object() ? *found : empty;
}

std::optional<double> number_text(std::string_view text) { return read_decimal(trimmed(text)); }

std::optional<double> number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return number_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int> whole_number_text(std::string_view text) {
  std::string_view digits = trimmed(text);
  // From_chars takes a leading "-" only.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  int value = 0;
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<int> whole_number(const Json& value) {
  if (value.is_string()) return whole_number_text(value.get_ref<const std::string&>());
  return whole_of(value);
}

std::optional<double> pixel_length_text(std::string_view text) { return number_text(without_px(text)); }

std::optional<double> pixel_length(const Json& value) {
  if (value.is_string()) return pixel_length_text(value.get_ref<const std::string&>());
  return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
}

std::optional<int> whole_pixels_text(std::string_view text) { return whole_number_text(without_px(text)); }

std::optional<int> whole_pixels(const Json& value) {
  if (value.is_string()) return whole_pixels_text(value.get_ref<const std::string&>());
  return whole_of(value);
}

const Json& shipped_theme() {
  static const Json shipped = [] {
    std::string error;
    auto parsed = DataManager::read_json_file(shipped_theme_path(), &error);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  }();
  return shipped;
}

Section::Section(std::vector<std::string> base) : Section(std::move(base), document()) {}

Section::Section(std::vector<std::string> base, DocumentPtr theme)
    : base_(std::move(base)), theme_(std::move(theme)) {}

const Json& Section::value(KeyPath path) const {
  if (const Json* found = find(path)) return *found;
  throw ThemeKeyError("theme key missing: " + dotted(path));
}

QString Section::text(KeyPath path) const { return style_text(value(path)); }

const Json* Section::find(KeyPath path) const {
  const Json* at = theme_.get();
  for (const std::string& key : base_) at = step(at, key);
  for (std::string_view key : path) at = step(at, key);
  return at;
}

QString Section::text_or(KeyPath path, const QString& fallback) const {
  const Json* own = find(path);
  return own ? style_text(*own) : fallback;
}

Section Section::sub(KeyPath path) const {
  std::vector<std::string> base = base_;
  for (std::string_view key : path) base.emplace_back(key);
  return Section(std::move(base), theme_);
}

std::string Section::dotted(KeyPath path) const {
  std::string out;
  auto add = [&out](std::string_view key) {
    if (!out.empty()) out += '.';
    out += key;
  };
  for (const std::string& key : base_) add(key);
  for (std::string_view key : path) add(key);
  return out;
}

QString style_text(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace quorvel::ui::theme
