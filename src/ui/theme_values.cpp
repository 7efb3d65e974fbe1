#include "ui/theme_values.h"

#include <fstream>
#include <string>

#include "foundation/constants.h"

namespace quorvel::ui::theme {

namespace {

std::string join(std::string_view prefix, KeyPath path, std::size_t upto) {
  std::string out(prefix);
  std::size_t i = 0;
  for (auto key : path) {
    if (i++ > upto) break;
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

}  // namespace

std::shared_ptr<const Json> document() {
  static auto theme = [] {
    std::ifstream in(constants().CONFIG_PATH / "project_configuration" / "theme.json");
    Json doc = Json::parse(in, nullptr, false);
    return std::make_shared<Json>(doc.is_object() ? doc : Json::object());
  }();
  return theme;
}

const Json* find(const Json& root, KeyPath path) {
  const Json* at = &root;
  for (auto key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(std::string(key));
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

const Json& require(const Json& root, KeyPath path, std::string_view prefix) {
  const Json* at = &root;
  std::size_t depth = 0;
  for (auto key : path) {
    auto it = at->is_object() ? at->find(std::string(key)) : at->end();
    if (!at->is_object() || it == at->end())
      throw ThemeKeyError("theme key missing: " + join(prefix, path, depth));
    at = &*it;
    ++depth;
  }
  return *at;
}

QString style_text(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

QString required_text(const Json& root, KeyPath path, std::string_view prefix) {
  return style_text(require(root, path, prefix));
}

QString text_or(const Json& root, KeyPath path, const QString& fallback) {
  const Json* value = find(root, path);
  return value ? style_text(*value) : fallback;
}

}  // namespace quorvel::ui::theme
