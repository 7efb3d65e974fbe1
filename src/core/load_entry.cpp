/*
 * Turns what a project load noted into two forms: an English sentence for the report, and a JSON
 * object for answers. An entry's kind picks the sentence, its place supplies the subject, and its
 * `what` is spliced in as a fragment, so the code that fills an entry and the wording here must
 * agree on grammar. The JSON side carries the same kind, place and fragment unworded, leaving out
 * place members that are not set. Nothing here changes an entry or keeps state between calls.
 */
#include "core/load_entry.h"

#include <algorithm>

namespace quorvel {

namespace {

// Any letter other than 'n' and 'c' comes out as a comment record, so variable records must be
// handled before this is called, as record_place does.
const char* record_label(char list) {
  return list == 'n' ? "Node record" : list == 'c' ? "Connection record" : "Comment record";
}

// "Node record 3 of tab 'Main'", "Variable record 2 (speed)", and their like.
std::string record_place(const LoadPlace& where) {
  // Variables belong to no tab, so the name in brackets stands where the other lists name their
  // tab.
  if (where.list == 'v') return "Variable record " + std::to_string(where.record) + " (" + where.node_name + ")";
  return std::string(record_label(where.list)) + " " + std::to_string(where.record) + " of tab '" + where.tab + "'";
}

// "Node 'Print' (4) of tab 'Main', record 3": a loaded node's record.
std::string node_place(const LoadPlace& where) {
  // An entry without a node id prints as (0), so kinds worded through here should have `node_id`
  // set.
  return "Node '" + where.node_name + "' (" + std::to_string(where.node_id.value_or(0)) + ") of tab '" + where.tab +
         "', record " + std::to_string(where.record);
}

// Has "it" as its subject, so it fits only after a sentence about a single thing; the kinds that
// speak of "they" or "this one" spell out their own ending.
const std::string KEPT = "it is kept in the file as it was";

}  // namespace

// The lists outside the tabs ignore `tab`. Of the rest, a letter other than 'n' or 'c' is taken
// for comments.
std::string lines_about(char list, const std::string& tab) {
  if (list == 'v') return "the variable records";
  if (list == 't') return "the tab records";
  if (list == 'p') return "the project's members";
  const char* what = list == 'n' ? "node" : list == 'c' ? "connection" : "comment";
  return std::string("the ") + what + " records of tab '" + tab + "'";
}

// `what` goes in unchanged, without added quotes or a full stop except where a case writes them.
// For example, more_lines with `what` "12", list 'n' and tab "Main" gives "... and 12 more lines
// about the node records of tab 'Main', each like one of those above". The switch has no default,
// so a compiler that checks enum switches can point out a new kind that has no sentence yet.
std::string worded(const LoadEntry& entry) {
  const LoadPlace& where = entry.where;
  const std::string& what = entry.what;
  switch (entry.kind) {
    case LoadEntryKind::unreadable_record:
      return record_place(where) + " could not be " + (where.list == 'n' || where.list == 'v' ? "loaded" : "read") +
             " (" + what + "); " + KEPT;
    case LoadEntryKind::position_moved:
    case LoadEntryKind::renumbered_id:
      return node_place(where) + ": " + what;
    case LoadEntryKind::input_copies:
      return node_place(where) + ", input '" + where.port + "': " + what;
    case LoadEntryKind::missing_package:
      return node_place(where) + " is of type '" + what + "', which no installed package has; " + KEPT +
             ", and the node runs nothing until its package is installed";
    case LoadEntryKind::member_from_type:
      return node_place(where) + ": its record has no " + what + ", which its node type has; it takes the type's";
    case LoadEntryKind::unknown_member_kept:
      return node_place(where) + ": its " + what + " is not one its node type has; " + KEPT;
    case LoadEntryKind::second_member_kept:
      return node_place(where) + ": its " + what + " is a second record of that name; the first is loaded, and this one is kept in the file as it was";
    case LoadEntryKind::wire_not_restored:
      return record_place(where) + " could not be restored (" + what + "); " + KEPT;
    case LoadEntryKind::kept_wire_renumbered:
      return record_place(where) + ", kept as it was, names " + what;
    case LoadEntryKind::port_moved:
      return record_place(where) + ": the port " + what + " now; the wire follows it";
    case LoadEntryKind::wire_member_supplied:
      return record_place(where) + " has no " + what;
    case LoadEntryKind::input_retyped:
      return record_place(where) + " makes the input " + what;
    case LoadEntryKind::saved_otherwise:
      // After the comma a variable's `what` must read on as part of the sentence; after the colon
      // it may stand by itself.
      return record_place(where) + " is saved otherwise than the file has it" + (where.list == 'v' ? ", " : ": ") +
             what;
    // `node_id` is still the id the node had before, while `what` holds the new one as text.
    case LoadEntryKind::duplicate_id_renumbered:
      return "Node '" + where.node_name + "' (" + std::to_string(where.node_id.value_or(0)) + ") of tab '" +
             where.tab + "': its id is held by a node of an earlier tab or by a record kept unread; it gets the id " +
             what + ", and its wires and the records of its tab kept for its id follow it";
    case LoadEntryKind::tab_renamed:
      return "The tab named '" + where.tab + "' is loaded as '" + where.loaded_as + "': " + what;
    case LoadEntryKind::tab_record_of_other_kind:
      return "The record of tab '" + where.tab + "' is " + what +
             "; the tab is empty, and the record is kept in the file as it was while the tab stays empty";
    case LoadEntryKind::tab_list_missing:
      return "The record of tab '" + where.tab + "' has no '" + where.member +
             "'; it holds none, and the save writes an empty list";
    case LoadEntryKind::tab_list_of_other_kind:
      return "Skipping the " + where.member + " of tab '" + where.tab + "': they are " + what +
             "; they are kept in the file as they were";
    case LoadEntryKind::variables_not_a_list:
      return "The sidebar's 'variables' is not a list; it is kept in the file as one record";
    case LoadEntryKind::variables_null:
      return "The sidebar's 'variables' is null; the project has no variables, and the save writes an empty list";
    case LoadEntryKind::variable_member_of_other_kind:
      return record_place(where) + ": its '" + where.member + "' is " + what + "; " + KEPT;
    case LoadEntryKind::variable_value_kept:
      return record_place(where) + ": its value " + what + ", and the value is kept in the file as it was";
    // `what` must bring its own verb here, since the sentence gives only the member's name before
    // it.
    case LoadEntryKind::document_member:
      return "The project's " + where.member + " " + what;
    case LoadEntryKind::document_member_absent:
      return "The project has no '" + where.member + "', " + what;
    case LoadEntryKind::document_member_kept:
      return "The project's " + where.member + " is " + what + " as a project holds it; " + KEPT;
    case LoadEntryKind::sidebar_unreadable:
      return "Error loading sidebar: " + what;
    case LoadEntryKind::more_lines:
      return "... and " + what + " more lines about " + lines_about(where.list, where.tab) +
             ", each like one of those above";
    case LoadEntryKind::more_entries:
      return "... and " + what + " more entries, each like one of those above";
  }
  // Reached only by a value that is none of the enumerators.
  return what;
}

// The text comes from the enumerator's own spelling, so renaming an enumerator also changes the
// "kind" that readers of the answers see.
const char* kind_name(LoadEntryKind kind) {
  switch (kind) {
#define QUORVEL_KIND(name) \
  case LoadEntryKind::name: \
    return #name;
    QUORVEL_KIND(unreadable_record)
    QUORVEL_KIND(position_moved)
    QUORVEL_KIND(renumbered_id)
    QUORVEL_KIND(input_copies)
    QUORVEL_KIND(missing_package)
    QUORVEL_KIND(member_from_type)
    QUORVEL_KIND(unknown_member_kept)
    QUORVEL_KIND(second_member_kept)
    QUORVEL_KIND(wire_not_restored)
    QUORVEL_KIND(kept_wire_renumbered)
    QUORVEL_KIND(port_moved)
    QUORVEL_KIND(wire_member_supplied)
    QUORVEL_KIND(input_retyped)
    QUORVEL_KIND(saved_otherwise)
    QUORVEL_KIND(duplicate_id_renumbered)
    QUORVEL_KIND(tab_renamed)
    QUORVEL_KIND(tab_record_of_other_kind)
    QUORVEL_KIND(tab_list_missing)
    QUORVEL_KIND(tab_list_of_other_kind)
    QUORVEL_KIND(variables_not_a_list)
    QUORVEL_KIND(variables_null)
    QUORVEL_KIND(variable_member_of_other_kind)
    QUORVEL_KIND(variable_value_kept)
    QUORVEL_KIND(document_member)
    QUORVEL_KIND(document_member_absent)
    QUORVEL_KIND(document_member_kept)
    QUORVEL_KIND(sidebar_unreadable)
    QUORVEL_KIND(more_lines)
    QUORVEL_KIND(more_entries)
#undef QUORVEL_KIND
  }
  return "unknown";
}

// Texts count as absent when empty and the record number when 0, but the ids are tested for
// presence, so a port id of 0 is still written. "where" is written even when it ends up as an
// empty object.
nlohmann::ordered_json entry_json(const LoadEntry& entry) {
  const LoadPlace& where = entry.where;
  nlohmann::ordered_json place = nlohmann::ordered_json::object();
  if (!where.tab.empty()) place["tab"] = where.tab;
  switch (where.list) {
    case 'n': place["list"] = "nodes"; break;
    case 'c': place["list"] = "connections"; break;
    case 'm': place["list"] = "comments"; break;
    case 'v': place["list"] = "variables"; break;
    case 't': place["list"] = "tabs"; break;
    case 'p': place["list"] = "project"; break;
    // A letter of no known list, such as the 0 that answer_entries sets, leaves "list" out.
    default: break;
  }
  if (where.record > 0) place["record"] = where.record;
  if (where.node_id) place["node_id"] = *where.node_id;
  if (!where.node_name.empty()) place["name"] = where.node_name;
  if (!where.port.empty()) place["port"] = where.port;
  if (!where.member.empty()) place["member"] = where.member;
  if (!where.loaded_as.empty()) place["loaded_as"] = where.loaded_as;
  if (where.port_id) place["port_id"] = *where.port_id;
  if (where.saved_port_id) place["saved_port_id"] = *where.saved_port_id;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = kind_name(entry.kind);
  out["where"] = std::move(place);
  out["what"] = entry.what;
  return out;
}

// The array can be one longer than the bound: 1000 entries go out as they are, while 2500 give the
// first 1000 and a closing entry whose `what` is "1500".
nlohmann::ordered_json answer_entries(const std::vector<LoadEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const size_t told = std::min(entries.size(), MAX_ANSWER_ENTRIES);
  for (size_t i = 0; i < told; ++i) out.push_back(entry_json(entries[i]));
  if (entries.size() > told) {
    LoadEntry rest{LoadEntryKind::more_entries, LoadPlace{}, std::to_string(entries.size() - told)};
    // A fresh LoadPlace starts with list 'n', which would label the closing entry as being about
    // nodes, though it counts entries of whatever list.
    rest.where.list = 0;
    out.push_back(entry_json(rest));
  }
  return out;
}

}  // namespace quorvel
