#pragma once
// The model of one port of a placed node: port type ("entry", "exit",
// "parameters", "outputs"), its definition (an element of the node's own
// definition), its typed value, the types it accepts, its wires and the
// value state the view mirrors (inline-editor flag, visibility). Built only
// by NodeLogic (construction, edit-time additions).
//
// GIL: operations that touch the typed value or a hook take it themselves.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/variable_types/VariableType.h"
#include "foundation/node_id.h"
#include "foundation/shared_text.h"

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

class NodeLogic;
class Connection;

// A definition lacks a required key (Python sees a KeyError).
class MissingKeyError : public std::runtime_error {
 public:
  explicit MissingKeyError(const std::string& key, const std::string& what_lacks_it);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

// "Port type X was not found in port type config. Please add it."
class PortTypeNotFoundError : public std::runtime_error {
 public:
  explicit PortTypeNotFoundError(const std::string& type_str);
};

// A value a port would not keep (PortLogic::set_value_checked); the message
// names the port and its type.
class PortValueRefusedError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A value's literal text (Python's repr) for a message, cut at 80 characters.
std::string shown_value(const py::object& value);

// The wires that type and structure changes had to break, as console lines,
// numbered from the start of the process. A caller that wants to know
// whether its edit broke a wire notes wire_break_count() before and asks
// for the lines after. UI thread only.
uint64_t wire_break_count();
std::vector<std::string> wire_breaks_since(uint64_t mark);
// The same breaks as records: the wire's two ends (node id and port name,
// as the wire ran) and the line.
struct WireBreak {
  std::optional<NodeId> from_node_id;
  std::string from_port;
  std::optional<NodeId> to_node_id;
  std::string to_port;
  std::string line;
};
std::vector<WireBreak> wire_break_records_since(uint64_t mark);

// The keys of "types" in the "port_types" document, in document order, read
// once on first use (empty when the document has none).
const std::vector<std::string>& all_port_types();
bool is_known_port_type(const std::string& type_str);

// How a port stands, as far as a step that re-types ports gives it back:
// its type, structure, accepted types, own visibility and value.
struct PortShape {
  std::string type;
  std::string structure;
  ordered_json authorized;
  bool authorized_in_definition = true;
  bool visible = true;
  std::shared_ptr<py::object> value;  // a deep copy, dropped with the GIL
  // Type, structure, accepted types and visibility alike (values aside).
  bool same_form(const PortShape& other) const {
    return type == other.type && structure == other.structure && authorized == other.authorized &&
           visible == other.visible;
  }
};

// What the port item offers its model; every call is a redraw.
class PortView {
 public:
  virtual ~PortView() = default;
  virtual void set_value(py::object value) {}
  virtual void set_visible(bool visible) {}
  virtual void update_glow_effect(bool is_glowing) {}
  virtual void update_editor_visibility() {}
  virtual void change_type(const std::string& new_type) {}
  virtual void change_structure(const std::string& new_structure) {}
  virtual void change_name(const std::string& new_name) {}
  // The item as Python sees it (`port.port_ui`); None when not bound.
  virtual py::object python_object() const { return py::none(); }
};

class PortLogic : public std::enable_shared_from_this<PortLogic> {
 public:
  using Ptr = std::shared_ptr<PortLogic>;
  using ConnectionPtr = std::shared_ptr<Connection>;

  // Builds a port of `parent` whose definition is element `index` of the
  // node definition's `list_key` list ("parameters" or "outputs"); an empty
  // element gives a port that owns an empty definition (which fails for its
  // missing "name"). Throws MissingKeyError ("name", "type",
  // "authorized_types", in this order) and PortTypeNotFoundError; seeds the
  // value (see has_inline_editor).
  static Ptr create(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type,
                    const std::string& list_key, size_t index);
  // A port that owns its definition (a copy of `port_def`).
  static Ptr create_owning(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type,
                           const ordered_json& port_def);
  // The main entry ("entry") or exit ("exit") port: a fresh generic
  // execution definition of its own, never part of the node definition.
  static Ptr build_from_type(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type);
  ~PortLogic();
  PortLogic(const PortLogic&) = delete;
  PortLogic& operator=(const PortLogic&) = delete;

  // ---- record ----------------------------------------------------------
  int port_id = 0;  // set by the node's registry; 0 until registered
  std::shared_ptr<NodeLogic> parent_node() const { return parent_node_.lock(); }
  const std::string& port_type() const { return port_type_; }
  // The definition: for ports built from a node definition, the very element
  // of its "parameters" or "outputs" list, found at the port's position in
  // its category (ports and entries stay aligned by position), so inserting
  // or removing entries never leaves a port on a stale element. A port not
  // (yet) in its category uses the index it was built from.
  ordered_json& port_def();
  const ordered_json& port_def() const;
  // A port taken out of its node keeps a copy of its definition as its own.
  void detach_definition();
  bool owns_definition() const { return owned_def_ != nullptr; }
  // "parameters" or "outputs" for a port built from the node's lists, else "".
  const std::string& definition_list() const { return list_key_; }

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& data_structure_str() const { return data_structure_; }
  const VariableType::Ptr& var_type() const { return var_type_; }
  void set_var_type(VariableType::Ptr value) { var_type_ = std::move(value); }
  std::string type_str() const { return var_type_ ? var_type_->get_type_str() : std::string(); }
  // "float", or "float (array)" for a port that is not single: the port's
  // kind in a message.
  std::string kind_text() const {
    return type_str() + (data_structure_ == "single" ? "" : " (" + data_structure_.str() + ")");
  }
  // The value the port started with (never refreshed).
  py::object initial_value() const { return initial_value_; }
  // What the definition said when the port was built (never refreshed).
  const std::string& description() const { return texts_->description; }
  const std::string& tooltip() const { return texts_->tooltip; }
  const std::string& ai_description() const { return texts_->ai_description; }
  // The accepted types: the definition's own "authorized_types" value, until
  // construction expanded ["all"] or a type change replaced it by a list of
  // the port's own.
  ordered_json& authorized_var_types();
  const ordered_json& authorized_var_types() const;
  void set_authorized_var_types(ordered_json types);
  bool accepts_type(const std::string& type_str) const;
  // Whether the port's type is its node's to decide (a channel's data type,
  // say): a wire attached to it leaves its type alone, and so does a type
  // change at the wire's other end; a wire its type no longer admits still
  // breaks. Node managers set it; it is not saved.
  bool keeps_own_type() const { return keeps_own_type_; }
  void set_keeps_own_type(bool keeps) { keeps_own_type_ = keeps; }
  // The definition's "editable" value, unconverted (false when absent).
  const ordered_json& editable() const { return editable_; }
  bool is_editable() const;
  bool is_execution_output() const { return is_execution_output_; }
  bool is_execution_parameter() const { return is_execution_parameter_; }

  // ---- display (translated on every read) -----------------------------
  std::string display_name() const;
  std::string display_tooltip() const;

  // ---- value (model-owned; the view mirrors it) -----------------------
  py::object get_value() const;
  // Stores, writes the node definition back, tells the behaviour object,
  // mirrors into the view; an inline editor's own conversion is applied as
  // the echo of a real editor would.
  void set_value(py::object new_value);
  // Why `new_value` would not be kept, naming the port and its type: the
  // typed value (or the inline editor, whose form the port ends with)
  // cannot take it, it is not one of the allowed values, or the port has no
  // wire and no editor, so the compile would never read it. nullopt when it
  // would be kept. Changes nothing.
  std::optional<std::string> value_refusal(const py::object& new_value) const;
  // set_value, or PortValueRefusedError with value_refusal's text.
  void set_value_checked(py::object new_value);
  // Copies of the value ("default", "editable_default") a load kept as the
  // file had them: the node's record carries them in place of the value
  // for as long as the port holds what it held when they were kept.
  void keep_stored_copies(ordered_json copies);
  // The kept copies when `value` is still what the port held then; once it
  // is another, they are dropped for good and null is returned.
  const ordered_json* stored_copies_for(const ordered_json& value);
  // The inline-editor change hook only (no value set, nothing written).
  void param_widget_updated();
  // Editable, "single", and the typed value offers an in-node editor (its
  // own, or a dropdown of authorized values).
  bool has_inline_editor() const { return has_inline_editor_; }
  // What the compile reads: the value where an editor exists, else None.
  py::object compile_value() const;
  // Own visibility and not hidden in a collapsed port group.
  bool is_shown() const { return visible_ && !hidden_by_group_; }
  bool visible() const { return visible_; }
  void set_visible(bool visible);
  void set_hidden_by_group(bool hidden) { hidden_by_group_ = hidden; }
  void update_glow_effect(bool is_glowing);

  // ---- connections ------------------------------------------------------
  bool can_start_multi_connection() const;
  bool can_receive_multi_connection() const;
  bool is_valid_end_port(const PortLogic& to_port) const;
  // Whether a wire from `start` to `end` joins ports that may be joined: the
  // canvas's test from the wire's own start to its end, or, for a wire
  // drawn from a parameter to an output, from the output to the parameter
  // (the way its value flows; the output may since have taken the
  // parameter's type). A type change keeps exactly the wires that pass, and
  // a loaded project restores them.
  static bool ends_fit(const PortLogic& start, const PortLogic& end);
  // ends_fit for the two ends of `wire` (true while one is missing).
  static bool wire_still_fits(const Connection& wire);
  // A port of a reroute knot that no complete wire has reached yet and
  // whose ports are all still "wildcard" data ports (a knot placed from the
  // palette): it takes the kind of the first wire made to it.
  bool is_on_undecided_knot() const;
  // Called as the wire from `start` to `end` is completed: when one end is
  // on an undecided knot, the knot takes the wire's kind as a knot split
  // into such a wire is made: execution ports for an execution wire (its
  // inputs entries, its outputs exits), else the other end's data type and
  // structure on each of its ports. Nothing happens otherwise.
  static void fit_undecided_knot(const Ptr& start, const Ptr& end);
  // Attaches a new wire (new_connection) or `connection`; single-connection
  // ports clear what they held first. Returns the attached wire or nullptr.
  ConnectionPtr set_connection(bool new_connection = false, ConnectionPtr connection = nullptr);
  std::vector<ConnectionPtr>& connections() { return connections_; }
  const std::vector<ConnectionPtr>& connections() const { return connections_; }
  ConnectionPtr current_connection() const { return current_connection_; }
  void set_current_connection(ConnectionPtr connection) { current_connection_ = std::move(connection); }
  ConnectionPtr last_connection() const;
  // The port at the other end of the oldest wire, or nullptr.
  Ptr get_connected_port() const;
  // The ports at the other end of every wire that has one, in wire order.
  std::vector<Ptr> get_connected_ports() const;
  void trigger_connected(const Ptr& other_port);
  void remove_connection(const ConnectionPtr& connection, bool call_unconnect = true);
  void remove_all_connections(bool call_unconnect = true);
  bool has_connections() const { return !connections_.empty(); }

  // ---- type, structure, name --------------------------------------------
  // A type handed on along a wire (internal_call) reaches the manager of
  // this port's node once the outermost change is done, as a new wire's
  // does; a port that refuses the type handed on loses the wire instead.
  void change_port_type(const std::string& new_type, bool internal_call = false, bool force = false);
  // The type an input takes when its last wire goes: one it accepts, where
  // the wires had given it one it does not (nullopt when it keeps its own).
  std::optional<std::string> own_type_after_wire() const;
  void change_port_structure(const std::string& new_structure);
  void change_port_name(const std::string& new_name);

  // A knot's data port made an execution port in place, and back again with
  // the definition entry it had (the undo of a knot's first wire).
  void become_execution_port();
  void become_data_port(const ordered_json& definition);

  // How it stands now (takes the GIL).
  PortShape shape() const;
  // Stands as `shape` says, quietly: no wire is tested, broken or re-typed,
  // no port at the other end follows and no hook hears of it (the step that
  // gives a shape back gives its wires back itself). The value goes in
  // unconverted where the type takes it.
  void restore_shape(const PortShape& shape);

  // ---- view and lifetime -------------------------------------------------
  PortView* view() const { return view_; }
  void set_view(PortView* view) { view_ = view; }
  // The model side of building the item: the port-type check the item's
  // constructor would make, so headless and on-screen construction fail
  // alike.
  void instantiate_ui();
  bool is_alive() const { return alive_; }
  void mark_dead() { alive_ = false; }

 private:
  PortLogic() = default;
  // An empty port in one block with its count.
  static Ptr make_empty();
  void build(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type);
  void set_authorized(std::shared_ptr<ordered_json> types);
  // Recomputes has_inline_editor; with `seed`, starts the value from
  // "editable_default" through the editor's conversion (as building an
  // editor does).
  void refresh_inline_editor(bool seed);
  void update_editor_visibility();
  void call_node_json_write_back();

  std::weak_ptr<NodeLogic> parent_node_;
  // Kind, list and structure take few values: ports share their texts.
  SharedText port_type_;
  // Main ports, standalone, detached. The main ports share one generic
  // definition; a port copies a shared one before changing it.
  mutable std::shared_ptr<ordered_json> owned_def_;
  SharedText list_key_;
  size_t index_hint_ = 0;
  std::string name_;
  SharedText data_structure_ = "single";
  VariableType::Ptr var_type_;
  py::object initial_value_;
  // What keep_stored_copies kept (null: nothing, as for most ports).
  struct StoredCopies {
    ordered_json copies;
    ordered_json value_when_kept;
  };
  std::unique_ptr<StoredCopies> stored_copies_;
  struct Texts {
    std::string description, tooltip, ai_description;
  };
  // Never null; ports built with the same texts share them.
  static std::shared_ptr<const Texts> shared_texts(Texts texts);
  std::shared_ptr<const Texts> texts_ = shared_texts({});
  // The port's own accepted types (null: none); ["all"] expanded is one list
  // every such port shares, copied before a change.
  std::shared_ptr<ordered_json> authorized_types_;
  ordered_json editable_ = false;
  py::object editor_value_;    // what an inline editor would hold
  // The wire set_connection is attaching: its maker tested it before this
  // port took the other end's type, so that type change does not test it
  // again (a connect never undoes the wire it makes).
  const Connection* attaching_ = nullptr;
  std::vector<ConnectionPtr> connections_;
  ConnectionPtr current_connection_;
  PortView* view_ = nullptr;
  bool authorized_in_def_ = true;
  bool is_execution_output_ = false;
  bool is_execution_parameter_ = false;
  bool has_inline_editor_ = false;
  bool is_main_port_ = false;  // built by build_from_type: no label, no editor
  bool keeps_own_type_ = false;
  bool echoing_ = false;
  bool visible_ = true;
  bool hidden_by_group_ = false;
  bool alive_ = true;
};

}  // namespace quorvel
