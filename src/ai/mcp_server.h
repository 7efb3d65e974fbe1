#pragma once
// The Model Context Protocol server: JSON-RPC 2.0 over the stdio transport
// (one JSON message per line), offering the graph interface's operations as
// 28 tools with parameter names and descriptions of their own. It speaks
// only to the process that started it, over the two descriptors it is given,
// and opens no socket.
//
// A reader thread takes the messages and answers what needs no editor
// (initialize, ping, tools/list, every error) at once, from the start of the
// program on, while the editor is still being built; each tool call goes
// through the user-interface thread's call queue and is answered, with its
// id, when it completes. So a running graph never holds back a ping.
//
// A tool call that compiles or runs holds back nothing: the calls after it
// are served while it waits, and it answers when its compile or run ends.
// A cancel (notifications/cancelled) reaches the user-interface thread at
// once, not through the queue: a call still waiting is dropped, a run under
// way is stopped, and neither is answered. The end of the input stops every
// run under way the same way; the calls read before it are answered (no
// compile or run starts any more), then the server ends.
//
// Batches (a JSON array of messages) are served under the one protocol
// version that has them; under any other they are refused, saying why.

#include <QObject>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ui/common/ui_call_queue.h"

namespace quorvel::ui {
class GraphAPI;
}

namespace quorvel::ai {

using ordered_json = nlohmann::ordered_json;

// JSON-RPC error codes.
enum McpError {
  PARSE_ERROR = -32700,
  INVALID_REQUEST = -32600,
  METHOD_NOT_FOUND = -32601,
  INVALID_PARAMS = -32602,
  INTERNAL_ERROR = -32603,
};

// A JSON-RPC error that a request earns (the message names the parameter).
struct McpCallError {
  int code;
  std::string message;
};

// A tool's arguments that break its rules (a wrong kind, one missing or not
// its own, a project path the server may not use): the tool's result,
// flagged as an error, so that the model can correct its call.
struct ToolArgumentError {
  std::string message;
};

class McpServer {
 public:
  static constexpr const char* SERVER_NAME = "Harvolinde";
  // A longer line is refused unread (and skipped up to its end, its id
  // looked for on the way).
  static constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
  // An answer stays below what clients read as one message (the official
  // client: 10 MiB), a batch's answer as a whole: a run's output that would
  // not fit is cut to its newest part, other long texts to an excerpt, and
  // an answer that still cannot fit is replaced by an error saying so.
  static constexpr std::size_t MAX_ANSWER_BYTES = 9 * 1024 * 1024;
  // A request id longer than this is not echoed (its answer could not fit).
  static constexpr std::size_t MAX_ID_BYTES = 4096;
  // A batch holding more messages is refused whole: the answers to them
  // could not share one message.
  static constexpr std::size_t MAX_BATCH_MESSAGES = 1000;
  // The protocol versions served, newest first.
  static const std::vector<std::string>& protocol_versions();

  // UI thread. Messages are read from `in_fd` and written to `out_fd`.
  // `on_end` runs on the UI thread once the input has ended and every call
  // read before the end has been answered.
  McpServer(int in_fd, int out_fd, std::function<void()> on_end);
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  // UI thread: starts reading and answering at once (initialize, ping,
  // tools/list, errors), before the editor exists; tool calls, and the end
  // of the input, wait in arrival order until serve().
  void start();
  // UI thread: tool calls run on `api` from here on.
  void serve(ui::GraphAPI& api);

  // The tools/list result: the 28 tools with their input schemas.
  static ordered_json tools_list();
  // The answer with `id` to a call of `tool` whose result dictionary is
  // `result`, in at most `budget` bytes: long texts (member names too) cut
  // to excerpts, shorter each round; an answer that still does not fit is
  // an error saying so, and whether the call itself succeeded.
  static ordered_json fitted_answer(const ordered_json& id, const std::string& tool, const ordered_json& result,
                                    std::size_t budget);
  // The graph-interface operation and named arguments that a tool call
  // stands for. An unknown tool or `arguments` that are not an object throw
  // McpCallError (INVALID_PARAMS); arguments that do not fit the tool's
  // parameters throw ToolArgumentError.
  static std::pair<std::string, ordered_json> graph_call(const std::string& tool,
                                                        const ordered_json& arguments);

  // UI thread (it reads the settings). Where an agent's project file may be:
  // inside the user's home folder or a folder that the setting
  // mcp.project_folders lists (absolute paths), after `..` and links are
  // resolved; a relative name lands in the user's projects folder. A file
  // to be saved needs its folder to exist: the server creates none.
  // Returns the resolved path; throws ToolArgumentError naming `path`.
  static std::filesystem::path agent_project_path(const std::string& text, bool saving);
  // Finds the top-level "id" of a message without reading the rest of it:
  // strings and brackets are followed and nothing else is checked, so a
  // message that cannot be read (a lone surrogate, a number out of range,
  // nesting or size past the bound) still gives its id wherever it stands.
  // Fed in pieces of any size; linear time, and what it keeps is bounded.
  class IdScanner {
   public:
    void feed(std::string_view bytes);
    // The last top-level "id" member read whole, when it is a request id
    // (a string of at most MAX_ID_BYTES, or an integer).
    std::optional<ordered_json> id();

   private:
    void begin_value(char c);
    void end_string();
    void end_id();
    std::size_t depth_ = 0;
    bool started_ = false;    // the first byte that is no blank is read
    bool done_ = false;       // not an object, or the object has closed
    bool in_string_ = false;
    bool escaped_ = false;
    bool want_name_ = false;  // at the top level: a member name comes next
    bool want_value_ = false; // at the top level: a member's value comes next
    bool id_member_ = false;  // the member being read is "id"
    enum class Keep { nothing, name, id } keep_ = Keep::nothing;
    bool in_bare_id_ = false; // reading an id that is a number or a literal
    std::string kept_;        // the name or id being read, bounded
    bool kept_whole_ = true;
    std::optional<ordered_json> id_;
  };
  // The id of a whole line (see IdScanner).
  static std::optional<ordered_json> id_of(std::string_view line);

  // Whether a protocol version has JSON-RPC batches.
  static bool has_batches(const std::string& version);

  // Reader thread: the answer to one line of input, or nothing (a
  // notification, a response, tool calls alone). A tool call is handed to
  // `run_tool`, which answers later (a batch holding one, once all are).
  std::optional<ordered_json> handle_line(std::string_view line);

 private:
  struct PendingCall;
  // Gets a tool call's answer exactly once: nothing when it was cancelled.
  using Answer = std::function<void(std::optional<ordered_json>)>;

  void read_loop();
  void write_message(const ordered_json& message);
  // `queued` tells whether a tool call was handed to run_tool; its answer
  // holds at most `budget` bytes.
  std::optional<ordered_json> handle_message(const ordered_json& message, const Answer& later,
                                             bool* queued = nullptr, std::size_t budget = MAX_ANSWER_BYTES);
  std::optional<ordered_json> handle_batch(const ordered_json& batch);
  void run_tool(const ordered_json& id, const std::string& tool, const ordered_json& arguments,
                Answer answer, std::size_t budget);
  void cancel(const ordered_json& id);
  // UI thread: fitted_answer, a run's output in `result` narrowed to its
  // newest part first.
  ordered_json fitted_tool_answer(const ordered_json& id, const std::string& tool, ordered_json result,
                                  std::size_t budget) const;
  // UI thread: the waits of the cancelled calls end (their runs are
  // stopped), of every call once the input has ended.
  void stop_cancelled_calls();
  // UI thread: the end once the input has ended and every call is answered.
  void end_when_answered();

  ui::GraphAPI* api_ = nullptr;
  int in_fd_;
  int out_fd_;
  std::function<void()> on_end_;
  ui::UiCallQueue calls_{"MCP"};
  std::thread reader_;
  // Wakes the reader when the server goes away before its input ends.
  int wake_[2] = {-1, -1};
  std::mutex write_mutex_;
  std::atomic<bool> output_closed_{false};
  // Reader thread only: the version the last initialize agreed on.
  std::string version_;
  // What the reader hands to the UI thread past the queue (cancels, the
  // end of the input).
  QObject ui_context_;
  std::mutex pending_mutex_;
  // Tool calls read and not answered yet, by their id's JSON text.
  std::map<std::string, std::shared_ptr<PendingCall>> pending_;
  // UI thread only: the calls that have begun and not answered yet.
  std::vector<std::shared_ptr<PendingCall>> under_way_;
  bool ending_ = false;
  std::atomic<bool> input_ended_{false};
  // Expires with the server: answers of the graph interface that come after
  // it is gone are dropped.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace quorvel::ai
