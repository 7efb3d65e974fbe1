#pragma once
// One thing a load of a tab's records names: what kind of thing happened,
// where (the tab, the list, the record, the node), and the detail. The
// report's sentence is made of it by worded(), the one place a line about
// a tab's records is phrased, so that the window, the test interface and the
// model-context tools show the same text.

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/node_id.h"

namespace quorvel {

enum class LoadEntryKind {
  // A record kept in the file as it was, unread (`what`: why).
  unreadable_record,
  // A loaded node's place moved from what its record holds (`what`: how).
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
  // node's record now (`what`: which port, and as what).
  kept_wire_renumbered,
  // A wire that follows a port the record numbered otherwise (`what`: the
  // port, its number then and now).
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
};

// Where an entry points: the tab (as the report shows its name), the list
// ('n'ode, 'c'onnection, 'm' comment), the record's number from 1, and the
// node built from it where there is one, with the port it is about.
struct LoadPlace {
  std::string tab;
  char list = 'n';
  size_t record = 0;
  std::optional<NodeId> node_id;
  std::string node_name;  // as the report shows it
  std::string port;       // input_copies: the input's name
};

struct LoadEntry {
  LoadEntryKind kind;
  LoadPlace where;
  std::string what;
};

// The report's sentence of `entry`.
std::string worded(const LoadEntry& entry);
// "the node records of tab '<tab>'" and its like: the kind of line of
// `list` in `tab` that the report bounds.
std::string records_of_tab(char list, const std::string& tab);

}  // namespace quorvel
