#pragma once
// One thing a load of a project names: what kind of thing happened, where
// (the tab, the list, the record, the node or variable, the member), and the
// detail. The report's sentence is made of it by worded(), the one place a
// line of the load's report is phrased, so that the window, the test
// interface and the model-context tools show the same text; entry_json() is
// the form those answers carry beside the text.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/node_id.h"

namespace quorvel {

enum class LoadEntryKind {
  // A record kept in the file as it was, unread (`what`: why).
  unreadable_record,
  // A loaded node's place moved from what its record holds (`member`: the
  // number's key, "position.x" or "position.y"; `what`: how).
  position_moved,
  // A loaded node got an id other than its record's (`what`: why).
  renumbered_id,
  // What an input's copies in the record hold (`what`: the problem).
  input_copies,
  // A node whose type no installed package has (`what`: the type).
  missing_package,
  // An input or output the record lacks, taken from the type (`what`:
  // "input <name>" or "output <name>").
  member_from_type,
  // An entry of the record its node type has not, kept (`what`: the entry).
  unknown_member_kept,
  // A second entry of one name, kept (`what`: the entry).
  second_member_kept,
  // A wire record that came to no wire, kept (`what`: why).
  wire_not_restored,
  // A wire record kept as it was that names a port by its place in the
  // node's record now (`node_id`, `port_id`, `saved_port_id`; `what`: which
  // port, and as what).
  kept_wire_renumbered,
  // A wire that follows a port the record numbered otherwise (`node_id`,
  // `port_id`, `saved_port_id`; `what`: the port, its number then and now).
  port_moved,
  // A wire record without its type or bend points, restored with the
  // wire's own (`what`: what it lacks, and what the save writes).
  wire_member_supplied,
  // A wire that left its input of another type than the file has it
  // (`what`: the input, what it is, what the file has).
  input_retyped,
  // A record a save writes otherwise than the file has it (`what`: where
  // they differ).
  saved_otherwise,
  // A node given another id after the load, as an earlier tab (or a record
  // kept unread) holds its own (`node_id`: the id it had; `what`: the id it
  // gets).
  duplicate_id_renumbered,

  // ---- the tab records ('t') ----
  // A tab loaded under another name than its record's (`tab`: the stored
  // name; `loaded_as`: the name now; `what`: why).
  tab_renamed,
  // A tab record that is no object (`what`: what it is instead).
  tab_record_of_other_kind,
  // A tab record without one of its lists (`member`: which).
  tab_list_missing,
  // A tab record's list that is no list (`member`: which; `what`: what it
  // is instead).
  tab_list_of_other_kind,

  // ---- the variables ('v') ----
  // The sidebar's 'variables' is no list, or null.
  variables_not_a_list,
  variables_null,
  // A member of a loaded variable record of another kind than it should
  // be (`member`: which; `what`: what it is instead).
  variable_member_of_other_kind,
  // A loaded variable's value that its type does not hold as it stands
  // (`what`: the value, its type and what the row shows).
  variable_value_kept,

  // ---- the members outside the tabs ('p') ----
  // A member of the project of another kind, null, or naming nothing
  // (`member`: its dotted path; `what`: the rest of the sentence).
  document_member,
  // A member the project lacks (`member`; `what`: what follows of it).
  document_member_absent,
  // A member no load reads, of another kind than a project holds it, kept
  // as the file has it (`member`; `what`: what it is instead).
  document_member_kept,
  // The sidebar could not be read at all (`what`: the error).
  sidebar_unreadable,

  // ---- the bounds ----
  // The lines of one kind past the report's bound, counted (`list`, `tab`:
  // which kind; `what`: how many).
  more_lines,
  // The entries an answer leaves out past its bound (`what`: how many).
  more_entries,
};

// Where an entry points: the tab (as the report shows its name), the list
// ('n'ode, 'c'onnection, 'm' comment of a tab; 'v'ariable; 't'ab record;
// 'p'roject member), the record's number from 1 (0: none), and the node or
// variable built from it where there is one, with the port or member it is
// about. Of a wire record's end whose port the save numbers otherwise: the
// node it joins (`node_id`, its id now), and the port's number in the file's
// record and in the save's.
struct LoadPlace {
  std::string tab;
  char list = 'n';
  size_t record = 0;
  std::optional<NodeId> node_id;
  std::string node_name;  // the node's or variable's, as the report shows it
  std::string port;       // input_copies: the input's name
  std::string member;     // of a variable, a tab record or the project
  std::string loaded_as;  // tab_renamed: the tab's name now
  std::optional<int> port_id;
  std::optional<int> saved_port_id;
};

struct LoadEntry {
  LoadEntryKind kind;
  LoadPlace where;
  std::string what;
};

// The report's sentence of `entry`.
std::string worded(const LoadEntry& entry);
// "the node records of tab '<tab>'", "the variable records", "the tab
// records": the kind of line of `list` (in `tab`) that the report bounds.
std::string lines_about(char list, const std::string& tab);
// The kind's name as answers spell it ("unreadable_record").
const char* kind_name(LoadEntryKind kind);
// {"kind", "where": {"tab", "list", "record", "node_id", "name", "port",
// "member", "loaded_as", "port_id", "saved_port_id"} (those it has), "what"}.
nlohmann::ordered_json entry_json(const LoadEntry& entry);
// The entries as an answer carries them: at most MAX_ANSWER_ENTRIES, and
// past that one more_entries entry that counts the rest.
constexpr size_t MAX_ANSWER_ENTRIES = 1000;
nlohmann::ordered_json answer_entries(const std::vector<LoadEntry>& entries);

}  // namespace quorvel
