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

// The in-node editors' style and scrub-setting maps: _merged_styles and
// _merged_logic of ui/node_widgets/field_factory.h.

}  // namespace quorvel::ui
