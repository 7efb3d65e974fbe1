#pragma once
// The graph model of one workspace tab (what the tab's canvas shows): its
// nodes indexed by id, the wires between them, its comment boxes, the index
// of its variable GET/SET nodes by variable name, node creation with ids from
// the workspace counter, and its records out and in. A canvas attaches to it
// and follows its signals; everything works, and is tested, with no view.
//
// Order: "item order" is the order nodes were added to the tab (records are
// written in it, lookups of a duplicated id find the earliest node).
//
// GIL: operations that build, load or change nodes take it themselves;
// callers holding it may call them too.

#include <QObject>
#include <QPointF>
#include <QString>
#include <QUndoCommand>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/comment_box_logic.h"
#include "core/graph_records.h"
#include "core/load_report.h"
#include "core/node_graph_host.h"
#include "core/tab_graph_load.h"
#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class Workspace;
class NodeLogic;
class PortLogic;
class Connection;
class TabGraph;
class CommandCollectionContext;
class CatalogueIndex;
struct JsonLayout;

// An undoable creation (AddNodeCommand, AddVariableNodeCommand). The graph
// creates the node first, so a failing creation leaves no step behind, and
// hands it to the command: the command's first redo (the push) adopts it
// without creating again; undo removes the node by id, later redos re-create
// it with the same id. created_node() is the node of the last redo.
class NodeCreationCommand : public QUndoCommand {
 public:
  using QUndoCommand::QUndoCommand;
  virtual std::shared_ptr<NodeLogic> created_node() const = 0;
};

// What an undoable variable-node creation needs to re-create its node.
struct VariableNodeSpec {
  bool is_get = true;
  double x = 0, y = 0;
  std::optional<std::string> var_name;
  std::optional<std::string> var_type;
  std::string var_structure = "single";
  ordered_json default_value;  // null: none
};

// What a canvas showing the tab hears that the signals do not carry: the
// wires themselves. At most one view per tab; headless there is none.
class TabGraphView {
 public:
  virtual ~TabGraphView() = default;
  // A wire was completed between two ports of the tab.
  virtual void connection_created(const std::shared_ptr<Connection>& connection) {}
  // Wires whose drawn path must follow their ports (one redraw, later).
  virtual void schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) {}
  // The model moved a node of the tab.
  virtual void node_moved(const NodeLogic& node) {}
};

// The centre and zoom of a tab's view, kept in the model so that a project
// saves and restores it headless.
struct ViewState {
  // The canvas's range of zoom levels: the wheel stays within it, and a
  // stored view is bounded to it.
  static constexpr double MIN_ZOOM = 0.08;
  static constexpr double MAX_ZOOM = 4.0;
  double center_x = 0.0;
  double center_y = 0.0;
  double zoom_level = 1.0;
};

class TabGraph : public QObject, public NodeGraphHost, public std::enable_shared_from_this<TabGraph> {
  Q_OBJECT
 public:
  using Ptr = std::shared_ptr<TabGraph>;
  using NodePtr = std::shared_ptr<NodeLogic>;
  using VariableIndex = std::vector<std::pair<std::string, std::vector<NodePtr>>>;

  // The node commands register makers here; until they do, a plain creation
  // command is used. `created` is the node the graph has just made.
  using AddNodeCommandMaker =
      std::function<NodeCreationCommand*(TabGraph& graph, const ordered_json& node_json, double x, double y,
                                         bool auto_collect, const std::shared_ptr<NodeLogic>& created)>;
  using AddVariableNodeCommandMaker = std::function<NodeCreationCommand*(
      TabGraph& graph, const VariableNodeSpec& spec, bool auto_collect, const std::shared_ptr<NodeLogic>& created)>;
  static void set_add_node_command_maker(AddNodeCommandMaker maker);
  static void set_add_variable_node_command_maker(AddVariableNodeCommandMaker maker);

  TabGraph(Workspace* workspace, std::string name);
  ~TabGraph() override;

  const std::string& name() const { return name_; }
  // Only the workspace renames (it keeps tab names unique).
  void set_name(std::string name) { name_ = std::move(name); }
  // Null once the tab is closed (or its workspace is gone).
  Workspace* workspace() const { return workspace_; }
  bool is_alive() const { return workspace_ != nullptr; }
  // The tab is closed: its nodes and wires go, later calls change nothing.
  void detach();
  // A closed tab that a step puts back belongs to `workspace` again (still
  // empty: the step loads its records).
  void reattach(Workspace* workspace) { workspace_ = workspace; }

  ViewState view_state;
  // A stored view state handed to the tab (project load): kept in
  // view_state and announced, so a canvas showing the tab applies it.
  void set_view_state(const ViewState& state);

  // The canvas showing this tab, or null.
  TabGraphView* view() const { return view_; }
  void set_view(TabGraphView* view) { view_ = view; }

  // ---- nodes -------------------------------------------------------------
  // The earliest node of this tab with that id, or null.
  NodePtr find_node(NodeId id_in_grid) const;
  std::vector<NodePtr> get_all_nodes() const { return nodes_; }
  // The same nodes without a copy, in the order they came onto the tab;
  // invalidated by any change of the tab's nodes.
  const std::vector<NodePtr>& nodes_in_order() const { return nodes_; }
  size_t node_count() const { return nodes_.size(); }

  // Puts a node on the tab. With a forced id it is created directly (no undo
  // step); without one the creation is an undoable step: inside an active
  // command collection it joins the collection and runs at once, otherwise
  // it is pushed on the workspace's undo stack (a failed creation leaves no
  // step). Errors of the node model reach the caller.
  NodePtr create_node(const ordered_json& node_json, double x, double y, bool auto_connect = false,
                      const std::shared_ptr<PortLogic>& from_port = nullptr,
                      std::optional<NodeId> forced_id_in_grid = std::nullopt,
                      const std::vector<QPointF>& intermediate_points = {});
  // The creation itself, never undoable: id (forced or from the counter),
  // node model, variable index, optional wiring from `from_port`.
  NodePtr _create_node_internal(const ordered_json& node_json, double x, double y, bool auto_connect = false,
                                const std::shared_ptr<PortLogic>& from_port = nullptr,
                                std::optional<NodeId> forced_id_in_grid = std::nullopt,
                                const std::vector<QPointF>& intermediate_points = {});
  // Takes the node off the tab: its wires are broken, it leaves the index
  // and the variable index, and its model is marked dead. Unknown ids: false.
  bool remove_node(NodeId id_in_grid);
  // Gives a node of this tab a new id (index kept current).
  void renumber_node(const NodePtr& node, NodeId new_id);
  // A node's id and its readable text form (diagnostics).
  static NodeId id_of(const NodeLogic& node);
  // `id` when the model can keep it, else std::invalid_argument.
  static NodeId checked_id(NodeId id);
  static std::string describe(const NodeLogic& node);
  // The Begin node (entry 2 of the mandatory nodes) at the origin, undoable.
  NodePtr place_begin_node();

  // ---- variable nodes ----------------------------------------------------
  NodePtr create_variable_node(const VariableNodeSpec& spec, std::optional<NodeId> forced_id_in_grid = std::nullopt);
  NodePtr _create_variable_node_internal(const VariableNodeSpec& spec,
                                         std::optional<NodeId> forced_id_in_grid = std::nullopt);
  const VariableIndex& variable_nodes() const { return variable_nodes_; }
  // The list under `name`, or null.
  const std::vector<NodePtr>* variable_nodes_of(const std::string& name) const;
  // Takes one node out of its variable's list; an emptied list goes.
  void remove_from_variable_index(const NodePtr& node);

  void update_variable_names(const std::string& old_name, const std::string& new_name);
  void update_variable_types(const std::string& var_name, const std::string& new_type);
  void update_variable_structure(const std::string& var_name, const std::string& new_structure);
  // Needs the GIL. The same object goes to every node's manager.
  void update_variable_args(const std::string& var_name, py::object new_args);
  // Queues a removal command per node of the variable into the active
  // collection and drops the index entry; without a collection, nothing.
  // `make_removal` builds the command for one node id (the node commands).
  void delete_variable_node(const std::string& var_name,
                            const std::function<QUndoCommand*(TabGraph&, NodeId node_id)>& make_removal = {});
  void trigger_all_set_nodes();

  // ---- wires ---------------------------------------------------------------
  // The wires of this tab, in the order they were completed.
  std::vector<std::shared_ptr<Connection>> connections() const;

  // ---- comment boxes -------------------------------------------------------
  CommentBoxLogic::Ptr create_comment_box(const std::string& title, const std::string& color, const ordered_json& rect,
                                          std::optional<NodeId> forced_id = std::nullopt);
  void remove_comment_box(const CommentBoxLogic::Ptr& box);
  const std::vector<CommentBoxLogic::Ptr>& comment_boxes() const { return comment_boxes_; }
  CommentBoxLogic::Ptr find_comment_box(NodeId id_in_grid) const;

  // ---- records out -----------------------------------------------------------
  ordered_json get_nodes_json() const;
  ordered_json get_connections_json() const;
  ordered_json get_comments_json() const;
  // {"nodes", "connections", "comments"}, then the members of the tab
  // record it was loaded from that it does not know.
  ordered_json get_tab_record() const;
  // The text of get_tab_record() as the project file's writer lays it out
  // `depth` levels deep, byte for byte, made a record at a time: a save
  // holds the file's text, not every record besides.
  // `written` hears `out` after each record, for a caller that takes the
  // text written so far out of it (whatever it leaves is written after).
  void write_tab_record(std::string& out, const JsonLayout& layout, int depth,
                        const std::function<void(std::string& out)>& written = {}) const;
  // Members of a loaded tab record that the tab does not hold, carried into
  // get_tab_record as they were: members it does not know, and any of its
  // three lists that was not a list (written as it was while the tab has
  // no records of that list, else after them as one more record). An
  // object, or null for none.
  void keep_other_record_members(ordered_json members) { other_record_members_ = std::move(members); }
  // A tab record that is not an object, kept as the file had it: the tab
  // loads empty, and get_tab_record gives that record back for as long as
  // the tab holds nothing.
  void keep_whole_record(ordered_json record) { whole_record_ = std::move(record); }
  // The wire record of one wire: type, start_port, end_port, bend points.
  static ordered_json connection_record(const Connection& connection);

  // ---- records in -------------------------------------------------------------
  // Empties the tab and re-creates the nodes of `records` (merged with the
  // catalogue, migrated, marked). A record that cannot be loaded is skipped
  // with a line naming it and kept as it stands (see unreadable records);
  // the others load. A stored id outside 0 to MAX_NODE_ID gives the node a
  // fresh id, and the tab's wires that name the stored one follow it. An
  // empty list changes nothing.
  void load_nodes_from_json(const ordered_json& records);
  // The same, from records the caller hands over to the load (a project
  // load's own document): each record a node is built from is freed there
  // (null in its place) and the load holds its text instead, for
  // name_changed_records, the one step after the build that reads it.
  void load_nodes_from_own_json(ordered_json& records);
  // Keeps the wire records and restores them after 0 ms (or at
  // restore_pending_connections, whichever comes first). Without records
  // the tab's load is over.
  // With `records_stay`, the caller keeps `records` as they are until the
  // restore, or until keep_own_pending_connections: they are not copied.
  void load_connections_from_json(const ordered_json& records, bool records_stay = false);
  // The wire records still waiting, copied: the caller's own may go now.
  void keep_own_pending_connections();
  // Restores the kept wire records now, which ends the tab's load; returns
  // the broken-connection records (also kept in last_broken_connections
  // and announced).
  ordered_json restore_pending_connections();
  bool has_pending_connections() const {
    return load_ && load_->has_wires();
  }
  // The load of the tab's records under way: from load_nodes_from_json to
  // the end of the wires' restore (null otherwise). A caller that names
  // the changed records afterwards holds on to it until then.
  std::shared_ptr<const TabGraphLoad> load_under_way() const { return load_; }
  const ordered_json& last_broken_connections() const { return broken_connections_; }
  void load_comments_from_json(const ordered_json& records);
  // Once the load is over (wires restored, ids repaired, `renumbered` the
  // nodes the workspace gave other ids, by their id then): names each record
  // of `tab_record` (the tab's record as the file has it) that a save would
  // write otherwise and no line of the report names yet, with where it
  // differs first.
  // `load` is the tab's load (null: none gave a node another id).
  void name_changed_records(const TabGraphLoad* load, const ordered_json& tab_record,
                            const std::unordered_map<NodeId, NodeId>& renumbered);
  // Records of the last load that could not be loaded (node records, wire
  // records that could not be made or that belong to such a node, comment
  // records), kept as they stood, each with its place in its list: the
  // records out hold them there, so saving a partly loaded project loses
  // nothing of its file and moves none of its records.
  using KeptRecords = std::vector<std::pair<size_t, ordered_json>>;
  const KeptRecords& unreadable_nodes() const { return unreadable_nodes_; }
  const KeptRecords& unreadable_connections() const { return unreadable_connections_; }
  const KeptRecords& unreadable_comments() const { return unreadable_comments_; }
  // What the last load named: a line per record it kept unread or changed,
  // the lines of each kind bounded (LoadReport).
  std::vector<std::string> load_problems() const { return report_.lines(); }
  // The same lines as typed entries, one for one.
  std::vector<LoadEntry> load_entries() const { return report_.entries(); }

  // Of a node that keeps entries of its record no port holds: the id each
  // of its ports has in the record a save writes (the kept entries keep
  // their places in it), by the port's id; the kept entries' ids by their
  // index in kept_record_entries() under -2 - k. Empty for any other node.
  static std::unordered_map<int, int> written_port_ids(const NodeLogic& node);

  // ---- NodeGraphHost -----------------------------------------------------------
  // This tab first, then the other tabs of the workspace (ids are unique
  // across tabs).
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId id_in_grid) const override;
  QUndoStack* undo_stack() const override;
  ValueEditRecording* value_edit_recording() const override;
  void set_value_edit_recording(ValueEditRecording* recording) override;
  py::object main_window() const override;
  void connection_created(const std::shared_ptr<Connection>& connection) override;
  void connection_removed(const std::shared_ptr<Connection>& connection) override;
  void node_moved(const NodeLogic& node) override {
    if (view_) view_->node_moved(node);
  }
  void schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) override;
  // Inside an open command collection the break becomes a break-connection
  // command of that collection (undoable by ids).
  bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic& port) override;
  void reset_compile_status() override;

 Q_SIGNALS:
  void node_created(NodeId id_in_grid);
  void node_removed(NodeId id_in_grid);
  void node_updated(NodeId id_in_grid);
  void connection_added();
  void connection_deleted();
  void comment_box_created(NodeId id_in_grid);
  void comment_box_removed(NodeId id_in_grid);
  // A box\'s rectangle, title or colour changed; its item follows.
  void comment_box_changed(NodeId id_in_grid);
  // The tab was emptied for a load.
  void graph_cleared();
  // Wire records that could not be restored (a JSON list); the view opens
  // its report 250 ms later.
  void broken_connections_found(const nlohmann::ordered_json& records);
  void connections_need_update();
  void view_state_restored();

 private:
  void index_node(const NodePtr& node);
  void unindex_node(const NodePtr& node);
  void add_to_variable_index(const std::string& name, const NodePtr& node);
  void clear_graph();
  void auto_connect_new_node(const NodePtr& node, const std::shared_ptr<PortLogic>& from_port,
                             const std::vector<QPointF>& intermediate_points);
  // `stored`: the record as the file has it (a node without its package
  // is built from it whole, so that it is saved so).
  void load_regular_node(TabGraphLoad& load, ordered_json record, double x, double y, std::optional<NodeId> stored_id,
                         const ordered_json& catalogue, const CatalogueIndex* index, size_t number,
                         ordered_json position_members, const ordered_json& stored);
  // Where an entry of the report about record `number` of `list` points,
  // and about the node loaded from node record `number`.
  LoadPlace record_place(char list, size_t number) const;
  LoadPlace node_place(const NodeLogic& node, size_t number) const;
  void load_variable_node(const ordered_json& record, double x, double y, std::optional<NodeId> stored_id,
                          size_t number, ordered_json position_members);
  NodeId next_id();
  void keep_unreadable_node(TabGraphLoad& load, const ordered_json& stored, size_t number, const std::string& error);
  // The tab's name as messages give it (bounded).
  std::string shown_tab_name() const;
  // Names what the judged copies of a loaded node's inputs hold, and keeps
  // the copies the file has that the inputs cannot hold.
  void take_input_copies(NodeLogic& node, const std::vector<StoredInputs::Copies>& copies, size_t number);
  // std::invalid_argument unless the record holds parameters, outputs and
  // fields as lists.
  static void check_record_lists(const ordered_json& record);
  // `own`: the caller's records, the same as `records`, that the load may free.
  void load_node_records(const ordered_json& records, ordered_json* own);
  void for_each_variable_port(const std::string& var_name, const std::function<void(PortLogic&)>& change);
  void record_creation(QUndoCommand* command, CommandCollectionContext* collection);

  Workspace* workspace_;
  std::string name_;
  std::vector<NodePtr> nodes_;
  std::unordered_map<NodeId, NodePtr> by_id_;
  VariableIndex variable_nodes_;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::vector<CommentBoxLogic::Ptr> comment_boxes_;
  ordered_json broken_connections_ = ordered_json::array();
  KeptRecords unreadable_nodes_;
  KeptRecords unreadable_connections_;
  KeptRecords unreadable_comments_;
  std::shared_ptr<TabGraphLoad> load_;
  // The record a save writes of one node, and of one wire (the ids of the
  // ports of nodes that keep entries no port holds, as written_port_ids
  // gives them, found once per node in `renumbered`).
  static ordered_json node_record(const NodeLogic& node);
  using WrittenIds = std::unordered_map<const NodeLogic*, std::unordered_map<int, int>>;
  static ordered_json wire_record(const Connection& connection, WrittenIds& renumbered);
  LoadReport report_;
  ordered_json other_record_members_;
  std::optional<ordered_json> whole_record_;
  TabGraphView* view_ = nullptr;
};

}  // namespace quorvel
