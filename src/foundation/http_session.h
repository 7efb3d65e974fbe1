#pragma once
// The HTTPS client every web-service request goes through: one libcurl
// session (connection cache, cookie store, DNS and TLS session cache) that
// several threads may use at once. It knows no endpoint and adds no header.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // Applies to establishing the connection and, separately, to each wait
  // for reply data; zero means no limit.
  std::chrono::milliseconds timeout{10000};
  // Set from any thread to abort the transfer within about a second.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // A reply body longer than this fails the request (TooLarge); zero: no
  // cap. A download stops as soon as it passes it, before it is kept.
  size_t max_reply_bytes = 0;
};

struct HttpReply {
  long status = 0;
  std::string reason;
  std::string url;      // the final address, after redirects
  HeaderList headers;   // of the final reply
  std::string body;

  // First header of that name, in any letter case.
  std::optional<std::string> header(const std::string& name) const;
};

enum class RequestErrorKind {
  Connection,    // no connection: lookup, refused, reset, certificate, connect time-out
  Timeout,       // connected, but no reply within the time-out
  HttpStatus,    // final status 400 to 599
  InvalidReply,  // an accepted reply whose body is empty or not JSON
  File,          // downloads: the folder or file could not be made or written
  Cancelled,     // the request's cancel flag was set
  TooLarge,      // the reply body passed the request's cap
  Other,         // too many redirects, an unusable address, a bad size header, ...
};

// Every failure of a request. The text never holds a request header or body,
// so no token or password reaches a log through it.
class RequestError : public std::runtime_error {
 public:
  RequestError(RequestErrorKind kind, const std::string& text,
               std::optional<HttpReply> reply = std::nullopt);
  RequestErrorKind kind() const { return kind_; }
  // The status of an HttpStatus failure, else 0.
  long status_code() const { return reply_ ? reply_->status : 0; }
  const std::optional<HttpReply>& reply() const { return reply_; }

 private:
  RequestErrorKind kind_;
  std::optional<HttpReply> reply_;
};

// (bytes received so far, total from "content-length" or 0)
using DownloadProgress = std::function<void(long long received, long long total)>;

inline constexpr size_t DOWNLOAD_PIECE_SIZE = 8192;

class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends the request, following at most 30 redirects ("Authorization" is not
  // sent to another host). Any status is returned; transport failures throw.
  HttpReply send(const HttpRequest& request);

  // Streams the body of a GET into `dest` in pieces of 8192 bytes, calling
  // `progress` after each non-empty piece on the calling thread. The body
  // goes to a temporary name beside `dest`, renamed over it only once it is
  // complete: a failure at any point leaves no partial file and an earlier
  // file of that name untouched. A status from 400 to 599, or a size header
  // that is not a whole number, fails before anything is created on disk.
  void download(const HttpRequest& request, const fs::path& dest,
                const DownloadProgress& progress = nullptr);

  // The cookie store: the service's cookies go back with later requests of
  // this session until the owner empties it.
  void clear_cookies();
  std::vector<std::string> cookie_names() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// The failure text of a status from 400 to 599, as the service's users know
// it: "<code> Client Error: <reason> for url: <url>" (Server Error for 5xx).
std::string http_status_text(const HttpReply& reply);
// Throws the HttpStatus failure for a status from 400 to 599.
void raise_for_status(const HttpReply& reply);

// application/x-www-form-urlencoded, spaces as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// Percent-encoding that keeps the unreserved characters and `keep`.
std::string percent_encode(const std::string& text, const std::string& keep = "");

}  // namespace quorvel
