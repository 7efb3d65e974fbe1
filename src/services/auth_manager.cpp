/*
 * Signs a user in by email and password or through the browser. The email path posts the
 * credentials, then uses the returned token to fetch the profile into the same reply. The browser
 * path binds a loopback HTTP server, opens a page that is given the server's address, and waits
 * for a request carrying the token. There the listener's handler, the waiting thread and a
 * cancelling thread meet in BrowserSignIn::Server, whose mutex guards the outcome. Failures of
 * either path reach the caller as SignInError.
 */
#include "services/auth_manager.h"

#include <httplib.h>
#include <sys/socket.h>

#include <QDesktopServices>
#include <QUrl>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "foundation/json_writer.h"
#include "foundation/loopback_host.h"

namespace quorvel {
namespace {

const char* const TIMED_OUT = "Login timed out or cancelled.";

std::mutex opener_mutex;
UrlOpener url_opener;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a form-encoded text: "a%20b+c" becomes "a b c". A "%" without two hex digits after it is
// kept as it stands, so "100%" comes back unchanged.
std::string form_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// First non-empty value of `name` in a form-encoded query; pairs with an
// empty value or without "=" count as absent.
std::optional<std::string> query_value(const std::string& query, const std::string& name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    // Pairs are split before decoding, so an encoded "&" or "=" stays inside its value. With
    // "token=&token=a%2Bb" the first pair is passed over as empty and the second gives "a+b".
    if (eq != std::string::npos && eq + 1 < pair.size() && form_decode(pair.substr(0, eq)) == name) {
      return form_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

ordered_json login_request(ApiClient& client, const std::string& email, const std::string& password) {
  ordered_json body = ordered_json::object();
  body["email"] = email;
  body["password"] = password;
  return client.post("/v1/auth/login", body);
}

ordered_json fetch_profile(ApiClient& client) { return client.get("/v1/auth/me"); }

// Accepts both reply shapes: the record wrapped under "user", or the record itself.
ordered_json profile_user_record(const ordered_json& reply) {
  if (reply.is_object() && reply.contains("user")) return reply["user"];
  return reply;
}

// Turns a failure into text for the user. login_failure_error_type() searches such texts for
// fragments like "Invalid" and "enter both", so keep the two in step. Anything that is not a
// RequestError of a kind handled here is also printed to stdout.
std::string login_failure_text(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const RequestError*>(&failure)) {
    switch (error->kind()) {
      case RequestErrorKind::HttpStatus:
        switch (error->status_code()) {
          case 400: return "Please enter both email and password.";
          case 401: return "Invalid email or password.";
          case 500: return "Server error. Please try again later.";
          default: return std::string("Login failed: ") + error->what();
        }
      case RequestErrorKind::Connection: return std::string("Connection Error: ") + error->what();
      case RequestErrorKind::Timeout: return "Connection timed out. Please try again.";
      default: break;
    }
  }
  say(std::string("Login error: ") + failure.what());
  return std::string("An unexpected error occurred: ") + failure.what();
}

std::optional<std::string> record_token(const ordered_json& record) {
  // The contains() test must come before the lookup, because operator[] on a const JSON object
  // requires the key to exist.
  if (!record.is_object() || !record.contains("token") || !record["token"].is_string()) return std::nullopt;
  std::string token = record["token"].get<std::string>();
  if (token.empty()) return std::nullopt;
  return token;
}

ordered_json sign_in_with_email(ApiClient& client, const std::string& email, const std::string& password) {
  ordered_json reply;
  try {
    reply = login_request(client, email, password);
    // Thrown inside the try on purpose of reaching the same handler: the caller gets a SignInError
    // with the "An unexpected error occurred" wording.
    if (!reply.is_object()) throw std::runtime_error("the sign-in reply is not a JSON object");
  } catch (const std::exception& e) {
    throw SignInError(login_failure_text(e));
  }
  const std::optional<std::string> token = record_token(reply);
  // A reply without a usable token is returned as it came, not thrown, so callers have to check
  // for the token themselves.
  if (!token) return reply;
  try {
    ApiClient with_token(*token);
    reply["user"] = profile_user_record(fetch_profile(with_token));
  } catch (const std::exception& e) {
    // The sign-in already succeeded, so a failed profile fetch is only printed; the reply keeps
    // its token and whatever "user" it had.
    say(std::string("Failed to fetch user profile after login: ") + e.what());
  }
  return reply;
}

void set_url_opener(UrlOpener opener) {
  std::lock_guard lock(opener_mutex);
  url_opener = std::move(opener);
}

bool open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lock(opener_mutex);
    // Copied under the lock and called outside it, so an opener may itself call set_url_opener()
    // without deadlock, and a slow one blocks nobody else.
    opener = url_opener;
  }
  if (opener) return opener(url);
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

namespace {

// A GET of redirect_uri's path ("/", its query aside) naming the callback
// server as redirect_uri does, or by its address.
bool is_callback(const httplib::Request& request, int port) {
  if (request.method != "GET") return false;
  const std::string path = request.target.substr(0, request.target.find_first_of("?#"));
  return path == "/" && host_names_server(request.get_header_value("Host"), port, {"localhost", "127.0.0.1"});
}

}  // namespace

// State shared by the listener, the waiting thread and a canceller. `mutex` guards the three flags
// and the token; port and wait are set before the listener starts and then only read.
struct BrowserSignIn::Server {
  httplib::Server http;
  int port = 0;
  std::chrono::milliseconds wait{0};
  std::thread listener;
  std::mutex mutex;
  std::condition_variable changed;
  bool served = false;
  bool listener_ended = false;
  bool cancelled = false;
  std::optional<std::string> token;
  // The waiting thread and a cancelling one may both stop the server.
  std::mutex stop_mutex;

  // Call this without holding `mutex`: join() waits for the listener, and both the handler and the
  // listener's last step need that mutex. A second caller finds the thread already joined and
  // returns.
  void stop() {
    std::lock_guard lock(stop_mutex);
    http.stop();
    if (listener.joinable()) listener.join();
  }
};

BrowserSignIn::BrowserSignIn(int port, std::chrono::milliseconds wait) : server_(std::make_unique<Server>()) {
  Server& s = *server_;
  s.wait = wait;
  // Address reuse lets a new attempt bind right after an earlier one closed;
  // never SO_REUSEPORT, which would let a second listener share the port.
  s.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // One request per connection, so a connection the browser keeps open does not delay the join in
  // stop().
  s.http.set_keep_alive_max_count(1);
  s.http.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    // Only the browser coming back to redirect_uri is the callback. Any page
    // the browser shows can send requests to this port, and one whose host
    // name was rebound to 127.0.0.1 sends its own name: such requests are
    // refused, and the attempt waits on for the callback.
    if (!is_callback(request, s.port)) {
      response.status = 400;
      return httplib::Server::HandlerResponse::Handled;
    }
    bool first = false;
    {
      std::lock_guard lock(s.mutex);
      // Only the first callback may decide the result. A later one gets the failed page and leaves
      // the stored token alone, even if it carries a token of its own.
      first = !s.served;
      s.served = true;
    }
    std::optional<std::string> token;
    if (first) {
      const size_t q = request.target.find('?');
      std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
      if (const size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
      token = query_value(query, "token");
    }
    response.status = 200;
    response.set_content(token ? LOGIN_SUCCESS_PAGE : LOGIN_FAILED_PAGE, "text/html");
    {
      std::lock_guard lock(s.mutex);
      if (first) s.token = token;
    }
    s.changed.notify_all();
    return httplib::Server::HandlerResponse::Handled;
  });
  if (port == 0) {
    s.port = s.http.bind_to_any_port("127.0.0.1");
  } else {
    s.port = s.http.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Checked before the listener exists, since throwing with a joinable std::thread member would
  // terminate the program.
  if (s.port <= 0) {
    throw SignInError("Local server error: cannot listen on 127.0.0.1:" + std::to_string(port) +
                      " (the port is in use)");
  }
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    {
      std::lock_guard lock(s.mutex);
      s.listener_ended = true;
    }
    s.changed.notify_all();
  });
  // Until the thread runs the accept loop, stop() would have nothing to stop.
  while (!s.http.is_running()) {
    {
      std::lock_guard lock(s.mutex);
      // Without this check a listener that ended at once would leave the loop waiting forever.
      if (s.listener_ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

BrowserSignIn::~BrowserSignIn() { server_->stop(); }

int BrowserSignIn::port() const { return server_->port; }

std::string BrowserSignIn::redirect_uri() const { return "http://localhost:" + std::to_string(server_->port); }

std::string BrowserSignIn::auth_url(const std::string& base_url) const {
  return base_url + "/auth/bridge?callbackUrl=" + percent_encode(redirect_uri(), "/");
}

std::string BrowserSignIn::wait_for_token() {
  Server& s = *server_;
  {
    std::unique_lock lock(s.mutex);
    // The predicate also covers a callback or cancel() that came before this call: the wait then
    // returns at once.
    s.changed.wait_for(lock, s.wait, [&s] { return s.served || s.listener_ended || s.cancelled; });
  }
  // Stopping lets the one answer finish being written, then frees the port.
  const bool ended_on_its_own = [&s] {
    std::lock_guard lock(s.mutex);
    return s.listener_ended && !s.served && !s.cancelled;
  }();
  // The handler sets served before it stores the token, so the wait may end between the two.
  // Joining the listener lets that handler finish, which is why the token is read only afterwards.
  s.stop();
  std::lock_guard lock(s.mutex);
  // Cancelling outranks a token that has already arrived. A callback without a token ends below
  // with the same text as a time-out.
  if (s.cancelled) throw SignInError(TIMED_OUT);
  if (ended_on_its_own) throw SignInError("Local server error: the callback server stopped listening");
  if (!s.token) throw SignInError(TIMED_OUT);
  return *s.token;
}

void BrowserSignIn::cancel() {
  Server& s = *server_;
  {
    std::lock_guard lock(s.mutex);
    // Set before stop(), so the waiting thread sees a cancelled attempt and not a server that
    // ended on its own.
    s.cancelled = true;
  }
  s.changed.notify_all();
  s.stop();
}

// The caller owns the result and goes on to wait_for_token(). Whether the browser opened is not
// checked; if it did not, the wait simply runs out.
std::unique_ptr<BrowserSignIn> start_browser_sign_in(const std::string& base_url) {
  auto sign_in = std::make_unique<BrowserSignIn>();
  // The port is bound before the browser is sent to the page that calls back.
  open_url(sign_in->auth_url(base_url));
  return sign_in;
}

}  // namespace quorvel
