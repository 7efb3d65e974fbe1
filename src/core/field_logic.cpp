/*
 * Turns one entry of a node's "fields" list into a live setting whose stored value has the form
 * its editor would hold. Creation reads the definition, picks the editor kind from the type text
 * and runs the default through that editor's rules to get the first value. Later values enter
 * through set_value, which converts them and hands only real changes to _on_value_changed; user
 * edits go there directly. The definition is looked up in the parent node on each access until the
 * field owns a copy, which then takes precedence.
 */
#include "core/field_logic.h"

#include <algorithm>
#include <utility>

#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/variable_types/editor_hooks.h"
#include "foundation/py_json.h"

namespace quorvel {
namespace {

// Returns a reference into def, so it is valid only while that definition stays unchanged. An
// absent key and a key of the wrong kind raise different exceptions.
const std::string& field_text(const ordered_json& def, const char* key, const char* what) {
  auto it = def.find(key);
  if (it == def.end()) throw MissingKeyError(key, what);
  if (!it->is_string()) throw std::invalid_argument(std::string(what) + " key '" + key + "' must be a text");
  return it->get_ref<const std::string&>();
}

// The literals fix the JSON kind as well as the value: 0 is an integer, 0.0 a decimal number. Type
// texts not listed here, "select" for example, start from an empty text.
ordered_json per_type_default(const std::string& type) {
  if (type == "int") return 0;
  if (type == "float") return 0.0;
  if (type == "bool") return false;
  return "";
}

NodeEditorKind spec_kind(FieldEditorKind kind) {
  switch (kind) {
    case FieldEditorKind::int_editor: return NodeEditorKind::int_editor;
    case FieldEditorKind::float_editor: return NodeEditorKind::float_editor;
    case FieldEditorKind::string_editor: return NodeEditorKind::string_editor;
    case FieldEditorKind::bool_editor: return NodeEditorKind::bool_editor;
    default: return NodeEditorKind::none;
  }
}

// The editors' Python conversions (int(), float(), str(), truth), shared with
// the ports' inline editors.
ordered_json editor_conversion(FieldEditorKind kind, const ordered_json& held, const ordered_json& incoming) {
  // Needs the GIL but does not take it: create and converted_for_editor acquire it before they get
  // here. Only the first four editor kinds are passed in.
  NodeEditorSpec spec;
  spec.kind = spec_kind(kind);
  py::object result = spec.editor_value_after_set(to_python(held), to_python(incoming));
  return from_python(result);
}

// The values of a JSON list as texts (their text form), for dropdown items.
std::vector<std::string> item_texts(const ordered_json* list) {
  // A null pointer or a value that is no list gives no items. Order and duplicates are kept; [1,
  // true, "a"] becomes "1", "True", "a".
  std::vector<std::string> items;
  if (!list || !list->is_array()) return items;
  for (const auto& item : *list) items.push_back(field_value_text(item));
  return items;
}

// The match is on exact text, so with the items "1" and "2" the number 2 is found, but 2.0 is not,
// because its text is "2.0".
bool listed(const std::vector<std::string>& items, const std::string& text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

}  // namespace

// Matching is case-sensitive and an unknown type is no error: "Int" gets the single-line editor.
FieldEditorKind field_editor_kind(const std::string& type) {
  if (type == "int") return FieldEditorKind::int_editor;
  if (type == "float") return FieldEditorKind::float_editor;
  if (type == "str" || type == "string") return FieldEditorKind::string_editor;
  if (type == "bool") return FieldEditorKind::bool_editor;
  if (type == "select" || type == "dropdown") return FieldEditorKind::dropdown;
  if (type == "button") return FieldEditorKind::button;
  if (type == "plain_text") return FieldEditorKind::plain_text;
  return FieldEditorKind::line_edit;
}

bool has_in_node_editor(FieldEditorKind kind) {
  switch (kind) {
    case FieldEditorKind::int_editor:
    case FieldEditorKind::float_editor:
    case FieldEditorKind::string_editor:
    case FieldEditorKind::bool_editor:
    case FieldEditorKind::dropdown: return true;
    default: return false;
  }
}

// Texts return before Python is touched; anything else takes the GIL here, so callers need not
// hold it.
std::string field_value_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  py::gil_scoped_acquire gil;
  return py::str(to_python(value)).cast<std::string>();
}

const ordered_json& FieldLogic::field_def() const {
  if (owned_def_) return *owned_def_;
  if (auto node = parent_node())
    if (const ordered_json* entry = std::as_const(*node).definition_entry(this, "fields", index_hint_)) return *entry;
  // The result is a reference, so even an empty definition needs a lasting home. Once this object
  // exists the node is no longer asked.
  owned_def_ = std::make_unique<ordered_json>(ordered_json::object());
  return *owned_def_;
}

ordered_json& FieldLogic::field_def() {
  // Through the node's mutable entry: a definition it shares becomes its own.
  if (!owned_def_)
    if (auto node = parent_node())
      if (ordered_json* entry = node->definition_entry(this, "fields", index_hint_)) return *entry;
  // Reached when the field owns its definition or the mutable lookup found no entry. The owned
  // object is not itself const, so casting constness away from it is legal.
  return const_cast<ordered_json&>(std::as_const(*this).field_def());
}

// Call this while the node can still find the field's entry; later there is nothing to copy but an
// empty object. A second call does nothing.
void FieldLogic::detach_definition() {
  if (owned_def_) return;
  ordered_json copy = field_def();
  owned_def_ = std::make_unique<ordered_json>(std::move(copy));
}

FieldLogic::Ptr FieldLogic::create(const std::shared_ptr<NodeLogic>& parent_node, size_t index) {
  py::gil_scoped_acquire gil;
  Ptr field(new FieldLogic());
  // The parent and the index must be set before the first field_def call, which uses both for its
  // lookup. If no entry is found, the empty definition makes the "name" check below throw.
  field->parent_node_ = parent_node;
  field->index_hint_ = index;
  // The const overload is chosen so that merely reading the definition does not make the node take
  // its own copy of a shared one.
  const ordered_json& def = std::as_const(*field).field_def();
  if (!def.is_object()) throw std::invalid_argument("A field definition must be a JSON object");
  field->name_ = field_text(def, "name", "Field definition");
  auto type = def.find("type");
  if (type == def.end()) throw MissingKeyError("type", "Field definition");
  // Both forms yield the same type text: "select" and {"type": "select", "options": [...]} each
  // give a dropdown.
  if (type->is_object()) {
    field->var_type_str_ = field_text(*type, "type", "Field type object");
  } else if (type->is_string()) {
    field->var_type_str_ = type->get<std::string>();
  } else {
    throw std::invalid_argument("Field definition key 'type' must be a text or an object");
  }
  field->kind_ = field_editor_kind(field->var_type_str_);
  auto given = def.find("default");
  // Only an absent "default" is replaced by the type's; an explicit null is kept and goes to the
  // editor step.
  field->default_value_ = given != def.end() ? *given : per_type_default(field->var_type_str_);
  field->display_name_ = field_text(def, "display_name", "Field definition");
  if (field->kind_ == FieldEditorKind::dropdown) {
    // Options inside the type object win over those beside it, even when they are not a list,
    // which leaves no items. The items must be filled before initial_editor_value runs, since it
    // selects from them.
    const ordered_json* config = std::as_const(*field).type_config();
    const ordered_json* options = config && config->contains("options") ? &(*config)["options"] : nullptr;
    if (!options && def.contains("options")) options = &def["options"];
    field->items_ = item_texts(options);
  }
  if (field->kind_ == FieldEditorKind::button) {
    const ordered_json* config = std::as_const(*field).type_config();
    if (config && config->contains("text")) field->caption_ = field_value_text((*config)["text"]);
    else if (def.contains("button_text")) field->caption_ = field_value_text(def["button_text"]);
    else field->caption_ = field->display_name_;
    field->value_ = field->default_value_;
  } else {
    // The editor's first report while the item is built: the value takes the
    // editor's form. No hook hears of it (the node lists the field only after
    // this, and a field added later is built before anyone is told).
    field->value_ = field->initial_editor_value();
    // With the options "a" and "b" and the default "z", both value_ and default_value_ end up as
    // "a".
    field->default_value_ = field->value_;
  }
  return field;
}

ordered_json FieldLogic::initial_editor_value() const {
  switch (kind_) {
    case FieldEditorKind::int_editor:
    case FieldEditorKind::float_editor:
    case FieldEditorKind::string_editor:
    case FieldEditorKind::bool_editor:
      // The editor is taken to hold its type's default before the field's default is put in.
      return editor_conversion(kind_, per_type_default(kind_ == FieldEditorKind::string_editor ? "str"
                                                       : kind_ == FieldEditorKind::bool_editor ? "bool"
                                                       : kind_ == FieldEditorKind::int_editor  ? "int"
                                                                                               : "float"),
                               default_value_);
    case FieldEditorKind::dropdown: {
      // Null counts as the empty text here, not as "None", so it can select an empty item.
      const std::string text = default_value_.is_null() ? std::string() : field_value_text(default_value_);
      if (listed(items_, text)) return text;
      return items_.empty() ? std::string() : items_.front();
    }
    // The single-line editor is filled with the saved value too, so that a
    // field of a type without an in-node editor keeps its value on reload.
    case FieldEditorKind::plain_text:
    case FieldEditorKind::line_edit: return field_value_text(default_value_);
    case FieldEditorKind::button: break;
  }
  return default_value_;
}

// Without the first call, a write through the returned pointer could reach a definition the node
// still shares.
ordered_json* FieldLogic::type_config() {
  field_def();  // the node's own definition from here on
  return const_cast<ordered_json*>(std::as_const(*this).type_config());
}

const ordered_json* FieldLogic::type_config() const {
  const auto& def = field_def();
  auto it = def.find("type");
  return it != def.end() && it->is_object() ? &*it : nullptr;
}

ordered_json FieldLogic::get_current_value() const {
  if (kind_ == FieldEditorKind::button) return "";
  return value_;
}

// An empty result means "no change", whether the value was refused or is already held.
std::optional<ordered_json> FieldLogic::converted_for_editor(const ordered_json& value) const {
  switch (kind_) {
    case FieldEditorKind::int_editor:
    case FieldEditorKind::float_editor:
    case FieldEditorKind::string_editor:
    case FieldEditorKind::bool_editor: {
      py::gil_scoped_acquire gil;
      ordered_json converted = editor_conversion(kind_, value_, value);
      // The editors compare in their own kind (1 == 1.0 in a float editor).
      if (to_python(converted).equal(to_python(value_))) return std::nullopt;
      return converted;
    }
    case FieldEditorKind::dropdown: {
      const std::string text = value.is_null() ? std::string() : field_value_text(value);
      // With the items "1" and "2" and "1" selected, 2 gives "2", while 3 and 1 both give no
      // change.
      if (!listed(items_, text) || (value_.is_string() && value_.get<std::string>() == text)) return std::nullopt;
      return text;
    }
    case FieldEditorKind::line_edit: {
      const std::string text = field_value_text(value);
      if (value_.is_string() && value_.get<std::string>() == text) return std::nullopt;
      return text;
    }
    // Replacing the whole text of the multi-line editor reports it each time.
    case FieldEditorKind::plain_text: return field_value_text(value);
    case FieldEditorKind::button: break;
  }
  return std::nullopt;
}

// A new caption goes to the view only: no listener, hook or definition write-back runs for it.
void FieldLogic::set_value(const ordered_json& value) {
  if (kind_ == FieldEditorKind::button) {
    caption_ = field_value_text(value);
    if (view_) view_->show_button_caption(caption_);
    return;
  }
  if (auto converted = converted_for_editor(value)) _on_value_changed(*converted);
}

void FieldLogic::field_updated() {
  auto node = parent_node();
  if (!node || !node->manager()) return;
  py::gil_scoped_acquire gil;
  node->manager()->on_field_value_changed(shared_from_this());
}

// Neither converts nor compares, so the caller must pass a value already in the editor's form; for
// a dropdown that is a text, as update_dropdown_options reads it back as one.
void FieldLogic::_on_value_changed(const ordered_json& value) {
  // A hook or listener may drop the last other reference to this field; this one keeps it alive to
  // the end.
  auto keep = shared_from_this();
  // The editor shows the new value before anyone is told.
  value_ = value;
  if (view_) view_->show_value(value_);
  field_updated();
  default_value_ = value;
  // The loop runs over a copy because a listener may add another, which could move the original
  // vector's storage. The added one is first called at the next change.
  for (const auto& listener : std::vector<ValueListener>(value_listeners_)) listener(name_, value);
  report_change();
}

void FieldLogic::report_change() {
  auto node = parent_node();
  if (!node) return;
  node->update_json();
  // The node's compile reads its fields.
  if (NodeGraphHost* host = node->graph_host()) host->reset_compile_status();
}

// Here the hook comes last, after the write-back, whereas a value change calls it first. The
// stored value is not touched.
void FieldLogic::_on_button_clicked() {
  auto keep = shared_from_this();
  for (const auto& listener : std::vector<ClickListener>(click_listeners_)) listener(name_);
  report_change();
  field_updated();
}

// Take items "a" and "b" with "b" selected, new options "c" and "d", and the default "d": the
// value falls to "c" unreported, the view shows "c", then "d" goes through _on_value_changed.
// Without a default it stays at "c". The new options are not written into the definition here.
void FieldLogic::update_dropdown_options(const std::vector<std::string>& options,
                                         const std::optional<ordered_json>& default_value) {
  if (kind_ != FieldEditorKind::dropdown) return;
  items_ = options;
  const std::string current = value_.is_string() ? value_.get<std::string>() : field_value_text(value_);
  // Replacing the items falls back silently; the stored value and the
  // definition keep the old one until the next change.
  if (!listed(items_, current)) value_ = items_.empty() ? std::string() : items_.front();
  if (view_) view_->show_dropdown_items(items_, value_.get<std::string>());
  if (!default_value || default_value->is_null()) return;
  const std::string wanted = field_value_text(*default_value);
  // A default that is not listed, or is already selected, is ignored.
  if (listed(items_, wanted) && wanted != value_.get<std::string>()) _on_value_changed(wanted);
}

// The view is not owned: pass null before it is destroyed, or later changes would call through a
// dangling pointer.
void FieldLogic::set_view(FieldView* view) {
  view_ = view;
  if (!view_) return;
  if (kind_ == FieldEditorKind::button) view_->show_button_caption(caption_);
  else if (kind_ == FieldEditorKind::dropdown) view_->show_dropdown_items(items_, field_value_text(value_));
  else view_->show_value(value_);
}

}  // namespace quorvel
