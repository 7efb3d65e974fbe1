#pragma once
// Theme look-ups shared by the shell widgets: values of the data store's
// theme document, inserted as text into Qt style sheets when a widget is built.

#include <QColor>
#include <QString>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace quorvel::ui::theme {

using Json = nlohmann::ordered_json;
using KeyPath = std::initializer_list<std::string_view>;

// A member that a widget needs is missing from the theme (or has the wrong
// kind of value); the text names the whole key path, for example
// "components.dialogs.message_box.border".
class ThemeKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The theme document as the data store serves it (its cached object; hold the
// pointer while reading).
std::shared_ptr<const Json> document();

// The member at `path` below `root`, or nullptr when a level is missing or
// is not an object.
const Json* find(const Json& root, KeyPath path);

// As find, but a missing member throws ThemeKeyError; `prefix` is the dotted key
// path of `root` itself, used in the message.
const Json& require(const Json& root, KeyPath path, std::string_view prefix = {});

// A value as style-sheet text: strings unchanged, numbers and booleans as
// their JSON text.
QString style_text(const Json& value);

// Shorthands over require/find for style-sheet values.
QString required_text(const Json& root, KeyPath path, std::string_view prefix = {});
QString text_or(const Json& root, KeyPath path, const QString& fallback);

}  // namespace quorvel::ui::theme
