/*
 * Looks up theme values by key path, first in the live document and then, for value(), in the one
 * shipped with the program. A Section joins a base path to both documents and holds them, so its
 * look-ups keep reading the same pair. Results leave as JSON references or as style-sheet text.
 */
#include "ui/theme_values.h"

#include <fstream>

#include "foundation/constants.h"
#include "foundation/data_manager.h"

namespace quorvel::ui::theme {

namespace {

const Json* walk(const Json& root, const std::vector<std::string>& base, KeyPath path) {
  const Json* at = &root;
  auto step = [&at](std::string_view key) {
    // Find is tried on objects only, so a path that runs through a string or a number counts as
    // missing.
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

DocumentPtr shipped_document() {
  // Read once per run. Parsing reports errors without throwing, and an absent or broken file
  // becomes an empty object, in which every key is missing.
  static const DocumentPtr shipped = [] {
    std::ifstream in(constants().QUORVEL_PATH / "config" / "project_configuration" /
                     "theme.json");
    Json parsed = Json::parse(in, nullptr, false);
    return std::make_shared<const Json>(parsed.is_object() ? std::move(parsed) : Json::object());
  }();
  return shipped;
}

Section::Section(std::vector<std::string> base)
    : Section(std::move(base), document(), shipped_document()) {}

Section::Section(std::vector<std::string> base, DocumentPtr live, DocumentPtr shipped)
    : base_(std::move(base)), live_(std::move(live)), shipped_(std::move(shipped)) {}

// The reference points into a document this section holds; keep the section, or that document,
// while using it.
const Json& Section::value(KeyPath path) const {
  if (const Json* own = walk(*live_, base_, path)) return *own;
  if (const Json* shipped = shipped_ ? walk(*shipped_, base_, path) : nullptr) return *shipped;
  throw ThemeKeyError("theme key missing: " + dotted(path));
}

QString Section::text(KeyPath path) const { return style_text(value(path)); }

// Live document only: null here does not mean that value() would throw.
const Json* Section::find(KeyPath path) const { return walk(*live_, base_, path); }

QString Section::text_or(KeyPath path, const QString& fallback) const {
  const Json* own = find(path);
  return own ? style_text(*own) : fallback;
}

Section Section::sub(KeyPath path) const {
  std::vector<std::string> base = base_;
  for (std::string_view key : path) base.emplace_back(key);
  return Section(std::move(base), live_, shipped_);
}

// Base {"a", "b"} with path {"c"} gives "a.b.c".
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
  // dump() would put quotes around a string; a number such as 12 becomes "12".
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

}  // namespace quorvel::ui::theme
