#pragma once
// The typed value behind every port and every sidebar variable: type string,
// data structure ("single", "array", "map"; "all" accepted for defaults),
// value, JSON form and editors. The value is a Python object (shared by
// reference with Python callers) and every conversion is the interpreter's
// own (int(), float(), str(), bool(), ast.literal_eval, copy.deepcopy).
//
// GIL: every member function, and destroying a py::object it returned, needs
// the GIL held (py::gil_scoped_acquire). Destroying a VariableType takes the
// GIL itself, so a shared_ptr may be dropped anywhere.
//
// Values are made only through the registry:
//   auto v = variable_type_factory().create("int", "single");   // holds 0
//   v->set_value(py::str("1_000"));                               // holds 1000
//   ordered_json saved = v->json_value();                         // 1000
//   auto back = variable_type_factory().create_from_json("int", "single", saved);
// A type string nobody registered gives a DictType that keeps that string
// (after the warning line). A change of type replaces the whole value.
//
// Python: Quorvel.core.variable_types (VariableType, variable_type_factory)
// and one submodule per type family (int_type, string_type, handle_type, ...).

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/variable_types/editor_hooks.h"
#include "foundation/shared_text.h"

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

class VariableType {
 public:
  using Ptr = std::shared_ptr<VariableType>;

  // Builds a T and fills its value: `value` when given (null handle or None
  // means none; stored unconverted unless T converts at creation), else the
  // default of the structure. Throws InvalidValueError "Unsupported data
  // structure: X" when a default is needed and X is not one of the four.
  template <class T>
  static std::shared_ptr<T> make(const std::string& type_str, const std::string& data_structure = "single",
                                 py::object value = {}) {
    auto made = std::make_shared<T>(type_str, data_structure);
    made->initialize(std::move(value));
    return made;
  }

  // Use make() or the factory: a bare constructor leaves the value None.
  VariableType(std::string type_str, std::string data_structure);
  virtual ~VariableType();
  VariableType(const VariableType&) = delete;
  VariableType& operator=(const VariableType&) = delete;

  // Second construction step (make() and the bindings call it once): stores
  // `value` or the structure's default; types that convert at creation
  // (bytes, dict, excel_data) override it and call the base first.
  virtual void initialize(py::object value);

  // ---- value ---------------------------------------------------------------
  // Default of one element ("" in the base; 0, 0.0, False, b"", None, [] ...).
  virtual py::object get_default_element_value() const;
  // The starting value for data_structure(): element default for "single" and
  // "all", [] for "array", {} for "map"; else InvalidValueError.
  py::object default_value_for_structure() const;
  // The current value (the stored object itself; dict and bytes types give
  // their own form of it).
  virtual py::object get_value() const;
  // Stores a new value. Converting types convert "single" values and print a
  // line and keep the old value when the text does not convert; wrong kinds
  // (None or a list for int) raise py::error_already_set (TypeError).
  virtual void set_value(py::object new_value);
  // Why set_value would not keep `new_value` (a text the type's conversion
  // refuses, a kind it cannot hold), or nullopt when it would keep it, in
  // its own form. Changes nothing. Types defined in Python accept all.
  virtual std::optional<std::string> refusal_of(const py::object& new_value) const;
  // The form saved in project files and records (bytes: hex text).
  virtual py::object get_json_value() const;
  // get_json_value() as JSON; std::invalid_argument when it has no JSON form
  // (a handle object, a byte string inside a dict, ...). Tuples and sets
  // become arrays. Takes the GIL itself.
  ordered_json json_value() const;
  // The stored object when json_value() is the JSON form of it alone and
  // nothing can change that form in place: an int, bool, float, str or None
  // (exactly those types) held by a built-in class that saves what it
  // stores. Null otherwise (a list, a dict, bytes, a class defined in
  // Python). While this same object is stored, json_value() is what it was.
  py::handle unchanging_saved_object() const;

  // The stored object itself, without any type's read conversion (Python's
  // `value` attribute; the compile reads variables through it).
  py::object raw_value() const { return value_; }
  // The same without a reference of its own: for identity only.
  py::handle raw_value_handle() const { return value_; }
  void set_raw_value(py::object value) { value_ = std::move(value); }

  // ---- type string and structure -------------------------------------------
  const std::string& get_type_str() const { return type_str_; }
  const std::string& get_data_structure_str() const { return data_structure_; }
  // Replace the string only: class and value stay.
  void set_type_str(std::string type_str) { type_str_ = std::move(type_str); }
  void set_data_structure(std::string data_structure) { data_structure_ = std::move(data_structure); }

  // ---- editor hints ----------------------------------------------------------
  // True for dict values: the properties panel heads them "Read-Only Value".
  bool readonly() const { return readonly_; }
  void set_readonly(bool readonly) { readonly_ = readonly; }
  // Allowed values (a Python list) or None; when set, the in-node editor is a
  // dropdown of exactly these values (before the port definition's list).
  py::object authorized_values() const { return authorized_values_; }
  void set_authorized_values(py::object values);

  // ---- editors -----------------------------------------------------------------
  // The panel editor kind, and what that editor starts with for current_value.
  virtual PanelEditorKind panel_editor_kind() const { return PanelEditorKind::line_edit; }
  virtual py::object panel_initial_value(py::object current_value) const;
  // A new parentless panel editor, owned by the caller, reporting every edit to
  // `callback` (never the starting value). NotImplementedError when the type
  // offers none (handle types) or no UI registered a builder.
  virtual QWidget* get_editor_widget(py::object current_value, PropertyChangedCallback callback) const;

  // Which in-node editor the port gets; headless, no widget involved.
  // `port_def` is the port's definition (null or {} when none).
  virtual NodeEditorSpec node_editor_spec(const ordered_json& port_def = ordered_json()) const;
  // A new in-node editor for the spec, or nullptr when the spec has none.
  // Owned by the caller. NotImplementedError when no UI registered a builder.
  ui::NodeEditorWidget* create_editor_widget(const ordered_json& theme,
                                             const ordered_json& port_def = ordered_json()) const;

 protected:
  // The builtin that set_value converts a "single" value with ("int",
  // "float", ...); null for types that store what they are given.
  virtual const char* converter_name() const { return nullptr; }
  // The base's dropdown: the instance's list (even empty), else the port
  // definition's "authorized_values"; `style_key` empty means no styles.
  // With `require_non_empty`, empty lists count as absent (numeric types).
  NodeEditorSpec dropdown_spec(const ordered_json& port_def, const std::string& style_key,
                               bool require_non_empty) const;
  // The type's own editor (`kind`), starting from the value when it counts as
  // true, else from `fallback`.
  NodeEditorSpec typed_editor_spec(NodeEditorKind kind, const char* style_key, bool merges_logic,
                                   py::object fallback) const;
  // set_value of the converting types: a "single" value becomes
  // converter(new_value); an invalid-value error (any error with
  // `catch_every_error`) prints `prefix` + its message and keeps the old
  // value. Other structures store new_value unchanged.
  void store_converted(py::object new_value, const char* converter, bool catch_every_error = false,
                       const std::string& prefix = {});

  // Few values, held by every value of a port or variable: shared.
  SharedText type_str_;
  SharedText data_structure_;
  bool readonly_ = false;
  py::object authorized_values_;
  py::object value_;
};

// The process-wide registry from type string to type class, in registration
// order; entries are never replaced or removed.
class VariableTypeFactory {
 public:
  using Maker = std::function<VariableType::Ptr(const std::string& type_str,
                                                const std::string& data_structure, py::object value)>;
  struct Entry {
    std::string type_str;
    std::string class_name;             // "IntType", ...
    Maker make;
    const std::type_info* cpp_class = nullptr;  // the C++ class (a Python class: its C++ base)
    py::object python_class;            // set for classes registered from Python
  };

  VariableTypeFactory() = default;  // an empty registry

  // Enters a class under `type_str`; InvalidValueError "Type 'X' is already
  // registered." when taken (the first class stays).
  void register_type(Entry entry);
  template <class T>
  void register_class(const std::string& type_str, const char* class_name) {
    register_type({type_str, class_name,
                   [](const std::string& t, const std::string& ds, py::object v) -> VariableType::Ptr {
                     return VariableType::make<T>(t, ds, std::move(v));
                   },
                   &typeid(T), py::object()});
  }

  // A new value of the class registered under `type_str`. Unregistered: prints
  // "Warning: VariableType 'X' not found. Falling back to DictType." and makes
  // the "dict" class with type string X (InternalAssertionError when "dict" is
  // missing). Constructor failures reach the caller. Takes the GIL itself.
  VariableType::Ptr create(const std::string& type_str, const std::string& data_structure = "single",
                           py::object value = {}) const;
  // create() with a saved JSON form as the initial value (null: none).
  VariableType::Ptr create_from_json(const std::string& type_str, const std::string& data_structure,
                                     const ordered_json& json_value) const;

  bool is_registered(const std::string& type_str) const;
  const Entry* find(const std::string& type_str) const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> type_strings() const;

 private:
  std::vector<Entry> entries_;
};

// The one registry of the process, holding the 22 built-in types (float,
// dict, bool, string, int, execution, realtime_curve, realtime_graph, sheet,
// range, workbook, excel_data, bytes, plain_text, ethercat_master,
// beckhoff_bus, channel, network, dashboard_ref, data_logger, dock_window,
// wildcard) from its first use on. Never destroyed.
VariableTypeFactory& variable_type_factory();

// Fills `factory` with the built-in types in their fixed order (the type
// package's initialiser). Throws InvalidValueError on a duplicate.
void register_builtin_variable_types(VariableTypeFactory& factory);

}  // namespace quorvel
