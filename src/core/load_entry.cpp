#include "core/load_entry.h"

namespace quorvel {

namespace {

const char* record_label(char list) {
  return list == 'n' ? "Node record" : list == 'c' ? "Connection record" : "Comment record";
}

// "Node record 3 of tab 'Main'", and its like.
std::string record_place(const LoadPlace& where) {
  return std::string(record_label(where.list)) + " " + std::to_string(where.record) + " of tab '" + where.tab + "'";
}

// "Node 'Print' (4) of tab 'Main', record 3": a loaded node's record.
std::string node_place(const LoadPlace& where) {
  return "Node '" + where.node_name + "' (" + std::to_string(where.node_id.value_or(0)) + ") of tab '" + where.tab +
         "', record " + std::to_string(where.record);
}

const std::string KEPT = "it is kept in the file as it was";

}  // namespace

std::string records_of_tab(char list, const std::string& tab) {
  const char* what = list == 'n' ? "node" : list == 'c' ? "connection" : "comment";
  return std::string("the ") + what + " records of tab '" + tab + "'";
}

std::string worded(const LoadEntry& entry) {
  const LoadPlace& where = entry.where;
  const std::string& what = entry.what;
  switch (entry.kind) {
    case LoadEntryKind::unreadable_record:
      return record_place(where) + " could not be " + (where.list == 'n' ? "loaded" : "read") + " (" + what + "); " +
             KEPT;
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
      return record_place(where) + " is saved otherwise than the file has it: " + what;
  }
  return what;
}

}  // namespace quorvel
