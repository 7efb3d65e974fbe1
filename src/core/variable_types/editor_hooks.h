#pragma once
// What a typed value tells the user interface about its editors. The core
// library has no widgets: a type names the kind of panel editor it offers and
// describes its in-node editor as a NodeEditorSpec; the UI library registers
// the builders that turn those into widgets (set_panel_editor_builder,
// set_node_editor_builder). Without a registered builder (headless) asking
// for a widget raises NotImplementedError, which callers take as "no editor".
//
// Everything here that holds a py::object needs the GIL, also to destroy it.

#include <pybind11/pybind11.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

class QWidget;
namespace quorvel::ui {
class NodeEditorWidget;
}

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;
class VariableType;

// Error kinds of the type system; Python sees ValueError, NotImplementedError
// and AssertionError. Conversion errors raised by the interpreter itself
// (TypeError, OverflowError, ...) reach C++ callers as py::error_already_set.
struct InvalidValueError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
struct NotImplementedError : std::logic_error {
  using std::logic_error::logic_error;
};
struct InternalAssertionError : std::logic_error {
  using std::logic_error::logic_error;
};

// Receives every edit a panel editor reports, with the GIL held.
using PropertyChangedCallback = std::function<void(py::object new_value)>;

// The panel (properties panel) editor a type offers.
enum class PanelEditorKind {
  line_edit,         // QLineEdit; starts with the value's text, reports the whole text
  int_spin_box,      // QSpinBox, 32-bit range; reports int
  double_spin_box,   // QDoubleSpinBox, en_US, +-999999.999999, 4 decimals, adaptive step; reports float
  check_box,         // QCheckBox; reports bool
  plain_text_edit,   // QPlainTextEdit; reports the whole plain text
  bytes_line_edit,   // QLineEdit of hex pairs; reports bytes when the text reads as hex, else red border
  dict_editor,       // the properties panel's ModernDictEditor (readonly=true); reports the whole dict
  label,             // QLabel with a text; never reports
};

// Builds the panel editor: `initial` is what VariableType::panel_initial_value
// gave (text for line edits and labels, int, float, bool, the dict object).
// The builder sets it before connecting `callback`, so only user edits report.
using PanelEditorBuilder =
    std::function<QWidget*(const VariableType& owner, py::object initial, PropertyChangedCallback callback)>;
// An empty builder removes the registration.
void set_panel_editor_builder(PanelEditorKind kind, PanelEditorBuilder builder);
const PanelEditorBuilder* panel_editor_builder(PanelEditorKind kind);

// The in-node editor a port shows for an unconnected editable parameter.
enum class NodeEditorKind { none, dropdown, int_editor, float_editor, string_editor, bool_editor };

struct NodeEditorSpec {
  NodeEditorKind kind = NodeEditorKind::none;
  // Type key for the theme style merge ("dropdown", "int", "float", "str",
  // "bool"); empty: the editor gets no styles (the base dropdown).
  std::string style_key;
  bool merges_logic = false;   // numeric editors also take the drag settings
  py::object options;          // dropdown: the allowed values as a list, unconverted
  std::string current_text;    // dropdown: the starting selection
  py::object initial_value;    // typed editors: what their set_value is called with
  // The text editor of a type that holds any value ("wildcard"): the port
  // keeps what it is given; the editor only shows its text form.
  bool keeps_any_value = false;

  // The value an editor of this spec holds right after it was built (before
  // any later set_value): 0, 0.0, "", a bool, or the dropdown's selection.
  py::object editor_value() const;
  // What the editor holds after set_value(incoming) while holding `held`:
  // the editor's own conversion, `held` unchanged when it does not convert.
  // A port seeds its value from "editable_default" with this.
  py::object editor_value_after_set(py::object held, py::object incoming) const;
};

// Builds the widget of a spec (never called for NodeEditorKind::none).
// `theme` is the theme document (null: none), `port_def` the port's
// definition (null or {} when none).
using NodeEditorBuilder = std::function<ui::NodeEditorWidget*(
    const NodeEditorSpec& spec, const ordered_json& theme, const ordered_json& port_def)>;
void set_node_editor_builder(NodeEditorBuilder builder);
const NodeEditorBuilder* node_editor_builder();

}  // namespace quorvel
