#pragma once
// Picks, styles and fills the in-node editor of a node field from the theme
// and the field's definition, and merges the style and scrub-setting maps
// that fields, port items and typed values hand to the editors.

#include <nlohmann/json.hpp>
#include <string>

#include "core/variable_types/editor_hooks.h"

namespace quorvel {
class FieldLogic;
}

namespace quorvel::ui {

class NodeEditorWidget;

// The theme section of a field type ("int" -> "editor_int", "str"/"string"
// -> "editor_string", "select"/"dropdown" -> "editor_dropdown", ...); "" for
// types without one (exact, case-sensitive).
std::string _theme_key(const std::string& var_type);

// editor_defaults, then the type's section, then field_def's "style" (later
// keys win, one level deep). The field section is found under
// components.node_graph.node.field; a missing level (or one that is not an
// object) counts as empty. A present section, editor_defaults, "style" or a
// definition that is not an object throws std::invalid_argument.
nlohmann::ordered_json _merged_styles(const std::string& var_type, const nlohmann::ordered_json& field_def,
                                      const nlohmann::ordered_json& theme);
// The type section's scrub_step, scrub_ctrl_factor and scrub_shift_factor,
// then every entry of field_def's "logic"; same errors.
nlohmann::ordered_json _merged_logic(const std::string& var_type, const nlohmann::ordered_json& field_def,
                                     const nlohmann::ordered_json& theme);

// A new editor for the field (no parent, first value set), or nullptr for
// types without a painted editor ("button", "plain_text", ...). Both maps
// are merged first for every field. The caller owns the editor. GIL taken.
NodeEditorWidget* create_field_widget(const FieldLogic& field_logic, const nlohmann::ordered_json& theme);

// The editor a typed value describes (the port items' inline editors):
// styles and logic already merged; first value set. Needs the GIL.
NodeEditorWidget* create_node_editor(const NodeEditorSpec& spec, const nlohmann::ordered_json& styles,
                                     const nlohmann::ordered_json& logic);

}  // namespace quorvel::ui
