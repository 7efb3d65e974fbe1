// The test-automation server: routes, the call queue and the time-outs.

#include "testing/testing_api_server.h"

#include <cxxabi.h>
#include <httplib.h>
#include <sys/socket.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "foundation/json_dump.h"
#include "foundation/json_reader.h"
#include "foundation/loopback_host.h"
#include "foundation/node_id.h"
#include "foundation/number_text.h"
#include "foundation/json_bounds.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "ai/graph_api.h"

namespace quorvel::testing {

namespace py = pybind11;
using ui::TestRequest;

namespace {

// Requests that the slot routes serve, by path.
struct GetRoute {
  const char* slot;
  enum class Args { None, Filter, NodeId } args;
};

const std::map<std::string, GetRoute>& get_routes() {
  static const std::map<std::string, GetRoute> routes = {
      {"/api/nodes/list_types", {"_test_api_list_node_types", GetRoute::Args::Filter}},
      {"/api/nodes/list_canvas", {"_test_api_list_canvas_nodes", GetRoute::Args::None}},
      {"/api/execution/status", {"_test_api_get_execution_status", GetRoute::Args::None}},
      {"/api/execution/logs", {"_test_api_get_execution_logs", GetRoute::Args::None}},
      {"/api/nodes/info", {"_test_api_get_node_info", GetRoute::Args::NodeId}},
  };
  return routes;
}

struct PostRoute {
  const char* slot;
  double timeout;
};

const std::map<std::string, PostRoute>& post_routes() {
  static const std::map<std::string, PostRoute> routes = {
      {"/api/nodes/place", {"_test_api_place_node", 30.0}},
      {"/api/nodes/connect", {"_test_api_connect_ports", 30.0}},
      {"/api/nodes/disconnect", {"_test_api_disconnect_ports", 30.0}},
      {"/api/nodes/set_param", {"_test_api_set_parameter", 30.0}},
      {"/api/nodes/interact_field", {"_test_api_interact_field", 30.0}},
      {"/api/execution/compile", {"_test_api_compile", 60.0}},
      {"/api/execution/run", {"_test_api_execute", 300.0}},
      {"/api/execution/stop", {"_test_api_stop_execution", 30.0}},
      {"/api/workspace/clear", {"_test_api_clear_workspace", 30.0}},
      {"/api/variables/create", {"_test_api_create_variable", 30.0}},
      {"/api/variables/delete", {"_test_api_delete_variable", 30.0}},
      {"/api/variables/set_default", {"_test_api_set_variable_default", 30.0}},
      {"/api/variables/place_node", {"_test_api_place_variable_node", 30.0}},
      {"/api/workspace/save", {"_test_api_save_project", 30.0}},
      {"/api/workspace/load", {"_test_api_load_project", 30.0}},
      {"/api/workspace/build_graph", {"_test_api_build_graph", 120.0}},
      {"/api/nodes/screenshot", {"_test_api_take_node_screenshot", 30.0}},
  };
  return routes;
}

// One thread per accepted connection, however many arrive at once: a request
// waiting minutes for a run never holds back another (the health check
// included). The threads are joined when the server stops.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto work = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::lock_guard lock(mutex_);
      join_finished();
      threads_.push_back({std::thread([work, done] {
                            (*work)();
                            *done = true;
                          }),
                          done});
      return;
    } catch (const std::system_error&) {
    }
    // No thread to be had: the connection is served here rather than
    // dropped, and the accept loop goes on afterwards.
    (*work)();
  }
  void shutdown() override {
    std::vector<Worker> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& worker : all) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->done) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mutex_;
  std::vector<Worker> threads_;
};

std::string demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name ? name : type.name();
  std::free(name);
  return text;
}

ordered_json failure(const std::string& error) {
  ordered_json record = ordered_json::object();
  record["success"] = false;
  record["error"] = error;
  return record;
}

// Runs `body`; an exception becomes the exception record in `result`.
// Returns true when `body` threw.
bool guarded(const std::function<void()>& body, ordered_json& result, const std::string& where) {
  try {
    body();
    return false;
  } catch (py::error_already_set& error) {
    py::gil_scoped_acquire gil;
    std::string type_name = "Exception";
    std::string message = error.what();
    try {
      type_name = py::str(error.type().attr("__name__"));
      message = py::str(error.value());
    } catch (...) {
    }
    result = exception_record(type_name, message, std::string("  in ") + where + "\n" + error.what());
  } catch (const std::exception& error) {
    result = exception_record(demangled(typeid(error)), error.what(), std::string("  in ") + where);
  } catch (...) {
    result = exception_record("UnknownError", "an exception of unknown type", std::string("  in ") + where);
  }
  return true;
}

// The first non-empty value of a query parameter: empty values count as
// absent, as in a form-decoded query.
std::optional<std::string> first_value(const httplib::Request& request, const std::string& name) {
  auto range = request.params.equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    if (!it->second.empty()) return it->second;
  return std::nullopt;
}

// Whether a Host header names this server: 127.0.0.1, localhost or [::1]
// with its port.
bool is_loopback_host(const std::string& host, int port) {
  return host_names_server(host, port, {"127.0.0.1", "localhost", "[::1]"});
}

// Above this, an answer's text is written as it is made.
constexpr std::size_t STREAMED_BODY_BYTES = std::size_t(1) << 20;

void respond_with(httplib::Response& response, ordered_json record) {
  // Every character outside ASCII as a \u escape.
  const auto type = response.headers.equal_range("Content-Type");
  response.headers.erase(type.first, type.second);
  const std::size_t size = dumped_json_size(record, true);
  if (size <= STREAMED_BODY_BYTES) {
    // Made at its size and handed over, not copied in (as set_content would).
    response.body = dumped_json_of_size(record, size, true);
    response.set_header("Content-Type", "application/json");
    return;
  }
  // A record of megabytes (a run's output) is not held as its text as well:
  // the text is made as the answer is sent.
  auto kept = std::make_shared<const ordered_json>(std::move(record));
  response.set_content_provider(
      size, "application/json", [kept](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset != 0) return false;  // all of it is written in the first call
        bool written = true;
        {
          auto out = std::make_shared<JsonDumpSink>(false, [&sink, &written](const char* data, std::size_t bytes) {
            written = written && sink.write(data, bytes);
          });
          dump_json_into(*kept, out, true);
        }
        return written;
      });
}

void respond(httplib::Response& response, ordered_json record) {
  const bool ok = record.is_object() && record.contains("success") && record["success"].is_boolean() &&
                  record["success"].get<bool>();
  response.status = ok ? 200 : 400;
  // An error that quotes what it refused (a tool name, a path, the body
  // the parser stopped in) never sends a big request back.
  if (!ok && record.is_object() && record.contains("error")) bound_error_texts(record["error"]);
  respond_with(response, std::move(record));
}

// The first member name that an object of a JSON text gives twice (which
// one counts would be a guess), found on the parser's events.
class RepeatedMemberFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> repeated;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    names_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (names_.back().insert(name).second) return true;
    repeated = name;
    return false;
  }
  bool end_object() override {
    names_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> names_;
};

// Why a request body cannot be taken as it stands, or nothing: the body as
// a reader of JSON files would read it leniently (a byte-order mark
// skipped, NaN read, a repeated member's last value kept) is no request a
// client meant.
std::optional<std::string> body_problem(const std::string& body, ordered_json& parsed) {
  if (body.starts_with("\xEF\xBB\xBF"))
    return "Request body is not valid JSON: it starts with a byte-order mark (EF BB BF)";
  try {
    parsed = parse_ordered_json(body);
  } catch (const std::exception& error) {
    return std::string("Request body is not valid JSON: ") + error.what();
  }
  if (!json_is_finite(parsed))
    return std::string("Request body holds a number that is not finite (NaN or Infinity), which no route takes");
  RepeatedMemberFinder finder;
  nlohmann::json::sax_parse(body, &finder);
  if (finder.repeated)
    return "Request body gives the member '" + bounded_error_text(*finder.repeated) +
           "' twice in one object; a request says what it means once";
  return std::nullopt;
}

// Why a request's length cannot be read whole, or as the start of the next
// request, or nothing: a Content-Length that is not digits alone ("abc",
// "2, 2", "+2"), given twice, or beside a Transfer-Encoding; a
// Transfer-Encoding given twice or other than chunked, whose end only the
// closing of the connection would tell.
std::optional<std::string> framing_problem(const httplib::Request& request) {
  const size_t codings = request.get_header_value_count("Transfer-Encoding");
  if (codings > 1)
    return "Request refused: it gives its Transfer-Encoding " + std::to_string(codings) + " times";
  if (codings == 1) {
    const std::string coding = request.get_header_value("Transfer-Encoding");
    std::string lower = coding;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower != "chunked")
      return "Request refused: its Transfer-Encoding '" + bounded_error_text(coding) +
             "' is not chunked alone, so where its body ends cannot be told";
  }
  const size_t lengths = request.get_header_value_count("Content-Length");
  if (lengths > 1)
    return "Request refused: it gives its Content-Length " + std::to_string(lengths) + " times";
  if (lengths == 1) {
    const std::string value = request.get_header_value("Content-Length");
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
      return "Request refused: its Content-Length '" + bounded_error_text(value) +
             "' is not a number of bytes (digits alone)";
    if (request.has_header("Transfer-Encoding"))
      return std::string("Request refused: it gives both a Content-Length and a Transfer-Encoding");
  }
  return std::nullopt;
}

// Whether a request says how long its body is. One that gives neither a
// Content-Length nor a Transfer-Encoding has no body (HTTP/1.1), as a POST
// that leaves its body out sends it; the library would read on until the
// connection ends, which a client waiting for its answer never ends.
bool gives_body_length(const httplib::Request& request) {
  return request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
}

// The answer to the methods not served (PUT, PATCH, DELETE, OPTIONS).
void refuse_method(const httplib::Request&, httplib::Response& response) {
  response.status = 501;
  response.set_content("Unsupported method", "text/plain");
}

}  // namespace

ordered_json exception_record(const std::string& type_name, const std::string& message, const std::string& trace) {
  return failure(type_name + ": " + message + "\n" + trace);
}

std::string slot_timeout_text(double seconds) {
  return "Qt main-thread timeout after " + fixed_decimal(seconds, 1) + "s";
}

std::string tool_timeout_text(double seconds) {
  return "Tool execution timed out after " + std::to_string(static_cast<long long>(seconds)) + "s";
}

const std::map<std::string, double>& TestingApiServer::tool_timeouts() {
  static const std::map<std::string, double> table = {
      {"compile_graph", 70.0}, {"execute_graph", 310.0}, {"compile_and_run", 370.0}, {"build_graph", 130.0}};
  return table;
}

std::vector<std::string> TestingApiServer::get_route_paths() {
  std::vector<std::string> paths;
  for (const auto& [path, route] : get_routes()) paths.push_back(path);
  return paths;
}

std::vector<std::string> TestingApiServer::post_route_paths() {
  std::vector<std::string> paths{"/api/tool/execute"};
  for (const auto& [path, route] : post_routes()) paths.push_back(path);
  return paths;
}

TestingApiServer::TestingApiServer(ui::MainWindow& main_window, int port)
    : main_window_(main_window), automation_(main_window), port_(port) {}

TestingApiServer::~TestingApiServer() {
  {
    std::lock_guard lock(pending_mutex_);
    stopping_ = true;
    for (auto& weak : pending_)
      if (auto request = weak.lock()) request->abandon();
    pending_.clear();
  }
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  calls_.clear();
}

void TestingApiServer::start() {
  if (auto* manager = main_window_.execution_manager()) {
    ExecutionSignals* signals = manager->signals();
    QObject::connect(signals, &ExecutionSignals::execution_output, signals,
                     [this, signals](const QString& text, const QString& stream) {
                       captured_.append(signals->output_utf8(text), stream == "stdout");
                     });
  }
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new ThreadPerConnection(); };
  server_->set_keep_alive_max_count(1);
  // A client that announces more body than it sends cannot hold a request
  // thread forever.
  server_->set_read_timeout(std::chrono::seconds(10));
  // No body a test driver sends comes near this; a bigger one is refused
  // (413) before it is read into memory.
  server_->set_payload_max_length(MAX_BODY_BYTES);
  server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Only a local test driver speaks to this server: a browser page
    // (which always sends Origin) is refused.
    if (request.has_header("Origin")) {
      respond(response, failure("Requests with an Origin header are refused"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // A page whose host name was rebound to 127.0.0.1 sends its own name.
    if (!is_loopback_host(request.get_header_value("Host"), port_)) {
      respond(response, failure("Requests for another host than 127.0.0.1, localhost or [::1] on port " +
                                std::to_string(port_) + " are refused"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // Before the body is read, and before any route runs.
    if (auto problem = framing_problem(request)) {
      respond(response, failure(*problem));
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without a body is served here, where the library has not
    // begun to read one.
    if (!gives_body_length(request)) {
      if (request.method == "POST") {
        handle_post(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }
      if (request.method == "PUT" || request.method == "PATCH" || request.method == "DELETE") {
        refuse_method(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The library's own refusals come without a body: they say why, as every
  // answer of this server does.
  server_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& response) {
    if (!response.body.empty() || response.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    if (response.status == 400)
      respond_with(response, failure("Request refused: its body could not be read whole (it ended before the "
                                     "bytes its Content-Length announces, or did not come within 10 s)"));
    else if (response.status == 413)
      respond_with(response, failure("Request refused: its body is larger than " +
                                     std::to_string(MAX_BODY_BYTES) + " bytes"));
    else
      return httplib::Server::HandlerResponse::Unhandled;
    return httplib::Server::HandlerResponse::Handled;
  }));
  server_->Get(".*", [this](const httplib::Request& q, httplib::Response& r) { handle_get(q, r); });
  server_->Post(".*", [this](const httplib::Request& q, httplib::Response& r) { handle_post(q, r); });
  // Only GET and POST are served.
  server_->Put(".*", refuse_method);
  server_->Patch(".*", refuse_method);
  server_->Delete(".*", refuse_method);
  server_->Options(".*", refuse_method);
  // The library listens with a queue of 5: a burst of clients overflows it,
  // and a connection whose request the kernel dropped is then closed unanswered
  // by the library's first-request wait. The listening socket is noted here
  // and given a full-size queue once bound.
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  server_->set_socket_options([listening](socket_t sock) {
    // Address reuse only: the library's default also sets SO_REUSEPORT, with
    // which a second editor could listen on the same port and take half the
    // requests. Without it, binding a port in use fails.
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (*listening == INVALID_SOCKET) *listening = sock;
  });
  if (port_ == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("the test server could not bind a port on 127.0.0.1");
  } else if (!server_->bind_to_port("127.0.0.1", port_)) {
    throw std::runtime_error("the test server could not bind 127.0.0.1:" + std::to_string(port_));
  }
  if (*listening != INVALID_SOCKET) ::listen(*listening, SOMAXCONN);
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  std::cout << "[TEST API] Listening on http://127.0.0.1:" << port_ << std::endl;
}

void TestingApiServer::open_for_calls() { calls_.open(); }

std::string TestingApiServer::captured_stdout() const { return captured_.text(true); }

std::string TestingApiServer::captured_stderr() const { return captured_.text(false); }

void TestingApiServer::clear_captured_output() { captured_.clear(); }

void TestingApiServer::track(const TestRequest::Ptr& request) {
  std::lock_guard lock(pending_mutex_);
  if (stopping_) {
    request->abandon();
    return;
  }
  std::erase_if(pending_, [](const std::weak_ptr<TestRequest>& weak) { return weak.expired(); });
  pending_.push_back(request);
}

ordered_json TestingApiServer::_call_on_main(ordered_json req, const std::string& slot_name, double timeout) {
  auto request = std::make_shared<TestRequest>(std::move(req));
  track(request);
  EditorAutomation* automation = &automation_;
  // The call holds its own share of the record: run late, it still writes
  // into live memory, and nobody reads it.
  calls_.push([request, automation, slot_name] {
    // Given up on before it began: it never happens.
    if (!request->begin()) return;
    const bool threw = guarded(
        [&] {
          if (!automation->call(slot_name, request))
            throw std::invalid_argument("MainWindow has no test slot '" + slot_name + "'");
        },
        request->result, slot_name);
    if (threw) request->set_event();
  });
  if (!request->wait(timeout)) {
    if (request->is_abandoned()) return failure("The test server is shutting down");
    // Never "failed" for what then happens: either it never will, or it is
    // under way.
    return failure(slot_timeout_text(timeout) + (request->withdraw()
                                                     ? ": the editor was busy, and the request was withdrawn "
                                                       "before it began; nothing of it was done"
                                                     : ": the request is under way and goes on; its outcome "
                                                       "is not known yet"));
  }
  return request->result;
}

ordered_json TestingApiServer::_call_tool_on_main(const std::string& tool_name, const ordered_json& arguments,
                                                   double timeout) {
  auto request = std::make_shared<TestRequest>();
  track(request);
  calls_.push([this, request, tool_name, arguments] {
    // A compile or run answers when it ends: the queue serves the requests
    // behind it meanwhile (a stop among them).
    auto answer = [request, tool_name](ordered_json returned) {
      guarded(
          [&] {
            if (!returned.is_object()) throw std::runtime_error("'" + tool_name + "' returned no record");
            if (!returned.empty()) reserve_members(request->result, request->result.size() + returned.size());
            for (auto it = returned.begin(); it != returned.end(); ++it)
              request->result[it.key()] = std::move(it.value());
          },
          request->result, tool_name);
      request->set_event();
    };
    const bool threw = guarded(
        [&] {
          ui::GraphAPI& api = _ensure_graph_api();
          const std::vector<std::string> names = ui::GraphAPI::tool_names();
          if (std::find(names.begin(), names.end(), tool_name) == names.end()) {
            request->result = failure("Unknown tool: " + tool_name);
            request->set_event();
            return;
          }
          if (!arguments.is_object()) throw std::invalid_argument("'arguments' must be a JSON object");
          // The build takes the whole object as its graph description; every
          // other operation takes the members as named arguments.
          api.call_async(tool_name, tool_name == "build_graph" ? ordered_json{{"spec", arguments}} : arguments,
                         answer);
        },
        request->result, tool_name);
    if (threw) request->set_event();
  });
  if (!request->wait(timeout)) {
    if (request->is_abandoned()) return failure("The test server is shutting down");
    return failure(tool_timeout_text(timeout));
  }
  // Answered: nothing writes or reads the record any more.
  return std::move(request->result);
}

ui::GraphAPI& TestingApiServer::_ensure_graph_api() {
  if (!graph_api_) graph_api_ = std::make_unique<ui::GraphAPI>(&main_window_);
  return *graph_api_;
}

void TestingApiServer::handle_get(const httplib::Request& request, httplib::Response& response) {
  if (request.path == "/api/health") {
    ordered_json record = ordered_json::object();
    record["success"] = true;
    record["status"] = "ok";
    respond(response, record);
    return;
  }
  auto it = get_routes().find(request.path);
  if (it == get_routes().end()) {
    respond(response, failure("Unknown GET: " + request.path));
    return;
  }
  ordered_json args = ordered_json::object();
  if (it->second.args == GetRoute::Args::Filter) {
    args["filter"] = first_value(request, "filter").value_or(std::string());
  } else if (it->second.args == GetRoute::Args::NodeId) {
    NodeId node_id = 0;
    if (const auto value = first_value(request, "node_id")) {
      const std::optional<NodeId> id = node_id_from_text(*value);
      if (!id) {
        respond(response, failure(not_a_node_id_text("node_id", *value)));
        return;
      }
      node_id = *id;
    }
    args["node_id"] = node_id;
  }
  respond(response, _call_on_main(std::move(args), it->second.slot, 30.0));
}

void TestingApiServer::handle_post(const httplib::Request& request, httplib::Response& response) {
  ordered_json body = ordered_json::object();
  if (!request.body.empty()) {
    if (auto problem = body_problem(request.body, body)) {
      respond(response, failure(*problem));
      return;
    }
  }
  const std::string& target = request.target;
  const bool tool = target == "/api/tool/execute";
  auto it = post_routes().find(target);
  // A target no table holds is answered as such, whatever its body.
  if (!tool && it == post_routes().end()) {
    respond(response, failure("Unknown POST: " + target));
    return;
  }
  if (!body.is_object()) {
    respond(response, failure("Request body must be a JSON object"));
    return;
  }
  if (tool) {
    std::string tool_name;
    if (auto name = body.find("tool_name"); name != body.end())
      tool_name = name->is_string() ? name->get<std::string>() : name->dump();
    const ordered_json arguments = body.contains("arguments") ? body["arguments"] : ordered_json::object();
    auto timeout = tool_timeouts().find(tool_name);
    respond(response, _call_tool_on_main(tool_name, arguments, timeout == tool_timeouts().end() ? 35.0 : timeout->second));
    return;
  }
  respond(response, _call_on_main(std::move(body), it->second.slot, it->second.timeout));
}

}  // namespace quorvel::testing
