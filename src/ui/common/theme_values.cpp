#include "ui/common/theme_values.h"

#include "foundation/data_manager.h"
#include "foundation/theme_document.h"

namespace quorvel::ui::theme {

namespace {

const Json* walk(const Json& root, const std::vector<std::string>& base, KeyPath path) {
  const Json* at = &root;
  auto step = [&at](std::string_view key) {
    if (!at->is_object()) return false;
    auto it = at->find(std::string(key));
    if (it == at->end()) return false;
    at = &*it;
    return true;
  };
  for (const std::string& key : base)
    if (!step(key)) return nullptr;
  for (std::string_view key : path)
    if (!step(key)) return nullptr;
  return at;
}

}  // namespace

DocumentPtr document() { return DataManager::get_data(data_keys::THEME); }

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

const Json* Section::find(KeyPath path) const { return walk(*theme_, base_, path); }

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
