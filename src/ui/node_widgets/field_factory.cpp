/*
 * Turns a field definition plus the theme, or a ready editor description, into a new editor widget
 * holding its first value. For a field, the style and scrub maps are merged first from theme
 * sections and the definition's own entries, then the type name selects the editor class, and the
 * default value is converted for it. The helpers pass references into the caller's maps and copy
 * only while overlaying, so theme and definition must stay alive and unchanged during a call.
 */
#include "ui/node_widgets/field_factory.h"

#include <stdexcept>

#include "core/field_logic.h"
#include "foundation/py_json.h"
#include "ui/node_widgets/bool_widget.h"
#include "ui/node_widgets/dropdown_widget.h"
#include "ui/node_widgets/float_widget.h"
#include "ui/node_widgets/int_widget.h"
#include "ui/node_widgets/string_widget.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// A static object, because callers keep the returned reference; a temporary would be gone before
// they read it.
const ordered_json& empty_object() {
  static const ordered_json empty = ordered_json::object();
  return empty;
}

// The field section: an empty map when a level is missing or no object.
const ordered_json& field_section(const ordered_json& theme) {
  const ordered_json* at = &theme;
  for (const char* key : {"components", "node_graph", "node", "field"}) {
    if (!at->is_object()) return empty_object();
    auto it = at->find(key);
    if (it == at->end()) return empty_object();
    // Steps the pointer down one level without copying; the theme itself is never changed.
    at = &*it;
  }
  return at->is_object() ? *at : empty_object();
}

// A present entry must be a map; an absent one counts as empty.
const ordered_json& map_entry(const ordered_json& owner, const std::string& key, const char* what) {
  // _theme_key gives an empty key for a type without a section, so such a type merges as if its
  // section were empty instead of failing.
  if (key.empty()) return empty_object();
  auto it = owner.find(key);
  if (it == owner.end()) return empty_object();
  if (!it->is_object()) throw std::invalid_argument(std::string(what) + " '" + key + "' is not a mapping");
  return *it;
}

const ordered_json& checked_definition(const ordered_json& field_def) {
  if (!field_def.is_object()) throw std::invalid_argument("the field definition is not a mapping");
  return field_def;
}

const char* const LOGIC_KEYS[] = {"scrub_step", "scrub_ctrl_factor", "scrub_shift_factor"};

bool is_logic_key(const std::string& key) {
  for (const char* logic_key : LOGIC_KEYS)
    if (key == logic_key) return true;
  return false;
}

void overlay(ordered_json& into, const ordered_json& from) {
  // Replaces whole values: a nested map in `from` takes the place of the one in `into` and is not
  // merged with it. A replaced key keeps its earlier position, since the map is ordered by first
  // insertion.
  for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = it.value();
}

// Null, false, zero and an empty array or object count as unset, which lets the option lookup
// below fall through to its next source.
bool truthy(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
  return true;
}

QStringList option_texts(const ordered_json& options) {
  QStringList texts;
  if (!options.is_array()) return texts;
  for (const auto& option : options) texts << QString::fromStdString(field_value_text(option));
  return texts;
}

}  // namespace

std::string _theme_key(const std::string& var_type) {
  if (var_type == "int") return "editor_int";
  if (var_type == "float") return "editor_float";
  if (var_type == "str" || var_type == "string") return "editor_string";
  if (var_type == "bool") return "editor_bool";
  if (var_type == "select" || var_type == "dropdown") return "editor_dropdown";
  return {};
}

ordered_json _merged_styles(const std::string& var_type, const ordered_json& field_def, const ordered_json& theme) {
  const ordered_json& field = field_section(theme);
  const ordered_json& type_section = map_entry(field, _theme_key(var_type), "theme section");
  const ordered_json& defaults = map_entry(field, "editor_defaults", "theme section");
  const ordered_json& own = map_entry(checked_definition(field_def), "style", "definition entry");
  ordered_json styles = ordered_json::object();
  // The order sets the precedence. With defaults {size: 10, color: a}, a type section {color: b}
  // and an own style {size: 12}, the result is {size: 12, color: b}.
  overlay(styles, defaults);
  overlay(styles, type_section);
  overlay(styles, own);
  return styles;
}

ordered_json _merged_logic(const std::string& var_type, const ordered_json& field_def, const ordered_json& theme) {
  const ordered_json& field = field_section(theme);
  const ordered_json& type_section = map_entry(field, _theme_key(var_type), "theme section");
  const ordered_json& own = map_entry(checked_definition(field_def), "logic", "definition entry");
  ordered_json logic = ordered_json::object();
  // The type section holds style entries as well, so only the scrub keys are taken from it. The
  // field's own "logic" map is laid over them unfiltered and wins for equal keys.
  for (auto it = type_section.begin(); it != type_section.end(); ++it)
    if (is_logic_key(it.key())) logic[it.key()] = it.value();
  overlay(logic, own);
  return logic;
}

NodeEditorWidget* create_field_widget(const FieldLogic& field_logic, const ordered_json& theme) {
  const std::string& var_type = field_logic.var_type_str();
  const ordered_json& initial = field_logic.default_value();
  const ordered_json& field_def = field_logic.field_def();
  // Both merges may throw, so they run before an editor is allocated; nothing is left to free
  // then. A malformed map therefore also fails for a type that would end with nullptr.
  ordered_json styles = _merged_styles(var_type, field_def, theme);
  ordered_json logic = _merged_logic(var_type, field_def, theme);

  py::gil_scoped_acquire gil;
  if (var_type == "int") {
    auto* editor = new IntEditorWidget(int_editor::ACCENT, nullptr, styles, logic);
    editor->set_value(initial.is_null() ? py::int_(0) : to_python(initial));
    return editor;
  }
  if (var_type == "float") {
    auto* editor = new FloatEditorWidget(float_editor::ACCENT, nullptr, styles, logic);
    // A default that the float editor cannot read as a finite number is ignored there, which
    // leaves the editor at its initial 0.0.
    editor->set_value(initial.is_null() ? py::float_(0.0) : to_python(initial));
    return editor;
  }
  if (var_type == "str" || var_type == "string") {
    auto* editor = new StringEditorWidget(string_editor::ACCENT, nullptr, styles);
    editor->set_value(initial.is_null() ? py::str("") : py::str(field_value_text(initial)));
    return editor;
  }
  if (var_type == "bool") {
    auto* editor = new BoolEditorWidget(BOOL_ACCENT, nullptr, styles);
    editor->set_bool(truthy(initial));
    return editor;
  }
  if (var_type == "select" || var_type == "dropdown") {
    const ordered_json* config = field_logic.type_config();
    const ordered_json& type_config = config && truthy(*config) ? *config : empty_object();
    ordered_json options = ordered_json::array();
    const auto config_options = type_config.find("options");
    const auto dropdown = type_config.find("dropdown");
    // The first source with a non-empty list wins: the type config's "options", then its
    // "dropdown" map's, then the field definition's. With [] in the first and [x, y] in the
    // second, x and y are offered.
    if (config_options != type_config.end() && truthy(*config_options)) {
      options = *config_options;
    } else if (dropdown != type_config.end() && dropdown->is_object() && dropdown->contains("options") &&
               truthy((*dropdown)["options"])) {
      options = (*dropdown)["options"];
    } else if (auto own = field_def.find("options"); own != field_def.end()) {
      options = *own;
    }
    const QStringList items = option_texts(options);
    QString current;
    // A default missing from the items is still passed on, and the editor shows it until another
    // choice is made. A null default selects the first item.
    if (truthy(initial)) current = QString::fromStdString(field_value_text(initial));
    else if (!items.isEmpty()) current = items.front();
    return new DropdownEditorWidget(items, current, dropdown_editor::ACCENT, nullptr, styles);
  }
  return nullptr;
}

NodeEditorWidget* create_node_editor(const NodeEditorSpec& spec, const ordered_json& styles,
                                     const ordered_json& logic) {
  NodeEditorWidget* editor = nullptr;
  switch (spec.kind) {
    case NodeEditorKind::none: return nullptr;
    case NodeEditorKind::dropdown:
      // These three arguments pick the constructor for Python items, so items() can return the
      // original object. The current text goes in directly, which is why this case returns before
      // the initial value is applied.
      return new DropdownEditorWidget(spec.options, QString::fromStdString(spec.current_text), styles);
    case NodeEditorKind::int_editor: editor = new IntEditorWidget(int_editor::ACCENT, nullptr, styles, logic); break;
    case NodeEditorKind::float_editor:
      editor = new FloatEditorWidget(float_editor::ACCENT, nullptr, styles, logic);
      break;
    case NodeEditorKind::string_editor: editor = new StringEditorWidget(string_editor::ACCENT, nullptr, styles); break;
    case NodeEditorKind::bool_editor: editor = new BoolEditorWidget(BOOL_ACCENT, nullptr, styles); break;
  }
  // A null handle or None leaves the editor at the value it was constructed with.
  if (spec.initial_value && !spec.initial_value.is_none()) editor->set_value(spec.initial_value);
  return editor;
}

}  // namespace quorvel::ui
