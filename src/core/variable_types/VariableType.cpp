/*
 * Holds a typed port or variable value as a Python object and turns it into stored, saved and
 * editable forms. A registry entry builds the value through initialize, which fills in the
 * structure's default when none is given; later changes go through set_value, which the converting
 * types route to store_converted. Editors are chosen in two steps: a type describes what it wants
 * as a spec or a starting value, and a builder registered from outside makes the widget. The
 * builders and the registry are process-wide, so a builder must be set before a widget is asked
 * for, while specs and values work without one.
 */
#include "core/variable_types/VariableType.h"

#include <array>
#include <optional>
#include <typeinfo>

#include "core/variable_types/bool_type.h"
#include "core/variable_types/float_type.h"
#include "core/variable_types/int_type.h"
#include "core/variable_types/plain_text_type.h"
#include "core/variable_types/python_values.h"
#include "core/variable_types/string_type.h"
#include "foundation/py_json.h"

namespace quorvel {

using namespace variable_types;

namespace {

// Built on first call, so a registration made during static initialisation of another source still
// finds the array ready.
std::array<std::optional<PanelEditorBuilder>, 8>& panel_builders() {
  static std::array<std::optional<PanelEditorBuilder>, 8> builders;
  return builders;
}

std::optional<NodeEditorBuilder>& node_builder() {
  static std::optional<NodeEditorBuilder> builder;
  return builder;
}

bool counts_as_present(const py::object& values, bool require_non_empty) {
  if (is_nothing(values)) return false;
  return !require_non_empty || truth_of(values);
}

}  // namespace

// ---- editor hooks ---------------------------------------------------------------

void set_panel_editor_builder(PanelEditorKind kind, PanelEditorBuilder builder) {
  // at() throws std::out_of_range for a kind of 8 or more, so a new kind needs the array enlarged.
  auto& slot = panel_builders().at(static_cast<size_t>(kind));
  // An empty builder clears the slot; get_editor_widget then throws NotImplementedError for that
  // kind instead of calling an empty function.
  if (builder)
    slot = std::move(builder);
  else
    slot.reset();
}

const PanelEditorBuilder* panel_editor_builder(PanelEditorKind kind) {
  auto& slot = panel_builders().at(static_cast<size_t>(kind));
  // Points into the static slot, so a later set_panel_editor_builder for the same kind replaces or
  // ends what the caller holds.
  return slot ? &*slot : nullptr;
}

void set_node_editor_builder(NodeEditorBuilder builder) {
  if (builder)
    node_builder() = std::move(builder);
  else
    node_builder().reset();
}

const NodeEditorBuilder* node_editor_builder() { return node_builder() ? &*node_builder() : nullptr; }

// Works out headless what the editor shows at first: the typed kinds feed initial_value through
// editor_value_after_set over their blank value. An int editor given "abc" therefore starts at 0.
py::object NodeEditorSpec::editor_value() const {
  switch (kind) {
    case NodeEditorKind::none: return py::none();
    case NodeEditorKind::dropdown: {
      // A current text wins even when it is not an option: with options a and b, "c" stays "c",
      // and an empty text gives "a".
      if (!current_text.empty() || is_nothing(options) || py::len(options) == 0) return py::str(current_text);
      return options[py::int_(0)];
    }
    case NodeEditorKind::int_editor: return editor_value_after_set(py::int_(0), initial_value);
    case NodeEditorKind::float_editor: return editor_value_after_set(py::float_(0.0), initial_value);
    case NodeEditorKind::string_editor:
      if (keeps_any_value) return initial_value ? initial_value : py::none();
      return editor_value_after_set(py::str(""), initial_value);
    case NodeEditorKind::bool_editor: return editor_value_after_set(py::bool_(false), initial_value);
  }
  return py::none();
}

py::object NodeEditorSpec::editor_value_after_set(py::object held, py::object incoming) const {
  // A null handle is treated as None from here on, so the branches below can call Python on it.
  if (!incoming) incoming = py::none();
  switch (kind) {
    case NodeEditorKind::none: return held;
    case NodeEditorKind::dropdown: {
      py::str text = incoming.is_none() ? py::str("") : py::str(incoming);
      // A text outside the options leaves the held choice as it was.
      if (!is_nothing(options) && options.contains(text)) return text;
      return held;
    }
    case NodeEditorKind::int_editor:
    case NodeEditorKind::float_editor:
      try {
        if (kind == NodeEditorKind::int_editor) return builtin("int")(incoming);
        // The decimal editor reads a decimal comma as a point.
        py::str text(incoming);
        // "1,5" becomes 1.5, but "1,234.5" becomes "1.234.5", which float() refuses, so the held
        // value stays.
        return builtin("float")(text.attr("replace")(",", "."));
      } catch (py::error_already_set& e) {
        // Only a text that does not parse or a kind that cannot convert keeps the held value;
        // other errors, such as the OverflowError of int() on infinity, reach the caller.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) return held;
        throw;
      }
    case NodeEditorKind::string_editor:
      if (keeps_any_value) return incoming;
      return incoming.is_none() ? py::str("") : py::str(incoming);
    case NodeEditorKind::bool_editor: return py::bool_(truth_of(incoming));
  }
  return held;
}

// ---- VariableType ------------------------------------------------------------------

VariableType::VariableType(std::string type_str, std::string data_structure)
    : type_str_(std::move(type_str)), data_structure_(std::move(data_structure)) {}

VariableType::~VariableType() {
  if (!Py_IsInitialized()) {
    // The interpreter is gone: the objects cannot be released any more.
    value_.release();
    // release() forgets the pointer without lowering its count, so the member destructors have
    // nothing left to touch.
    authorized_values_.release();
    return;
  }
  // The members' own destructors run after this body, when the lock has been given back. Emptying
  // both objects here makes the reference counts drop while it is still held.
  py::gil_scoped_acquire gil;
  value_ = py::object();
  authorized_values_ = py::object();
}

// Kept out of the constructor because the default comes from the virtual
// get_default_element_value, and a call made while the base is being constructed would not reach
// the derived class.
void VariableType::initialize(py::object value) {
  if (!authorized_values_) authorized_values_ = py::none();
  value_ = is_nothing(value) ? default_value_for_structure() : std::move(value);
}

py::object VariableType::get_default_element_value() const { return py::str(""); }

// Lists and dicts are made anew on each call, so two values never share one default container.
py::object VariableType::default_value_for_structure() const {
  if (data_structure_ == "single") return get_default_element_value();
  if (data_structure_ == "array") return py::list();
  if (data_structure_ == "map") return py::dict();
  if (data_structure_ == "all") return get_default_element_value();
  throw InvalidValueError("Unsupported data structure: " + data_structure_);
}

py::object VariableType::get_value() const { return value_ ? value_ : py::none(); }

void VariableType::set_value(py::object new_value) { value_ = new_value ? std::move(new_value) : py::none(); }

py::object VariableType::get_json_value() const { return get_value(); }

// A trial run of the conversion whose result is thrown away. Any Python error counts as a refusal,
// a TypeError included; types without a converter and structures other than "single" refuse
// nothing.
std::optional<std::string> VariableType::refusal_of(const py::object& new_value) const {
  const char* converter = converter_name();
  if (!converter || data_structure_ != "single") return std::nullopt;
  try {
    builtin(converter)(new_value ? new_value : py::none());
  } catch (py::error_already_set& e) {
    return error_message(e);
  }
  return std::nullopt;
}

ordered_json VariableType::json_value() const {
  // Saving a project asks for it from plain C++ code.
  py::gil_scoped_acquire gil;
  return from_python(get_json_value());
}

// The handle owns no reference: it is good only while value_ keeps the object.
py::handle VariableType::unchanging_saved_object() const {
  // Classes whose get_json_value is get_value is the stored object; a
  // Python subclass (another dynamic type) may read or save it its own way.
  const std::type_info& of = typeid(*this);
  if (of != typeid(IntType) && of != typeid(FloatType) && of != typeid(BoolType) && of != typeid(StringType) &&
      of != typeid(PlainTextType))
    return {};
  if (!value_) return {};
  PyObject* value = value_.ptr();
  const PyTypeObject* kind = Py_TYPE(value);
  // Exact types are compared, so bool needs its own entry (the type of True is not PyLong_Type),
  // and a subclass of str or int, which could behave differently, is left out.
  if (value == Py_None || kind == &PyLong_Type || kind == &PyBool_Type || kind == &PyFloat_Type ||
      kind == &PyUnicode_Type)
    return value_;
  return {};
}

void VariableType::set_authorized_values(py::object values) {
  authorized_values_ = values ? std::move(values) : py::none();
}

py::object VariableType::panel_initial_value(py::object current_value) const {
  return is_nothing(current_value) ? py::str("") : py::str(text_of(current_value));
}

QWidget* VariableType::get_editor_widget(py::object current_value, PropertyChangedCallback callback) const {
  const PanelEditorBuilder* builder = panel_editor_builder(panel_editor_kind());
  if (!builder) throw NotImplementedError("No editor is available for type '" + type_str_ + "'");
  return (*builder)(*this, panel_initial_value(std::move(current_value)), std::move(callback));
}

NodeEditorSpec VariableType::dropdown_spec(const ordered_json& port_def, const std::string& style_key,
                                           bool require_non_empty) const {
  NodeEditorSpec spec;
  py::object allowed = authorized_values_ ? authorized_values_ : py::none();
  // With require_non_empty, an empty list on the instance gives way to the port definition's list;
  // without it, the empty list still makes a dropdown, one with no options.
  if (!counts_as_present(allowed, require_non_empty)) {
    allowed = py::none();
    if (port_def.is_object() && !port_def.empty()) {
      auto it = port_def.find("authorized_values");
      if (it != port_def.end()) allowed = to_python(*it);
    }
    if (!counts_as_present(allowed, require_non_empty)) return spec;
  }
  spec.kind = NodeEditorKind::dropdown;
  spec.style_key = style_key;
  // An existing list is shared, not copied, so changing it in place shows in the spec; another
  // iterable, such as a tuple, becomes a new list.
  spec.options = py::list(allowed);
  py::object current = get_value();
  // None turns into an empty text, which editor_value answers with the first option.
  spec.current_text = current.is_none() ? std::string() : text_of(current);
  return spec;
}

NodeEditorSpec VariableType::typed_editor_spec(NodeEditorKind kind, const char* style_key, bool merges_logic,
                                               py::object fallback) const {
  NodeEditorSpec spec;
  spec.kind = kind;
  spec.style_key = style_key;
  spec.merges_logic = merges_logic;
  py::object current = get_value();
  // The test is Python truth, so a stored 0, empty text or None yields to the fallback while 5 is
  // kept.
  spec.initial_value = truth_of(current) ? current : std::move(fallback);
  return spec;
}

void VariableType::store_converted(py::object new_value, const char* converter, bool catch_every_error,
                                   const std::string& prefix) {
  // The qualified call matters: a plain set_value would enter the override that uses this helper
  // and recurse without end.
  if (data_structure_ != "single") return VariableType::set_value(std::move(new_value));
  py::object converted = convert_or_report(builtin(converter), new_value, catch_every_error, prefix);
  // A null result means the conversion was reported as failed. An int holding 5 becomes 1000 on
  // "1_000" and stays 5 on "abc".
  if (converted) value_ = std::move(converted);
}

NodeEditorSpec VariableType::node_editor_spec(const ordered_json& port_def) const {
  return dropdown_spec(port_def, "", false);
}

ui::NodeEditorWidget* VariableType::create_editor_widget(const ordered_json& theme,
                                                         const ordered_json& port_def) const {
  NodeEditorSpec spec = node_editor_spec(port_def);
  // Tested before the builder is looked up, so a type without an in-node editor gives nullptr even
  // headless; only a wanted editor throws.
  if (spec.kind == NodeEditorKind::none) return nullptr;
  const NodeEditorBuilder* builder = node_editor_builder();
  if (!builder) throw NotImplementedError("No in-node editors are available without the user interface");
  // Static so that the builder can be handed a reference to an empty object when port_def is null
  // or not an object.
  static const ordered_json no_definition = ordered_json::object();
  return (*builder)(spec, theme, port_def.is_object() ? port_def : no_definition);
}

// ---- VariableTypeFactory ---------------------------------------------------------------

void VariableTypeFactory::register_type(Entry entry) {
  // Checked before the vector is touched, so a refused duplicate leaves the registry as it was.
  if (is_registered(entry.type_str))
    throw InvalidValueError("Type '" + entry.type_str + "' is already registered.");
  entries_.push_back(std::move(entry));
}

// The pointer goes into entries_, and a later register_type may move the vector's storage, so
// don't hold it across a registration.
const VariableTypeFactory::Entry* VariableTypeFactory::find(const std::string& type_str) const {
  for (const Entry& entry : entries_)
    if (entry.type_str == type_str) return &entry;
  return nullptr;
}

bool VariableTypeFactory::is_registered(const std::string& type_str) const { return find(type_str) != nullptr; }

std::vector<std::string> VariableTypeFactory::type_strings() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(entry.type_str);
  return out;
}

VariableType::Ptr VariableTypeFactory::create(const std::string& type_str, const std::string& data_structure,
                                              py::object value) const {
  // Every value is a Python object, whoever asks for one.
  py::gil_scoped_acquire gil;
  const Entry* entry = find(type_str);
  if (!entry) {
    print_line("Warning: VariableType '" + type_str + "' not found. Falling back to DictType.");
    entry = find("dict");
    if (!entry) throw InternalAssertionError("Fallback type 'dict' is missing from the registry!");
  }
  // Passes the type string that was asked for, not the entry's own, so a fallback value reports
  // the unknown name though its class is the one for "dict".
  return entry->make(type_str, data_structure, std::move(value));
}

VariableType::Ptr VariableTypeFactory::create_from_json(const std::string& type_str,
                                                        const std::string& data_structure,
                                                        const ordered_json& json_value) const {
  // Needed here although create takes the lock too: to_python runs before create is entered.
  // Nested acquisition is allowed.
  py::gil_scoped_acquire gil;
  // A JSON null becomes a null handle, which initialize replaces with the structure's default, for
  // example an empty list for "array".
  return create(type_str, data_structure, json_value.is_null() ? py::object() : to_python(json_value));
}

VariableTypeFactory& variable_type_factory() {
  // Leaked on purpose: entries may hold Python classes, which must not be
  // released after the interpreter has ended.
  static VariableTypeFactory* factory = [] {
    auto* made = new VariableTypeFactory();
    // Fills the new object directly; calling variable_type_factory() from in here would re-enter
    // the static's unfinished initialisation. If this throws, the static stays unset and the next
    // call tries again.
    register_builtin_variable_types(*made);
    return made;
  }();
  return *factory;
}

}  // namespace quorvel
