#pragma once
// The program's JSON client of the maker's web service: endpoint paths below
// API_BASE_URL, JSON headers, the bearer token once a user has signed in, one
// long-lived session shared by every thread, and streamed file downloads.
// Python sees it as Quorvel.core.api_client.ApiClient.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "foundation/http_session.h"

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

// Connect and wait-for-data limits of the client's requests.
struct ApiTimeouts {
  std::chrono::milliseconds request{10000};
  std::chrono::milliseconds download{30000};
};

class ApiClient {
 public:
  using Timeouts = ApiTimeouts;

  // `base_url` is API_BASE_URL, never an argument; tests shorten `timeouts`.
  explicit ApiClient(std::optional<std::string> auth_token = std::nullopt, ApiTimeouts timeouts = ApiTimeouts());

  const std::string& base_url() const { return base_url_; }
  std::optional<std::string> auth_token() const;
  void set_token(const std::string& token);
  void clear_token();
  HttpSession& session() { return session_; }

  // A new set for every request: JSON content type and accept, and
  // "Authorization: Bearer <token>" when a non-empty token is set.
  HeaderList _get_headers() const;

  // Each returns the decoded JSON reply or throws RequestError; a set
  // `cancel` flag aborts the request (RequestError Cancelled).
  ordered_json get(const std::string& endpoint, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);
  ordered_json post(const std::string& endpoint, const ordered_json& data);
  ordered_json del(const std::string& endpoint, const std::optional<ordered_json>& data = std::nullopt);

  // GET endpoint (with `params` as the query string) streamed into
  // `dest_path`; a body longer than `max_bytes` (when not zero) stops the
  // download and fails it (RequestError TooLarge).
  void download_file(const std::string& endpoint, const fs::path& dest_path,
                     const std::vector<std::pair<std::string, std::string>>& params = {},
                     const DownloadProgress& progress_callback = nullptr, size_t max_bytes = 0);

 private:
  ordered_json request_json(const std::string& method, const std::string& endpoint,
                            const std::optional<ordered_json>& data,
                            std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

  const std::string base_url_;
  const Timeouts timeouts_;
  mutable std::mutex token_mutex_;
  std::optional<std::string> auth_token_;
  HttpSession session_;
};

// Decodes an accepted reply's body; an empty body or one that is not JSON is
// an InvalidReply failure.
ordered_json decode_json_reply(const HttpReply& reply);

}  // namespace quorvel
