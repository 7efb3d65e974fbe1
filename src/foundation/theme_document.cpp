#include "foundation/theme_document.h"

#include <algorithm>

#include "foundation/constants.h"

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
    const std::string child = path + "." + it.key();
    if (!is_optional(child)) out[it.key()] = required_part(it.value(), child);
  }
  return out;
}

void complete(ordered_json& theme, const ordered_json& shipped, const std::string& prefix,
              std::vector<std::string>& added) {
  if (has_optional_members(prefix)) return;
  for (auto it = shipped.begin(); it != shipped.end(); ++it) {
    const std::string path = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (is_optional(path)) continue;
    auto mine = theme.find(it.key());
    if (mine == theme.end()) {
      theme[it.key()] = required_part(it.value(), path);
      added.push_back(path);
    } else if (mine->is_object() && it.value().is_object()) {
      complete(*mine, it.value(), path, added);
    }
  }
}

}  // namespace

std::filesystem::path shipped_theme_path() { return constants().BUILTIN_THEMES_PATH / "default.json"; }

std::vector<std::string> complete_theme(ordered_json& theme, const ordered_json& shipped) {
  std::vector<std::string> added;
  if (theme.is_object() && shipped.is_object()) complete(theme, shipped, "", added);
  return added;
}

const std::vector<std::string>& optional_theme_members() { return OPTIONAL_MEMBERS; }

}  // namespace quorvel
