#include "core/workspace.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <QThread>

#include "core/command_collection_context.h"
#include "core/composite_undo_command.h"
#include "core/deferred_calls.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/undo_commands.h"
#include "core/undo_commands_workspace.h"
#include "foundation/data_manager.h"
#include "foundation/document_thread.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/regular_file.h"
#include "foundation/text_bounds.h"
#include "foundation/utf8.h"

namespace quorvel {

namespace {

Workspace* main_window_instance = nullptr;

// A file's variable records stand three levels deep: in "variables" of
// "sidebar" of the document.
constexpr int SIDEBAR_RECORD_DEPTH = 3;
// Where a tab's record stands in a project file: grids.grid_tabs.<name>.
constexpr int TAB_RECORD_DEPTH = 3;
// A save writes a tab's records into pieces of about this size.
constexpr size_t TAB_TEXT_PIECE = size_t(1) << 20;

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Whether doing or undoing the step changes what a compile makes of the
// workspace: moves and comment boxes do not; a step gone (the history
// cleared) may have.
bool changes_the_program(const QUndoCommand* command) {
  if (!command) return true;
  if (dynamic_cast<const MoveNodesCommand*>(command) || dynamic_cast<const MoveCommentBoxCommand*>(command) ||
      dynamic_cast<const AddCommentBoxCommand*>(command) || dynamic_cast<const RemoveCommentBoxCommand*>(command) ||
      dynamic_cast<const ChangeCommentBoxPropertyCommand*>(command))
    return false;
  std::vector<const QUndoCommand*> parts;
  if (const auto* composite = dynamic_cast<const CompositeUndoCommand*>(command))
    parts.assign(composite->commands().begin(), composite->commands().end());
  for (int i = 0; i < command->childCount(); ++i) parts.push_back(command->child(i));
  if (parts.empty()) return !dynamic_cast<const CompositeUndoCommand*>(command);
  for (const QUndoCommand* part : parts)
    if (changes_the_program(part)) return true;
  return false;
}

}  // namespace

Workspace::Workspace() {
  main_window_instance = this;
  connect(&variables_, &VariablesModel::variable_type_changed, this,
          [this](const QString& name, const QString& old_type, const QString& new_type) {
            on_variable_type_changed(name.toStdString(), old_type.toStdString(), new_type.toStdString());
          });
  connect(&variables_, &VariablesModel::variable_structure_changed, this,
          [this](const QString& name, const QString& structure) {
            on_variable_structure_changed(name.toStdString(), structure.toStdString());
          });
  // A compile reads every variable, its name, type and value: each change
  // of one makes the compiled program old.
  auto changed = [this] { mark_changed(); };
  connect(&variables_, &VariablesModel::variables_changed, this, changed);
  connect(&variables_, &VariablesModel::variable_value_changed, this, changed);
  connect(&variables_, &VariablesModel::variable_name_changed, this, changed);
  connect(&variables_, &VariablesModel::variable_type_changed, this, changed);
  connect(&variables_, &VariablesModel::variable_destroyed, this, changed);
  // Notes are saved but never compiled.
  connect(&variables_, &VariablesModel::variable_description_changed, this, [this] { mark_modified(); });
  // Every step done or undone is unsaved; all but moves and comment boxes
  // make the program old.
  connect(&stack_, &QUndoStack::indexChanged, this, [this](int index) {
    mark_modified();
    const int from = std::min(index, last_stack_index_);
    const int to = std::max(index, last_stack_index_);
    last_stack_index_ = index;
    // The same index: the step before it took in a new one (a merge), or
    // the history was cleared.
    if (from == to) {
      if (changes_the_program(index > 0 ? stack_.command(index - 1) : nullptr)) mark_changed();
      return;
    }
    for (int i = from; i < to; ++i)
      if (changes_the_program(stack_.command(i))) {
        mark_changed();
        return;
      }
  });
}

Workspace::~Workspace() {
  // Clearing the history is no change anyone is told of: they may be gone.
  QObject::disconnect(&stack_, nullptr, this, nullptr);
  // Steps may hold node ids of these tabs; none may run after them.
  stack_.clear();
  for (auto& graph : tabs_) graph->detach();
  tabs_.clear();
  tab_names_.clear();
  if (main_window_instance == this) main_window_instance = nullptr;
}

Workspace* Workspace::get_main_window() { return main_window_instance; }
void Workspace::set_main_window(Workspace* workspace) { main_window_instance = workspace; }

// ---- tabs ----------------------------------------------------------------------

bool Workspace::name_taken(const std::string& name, const TabGraph* except) const {
  const auto found = tab_names_.find(name);
  return found != tab_names_.end() && found->second != except;
}

std::string Workspace::default_tab_name() const {
  // The count names the tab; a name still in use is passed over, because
  // the project file keys tabs by name and a second "Group 2" would be lost.
  for (int n = tab_count() + 1;; ++n) {
    std::string name = "Group " + std::to_string(n);
    if (!name_taken(name)) return name;
  }
}

TabGraph::Ptr Workspace::add_new_tab(const std::string& tab_name) {
  if (const auto error = name_length_error("A tab name", tab_name)) throw std::invalid_argument(*error);
  if (loading_project_) return add_tab(tab_name);
  // The tab and its Begin are one step: its undo takes the tab off whole, and
  // its redo gives it back as it was then, Begin and all.
  KeptTab made;
  {
    CommandCollectionContext placing(QStringLiteral("Add tab"), CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(placing);
    made.graph = add_tab(tab_name);
  }
  TabGraph::Ptr graph = made.graph;
  stack_.push(new RemoveTabCommand(*this, KeptTab{}, std::move(made)));
  return graph;
}

TabGraph::Ptr Workspace::add_tab(const std::string& tab_name) {
  std::string name = tab_name.empty() ? default_tab_name() : tab_name;
  if (name == "+") throw std::invalid_argument("A tab cannot be named '+'.");
  if (name_taken(name)) throw std::invalid_argument("A tab named '" + name + "' already exists.");
  auto graph = std::make_shared<TabGraph>(this, name);
  // A box's title or colour set where no undo stack was at hand.
  connect(graph.get(), &TabGraph::comment_box_changed, this, [this] { mark_modified(); });
  tabs_.push_back(graph);
  tab_names_.emplace(graph->name(), graph.get());
  current_index_ = tab_count() - 1;
  Q_EMIT tab_added(current_index_);
  Q_EMIT current_tab_changed(current_index_);
  mark_changed();
  // A loading project replaces every node, so its tabs spend no id on Begin.
  if (!loading_project_) graph->place_begin_node();
  return graph;
}

bool Workspace::close_tab(int index) {
  if (index < 0 || index >= tab_count()) return false;
  auto graph = tabs_[static_cast<size_t>(index)];
  tabs_.erase(tabs_.begin() + index);
  tab_names_.erase(graph->name());
  if (tabs_.empty()) {
    current_index_ = -1;
  } else if (index < current_index_ || current_index_ >= tab_count()) {
    current_index_ = std::max(0, current_index_ - 1);
  } else if (index == current_index_) {
    current_index_ = std::min(index, tab_count() - 1);
  }
  // The view hears of it before the graph is taken apart: a view that goes
  // at once (a project being opened) then holds no part of the graph that
  // would have to be copied to outlive it.
  Q_EMIT tab_closed(index);
  graph->detach();
  Q_EMIT current_tab_changed(current_index_);
  mark_changed();
  return true;
}

Workspace::KeptTab Workspace::take_tab_off(int index) {
  KeptTab kept;
  kept.graph = tab(index);
  kept.index = index;
  kept.was_current = index == current_index_;
  kept.record = kept.graph->get_tab_record();
  kept.view = kept.graph->view_state;
  close_tab(index);
  return kept;
}

std::optional<std::string> Workspace::put_tab_back(const KeptTab& kept) {
  if (!kept.graph) return std::string("the tab is gone");
  if (name_taken(kept.graph->name()))
    return "a tab named '" + kept.graph->name() + "' is open now; rename it first";
  const int index = std::clamp(kept.index, 0, tab_count());
  kept.graph->reattach(this);
  tabs_.insert(tabs_.begin() + index, kept.graph);
  tab_names_.emplace(kept.graph->name(), kept.graph.get());
  current_index_ = index;
  Q_EMIT tab_added(index);
  Q_EMIT current_tab_changed(index);
  {
    // The tab's nodes under their ids, its wires and boxes, as a load makes
    // them: no step of their own, and what their managers do meanwhile is
    // what the tab held already.
    UndoStepRunScope running;
    CommandCollectionContext restoring(QStringLiteral("Restore tab"), CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(restoring);
    DeferredCallsHeld passed_on;
    auto list = [&](const char* key) {
      auto it = kept.record.find(key);
      return it != kept.record.end() ? *it : ordered_json::array();
    };
    kept.graph->load_nodes_from_json(list("nodes"));
    kept.graph->load_connections_from_json(list("connections"));
    kept.graph->restore_pending_connections();
    kept.graph->load_comments_from_json(list("comments"));
    kept.graph->set_view_state(kept.view);
    passed_on.run_kept();
  }
  mark_changed();
  return std::nullopt;
}

bool Workspace::delete_tab(int index) {
  if (index < 0 || index >= tab_count()) return false;
  KeptTab removed = take_tab_off(index);
  std::optional<KeptTab> fresh;
  std::optional<ordered_json> set_aside;
  if (tabs_.empty()) {
    // There is always a tab. Its Begin comes with this step.
    CommandCollectionContext placing(QStringLiteral("Delete tab"), CommandCollectionContext::Joining::dropped);
    CommandCollectionScope scope(placing);
    KeptTab made;
    made.graph = add_tab({});
    fresh = std::move(made);
    // Nothing of the project whose last tab went is saved with what comes.
    if (document_exchange_) set_aside = exchange_document(project_template());
  } else if (removed.was_current) {
    switch_to_tab(index > 0 ? index - 1 : 0);
  }
  stack_.push(new RemoveTabCommand(*this, std::move(removed), std::move(fresh), std::move(set_aside)));
  return true;
}

ordered_json Workspace::exchange_document(ordered_json document) const {
  return document_exchange_ ? document_exchange_(std::move(document)) : ordered_json();
}

void Workspace::show_tab_of(const QUndoCommand& step) {
  const auto tabs = tabs_of_step(step);
  const TabGraph::Ptr shown = current_grid();
  if (tabs.empty() || (shown && std::find(tabs.begin(), tabs.end(), shown.get()) != tabs.end())) return;
  for (const QObject* each : tabs) {
    const int index = index_of(qobject_cast<const TabGraph*>(each));
    if (index >= 0) {
      switch_to_tab(index);
      return;
    }
  }
}

void Workspace::close_all_tabs() {
  // The selected tab goes last and the others from the end, so no other tab
  // is selected (and its canvas shown, every item activated) on the way out.
  while (!tabs_.empty()) {
    int index = tab_count() - 1;
    if (index == current_index_ && index > 0) --index;
    close_tab(index);
  }
  // Emptied one tab at a time, the list and the name index keep the room of
  // the most tabs they held (megabytes after 100,000): it goes with them.
  // (`= {}` would keep it: that assigns an empty list.)
  tabs_ = decltype(tabs_)();
  tab_names_ = decltype(tab_names_)();
}

bool Workspace::rename_tab(int index, const std::string& new_name) {
  if (index < 0 || index >= tab_count() || new_name.empty() || new_name == "+") return false;
  if (name_length_error("A tab name", new_name)) return false;
  auto& graph = tabs_[static_cast<size_t>(index)];
  if (name_taken(new_name, graph.get())) return false;
  tab_names_.erase(graph->name());
  graph->set_name(new_name);
  tab_names_.emplace(new_name, graph.get());
  Q_EMIT tab_renamed(index, QString::fromStdString(new_name));
  // The run script names its functions after the tabs.
  mark_changed();
  return true;
}

void Workspace::move_tab(int from_index, int to_index) {
  if (from_index < 0 || from_index >= tab_count()) return;
  to_index = std::clamp(to_index, 0, tab_count() - 1);
  auto graph = tabs_[static_cast<size_t>(from_index)];
  tabs_.erase(tabs_.begin() + from_index);
  tabs_.insert(tabs_.begin() + to_index, graph);
  current_index_ = to_index;
  Q_EMIT tab_moved(from_index, to_index);
  Q_EMIT current_tab_changed(current_index_);
  mark_changed();
}

bool Workspace::switch_to_tab(int index) {
  if (index < 0 || index >= tab_count()) {
    std::cout << "Invalid tab index: " << index << std::endl;
    return false;
  }
  current_index_ = index;
  Q_EMIT current_tab_changed(current_index_);
  return true;
}

TabGraph::Ptr Workspace::current_grid() const {
  return current_index_ >= 0 && current_index_ < tab_count() ? tabs_[static_cast<size_t>(current_index_)] : nullptr;
}

TabGraph::Ptr Workspace::tab(int index) const {
  return index >= 0 && index < tab_count() ? tabs_[static_cast<size_t>(index)] : nullptr;
}

TabGraph::Ptr Workspace::find_tab(const std::string& name) const {
  for (const auto& graph : tabs_)
    if (graph->name() == name) return graph;
  return nullptr;
}

int Workspace::index_of(const TabGraph* graph) const {
  for (int i = 0; i < tab_count(); ++i)
    if (tabs_[static_cast<size_t>(i)].get() == graph) return i;
  return -1;
}

// ---- node ids --------------------------------------------------------------------

std::set<NodeId> Workspace::get_used_node_ids_across_all_grids() const {
  std::set<NodeId> used;
  for (const auto& graph : tabs_)
    for (const auto& node : graph->get_all_nodes()) used.insert(TabGraph::id_of(*node));
  return used;
}

NodeId Workspace::get_next_node_id() {
  if (global_node_counter_ > MAX_NODE_ID)
    throw std::overflow_error("No node id is left: ids end at " + std::to_string(MAX_NODE_ID));
  return global_node_counter_++;
}

void Workspace::set_node_counter(NodeId value) {
  if (value < 0 || value > MAX_NODE_ID + 1)
    throw std::invalid_argument("The node counter must lie from 0 to " + std::to_string(MAX_NODE_ID + 1));
  global_node_counter_ = value;
}

int Workspace::validate_and_fix_duplicate_ids_globally(std::vector<LoadEntry>* changes, RenumberedIds* renumbered) {
  // The tabs in order, each one's nodes first: a node whose id an earlier
  // tab holds, by a node or by a node record kept unread (saving writes it
  // back), takes another. A record a tab keeps because an earlier node of
  // that tab holds its id leaves that node its id.
  std::unordered_set<std::int64_t> seen;
  std::vector<std::pair<TabGraph::Ptr, TabGraph::NodePtr>> duplicates;
  for (const auto& graph : tabs_) {
    for (const auto& node : graph->get_all_nodes()) {
      const NodeId id = TabGraph::id_of(*node);
      if (seen.insert(id).second) continue;
      duplicates.emplace_back(graph, node);
      std::cout << "Duplicate ID " << id << " found in grid '" << shown_name(graph->name()) << "': " << TabGraph::describe(*node)
                << std::endl;
    }
    for (const auto& [place, kept] : graph->unreadable_nodes())
      if (kept.is_object() && kept.contains("id_in_grid"))
        if (const auto id = node_id_from_json(kept["id_in_grid"])) seen.insert(*id);
  }
  for (auto& [graph, node] : duplicates) {
    const NodeId old_id = TabGraph::id_of(*node);
    // The counter lies above every id it handed out, but not necessarily
    // above ids set from outside: a new id is one nobody holds.
    NodeId new_id = get_next_node_id();
    while (seen.count(new_id)) new_id = get_next_node_id();
    seen.insert(new_id);
    graph->renumber_node(node, new_id);
    if (renumbered) (*renumbered)[graph.get()][old_id] = new_id;
    std::cout << "Fixed duplicate: Grid '" << shown_name(graph->name()) << "' node " << old_id << " \u2192 " << new_id << std::endl;
    if (changes) {
      LoadEntry change{LoadEntryKind::duplicate_id_renumbered, LoadPlace{}, std::to_string(new_id)};
      change.where.tab = shown_name(graph->name());
      change.where.node_id = old_id;
      change.where.node_name = node->name;
      changes->push_back(std::move(change));
    }
  }
  return static_cast<int>(duplicates.size());
}

std::shared_ptr<NodeLogic> Workspace::find_node_anywhere(NodeId id_in_grid) const {
  for (const auto& graph : tabs_)
    if (auto node = graph->find_node(id_in_grid)) return node;
  return nullptr;
}

// ---- undo ---------------------------------------------------------------------------

namespace {

// Runs one stack step with the flag up; the flag is down again on every path.
template <class Step>
void with_flag(bool& flag, Step&& step) {
  flag = true;
  try {
    step();
  } catch (...) {
    flag = false;
    throw;
  }
  flag = false;
}

}  // namespace

std::optional<std::string> Workspace::step(bool forward) {
  const QUndoCommand* next = stack_.command(forward ? stack_.index() : stack_.index() - 1);
  if (!next) return std::nullopt;
  show_tab_of(*next);
  std::optional<std::string> refusal;
  with_flag(undo_redo_active_, [&] {
    if (auto* whole = dynamic_cast<RefusableStep*>(const_cast<QUndoCommand*>(next)))
      if ((refusal = forward ? whole->try_redo() : whole->try_undo())) return;
    forward ? stack_.redo() : stack_.undo();
  });
  if (!refusal) return std::nullopt;
  const std::string text =
      std::string(forward ? "Cannot redo '" : "Cannot undo '") + next->text().toStdString() + "': " + *refusal + ".";
  std::cout << text << std::endl;
  return text;
}

// ---- variables ------------------------------------------------------------------------

void Workspace::on_variable_type_changed(const std::string& var_name, const std::string&, const std::string& new_type) {
  for (const auto& graph : get_all_grids()) graph->update_variable_types(var_name, new_type);
}

void Workspace::on_variable_structure_changed(const std::string& var_name, const std::string& new_structure) {
  for (const auto& graph : get_all_grids()) graph->update_variable_structure(var_name, new_structure);
  mark_changed();
}

void Workspace::on_variable_name_changed(const std::string& old_name, const std::string& new_name) {
  for (const auto& graph : get_all_grids()) graph->update_variable_names(old_name, new_name);
}

void Workspace::on_variable_destroyed(const std::string& var_name) {
  for (const auto& graph : get_all_grids()) graph->delete_variable_node(var_name);
  mark_changed();
}

void Workspace::update_variables_args(const std::string& var_name, py::object new_args) {
  if (auto variable = variables_.get_variable_by_name(var_name)) {
    py::gil_scoped_acquire gil;
    variable->graph_passing_args = new_args;
  }
  for (const auto& graph : get_all_grids()) graph->update_variable_args(var_name, new_args);
}

void Workspace::trigger_all_set_nodes() {
  for (const auto& graph : get_all_grids()) graph->trigger_all_set_nodes();
}

void Workspace::set_compile_status(bool compiled) {
  if (QThread::currentThread() != thread()) return;
  if (!compiled) ++edit_generation_;
  compiled_ = compiled;
  Q_EMIT compile_status_changed(compiled);
}

void Workspace::mark_changed() {
  mark_modified();
  set_compile_status(false);
}

// ---- unsaved changes ------------------------------------------------------------------

void Workspace::mark_modified() {
  // What a load does to rebuild the project is the file's, not a change.
  if (modified_ || loading_state_ || QThread::currentThread() != thread()) return;
  modified_ = true;
  Q_EMIT modified_changed(true);
}

void Workspace::mark_saved() {
  if (!modified_) return;
  modified_ = false;
  Q_EMIT modified_changed(false);
}

// ---- project document -------------------------------------------------------------------

ordered_json Workspace::document_without_tabs_and_variables(const ordered_json& document) {
  // The tabs and the variables are the bulk of a document, and a save
  // writes them afresh: they are not copied, their places are kept (null)
  // so that the file keeps its order.
  ordered_json data = ordered_json::object();
  if (!document.is_object()) return data;
  auto without = [](const ordered_json& owner, const char* key) {
    ordered_json copy = ordered_json::object();
    for (auto it = owner.begin(); it != owner.end(); ++it) copy[it.key()] = it.key() == key ? ordered_json() : *it;
    return copy;
  };
  for (auto it = document.begin(); it != document.end(); ++it) {
    if (it.key() == "grids" && it->is_object())
      data[it.key()] = without(*it, "grid_tabs");
    else if (it.key() == "sidebar" && it->is_object())
      data[it.key()] = without(*it, "variables");
    else
      data[it.key()] = *it;
  }
  return data;
}

ordered_json Workspace::get_project_data(const ordered_json& document, const std::string& project_path) const {
  ordered_json data = project_data_but_variables(document, project_path);
  ordered_json sidebar = variables_.get_sidebar_json();
  const auto count = sidebar["variables"].size();
  data["sidebar"]["variables"] = std::move(sidebar["variables"]);
  data["sidebar"]["var_counter"] = count;
  return data;
}

std::vector<std::string_view> Workspace::ProjectFileText::pieces() const {
  // The frame with the variables' records in their place, then each tab's
  // text where it goes in the frame (the frame's own views split there).
  const std::vector<std::string_view> framed = text_pieces(frame, records.array);
  std::vector<std::string_view> out;
  out.reserve(framed.size() + 2 * tabs.size());
  const char* const frame_begin = frame.data();
  const char* const frame_end = frame_begin + frame.size();
  auto next_tab = tabs.begin();
  for (std::string_view piece : framed) {
    const bool in_frame = !piece.empty() && piece.data() >= frame_begin && piece.data() < frame_end;
    if (!in_frame) {
      out.push_back(piece);
      continue;
    }
    size_t start = size_t(piece.data() - frame_begin);
    const size_t end = start + piece.size();
    // A tab's text at the end of a frame piece goes before what follows it.
    for (; next_tab != tabs.end() && next_tab->at <= end; ++next_tab) {
      if (next_tab->at > start) out.push_back(std::string_view(frame).substr(start, next_tab->at - start));
      start = next_tab->at;
      for (const auto& tab_piece : next_tab->pieces)
        if (!tab_piece.empty()) out.push_back(tab_piece);
    }
    if (end > start) out.push_back(std::string_view(frame).substr(start, end - start));
  }
  for (; next_tab != tabs.end(); ++next_tab)
    for (const auto& tab_piece : next_tab->pieces)
      if (!tab_piece.empty()) out.push_back(tab_piece);
  return out;
}

std::string Workspace::project_file_text(const ordered_json& document, const std::string& project_path) const {
  return join_pieces(project_file_pieces(document, project_path).pieces());
}

Workspace::ProjectFileText Workspace::project_file_pieces(const ordered_json& document,
                                                          const std::string& project_path) const {
  ordered_json data = project_data_but_variables(document, project_path, true);
  ProjectFileText text;
  // A row's record is most of what a save writes, and the text it was
  // written as last time holds while the row is unchanged: it is written
  // from where it is kept, not copied into a text of the whole file.
  text.records = variables_.get_file_records(SIDEBAR_RECORD_DEPTH);
  auto& records = text.records;
  data["sidebar"]["variables"] = spliced_value();
  data["sidebar"]["var_counter"] = records.count();
  // The tabs' records stand within grids.grid_tabs, the variables within
  // the sidebar, one level up.
  size_t next_tab = 0;
  const auto splice = [&](std::string& out, int depth) {
    if (depth == TAB_RECORD_DEPTH) {
      if (next_tab >= tabs_.size()) throw std::logic_error("More tab records than tabs");
      auto& tab = text.tabs.emplace_back();
      tab.at = out.size();
      std::string piece;
      piece.reserve(2 * TAB_TEXT_PIECE);
      tabs_[next_tab++]->write_tab_record(piece, JSON_PROJECT_FILE, depth, [&tab](std::string& written) {
        if (written.size() < TAB_TEXT_PIECE) return;
        tab.pieces.push_back(std::move(written));
        written = std::string();
        written.reserve(2 * TAB_TEXT_PIECE);
      });
      tab.pieces.push_back(std::move(piece));
      return;
    }
    if (depth + 1 != records.depth)
      throw std::logic_error("The variables are not where their records were written for");
    records.array.write_frame(out, JSON_PROJECT_FILE, depth);
  };
  text.frame = dump_json(data, JSON_PROJECT_FILE, splice, 64 * 1024);
  return text;
}

ordered_json Workspace::project_data_but_variables(const ordered_json& document, const std::string& project_path,
                                                   bool tabs_spliced) const {
  ordered_json data = document_without_tabs_and_variables(document);
  // One of another kind (named at the load) is the template's.
  if (data.contains("project_info") && !data["project_info"].is_object()) {
    const ordered_json blank = project_template();
    data["project_info"] = blank.contains("project_info") && blank["project_info"].is_object()
                               ? blank["project_info"]
                               : ordered_json::object();
  }
  if (!project_path.empty()) {
    if (!data.contains("project_info") || !data["project_info"].is_object())
      data["project_info"] = ordered_json::object();
    data["project_info"]["name"] = file_name_of(project_path);
  }
  if (!data.contains("grids") || !data["grids"].is_object()) data["grids"] = ordered_json::object();
  ordered_json tabs = ordered_json::object();
  for (const auto& graph : tabs_) tabs[graph->name()] = tabs_spliced ? spliced_value() : graph->get_tab_record();
  auto& grids = data["grids"];
  grids["grid_tabs"] = std::move(tabs);
  grids["last_grid_id"] = current_index_;
  if (!grids.contains("view_state") || !grids["view_state"].is_object()) grids["view_state"] = ordered_json::object();
  ViewState view = current_grid() ? current_grid()->view_state : ViewState{};
  grids["view_state"]["center_x"] = view.center_x;
  grids["view_state"]["center_y"] = view.center_y;
  grids["view_state"]["zoom_level"] = view.zoom_level;
  if (!data.contains("sidebar") || !data["sidebar"].is_object()) data["sidebar"] = ordered_json::object();
  return data;
}

void Workspace::check_project_data(const ordered_json& data) {
  if (!data.is_object()) throw std::invalid_argument("The project data is not a JSON object");
  // Only what holds the tabs refuses the project: every other member that
  // is not what it should be takes its default at the load (load_problems).
  auto expect_object = [](const ordered_json& owner, const char* key, const char* where) {
    auto it = owner.find(key);
    if (it != owner.end() && !it->is_null() && !it->is_object())
      throw std::invalid_argument(std::string("The project's ") + where + " is not an object");
  };
  expect_object(data, "grids", "grids");
  auto grids = data.find("grids");
  if (grids == data.end() || !grids->is_object()) return;
  expect_object(*grids, "grid_tabs", "grids.grid_tabs");
}

std::string Workspace::kind_of(const ordered_json& value) { return json_kind_text(value); }

void Workspace::load_project_data(const ordered_json& data, const LoadProgress& progress) {
  load_document(data, nullptr, progress);
}

void Workspace::load_project_data(ordered_json&& data, const LoadProgress& progress) {
  check_project_data(data);
  // Held here, so it goes with the load.
  ordered_json owned = std::move(data);
  ordered_json* own_tabs = nullptr;
  if (auto grids = owned.find("grids"); grids != owned.end() && grids->is_object())
    if (auto tabs = grids->find("grid_tabs"); tabs != grids->end() && tabs->is_object()) own_tabs = &*tabs;
  load_document(owned, own_tabs, progress);
  // Freed where it was read (document_thread.h).
  document_thread::dispose(std::move(owned));
}

namespace {

const ordered_json& absent_member() {
  static const ordered_json absent;
  return absent;
}

// A member of `owner`, or null where it is none (or `owner` no object).
const ordered_json& member_of(const ordered_json& owner, const char* key) {
  if (!owner.is_object()) return absent_member();
  auto it = owner.find(key);
  return it == owner.end() ? absent_member() : *it;
}

// Present in the file, null or not.
bool is_present(const ordered_json& owner, const char* key) { return owner.is_object() && owner.contains(key); }

}  // namespace

// What one project load carries from step to step: the members outside the
// tabs as the file has them, the tabs built and their loads.
struct Workspace::DocumentLoad {
  const ordered_json* grid_tabs = nullptr;
  const ordered_json* sidebar = &absent_member();
  const ordered_json* last_tab = &absent_member();
  std::optional<ViewState> view;
  // Lines about the tab records, as many as there are tabs: bounded.
  LoadReport tab_report;
  std::vector<TabGraph::Ptr> built;
  // Each built tab's record as the file has it (null: not an object).
  std::vector<const ordered_json*> built_from;
  // Each built tab's load, held until its changed records are named.
  std::vector<std::shared_ptr<const TabGraphLoad>> loads;
  // The tabs whose waiting wire records are the document's own.
  std::vector<TabGraph::Ptr> lent_wires;
};

void Workspace::load_document(const ordered_json& data, ordered_json* own_tabs, const LoadProgress& progress) {
  // Refused before anything changes: the open workspace stays whole.
  check_project_data(data);
  // A package put back since the catalogue was built is found by this load.
  const CatalogueRefreshScope catalogue_refresh;
  load_problems_.clear();
  load_entries_.clear();
  DocumentLoad load;
  read_document_members(data, load);
  set_loading_state(true);
  print_sidebar_summary(data);
  const size_t node_records = number_nodes_after(*load.grid_tabs);
  replace_open_project(*load.sidebar, node_records);
  loading_project_ = true;
  try {
    load_tabs(own_tabs, progress, load);
    // Wires find their ends by the stored ids, so they stand before any id
    // is renumbered.
    for (auto& graph : load.built)
      if (graph->has_pending_connections()) graph->restore_pending_connections();
  } catch (...) {
    // The document may go once this load is over; a restore still to come
    // takes the wires from copies.
    for (const auto& graph : load.lent_wires) graph->keep_own_pending_connections();
    loading_project_ = false;
    set_loading_state(false);
    Q_EMIT project_load_finished();
    throw;
  }
  loading_project_ = false;
  name_changed_records(load);
  select_stored_tab(load);
  // Creations of the load (records without ids) are not steps to undo.
  stack_.clear();
  set_loading_state(false);
  set_compile_status(false);
  mark_saved();
  Q_EMIT project_load_finished();
}

namespace {

// A line about the project's `member`: "The project's <member> <what>".
LoadEntry member_entry(std::string member, std::string what) {
  LoadEntry entry{LoadEntryKind::document_member, LoadPlace{}, std::move(what)};
  entry.where.list = 'p';
  entry.where.member = std::move(member);
  return entry;
}

}  // namespace

void Workspace::note_load_problem(LoadEntry entry) {
  const std::string text = worded(entry);
  std::cout << text << std::endl;
  take_load_entry(std::move(entry));
}

void Workspace::take_load_entry(LoadEntry entry) {
  load_problems_.push_back(worded(entry));
  load_entries_.push_back(std::move(entry));
}

// A member outside the tabs of another kind than it should be takes its
// default and is named; the tabs load all the same.
void Workspace::read_document_members(const ordered_json& data, DocumentLoad& load) {
  // Referred to, not copied: the tabs are the bulk of the document.
  static const ordered_json no_tabs = ordered_json::object();
  load.grid_tabs = &no_tabs;
  if (data.contains("grids") && data["grids"].is_object() && data["grids"].contains("grid_tabs") &&
      data["grids"]["grid_tabs"].is_object())
    load.grid_tabs = &data["grids"]["grid_tabs"];
  const ordered_json& info_record = member_of(data, "project_info");
  if (is_present(data, "project_info") && !info_record.is_object())
    note_load_problem(member_entry("project_info", "is " + wrong_kind_text(info_record, "an object") +
                                                       "; it takes the template's"));
  if (const ordered_json& name = member_of(info_record, "name"); !name.is_null() && !name.is_string())
    note_load_problem(member_entry("project_info.name",
                                   "is " + wrong_kind_text(name, "a text") + "; the project is named after its file"));
  const ordered_json& grids_record = member_of(data, "grids");
  // Without them the project holds no tab: a file whose tabs stand under
  // another name is not taken for an empty project without a word.
  if (grids_record.is_null()) {
    LoadEntry entry = member_entry("grids", "is null, so it holds no tabs");
    if (!data.contains("grids")) {
      entry.kind = LoadEntryKind::document_member_absent;
      entry.what = "so it holds no tabs";
    }
    note_load_problem(std::move(entry));
  } else if (const ordered_json& tabs = member_of(grids_record, "grid_tabs"); tabs.is_null())
    note_load_problem(grids_record.contains("grid_tabs")
                          ? member_entry("grids.grid_tabs", "is null, so it holds no tabs")
                          : member_entry("grids", "has no 'grid_tabs', so it holds no tabs"));
  load.sidebar = &member_of(data, "sidebar");
  if (is_present(data, "sidebar") && !load.sidebar->is_object()) {
    note_load_problem(member_entry("sidebar", "is " + wrong_kind_text(*load.sidebar, "an object") +
                                                  "; the project has no variables"));
    load.sidebar = &absent_member();
  }
  if (const ordered_json& counter = member_of(*load.sidebar, "var_counter");
      !counter.is_null() && !counter.is_number_integer())
    note_load_problem(member_entry("sidebar.var_counter", "is " + wrong_kind_text(counter, "an integer") +
                                                              "; new variables are numbered from the names in use"));
  const ordered_json* view_record = &member_of(grids_record, "view_state");
  if (is_present(grids_record, "view_state") && !view_record->is_object()) {
    note_load_problem(member_entry("grids.view_state", "is " + wrong_kind_text(*view_record, "an object") +
                                                           "; the view is not restored"));
    view_record = &absent_member();
  }
  load.view = read_view_state(*view_record);
  load.last_tab = &member_of(grids_record, "last_grid_id");
  if (is_present(grids_record, "last_grid_id") && !load.last_tab->is_number_integer())
    note_load_problem(member_entry("grids.last_grid_id", "is " + wrong_kind_text(*load.last_tab, "an integer") +
                                                             "; the first tab is selected"));
  name_template_members_of_other_kinds(data);
}

// The view the current tab takes: each value one the canvas can show, or
// its default; a zoom outside the canvas's range is bounded to it (the
// painter's arithmetic holds only there). Nothing for no stored view.
std::optional<ViewState> Workspace::read_view_state(const ordered_json& view_record) {
  if (!view_record.is_object() || view_record.empty()) return std::nullopt;
  ViewState view;
  for (const auto& [key, place] : {std::pair{"center_x", &view.center_x}, std::pair{"center_y", &view.center_y},
                                   std::pair{"zoom_level", &view.zoom_level}}) {
    const ordered_json& value = member_of(view_record, key);
    const std::string named = "grids.view_state." + std::string(key);
    if (value.is_null()) continue;
    if (!value.is_number()) {
      note_load_problem(member_entry(named, "is " + wrong_kind_text(value, "a number") + "; the view takes its default"));
      continue;
    }
    const double number = value.get<double>();
    const std::string shown = value.is_number_float() ? python_float_repr(number) : value.dump();
    if (!std::isfinite(number)) {
      note_load_problem(member_entry(named, "is " + shown + ", not a finite number; the view takes its default"));
      continue;
    }
    *place = number;
  }
  const double zoom = view.zoom_level;
  const std::string named = "grids.view_state.zoom_level";
  auto shown_zoom = [&] {
    const ordered_json& value = view_record["zoom_level"];
    return value.is_number_float() ? python_float_repr(zoom) : value.dump();
  };
  if (zoom <= 0) {
    note_load_problem(member_entry(named, shown_zoom() + " is no zoom (a zoom is above 0); the view takes 1.0"));
    view.zoom_level = 1.0;
  } else if (zoom < ViewState::MIN_ZOOM || zoom > ViewState::MAX_ZOOM) {
    view.zoom_level = std::clamp(zoom, ViewState::MIN_ZOOM, ViewState::MAX_ZOOM);
    note_load_problem(member_entry(named, shown_zoom() + " lies outside the canvas's range of " +
                                              python_float_repr(ViewState::MIN_ZOOM) + " to " +
                                              python_float_repr(ViewState::MAX_ZOOM) + "; the view zooms " +
                                              python_float_repr(view.zoom_level)));
  }
  return view;
}

// The template's members that no load reads are kept as the file has them;
// one of another kind than the template's is named.
void Workspace::name_template_members_of_other_kinds(const ordered_json& data) {
  const ordered_json blank = project_template();
  if (!blank.is_object()) return;
  for (auto it = blank.begin(); it != blank.end(); ++it) {
    const std::string& key = it.key();
    if (key == "project_info" || key == "grids" || key == "sidebar" || !is_present(data, key.c_str())) continue;
    const ordered_json& value = data[key];
    if (json_kind_text(value) == json_kind_text(*it)) continue;
    LoadEntry entry = member_entry(key, wrong_kind_text(value, json_kind_text(*it)));
    entry.kind = LoadEntryKind::document_member_kept;
    note_load_problem(std::move(entry));
  }
}

void Workspace::print_sidebar_summary(const ordered_json& data) {
  std::cout << "DEBUG: Sidebar data present: " << (data.contains("sidebar") ? "True" : "False") << std::endl;
  if (!data.contains("sidebar")) return;
  std::ostringstream keys;
  keys << "[";
  bool first = true;
  if (data["sidebar"].is_object())
    for (auto it = data["sidebar"].begin(); it != data["sidebar"].end(); ++it) {
      keys << (first ? "" : ", ") << "'" << it.key() << "'";
      first = false;
    }
  keys << "]";
  std::cout << "DEBUG: Sidebar keys: " << keys.str() << std::endl;
  size_t count = 0;
  if (data["sidebar"].is_object() && data["sidebar"].contains("variables") && data["sidebar"]["variables"].is_array())
    count = data["sidebar"]["variables"].size();
  std::cout << "DEBUG: Variables count in data: " << count << std::endl;
}

// New nodes are numbered after every id of the file. Ids outside what the
// model keeps do not count: their nodes get new ids. The ids wires name
// count as well: a wire kept because its node is not there must not join a
// node that takes its id, at this load (a node given a new id) or a later
// one. Gives the number of node records.
size_t Workspace::number_nodes_after(const ordered_json& grid_tabs) {
  NodeId max_id = -1;
  size_t node_records = 0;
  for (const auto& [name, record] : grid_tabs.items()) {
    if (!record.is_object()) continue;
    if (record.contains("nodes") && record["nodes"].is_array()) {
      node_records += record["nodes"].size();
      for (const auto& node : record["nodes"]) {
        if (!node.is_object() || !node.contains("id_in_grid") || !node["id_in_grid"].is_number_integer()) continue;
        if (const auto id = node_id_from_json(node["id_in_grid"])) max_id = std::max(max_id, *id);
      }
    }
    if (record.contains("connections") && record["connections"].is_array())
      for (const auto& wire : record["connections"])
        for (const char* end : {"start_port", "end_port"})
          if (wire.is_object() && wire.contains(end) && wire[end].is_object() && wire[end].contains("node_id") &&
              wire[end]["node_id"].is_number_integer())
            if (const auto id = node_id_from_json(wire[end]["node_id"])) max_id = std::max(max_id, *id);
  }
  set_node_counter(max_id >= 0 ? max_id + 1 : 0);
  std::cout << "Set global node counter to: " << global_node_counter_ << std::endl;
  return node_records;
}

// The open project goes: its steps, its tabs and its variables, whatever
// the file holds (no sidebar, an empty one): none of them may be saved into
// this project. The file's variables come in its place.
void Workspace::replace_open_project(const ordered_json& sidebar, size_t node_records) {
  size_t closed_nodes = 0;
  for (const auto& tab : tabs_) closed_nodes += tab->node_count();
  load_outgrows_closed_ = node_records > closed_nodes;
  // Steps of the old project refer to tabs that are about to go.
  stack_.clear();
  close_all_tabs();
  variables_.clear_all_variables();
  try {
    variables_.load_sidebar_from_json(sidebar);
  } catch (const std::exception& error) {
    LoadEntry entry{LoadEntryKind::sidebar_unreadable, LoadPlace{}, error.what()};
    entry.where.list = 'v';
    note_load_problem(std::move(entry));
  }
  for (auto& entry : variables_.load_entries()) take_load_entry(std::move(entry));
  // The load has every row's memory at hand; a save after it has not.
  variables_.write_file_records_ahead(SIDEBAR_RECORD_DEPTH);
}

void Workspace::load_tabs(ordered_json* own_tabs, const LoadProgress& progress, DocumentLoad& load) {
  const ordered_json& grid_tabs = *load.grid_tabs;
  const int total = static_cast<int>(grid_tabs.size());
  int position = 0;
  // The same tabs as `grid_tabs`, in step with it, where the load owns them.
  auto own_tab = own_tabs ? own_tabs->begin() : ordered_json::iterator();
  for (const auto& [stored_name, record] : grid_tabs.items()) {
    ordered_json* own_record = own_tabs ? &*own_tab++ : nullptr;
    if (own_record != &record) own_record = nullptr;
    if (progress) progress(position++, total, stored_name);
    load_tab(stored_name, record, own_record, load);
  }
  if (progress) progress(total, total, {});
  for (auto& entry : load.tab_report.entries()) take_load_entry(std::move(entry));
}

// One tab of the file: its nodes, its wires (waiting for every tab's nodes)
// and its comments.
void Workspace::load_tab(const std::string& stored_name, const ordered_json& record, ordered_json* own_record,
                         DocumentLoad& load) {
  auto tab_problem = [&](LoadEntryKind kind, std::string what, std::string member = {}) {
    LoadEntry entry{kind, LoadPlace{}, std::move(what)};
    entry.where.list = 't';
    entry.where.tab = shown_name(stored_name);
    entry.where.member = std::move(member);
    const std::string line = worded(entry);
    if (load.tab_report.add(std::move(entry))) std::cout << line << std::endl;
  };
  std::string name = stored_name;
  if (name.empty() || name == "+" || name_taken(name)) {
    name = default_tab_name();
    LoadEntry entry{LoadEntryKind::tab_renamed, LoadPlace{},
                    stored_name.empty() ? "a tab needs a name" : "that name is not free"};
    entry.where.list = 't';
    entry.where.tab = shown_name(stored_name);
    entry.where.loaded_as = name;
    const std::string line = worded(entry);
    if (load.tab_report.add(std::move(entry))) std::cout << line << std::endl;
  }
  // A name longer than a new one may be is kept as the file has it.
  auto graph = add_tab(name);
  if (!record.is_object()) {
    // Loaded empty, its record written back as it was while it stays so.
    tab_problem(LoadEntryKind::tab_record_of_other_kind, wrong_kind_text(record, "an object"));
    graph->keep_whole_record(record);
    load.built.push_back(graph);
    load.built_from.push_back(nullptr);
    load.loads.push_back(nullptr);
    return;
  }
  static const ordered_json no_records = ordered_json::array();
  // What the tab does not hold goes back as it was: members it does not
  // know, and a list that is none.
  ordered_json others = ordered_json::object();
  auto list = [&](const char* key) -> const ordered_json& {
    if (!record.contains(key)) {
      tab_problem(LoadEntryKind::tab_list_missing, {}, key);
      return no_records;
    }
    if (record[key].is_array()) return record[key];
    tab_problem(LoadEntryKind::tab_list_of_other_kind, wrong_kind_text(record[key], "a list"), key);
    others[key] = record[key];
    return no_records;
  };
  for (auto it = record.begin(); it != record.end(); ++it)
    if (it.key() != "nodes" && it.key() != "connections" && it.key() != "comments") others[it.key()] = *it;
  const ordered_json& nodes = list("nodes");
  if (own_record && &nodes != &no_records)
    graph->load_nodes_from_own_json((*own_record)["nodes"]);
  else
    graph->load_nodes_from_json(nodes);
  load.loads.push_back(graph->load_under_way());
  // The document stays as it is until the wires are restored (or the load
  // fails, when they are copied): they are not copied.
  load.lent_wires.push_back(graph);
  graph->load_connections_from_json(list("connections"), true);
  graph->load_comments_from_json(list("comments"));
  if (!others.empty()) graph->keep_other_record_members(std::move(others));
  load.built.push_back(graph);
  load.built_from.push_back(&record);
}

// Once every wire stands: ids two tabs share are given anew, and what the
// save of the project would write otherwise than the file has it is named,
// where no line says so yet.
void Workspace::name_changed_records(const DocumentLoad& load) {
  std::vector<LoadEntry> renumbered;
  RenumberedIds new_ids;
  const int fixed = validate_and_fix_duplicate_ids_globally(&renumbered, &new_ids);
  if (fixed > 0) std::cout << "Fixed " << fixed << " duplicate IDs after loading project" << std::endl;
  static const std::unordered_map<NodeId, NodeId> none;
  for (size_t i = 0; i < load.built.size(); ++i) {
    auto ids = new_ids.find(load.built[i].get());
    if (load.built_from[i])
      load.built[i]->name_changed_records(load.loads[i].get(), *load.built_from[i],
                                          ids == new_ids.end() ? none : ids->second);
    for (auto& entry : load.built[i]->load_entries()) take_load_entry(std::move(entry));
  }
  for (auto& entry : renumbered) take_load_entry(std::move(entry));
}

// The tab the file had selected, with the stored view.
void Workspace::select_stored_tab(const DocumentLoad& load) {
  const ordered_json& last_record = *load.last_tab;
  int last = 0;
  if (last_record.is_number_unsigned())
    last = static_cast<int>(std::min<std::uint64_t>(last_record.get<std::uint64_t>(), INT_MAX));
  else if (last_record.is_number_integer())
    last = static_cast<int>(std::clamp<std::int64_t>(last_record.get<std::int64_t>(), -1, INT_MAX));
  if (last >= 0 && last < tab_count())
    switch_to_tab(last);
  // -1 is what a save writes when no tab is selected.
  else if (last_record.is_number_integer() && tab_count() > 0 && last_record != -1)
    note_load_problem(member_entry("grids.last_grid_id", last_record.dump() + " names no tab; the last tab is selected"));
  if (auto graph = current_grid(); graph && load.view) graph->set_view_state(*load.view);
}

void Workspace::new_project() {
  stack_.clear();
  close_all_tabs();
  variables_.clear_all_variables();
  add_new_tab("Group 1");
  stack_.clear();
  set_compile_status(false);
  mark_saved();
}

void Workspace::clear_workspace() {
  stack_.clear();
  close_all_tabs();
  variables_.clear_all_variables();
  global_node_counter_ = 0;
  add_new_tab("Group 1");
  stack_.clear();
  set_compile_status(false);
  mark_saved();
}

ordered_json Workspace::project_template() {
  auto document = DataManager::get_data(data_keys::PROJECT_TEMPLATE);
  return document->is_object() ? *document : ordered_json::object();
}

void Workspace::save_project(const std::filesystem::path& path, const ordered_json& document) {
  const ordered_json base = document.is_null() ? project_template() : document;
  write_project_text(path, project_file_pieces(base, path.string()).pieces());
  mark_saved();
}

ordered_json Workspace::load_project(const std::filesystem::path& path) {
  ordered_json data = read_project_file(path);
  load_project_data(data);
  return data;
}

ordered_json Workspace::read_project_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw std::runtime_error("Project file not found: " + path.string());
  const std::string text = read_regular_file(path, MAX_PROJECT_FILE_BYTES, "project file");
  // What a save killed half-way left beside the file.
  remove_stale_temp_files(path);
  // As Python's reader: text that is not UTF-8 is no project (and the
  // parser would quote the bad bytes in its message).
  if (const auto bad = utf8::first_invalid(text))
    throw std::runtime_error("'utf-8' codec can't decode the byte at position " + std::to_string(*bad) + " of " +
                             path.string() + ": invalid UTF-8");
  // A number no double holds costs the record that holds it, not the file.
  return parse_ordered_json(text, OutOfRangeNumbers::keep_raw);
}

void Workspace::write_project_file(const std::filesystem::path& path, const ordered_json& data) {
  write_project_text(path, dump_json(data, JSON_PROJECT_FILE));
}

void Workspace::write_project_text(const std::filesystem::path& path, const std::string& text) {
  write_project_text(path, std::vector<std::string_view>{text});
}

void Workspace::write_project_text(const std::filesystem::path& path, const std::vector<std::string_view>& pieces) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string error;
  if (!write_file_atomic(path, pieces, &error))
    throw std::runtime_error("Error saving project to " + path.string() + ": " + error);
}

}  // namespace quorvel
