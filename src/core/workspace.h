#pragma once
// The main window's model: the ordered tabs (each a TabGraph) with unique
// names, the sidebar's variables, the node-id counter shared by every tab,
// the one QUndoStack and the facade node packages reach through
// get_main_window() (get_all_grids, get_all_variables, update_variables_args,
// stack). The main window forwards to it, so undo, variable fan-out, compiles
// and project files behave the same headless and on screen.

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/tab_graph.h"
#include "core/variables_model.h"
#include "foundation/node_id.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class Workspace : public QObject, public std::enable_shared_from_this<Workspace> {
  Q_OBJECT
 public:
  using Ptr = std::shared_ptr<Workspace>;

  // No tabs yet; add_new_tab or new_project make them. The newest live
  // workspace is the one get_main_window() hands out.
  Workspace();
  ~Workspace() override;

  // The workspace node packages reach (the newest live one), or null.
  static Workspace* get_main_window();
  // Makes `workspace` the one get_main_window() returns.
  static void set_main_window(Workspace* workspace);

  // ---- tabs ------------------------------------------------------------------
  // A new tab at the end, selected. An empty name gives "Group <n>" with n
  // the number of tabs plus one, counting on past names in use; a name in
  // use (or "+"), or longer than MAX_NAME_LENGTH, is refused with
  // std::invalid_argument. The tab with its Begin node is one undo step
  // (undo takes the tab off), except while a project loads.
  TabGraph::Ptr add_new_tab(const std::string& tab_name = {});
  // Closes one tab; an index that names no tab changes nothing (false).
  bool close_tab(int index);
  // A tab taken off whole, so that a step can put it back as it was: the
  // tab itself (the steps made on it find it again once it is back), its
  // place, whether it was shown, and its records.
  struct KeptTab {
    TabGraph::Ptr graph;
    int index = 0;
    bool was_current = false;
    ordered_json record;
    ViewState view;
  };
  // The user's deletion of tab `index`, one undo step: undo puts the tab
  // back whole, at its place and shown. The last tab gives way to a fresh
  // one with its Begin node within the same step (its Begin is no step of
  // its own). A shown tab hands over to its left neighbour (the first, to
  // the next). False for an index that names no tab.
  bool delete_tab(int index);
  // Closes tab `index` (valid) and returns it kept.
  KeptTab take_tab_off(int index);
  // Puts a kept tab back, shown; a tab of its name in the way is refused
  // (the reason returned, nothing changed).
  std::optional<std::string> put_tab_back(const KeptTab& kept);
  void close_all_tabs();
  // Refused (false) for an empty name, "+", a name another tab has, or one
  // longer than MAX_NAME_LENGTH.
  bool rename_tab(int index, const std::string& new_name);
  // Moves a tab (indices clamped); the moved tab becomes current.
  void move_tab(int from_index, int to_index);
  // Prints "Invalid tab index: <i>" for an index outside the tabs.
  bool switch_to_tab(int index);
  int get_current_tab_index() const { return current_index_; }
  TabGraph::Ptr current_grid() const;
  int tab_count() const { return static_cast<int>(tabs_.size()); }
  TabGraph::Ptr tab(int index) const;
  TabGraph::Ptr find_tab(const std::string& name) const;
  int index_of(const TabGraph* graph) const;
  // The tabs in order (a copy).
  std::vector<TabGraph::Ptr> get_all_grids() const { return tabs_; }

  // ---- node ids --------------------------------------------------------------
  // The next id; std::overflow_error once ids beyond MAX_NODE_ID would follow.
  NodeId get_next_node_id();
  // std::invalid_argument outside 0 to MAX_NODE_ID + 1.
  void set_node_counter(NodeId value);
  NodeId global_node_counter() const { return global_node_counter_; }
  std::set<NodeId> get_used_node_ids_across_all_grids() const;
  // Renumbers every node whose id occurred earlier in the walk of the tabs
  // (or is held by a node record kept unread), printing "Duplicate ID ..."
  // and "Fixed duplicate: Grid '...' node a → b", with new ids nobody holds;
  // returns how many nodes were renumbered. `changes`, when given, hears a
  // line per renumbered node.
  // `renumbered`, when given, hears each renumbered node's old and new id, by
  // its tab.
  using RenumberedIds = std::unordered_map<const TabGraph*, std::unordered_map<NodeId, NodeId>>;
  int validate_and_fix_duplicate_ids_globally(std::vector<LoadEntry>* changes = nullptr,
                                              RenumberedIds* renumbered = nullptr);
  // The node with that id on any tab (tab order, then item order), or null.
  std::shared_ptr<NodeLogic> find_node_anywhere(NodeId id_in_grid) const;

  // ---- undo ---------------------------------------------------------------------
  QUndoStack& stack() { return stack_; }
  // The user's value edit being recorded on this stack (value_edit_step.h).
  ValueEditRecording* value_edit_recording() const { return value_edit_recording_; }
  void set_value_edit_recording(ValueEditRecording* recording) { value_edit_recording_ = recording; }
  // Undoes (redoes) the step at the top, after showing the tab it acts on
  // when another tab is shown. A step that goes whole or not at all and
  // cannot go now is refused: nothing changes, and the refusal is printed
  // and returned ("Cannot undo 'Change ...': ...").
  std::optional<std::string> undo() { return step(false); }
  std::optional<std::string> redo() { return step(true); }
  bool is_undo_redo_active() const { return undo_redo_active_; }

  // ---- variables ----------------------------------------------------------------
  VariablesModel& variables() { return variables_; }
  std::vector<Variable::Ptr> get_all_variables() const { return variables_.get_all_variables(); }
  void on_variable_type_changed(const std::string& var_name, const std::string& old_type, const std::string& new_type);
  void on_variable_structure_changed(const std::string& var_name, const std::string& new_structure);
  void on_variable_name_changed(const std::string& old_name, const std::string& new_name);
  // Queues the removal of the variable's nodes on every tab into the active
  // collection (see TabGraph::delete_variable_node).
  void on_variable_destroyed(const std::string& var_name);
  // Stores the arguments as the variable's value (type and value errors
  // swallowed) and hands them to every node of the variable on every tab.
  // Needs the GIL.
  void update_variables_args(const std::string& var_name, py::object new_args);
  void trigger_all_set_nodes();

  // ---- compile status and loading ------------------------------------------------
  bool is_compiled() const { return compiled_; }
  // False makes the compiled program old (a load, a failed compile, an
  // error); true, that the compile just made reflects the workspace. Calls
  // from another thread than the workspace's change nothing: a compile
  // never changes what the user gave.
  void set_compile_status(bool compiled);
  // A change of what the project holds (an undoable step other than a
  // move, a value, a variable, a tab): the program is old and the project
  // unsaved.
  void mark_changed();
  // Counts the changes: a compile is current while the count it started
  // with is the count now.
  std::uint64_t edit_generation() const { return edit_generation_; }
  bool loading_state() const { return loading_state_; }
  void set_loading_state(bool loading) { loading_state_ = loading; }
  // True while load_project_data rebuilds the tabs (no Begin nodes placed).
  bool is_loading_project() const { return loading_project_; }
  // Whether the project being loaded has more nodes than the one it
  // replaced: it outgrows the room the closed one freed, and the records it
  // is done with are handed back to the system as it goes
  // (document_thread.h); within that room, handed back they would only be
  // taken again.
  bool load_outgrows_closed() const { return load_outgrows_closed_; }

  // ---- unsaved changes --------------------------------------------------------------
  // Whether anything changed since the last save, load or new project: every
  // step done or undone and every change that is no step (typed values,
  // variables and their notes, tab renames, moves and deletions, comment
  // boxes). An undo back to the saved state still counts: only a save or a
  // load says what the file holds.
  bool is_modified() const { return modified_; }
  // Changes from another thread than the workspace's, and those a load
  // makes while it rebuilds the project, change nothing.
  void mark_modified();
  // The project as it stands is what its file holds (after a save or a load).
  void mark_saved();

  // ---- project document ------------------------------------------------------------
  // The project data: a copy of `document` with grids.grid_tabs (one record
  // per tab, in order), last_grid_id, grids.view_state of the current tab and
  // sidebar {variables, var_counter = number of variables} set in place;
  // project_info.name is the file name of `project_path` when one is given.
  ordered_json get_project_data(const ordered_json& document, const std::string& project_path = {}) const;
  // The text of get_project_data as a project file holds it, byte for
  // byte, each variable's record from the text the row keeps while it is
  // unchanged (Variable::file_record_text) instead of built and written
  // afresh.
  std::string project_file_text(const ordered_json& document, const std::string& project_path = {}) const;
  // The same text in pieces, as a save writes it: the rest of the document
  // written into `frame`, the records spliced in where they stand.
  struct ProjectFileText {
    std::string frame;
    VariablesModel::FileRecords records;
    // Each tab's record text, in pieces of about a megabyte, and where in
    // the frame it goes: a save holds the file's text once, never a whole
    // text grown by doubling beside its last copy.
    struct TabText {
      size_t at = 0;
      std::vector<std::string> pieces;
    };
    std::vector<TabText> tabs;
    // Views into the frame, the tabs' texts and the kept records: while
    // this and the rows are unchanged.
    std::vector<std::string_view> pieces() const;
  };
  ProjectFileText project_file_pieces(const ordered_json& document, const std::string& project_path = {}) const;
  // `document` (an object, else {}) with null in place of grids.grid_tabs
  // and sidebar.variables: what a save writes afresh, in its place.
  static ordered_json document_without_tabs_and_variables(const ordered_json& document);
  // Rebuilds the whole workspace from project data: node-id counter from the
  // largest stored node id, tabs closed, variables loaded, each tab's nodes,
  // wires and comments, duplicate ids repaired, the stored tab selected and
  // its view state kept; the undo history is cleared and nothing counts as
  // unsaved (a re-load from memory keeps its own mark). A malformed tab,
  // node or wire record is skipped with a message. std::invalid_argument for
  // data that is not a project object (nothing changes then).
  // `progress` hears (i, count, name) before tab i is built and (count,
  // count, "") after the last one.
  using LoadProgress = std::function<void(int index, int count, const std::string& tab_name)>;
  void load_project_data(const ordered_json& data, const LoadProgress& progress = {});
  // The same, with the document handed over: what the load is done with
  // goes while it runs (each node record once its node is built).
  void load_project_data(ordered_json&& data, const LoadProgress& progress = {});
  // std::invalid_argument naming the member when the data is not an object or
  // what holds the tabs (grids, grids.grid_tabs) is not an object. Other
  // members of the wrong kind (the sidebar and its counter, the view state,
  // the selected tab) take their defaults at the load, each named in
  // load_problems().
  static void check_project_data(const ordered_json& data);
  // "an object", "a text", "the number 1e999, which is out of range", ...:
  // what a value is, for the lines that name a member of the wrong kind.
  static std::string kind_of(const ordered_json& value);
  // What the last load skipped (tabs, lists, the sidebar), one line each.
  const std::vector<std::string>& load_problems() const { return load_problems_; }
  // The same lines as typed entries, one for one.
  const std::vector<LoadEntry>& load_entries() const { return load_entries_; }
  // The rest of the project document (project_info, what the file holds
  // beside the tabs and variables) is its holder's: the main window's
  // project files. When the user's deletion of the last tab gives way to a
  // fresh one, the project starts from a new document: the holder is handed
  // the template and gives back the document it held, which the step keeps
  // and hands back on undo. Without a holder nothing is exchanged.
  using DocumentExchange = std::function<ordered_json(ordered_json)>;
  void set_document_exchange(DocumentExchange exchange) { document_exchange_ = std::move(exchange); }
  // Hands `document` to the holder; what it held (null without a holder).
  ordered_json exchange_document(ordered_json document) const;
  // A fresh untitled workspace: tabs closed, variables cleared, one tab
  // "Group 1", undo history cleared, nothing unsaved. The counter keeps
  // counting.
  void new_project();
  // The test interface's clear: as new_project, with the counter back at 0
  // first, so Begin takes id 0.
  void clear_workspace();

  // A deep copy of the project template of the data store.
  static ordered_json project_template();
  // get_project_data of `document` (the template when null) written to
  // `path` (project_info.name becomes the file name); nothing unsaved after
  // it, a failed write keeps the mark.
  void save_project(const std::filesystem::path& path, const ordered_json& document = ordered_json());
  // read_project_file then load_project_data; returns the loaded document.
  // A file that cannot be read or parsed changes nothing.
  ordered_json load_project(const std::filesystem::path& path);

  // The largest project file that is read: a bigger one is refused with its
  // size before a byte of it is read (parsing it would take gigabytes).
  static constexpr std::uint64_t MAX_PROJECT_FILE_BYTES = 512ULL * 1024 * 1024;
  // Reads a project file (UTF-8 JSON); std::runtime_error "Project file not
  // found: <path>", the refusal of anything but a regular file of at most
  // MAX_PROJECT_FILE_BYTES (a pipe or a device is never read from), or the
  // parser's error. Nothing changes here.
  static ordered_json read_project_file(const std::filesystem::path& path);
  // Writes project data (indent 4, UTF-8 kept) atomically; throws
  // std::runtime_error on failure and leaves the old file in place.
  static void write_project_file(const std::filesystem::path& path, const ordered_json& data);
  // The same for the text of project data (project_file_text).
  static void write_project_text(const std::filesystem::path& path, const std::string& text);
  static void write_project_text(const std::filesystem::path& path, const std::vector<std::string_view>& pieces);

 Q_SIGNALS:
  void tab_added(int index);
  void tab_closed(int index);
  void tab_renamed(int index, const QString& name);
  void tab_moved(int from_index, int to_index);
  void current_tab_changed(int index);
  void compile_status_changed(bool compiled);
  void modified_changed(bool modified);
  // A project load is over (done or given up): canvases that put off their
  // items while it ran may build them now.
  void project_load_finished();

 private:
  // get_project_data with the sidebar object in place but not its
  // variables or var_counter.
  // With `tabs_spliced`, each tab's record is a spliced value (its text
  // written by TabGraph::write_tab_record, in tab order).
  ordered_json project_data_but_variables(const ordered_json& document, const std::string& project_path,
                                          bool tabs_spliced = false) const;
  std::string default_tab_name() const;
  // load_project_data; `own_tabs`: the grid_tabs of `data` when the load
  // owns it and may free what it is done with.
  void load_document(const ordered_json& data, ordered_json* own_tabs, const LoadProgress& progress);
  // The steps of load_document, in their order, and what they hand on.
  struct DocumentLoad;
  void read_document_members(const ordered_json& data, DocumentLoad& load);
  std::optional<ViewState> read_view_state(const ordered_json& view_record);
  void name_template_members_of_other_kinds(const ordered_json& data);
  static void print_sidebar_summary(const ordered_json& data);
  size_t number_nodes_after(const ordered_json& grid_tabs);
  void replace_open_project(const ordered_json& sidebar, size_t node_records);
  void load_tabs(ordered_json* own_tabs, const LoadProgress& progress, DocumentLoad& load);
  void load_tab(const std::string& stored_name, const ordered_json& record, ordered_json* own_record,
                DocumentLoad& load);
  void name_changed_records(const DocumentLoad& load);
  void select_stored_tab(const DocumentLoad& load);
  // A line of the load's report about the document itself, printed too.
  void note_load_problem(LoadEntry entry);
  // One of the lines of a part of the load (the variables, the tabs), told
  // as it is.
  void take_load_entry(LoadEntry entry);
  // add_new_tab without the length bound (names of a loaded file).
  TabGraph::Ptr add_tab(const std::string& tab_name);
  bool name_taken(const std::string& name, const TabGraph* except = nullptr) const;
  // Shows the tab the step acts on, unless the shown tab is one of its.
  void show_tab_of(const QUndoCommand& step);
  // Redoes (forward) or undoes the next step, as redo and undo say.
  std::optional<std::string> step(bool forward);

  std::vector<TabGraph::Ptr> tabs_;
  // The open tabs by name (names are unique): a project of many tabs asks
  // for a free name at every tab it adds.
  std::unordered_map<std::string, const TabGraph*> tab_names_;
  int current_index_ = -1;
  NodeId global_node_counter_ = 0;
  QUndoStack stack_;
  ValueEditRecording* value_edit_recording_ = nullptr;
  VariablesModel variables_;
  bool undo_redo_active_ = false;
  bool compiled_ = false;
  bool modified_ = false;
  std::uint64_t edit_generation_ = 0;
  int last_stack_index_ = 0;
  bool loading_state_ = false;
  bool loading_project_ = false;
  bool load_outgrows_closed_ = true;
  std::vector<std::string> load_problems_;
  std::vector<LoadEntry> load_entries_;
  DocumentExchange document_exchange_;
};

}  // namespace quorvel
