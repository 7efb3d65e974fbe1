#pragma once
// The theme document (data key "theme"): the program's safety net for themes
// that lack members the interface needs or hold them as the wrong kind of
// value. A theme is checked member by member against the shipped theme
// (Quorvel/config/themes/default.json): every member the interface reads
// without a default and the document lacks, every member whose value is of
// another kind than the shipped one (a number for an object, a text for a
// number, ...), and every text its readers cannot read as the shipped one is
// read (a colour ColorUtils does not read where the shipped one is a colour,
// a text that is no length in pixels where the shipped one is "12px"),
// takes the shipped value, so an old, hand-written or damaged theme never
// stops start-up. Members for which a reader has a default of its
// own (the menu bar's border_bottom, a button's own button_text, port-group
// sizes, optional dialogs, palette roles, ...) are left absent, so those
// readers still apply their defaults; when present they are checked by kind
// too. Members the shipped theme does not know are kept unchecked.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel {

// The shipped theme file the fallback takes its values from.
std::filesystem::path shipped_theme_path();

// Adds to `theme` each required member it lacks, copied from `shipped`;
// returns the dotted paths of the members added (outermost missing ones).
// Members that are present are never changed, whatever their kind.
std::vector<std::string> complete_theme(nlohmann::ordered_json& theme, const nlohmann::ordered_json& shipped);

// One member of a theme that cannot be used as it stands.
struct ThemeProblem {
  // Dotted, from the top ("components.node_graph.node.port"); empty for the
  // document itself.
  std::string path;
  // The kind found ("a number", "a text", ...), or the value that cannot be
  // read ("\"#12345\", which is no colour"); empty for a missing member.
  std::string found;
  // The kind the shipped theme holds there ("an object", "a colour", ...);
  // empty when the kind is right but the value cannot be used (a number out
  // of range, a text that is no colour, a list with an element of the wrong
  // kind).
  std::string expected;

  bool missing() const { return found.empty(); }
  // "'components.node_graph.node.port' is a number where the theme needs an
  // object", "'global.metrics.checkbox_size' is a number out of range",
  // "'global.colors.text' is \"#12345\", which is no colour",
  // "'components.sidebar' is missing", "the theme is a list where it needs
  // an object".
  std::string describe() const;
};

// The members of `theme` (any JSON value) that are of another kind than in
// `shipped`, or texts that cannot be read as the shipped ones are, outermost
// first in the shipped theme's order; a number counts as its kind only when
// finite and, where the shipped one is whole, within the range of an int
// (readers take such members as sizes), a length in pixels likewise. Array
// elements are compared by position (the last shipped element standing for
// further ones); one wrong element makes the whole array wrong. Missing
// members are not listed.
std::vector<ThemeProblem> wrong_kinds_in_theme(const nlohmann::ordered_json& theme,
                                               const nlohmann::ordered_json& shipped);

// Puts the shipped value in place of every wrong-kind member and adds every
// missing required member (as complete_theme does); a document that is no
// object becomes the shipped theme. Returns what was mended, in that order.
std::vector<ThemeProblem> repair_theme(nlohmann::ordered_json& theme, const nlohmann::ordered_json& shipped);

// The dotted paths (from the top) that complete_theme leaves absent.
const std::vector<std::string>& optional_theme_members();

}  // namespace quorvel
