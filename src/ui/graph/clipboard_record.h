#pragma once
// The clipboard record: the JSON text copy puts on the system clipboard so a
// paste (on any canvas of this or another running instance) can rebuild it.
// Two forms share the clipboard as plain text:
//   node form:      {"app": "Harvolinde", "version": 1, "nodes": [...], "connections": [...],
//                    "variables": [...]}  (the variables of its GET/SET nodes; only when there are)
//   variables form: {"app": "Harvolinde", "type": "variables", "version": 1, "variables": [...]}
// Written on one line, ", " and ": " as separators, keys in that order,
// non-ASCII as \uXXXX. Each reader takes its own form and ignores any other
// text; a record of its form that is malformed is refused as a whole with a
// text saying what is wrong, before anything is built from it.
//
// Headless: no clipboard access here, only text in and out.

#include <QPointF>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "foundation/node_id.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

inline constexpr const char* CLIPBOARD_APP = "Harvolinde";

// ---- node form --------------------------------------------------------------

struct ClipboardNode {
  ordered_json node_json;  // the node's definition with its current values
  double offset_x = 0;     // from the smallest x of the copied nodes
  double offset_y = 0;
  NodeId original_id = 0;     // id on the source canvas; wires name nodes by it
  bool is_variable_node = false;
};

struct ClipboardWire {
  NodeId source_node_id = 0;
  int source_port_id = 0;
  NodeId target_node_id = 0;
  int target_port_id = 0;
  std::vector<QPointF> connection_points;  // same origin as the node offsets
};

struct NodeClipboardRecord {
  std::vector<ClipboardNode> nodes;
  std::vector<ClipboardWire> connections;
  // The variable record (as the sidebar writes it) of each variable the
  // copied GET and SET nodes name, once each: a paste into a project
  // without them creates them.
  std::vector<ordered_json> variables;
};

ordered_json node_clipboard_json(const NodeClipboardRecord& record);
std::string write_node_clipboard(const NodeClipboardRecord& record);

// What a variable node record stands for: GET when node_json's "type" is
// that of a GET node (else SET), and the name, type and data structure of its first
// output (GET) or first parameter (SET).
struct ClipboardVariableNode {
  bool is_get = false;
  std::string var_name;
  std::string var_type;
  std::string var_structure;
  // A SET node's value: its input's "default" (null: none).
  ordered_json default_value;
};

enum class ClipboardStatus {
  NotARecord,  // empty, not JSON, not an object, not ours, or another form
  Malformed,   // our form, but an entry cannot be used (see `error`)
  Ok,
};

struct ClipboardVariable {
  std::string var_name;              // default ""
  std::string var_type_str = "int";  // default "int"
  std::string data_structure = "single";
  ordered_json value;                // null when absent
  std::string description;
};

struct NodeClipboardRead {
  ClipboardStatus status = ClipboardStatus::NotARecord;
  NodeClipboardRecord record;
  // Parallel to record.nodes: filled for the entries with is_variable_node.
  std::vector<ClipboardVariableNode> variable_nodes;
  // The record's "variables" as read (none in a record of an older copy).
  std::vector<ClipboardVariable> variables;
  std::string error;
};

// Not a record: empty text, no JSON, no object, "app" absent or other, or
// "nodes" absent or empty ("connections" absent: none). Malformed: "nodes"
// or "connections" not a list; a node entry without an object node_json,
// numeric offset_x/offset_y or integral original_id, or a variable node
// entry without its port element's text name, type and data_structure; a
// wire entry without its four integral ids, or bend points that are not
// {x, y} numbers; "variables" not a list, or an entry not an object or with
// a name, type or structure that is not a text. "version" is
// not read.
NodeClipboardRead read_node_clipboard(const std::string& text);
ClipboardVariableNode read_variable_node(const ordered_json& node_json);  // throws std::invalid_argument

// ---- variables form -----------------------------------------------------------

// `variables`: the rows' records as the sidebar writes them (var_name,
// var_type_str, data_structure, value, selected, unique_id, is_readonly,
// description), kept as given.
ordered_json variables_clipboard_json(const std::vector<ordered_json>& variables);
std::string write_variables_clipboard(const std::vector<ordered_json>& variables);

struct VariablesClipboardRead {
  ClipboardStatus status = ClipboardStatus::NotARecord;
  std::vector<ClipboardVariable> variables;
  std::string error;
};

// Not a record: empty, no JSON, no object, "app" not ours, "type" not
// "variables", "variables" absent or empty. Malformed: "variables" not a
// list, an entry not an object, or a name, type or structure that is not a
// text.
VariablesClipboardRead read_variables_clipboard(const std::string& text);

}  // namespace quorvel::ui
