#include "foundation/theme_document.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>

#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/theme_numbers.h"
#include "foundation/utf8.h"

namespace quorvel {
namespace {

using ordered_json = nlohmann::ordered_json;

// A path ending in ".*" keeps the object itself required but all of its
// members optional.
const std::vector<std::string> OPTIONAL_MEMBERS = {
    "global.colors.palette",
    "components.main_window.menubar.border_bottom",
    "components.main_window.menubar.execution_buttons",
    "components.main_window.menubar.badges",
    "components.widgets.button.button_text",
    "components.widgets.menu.header.text_color",
    "components.node_graph.rendering",
    "components.node_graph.styles",
    "components.node_graph.node.port_group",
    "components.node_graph.node.field.*",
    "components.node_graph.node.rendering",
    "components.node_graph.node.styles",
    "components.sidebar.panel.material",
    "components.sidebar.panel.background_gradient_dict",
    "components.sidebar.add_button_size",
    "components.sidebar.add_button",
    "components.sidebar.search_bar",
    "components.sidebar.variable.combobox_background",
    "components.sidebar.variable.select_color",
    "components.sidebar.variable.background_color",
    "components.sidebar.variable.hover_background_color",
    "components.sidebar.variable.select_border",
    "components.sidebar.variable.material",
    "components.panels.details.main_widget.material",
    "components.panels.details.main_widget.background_gradient_dict",
    "components.panels.details.collapsible_section.shadow_border_width",
    "components.panels.details.collapsible_section.shadow_border_color",
    "components.panels.details.node_parameter_widget.shadow_border_width",
    "components.panels.details.node_parameter_widget.shadow_border_color",
    "components.panels.details.node_output_widget.shadow_border_width",
    "components.panels.details.node_output_widget.shadow_border_color",
    "components.panels.details.variable_details_panel.shadow_border_width",
    "components.panels.details.variable_details_panel.shadow_border_color",
    "components.panels.details.variable_details_panel.section_icons",
    "components.panels.details.variable_details_panel.editor_input_background",
    "components.panels.details.variable_details_panel.editor_input_border",
    "components.panels.details.variable_details_panel.editor_input_border_radius",
    "components.panels.details.variable_details_panel.editor_input_color",
    "components.panels.details.variable_details_panel.editor_input_padding",
    "components.panels.details.variable_details_panel.editor_input_font_size",
    "components.panels.details.variable_details_panel.editor_input_focus_border",
    "components.panels.details.dict_editor.shadow_border_width",
    "components.panels.details.dict_editor.shadow_border_color",
    "components.panels.details.empty_state",
    "components.panels.details.combobox",
    "components.panels.details.property_row",
    "components.dialogs.message_box.overlay_color",
    "components.dialogs.shortcuts.*",
    "components.dialogs.login",
    "components.dialogs.update",
    "components.dialogs.appearance",
    "components.plugin_manager",
    "components.execution_console",
};

bool listed(const std::string& path) {
  return std::find(OPTIONAL_MEMBERS.begin(), OPTIONAL_MEMBERS.end(), path) != OPTIONAL_MEMBERS.end();
}
bool is_optional(const std::string& path) { return listed(path); }
bool has_optional_members(const std::string& path) { return listed(path + ".*"); }

// The shipped value with the members that stay optional taken out.
ordered_json required_part(const ordered_json& value, const std::string& path) {
  if (!value.is_object()) return value;
  ordered_json out = ordered_json::object();
  if (has_optional_members(path)) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string child = path.empty() ? it.key() : path + "." + it.key();
    if (!is_optional(child)) out[it.key()] = required_part(it.value(), child);
  }
  return out;
}

std::string kind_name(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::object: return "an object";
    case ordered_json::value_t::array: return "a list";
    case ordered_json::value_t::string: return "a text";
    case ordered_json::value_t::boolean: return "true or false";
    case ordered_json::value_t::null: return "null";
    default: break;
  }
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return "a number that is not finite";
  return "a number";
}

// What a text of the shipped theme is to its readers: a colour (read by
// ColorUtils), a length in pixels (a number with "px", read by the number
// reader), or a text only the style sheets read.
enum class TextRole { colour, length, text };

TextRole text_role(const ordered_json& shipped) {
  if (ColorUtils::is_color(shipped)) return TextRole::colour;
  const std::string& text = shipped.get_ref<const std::string&>();
  if (text.find("px") != std::string::npos && theme_numbers::pixel_length_text(text)) return TextRole::length;
  return TextRole::text;
}

// Whether a text can stand where the shipped theme holds `shipped`: read as
// a colour where that is one, and where that is a length, one the number
// reader gives in whole pixels (the readers take lengths as sizes).
bool readable_as(const ordered_json& mine, const ordered_json& shipped) {
  switch (text_role(shipped)) {
    case TextRole::colour: return ColorUtils::is_color(mine);
    case TextRole::length: return theme_numbers::whole_pixels(mine).has_value();
    case TextRole::text: return true;
  }
  return true;
}

// Whether a JSON number can stand where the shipped theme holds the number
// `shipped`: one the number reader reads, and gives whole where the shipped
// one is whole (readers take such members as sizes). A number is kept a
// number: the style sheet writes "px" after it, and readers that take sizes
// in pixels take numbers only.
bool number_readable_as(const ordered_json& mine, const ordered_json& shipped) {
  if (shipped.is_number_integer()) return theme_numbers::whole_number(mine).has_value();
  const auto value = theme_numbers::number(mine);
  return value && std::isfinite(*value);
}

// Whether `mine` can stand where the shipped theme has `shipped`. A shipped
// null says nothing about its member. With `values`, a text must also be
// readable as the shipped one is (a colour, a length).
bool same_kind(const ordered_json& mine, const ordered_json& shipped, bool values = true) {
  if (shipped.is_null()) return true;
  if (shipped.is_number()) return mine.is_number() && number_readable_as(mine, shipped);
  if (mine.type() != shipped.type()) return false;
  if (shipped.is_string()) return !values || readable_as(mine, shipped);
  if (!shipped.is_array() || shipped.empty()) return true;
  for (size_t i = 0; i < mine.size(); ++i)
    if (!same_kind(mine[i], shipped[std::min(i, shipped.size() - 1)], values)) return false;
  return true;
}

// A text as a message shows it: quoted, cut after a few dozen bytes.
std::string excerpt(const std::string& text) {
  constexpr size_t SHOWN = 40;
  const bool cut = text.size() > SHOWN;
  std::string quoted = ordered_json(cut ? text.substr(0, utf8::cut_before(text, SHOWN)) : text)
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (cut) quoted.insert(quoted.size() - 1, "...");
  return quoted;
}

// The problem of `mine` where the shipped theme has `shipped`: what was
// found and, where the kind itself is wrong, the kind needed (empty when the
// kind is right but the value cannot be used).
std::pair<std::string, std::string> wrong_kind(const ordered_json& mine, const ordered_json& shipped) {
  if (mine.is_number() && shipped.is_number())
    return {std::isfinite(mine.get<double>()) ? "a number out of range" : "a number that is not finite", ""};
  if (mine.is_string() && shipped.is_string())
    return {excerpt(mine.get_ref<const std::string&>()) +
                (text_role(shipped) == TextRole::colour ? ", which is no colour" : ", which is no length in pixels"),
            ""};
  if (mine.is_array() && shipped.is_array())
    return {same_kind(mine, shipped, false) ? "a list with a value that cannot be read"
                                            : "a list with an element of the wrong kind",
            ""};
  if (shipped.is_string() && text_role(shipped) != TextRole::text)
    return {kind_name(mine), text_role(shipped) == TextRole::colour ? "a colour" : "a length in pixels"};
  return {kind_name(mine), kind_name(shipped)};
}

// What a walk over a theme looks for, and whether it mends what it finds.
struct Walk {
  bool wrong_kinds;
  bool missing;  // required members only
  bool mend;     // every problem found takes the shipped value
};

// Walks the members the shipped theme knows. A member is required unless it
// (or a part it lies in) is listed optional.
template <class Json>
void check(Json& theme, const ordered_json& shipped, const std::string& prefix, bool required, const Walk& walk,
           std::vector<ThemeProblem>& problems) {
  const bool members_required = required && !has_optional_members(prefix);
  for (auto it = shipped.begin(); it != shipped.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
    const bool member_required = members_required && !is_optional(path);
    auto mine = theme.find(it.key());
    if (mine == theme.end()) {
      if (!member_required || !walk.missing) continue;
      problems.push_back({path, "", kind_name(it.value())});
      if constexpr (!std::is_const_v<Json>)
        if (walk.mend) theme[it.key()] = required_part(it.value(), path);
      continue;
    }
    if (mine->is_object() && it.value().is_object()) {
      check(*mine, it.value(), path, member_required, walk, problems);
      continue;
    }
    if (!walk.wrong_kinds || same_kind(*mine, it.value())) continue;
    auto [found, expected] = wrong_kind(*mine, it.value());
    problems.push_back({path, std::move(found), std::move(expected)});
    if constexpr (!std::is_const_v<Json>)
      if (walk.mend) *mine = member_required ? required_part(it.value(), path) : it.value();
  }
}

template <class Json>
std::vector<ThemeProblem> walk_theme(Json& theme, const ordered_json& shipped, const Walk& walk) {
  std::vector<ThemeProblem> problems;
  if (!shipped.is_object()) return problems;
  if (!theme.is_object()) {
    if (!walk.wrong_kinds) return problems;
    problems.push_back({"", kind_name(theme), kind_name(shipped)});
    if constexpr (!std::is_const_v<Json>)
      if (walk.mend) theme = required_part(shipped, "");
    return problems;
  }
  check(theme, shipped, "", true, walk, problems);
  return problems;
}

}  // namespace

std::string ThemeProblem::describe() const {
  if (path.empty()) return "the theme is " + found + " where it needs " + expected;
  if (missing()) return "'" + path + "' is missing";
  if (expected.empty()) return "'" + path + "' is " + found;
  return "'" + path + "' is " + found + " where the theme needs " + expected;
}

std::vector<ThemeProblem> wrong_kinds_in_theme(const ordered_json& theme, const ordered_json& shipped) {
  return walk_theme(theme, shipped, Walk{true, false, false});
}

std::vector<ThemeProblem> repair_theme(ordered_json& theme, const ordered_json& shipped) {
  return walk_theme(theme, shipped, Walk{true, true, true});
}

std::filesystem::path shipped_theme_path() { return constants().BUILTIN_THEMES_PATH / "default.json"; }

std::vector<std::string> complete_theme(ordered_json& theme, const ordered_json& shipped) {
  std::vector<std::string> added;
  if (!theme.is_object()) return added;
  for (const ThemeProblem& problem : walk_theme(theme, shipped, Walk{false, true, true})) added.push_back(problem.path);
  return added;
}

const std::vector<std::string>& optional_theme_members() { return OPTIONAL_MEMBERS; }

}  // namespace quorvel
