#pragma once
// A node's non-connectable setting (text, number, check box, selection,
// button, multi-line text). It shares the node's port-id registry but holds
// no wires. The field owns its current value; its item (FieldView) only
// mirrors it and reports user edits back through _on_value_changed and
// _on_button_clicked. Values are JSON scalars: text, integer, decimal
// number, boolean or null.
//
// Value flow of one change, all inside the call that made it: the behaviour
// object's on_field_value_changed (default_value still the old value,
// get_current_value already the new one), then default_value, then the
// value-changed listeners, then the node's definition write-back.
//
// GIL: the operations that convert values or call hooks take it themselves.

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

class NodeLogic;

// The editing widget a field type gets (the item builds the matching widget).
enum class FieldEditorKind {
  int_editor,     // "int"
  float_editor,   // "float"
  string_editor,  // "str", "string"
  bool_editor,    // "bool"
  dropdown,       // "select", "dropdown"
  button,         // "button"
  plain_text,     // "plain_text"
  line_edit,      // every other type
};
FieldEditorKind field_editor_kind(const std::string& var_type_str);
// True for the kinds served by an in-node editor (the first five).
bool has_in_node_editor(FieldEditorKind kind);

// Python's str() of a field value: text unchanged, "True"/"False", "None",
// integers in decimal, decimals in their shortest round-trip form.
std::string field_value_text(const ordered_json& value);

// What the field item offers its model; every call is a redraw and must not
// report back.
class FieldView {
 public:
  virtual ~FieldView() = default;
  virtual void show_value(const ordered_json& value) {}
  virtual void show_button_caption(const std::string& caption) {}
  virtual void show_dropdown_items(const std::vector<std::string>& items, const std::string& current) {}
  // The item as Python sees it (`field.field_ui`); None when not bound.
  virtual py::object python_object() const { return py::none(); }
};

class FieldLogic : public std::enable_shared_from_this<FieldLogic> {
 public:
  using Ptr = std::shared_ptr<FieldLogic>;
  using ValueListener = std::function<void(const std::string& name, const ordered_json& value)>;
  using ClickListener = std::function<void(const std::string& name)>;

  // The field of element `index` of the node definition's "fields" list
  // (found again at the field's position in its category, like a port's).
  // Throws MissingKeyError for "name", "type" (also the "type" entry of a
  // type object), "display_name"; nothing is registered then.
  static Ptr create(const std::shared_ptr<NodeLogic>& parent_node, size_t index);
  virtual ~FieldLogic() = default;

  int port_id = 0;
  std::shared_ptr<NodeLogic> parent_node() const { return parent_node_.lock(); }
  ordered_json& field_def();
  const ordered_json& field_def() const;
  // A field taken out of its node keeps a copy of its definition.
  void detach_definition();
  const std::string& name() const { return name_; }
  const std::string& var_type_str() const { return var_type_str_; }
  FieldEditorKind editor_kind() const { return kind_; }
  // The "type" object of the definition itself, or nullptr when "type" is text.
  ordered_json* type_config();
  const ordered_json* type_config() const;
  // The last reported value (despite its name), the definition's "default"
  // or the type's default before the first report.
  const ordered_json& default_value() const { return default_value_; }
  const std::string& display_name() const { return display_name_; }
  // Saved value a node-removal undo parks here for a dropdown field.
  std::optional<ordered_json> _restored_value_cache;

  // ---- value -----------------------------------------------------------
  // What the editor shows ("" for a button).
  ordered_json get_current_value() const;
  // Puts a value in as the field's editor would take it: converted to the
  // editor's kind; a value it cannot take, or one it already holds, changes
  // nothing and reports nothing. A button only takes it as its caption.
  void set_value(const ordered_json& value);
  // The behaviour object's change hook (nothing while the node has none).
  void field_updated();
  // The value-change handling (also the item's slot for user edits).
  void _on_value_changed(const ordered_json& value);
  // A press of a button field: click listeners, write-back, then the hook.
  void _on_button_clicked();
  // New items of a dropdown field; `default_value` (its text form) is
  // selected when listed. Other types: nothing.
  void update_dropdown_options(const std::vector<std::string>& options,
                               const std::optional<ordered_json>& default_value = std::nullopt);
  const std::vector<std::string>& dropdown_items() const { return items_; }
  const std::string& button_caption() const { return caption_; }

  // Listeners of the item's value_changed(name, value) and button_clicked(name).
  void add_value_changed_listener(ValueListener listener) { value_listeners_.push_back(std::move(listener)); }
  void add_button_clicked_listener(ClickListener listener) { click_listeners_.push_back(std::move(listener)); }

  FieldView* view() const { return view_; }
  // Attaching mirrors the current state into the view; it reports nothing.
  void set_view(FieldView* view);

  bool is_alive() const { return alive_; }
  void mark_dead() { alive_ = false; }

 protected:
  FieldLogic() = default;

 private:
  // The node's definition follows the field, and a compile made before is old.
  void report_change();
  // The editor's value right after it was built from default_value.
  ordered_json initial_editor_value() const;
  // What the editor holds after set_value(value); nullopt when it keeps its
  // value.
  std::optional<ordered_json> converted_for_editor(const ordered_json& value) const;

  std::weak_ptr<NodeLogic> parent_node_;
  size_t index_hint_ = 0;
  mutable std::unique_ptr<ordered_json> owned_def_;
  std::string name_;
  std::string var_type_str_;
  FieldEditorKind kind_ = FieldEditorKind::line_edit;
  ordered_json default_value_;
  std::string display_name_;
  ordered_json value_;
  std::vector<std::string> items_;
  std::string caption_;
  std::vector<ValueListener> value_listeners_;
  std::vector<ClickListener> click_listeners_;
  FieldView* view_ = nullptr;
  bool alive_ = true;
};

}  // namespace quorvel
