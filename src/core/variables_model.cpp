#include "core/variables_model.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <iostream>
#include <unordered_map>

#include "core/graph_records.h"
#include "core/port_logic.h"
#include "foundation/json_reader.h"
#include "foundation/python_repr.h"
#include "foundation/json_truth.h"
#include "foundation/json_writer.h"
#include "foundation/text_bounds.h"

namespace quorvel {

namespace {

std::atomic<long long> next_unique_id{1};

// The place of variable record `number` (0: the list as a whole), named
// `label` as the report shows it.
LoadPlace variable_place(size_t number, const std::string& label = {}, const std::string& member = {}) {
  LoadPlace place;
  place.list = 'v';
  place.record = number;
  place.node_name = label;
  place.member = member;
  return place;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

bool is_variable_record_member(const std::string& key) {
  for (const char* known : {"var_name", "var_type_str", "data_structure", "value", "selected", "unique_id",
                            "is_readonly", "description"})
    if (key == known) return true;
  return false;
}

// A member the record must hold to be read whole.
const ordered_json& required(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw std::invalid_argument(std::string("its '") + key + "' is missing");
  return *it;
}

std::string required_text(const ordered_json& record, const char* key) {
  const ordered_json& value = required(record, key);
  if (!value.is_string())
    throw std::invalid_argument(std::string("its '") + key + "' is " + json_kind_text(value) + ", not a text");
  return value.get<std::string>();
}

std::string text_or_empty(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("'") + key + "' is not a text");
  return it->get<std::string>();
}

}  // namespace

// ---- Variable -----------------------------------------------------------------

Variable::Variable(VariableType::Ptr var_type, std::string name)
    : name_(std::move(name)), var_type_(std::move(var_type)), unique_id_(next_unique_id++) {
  if (!var_type_) throw std::invalid_argument("A variable needs a typed value");
}

Variable::~Variable() {
  if (var_type_ || graph_passing_args || written_) {
    py::gil_scoped_acquire gil;
    var_type_.reset();
    graph_passing_args = py::object();
    written_.reset();
  }
}

void Variable::set_name(const std::string& name) {
  if (name == name_) return;
  const std::string old = name_;
  name_ = name;
  Q_EMIT name_changed(qs(old), qs(name_));
}

void Variable::set_description(const std::string& text) {
  if (text == description) return;
  description = text;
  Q_EMIT description_changed(qs(name_));
}

void Variable::set_stored_value(std::optional<ordered_json> stored) {
  stored_value_ = std::move(stored);
  ++stored_value_version_;
}

void Variable::keep_stored_value(ordered_json stored) {
  try {
    value_when_kept_ = var_type_->json_value();
    set_stored_value(std::move(stored));
  } catch (const std::invalid_argument&) {
    // a value without JSON form is never written anyway
  }
}

void Variable::set_type(const std::string& type_str) {
  set_stored_value(std::nullopt);
  const std::string old = var_type_->get_type_str();
  var_type_ = variable_type_factory().create(type_str, var_type_->get_data_structure_str());
  Q_EMIT type_changed(qs(name_), qs(old), qs(type_str));
}

void Variable::set_structure(const std::string& structure) {
  set_stored_value(std::nullopt);
  var_type_ = variable_type_factory().create(var_type_->get_type_str(), structure);
  Q_EMIT structure_changed(qs(name_), qs(structure));
}

void Variable::set_value(py::object value) {
  set_stored_value(std::nullopt);
  var_type_->set_value(std::move(value));
  Q_EMIT value_changed(qs(name_));
}

void Variable::keep_loaded_members(ordered_json members) {
  loaded_members_ = std::move(members);
  ++stored_value_version_;
}

void Variable::keep_absent_members(std::vector<std::string> keys) {
  absent_members_ = std::move(keys);
  ++stored_value_version_;
}

template <class Member>
void Variable::visit_record(Member&& member) const {
  ordered_json value = var_type_->json_value();
  // Until the value is another than the load made of it.
  if (stored_value_ && value == value_when_kept_) value = *stored_value_;
  const ordered_json* kept = loaded_members_.is_object() ? &loaded_members_ : nullptr;
  // The file's value of a member the row holds as the load gave it (none
  // where the file had none).
  auto as_loaded = [&](const char* key, auto own, bool unchanged) {
    if (unchanged) {
      if (kept)
        if (auto it = kept->find(key); it != kept->end()) return member(key, *it);
      for (const auto& absent : absent_members_)
        if (absent == key) return;
    }
    member(key, own);
  };
  member("var_name", name_);
  member("var_type_str", var_type_->get_type_str());
  member("data_structure", var_type_->get_data_structure_str());
  member("value", std::move(value));
  as_loaded("selected", selected, !selected);
  as_loaded("unique_id", unique_id_, true);
  as_loaded("is_readonly", is_readonly, is_readonly);
  as_loaded("description", description, description.empty());
  if (kept)
    for (auto it = kept->begin(); it != kept->end(); ++it)
      if (!is_variable_record_member(it.key())) member(it.key().c_str(), *it);
}

ordered_json Variable::get_variable_json() const {
  // The members go straight into one block in their order (the keys are
  // distinct), not one search and one growth of the member list per key.
  ordered_json record = ordered_json::object();
  auto& members = *record.get_ptr<ordered_json::object_t*>();
  members.reserve(8);
  visit_record([&](const char* key, auto&& value) { members.emplace_back(key, std::forward<decltype(value)>(value)); });
  return record;
}

std::string_view Variable::file_record_text(int depth) const {
  const WrittenRecord& written = written_record(depth);
  return std::string_view(written.text).substr(0, written.record_size);
}

std::string_view Variable::file_item_text(int depth) const { return written_record(depth).text; }

const Variable::WrittenRecord& Variable::written_record(int depth) const {
  // Neither the value object nor the typed value's class is looked at
  // here: both were when the text was written, and neither changes while
  // the objects are the same.
  const py::handle value = var_type_->raw_value_handle();
  const std::string& type_str = var_type_->get_type_str();
  const std::string& structure = var_type_->get_data_structure_str();
  const auto same_owner = [](const std::weak_ptr<const VariableType>& kept, const VariableType::Ptr& now) {
    return !kept.owner_before(now) && !now.owner_before(kept);
  };
  if (written_ && written_->value && written_->value.ptr() == value.ptr() && written_->depth == depth &&
      written_->var_type == var_type_.get() && same_owner(written_->var_type_owner, var_type_) &&
      written_->stored_value_version == stored_value_version_ && written_->unique_id == unique_id_ &&
      written_->selected == selected &&
      written_->is_readonly == is_readonly && written_->name == name_ && written_->type_str == type_str &&
      written_->structure == structure && written_->description == description)
    return *written_;
  // Nothing that could not match is kept from the text before.
  written_.reset();
  WrittenRecord record;
  // Written as dump_json_at writes get_variable_json(), with no object built
  // for it: a load writes every row's record.
  record.text.reserve(384);
  JsonObjectWriter writer(record.text, JSON_PROJECT_FILE, depth);
  visit_record([&](const char* key, const auto& value) { writer.member(key, value); });
  writer.close();
  record.record_size = record.text.size();
  // Kept with the record, so that a save writes the two in one piece.
  record.text += item_separator_at(JSON_PROJECT_FILE, depth);
  record.depth = depth;
  // Null (never reused) unless the record stays what it is while this
  // object is stored.
  record.value = py::reinterpret_borrow<py::object>(var_type_->unchanging_saved_object());
  record.var_type_owner = var_type_;
  record.var_type = var_type_.get();
  record.name = name_;
  record.type_str = type_str;
  record.structure = structure;
  record.description = description;
  record.unique_id = unique_id_;
  record.selected = selected;
  record.is_readonly = is_readonly;
  record.stored_value_version = stored_value_version_;
  written_ = std::move(record);
  return *written_;
}

namespace {
// Every cache line of an object, with no load of its own: a row's check
// reads most of them.
template <class Object>
void prefetch_whole(const Object* object) {
  const char* at = reinterpret_cast<const char*>(object);
  for (size_t offset = 0; offset < sizeof(Object); offset += 64) __builtin_prefetch(at + offset);
}
}  // namespace

void Variable::prefetch_row() const { prefetch_whole(this); }

void Variable::prefetch_typed_value() const { prefetch_whole(var_type_.get()); }

void Variable::load_from_json(const ordered_json& record) {
  description = record.is_object() ? text_or_empty(record, "description") : std::string();
}

void Variable::on_destroyed() { Q_EMIT var_destroy(qs(name_)); }

// ---- VariablesModel -------------------------------------------------------------

VariablesModel::VariablesModel() = default;

VariablesModel::~VariablesModel() {
  for (auto& variable : variables_) unwire(variable);
}

std::vector<std::string> VariablesModel::get_variable_names() const {
  std::vector<std::string> names;
  names.reserve(variables_.size());
  for (const auto& variable : variables_) names.push_back(variable->name());
  return names;
}

Variable::Ptr VariablesModel::get_variable_by_name(const std::string& name) const {
  for (const auto& variable : variables_)
    if (variable->name() == name) return variable;
  return nullptr;
}

Variable::Ptr VariablesModel::add_variable(VariableType::Ptr var_type, const std::string& name) {
  if (const auto error = name_length_error("A variable name", name)) throw std::invalid_argument(*error);
  std::string chosen = name;
  if (chosen.empty()) {
    do {
      ++var_counter_;
      chosen = "Variable_" + std::to_string(var_counter_);
    } while (has_variable(chosen));
  } else if (has_variable(chosen)) {
    throw std::invalid_argument("A variable named '" + chosen + "' already exists.");
  } else {
    ++var_counter_;
  }
  auto variable = std::make_shared<Variable>(std::move(var_type), chosen);
  wire(variable);
  variables_.push_back(variable);
  Q_EMIT variables_changed();
  return variable;
}

std::string VariablesModel::free_name(const std::string& base) const {
  if (!has_variable(base)) return base;
  for (int n = 1;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!has_variable(candidate)) return candidate;
  }
}

void VariablesModel::insert_variable(Variable::Ptr variable, int index) {
  if (!variable) return;
  if (index < 0 || index > static_cast<int>(variables_.size())) index = static_cast<int>(variables_.size());
  wire(variable);
  variables_.insert(variables_.begin() + index, std::move(variable));
  Q_EMIT variables_changed();
}

int VariablesModel::take_variable(const Variable::Ptr& variable) {
  for (size_t i = 0; i < variables_.size(); ++i) {
    if (variables_[i] == variable) {
      unwire(variable);
      variables_.erase(variables_.begin() + static_cast<long>(i));
      Q_EMIT variables_changed();
      return static_cast<int>(i);
    }
  }
  return -1;
}

void VariablesModel::delete_variable(const Variable::Ptr& variable) {
  if (!variable) return;
  try {
    variable->on_destroyed();
  } catch (...) {
    // the removal goes on whatever a receiver did
  }
  take_variable(variable);
}

void VariablesModel::clear_variables() {
  for (auto& variable : variables_) unwire(variable);
  variables_.clear();
  unreadable_records_.clear();
  report_.clear();
  Q_EMIT variables_changed();
}

void VariablesModel::clear_all_variables() {
  clear_variables();
  var_counter_ = -1;
}

template <class Add>
void VariablesModel::for_each_saved_row(Add&& add) const {
  // The records are built from the typed values, which are Python objects.
  py::gil_scoped_acquire gil;
  // The rows lie apart in memory: asked for a few rows ahead, their memory
  // comes in together instead of one row after another.
  constexpr size_t ROW_AHEAD = 8, TYPE_AHEAD = 4;
  const size_t count = variables_.size();
  for (size_t i = 0; i < count; ++i) {
    const auto& variable = variables_[i];
    if (i + ROW_AHEAD < count) variables_[i + ROW_AHEAD]->prefetch_row();
    if (i + TYPE_AHEAD < count) variables_[i + TYPE_AHEAD]->prefetch_typed_value();
    try {
      add(*variable);
    } catch (const std::exception& error) {
      std::cout << "Error saving variable " << variable->name() << ": " << error.what() << std::endl;
    }
  }
}

ordered_json VariablesModel::get_sidebar_json() const {
  ordered_json sidebar = ordered_json::object();
  sidebar["variables"] = ordered_json::array();
  sidebar["var_counter"] = var_counter_;
  auto& records = sidebar["variables"];
  // Records the last load could not read go back as they were, where they
  // were.
  auto kept = unreadable_records_.begin();
  auto put_kept = [&] {
    while (kept != unreadable_records_.end() && kept->first <= records.size()) records.push_back((kept++)->second);
  };
  put_kept();
  for_each_saved_row([&](const Variable& variable) {
    records.push_back(variable.get_variable_json());
    put_kept();
  });
  for (; kept != unreadable_records_.end(); ++kept) records.push_back(kept->second);
  return sidebar;
}

VariablesModel::FileRecords VariablesModel::get_file_records(int depth) const {
  FileRecords records;
  const std::string separator = item_separator_at(JSON_PROJECT_FILE, depth);
  records.array.separator = separator.size();
  records.unreadable.reserve(unreadable_records_.size());
  for (const auto& [place, kept] : unreadable_records_)
    records.unreadable.push_back(dump_json_at(kept, JSON_PROJECT_FILE, depth) + separator);
  auto& items = records.array.items;
  items.reserve(variables_.size() + records.unreadable.size());
  size_t next_kept = 0;
  auto put_kept = [&] {
    while (next_kept < unreadable_records_.size() && unreadable_records_[next_kept].first <= items.size())
      items.emplace_back(records.unreadable[next_kept++]);
  };
  put_kept();
  for_each_saved_row([&](const Variable& variable) {
    items.emplace_back(variable.file_item_text(depth));
    put_kept();
  });
  for (; next_kept < records.unreadable.size(); ++next_kept) items.emplace_back(records.unreadable[next_kept]);
  records.depth = depth;
  return records;
}

void VariablesModel::write_file_records_ahead(int depth) const {
  py::gil_scoped_acquire gil;
  for (const auto& variable : variables_) {
    try {
      variable->file_record_text(depth);
    } catch (const std::exception&) {
      // written (and reported) by the save
    }
  }
}

void VariablesModel::load_sidebar_from_json(const ordered_json& sidebar_data) {
  // Python's falsy values (None, {}, [], "", 0, False) leave the rows alone.
  if (!json_truth(sidebar_data)) return;
  if (!sidebar_data.is_object()) throw std::invalid_argument("The sidebar data is not an object");
  auto records = sidebar_data.find("variables");
  clear_variables();
  // Rows of another project must not stay; what the member holds is kept
  // and written back, as an unreadable record is.
  if (records != sidebar_data.end() && !records->is_array() && !records->is_null()) {
    unreadable_records_.emplace_back(0, *records);
    LoadEntry entry{LoadEntryKind::variables_not_a_list, variable_place(0), {}};
    const std::string line = worded(entry);
    std::cout << line << std::endl;
    report_.add(std::move(entry));
  } else if (records != sidebar_data.end() && records->is_null()) {
    LoadEntry entry{LoadEntryKind::variables_null, variable_place(0), {}};
    const std::string line = worded(entry);
    std::cout << line << std::endl;
    report_.add(std::move(entry));
  }
  auto counter = sidebar_data.find("var_counter");
  // A counter the naming cannot count on from (negative, near the end of
  // int) starts again; names in use are passed over anyway.
  var_counter_ = -1;
  if (counter != sidebar_data.end() && counter->is_number_integer() && !counter->is_number_unsigned()) {
    const auto stored = counter->get<std::int64_t>();
    if (stored >= -1 && stored < INT_MAX / 2) var_counter_ = static_cast<int>(stored);
  } else if (counter != sidebar_data.end() && counter->is_number_unsigned() &&
             counter->get<std::uint64_t>() < INT_MAX / 2) {
    var_counter_ = static_cast<int>(counter->get<std::uint64_t>());
  }
  if (records != sidebar_data.end() && records->is_array()) {
    // Typed values are made (and an unknown type reported) through the
    // interpreter.
    py::gil_scoped_acquire gil;
    size_t number = 0;
    // The record number of each name loaded: of two records of one name the
    // first is loaded, the other kept as it was.
    std::unordered_map<std::string, size_t> loaded_names;
    for (const auto& record : *records) {
      ++number;
      std::string label = "unknown";
      try {
        if (!record.is_object()) throw std::invalid_argument("the record is not an object");
        // Named as widgets show names: a name of megabytes is not repeated.
        if (record.contains("var_name") && record["var_name"].is_string())
          label = shown_name(record["var_name"].get<std::string>());
        if (const auto raw = find_raw_number(record)) throw std::invalid_argument(out_of_range_text(*raw));
        // A record is read whole or kept as it is: nothing is made up for
        // what it lacks.
        const std::string name = required_text(record, "var_name");
        if (name.empty()) throw std::invalid_argument("its 'var_name' is empty");
        if (auto first = loaded_names.find(name); first != loaded_names.end())
          throw std::invalid_argument("its name is that of variable record " + std::to_string(first->second) +
                                      ", which is loaded");
        const std::string type_str = text_or_empty(record, "var_type_str");
        // A type this program does not know (a plug-in's) would be made a
        // dictionary and lose the value at the next save: the record is kept
        // as it is. One the port type table lists and the registry does not
        // ("any") is a dictionary wherever a variable of it is made.
        if (!variable_type_factory().is_registered(type_str) && !is_known_port_type(type_str))
          throw std::invalid_argument(type_str.empty() ? std::string("it names no type")
                                                       : "its type '" + type_str + "' is not known");
        const std::string structure = required_text(record, "data_structure");
        const ordered_json& value = required(record, "value");
        // A value of another kind than its type holds is not taken as it
        // stands (it would be compiled so): the row shows its type's
        // default, and the file keeps the value.
        const bool fits = value_fits(value, type_str, structure);
        auto typed = fits ? variable_type_factory().create_from_json(type_str, structure, value)
                          : variable_type_factory().create(type_str, structure);
        auto variable = std::make_shared<Variable>(std::move(typed), name);
        // Read whole before it joins the rows: a record that fails is kept
        // unread only, never also loaded.
        variable->load_from_json(record);
        // What the row does not hold as the file had it goes back as it was.
        ordered_json carried = ordered_json::object();
        // The row is unselected, its name not being edited and its id its
        // own; its record holds them as the file had them (or leaves them
        // out where the file has none) while the row holds that.
        std::vector<std::string> absent;
        for (auto [key, fits] : {std::pair<const char*, bool (*)(const ordered_json&)>{
                                     "selected", [](const ordered_json& v) { return v.is_boolean(); }},
                                 {"unique_id", [](const ordered_json& v) { return v.is_number_integer(); }},
                                 {"is_readonly", [](const ordered_json& v) { return v.is_boolean(); }}}) {
          auto it = record.find(key);
          if (it == record.end()) {
            absent.push_back(key);
            continue;
          }
          carried[key] = *it;
          if (fits(*it)) continue;
          LoadEntry entry{
              LoadEntryKind::variable_member_of_other_kind, variable_place(number, label, key),
              wrong_kind_text(*it, std::string(key) == "unique_id" ? "an integer" : "a truth value")};
          const std::string line = worded(entry);
          if (report_.add(std::move(entry))) std::cout << line << std::endl;
        }
        if (!record.contains("description")) absent.push_back("description");
        if (!absent.empty()) variable->keep_absent_members(std::move(absent));
        for (auto it = record.begin(); it != record.end(); ++it)
          if (!is_variable_record_member(it.key())) carried[it.key()] = *it;
        if (!carried.empty()) variable->keep_loaded_members(std::move(carried));
        // A value its type cannot hold as it is shows as what the type makes
        // of it, and is kept in the file as it was. One that is what the
        // row shows, kind for kind (a handle's None, the {} a dict holds
        // whatever its structure), is the row's own: nothing to name.
        if (record.contains("value")) {
          const ordered_json shown = variable->var_type()->json_value();
          if (fits ? !records_equal(value, shown) : !same_json(value, shown)) {
            variable->keep_stored_value(value);
            LoadEntry entry{LoadEntryKind::variable_value_kept, variable_place(number, label),
                            python_repr(value) + " is not of its type '" + type_str + "'; it shows " +
                                python_repr(shown)};
            const std::string line = worded(entry);
            if (report_.add(std::move(entry))) std::cout << line << std::endl;
          }
        }
        wire(variable);
        variables_.push_back(variable);
        loaded_names.emplace(name, number);
      } catch (const py::error_already_set& error) {
        keep_unreadable(record, number, label, error.what());
      } catch (const std::exception& error) {
        keep_unreadable(record, number, label, error.what());
      }
    }
    // A row whose record a save would write otherwise than the file has it,
    // where no line says so yet.
    size_t next_row = 0, next_kept = 0;
    for (size_t i = 0; i < records->size(); ++i) {
      const size_t number = i + 1;
      if (next_kept < unreadable_records_.size() && unreadable_records_[next_kept].first == i) {
        ++next_kept;
        continue;
      }
      if (next_row >= variables_.size()) break;
      const auto& variable = variables_[next_row++];
      if (report_.names_record('v', number)) continue;
      std::string where;
      ordered_json written;
      try {
        written = variable->get_variable_json();
      } catch (const std::exception&) {
        continue;  // the save names a row it cannot write
      }
      if (values_equal((*records)[i], written, &where)) continue;
      LoadEntry entry{LoadEntryKind::saved_otherwise, variable_place(number, shown_name(variable->name())),
                      "first at '" + (where.size() > 1 ? where.substr(1) : where) + "'"};
      const std::string line = worded(entry);
      if (report_.add(std::move(entry))) std::cout << line << std::endl;
    }
  }
  Q_EMIT variables_changed();
}

void VariablesModel::keep_unreadable(const ordered_json& record, size_t number, const std::string& label,
                                     const std::string& error) {
  unreadable_records_.emplace_back(number - 1, record);
  if (report_.add(LoadEntry{LoadEntryKind::unreadable_record, variable_place(number, label), error}))
    std::cout << "Error loading variable " << label << ": " << error << std::endl;
}

void VariablesModel::update_variable_value(const std::string& name, py::object value) {
  auto variable = get_variable_by_name(name);
  if (!variable) {
    std::cout << "Variable '" << name << "' not found." << std::endl;
    return;
  }
  try {
    variable->set_value(std::move(value));
  } catch (const py::error_already_set& error) {
    std::cout << "Failed to update value for variable '" << name << "': " << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cout << "Failed to update value for variable '" << name << "': " << error.what() << std::endl;
  }
}

void VariablesModel::wire(const Variable::Ptr& variable) {
  connect(variable.get(), &Variable::name_changed, this, &VariablesModel::variable_name_changed);
  connect(variable.get(), &Variable::type_changed, this, &VariablesModel::variable_type_changed);
  connect(variable.get(), &Variable::structure_changed, this, &VariablesModel::variable_structure_changed);
  connect(variable.get(), &Variable::value_changed, this, &VariablesModel::variable_value_changed);
  connect(variable.get(), &Variable::description_changed, this, &VariablesModel::variable_description_changed);
  connect(variable.get(), &Variable::var_destroy, this, &VariablesModel::variable_destroyed);
}

void VariablesModel::unwire(const Variable::Ptr& variable) { disconnect(variable.get(), nullptr, this, nullptr); }

}  // namespace quorvel
