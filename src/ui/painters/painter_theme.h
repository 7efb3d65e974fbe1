#pragma once
// Theme reading shared by the painters: forgiving walks into sections, the
// number form of theme texts, and the shipped theme behind the few members a
// painter cannot do without (the store fills gaps when it loads a theme, but
// a document edited in place may still have them).

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ui::painters {

using Json = nlohmann::ordered_json;

// The member at `path` below `root`, or nullptr when a level is absent or
// not a record.
const Json* find_member(const Json& root, std::initializer_list<std::string_view> path);

// The record at `path` below `root`; a level that is absent or not a record
// gives an empty record (a static one, never written).
const Json& section(const Json& root, std::initializer_list<std::string_view> path);

// The theme as the installation ships it (read once; an empty record when
// unreadable).
const Json& shipped_theme();

// Python's float() of a text: surrounding white space allowed, decimal and
// exponent forms, "inf" and "nan"; none for anything else.
std::optional<double> text_to_float(const std::string& text);

// Prints `line` on standard output the first time it is asked in this
// process: every node item has a painter, and one theme gap is one message.
void warn_once(const std::string& line);

}  // namespace quorvel::ui::painters
