#pragma once
// The model of one placed node: its definition (C++-owned ordered JSON; the
// ports' and fields' definitions are elements of it; nodes built from the
// same definition share one copy until one of them changes it), its
// identity and position, its ports by category with per-node ids (ports and
// fields share one registry), its port groups, error and warning state, its
// behaviour object (`node_manager`, a Python object: a NodeManager or a
// package's subclass) and the graph it stands in (NodeGraphHost, nullptr when
// built alone, headless).
//
// Built through NodeLogic::create (or from Python, where a subclass calls
// the base __init__): the object must be owned by a shared_ptr before its
// ports and behaviour object are made, since both keep a weak reference.
//
// GIL: construction and the operations that reach Python take it themselves.

#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/graph_records.h"
#include "core/node_role.h"
#include "core/port_logic.h"
#include "foundation/json_truth.h"
#include "foundation/node_id.h"
#include "foundation/shared_text.h"

namespace quorvel {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

class FieldLogic;
class NodeLogic;
class NodeManager;
class NodeGraphHost;
class PortGroup;
struct TypeFollowing;

// What the node item offers its model; every call is a redraw.
class NodeView {
 public:
  virtual ~NodeView() = default;
  virtual void update_error_display() {}
  virtual void add_parameter(const std::shared_ptr<PortLogic>& port) {}
  virtual void add_output(const std::shared_ptr<PortLogic>& port) {}
  virtual void add_field(const std::shared_ptr<FieldLogic>& field) {}
  // Called before the model drops the item (it still has its id).
  virtual void remove_port(const std::shared_ptr<PortLogic>& port) {}
  virtual void remove_field(const std::shared_ptr<FieldLogic>& field) {}
  // The node's ports or groups were reshaped; rebuild from the model.
  virtual void node_updated() {}
  // `port` joined `group` (its id is already a member).
  virtual void move_port_to_group(const std::shared_ptr<PortGroup>& group, const std::shared_ptr<PortLogic>& port) {
    node_updated();
  }
  // The item as Python sees it (`node.node_ui`); None when not bound.
  virtual py::object python_object() const { return py::none(); }
  // x and y were set from outside the item (an undo or redo step).
  virtual void position_changed() {}
  // Several wires of the node are about to change: the item may put off
  // laying itself out until release_relayout, and then do it once. False
  // when it puts nothing off (already held, or nothing to lay out).
  virtual bool hold_relayout() { return false; }
  virtual void release_relayout() {}
};

// Holds back the relayout of each node handed to it until it goes, then lays
// each of them out once, in the order they came.
class NodeRelayoutHold {
 public:
  NodeRelayoutHold() = default;
  NodeRelayoutHold(const NodeRelayoutHold&) = delete;
  NodeRelayoutHold& operator=(const NodeRelayoutHold&) = delete;
  ~NodeRelayoutHold() { release(); }
  void add(const std::shared_ptr<NodeLogic>& node);
  void release();

 private:
  std::vector<std::weak_ptr<NodeLogic>> held_;
};

// The five port categories, in their fixed order.
struct PortCategories {
  std::vector<std::shared_ptr<PortLogic>> entry;
  std::vector<std::shared_ptr<PortLogic>> exit;
  std::vector<std::shared_ptr<PortLogic>> parameters;
  std::vector<std::shared_ptr<FieldLogic>> fields;
  std::vector<std::shared_ptr<PortLogic>> outputs;

  // "entry", "exit", "parameters", "outputs"; nullptr for "fields" and
  // unknown names.
  std::vector<std::shared_ptr<PortLogic>>* port_list(const std::string& category);
  const std::vector<std::shared_ptr<PortLogic>>* port_list(const std::string& category) const;
  // The four lists of ports (not the fields), in that order, without a
  // lookup by name: a closing tab walks them for each of its thousands of
  // nodes.
  std::array<std::vector<std::shared_ptr<PortLogic>>*, 4> port_lists() { return {&entry, &exit, &parameters, &outputs}; }
  std::array<const std::vector<std::shared_ptr<PortLogic>>*, 4> port_lists() const {
    return {&entry, &exit, &parameters, &outputs};
  }
};

// A port or a field: what one registry id names.
using RegisteredItem = std::variant<std::shared_ptr<PortLogic>, std::shared_ptr<FieldLogic>>;

class NodeLogic : public std::enable_shared_from_this<NodeLogic> {
 public:
  using Ptr = std::shared_ptr<NodeLogic>;

  // Builds a node (all construction steps, behaviour object last). Throws
  // MissingKeyError for a definition that lacks "id", "name", "type",
  // "main_input", "main_output", "parameters", "fields" or "outputs", and
  // whatever port or field construction throws.
  static Ptr create(NodeId id_in_grid, const ordered_json& this_node_json, double x = 0.0, double y = 0.0,
                    NodeGraphHost* host = nullptr);

  // A bare node; build() makes it whole (used by the bindings so a Python
  // subclass's instance is the node its ports and manager see).
  NodeLogic();
  virtual ~NodeLogic();
  NodeLogic(const NodeLogic&) = delete;
  NodeLogic& operator=(const NodeLogic&) = delete;
  void build(NodeId id_in_grid, const ordered_json& this_node_json, double x, double y, NodeGraphHost* host);

  // ---- record ----------------------------------------------------------
  // The mutable form makes the node's definition its own first; reading
  // through the const form keeps it shared.
  ordered_json& node_definition() { return own_definition(); }
  const ordered_json& node_definition() const { return *definition_; }
  double x = 0.0;
  double y = 0.0;
  NodeId id_in_grid = 0;
  const ordered_json& node_id() const { return node_id_; }
  // Entries of the record the node was loaded from that no port or field of
  // it holds, kept as the file had them: its record is written with them
  // back where they stood, and its ports are numbered around them there.
  const std::vector<StoredInputs::Kept>& kept_record_entries() const { return kept_record_entries_; }
  void keep_record_entries(std::vector<StoredInputs::Kept> entries) { kept_record_entries_ = std::move(entries); }
  // Of a node built without its package: the record the file had, and the
  // node's definition as the load left it. While the definition stays so,
  // that record is what a save writes (at the node's place, under its id):
  // a write-back fills in what a port holds, which the file may not have.
  const std::shared_ptr<const RecordAsLoaded>& record_as_loaded() const { return record_as_loaded_; }
  void keep_record_as_loaded(std::shared_ptr<const RecordAsLoaded> kept) { record_as_loaded_ = std::move(kept); }
  std::string name;
  const std::string& node_type() const { return node_type_; }
  // What the node is (Begin, GET, SET or other), from its type: a rename
  // leaves it as it is.
  NodeRole role() const { return role_; }
  const std::string& description() const { return description_; }
  bool has_main_entry() const { return has_main_entry_; }
  bool has_main_exit() const { return has_main_exit_; }
  // The very "parameters", "fields" and "outputs" arrays of node_definition.
  ordered_json& parameters_list() { return own_definition()["parameters"]; }
  ordered_json& fields_list() { return own_definition()["fields"]; }
  ordered_json& outputs_list() { return own_definition()["outputs"]; }
  PortCategories& ports() { return ports_; }
  const PortCategories& ports() const { return ports_; }

  // Set from the record's marks when the node is built; error_message shows
  // them, but what the node is stays here whatever the message says later.
  // Of a node whose package was not found.
  bool has_missing_package() const { return missing_package_; }
  // Of a node saved with an older version of its package (empty: not known).
  struct OutdatedMark {
    std::string stored_version;
    std::string current_version;
  };
  // nullptr when the record has no such mark.
  const OutdatedMark* outdated_mark() const { return outdated_mark_.get(); }
  // Takes away the error a run or check put on the node: the marks of its
  // record stay, each showing its own message again.
  void clear_run_errors();

  bool error_state = false;
  std::optional<std::string> error_message;
  bool warning_state = false;
  std::optional<std::string> warning_message;

  // ---- behaviour object, graph, view -------------------------------------
  // None until the last construction step; then the type's behaviour object.
  py::object node_manager() const { return manager_; }
  void set_node_manager(py::object manager);
  // The C++ side of the behaviour object (nullptr while there is none), for
  // the hooks.
  NodeManager* manager() const { return manager_cpp_; }
  // Which of its ports follow which, as its manager's class declares it
  // (type_following.h); null when it declares nothing. Read without the GIL.
  const std::shared_ptr<const TypeFollowing>& type_following() const { return type_following_; }
  NodeGraphHost* graph_host() const { return host_; }
  void set_graph_host(NodeGraphHost* host) { host_ = host; }
  NodeView* view() const { return view_; }
  // Sets x and y and tells the item, which moves there.
  void set_position(double new_x, double new_y);
  void set_view(NodeView* view) { view_ = view; }
  // The model side of building the node item: nothing headless (the canvas
  // attaches its item with set_view).
  void instantiate_ui();

  // Drops the node: ports and wires dead, the manager's back reference
  // cleared, the Python halves released. Python references kept past this
  // see is_alive() false.
  void destroy();
  bool is_alive() const { return alive_; }
  // Keeps a Python subclass's instance (its overrides and attributes) alive
  // as long as the node; released by destroy().
  void keep_python_self(py::object self) { python_self_ = std::move(self); }

  // ---- port ids --------------------------------------------------------------
  int _get_next_port_id() { return ++node_port_counter_; }
  int _register_port(const std::shared_ptr<PortLogic>& port);
  int _register_field(const std::shared_ptr<FieldLogic>& field);
  std::optional<RegisteredItem> get_port_by_id(int port_id) const;
  // The port with that id (nullptr for a field or an unknown id).
  std::shared_ptr<PortLogic> find_port_by_id(int port_id) const;
  std::vector<int> get_all_port_ids() const;
  void remove_port_from_registry(int port_id);
  void _reassign_port_ids();
  int node_port_counter() const { return node_port_counter_; }

  // ---- construction steps (called once each, by build) --------------------
  void create_main_ports();
  void create_parameters();
  void create_fields();
  void create_outputs();
  void finalize_ports();

  // ---- queries ------------------------------------------------------------------
  std::string display_name() const;
  std::string display_description() const;
  std::vector<std::shared_ptr<PortLogic>> get_all_parameters() const { return ports_.parameters; }
  std::vector<std::shared_ptr<PortLogic>> get_all_outputs() const { return ports_.outputs; }
  const std::vector<std::shared_ptr<FieldLogic>>& get_all_fields() const { return ports_.fields; }
  std::vector<std::shared_ptr<PortLogic>> get_ports_by_type(const std::string& port_type) const;
  std::vector<std::shared_ptr<PortLogic>> get_all_exec_ports() const;
  std::shared_ptr<PortLogic> get_main_entry_port() const;
  std::shared_ptr<PortLogic> get_main_exit_port() const;
  std::shared_ptr<PortLogic> get_parameter_by_name(const std::string& name) const;
  std::shared_ptr<PortLogic> get_output_by_name(const std::string& name) const;
  std::shared_ptr<FieldLogic> get_field_by_name(const std::string& name) const;
  std::shared_ptr<PortLogic> _get_port_by_name_excluding(const std::string& name, const std::string& side,
                                                         const std::vector<int>& exclude_ids) const;
  std::vector<std::shared_ptr<PortLogic>> get_all_parameters_of_var_type(const std::string& var_type) const;
  std::vector<std::shared_ptr<PortLogic>> get_all_outputs_of_var_type(const std::string& var_type) const;
  std::vector<std::shared_ptr<PortLogic>> get_all_parameters_of_possible_var_type(const std::string& var_type) const;
  std::vector<std::shared_ptr<PortLogic>> get_all_outputs_of_possible_var_type(const std::string& var_type) const;
  std::vector<std::shared_ptr<PortLogic>> get_connected_parameters() const;
  std::vector<std::shared_ptr<PortLogic>> get_connected_ports() const;
  Ptr get_exec_connected_node() const;
  bool has_entry() const { return !ports_.entry.empty(); }
  bool has_exit() const { return !ports_.exit.empty(); }
  bool has_parameters() const;
  bool has_outputs() const;
  bool has_fields() const;
  // Field name -> current value (a Python dict). Needs the GIL.
  py::dict get_field_values() const;

  // Hook for nodes whose output types follow their inputs; nothing here.
  virtual void check_output_port_type(std::optional<std::string> new_type = std::nullopt) {}

  // ---- wires of the whole node ----------------------------------------------
  // Hands every wire of the node to the graph's coalesced redraw.
  void move_connected_ports();

  // ==== Dynamic ports, fields, port groups, write-back ========================
  // Defined in node_logic_ports.cpp (the dynamic-ports area owns them).
  //
  // Additions and removals keep entry i of "parameters"/"fields"/"outputs"
  // and port i of the category aligned, renumber every id from 1 (groups
  // follow their ports) and write the definition back. `insert_position`
  // counts from 0 and is clamped to [0, size]; nullopt appends.
  std::shared_ptr<PortLogic> add_parameter(const ordered_json& param_def,
                                           std::optional<long long> insert_position = std::nullopt);
  std::shared_ptr<PortLogic> add_output(const std::string& name, const std::string& output_type = "any",
                                        std::optional<long long> insert_position = std::nullopt);
  std::shared_ptr<FieldLogic> add_field(const ordered_json& field_def,
                                        std::optional<long long> insert_position = std::nullopt);
  // On a workspace: one undo step "Add parameter '<name>'" and the port its
  // first run created. Otherwise the parameter is added directly (nullptr).
  std::shared_ptr<PortLogic> add_parameter_undoable(const ordered_json& param_def,
                                                    std::optional<long long> insert_position = std::nullopt);
  bool is_port_removable(const PortLogic& port) const;
  // Removes the port or field with that id (unknown ids: nothing). The
  // definition entry dropped is the one at the item's own position.
  void remove_port_by_id(int port_id);
  // On a workspace: one undo step "Remove port"; otherwise directly.
  void remove_port_undoable(int port_id);
  // _reassign_port_ids, with the groups' member ids following their ports.
  void renumber_ports();

  // Port groups (records shared with Python). Throw std::invalid_argument
  // (ValueError) for a name in use / unknown where noted.
  const std::vector<std::shared_ptr<PortGroup>>& port_groups() const { return port_groups_; }
  std::shared_ptr<PortGroup> find_port_group(const std::optional<std::string>& name) const;
  std::shared_ptr<PortGroup> create_port_group(const std::optional<std::string>& name, const std::string& port_side,
                                               bool collapsed = true);  // throws: in use
  void add_port_to_group(const std::optional<std::string>& group_name,
                         const std::shared_ptr<PortLogic>& port);  // throws: unknown
  void remove_port_group(const std::optional<std::string>& group_name);
  void remove_all_port_groups(const std::optional<std::string>& port_side = std::nullopt);
  void set_group_collapsed(const std::optional<std::string>& group_name, bool collapsed);
  std::shared_ptr<PortGroup> get_port_group_for_port(int port_id) const;
  // [{"name", "port_side", "collapsed", "members": [port names]}], group order.
  ordered_json get_port_groups_serialization() const;

  // Writes the current port values, types, structures, field values and
  // groups back into node_definition, by position.
  void update_json();
  // The definition as update_json would write it, leaving the node's own as
  // it is (a copy taken of the node is no change of it).
  ordered_json written_definition() const;
  void update_json_with_name_change(const std::string& old_name, const std::string& new_name,
                                    const std::string& port_type);
  // Entries and items stay aligned by position: element i of
  // parameters_list/fields_list/outputs_list belongs to item i of its
  // category. An edit inserts the entry and the item at the same position;
  // a removed port or field calls detach_definition() before it leaves.
  // Clears the outdated-package state and its mark (package_version from
  // "_outdated_fresh_version" when given).
  void upgrade_version();
  // Rebuilds groups from saved ("port_groups" list) or package (object) data.
  void restore_port_groups(const ordered_json& groups_data);
  // Breaks every wire of the node; under an open command collection each
  // wire once per action.
  void remove_all_connections();
  // ==== end of the dynamic-ports block ========================================

  // The definition entry of a port or field: element (its position in the
  // `list_key` category, else `index_hint`) of that list; nullptr when out of
  // range.
  ordered_json* definition_entry(const void* item, const std::string& list_key, size_t index_hint);
  const ordered_json* definition_entry(const void* item, const std::string& list_key, size_t index_hint) const;

  // ---- behaviour loading (see manager_loader.h) ------------------------------
  static std::string _strip_abi_tag(const std::string& stem);

 private:
  void build_behaviour_object();
  // error_state and error_message as the record's marks give them.
  void show_record_marks();

  // The definition's own copy, made before a change while it is shared.
  ordered_json& own_definition();
  // `written` (a shared definition as this node wrote it back) in place of
  // the definition, shared with any node of the type that wrote the same.
  void share_written_definition(ordered_json&& written);
  // Whether update_json would write the definition as it is held.
  void write_back_into(ordered_json& written) const;
  bool written_back_as_held() const;
  // Never null; shared with the other nodes built from the same definition
  // or that wrote back the same (and the table of shared definitions) while
  // use_count() > 1.
  std::shared_ptr<ordered_json> definition_;
  ordered_json node_id_;
  std::string node_type_;
  NodeRole role_ = NodeRole::ordinary;
  SharedText description_;  // alike for the nodes of a type: shared
  std::vector<StoredInputs::Kept> kept_record_entries_;
  std::shared_ptr<const RecordAsLoaded> record_as_loaded_;
  bool missing_package_ = false;
  std::unique_ptr<OutdatedMark> outdated_mark_;  // null for most nodes
  bool has_main_entry_ = false;
  bool has_main_exit_ = false;
  // By id, ascending: a node holds few ports.
  std::vector<std::pair<int, RegisteredItem>> registry_;
  std::vector<std::pair<int, RegisteredItem>>::const_iterator registered(int port_id) const;
  void register_item(int id, RegisteredItem item);
  int node_port_counter_ = 0;
  PortCategories ports_;
  py::object manager_;
  NodeManager* manager_cpp_ = nullptr;
  std::shared_ptr<const TypeFollowing> type_following_;
  py::object python_self_;
  NodeGraphHost* host_ = nullptr;
  NodeView* view_ = nullptr;
  bool alive_ = true;
  // ---- dynamic-ports area (node_logic_ports.cpp) ----
  std::vector<std::shared_ptr<PortGroup>> port_groups_;
  // True while an entry is in its list but its item not yet in its category:
  // a write-back by position then would land on the wrong entries.
  bool is_reshaping_ = false;
  void refresh_group_visibility();
};

}  // namespace quorvel
