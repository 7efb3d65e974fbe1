#include "foundation/api_client.h"

#include "foundation/constants.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"

namespace quorvel {

ApiClient::ApiClient(std::optional<std::string> auth_token, Timeouts timeouts)
    : base_url_(constants().API_BASE_URL), timeouts_(timeouts), auth_token_(std::move(auth_token)) {}

std::optional<std::string> ApiClient::auth_token() const {
  std::lock_guard lock(token_mutex_);
  return auth_token_;
}

void ApiClient::set_token(const std::string& token) {
  std::lock_guard lock(token_mutex_);
  auth_token_ = token;
}

void ApiClient::clear_token() {
  std::lock_guard lock(token_mutex_);
  auth_token_.reset();
}

HeaderList ApiClient::_get_headers() const {
  HeaderList headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // Read once per request, so a token change affects only later requests.
  const std::optional<std::string> token = auth_token();
  if (token && !token->empty()) headers.emplace_back("Authorization", "Bearer " + *token);
  return headers;
}

ordered_json decode_json_reply(const HttpReply& reply) {
  if (reply.body.empty()) {
    throw RequestError(RequestErrorKind::InvalidReply,
                       "empty reply (status " + std::to_string(reply.status) + ") from url: " + reply.url);
  }
  try {
    return parse_ordered_json(reply.body);
  } catch (const ordered_json::exception& e) {
    // Syntax, and numbers past the double range, alike.
    throw RequestError(RequestErrorKind::InvalidReply,
                       "reply from url: " + reply.url + " is not JSON: " + e.what());
  }
}

ordered_json ApiClient::request_json(const std::string& method, const std::string& endpoint,
                                     const std::optional<ordered_json>& data,
                                     std::shared_ptr<const std::atomic<bool>> cancel) {
  HttpRequest request;
  request.cancel = std::move(cancel);
  request.method = method;
  request.url = base_url_ + endpoint;
  request.headers = _get_headers();
  request.timeout = timeouts_.request;
  if (data) request.body = dump_json(*data, JSON_ONE_LINE);
  HttpReply reply = session_.send(request);
  raise_for_status(reply);
  return decode_json_reply(reply);
}

ordered_json ApiClient::get(const std::string& endpoint, std::shared_ptr<const std::atomic<bool>> cancel) {
  return request_json("GET", endpoint, std::nullopt, std::move(cancel));
}

ordered_json ApiClient::post(const std::string& endpoint, const ordered_json& data) {
  return request_json("POST", endpoint, data);
}

ordered_json ApiClient::del(const std::string& endpoint, const std::optional<ordered_json>& data) {
  return request_json("DELETE", endpoint, data);
}

void ApiClient::download_file(const std::string& endpoint, const fs::path& dest_path,
                              const std::vector<std::pair<std::string, std::string>>& params,
                              const DownloadProgress& progress_callback, size_t max_bytes) {
  HttpRequest request;
  request.url = base_url_ + endpoint;
  if (!params.empty()) request.url += "?" + form_encode(params);
  request.headers = _get_headers();
  request.timeout = timeouts_.download;
  request.max_reply_bytes = max_bytes;
  session_.download(request, dest_path, progress_callback);
}

}  // namespace quorvel
