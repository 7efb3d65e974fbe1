#pragma once
// The workspace's variables (the sidebar's model): one Variable per row with
// its name, typed value, selection, identity and notes, and the list with its
// naming counter and its save/load dictionary {"variables": [...],
// "var_counter": n}. The sidebar widget only shows these objects.
//
// GIL: members that touch a typed value (values, records, loading) need it.

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/load_report.h"
#include "core/variable_types/VariableType.h"
#include "foundation/json_writer.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

class Variable : public QObject {
  Q_OBJECT
 public:
  using Ptr = std::shared_ptr<Variable>;

  // A new row gets a unique_id that no other live row shares.
  Variable(VariableType::Ptr var_type, std::string name);
  ~Variable() override;

  const std::string& name() const { return name_; }
  // Emits name_changed(old, new) when the name differs.
  void set_name(const std::string& name);
  const VariableType::Ptr& var_type() const { return var_type_; }
  // A new typed value of `type_str` (keeping the structure); emits
  // type_changed(name, old type, new type). The old value is not carried.
  void set_type(const std::string& type_str);
  // A new typed value of the same type with `structure`; emits
  // structure_changed(name, new structure).
  void set_structure(const std::string& structure);
  // Stores through the typed value (its conversions and errors apply);
  // emits value_changed(name).
  void set_value(py::object value);

  // What SET nodes last handed through this variable, kept beside the value
  // so that an unwired SET never replaces the user's value; null until then.
  py::object graph_passing_args;

  bool selected = false;
  // The notes; set_description announces a change of them.
  std::string description;
  // Emits description_changed(name) when the notes differ.
  void set_description(const std::string& text);
  // False while the name is being edited in its row.
  bool is_readonly = true;
  long long unique_id() const { return unique_id_; }

  // var_name, var_type_str, data_structure, value, selected, unique_id,
  // is_readonly, description. std::invalid_argument when the value has no
  // JSON form.
  ordered_json get_variable_json() const;
  // The record as a project file writes it `depth` levels deep
  // (dump_json_at with the project file's layout). The text of the last
  // call is kept with what it was written from and given again while the
  // record would be written the same: the same stored object, of a kind
  // nothing changes in place (VariableType::unchanging_saved_object), and
  // the same name, typed value, type and structure strings, unique_id,
  // description, selection, name edit, kept stored value and depth.
  // Anything else is written afresh, so a kept text is never stale. UI
  // thread, the GIL held; throws as get_variable_json. The text lives until
  // the next call or the row's end.
  std::string_view file_record_text(int depth) const;
  // The same text followed by what comes after the record when another item
  // follows it in the file (item_separator_at(depth)), in one piece.
  std::string_view file_item_text(int depth) const;
  // Asks for the memory file_record_text reads first: the row's own, then
  // (once that has come) its typed value's.
  void prefetch_row() const;
  void prefetch_typed_value() const;
  // Reads the description ("" when absent); nothing else.
  void load_from_json(const ordered_json& record);
  // The value a record held that the typed value could not take as it was
  // (a kind its type does not hold): the record carries it instead of the
  // value for as long as the typed value is what the load made of it.
  void keep_stored_value(ordered_json stored);
  // Members of a loaded record that the row does not hold as the file had
  // them, carried into its record: `selected`, `unique_id` or
  // `is_readonly` of the wrong kind, written in its place while the row's
  // own holds what the load gave it (unselected, not being renamed; the id
  // never changes), and members a record of this version does not have,
  // written after the row's own. An object; set before the record is first
  // written.
  void keep_loaded_members(ordered_json members);
  // Members of the row's record (selected, unique_id, is_readonly,
  // description) its loaded record did not have: left out of its record
  // while the row's own holds what the load gave it.
  void keep_absent_members(std::vector<std::string> keys);

  // Announces the row's removal (var_destroy) before it goes.
  void on_destroyed();

 Q_SIGNALS:
  void name_changed(const QString& old_name, const QString& new_name);
  void type_changed(const QString& name, const QString& old_type, const QString& new_type);
  void structure_changed(const QString& name, const QString& new_structure);
  void value_changed(const QString& name);
  void description_changed(const QString& name);
  void var_destroy(const QString& name);

 private:
  std::string name_;
  VariableType::Ptr var_type_;
  long long unique_id_;
  // Calls member(key, value) for each member of the row's record, in order.
  template <class Member>
  void visit_record(Member&& member) const;
  // Sets or clears the kept stored value; every change of it goes here.
  void set_stored_value(std::optional<ordered_json> stored);

  std::optional<ordered_json> stored_value_;
  ordered_json loaded_members_;
  std::vector<std::string> absent_members_;
  ordered_json value_when_kept_;
  // Counts the changes of the kept stored value.
  std::uint64_t stored_value_version_ = 0;

  struct WrittenRecord {
    // The record, then its separator.
    std::string text;
    size_t record_size = 0;
    int depth = 0;
    // Held, so that no other object takes its identity while it is kept.
    py::object value;
    std::weak_ptr<const VariableType> var_type_owner;
    const VariableType* var_type = nullptr;
    std::string name, type_str, structure, description;
    long long unique_id = 0;
    bool selected = false;
    bool is_readonly = true;
    std::uint64_t stored_value_version = 0;
  };
  mutable std::optional<WrittenRecord> written_;
  const WrittenRecord& written_record(int depth) const;
};

class VariablesModel : public QObject {
  Q_OBJECT
 public:
  VariablesModel();
  ~VariablesModel() override;

  // A copy of the rows, in order.
  std::vector<Variable::Ptr> get_all_variables() const { return variables_; }
  int get_variable_count() const { return static_cast<int>(variables_.size()); }
  std::vector<std::string> get_variable_names() const;
  // The first row named exactly `name`, or null.
  Variable::Ptr get_variable_by_name(const std::string& name) const;
  bool has_variable(const std::string& name) const { return get_variable_by_name(name) != nullptr; }

  // A new row at the bottom. An empty name takes the next free default name
  // "Variable_<n>" (the counter moves on past taken names); a taken name, or
  // one longer than MAX_NAME_LENGTH, is refused with std::invalid_argument,
  // so two rows never share a name.
  Variable::Ptr add_variable(VariableType::Ptr var_type, const std::string& name = {});
  // `base` when free, else base_1, base_2, ... (paste of variables).
  std::string free_name(const std::string& base) const;
  // Puts an existing row back at `index` (clamped), e.g. an undone removal.
  void insert_variable(Variable::Ptr variable, int index);
  // Takes one row out (announcing var_destroy); unknown rows change nothing.
  void delete_variable(const Variable::Ptr& variable);
  // Takes a row out without announcing it (undo commands); returns its index
  // or -1.
  int take_variable(const Variable::Ptr& variable);
  // Every row goes; the counter stays.
  void clear_variables();
  // Every row goes and the counter returns to -1.
  void clear_all_variables();

  int var_counter() const { return var_counter_; }
  void set_var_counter(int counter) { var_counter_ = counter; }

  // {"variables": [records], "var_counter": n}; a row whose record cannot be
  // built is left out with "Error saving variable <name>: <error>".
  ordered_json get_sidebar_json() const;
  // The records of get_sidebar_json's `variables` as a project file writes
  // them `depth` levels deep, an array to splice one level up: each row's
  // from its file_item_text, a row that fails left out as there. The texts
  // hold until a row changes or goes. Takes the GIL.
  struct FileRecords {
    SplicedArray array;
    // The texts of the records the last load kept unread.
    std::vector<std::string> unreadable;
    int depth = 0;
    size_t count() const { return array.items.size(); }
    // The i-th record without its separator.
    std::string_view record(size_t i) const {
      return array.items[i].substr(0, array.items[i].size() - array.separator);
    }
  };
  FileRecords get_file_records(int depth) const;
  // Writes each row's record text `depth` levels deep now, so that the next
  // save finds it written. Quiet: a row that cannot be written is the
  // save's to report. Takes the GIL.
  void write_file_records_ahead(int depth) const;
  // Null or {} change nothing; another non-object throws
  // std::invalid_argument before anything changes. Otherwise the rows are
  // replaced; a record that fails prints "Error loading variable <name>:
  // <error>", is kept as it stands (get_sidebar_json writes it back) and
  // the rest still load. Takes the GIL.
  void load_sidebar_from_json(const ordered_json& sidebar_data);
  // One line per record of the last load that was kept unread.
  std::vector<std::string> load_problems() const { return report_.lines(); }
  // The same lines as typed entries.
  std::vector<LoadEntry> load_entries() const { return report_.entries(); }
  // Sets the named row's value; prints "Variable '<name>' not found." or
  // "Failed to update value for variable '<name>': <error>".
  void update_variable_value(const std::string& name, py::object value);

 Q_SIGNALS:
  // Re-emitted from every row.
  void variable_name_changed(const QString& old_name, const QString& new_name);
  void variable_type_changed(const QString& name, const QString& old_type, const QString& new_type);
  void variable_structure_changed(const QString& name, const QString& new_structure);
  void variable_value_changed(const QString& name);
  void variable_description_changed(const QString& name);
  void variable_destroyed(const QString& name);
  // After rows were added, removed or replaced.
  void variables_changed();

 private:
  void wire(const Variable::Ptr& variable);
  void unwire(const Variable::Ptr& variable);
  // Calls `add(row)` for each row in order, the GIL held; a row whose
  // record fails is left out with "Error saving variable <name>: <error>".
  template <class Add>
  void for_each_saved_row(Add&& add) const;
  void keep_unreadable(const ordered_json& record, size_t number, const std::string& label, const std::string& error);

  std::vector<Variable::Ptr> variables_;
  int var_counter_ = -1;
  // Records of the last load kept unread, each with its place in the list.
  std::vector<std::pair<size_t, ordered_json>> unreadable_records_;
  LoadReport report_;
};

}  // namespace quorvel
