#pragma once
// Theme look-ups shared by the shell widgets: values of the data store's
// theme document, inserted as text into Qt style sheets when a widget is built.
// The store has already filled the members a theme lacks from the shipped
// theme, except those whose readers name a default of their own.

#include <QString>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui::theme {

using Json = nlohmann::ordered_json;
using KeyPath = std::initializer_list<std::string_view>;
using DocumentPtr = std::shared_ptr<const Json>;

// A member that a widget needs is missing from the theme (or has the wrong
// kind of value); the text names the whole key path, for example
// "components.dialogs.message_box.border".
class ThemeKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The theme document as the data store serves it (its cached object).
DocumentPtr document();

// The theme as the installation ships it (read once; an empty record when
// unreadable): where a reader takes the members a theme may lack.
const Json& shipped_theme();

// One section of the theme, for example components.dialogs.message_box. It
// holds the document it was made from, so a later replacement of the cached
// theme does not change what it reads.
class Section {
 public:
  // The section at `base` (outermost key first) of the current theme.
  explicit Section(std::vector<std::string> base);
  Section(std::vector<std::string> base, DocumentPtr theme);

  // A required member; throws ThemeKeyError naming the whole path when it is
  // missing (or a level on the way is not an object).
  const Json& value(KeyPath path) const;
  // The same as style-sheet text: strings unchanged, other values as JSON text.
  QString text(KeyPath path) const;
  // An optional member, or nullptr.
  const Json* find(KeyPath path) const;
  // An optional member as text, or the reader's own default.
  QString text_or(KeyPath path, const QString& fallback) const;
  // A section below this one.
  Section sub(KeyPath path) const;

  std::string dotted(KeyPath path) const;

 private:
  std::vector<std::string> base_;
  DocumentPtr theme_;
};

// Style-sheet text of a value: strings unchanged, other values as JSON text.
QString style_text(const Json& value);

}  // namespace quorvel::ui::theme
