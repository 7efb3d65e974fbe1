/*
 * Builds the table of tool definitions, finds entries in it and checks tables of the same form.
 * Small helpers produce the JSON: one describes a single argument, another wraps a tool's
 * arguments into an object schema, and the table is a list of such calls evaluated once during
 * static initialisation. The checker accepts any table, defaulting to the built one, and collects
 * its findings as text instead of stopping at the first.
 */
#include "ai/tools.h"

#include <set>

namespace quorvel::ai {

namespace {

// The schema of one argument. An array also gets an "items" entry that declares its elements to be
// objects, which suits the nodes, connections and parameters lists of build_graph. An array of
// plain strings would need a different "items". The type is turned into a std::string because
// comparing two char pointers would compare addresses, not text.
ordered_json arg(const char* type, const char* description) {
  ordered_json schema = {{"type", type}, {"description", description}};
  if (std::string(type) == "array") schema["items"] = {{"type", "object"}};
  return schema;
}

std::vector<ordered_json> build_tools() {
  // Connecting and disconnecting take the same four arguments and share one required list. Only
  // the descriptions differ: the connect form also names the execution ports main_exit and
  // main_entry.
  const ordered_json port_pair_connect = {
      {"src_node_id", arg("integer", "Source node ID")},
      {"src_port_name", arg("string", "Source port name (or 'main_exit')")},
      {"dst_node_id", arg("integer", "Destination node ID")},
      {"dst_port_name", arg("string", "Destination port name (or 'main_entry')")}};
  const ordered_json port_pair_disconnect = {
      {"src_node_id", arg("integer", "Source node ID")},
      {"src_port_name", arg("string", "Source port name")},
      {"dst_node_id", arg("integer", "Destination node ID")},
      {"dst_port_name", arg("string", "Destination port name")}};
  const std::vector<std::string> port_pair = {"src_node_id", "src_port_name", "dst_node_id", "dst_port_name"};
  // In each call the third argument maps argument names to schemas and the fourth lists those the
  // model must supply. An argument left out of the fourth is optional and should say so by its
  // description or its nature: interact_field does not require "value", because a button click has
  // none, and search_nodes requires nothing, so its filters can be used in any combination.
  // ordered_json keeps insertion order, so arguments are written out in the order given here. A
  // new tool also has to keep its name unique and its types within ACCEPTED_TYPES.
  return {
      _tool("clear_workspace", "Clear all nodes, connections, and variables. Creates a fresh workspace with a new tab."),
      _tool("get_workspace_state", "Get complete workspace state: all tabs, nodes on current tab, and all variables."),
      _tool("save_project", "Save the current project to a .qvl file.",
            {{"path", arg("string", "Absolute file path to save to")}}, {"path"}),
      _tool("load_project", "Load a project from a .qvl file.",
            {{"path", arg("string", "Absolute file path to load from")}}, {"path"}),
      _tool("search_nodes",
            "Search available node types by keyword, category, or port compatibility. Returns type IDs, names, "
            "descriptions, port specs.",
            {{"query", arg("string", "Free-text search (name, type, description)")},
             {"category", arg("string", "Filter by category (e.g. 'Maths', 'Arduino')")},
             {"port_type", arg("string", "Filter nodes that have ports of this type")},
             {"role", arg("string", "Filter by role: source, sink, control, visualization")}}),
      _tool("get_node_info",
            "Get full metadata for a placed node: parameters (with authorized_values, types, editability), outputs, "
            "fields (with dropdown options), connections, position, and actual rendered size.",
            {{"node_id", arg("integer", "ID of the placed node")}}, {"node_id"}),
      _tool("list_canvas_nodes",
            "List all nodes currently on the active canvas with basic info (ID, name, type, position, size)."),
      _tool("place_node", "Place a new node on the canvas. Returns full node info including actual rendered size.",
            {{"node_type", arg("string", "Node type ID (e.g. 'default.debug.log')")},
             {"x", arg("number", "X position on canvas")},
             {"y", arg("number", "Y position on canvas")}},
            {"node_type", "x", "y"}),
      _tool("delete_node", "Remove a node and all its connections from the canvas.",
            {{"node_id", arg("integer", "ID of the node to delete")}}, {"node_id"}),
      _tool("move_node", "Move a node to a new position.",
            {{"node_id", arg("integer", "ID of the node to move")},
             {"x", arg("number", "New X position")},
             {"y", arg("number", "New Y position")}},
            {"node_id", "x", "y"}),
      _tool("set_parameter",
            "Set a parameter value on a node. Use get_node_info first to see available parameters and their "
            "authorized_values.",
            {{"node_id", arg("integer", "ID of the target node")},
             {"param_name", arg("string", "Parameter name (case-sensitive)")},
             {"value", arg("string", "Value to set (will be coerced to the parameter type)")}},
            {"node_id", "param_name", "value"}),
      _tool("interact_field",
            "Interact with a UI field on a node: click a button (triggers dynamic port creation), set a dropdown, "
            "etc. Returns updated node info showing any dynamic changes.",
            {{"node_id", arg("integer", "ID of the target node")},
             {"field_name", arg("string", "Field name (case-sensitive)")},
             {"value", arg("string", "Value to set (omit for button clicks)")}},
            {"node_id", "field_name"}),
      _tool("connect_ports",
            "Connect two ports. Execution: main_exit \u2192 main_entry. Data: output \u2192 parameter. Type must be "
            "compatible.",
            port_pair_connect, port_pair),
      _tool("disconnect_ports", "Remove a connection between two ports.", port_pair_disconnect, port_pair),
      _tool("list_variables", "List all sidebar variables with their name, type, structure, and current value."),
      _tool("create_variable",
            "Create a new variable and place a GET or SET node. Use GET nodes to read values, SET nodes to write "
            "values.",
            {{"name", arg("string", "Variable name")},
             {"var_type", arg("string", "Type: int, float, string, bool, handle, etc.")},
             {"data_structure", arg("string", "Structure: single or array")},
             {"default_value", arg("string", "Initial value (optional)")},
             {"is_get", arg("boolean", "True for GET node, False for SET node")},
             {"x", arg("number", "X position for the node")},
             {"y", arg("number", "Y position for the node")}},
            {"name", "var_type"}),
      _tool("delete_variable", "Delete a variable and all its GET/SET nodes across all tabs.",
            {{"name", arg("string", "Variable name to delete")}}, {"name"}),
      _tool("place_variable_node", "Place an additional GET or SET node for an existing variable.",
            {{"var_name", arg("string", "Name of the existing variable")},
             {"is_get", arg("boolean", "True for GET, False for SET")},
             {"x", arg("number", "X position")},
             {"y", arg("number", "Y position")}},
            {"var_name", "is_get", "x", "y"}),
      _tool("list_tabs", "List all tabs with their name, node count, and active status."),
      _tool("create_tab", "Create a new tab and switch to it.", {{"name", arg("string", "Tab name")}}, {"name"}),
      _tool("switch_tab", "Switch to a tab by name or index.",
            {{"name_or_index", arg("string", "Tab name or index (as string)")}}, {"name_or_index"}),
      _tool("rename_tab", "Rename a tab.",
            {{"index", arg("integer", "Tab index")}, {"new_name", arg("string", "New tab name")}},
            {"index", "new_name"}),
      _tool("close_tab", "Close a tab by index.", {{"index", arg("integer", "Tab index to close")}}, {"index"}),
      _tool("compile_graph",
            "Compile the current graph. Must be called before execute_graph. Returns success/failure with error "
            "details."),
      _tool("execute_graph", "Execute the compiled graph. Returns stdout and stderr output. Must call compile_graph first."),
      _tool("compile_and_run", "Compile then execute in one call. Convenience wrapper."),
      _tool("build_graph",
            "Build an entire graph atomically from a JSON spec. This is the preferred way to create complex graphs. "
            "Rolls back on failure. Always include begin node: {\"local_name\": \"begin\", \"type\": "
            "\"default.mandatory.begin\", \"x\": 0, \"y\": 0}.",
            {{"nodes", arg("array", "Node definitions: [{local_name, type, x, y}, ...]")},
             {"connections", arg("array", "Connections: [{src, src_port, dst, dst_port}, ...]")},
             {"parameters", arg("array", "Parameter values: [{node, param, value}, ...]")},
             {"pre_existing_nodes",
              arg("object", "Map of local_name \u2192 node_id for variable nodes placed before build_graph")}},
            {"nodes"}),
      _tool("validate_graph",
            "Validate the graph without compiling. Checks for unconnected required parameters, orphaned nodes, etc. "
            "Returns errors and warnings."),
  };
}

// The type names validate_schema lets an argument have. A type used in arg() above but absent from
// this list would be reported as invalid, so both have to be extended together.
const char* const ACCEPTED_TYPES[] = {"string", "integer", "number", "boolean", "array", "object"};

}  // namespace

// A null `properties` becomes an empty object, so a tool without arguments still carries a
// complete schema: list_tabs gets {"type": "object", "properties": {}}. "required" is left out
// when empty instead of being written as an empty list.
ordered_json _tool(const std::string& name, const std::string& description, const ordered_json& properties,
                   const std::vector<std::string>& required) {
  ordered_json schema = {{"type", "object"},
                         {"properties", properties.is_null() ? ordered_json::object() : properties}};
  if (!required.empty()) schema["required"] = required;
  return {{"name", name}, {"description", description}, {"parameters", schema}};
}

// Filled by dynamic initialisation before main() uses it. The order of such initialisers across
// source files is not fixed, so a static object in another file must not read TOOLS while it is
// being constructed.
const std::vector<ordered_json> TOOLS = build_tools();

// Compares case-sensitively, entry by entry. The pointer refers into TOOLS, which is const and
// never reallocates, so it stays valid while the program runs and the caller must not delete it.
const ordered_json* get_tool_by_name(const std::string& name) {
  for (const auto& tool : TOOLS)
    if (tool.at("name") == name) return &tool;
  return nullptr;
}

// Works through the tools in order and goes on after an error, so one call can report several
// problems of one tool. The checks go from the outside in, and a level that is missing ends the
// checks that depend on it. The table itself is only read.
std::vector<std::string> validate_schema(const std::vector<ordered_json>& tools) {
  std::vector<std::string> errors;
  std::set<std::string> seen;
  // Gives a string without its quotes and any other value as JSON text, so a message can be formed
  // whatever type the value has.
  auto text = [](const ordered_json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); };
  for (size_t index = 0; index < tools.size(); ++index) {
    const ordered_json& tool = tools[index];
    // Later messages quote the tool's name, so an entry without one is reported by its zero-based
    // index and skipped.
    if (!tool.is_object() || !tool.contains("name")) {
      errors.push_back("Tool at index " + std::to_string(index) + " missing 'name'");
      continue;
    }
    const std::string name = text(tool.at("name"));
    // insert() reports false for a name already seen. The first use is no error and each repeat is
    // one: a name used three times gives two messages.
    if (!seen.insert(name).second) errors.push_back("Duplicate tool name: " + name);
    if (!tool.contains("description")) errors.push_back("Tool '" + name + "' missing 'description'");
    if (!tool.contains("parameters")) {
      errors.push_back("Tool '" + name + "' missing 'parameters'");
      continue;
    }
    const ordered_json& parameters = tool.at("parameters");
    const bool is_map = parameters.is_object();
    // is_map is tested first because value() throws on anything but an object. A missing "type"
    // falls back to null, which differs from "object" and so gives the same message as a wrong
    // one.
    if (!is_map || parameters.value("type", ordered_json()) != "object")
      errors.push_back("Tool '" + name + "' parameters.type must be 'object'");
    // Protects the loop below: contains() and at() are reached only for an object, and the loop
    // runs only over properties that are themselves an object.
    if (!is_map || !parameters.contains("properties") || !parameters.at("properties").is_object()) continue;
    for (const auto& [argument, schema] : parameters.at("properties").items()) {
      const std::string where = "Tool '" + name + "'." + argument;
      if (!schema.is_object() || !schema.contains("type")) {
        errors.push_back(where + " missing 'type'");
      } else {
        const ordered_json& type = schema.at("type");
        bool accepted = false;
        // A JSON value equals a known name only if it is a string with that text. For an argument
        // "count" of tool "t", the type "int" gives "Tool 't'.count has invalid type: int", and a
        // list such as ["string", "null"] is refused as well.
        for (const char* known : ACCEPTED_TYPES) accepted = accepted || type == known;
        if (!accepted) errors.push_back(where + " has invalid type: " + (type.is_null() ? "null" : text(type)));
      }
      // Tested apart from the type, so an argument whose schema is not an object gets both
      // messages, first for 'type' and then for 'description'.
      if (!schema.is_object() || !schema.contains("description")) errors.push_back(where + " missing 'description'");
    }
  }
  return errors;
}

}  // namespace quorvel::ai
