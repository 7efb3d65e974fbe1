#pragma once
// The theme document (data key "theme"): the program's safety net for themes
// that lack members the interface needs. When the store loads the theme, every
// member the interface reads without a default and the document lacks is
// taken from the shipped theme (Quorvel/config/themes/default.json), so an
// old or hand-written theme never stops start-up. Members for which a reader
// has a default of its own (the menu bar's border_bottom, a button's own
// button_text, port-group sizes, optional dialogs, palette roles, ...) are
// left absent, so those readers still apply their defaults.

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

// The dotted paths (from the top) that complete_theme leaves absent.
const std::vector<std::string>& optional_theme_members();

}  // namespace quorvel
