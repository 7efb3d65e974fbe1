#pragma once
// The account requests of the maker's web service: e-mail sign-in, the
// user profile, and the browser sign-in with its one-shot callback server.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "foundation/api_client.h"

namespace quorvel {

// A failed sign-in; the text is what the sign-in dialog shows.
class SignInError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Request 1: POST /v1/auth/login with {email, password}; the reply as sent.
ordered_json login_request(ApiClient& client, const std::string& email, const std::string& password);
// Request 2: GET /v1/auth/me with the client's bearer token.
ordered_json fetch_profile(ApiClient& client);
// The user record of a profile reply: its `user` member, else the reply itself.
ordered_json profile_user_record(const ordered_json& reply);

// The text a failed request 1 ends the sign-in with.
std::string login_failure_text(const std::exception& failure);

// The non-empty text of `token` in a sign-in reply or record, if any.
std::optional<std::string> record_token(const ordered_json& record);

// Request 1, then, when the reply carries a token, request 2 on a
// short-lived client carrying it. The result is the sign-in record: the
// reply object with `user` replaced by the fetched profile (a failing
// profile request is printed and leaves the reply's own `user`). A reply
// without a token comes back unchanged; the caller decides. Throws
// SignInError with login_failure_text.
ordered_json sign_in_with_email(ApiClient& client, const std::string& email, const std::string& password);

// Opens an address in the system web browser. Tests replace the opener;
// nullptr restores the desktop's own.
using UrlOpener = std::function<bool(const std::string& url)>;
void set_url_opener(UrlOpener opener);
bool open_url(const std::string& url);

// Requests 3 and 4. The callback server listens on 127.0.0.1 only, from
// construction on (a port that cannot be bound throws), answers exactly one
// callback and then closes: the first callback ends the attempt, whatever it
// carries. The service calls back with `token` alone. A callback is a GET of
// "/" with the Host "localhost:<port>" or "127.0.0.1:<port>"; any other
// request is answered 400 and neither completes nor ends the attempt.
class BrowserSignIn {
 public:
  static constexpr int CALLBACK_PORT = 8888;
  static constexpr std::chrono::seconds CALLBACK_WAIT{120};

  explicit BrowserSignIn(int port = CALLBACK_PORT,
                         std::chrono::milliseconds wait = CALLBACK_WAIT);
  ~BrowserSignIn();
  BrowserSignIn(const BrowserSignIn&) = delete;
  BrowserSignIn& operator=(const BrowserSignIn&) = delete;

  int port() const;
  // "http://localhost:<port>"
  std::string redirect_uri() const;
  // base_url + "/auth/bridge?callbackUrl=" + redirect_uri percent-encoded
  // ("/" kept).
  std::string auth_url(const std::string& base_url) const;

  // Waits for the one request and closes the server. Returns the token, or
  // throws SignInError: "Login timed out or cancelled." (no request, or none
  // with a token, in time; or cancelled) or "Local server error: ...".
  std::string wait_for_token();
  // From any thread: ends the wait at once and frees the port before it
  // returns. The attempt then delivers nothing.
  void cancel();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
};

// Binds the callback port, then opens the sign-in page in the browser.
std::unique_ptr<BrowserSignIn> start_browser_sign_in(const std::string& base_url);

// The pages the callback server answers with.
inline constexpr const char* LOGIN_SUCCESS_PAGE =
    "<html><body><h1>Login Successful!</h1><p>You can close this window now.</p></body></html>";
inline constexpr const char* LOGIN_FAILED_PAGE =
    "<html><body><h1>Login Failed</h1><p>No token received.</p></body></html>";

}  // namespace quorvel
