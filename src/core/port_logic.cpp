#include "core/port_logic.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <QUndoStack>

#include "core/command_collection_context.h"
#include "core/composite_undo_command.h"
#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/type_following.h"
#include "core/undo_commands.h"
#include "core/value_edit_step.h"
#include "core/variable_types/python_values.h"
#include "foundation/data_manager.h"
#include "foundation/localization_manager.h"
#include "foundation/py_json.h"
#include "foundation/shared_table.h"

namespace quorvel {
namespace {

const std::string& required_text(const ordered_json& def, const char* key, const char* what) {
  auto it = def.find(key);
  if (it == def.end()) throw MissingKeyError(key, what);
  if (!it->is_string())
    throw std::invalid_argument(std::string(what) + " key '" + key + "' must be a text, not " + it->dump());
  return it->get_ref<const std::string&>();
}

std::string optional_text(const ordered_json& def, const char* key) {
  auto it = def.find(key);
  if (it == def.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return {};
  return it->dump();
}

// The definition of every main entry and exit, shared (the ports copy it
// before a change; this reference keeps it shared).
const std::shared_ptr<ordered_json>& generic_execution_definition() {
  static const auto shared = std::make_shared<ordered_json>(ordered_json{{"type", "execution"},
                                                                         {"authorized_types", ordered_json::array({"execution"})},
                                                                         {"editable", true},
                                                                         {"connectable", true},
                                                                         {"name", ""}});
  return shared;
}

// ["all"] expanded, which every such port accepts until it is given types
// of its own.
const std::shared_ptr<ordered_json>& every_port_type_list() {
  static const auto shared = [] {
    auto every = std::make_shared<ordered_json>(ordered_json::array());
    for (const auto& known : all_port_types()) every->push_back(known);
    return every;
  }();
  return shared;
}

// The other port of a wire as the type and structure changes find it: the
// start when this port is the end, else the end.
std::shared_ptr<PortLogic> far_port(const Connection& wire, const PortLogic* self) {
  auto end = wire.end_port();
  if (end.get() == self) return wire.start_port();
  return end;
}

// "Parameter", "Output" or "Port", as a message names the port.
std::string port_word(const PortLogic& port) {
  if (port.port_type() == "parameters") return "Parameter";
  if (port.port_type() == "outputs") return "Output";
  return "Port";
}

}  // namespace

std::string shown_value(const py::object& value) {
  constexpr size_t LIMIT = 80;
  std::string text;
  try {
    text = variable_types::text_of(py::repr(value ? value : py::none()));
  } catch (py::error_already_set&) {
    text = "<value>";
  }
  if (text.size() > LIMIT) {
    // Cut between characters, never inside one (the text goes into JSON).
    size_t cut = LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return text;
}

namespace {

// "'Stack' of 'Create Stack' (int)": one end of a wire in a console line.
std::string describe_end(const PortLogic* port) {
  if (!port) return "(no port)";
  auto node = port->parent_node();
  const std::string name = port->name().empty() ? port->port_type() : port->name();
  return "'" + name + "' of '" + (node ? node->name : std::string("?")) + "' (" + port->type_str() + ")";
}

// A knot's first wire was an execution wire: its data ports became
// execution ports. Undo makes them the data ports they were; redo, again
// execution ports. Keeps ids, never ports.
class KnotKindCommand : public QUndoCommand, public TabStep {
 public:
  explicit KnotKindCommand(const NodeLogic& node) : graph_(GraphRef::of(node.graph_host())), node_id_(node.id_in_grid) {
    setText(QStringLiteral("Reroute takes an execution wire"));
    for (const auto* list : {&node.ports().parameters, &node.ports().outputs})
      for (const auto& port : *list) data_ports_.push_back({port->port_id, std::as_const(*port).port_def()});
  }
  void redo() override { turn(true); }
  void undo() override { turn(false); }
  const QObject* step_tab() const override { return graph_.object(); }

 private:
  void turn(bool to_execution) {
    auto node = graph_.node(node_id_);
    if (!node) return;
    py::gil_scoped_acquire gil;
    for (const auto& [port_id, definition] : data_ports_)
      if (auto port = node->find_port_by_id(port_id)) {
        if (to_execution) {
          // By its kind: a redone step may have given it its type already.
          if (port->port_type() != "entry" && port->port_type() != "exit") port->become_execution_port();
        } else {
          // Its entry as it was: nothing is written back over it.
          port->become_data_port(definition);
        }
      }
    if (to_execution) node->update_json();
  }

  GraphRef graph_;
  NodeId node_id_;
  std::vector<std::pair<int, ordered_json>> data_ports_;
};

bool is_knot_node(const NodeLogic& node) {
  const ordered_json& def = node.node_definition();
  auto visuals = def.find("node_visuals");
  if (visuals == def.end() || !visuals->is_object()) return false;
  auto style = visuals->find("style");
  return style != visuals->end() && style->is_string() && style->get_ref<const std::string&>() == "reroute";
}

// An execution port `exec` and an undecided knot's port `knot` that an
// execution wire may join in the direction it runs: exit -> knot input,
// knot output -> entry.
bool knot_takes_execution(const PortLogic& knot, const PortLogic& exec) {
  if (exec.type_str() != "execution" || !knot.is_on_undecided_knot()) return false;
  return (exec.port_type() == "exit" && knot.port_type() == "parameters") ||
         (exec.port_type() == "entry" && knot.port_type() == "outputs");
}

struct WireBreakJournal {
  std::mutex lock;
  uint64_t count = 0;
  std::deque<WireBreak> breaks;  // the newest, the last `count - breaks.size()` dropped
};

WireBreakJournal& wire_break_journal() {
  static WireBreakJournal journal;
  return journal;
}

std::optional<NodeId> node_id_of_port(const PortLogic* port) {
  auto node = port ? port->parent_node() : nullptr;
  if (!node) return std::nullopt;
  return node->id_in_grid;
}

// Prints why the wire goes and notes it for wire_breaks_since; the line.
std::string report_wire_break(const Connection& wire, const char* what_changed) {
  auto start = wire.start_port();
  auto end = wire.end_port();
  const std::string line = "[PortLogic] Connection removed: " + describe_end(start.get()) + " -> " +
                           describe_end(end.get()) + " no longer fit after a " + what_changed + " change.";
  variable_types::print_line(line);
  constexpr size_t KEPT = 256;
  WireBreakJournal& journal = wire_break_journal();
  std::lock_guard<std::mutex> guard(journal.lock);
  ++journal.count;
  journal.breaks.push_back({node_id_of_port(start.get()), start ? start->name() : std::string(),
                            node_id_of_port(end.get()), end ? end->name() : std::string(), line});
  if (journal.breaks.size() > KEPT) journal.breaks.pop_front();
  return line;
}

// The wires one type or structure change of a port must give up. On a
// workspace where no edit is being collected they become one undo step of
// their own; inside an edit being collected they join it; with no undo stack
// (headless) or while a step is being undone or redone they break at once.
// Each is named: a console line, the journal, and a notice on the port's
// node that leaves with the step's undo.
class UnfitWireBreaks {
 public:
  UnfitWireBreaks(PortLogic& port, const char* what_changed) : port_(port), what_changed_(what_changed) {}

  void add(const std::shared_ptr<Connection>& wire, PortLogic& other) {
    const std::string line = report_wire_break(*wire, what_changed_);
    auto node = port_.parent_node();
    NodeGraphHost* host = node ? node->graph_host() : nullptr;
    if (!context_ && !CommandCollectionContext::is_active() && host && host->undo_stack() &&
        !UndoStepRunScope::is_running()) {
      context_ = std::make_unique<CommandCollectionContext>(QStringLiteral("Break connection"));
      context_->enter();
      stack_ = host->undo_stack();
    }
    if (node) post_wire_notice(*node, line.substr(line.find(']') + 2));
    wire->unconnect_port(other);
  }

  // Pushes the step made here (its first redo breaks the wires).
  void finish() {
    if (!context_) return;
    context_->leave();
    if (!context_->get_main_command()->is_empty()) context_->push_main_command(*stack_);
    context_.reset();
  }

 private:
  PortLogic& port_;
  const char* what_changed_;
  std::unique_ptr<CommandCollectionContext> context_;
  QUndoStack* stack_ = nullptr;
};

// A type handed on along a wire reaches the node at the wire's other end as
// a new wire's type does: its manager hears of it, so the ports that follow
// the re-typed one follow it, and what they hand on goes on in turn until
// nothing changes. The managers are told one after another by the outermost
// type change (never nested, however long the chain); a port told more often
// than this in one change is in a cycle of types that never settles, and is
// told no more.
constexpr int MAX_TELLINGS_PER_PORT = 8;

struct TypeWave {
  int depth = 0;
  std::deque<std::weak_ptr<PortLogic>> reached;
  std::unordered_map<const PortLogic*, int> told;
};

TypeWave& type_wave() {
  thread_local TypeWave wave;
  return wave;
}

class TypeWaveScope {
 public:
  TypeWaveScope() { ++type_wave().depth; }
  ~TypeWaveScope() {
    TypeWave& wave = type_wave();
    if (--wave.depth == 0) {
      wave.reached.clear();
      wave.told.clear();
    }
  }
  TypeWaveScope(const TypeWaveScope&) = delete;
  TypeWaveScope& operator=(const TypeWaveScope&) = delete;

  static void reached(const std::shared_ptr<PortLogic>& port) { type_wave().reached.push_back(port); }

  // In the outermost change only: tells each port's manager in turn.
  void settle() {
    TypeWave& wave = type_wave();
    if (wave.depth != 1) return;
    while (!wave.reached.empty()) {
      auto port = wave.reached.front().lock();
      wave.reached.pop_front();
      if (!port || !port->is_alive() || ++wave.told[port.get()] > MAX_TELLINGS_PER_PORT) continue;
      tell_node_of_type_change(port);
    }
  }
};

}  // namespace

uint64_t wire_break_count() {
  WireBreakJournal& journal = wire_break_journal();
  std::lock_guard<std::mutex> guard(journal.lock);
  return journal.count;
}

std::vector<WireBreak> wire_break_records_since(uint64_t mark) {
  WireBreakJournal& journal = wire_break_journal();
  std::lock_guard<std::mutex> guard(journal.lock);
  const uint64_t first_kept = journal.count - journal.breaks.size();
  std::vector<WireBreak> out;
  for (uint64_t i = std::max(mark, first_kept); i < journal.count; ++i)
    out.push_back(journal.breaks[static_cast<size_t>(i - first_kept)]);
  return out;
}

std::vector<std::string> wire_breaks_since(uint64_t mark) {
  std::vector<std::string> lines;
  for (WireBreak& record : wire_break_records_since(mark)) lines.push_back(std::move(record.line));
  return lines;
}

MissingKeyError::MissingKeyError(const std::string& key, const std::string& what_lacks_it)
    : std::runtime_error(what_lacks_it + " lacks the required key '" + key + "'"), key_(key) {}

PortTypeNotFoundError::PortTypeNotFoundError(const std::string& type_str)
    : std::runtime_error("Port type " + type_str + " was not found in port type config. Please add it.") {}

const std::vector<std::string>& all_port_types() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> keys;
    DataDocument doc = DataManager::get_data(data_keys::PORT_TYPES);
    if (doc && doc->is_object()) {
      auto it = doc->find("types");
      if (it != doc->end() && it->is_object())
        for (const auto& item : it->items()) keys.push_back(item.key());
    }
    return keys;
  }();
  return types;
}

bool is_known_port_type(const std::string& type_str) {
  const auto& types = all_port_types();
  return std::find(types.begin(), types.end(), type_str) != types.end();
}

// ---- construction ----------------------------------------------------------

PortLogic::Ptr PortLogic::create(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type,
                                 const std::string& list_key, size_t index) {
  Ptr port = make_empty();
  port->parent_node_ = parent;
  port->list_key_ = list_key;
  port->index_hint_ = index;
  const ordered_json& element = std::as_const(*port).port_def();
  if (!element.is_object() || element.empty()) {
    port->list_key_ = SharedText();
    port->owned_def_ = std::make_shared<ordered_json>(ordered_json::object());
  }
  port->build(parent, port_type);
  return port;
}

PortLogic::Ptr PortLogic::create_owning(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type,
                                        const ordered_json& port_def) {
  Ptr port = make_empty();
  port->owned_def_ = std::make_shared<ordered_json>(port_def.is_object() ? port_def : ordered_json::object());
  port->build(parent, port_type);
  return port;
}

PortLogic::Ptr PortLogic::build_from_type(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type) {
  Ptr port = make_empty();
  if (port_type == "entry" || port_type == "exit") {
    port->owned_def_ = generic_execution_definition();
    port->is_main_port_ = true;
  } else {
    port->owned_def_ = std::make_shared<ordered_json>(ordered_json::object());
  }
  port->build(parent, port_type);
  return port;
}

PortLogic::Ptr PortLogic::make_empty() {
  struct Made : PortLogic {};
  return std::make_shared<Made>();
}

std::shared_ptr<const PortLogic::Texts> PortLogic::shared_texts(Texts texts) {
  // Most ports of a type say the same; the texts go with their last port.
  static auto* known = new SharedTable<std::tuple<std::string, std::string, std::string>, Texts>();
  const auto key = std::make_tuple(texts.description, texts.tooltip, texts.ai_description);
  return known->get(key, [&] { return std::move(texts); });
}

PortLogic::~PortLogic() {
  if (initial_value_ || editor_value_) {
    py::gil_scoped_acquire gil;
    initial_value_ = py::object();
    editor_value_ = py::object();
  }
}

void PortLogic::build(const std::shared_ptr<NodeLogic>& parent, const std::string& port_type) {
  py::gil_scoped_acquire gil;
  parent_node_ = parent;
  port_type_ = port_type;
  const ordered_json& def = std::as_const(*this).port_def();
  name_ = required_text(def, "name", "Port definition");
  const std::string type = required_text(def, "type", "Port definition");
  if (!def.contains("authorized_types")) throw MissingKeyError("authorized_types", "Port definition");
  if (auto it = def.find("data_structure"); it != def.end()) {
    if (!it->is_string()) throw std::invalid_argument("Port definition key 'data_structure' must be a text");
    data_structure_ = it->get<std::string>();
  }
  var_type_ = variable_type_factory().create(type, data_structure_);
  initial_value_ = var_type_->get_value();
  texts_ = shared_texts({optional_text(def, "description"), optional_text(def, "tooltip"),
                         optional_text(def, "ai_description")});
  const ordered_json& authorized = def.at("authorized_types");
  if (authorized.is_array() && authorized.size() == 1 && authorized[0] == "all") set_authorized(every_port_type_list());
  if (auto it = def.find("editable"); it != def.end()) editable_ = *it;
  const std::string current = var_type_->get_type_str();
  is_execution_output_ = current == "execution" && (port_type_ == "outputs" || port_type_ == "exit");
  is_execution_parameter_ = current == "execution" && port_type_ == "entry";
  connections_.clear();
  current_connection_.reset();
  instantiate_ui();
  refresh_inline_editor(true);
}

const ordered_json& PortLogic::port_def() const {
  if (owned_def_) return *owned_def_;
  if (auto node = parent_node())
    if (const ordered_json* entry = std::as_const(*node).definition_entry(this, list_key_, index_hint_)) return *entry;
  // The node is gone without detaching its ports: an empty definition.
  owned_def_ = std::make_shared<ordered_json>(ordered_json::object());
  return *owned_def_;
}

ordered_json& PortLogic::port_def() {
  if (owned_def_) {
    if (owned_def_.use_count() > 1) owned_def_ = std::make_shared<ordered_json>(*owned_def_);
    return *owned_def_;
  }
  // Through the node's mutable entry: a definition it shares becomes its own.
  if (auto node = parent_node())
    if (ordered_json* entry = node->definition_entry(this, list_key_, index_hint_)) return *entry;
  return const_cast<ordered_json&>(std::as_const(*this).port_def());
}

void PortLogic::detach_definition() {
  if (owned_def_) return;
  ordered_json copy = std::as_const(*this).port_def();
  owned_def_ = std::make_shared<ordered_json>(std::move(copy));
}

ordered_json& PortLogic::authorized_var_types() {
  if (authorized_in_def_) return port_def()["authorized_types"];
  if (!authorized_types_) authorized_types_ = std::make_shared<ordered_json>();
  else if (authorized_types_.use_count() > 1) authorized_types_ = std::make_shared<ordered_json>(*authorized_types_);
  return *authorized_types_;
}

const ordered_json& PortLogic::authorized_var_types() const {
  static const ordered_json none;
  if (authorized_in_def_) return port_def().at("authorized_types");
  return authorized_types_ ? *authorized_types_ : none;
}

void PortLogic::instantiate_ui() {
  const std::string type = type_str();
  if (!is_known_port_type(type)) throw PortTypeNotFoundError(type);
}

bool PortLogic::accepts_type(const std::string& type_str) const {
  const ordered_json& types = authorized_var_types();
  if (!types.is_array()) return false;
  for (const auto& item : types)
    if (item.is_string() && item.get_ref<const std::string&>() == type_str) return true;
  return false;
}

bool PortLogic::is_editable() const { return json_truth(editable_); }

// ---- display -------------------------------------------------------------------

std::string PortLogic::display_name() const {
  if (type_str() == "execution" && name_.empty()) return {};
  auto node = parent_node();
  if (!node) return name_;
  auto translated = LocalizationManager::get_instance().get_port_name(node->node_type(), name_, port_type_);
  if (translated && !translated->empty()) return *translated;
  return name_;
}

std::string PortLogic::display_tooltip() const {
  auto node = parent_node();
  if (!node) return tooltip();
  auto translated = LocalizationManager::get_instance().get_port_tooltip(node->node_type(), name_, port_type_);
  if (translated && !translated->empty()) return *translated;
  return tooltip();
}

// ---- value -------------------------------------------------------------------------

py::object PortLogic::get_value() const {
  py::gil_scoped_acquire gil;
  return var_type_->get_value();
}

py::object PortLogic::compile_value() const {
  py::gil_scoped_acquire gil;
  if (!has_inline_editor_) return py::none();
  return var_type_->get_value();
}

void PortLogic::call_node_json_write_back() {
  auto node = parent_node();
  if (!node) return;
  node->update_json();
  // A value, type or structure a compile reads has changed.
  if (NodeGraphHost* host = node->graph_host()) host->reset_compile_status();
}

void PortLogic::set_value(py::object new_value) {
  py::gil_scoped_acquire gil;
  auto self = shared_from_this();
  var_type_->set_value(new_value);
  call_node_json_write_back();
  if (auto node = parent_node(); node && node->manager()) node->manager()->on_parameter_value_changed(self);
  if (view_) view_->set_value(new_value);
  if (!has_inline_editor_) return;
  // An inline editor takes the value in its own form and, when that changes
  // what it holds, reports it back: the model ends with the editor's form.
  NodeEditorSpec spec = var_type_->node_editor_spec(std::as_const(*this).port_def());
  py::object held = editor_value_ ? editor_value_ : spec.editor_value();
  py::object converted = spec.editor_value_after_set(held, new_value);
  editor_value_ = converted;
  // One echo at most: the nested call finds the editor holding its value.
  if (converted && !converted.equal(held) && !echoing_) {
    echoing_ = true;
    try {
      set_value(converted);
    } catch (...) {
      echoing_ = false;
      throw;
    }
    echoing_ = false;
  }
}

std::optional<std::string> PortLogic::value_refusal(const py::object& new_value) const {
  py::gil_scoped_acquire gil;
  const std::string port_text = port_word(*this) + " '" + name_ + "' of type '" + type_str() + "'";
  const std::string value_text = shown_value(new_value);
  // A least value the definition declares ("minimum": a duration is 0 or
  // more): the run-time class would refuse less, on its node, at run time.
  auto below_least = [&](const py::object& taken) -> std::optional<std::string> {
    const ordered_json& def = std::as_const(*this).port_def();
    const auto least = def.find("minimum");
    if (least == def.end() || !least->is_number()) return std::nullopt;
    if (py::isinstance<py::bool_>(taken) || !(py::isinstance<py::int_>(taken) || py::isinstance<py::float_>(taken)))
      return std::nullopt;
    if (!(taken.cast<double>() < least->get<double>())) return std::nullopt;
    return port_text + " cannot take the value " + value_text + ": it must be at least " + least->dump();
  };
  if (!has_inline_editor_) {
    // A wire gives such a port its value; unwired, the compile reads None.
    if (connections_.empty())
      return port_text + (data_structure_ == "single" ? "" : " (" + data_structure_.str() + ")") +
             " has no value editor: only a wire can give it a value, so " + value_text + " would be lost";
  } else {
    // The port ends with the inline editor's form of the value (its echo).
    NodeEditorSpec spec = var_type_->node_editor_spec(std::as_const(*this).port_def());
    py::object unchanged = variable_types::builtin("object")();
    const py::object taken = spec.editor_value_after_set(unchanged, new_value);
    const bool editor_takes = !taken.is(unchanged);
    if (spec.kind == NodeEditorKind::dropdown) {
      if (editor_takes) return std::nullopt;
      return port_text + " cannot take the value " + value_text + ": it is not one of its allowed values " +
             shown_value(spec.options);
    }
    if (editor_takes) return below_least(taken);
  }
  if (auto why = var_type_->refusal_of(new_value))
    return port_text + " cannot take the value " + value_text + ": " + *why;
  return std::nullopt;
}

void PortLogic::keep_stored_copies(ordered_json copies) {
  py::gil_scoped_acquire gil;
  ordered_json value;
  try {
    value = var_type_->json_value();
  } catch (const std::invalid_argument&) {
    return;  // a value without JSON form: the record never shows it anyway
  }
  if (copies.is_null()) {
    stored_copies_.reset();
    return;
  }
  stored_copies_ = std::make_unique<StoredCopies>(StoredCopies{std::move(copies), std::move(value)});
}

const ordered_json* PortLogic::stored_copies_for(const ordered_json& value) {
  if (!stored_copies_) return nullptr;
  if (value == stored_copies_->value_when_kept) return &stored_copies_->copies;
  stored_copies_.reset();
  return nullptr;
}

void PortLogic::set_value_checked(py::object new_value) {
  if (auto why = value_refusal(new_value)) throw PortValueRefusedError(*why);
  set_value(std::move(new_value));
}

void PortLogic::refresh_inline_editor(bool seed) {
  const bool had_editor = has_inline_editor_;
  has_inline_editor_ = false;
  if (!is_main_port_ && is_editable() && data_structure_ == "single") {
    NodeEditorSpec spec = var_type_->node_editor_spec(std::as_const(*this).port_def());
    has_inline_editor_ = spec.kind != NodeEditorKind::none;
    if (has_inline_editor_ && (seed || !had_editor)) {
      // As a freshly built editor does: start from its own value, take
      // "editable_default" when given, then report that value once.
      py::object value = spec.editor_value();
      const ordered_json& def = std::as_const(*this).port_def();
      auto it = def.find("editable_default");
      if (it != def.end() && !it->is_null()) value = spec.editor_value_after_set(value, to_python(*it));
      editor_value_ = value;
      set_value(value);
    }
  }
  if (!has_inline_editor_) editor_value_ = py::object();
}

void PortLogic::param_widget_updated() {
  if (auto node = parent_node(); node && node->manager()) {
    py::gil_scoped_acquire gil;
    node->manager()->on_param_widget_value_changed(shared_from_this());
  }
}

void PortLogic::set_authorized_var_types(ordered_json types) {
  set_authorized(std::make_shared<ordered_json>(std::move(types)));
}

void PortLogic::set_authorized(std::shared_ptr<ordered_json> types) {
  note_port_reshape(*this);
  authorized_types_ = std::move(types);
  authorized_in_def_ = false;
}

PortShape PortLogic::shape() const {
  py::gil_scoped_acquire gil;
  PortShape shape{type_str(), data_structure_, authorized_var_types(), authorized_in_def_, visible_, nullptr};
  try {
    shape.value = hold_python_copy(var_type_->get_value());
  } catch (py::error_already_set&) {
    // A value that cannot be copied is not given back; the port keeps its own.
  }
  return shape;
}

void PortLogic::restore_shape(const PortShape& shape) {
  py::gil_scoped_acquire gil;
  if (shape.authorized_in_definition) {
    port_def()["authorized_types"] = shape.authorized;
    authorized_types_.reset();
  } else {
    authorized_types_ = std::make_shared<ordered_json>(shape.authorized);
  }
  authorized_in_def_ = shape.authorized_in_definition;
  const bool retyped = type_str() != shape.type;
  const bool reshaped = data_structure_ != shape.structure;
  if (retyped || reshaped) {
    data_structure_ = shape.structure;
    var_type_ = variable_type_factory().create(shape.type, shape.structure);
  }
  if (shape.value) {
    try {
      var_type_->set_value(py::module_::import("copy").attr("deepcopy")(*shape.value));
    } catch (py::error_already_set&) {
    }
  }
  visible_ = shape.visible;
  // The inline editor as it stood, holding the value (its echo settled on it).
  has_inline_editor_ = false;
  if (!is_main_port_ && is_editable() && data_structure_ == "single")
    has_inline_editor_ = var_type_->node_editor_spec(std::as_const(*this).port_def()).kind != NodeEditorKind::none;
  editor_value_ = has_inline_editor_ ? var_type_->get_value() : py::object();
  call_node_json_write_back();
  for (const auto& wire : connections_)
    if (auto start = wire->start_port()) wire->change_type(start->type_str());
  if (!view_) return;
  if (reshaped) view_->change_structure(shape.structure);
  if (retyped) view_->change_type(shape.type);
  view_->set_value(var_type_->get_value());
  view_->set_visible(visible_);
}

void PortLogic::set_visible(bool visible) {
  note_port_reshape(*this);
  visible_ = visible;
  if (view_) view_->set_visible(visible);
}

void PortLogic::update_glow_effect(bool is_glowing) {
  if (view_) view_->update_glow_effect(is_glowing);
}

void PortLogic::update_editor_visibility() {
  if (view_) view_->update_editor_visibility();
}

// ---- validity ---------------------------------------------------------------------------

bool PortLogic::is_valid_end_port(const PortLogic& to_port) const {
  if (&to_port == this) return false;
  auto this_node = parent_node();
  auto other_node = to_port.parent_node();
  if (this_node && this_node == other_node) return false;
  const std::string& start_kind = port_type_;
  const std::string& end_kind = to_port.port_type_;
  const std::string start_type = type_str();
  const std::string& start_structure = var_type_->get_data_structure_str();
  const std::string end_type = to_port.type_str();
  const std::string& end_structure = to_port.var_type_->get_data_structure_str();
  // A knot no wire has reached yet takes the structure of its first wire
  // with its type (fit_undecided_knot): an array wire may be its first.
  const bool knot_takes_shape = is_on_undecided_knot() != to_port.is_on_undecided_knot();
  if (start_structure != end_structure && start_structure != "all" && end_structure != "all" && !knot_takes_shape)
    return false;
  if ((start_kind == "entry" && end_kind == "exit") || (start_kind == "exit" && end_kind == "entry")) return true;
  if (is_execution_output_ && end_kind == "entry" && end_type == "execution") return true;
  const bool wildcard = start_type == "wildcard" || end_type == "wildcard";
  const bool data_pair = (start_kind == "parameters" && end_kind == "outputs") ||
                         (start_kind == "outputs" && end_kind == "parameters");
  if (wildcard && data_pair) return true;
  if (knot_takes_execution(*this, to_port) || knot_takes_execution(to_port, *this)) return true;
  if (data_pair) return to_port.accepts_type(start_type);
  return false;
}

bool PortLogic::ends_fit(const PortLogic& start, const PortLogic& end) {
  if (start.is_valid_end_port(end)) return true;
  return start.port_type_ == "parameters" && end.port_type_ == "outputs" && end.is_valid_end_port(start);
}

bool PortLogic::wire_still_fits(const Connection& wire) {
  auto start = wire.start_port();
  auto end = wire.end_port();
  return !start || !end || ends_fit(*start, *end);
}

bool PortLogic::is_on_undecided_knot() const {
  auto node = parent_node();
  if (!node || !is_knot_node(*node)) return false;
  const auto& ports = node->ports();
  if (!ports.entry.empty() || !ports.exit.empty()) return false;
  for (const auto* list : {&ports.parameters, &ports.outputs})
    for (const auto& port : *list) {
      if (port->port_type_ != "parameters" && port->port_type_ != "outputs") return false;
      if (port->type_str() != "wildcard") return false;
      for (const auto& wire : port->connections_)
        if (wire && wire->start_port() && wire->end_port()) return false;
    }
  return true;
}

void PortLogic::fit_undecided_knot(const Ptr& start, const Ptr& end) {
  if (!start || !end) return;
  const Ptr& knot = start->is_on_undecided_knot() ? start : end;
  const Ptr& other = knot == start ? end : start;
  if (!knot->is_on_undecided_knot() || other->is_on_undecided_knot()) return;
  auto node = knot->parent_node();
  if (!node) return;
  py::gil_scoped_acquire gil;
  const auto ports = node->ports();
  const bool execution = other->type_str() == "execution" &&
                         (other->port_type_ == "entry" || other->port_type_ == "exit");
  // Inside a step, undo makes the knot a data knot again: the command
  // notes the data ports as they are, and joins once they are converted.
  std::unique_ptr<KnotKindCommand> kind;
  if (execution && CommandCollectionContext::is_active()) kind = std::make_unique<KnotKindCommand>(*node);
  for (const auto* list : {&ports.parameters, &ports.outputs})
    for (const auto& port : *list) {
      if (execution) {
        port->become_execution_port();
      } else {
        if (port->data_structure_ != other->data_structure_) port->change_port_structure(other->data_structure_);
        port->change_port_type(other->type_str(), true);
      }
    }
  if (execution) node->update_json();
  if (kind && join_current_context(kind.get(), true)) kind.release();
}

void PortLogic::become_data_port(const ordered_json& definition) {
  if (port_type_ != "entry" && port_type_ != "exit") return;
  const bool is_input = port_type_ == "entry";
  // Its category first: the node finds the port's entry by it.
  port_type_ = is_input ? "parameters" : "outputs";
  port_def() = definition;
  data_structure_ = definition.value("data_structure", std::string("single"));
  var_type_ = variable_type_factory().create(definition.value("type", std::string("wildcard")), data_structure_);
  is_execution_output_ = false;
  is_execution_parameter_ = false;
  authorized_in_def_ = true;
  const ordered_json authorized = definition.value("authorized_types", ordered_json());
  if (authorized.is_array() && authorized.size() == 1 && authorized[0] == "all") set_authorized(every_port_type_list());
  refresh_inline_editor(true);
  if (view_) view_->change_type(type_str());
  for (const auto& wire : connections_) wire->change_type(type_str());
}

void PortLogic::become_execution_port() {
  if (port_type_ == "entry" || port_type_ == "exit") return;
  const bool is_input = port_type_ == "parameters";
  ordered_json& def = port_def();
  def["type"] = "execution";
  def["authorized_types"] = ordered_json::array({"execution"});
  def["data_structure"] = "single";
  def[is_input ? "is_execution_parameter" : "is_execution_output"] = true;
  authorized_in_def_ = true;
  port_type_ = is_input ? "entry" : "exit";
  data_structure_ = "single";
  var_type_ = variable_type_factory().create("execution", data_structure_);
  is_execution_output_ = !is_input;
  is_execution_parameter_ = is_input;
  refresh_inline_editor(true);
  if (view_) view_->change_type("execution");
  for (const auto& wire : connections_) wire->change_type("execution");
}

// ---- connections ---------------------------------------------------------------------------

bool PortLogic::can_start_multi_connection() const { return port_type_ == "outputs" && type_str() != "execution"; }

bool PortLogic::can_receive_multi_connection() const { return port_type_ == "entry"; }

PortLogic::ConnectionPtr PortLogic::last_connection() const {
  return connections_.empty() ? nullptr : connections_.back();
}

PortLogic::ConnectionPtr PortLogic::set_connection(bool new_connection, ConnectionPtr connection) {
  py::gil_scoped_acquire gil;
  auto self = shared_from_this();
  const bool single = !can_start_multi_connection() && !can_receive_multi_connection();
  const bool attaching = new_connection || connection;
  if (single && attaching && !connections_.empty()) {
    variable_types::print_line("[PortLogic] WARNING: Auto-clearing " + std::to_string(connections_.size()) +
                               " existing connections on " + name_ + " to enforce single-connection rule.");
    const auto held = connections_;
    for (const auto& wire : held) {
      auto other = wire->get_other_port(this);
      if (other) {
        auto& list = other->connections_;
        auto it = std::find(list.begin(), list.end(), wire);
        if (it != list.end()) {
          list.erase(it);
          other->current_connection_.reset();
          other->update_editor_visibility();
        }
      }
      wire->set_start_port(nullptr);
      wire->set_end_port(nullptr);
      wire->check_if_destroy();
    }
    connections_.clear();
    current_connection_.reset();
  }
  if (new_connection) connection = Connection::create(self);
  if (connection) {
    connections_.push_back(connection);
    current_connection_ = connection;
    auto other = far_port(*connection, this);
    if (other && other->type_str() != type_str() && !keeps_own_type_) {
      struct Attaching {
        const Connection*& slot;
        const Connection* saved;
        ~Attaching() { slot = saved; }
      } attaching{attaching_, attaching_};
      attaching_ = connection.get();
      change_port_type(other->type_str());
      if (auto node = parent_node(); node && node->manager()) node->manager()->on_parameter_type_changed(self);
    }
    if (other && other->data_structure_ != data_structure_) change_port_structure(other->data_structure_);
  }
  update_editor_visibility();
  return connection;
}

PortLogic::Ptr PortLogic::get_connected_port() const {
  if (connections_.empty()) return nullptr;
  return connections_.front()->get_other_port(this);
}

std::vector<PortLogic::Ptr> PortLogic::get_connected_ports() const {
  std::vector<Ptr> result;
  for (const auto& wire : connections_)
    if (auto other = wire->get_other_port(this)) result.push_back(other);
  return result;
}

void PortLogic::trigger_connected(const Ptr& other_port) {
  if (auto node = parent_node(); node && node->manager()) {
    py::gil_scoped_acquire gil;
    node->manager()->on_parameter_connected(shared_from_this(), other_port);
  }
}

void PortLogic::remove_connection(const ConnectionPtr& connection, bool call_unconnect) {
  auto self = shared_from_this();
  auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (connection && it != connections_.end()) {
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
    if (auto node = parent_node(); node && node->manager()) {
      py::gil_scoped_acquire gil;
      node->manager()->on_parameter_unconnected(self);
    }
    if (call_unconnect) connection->unconnect_port(*this);
    // An input the wire had given a type it does not take of its own (a
    // wildcard, or one handed on before the wire went) takes one of its
    // own again, and what follows it follows.
    if (auto own = own_type_after_wire()) change_port_type(*own);
  }
  update_editor_visibility();
  current_connection_.reset();
}

void PortLogic::remove_all_connections(bool call_unconnect) {
  if (call_unconnect) {
    // Unconnecting takes the wire out of the list being walked.
    const auto held = connections_;
    for (const auto& wire : held) wire->unconnect_port(*this);
  }
  connections_.clear();
  current_connection_.reset();
  update_editor_visibility();
}

// ---- type, structure, name -------------------------------------------------------------------

void PortLogic::change_port_type(const std::string& new_type, bool internal_call, bool force) {
  py::gil_scoped_acquire gil;
  auto self = shared_from_this();
  if (type_str() == new_type && !force) return;
  TypeWaveScope wave;
  note_port_reshape(*this);
  py::object kept = var_type_->get_value();
  var_type_ = variable_type_factory().create(new_type, data_structure_);
  // An input keeps what it held, converted; an output's value is no one's
  // setting, and starts as the new type's own, as a load gives it.
  if (port_type_ != "outputs") {
    try {
      var_type_->set_value(kept);
    } catch (py::error_already_set&) {
    } catch (std::exception&) {
    }
  }
  auto node = parent_node();
  if (node && node->node_type() == "variable") set_authorized_var_types(ordered_json::array({new_type}));
  call_node_json_write_back();
  // A new typed value means a new inline editor, which starts the value again
  // from "editable_default" (as the item's editor rebuild does).
  refresh_inline_editor(true);
  if (view_) view_->change_type(new_type);
  // Newest first: breaking a wire takes it out of the list being walked.
  UnfitWireBreaks breaks(*this, "type");
  const auto wires = connections_;
  for (auto it = wires.rbegin(); it != wires.rend(); ++it) {
    const auto& wire = *it;
    auto other = far_port(*wire, this);
    if (other && wire.get() != attaching_ && !wire_still_fits(*wire)) {
      breaks.add(wire, *other);
      continue;
    }
    // The type goes on the way the value flows, as a new wire gives it: an
    // input's new type never re-types the output that feeds it, and a port
    // whose type is its node's keeps it.
    const bool feeds_other = !(port_type_ == "parameters" && other && other->port_type_ == "outputs");
    if (!internal_call && other && feeds_other && !other->keeps_own_type_ && other->type_str() != new_type) {
      // A port that took an undecided wildcard along the wire cannot take
      // a type it refuses: the wire does not fit any more.
      if (new_type != "wildcard" && !other->accepts_type(new_type)) {
        breaks.add(wire, *other);
        continue;
      }
      other->change_port_type(new_type, true);
      if (auto other_node = other->parent_node()) other_node->check_output_port_type();
      TypeWaveScope::reached(other);
    }
    wire->change_type(new_type);
  }
  breaks.finish();
  if (!internal_call) tell_node_of_type_change(self);
  wave.settle();
}

std::optional<std::string> PortLogic::own_type_after_wire() const {
  if (port_type_ != "parameters" || keeps_own_type_ || !connections_.empty() || accepts_type(type_str()))
    return std::nullopt;
  const ordered_json& accepted = std::as_const(*this).authorized_var_types();
  if (!accepted.is_array()) return std::nullopt;
  for (const auto& type : accepted)
    if (type.is_string() && type != "all" && type != "wildcard") return type.get<std::string>();
  return std::nullopt;
}

void PortLogic::change_port_structure(const std::string& new_structure) {
  py::gil_scoped_acquire gil;
  note_port_reshape(*this);
  const std::string old_structure = data_structure_;
  data_structure_ = new_structure;
  var_type_->set_data_structure(new_structure);
  // The value takes the new shape at once, as a save and load would give it:
  // one that has that shape already stays, any other gives way to the
  // shape's own start (an array's [], a single value's element default).
  if (old_structure != new_structure) {
    const py::object value = var_type_->get_value();
    const bool fits = new_structure == "array"  ? py::isinstance<py::list>(value)
                      : new_structure == "map"  ? py::isinstance<py::dict>(value)
                                                : old_structure != "array" && old_structure != "map";
    if (!fits) {
      try {
        const py::object fresh = var_type_->default_value_for_structure();
        try {
          var_type_->set_value(fresh);
        } catch (py::error_already_set&) {
          var_type_->set_raw_value(fresh);
        }
      } catch (std::exception&) {
        // A structure without a start value keeps the value it had.
      }
    }
  }
  call_node_json_write_back();
  refresh_inline_editor(false);
  if (view_) view_->change_structure(new_structure);
  // The wires the connection rules still allow stay (a port of the
  // structure "all" takes any).
  UnfitWireBreaks breaks(*this, "data structure");
  const auto wires = connections_;
  for (auto it = wires.rbegin(); it != wires.rend(); ++it) {
    auto other = far_port(**it, this);
    if (other && !wire_still_fits(**it)) breaks.add(*it, *other);
  }
  breaks.finish();
}

void PortLogic::change_port_name(const std::string& new_name) {
  const std::string old_name = name_;
  name_ = new_name;
  if (auto node = parent_node()) {
    node->update_json_with_name_change(old_name, new_name, port_type_);
    if (NodeGraphHost* host = node->graph_host()) host->reset_compile_status();
  }
  if (view_) view_->change_name(new_name);
}

}  // namespace quorvel
