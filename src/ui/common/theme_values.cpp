/*
 * Walks nested JSON objects key by key and turns the values found into text for style sheets. The
 * free functions and Section both go down through step(), which passes a null on, so an absent
 * level ends in nullptr and the caller decides what that means: an exception, an empty record or a
 * fallback. A Section puts its stored base path before the path asked for and shares ownership of
 * its document, so what it returns by reference does not go away while the Section lives.
 */
#include "ui/common/theme_values.h"

#include "foundation/data_manager.h"
#include "foundation/theme_document.h"

namespace quorvel::ui::theme {

namespace {

const Json* step(const Json* at, std::string_view key) {
  if (!at || !at->is_object()) return nullptr;
  auto it = at->find(std::string(key));
  return it == at->end() ? nullptr : &*it;
}

std::string dotted_path(KeyPath path) {
  std::string out;
  for (std::string_view key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

}  // namespace

DocumentPtr document() { return DataManager::get_data(data_keys::THEME); }

const Json* find_member(const Json& root, KeyPath path) {
  const Json* at = &root;
  // An empty path leaves the loop unentered and gives `root` itself, whatever kind of value it is.
  for (std::string_view key : path) at = step(at, key);
  return at;
}

const Json& required_member(const Json& root, KeyPath path) {
  if (const Json* found = find_member(root, path)) return *found;
  throw ThemeKeyError("theme key missing: " + dotted_path(path));
}

const Json& section(const Json& root, KeyPath path) {
  // Static because the caller gets a reference that has to outlive this call.
  static const Json empty = Json::object();
  const Json* found = find_member(root, path);
  return found && found->is_object() ? *found : empty;
}

std::string text_or(const Json& record, std::string_view key, const std::string& fallback) {
  const Json* value = step(&record, key);
  if (!value || value->is_null()) return fallback;
  // dump() would put quotes round a string, so strings are taken out as they are; the number 4
  // becomes "4" and true becomes "true".
  return value->is_string() ? value->get<std::string>() : value->dump();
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
  // A null document goes into step() like an absent level, so the result is nullptr and not a
  // crash.
  const Json* at = theme_.get();
  for (const std::string& key : base_) at = step(at, key);
  for (std::string_view key : path) at = step(at, key);
  return at;
}

QString Section::text_or(KeyPath path, const QString& fallback) const {
  const Json* own = find(path);
  return own && !own->is_null() ? style_text(*own) : fallback;
}

Section Section::sub(KeyPath path) const {
  std::vector<std::string> base = base_;
  // The keys are copied into strings, since a path and its views need not outlive the call. The
  // new section takes the same document, not the current one, so both read the same theme.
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
