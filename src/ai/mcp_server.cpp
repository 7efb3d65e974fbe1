#include "ai/mcp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_bounds.h"
#include "foundation/json_dump.h"
#include "foundation/json_reader.h"
#include "foundation/node_id.h"
#include "foundation/constants.h"
#include "services/kept_run_output.h"
#include "services/outside_paths.h"
#include "ai/graph_api.h"

namespace quorvel::ai {
namespace {

[[noreturn]] void invalid(const std::string& message) { throw McpCallError{INVALID_PARAMS, "Invalid params: " + message}; }
[[noreturn]] void bad_argument(const std::string& message) { throw ToolArgumentError{"Invalid arguments: " + message}; }

// What a parameter takes; its input-schema type follows from it.
enum class Kind { Text, Integer, NodeId, Number, Any, Object };

struct Param {
  const char* name;
  Kind kind;
  bool required = true;
  ordered_json fallback = nullptr;  // the default of an optional parameter
};

using Args = ordered_json;

struct Tool {
  const char* name;
  const char* description;
  std::vector<Param> params;
  const char* operation;
  // The operation's named arguments, from the tool's checked arguments
  // (defaults filled in).
  std::function<ordered_json(const Args&)> map;
};

// Passes the listed parameters under their own names.
std::function<ordered_json(const Args&)> same(std::vector<const char*> names) {
  return [names](const Args& a) {
    ordered_json out = ordered_json::object();
    for (const char* name : names) out[name] = a.at(name);
    return out;
  };
}

ordered_json port_pair(const Args& a) {
  return {{"src_node_id", a.at("from_node_id")},
          {"src_port_name", a.at("from_port_name")},
          {"dst_node_id", a.at("to_node_id")},
          {"dst_port_name", a.at("to_port_name")}};
}

const std::vector<Param> kPortPair = {{"from_node_id", Kind::NodeId},
                                      {"from_port_name", Kind::Text},
                                      {"to_node_id", Kind::NodeId},
                                      {"to_port_name", Kind::Text}};

const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {"clear_workspace", "Clear all nodes, connections, and variables.", {}, "clear_workspace", same({})},
      {"get_workspace_state", "Get current workspace state.", {}, "get_workspace_state", same({})},
      {"search_nodes",
       "Search available node types.",
       {{"query", Kind::Text, false, ""},
        {"category", Kind::Text, false, ""},
        {"port_type", Kind::Text, false, ""},
        {"role", Kind::Text, false, ""}},
       "search_nodes",
       same({"query", "category", "port_type", "role"})},
      {"get_node_info", "Get detailed info about a canvas node.", {{"node_id", Kind::NodeId}}, "get_node_info",
       same({"node_id"})},
      {"list_canvas_nodes", "List all nodes on the canvas.", {}, "list_canvas_nodes", same({})},
      {"place_node",
       "Place a node on the canvas.",
       {{"node_type", Kind::Text}, {"x", Kind::Number}, {"y", Kind::Number}},
       "place_node",
       same({"node_type", "x", "y"})},
      {"delete_node", "Delete a node from the canvas.", {{"node_id", Kind::NodeId}}, "delete_node",
       same({"node_id"})},
      {"move_node",
       "Move a node to new coordinates.",
       {{"node_id", Kind::NodeId}, {"x", Kind::Number}, {"y", Kind::Number}},
       "move_node",
       same({"node_id", "x", "y"})},
      {"set_parameter",
       "Set a parameter value on a node.",
       {{"node_id", Kind::NodeId}, {"parameter_name", Kind::Text}, {"value", Kind::Any}},
       "set_parameter",
       [](const Args& a) {
         return ordered_json{
             {"node_id", a.at("node_id")}, {"param_name", a.at("parameter_name")}, {"value", a.at("value")}};
       }},
      {"interact_field",
       "Interact with a field (trigger button, toggle, etc.).",
       {{"node_id", Kind::NodeId}, {"field_name", Kind::Text}},
       "interact_field",
       same({"node_id", "field_name"})},
      {"connect_ports", "Connect two ports.", kPortPair, "connect_ports", port_pair},
      {"disconnect_ports", "Disconnect two ports.", kPortPair, "disconnect_ports", port_pair},
      {"list_variables", "List all workspace variables.", {}, "list_variables", same({})},
      {"create_variable",
       "Create a new variable.",
       {{"name", Kind::Text}, {"var_type", Kind::Text, false, "int"}},
       "create_variable",
       same({"name", "var_type"})},
      {"delete_variable", "Delete a variable.", {{"name", Kind::Text}}, "delete_variable", same({"name"})},
      {"place_variable_node",
       "Place a GET or SET variable node.",
       {{"variable_name", Kind::Text}, {"mode", Kind::Text}, {"x", Kind::Number}, {"y", Kind::Number}},
       "place_variable_node",
       [](const Args& a) {
         const std::string mode = a.at("mode").get<std::string>();
         if (mode != "GET" && mode != "SET") bad_argument("'mode' must be \"GET\" or \"SET\", not \"" + mode + "\"");
         return ordered_json{
             {"var_name", a.at("variable_name")}, {"is_get", mode == "GET"}, {"x", a.at("x")}, {"y", a.at("y")}};
       }},
      {"list_tabs", "List all tabs.", {}, "list_tabs", same({})},
      {"create_tab", "Create a new tab.", {{"name", Kind::Text, false, ""}}, "create_tab", same({"name"})},
      {"switch_tab",
       "Switch to a tab by index.",
       {{"index", Kind::Integer}},
       "switch_tab",
       [](const Args& a) { return ordered_json{{"name_or_index", a.at("index")}}; }},
      {"rename_tab",
       "Rename a tab.",
       {{"index", Kind::Integer}, {"name", Kind::Text}},
       "rename_tab",
       [](const Args& a) { return ordered_json{{"index", a.at("index")}, {"new_name", a.at("name")}}; }},
      {"close_tab", "Close a tab.", {{"index", Kind::Integer}}, "close_tab", same({"index"})},
      // Which tab a run starts at is not the current one: agents that build
      // into one tab and run another are told so here and in the answer.
      {"compile_graph",
       "Compile every tab of the workspace. A run starts at the tab named \"Main\", or at the first tab when "
       "none is named so, whichever tab is current.",
       {}, "compile_graph", same({})},
      {"execute_graph",
       "Run the compiled graph (compiled again first if it changed since), starting at the tab named \"Main\", "
       "or at the first tab when none is named so, whichever tab is current; the answer's 'tab' names it.",
       {}, "execute_graph", same({})},
      {"compile_and_run",
       "Compile every tab and run the graph, starting at the tab named \"Main\", or at the first tab when none "
       "is named so, whichever tab is current; the answer's 'tab' names it.",
       {}, "compile_and_run", same({})},
      {"build_graph", "Build an entire graph from a JSON description.", {{"spec", Kind::Object}}, "build_graph",
       same({"spec"})},
      {"validate_graph",
       "Check every tab of the workspace for the errors a compile would report; 'statistics' counts the nodes "
       "of the current tab.",
       {}, "validate_graph", same({})},
      // An outside agent writes and reads project files only, and only where
      // agent_project_path allows: any other path could overwrite a file of
      // the user with a project document, or show what another file holds.
      {"save_project", "Save the project to a file.", {{"path", Kind::Text}}, "save_project", same({"path"})},
      {"load_project", "Load a project from a file.", {{"path", Kind::Text}}, "load_project", same({"path"})},
  };
  return table;
}

const Tool* find_tool(const std::string& name) {
  for (const auto& tool : tools())
    if (name == tool.name) return &tool;
  return nullptr;
}

bool is_whole(const ordered_json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  const double number = v.get<double>();
  return std::isfinite(number) && number == std::trunc(number);
}

// The value checked against its parameter, as the operation takes it.
ordered_json checked(const Param& param, const ordered_json& v) {
  const std::string name = std::string("'") + param.name + "'";
  switch (param.kind) {
    case Kind::Text:
      if (!v.is_string()) bad_argument(name + " must be a string");
      return v;
    case Kind::Integer:
      if (!is_whole(v)) bad_argument(name + " must be an integer");
      if (v.get<double>() > INT_MAX || v.get<double>() < INT_MIN) bad_argument(name + " is out of range");
      return static_cast<std::int64_t>(v.get<double>());
    case Kind::NodeId:
      if (const auto id = node_id_from_json(v)) return *id;
      bad_argument(name + " must be a node id (an integer from 0 to " + std::to_string(MAX_NODE_ID) + ")");
    case Kind::Number:
      if (!v.is_number() || !std::isfinite(v.get<double>())) bad_argument(name + " must be a finite number");
      return v;
    case Kind::Object:
      if (!v.is_object()) bad_argument(name + " must be an object");
      return v;
    case Kind::Any:
      return v;
  }
  return v;
}

ordered_json schema_of(const Param& param) {
  ordered_json schema = ordered_json::object();
  switch (param.kind) {
    case Kind::Text: schema["type"] = "string"; break;
    case Kind::Integer:
    case Kind::NodeId: schema["type"] = "integer"; break;
    case Kind::Number: schema["type"] = "number"; break;
    case Kind::Object: schema["type"] = "object"; break;
    case Kind::Any: break;
  }
  if (!param.required) schema["default"] = param.fallback;
  return schema;
}

// An error's text quotes what it refused (a method, a tool name, a path):
// a long one goes out as an excerpt.
ordered_json error_message(const ordered_json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", bounded_error_text(message)}}}};
}

ordered_json result_message(const ordered_json& id, ordered_json result) {
  ordered_json message;
  reserve_members(message, 3);
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["result"] = std::move(result);
  return message;
}

bool succeeded(const ordered_json& result) { return result.is_object() && result.value("success", false) == true; }

// Every dump here is compact, with UTF-8 as it stands and bad bytes
// replaced.
std::size_t dumped_size(const ordered_json& value, bool nested = false) {
  return dumped_json_size(value, false, nested);
}

bool shows_bounded_error(const ordered_json& result) {
  return !succeeded(result) && result.is_object() && result.contains("error");
}

// The protocol's tool result around the text of a result dictionary: the
// text itself, or (see deferred_tool_result) the dictionary in its place.
ordered_json tool_result_of(ordered_json text, bool ok) {
  ordered_json item;
  reserve_members(item, 2);
  item["type"] = "text";
  item["text"] = std::move(text);
  ordered_json answer;
  reserve_members(answer, 2);
  answer["content"] = ordered_json::array();
  answer["content"].push_back(std::move(item));
  answer["isError"] = !ok;
  return answer;
}

// Whether a result dictionary tells of a success; a failure's error texts
// become excerpts, as errors do.
bool bound_for_answer(ordered_json& result) {
  const bool ok = succeeded(result);
  if (shows_bounded_error(result)) bound_error_texts(result["error"]);
  return ok;
}

// The protocol's tool result for a result dictionary of the graph interface.
ordered_json tool_result(ordered_json result) {
  const bool ok = bound_for_answer(result);
  std::string text = dumped_json(result);
  result = nullptr;  // its texts go before the answer is made around their dump
  return tool_result_of(std::move(text), ok);
}

// The same, with the dictionary itself where its text goes: the line is
// written with the text made in its place as it is written (write_line),
// so an answer of megabytes is never held as its text as well. Only this
// file makes or writes such an answer.
ordered_json deferred_tool_result(ordered_json result) {
  if (!result.is_object() && !result.is_array()) return tool_result(std::move(result));
  const bool ok = bound_for_answer(result);
  return tool_result_of(std::move(result), ok);
}

// Writes what it is given into `out` as a JSON string's text: a compact
// dump holds no control character and, its bad bytes replaced, only UTF-8,
// so only a quote or a backslash takes an escape.
class StringTextSink final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit StringTextSink(std::shared_ptr<JsonDumpSink> out) : out_(std::move(out)) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    std::size_t from = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (s[i] != '"' && s[i] != '\\') continue;
      out_->write_characters(s + from, i - from);
      out_->write_character('\\');
      from = i;
    }
    out_->write_characters(s + from, length - from);
  }

 private:
  std::shared_ptr<JsonDumpSink> out_;
};

// A message as its compact dump, with the text of a deferred tool result
// made where it stands; a batch is an array of messages.
void write_line(const ordered_json& message, const std::shared_ptr<JsonDumpSink>& out) {
  auto members = [&out](const ordered_json& object, const auto& value_of) {
    out->write_character('{');
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (!first) out->write_character(',');
      first = false;
      dump_json_into(ordered_json(it.key()), out);
      out->write_character(':');
      value_of(it.key(), it.value());
    }
    out->write_character('}');
  };
  auto plain = [&out](const std::string&, const ordered_json& value) { dump_json_into(value, out); };
  auto item = [&](const std::string& key, const ordered_json& value) {
    if (key != "text" || value.is_string()) return plain(key, value);
    out->write_character('"');
    dump_json_into(value, std::make_shared<StringTextSink>(out));
    out->write_character('"');
  };
  auto content = [&](const std::string& key, const ordered_json& value) {
    if (key != "content" || !value.is_array()) return plain(key, value);
    out->write_character('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out->write_character(',');
      if (value[i].is_object()) members(value[i], item);
      else dump_json_into(value[i], out);
    }
    out->write_character(']');
  };
  auto result = [&](const std::string& key, const ordered_json& value) {
    if (key != "result" || !value.is_object()) return plain(key, value);
    members(value, content);
  };
  if (message.is_array()) {
    out->write_character('[');
    for (std::size_t i = 0; i < message.size(); ++i) {
      if (i) out->write_character(',');
      write_line(message[i], out);
    }
    out->write_character(']');
  } else if (message.is_object() && message.contains("result")) {
    members(message, result);
  } else {
    dump_json_into(message, out);
  }
}

// The bytes a message takes on the line, its line end included.
std::size_t line_size(const ordered_json& message) {
  auto counter = std::make_shared<JsonDumpSink>();
  write_line(message, counter);
  return counter->bytes() + 1;
}

// The bytes the answer with `id` to a tool call whose dictionary is
// `result` takes on the line, without making it: the dictionary's text is
// counted where the answer holds it. `result` is as it was afterwards; of
// a failure only its error is copied, to count it as an excerpt.
std::size_t tool_answer_size(const ordered_json& id, ordered_json& result) {
  const bool ok = succeeded(result);
  const std::size_t frame = line_size(result_message(id, tool_result_of(std::string(), ok)));
  if (!shows_bounded_error(result)) return frame + dumped_size(result, true);
  ordered_json error = result["error"];
  bound_error_texts(error);
  std::swap(result["error"], error);
  const std::size_t text = dumped_size(result, true);
  std::swap(result["error"], error);
  return frame + text;
}

std::string too_big_text(std::size_t size, std::size_t budget) {
  return "the answer would hold " + std::to_string(size) + " bytes, more than the " + std::to_string(budget) +
         " an answer may carry here";
}

// A tool call refused before it ran, in the form of a failed operation.
ordered_json tool_failure(const std::string& error) {
  return tool_result({{"success", false}, {"error", error}});
}

// A request id is a string or an integer (JSON-RPC also allows null, which
// nobody can match an answer to); a longer one than any client makes would
// not fit in its answer.
bool is_valid_id(const ordered_json& id) {
  return (id.is_string() && id.get_ref<const std::string&>().size() <= McpServer::MAX_ID_BYTES) ||
         id.is_number_integer();
}

const std::string& invalid_id_text() {
  static const std::string text = "Invalid request: 'id' must be a string of at most " +
                                  std::to_string(McpServer::MAX_ID_BYTES) + " bytes or an integer";
  return text;
}

// What makes a line unreadable, in words that say which.
std::string unreadable_text(const nlohmann::json::exception& error) {
  std::string reason = error.what();
  // "[json.exception.parse_error.101] parse error at ...": the reason alone.
  if (reason.starts_with("[json.exception.")) reason.erase(0, reason.find(']') + 2);
  std::string at;
  if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
    at = " (at byte " + std::to_string(parse->byte) + ")";
  if (reason.find("nesting deeper than") != std::string::npos)
    return "Parse error: the message nests arrays and objects deeper than " + std::to_string(MAX_JSON_DEPTH) +
           " levels" + at;
  if (reason.find("surrogate U+") != std::string::npos)
    return "Parse error: a string holds a lone surrogate (a \\uD800-\\uDFFF escape without its other half), "
           "which is no character" + at;
  if (reason.find("ill-formed UTF-8") != std::string::npos)
    return "Parse error: a string holds bytes that are not UTF-8" + at;
  if (reason.find("number overflow") != std::string::npos)
    return "Parse error: a number is out of range, beyond what a 64-bit float holds (" + reason + ")";
  return "Parse error: the message is not JSON: " + reason;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool is_project_file_tool(const std::string& tool) { return tool == "save_project" || tool == "load_project"; }

// The tools that compile or run, for seconds or minutes.
bool starts_work(const std::string& tool) {
  return tool == "compile_graph" || tool == "execute_graph" || tool == "compile_and_run";
}

// Whether `path` lies below `folder` (both resolved).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() && in_path != path.end();
}

// The folders agents' project files may be in, resolved: the user's home
// (unless it is the root, which would allow everything) and each existing
// absolute folder of the setting mcp.project_folders.
std::vector<std::filesystem::path> agent_folders() {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  auto add = [&folders](const fs::path& folder) {
    std::error_code ec;
    if (!folder.is_absolute()) return;
    const fs::path resolved = fs::canonical(folder, ec);
    if (!ec && fs::is_directory(resolved, ec) && resolved != resolved.root_path()) folders.push_back(resolved);
  };
  add(fs::path(QDir::homePath().toStdString()));
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  if (!settings || !settings->is_object()) return folders;
  const auto section = settings->find("mcp");
  if (section == settings->end() || !section->is_object()) return folders;
  const auto listed = section->find("project_folders");
  if (listed == section->end() || !listed->is_array()) return folders;
  for (const auto& entry : *listed) {
    if (entry.is_string() && !control_character_error(entry.get<std::string>(), ""))
      add(fs::path(entry.get<std::string>()));
  }
  return folders;
}

}  // namespace

const std::vector<std::string>& McpServer::protocol_versions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05",
                                                    "2024-10-07"};
  return versions;
}

ordered_json McpServer::tools_list() {
  ordered_json list = ordered_json::array();
  for (const auto& tool : tools()) {
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    for (const auto& param : tool.params) {
      properties[param.name] = schema_of(param);
      if (param.required) required.push_back(param.name);
    }
    ordered_json schema = {{"type", "object"}, {"properties", properties}};
    if (!required.empty()) schema["required"] = required;
    schema["additionalProperties"] = false;
    list.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", schema}});
  }
  return {{"tools", list}};
}

std::pair<std::string, ordered_json> McpServer::graph_call(const std::string& name, const ordered_json& arguments) {
  const Tool* tool = find_tool(name);
  if (!tool) invalid("unknown tool '" + name + "'");
  if (!arguments.is_null() && !arguments.is_object()) invalid("'arguments' must be an object");
  Args args = ordered_json::object();
  if (arguments.is_object()) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      const Param* declared = nullptr;
      for (const auto& param : tool->params)
        if (it.key() == param.name) declared = &param;
      if (!declared) bad_argument("'" + it.key() + "' is not a parameter of " + name);
      args[it.key()] = checked(*declared, it.value());
    }
  }
  for (const auto& param : tool->params) {
    if (args.contains(param.name)) continue;
    if (param.required) bad_argument("'" + std::string(param.name) + "' is required");
    args[param.name] = param.fallback;
  }
  if (is_project_file_tool(name)) {
    const std::string& path = args.at("path").get_ref<const std::string&>();
    if (const auto error = control_character_error(path, "path")) bad_argument(*error);
    if (!path.ends_with(".qvl")) bad_argument("'path' must name a project file (ending in \".qvl\")");
  }
  return {tool->operation, tool->map(args)};
}

std::filesystem::path McpServer::agent_project_path(const std::string& text, bool saving) {
  namespace fs = std::filesystem;
  fs::path path;
  try {
    path = path_from_outside(text, "path");
  } catch (const std::invalid_argument& error) {
    bad_argument(error.what());
  }
  std::error_code ec;
  // Links and ".." resolved, the file itself included when it exists.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) bad_argument("'path' cannot be resolved: " + text + " (" + ec.message() + ")");
  const auto folders = agent_folders();
  auto holds_it = [&resolved](const fs::path& folder) { return lies_inside(resolved, folder); };
  if (std::none_of(folders.begin(), folders.end(), holds_it))
    bad_argument("'path' is outside the folders this server saves and loads in (the home folder and those "
                 "the setting mcp.project_folders lists): " + text);
  if (saving && !fs::is_directory(resolved.parent_path(), ec))
    bad_argument("'path' is in a folder that does not exist (the server creates no folders): " + text);
  return resolved;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The bytes a member name is kept to: enough for "id" however it is escaped.
constexpr std::size_t KEPT_NAME_BYTES = 64;
// An id of MAX_ID_BYTES may be written with every byte escaped.
constexpr std::size_t KEPT_ID_BYTES = McpServer::MAX_ID_BYTES * 6 + 2;

}  // namespace

void McpServer::IdScanner::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && !done_; ++i) {
    const char c = bytes[i];
    if (in_string_) {
      if (keep_ == Keep::nothing && !escaped_) {
        // The rest of a string nobody keeps, at the pace of a search.
        const std::size_t stop = bytes.find_first_of("\"\\", i);
        if (stop == std::string_view::npos) return;
        i = stop;
      }
      const char d = bytes[i];
      if (keep_ != Keep::nothing) {
        if (kept_.size() < (keep_ == Keep::name ? KEPT_NAME_BYTES : KEPT_ID_BYTES))
          kept_.push_back(d);
        else
          kept_whole_ = false;
      }
      if (escaped_) {
        escaped_ = false;
      } else if (d == '\\') {
        escaped_ = true;
      } else if (d == '"') {
        in_string_ = false;
        end_string();
      }
      continue;
    }
    if (in_bare_id_) {
      const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                         c == '+' || c == '.';
      if (token) {
        if (kept_.size() < KEPT_ID_BYTES)
          kept_.push_back(c);
        else
          kept_whole_ = false;
        continue;
      }
      end_id();
    }
    if (!started_) {
      if (is_blank(c)) continue;
      started_ = true;
      if (c != '{') {
        done_ = true;  // not an object: no id to find
        return;
      }
      depth_ = 1;
      want_name_ = true;
      continue;
    }
    if (is_blank(c)) continue;
    if (depth_ == 1 && want_value_) begin_value(c);
    switch (c) {
      case '"':
        in_string_ = true;
        if (depth_ == 1 && want_name_) {
          keep_ = Keep::name;
          kept_ = "\"";
          kept_whole_ = true;
        }
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        if (--depth_ == 0) done_ = true;
        break;
      case ':':
        if (depth_ == 1) {
          want_name_ = false;
          want_value_ = true;
        }
        break;
      case ',':
        if (depth_ == 1) {
          want_name_ = true;
          want_value_ = false;
          id_member_ = false;
        }
        break;
      default:
        break;
    }
  }
}

void McpServer::IdScanner::begin_value(char c) {
  want_value_ = false;
  if (!id_member_) return;
  // A later "id" member takes the place of an earlier one, as reading does.
  id_.reset();
  if (c == '"') {
    keep_ = Keep::id;
    kept_.clear();  // the quote is kept with the string's bytes
    kept_whole_ = true;
  } else if (c != '{' && c != '[') {
    in_bare_id_ = true;
    kept_.assign(1, c);
    kept_whole_ = true;
  } else {
    id_member_ = false;  // an object or array is no id
  }
}

void McpServer::IdScanner::end_string() {
  const Keep kept = keep_;
  keep_ = Keep::nothing;
  if (kept == Keep::name) {
    std::optional<ordered_json> name;
    if (kept_whole_) name = try_parse_ordered_json(kept_);
    id_member_ = name && *name == "id";
  } else if (kept == Keep::id) {
    kept_.insert(kept_.begin(), '"');
    end_id();
  }
}

void McpServer::IdScanner::end_id() {
  in_bare_id_ = false;
  id_member_ = false;
  if (!kept_whole_) return;
  std::optional<ordered_json> id = try_parse_ordered_json(kept_);
  if (id && is_valid_id(*id)) id_ = std::move(id);
  kept_.clear();
}

std::optional<ordered_json> McpServer::IdScanner::id() {
  if (in_bare_id_) end_id();  // a number at the very end of the input
  return id_;
}

std::optional<ordered_json> McpServer::id_of(std::string_view line) {
  IdScanner scanner;
  scanner.feed(line);
  return scanner.id();
}

McpServer::McpServer(int in_fd, int out_fd, std::function<void()> on_end)
    : in_fd_(in_fd), out_fd_(out_fd), on_end_(std::move(on_end)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("the model-context server could not make a pipe");
}

McpServer::~McpServer() {
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  }
  if (reader_.joinable()) reader_.join();
  calls_.clear();
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void McpServer::start() {
  // Standard output is standard error by now: the protocol has its own.
  diagnostic() << "[MCP] Serving the graph interface on standard input and output";
  reader_ = std::thread([this] { read_loop(); });
}

void McpServer::serve(ui::GraphAPI& api) {
  api_ = &api;
  calls_.open();
}

void McpServer::write_message(const ordered_json& message) {
  const std::size_t size = line_size(message);
  // The last guard: every answer is fitted where it is made, and none that
  // slipped through may end the client's session.
  if (size > MAX_ANSWER_BYTES) {
    const ordered_json id = message.is_object() && message.contains("id") ? message["id"] : ordered_json(nullptr);
    return write_message(error_message(id, INTERNAL_ERROR, "Internal error: " + too_big_text(size, MAX_ANSWER_BYTES)));
  }
  std::lock_guard lock(write_mutex_);
  if (output_closed_) return;
  // Written as it is made: an answer of megabytes is never held a second
  // time as its text.
  bool written = true;
  {
    auto sink = std::make_shared<JsonDumpSink>(false, [this, &written](const char* data, std::size_t bytes) {
      written = written && write_all(out_fd_, data, bytes);
    });
    write_line(message, sink);
    sink->write_character('\n');
  }
  if (!written) {
    output_closed_ = true;
    diagnostic_error() << "[MCP] The client no longer reads the answers";
  }
}

bool McpServer::has_batches(const std::string& version) { return version == "2025-03-26"; }

struct McpServer::PendingCall {
  // Under pending_mutex_.
  bool cancelled = false;
  bool running = false;
  // UI thread only: the compile or run the call waits for, if any.
  std::shared_ptr<ui::OperationWait> wait;
};

std::optional<ordered_json> McpServer::handle_line(std::string_view line) {
  ordered_json parsed;
  try {
    parsed = parse_ordered_json(line);
  } catch (const nlohmann::json::exception& error) {
    // Answered with its id wherever it can be read, so the client's call
    // ends now rather than at its time-out.
    const std::optional<ordered_json> id = id_of(line);
    return error_message(id ? *id : ordered_json(nullptr), PARSE_ERROR, unreadable_text(error));
  }
  if (parsed.is_array()) return handle_batch(parsed);
  return handle_message(parsed, [this](std::optional<ordered_json> answer) {
    if (answer) write_message(*answer);
  });
}

std::optional<ordered_json> McpServer::handle_batch(const ordered_json& batch) {
  if (!has_batches(version_))
    return error_message(nullptr, INVALID_REQUEST,
                         version_.empty() ? std::string("Invalid request: batches are part of protocol version "
                                                        "2025-03-26 only, and no version is agreed yet")
                                          : "Invalid request: batches are not part of protocol version " + version_);
  if (batch.empty()) return error_message(nullptr, INVALID_REQUEST, "Invalid request: a batch holds at least one message");
  if (batch.size() > MAX_BATCH_MESSAGES)
    return error_message(nullptr, INVALID_REQUEST,
                         "Invalid request: a batch may hold at most " + std::to_string(MAX_BATCH_MESSAGES) +
                             " messages; this one holds " + std::to_string(batch.size()) +
                             ", and none of them was carried out");
  // The answers share one message: each member's holds its share of it.
  const std::size_t budget = (MAX_ANSWER_BYTES - 2) / batch.size() - 1;
  // The answers in the members' order, sent together once the last tool
  // call among them has answered; members without an answer leave no slot.
  struct Collected {
    std::mutex mutex;
    std::vector<std::optional<ordered_json>> slots;
    std::size_t open = 1;  // the loop below holds one until it is done
  };
  auto collected = std::make_shared<Collected>();
  collected->slots.resize(batch.size());
  auto finish_one = [this, collected] {
    ordered_json answers = ordered_json::array();
    {
      std::lock_guard lock(collected->mutex);
      if (--collected->open > 0) return;
      for (auto& slot : collected->slots)
        if (slot) answers.push_back(std::move(*slot));
    }
    if (!answers.empty()) write_message(answers);
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const ordered_json& member = batch[i];
    if (member.is_object() && member.value("method", ordered_json()) == "initialize") {
      collected->slots[i] = error_message(member.contains("id") ? member["id"] : ordered_json(nullptr),
                                          INVALID_REQUEST, "Invalid request: initialize is not part of a batch");
      continue;
    }
    {
      std::lock_guard lock(collected->mutex);
      ++collected->open;
    }
    auto later = [collected, i, finish_one, budget, count = batch.size()](std::optional<ordered_json> answer) {
      // Tool calls fit their share already; any other answer that does not
      // is refused in its place.
      if (answer) {
        if (const std::size_t size = line_size(*answer); size > budget)
          answer = error_message((*answer)["id"], INTERNAL_ERROR,
                                 "Internal error: " + too_big_text(size, budget) + " (one of a batch of " +
                                     std::to_string(count) + " messages); send the request alone");
      }
      {
        std::lock_guard lock(collected->mutex);
        collected->slots[i] = std::move(answer);
      }
      finish_one();
    };
    bool queued = false;
    std::optional<ordered_json> now =
        member.is_array() ? error_message(nullptr, INVALID_REQUEST, "Invalid request: a batch holds no batch")
                          : handle_message(member, later, &queued, budget);
    // A queued tool call answers later; anything else now (or never).
    if (!queued) later(std::move(now));
  }
  finish_one();
  return std::nullopt;
}

std::optional<ordered_json> McpServer::handle_message(const ordered_json& message, const Answer& later,
                                                      bool* queued, std::size_t budget) {
  if (!message.is_object()) return error_message(nullptr, INVALID_REQUEST, "Invalid request: a message is an object");
  const bool has_id = message.contains("id");
  const ordered_json id = has_id ? message["id"] : ordered_json(nullptr);
  if (has_id && !is_valid_id(id)) return error_message(nullptr, INVALID_REQUEST, invalid_id_text());
  if (!message.contains("method")) {
    // An answer of the client to a request of ours: there are none.
    if (has_id && (message.contains("result") || message.contains("error"))) return std::nullopt;
    return error_message(id, INVALID_REQUEST, "Invalid request: 'method' is missing");
  }
  if (message.value("jsonrpc", ordered_json()) != "2.0")
    return has_id ? std::optional(error_message(id, INVALID_REQUEST, "Invalid request: 'jsonrpc' must be \"2.0\""))
                  : std::nullopt;
  if (!message["method"].is_string())
    return has_id ? std::optional(error_message(id, INVALID_REQUEST, "Invalid request: 'method' must be a string"))
                  : std::nullopt;
  const std::string method = message["method"].get<std::string>();
  // Notifications need no answer; a cancel of a call not yet answered
  // stops it (one of an unknown or answered request changes nothing).
  if (!has_id) {
    if (method == "notifications/cancelled") {
      const auto params = message.find("params");
      if (params != message.end() && params->is_object()) {
        const auto request = params->find("requestId");
        if (request != params->end() && is_valid_id(*request)) cancel(*request);
      }
    }
    return std::nullopt;
  }
  const ordered_json params = message.contains("params") ? message["params"] : ordered_json::object();
  if (!params.is_object()) return error_message(id, INVALID_PARAMS, "Invalid params: 'params' must be an object");

  if (method == "initialize") {
    std::string version = protocol_versions().front();
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
      for (const auto& known : protocol_versions())
        if (known == asked->get<std::string>()) version = known;
    }
    version_ = version;
    return result_message(id, {{"protocolVersion", version},
                               {"capabilities", {{"tools", {{"listChanged", false}}}}},
                               {"serverInfo", {{"name", SERVER_NAME}, {"version", constants().VERSION}}}});
  }
  if (method == "ping") return result_message(id, ordered_json::object());
  if (method == "tools/list") return result_message(id, tools_list());
  if (method == "tools/call") {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string())
      return error_message(id, INVALID_PARAMS, "Invalid params: 'name' must be the tool's name");
    const ordered_json arguments = params.contains("arguments") ? params["arguments"] : ordered_json::object();
    try {
      graph_call(name->get<std::string>(), arguments);  // checked here, before the call is queued
    } catch (const McpCallError& error) {
      return error_message(id, error.code, error.message);
    } catch (const ToolArgumentError& error) {
      return result_message(id, tool_failure(error.message));
    }
    run_tool(id, name->get<std::string>(), arguments, later, budget);
    if (queued) *queued = true;
    return std::nullopt;
  }
  return error_message(id, METHOD_NOT_FOUND, "Method not found: " + method);
}

void McpServer::run_tool(const ordered_json& id, const std::string& tool, const ordered_json& arguments,
                         Answer answer, std::size_t budget) {
  auto call = std::make_shared<PendingCall>();
  const std::string key = id.dump();
  {
    std::lock_guard lock(pending_mutex_);
    pending_[key] = call;
  }
  auto forget = [this, key, call] {
    std::lock_guard lock(pending_mutex_);
    if (auto it = pending_.find(key); it != pending_.end() && it->second == call) pending_.erase(it);
    return call->cancelled;
  };
  calls_.push([this, id, tool, arguments, answer, call, forget, budget] {
    bool runs = false;
    {
      std::lock_guard lock(pending_mutex_);
      runs = call->running = !call->cancelled;
    }
    if (!runs) {
      forget();
      answer(std::nullopt);
      return;
    }
    under_way_.push_back(call);
    // Once, now or when the call's compile or run ends.
    auto reply_with = [this, call, forget, answer](ordered_json reply) {
      std::erase(under_way_, call);
      // A cancelled call is not answered, as the protocol asks.
      if (forget())
        answer(std::nullopt);
      else
        answer(std::move(reply));
      if (ending_) end_when_answered();
    };
    auto refuse = [&](const std::exception_ptr& thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const McpCallError& error) {
        reply_with(error_message(id, error.code, error.message));
      } catch (const ToolArgumentError& error) {
        reply_with(result_message(id, tool_failure(error.message)));
      } catch (const std::invalid_argument& error) {
        reply_with(result_message(id, tool_failure(std::string("Invalid arguments: ") + error.what())));
      } catch (const std::exception& error) {
        reply_with(error_message(id, INTERNAL_ERROR, std::string("Internal error: ") + error.what()));
      }
    };
    try {
      if (input_ended_ && starts_work(tool))
        throw ToolArgumentError{"Not started: the server's input has ended"};
      auto [operation, graph_arguments] = graph_call(tool, arguments);
      // Checked where the call runs: the files may have changed since.
      if (is_project_file_tool(tool))
        graph_arguments["path"] =
            agent_project_path(graph_arguments.at("path").get<std::string>(), tool == "save_project").string();
      // The interface may outlive this server (its waits are dropped
      // with it, but not before): an answer for a server gone goes nowhere.
      std::weak_ptr<void> server = alive_;
      call->wait = api_->call_async(operation, graph_arguments, [this, server, id, tool, budget, reply_with](
                                                                    ordered_json result) {
        if (server.expired()) return;
        ordered_json reply;
        try {
          reply = fitted_tool_answer(id, tool, std::move(result), budget);
        } catch (const std::exception& error) {
          reply = error_message(id, INTERNAL_ERROR, std::string("Internal error: ") + error.what());
        }
        reply_with(std::move(reply));
      });
      // A cancel that came while the call began.
      if (call->wait) {
        bool cancelled = false;
        {
          std::lock_guard lock(pending_mutex_);
          cancelled = call->cancelled;
        }
        if (cancelled || input_ended_) call->wait->cancel();
      }
    } catch (...) {
      refuse(std::current_exception());
    }
  });
}

ordered_json McpServer::fitted_tool_answer(const ordered_json& id, const std::string& tool, ordered_json result,
                                            std::size_t budget) const {
  // Sizes are counted, not made: the answer is made once, when it fits.
  std::size_t size = tool_answer_size(id, result);
  if (size <= budget) return result_message(id, deferred_tool_result(std::move(result)));
  if (result.is_object() && result.contains("stdout") && result.contains("stderr")) {
    // What is kept is written escaped twice (a JSON text inside the
    // message): a line end takes three bytes, a control character seven.
    // The output is narrowed by the share that is too much until it fits.
    std::size_t bytes = KeptRunOutput::configured_bytes();
    for (int round = 0; round < 16 && size > budget && bytes > 1; ++round) {
      bytes = std::max<std::size_t>(1, static_cast<std::size_t>(double(bytes) * 0.95 * double(budget) / double(size)));
      api_->narrow_run_output(result, bytes);
      size = tool_answer_size(id, result);
    }
    if (size <= budget) return result_message(id, deferred_tool_result(std::move(result)));
  }
  return fitted_answer(id, tool, result, budget);
}

ordered_json McpServer::fitted_answer(const ordered_json& id, const std::string& tool, const ordered_json& result,
                                      std::size_t budget) {
  ordered_json answer = result_message(id, tool_result(result));
  const std::size_t whole = line_size(answer);
  if (whole <= budget) return answer;
  // Long texts (a value echoed, a node's info) as excerpts, shorter each
  // round, each cut from the whole text.
  for (std::size_t bound = budget / 2; bound >= 64; bound /= 2) {
    ordered_json cut = result;
    excerpt_texts_over(cut, bound, bound / 4 * 3, bound / 4);
    answer = result_message(id, tool_result(std::move(cut)));
    if (line_size(answer) <= budget) return answer;
  }
  return error_message(id, INTERNAL_ERROR,
                       "Internal error: " + too_big_text(whole, budget) + ", even with its texts cut short; " + tool +
                           (succeeded(result) ? " itself succeeded" : " itself failed"));
}

void McpServer::cancel(const ordered_json& id) {
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id.dump());
    if (it == pending_.end()) return;
    it->second->cancelled = true;
    // One still waiting in the queue is dropped when its turn comes.
    if (!it->second->running) return;
  }
  QMetaObject::invokeMethod(&ui_context_, [this] { stop_cancelled_calls(); }, Qt::QueuedConnection);
}

void McpServer::stop_cancelled_calls() {
  // A copy: a cancel may answer, which takes the call off the list.
  std::vector<std::shared_ptr<PendingCall>> waiting;
  {
    std::lock_guard lock(pending_mutex_);
    for (const auto& call : under_way_)
      if (call->wait && (input_ended_ || call->cancelled)) waiting.push_back(call);
  }
  for (const auto& call : waiting) call->wait->cancel();
}

void McpServer::end_when_answered() {
  ending_ = true;
  if (!under_way_.empty()) return;
  ending_ = false;
  if (on_end_) on_end_();
}

void McpServer::read_loop() {
  constexpr std::size_t READ_KEPT_BYTES = 1 << 20;
  std::string pending;   // the line read so far
  bool oversized = false;  // the current line is being skipped
  std::size_t skipped = 0;  // the bytes of a skipped line
  IdScanner skipped_id;     // its id, looked for on the way
  char buffer[65536];
  auto finish_line = [&] {
    if (oversized) {
      const std::optional<ordered_json> id = skipped_id.id();
      write_message(error_message(id ? *id : ordered_json(nullptr), INVALID_REQUEST,
                                  "Invalid request: a message may hold at most " +
                                      std::to_string(MAX_MESSAGE_BYTES) + " bytes; this one holds " +
                                      std::to_string(skipped)));
      skipped_id = IdScanner();
      skipped = 0;
    } else if (pending.find_first_not_of(" \t\r") != std::string::npos) {
      if (const auto answer = handle_line(pending)) write_message(*answer);
    }
    pending.clear();
    // A message of megabytes (a big value sent) leaves no buffer its size.
    if (pending.capacity() > READ_KEPT_BYTES) std::string().swap(pending);
    oversized = false;
  };
  for (;;) {
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) return;  // the server goes away
    const ssize_t got = ::read(in_fd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!oversized) {
        if (pending.size() + piece.size() > MAX_MESSAGE_BYTES) {
          oversized = true;
          skipped_id.feed(pending);
          skipped = pending.size();
          pending.clear();
          pending.shrink_to_fit();
        } else {
          pending.append(piece);
        }
      }
      if (oversized) {
        skipped_id.feed(piece);
        skipped += piece.size();
      }
      if (end == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(end + 1);
    }
  }
  // A last line without its line break still counts.
  if (!pending.empty() || oversized) finish_line();
  // A run under way stops now, as on a termination signal; the calls read
  // so far are still answered, then the queue, in arrival order, ends the
  // program.
  input_ended_ = true;
  QMetaObject::invokeMethod(&ui_context_, [this] { stop_cancelled_calls(); }, Qt::QueuedConnection);
  calls_.push([this] { end_when_answered(); });
}

}  // namespace quorvel::ai
