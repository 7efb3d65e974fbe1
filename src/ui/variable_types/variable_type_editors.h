#pragma once
// The editors of the typed values, registered with the core library's editor
// hooks: the properties panel's widgets (line edit, spin boxes, check box,
// plain-text edit, hex line edit, label) and the in-node editors. The
// dictionary editor is the properties panel's own and registers itself for
// PanelEditorKind::dict_editor.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel::ui {

// Registers every builder; idempotent. The application object calls it, and
// so do tests that build editors.
void install_variable_type_editors();

// The in-node editor's styles: the theme's components.node_graph.node.field
// "editor_defaults", then its section for `type_key` ("int" -> "editor_int",
// "str"/"string" -> "editor_string", "select"/"dropdown" -> "editor_dropdown",
// ...), then the definition's "style"; later entries win.
nlohmann::ordered_json merged_styles(const std::string& type_key, const nlohmann::ordered_json& definition,
                                     const nlohmann::ordered_json& theme);
// The drag settings: scrub_step, scrub_ctrl_factor and scrub_shift_factor of
// the type's section, then every entry of the definition's "logic".
nlohmann::ordered_json merged_logic(const std::string& type_key, const nlohmann::ordered_json& definition,
                                    const nlohmann::ordered_json& theme);

}  // namespace quorvel::ui
