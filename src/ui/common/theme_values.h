#pragma once
// Theme look-ups shared by every widget and painter: the one walk into the
// theme document (find_member, section, Section), and the one reader of its
// numbers and pixel lengths. Values are inserted as text into Qt style sheets
// or painted; colours are read by ColorUtils. The store has already filled
// the members a theme lacks from the shipped theme, except those whose
// readers name a default of their own.

#include <QString>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/theme_numbers.h"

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

// The theme document as the data store serves it (its cached object). Read
// it where it is used, when it is drawn or built, or again on the store's
// data_updated("theme"): a copy kept longer misses the next applied theme.
DocumentPtr document();

// The member at `path` below `root`, or nullptr when a level is absent or
// not a record.
const Json* find_member(const Json& root, KeyPath path);

// The member at `path` below `root`; throws ThemeKeyError naming the whole
// path when it is missing (or a level on the way is not an object).
const Json& required_member(const Json& root, KeyPath path);

// The record at `path` below `root`; a level that is absent or not a record
// gives an empty record (a static one, never written).
const Json& section(const Json& root, KeyPath path);

// The one reader of numbers and pixel lengths (foundation/theme_numbers.h).
using theme_numbers::number;
using theme_numbers::number_text;
using theme_numbers::pixel_length;
using theme_numbers::pixel_length_text;
using theme_numbers::whole_number;
using theme_numbers::whole_number_text;
using theme_numbers::whole_pixels;
using theme_numbers::whole_pixels_text;

// The text of `key` in `record`, as a style sheet takes it: a text
// unchanged, any other value as its JSON text; `fallback` when the member
// is absent or null (or `record` is no record).
std::string text_or(const Json& record, std::string_view key, const std::string& fallback);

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
  // An optional member as text, or the reader's own default (also for a
  // member holding null), as text_or above.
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
