/*
 * Sends HTTP requests through libcurl's blocking easy interface and either collects the reply in
 * memory or streams it to a file. Each request has its own handle and Transfer; the callbacks fill
 * the Transfer while curl runs, and failures become exceptions once curl has returned. Cookies,
 * DNS results, TLS sessions and connections are shared between a session's requests under locks. A
 * download is written to a temporary file beside its destination and renamed over it at the end,
 * so a transfer that fails leaves an earlier file in place.
 */
#include "foundation/http_session.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/background_threads.h"

namespace quorvel {
namespace {

std::once_flag curl_initialised;
std::atomic<unsigned> temp_counter{0};

constexpr long MAX_REDIRECTS = 30;
constexpr size_t MAX_ERROR_BODY = 1 << 20;

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// HTTP/2 replies carry no reason phrase; these are the standard ones.
std::string standard_reason(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// What one transfer collects; reached from curl's callbacks.
struct Transfer {
  HttpReply reply;
  bool got_status_line = false;
  // Downloads only.
  bool is_download = false;
  // This and the progress pointer refer to the arguments of download(), which outlive the
  // transfer.
  const fs::path* dest = nullptr;
  const DownloadProgress* progress = nullptr;
  bool body_started = false;
  bool is_error_reply = false;
  fs::path temp;
  // -1 means that there is no descriptor to close.
  int fd = -1;
  // Stays 0 when the reply has no content-length header.
  long long total = 0;
  long long received = 0;
  // Bytes taken from curl but not yet written; write_piece empties it.
  std::string piece;
  // An exception caught in on_body, kept until perform() can throw it again.
  std::exception_ptr failure;
  // The wait-for-data time-out: any byte moving either way restarts it.
  std::chrono::milliseconds wait{0};
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_down = 0, last_up = 0;
  bool timed_out = false;
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  // 0 means no cap.
  size_t max_body = 0;
  bool too_large = false;

  void touch() { last_activity = std::chrono::steady_clock::now(); }

  ~Transfer() { discard_temp(); }

  // Works at whatever point the transfer stopped: a descriptor of -1 and an empty path are
  // skipped. A failed removal is ignored, since this also runs from the destructor.
  void discard_temp() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) {
      std::error_code ec;
      fs::remove(temp, ec);
      temp.clear();
    }
  }

  // The final reply's headers are known: decide before touching the disk.
  void start_body(long status) {
    body_started = true;
    reply.status = status;
    // No file is made for an error reply; take() gathers its body in memory for the exception that
    // download() raises.
    if (status >= 400 && status < 600) {
      is_error_reply = true;
      return;
    }
    if (auto length = reply.header("content-length")) {
      const std::string value = trim(*length);
      // One leading sign is let through and at least one digit must follow: "+12" passes, while
      // "+" and "1x" throw.
      size_t i = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
      bool ok = i < value.size();
      for (size_t k = i; k < value.size(); ++k) ok = ok && std::isdigit(static_cast<unsigned char>(value[k]));
      if (!ok) {
        throw RequestError(RequestErrorKind::Other,
                           "invalid content-length header '" + *length + "' for url: " + reply.url);
      }
      total = std::stoll(value);
    }
    // Checks the announced length before anything is created on disk. take() checks the real count
    // again, as the header may be missing.
    check_size(total);
    std::error_code ec;
    if (dest->has_parent_path()) fs::create_directories(dest->parent_path(), ec);
    if (ec) {
      throw RequestError(RequestErrorKind::File,
                         "cannot create folder " + dest->parent_path().string() + ": " + ec.message());
    }
    // The same folder keeps the final rename within one directory. Process id and counter keep
    // parallel downloads of one file apart: for "a.bin", process 41 and counter 0 give
    // "a.bin.part41_0".
    temp = dest->parent_path() / (dest->filename().string() + ".part" + std::to_string(::getpid()) +
                                  "_" + std::to_string(temp_counter.fetch_add(1)));
    // O_EXCL fails on an existing file instead of writing into it, and O_CLOEXEC keeps the
    // descriptor from programs started meanwhile.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const std::string reason = std::strerror(errno);
      // This transfer did not create the file, so the destructor must not remove it.
      temp.clear();
      throw RequestError(RequestErrorKind::File, "cannot open " + dest->string() + ": " + reason);
    }
  }

  void write_piece() {
    const char* data = piece.data();
    size_t left = piece.size();
    while (left > 0) {
      // A write may take fewer bytes than offered, so the loop goes on from where it stopped. An
      // interrupted call is repeated, and a result of 0 is reported as an I/O error so that the
      // loop cannot spin.
      const ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        throw RequestError(RequestErrorKind::File,
                           "cannot write " + dest->string() + ": " + std::strerror(n < 0 ? errno : EIO));
      }
      data += n;
      left -= size_t(n);
    }
    received += (long long)piece.size();
    piece.clear();
    // Called after the piece is written, so the count never runs ahead of the file.
    if (progress && *progress) (*progress)(received, total);
  }

  // A body past the request's cap ends the transfer before it is kept.
  void check_size(long long size) const {
    // A size equal to the cap still passes. Testing for a positive size first keeps a negative one
    // from turning huge in the unsigned cast.
    if (max_body && size > 0 && (unsigned long long)size > max_body) {
      throw RequestError(RequestErrorKind::TooLarge,
                         "reply larger than " + std::to_string(max_body) + " bytes (url: " + reply.url + ")");
    }
  }

  void take(const char* data, size_t size) {
    if (is_error_reply) {
      // Once the body holds this much, further bytes are dropped, but the transfer goes on and
      // still ends with its HTTP status.
      if (reply.body.size() < MAX_ERROR_BODY) reply.body.append(data, std::min(size, MAX_ERROR_BODY));
      return;
    }
    // Counts what is written, what waits in the piece and what has just arrived.
    check_size(received + (long long)(piece.size() + size));
    // Re-cut into pieces of exactly 8192 bytes, as a stream reader would
    // hand them out; the last one may be shorter.
    while (size > 0) {
      // With 5000 bytes waiting and 4000 arriving, 3192 complete the piece, which is written, and
      // the other 808 start the next one.
      const size_t n = std::min(size, DOWNLOAD_PIECE_SIZE - piece.size());
      piece.append(data, n);
      data += n;
      size -= n;
      if (piece.size() == DOWNLOAD_PIECE_SIZE) write_piece();
    }
  }
};

// curl calls this again and again, also while no data moves, which is what lets a silent
// connection time out or be cancelled. A result other than 0 makes curl abort; the flag set before
// it tells throw_transport_failure why.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  // The program's end waits for the threads that send requests.
  if ((t->cancel && t->cancel->load()) || program_ending()) {
    t->cancelled = true;
    return 1;
  }
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->touch();
  }
  // A wait of 0 turns this time-out off. The steady clock keeps changes of the system time from
  // triggering it.
  if (t->wait.count() > 0 && std::chrono::steady_clock::now() - t->last_activity > t->wait) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// curl passes one whole header line at a time, without a terminating zero. Returning anything but
// the full count would abort the transfer.
size_t on_header(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->touch();
  std::string line(buffer, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect or a 100 Continue) starts over.
    t->reply.headers.clear();
    t->got_status_line = true;
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving 404 and "Not Found". Without
    // a second space the reason is empty, and http_status_text falls back on the standard one.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 != std::string::npos) {
      t->reply.status = std::atol(line.c_str() + sp1 + 1);
      t->reply.reason = sp2 == std::string::npos ? "" : trim(line.substr(sp2 + 1));
    }
    return size * count;
  }
  // Splits at the first colon only, as a value may contain more of them. The blank line that ends
  // the headers has none and is skipped.
  const size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0) {
    t->reply.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->touch();
  if (!t->is_download) {
    // The piece that would pass the cap is not kept. The flag marks the cause, because curl itself
    // will only report a write error.
    if (t->max_body && t->reply.body.size() + n > t->max_body) {
      t->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->reply.body.append(data, n);
    return n;
  }
  try {
    // The first body bytes arrive after the headers, so status and length are known here. A reply
    // without a body never gets here; download() makes this call for it.
    if (!t->body_started) t->start_body(t->reply.status);
    t->take(data, n);
    return n;
  } catch (...) {
    // Never let an exception cross curl's C frames; rethrown after perform.
    t->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    // The handle goes first: curl does not copy the header list, so the list must last as long as
    // the handle may use it.
    if (handle) curl_easy_cleanup(handle);
    if (headers) curl_slist_free_all(headers);
  }
};

}  // namespace

// Names are compared without regard to case. If a header was sent more than once, the first one is
// returned.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

RequestError::RequestError(RequestErrorKind kind, const std::string& text, std::optional<HttpReply> reply)
    : std::runtime_error(text), kind_(kind), reply_(std::move(reply)) {}

std::string http_status_text(const HttpReply& reply) {
  // A 404 without a reason phrase reads "404 Client Error: Not Found for url: " and then the
  // address. The choice between client and server error assumes a status from 400 to 599, as
  // raise_for_status ensures for its own call.
  std::string reason = reply.reason.empty() ? standard_reason(reply.status) : reply.reason;
  const char* kind = reply.status < 500 ? " Client Error: " : " Server Error: ";
  return std::to_string(reply.status) + kind + reason + " for url: " + reply.url;
}

void raise_for_status(const HttpReply& reply) {
  if (reply.status >= 400 && reply.status < 600) {
    throw RequestError(RequestErrorKind::HttpStatus, http_status_text(reply), reply);
  }
}

std::string percent_encode(const std::string& text, const std::string& keep) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits, the four marks and whatever is in `keep` stay as they are. Any other byte
    // becomes % and two upper-case digits, so "/" (0x2F) gives "%2F". Text in UTF-8 is encoded
    // byte by byte.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || keep.find(char(c)) != std::string::npos) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](const std::string& text) {
    // Spaces are kept at first and then turned into "+". A real "+" has become "%2B" by then, so
    // the two cannot be confused: "a b+c" gives "a+b%2Bc".
    std::string out = percent_encode(text, " ");
    for (char& c : out) {
      if (c == ' ') c = '+';
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

struct HttpSession::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own number for it, so a thread using
  // cookies does not hold up one that looks up a host.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[size_t(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[size_t(data)].unlock();
  }
};

HttpSession::HttpSession() : shared_(std::make_unique<Shared>()) {
  // Global initialisation must happen once in the process, before the first share or handle, even
  // if several threads create sessions.
  std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // curl keeps this pointer and passes it to the lock callbacks. Shared has its own heap
  // allocation, so its address holds for the life of the session.
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION,
                              CURL_LOCK_DATA_CONNECT}) {
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, data);
  }
}

HttpSession::~HttpSession() {
  // Runs while the mutexes still exist, since curl locks during the cleanup. Requests of this
  // session must have ended by then: curl refuses to free a share that is in use.
  if (shared_->share) curl_share_cleanup(shared_->share);
}

namespace {

// curl keeps pointers to the Transfer, the error buffer and the header list, so all three must
// outlive the transfer. The list comes by reference so that its owner, the EasyHandle, frees it.
void prepare(CURL* h, curl_slist*& header_list, const HttpRequest& request, CURLSH* share, Transfer& t,
             char* error_buffer) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
  // Keeps curl from using signals for its time-outs, which does not work in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // The limit is set for redirects too, so that a reply cannot lead to another kind of address.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Certificates are verified (libcurl's default, stated so nobody turns it off).
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(DOWNLOAD_PIECE_SIZE));
  t.cancel = request.cancel.get();
  t.max_body = request.max_reply_bytes;
  t.reply.url = request.url;
  // With a timeout of 0, curl's own connect limit applies and the wait for data is unbounded.
  if (request.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(request.timeout.count()));
    // "No byte for this long" is the wait-for-data time-out (on_progress);
    // the whole exchange stays unbounded.
    t.wait = request.timeout;
  }
  // Progress calls are off by default; without this line neither cancelling nor the wait-for-data
  // time-out would work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  // A name with nothing after the colon removes the header curl would add itself, so a large body
  // is not held back waiting for a 100 Continue.
  header_list = curl_slist_append(header_list, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    // Replaces only the method's name in the request; how curl handles the transfer is not changed
    // by it.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The size has to be set before the copy: curl then copies exactly that many bytes. Otherwise
    // it would stop at the first zero byte of the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  } else if (request.method == "POST") {
    // Without a body set, curl would ask its read callback for one, which by default reads
    // standard input.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, "");
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

[[noreturn]] void throw_transport_failure(CURL* h, CURLcode code, const Transfer& t, const char* error_buffer,
                                          const std::string& url) {
  // The flags come before curl's code, which for these two says only that a callback stopped the
  // transfer.
  if (t.cancelled) throw RequestError(RequestErrorKind::Cancelled, "request cancelled (url: " + url + ")");
  if (t.too_large) {
    throw RequestError(RequestErrorKind::TooLarge,
                       "reply larger than " + std::to_string(t.max_body) + " bytes (url: " + url + ")");
  }
  std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  // on_progress ended the transfer, so curl calls it an abort. Changing the code sends it through
  // the same time-out case below as curl's own time-outs.
  if (code == CURLE_ABORTED_BY_CALLBACK && t.timed_out) {
    detail = "no data received for " + std::to_string(t.wait.count()) + " ms";
    code = CURLE_OPERATION_TIMEDOUT;
  }
  std::string text = detail + " (url: " + url + ")";
  RequestErrorKind kind = RequestErrorKind::Other;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      kind = RequestErrorKind::Connection;
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      // Before the request went out it is a failure to connect; once it is
      // out and no reply has begun, a time-out; a body that stops coming is
      // a broken connection.
      long sent = 0;
      // The count stays 0 if the connection was never made, which makes a connect time-out a
      // Connection failure.
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &sent);
      if (sent > 0 && !t.got_status_line) {
        kind = RequestErrorKind::Timeout;
      } else {
        kind = RequestErrorKind::Connection;
      }
      break;
    }
    default:
      break;
  }
  throw RequestError(kind, text);
}

// Runs the transfer to its end; returns the final status or throws.
long perform(const HttpRequest& request, CURLSH* share, Transfer& t) {
  EasyHandle easy;
  if (!easy.handle) throw RequestError(RequestErrorKind::Other, "cannot start an HTTP request");
  char error_buffer[CURL_ERROR_SIZE] = {0};
  prepare(easy.handle, easy.headers, request, share, t, error_buffer);
  const CURLcode code = curl_easy_perform(easy.handle);
  char* effective = nullptr;
  curl_easy_getinfo(easy.handle, CURLINFO_EFFECTIVE_URL, &effective);
  // The address after redirects. The text belongs to the handle, so it is copied before the handle
  // is freed on return.
  t.reply.url = effective ? effective : request.url;
  // Comes before the check of the code: the stored exception holds the real cause, such as a full
  // disk, where curl knows only of a failed write.
  if (t.failure) std::rethrow_exception(t.failure);
  if (code != CURLE_OK) throw_transport_failure(easy.handle, code, t, error_buffer, t.reply.url);
  long status = 0;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

// An HTTP error status does not throw here; the reply comes back as it is, and raise_for_status
// turns it into an exception. Only a failed transfer throws.
HttpReply HttpSession::send(const HttpRequest& request) {
  Transfer t;
  t.reply.status = perform(request, shared_->share, t);
  return std::move(t.reply);
}

void HttpSession::download(const HttpRequest& request, const fs::path& dest, const DownloadProgress& progress) {
  Transfer t;
  t.is_download = true;
  t.dest = &dest;
  t.progress = &progress;
  const long status = perform(request, shared_->share, t);
  if (!t.body_started) t.start_body(status);  // an empty body
  // Has to come before the file steps, as an error reply has no open file.
  if (t.is_error_reply) raise_for_status(t.reply);
  // The last piece is written here because take() writes only full ones.
  if (!t.piece.empty()) t.write_piece();
  const int fd = t.fd;
  // Cleared before the close so that the destructor does not close the same number again, which
  // another thread may have been given meanwhile. The result is checked because a close can still
  // report a failed write.
  t.fd = -1;
  if (::close(fd) != 0) {
    throw RequestError(RequestErrorKind::File, "cannot write " + dest.string() + ": " + std::strerror(errno));
  }
  std::error_code ec;
  // Puts the finished file in place of an old one in a single step. If it fails, the path is still
  // set and the destructor removes the temporary file.
  fs::rename(t.temp, dest, ec);
  if (ec) throw RequestError(RequestErrorKind::File, "cannot replace " + dest.string() + ": " + ec.message());
  t.temp.clear();
}

// The cookies live in the share, so a fresh handle attached to it reaches those of the whole
// session. If no handle can be made, nothing is cleared.
void HttpSession::clear_cookies() {
  EasyHandle easy;
  if (!easy.handle) return;
  curl_easy_setopt(easy.handle, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy.handle, CURLOPT_COOKIELIST, "ALL");
}

std::vector<std::string> HttpSession::cookie_names() const {
  std::vector<std::string> names;
  EasyHandle easy;
  if (!easy.handle) return names;
  curl_easy_setopt(easy.handle, CURLOPT_SHARE, shared_->share);
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(easy.handle, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
    for (curl_slist* c = cookies; c; c = c->next) {
      // Netscape format: domain, flag, path, secure, expiry, name, value.
      std::string line = c->data;
      size_t pos = 0;
      // Steps past five tabs, which leaves the position at the start of the name. A line with
      // fewer fields is skipped.
      for (int field = 0; field < 5 && pos != std::string::npos; ++field) {
        pos = line.find('\t', pos);
        if (pos != std::string::npos) ++pos;
      }
      if (pos == std::string::npos) continue;
      const size_t end = line.find('\t', pos);
      names.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    }
    // curl hands over a list of its own making, which the caller must free.
    curl_slist_free_all(cookies);
  }
  return names;
}

}  // namespace quorvel
