#include "services/plugin_service.h"

#include "foundation/constants.h"
#include "services/security/signature_verifier.h"

namespace quorvel {
namespace {

std::vector<std::pair<std::string, std::string>> version_query(const std::optional<std::string>& version) {
  if (!version) return {};
  return {{"version", *version}};
}

void plain_download(const std::string& url, const fs::path& dest, size_t max_bytes = 0) {
  HttpSession session;
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(0);
  request.max_reply_bytes = max_bytes;
  session.download(request, dest);
}

}  // namespace

bool is_valid_plugin_id(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) || c == '_' || c == '.' || c == '-')) return false;
  }
  return true;
}

void check_plugin_id(const std::string& id) {
  if (!is_valid_plugin_id(id)) {
    throw RequestError(RequestErrorKind::Other, "invalid plugin id '" + id + "'");
  }
}

ordered_json fetch_plugin_catalogue(ApiClient& client, CancelFlag cancel) {
  return client.get("/v1/plugins", std::move(cancel));
}

ordered_json fetch_staging_plugin_catalogue(CancelFlag cancel) {
  HttpSession session;
  HttpRequest request;
  request.cancel = std::move(cancel);
  request.url = constants().API_BASE_URL + "/plugins";
  request.timeout = std::chrono::milliseconds(5000);
  HttpReply reply = session.send(request);
  raise_for_status(reply);
  return decode_json_reply(reply);
}

ordered_json fetch_plugin_manifest(ApiClient& client, const std::string& id, CancelFlag cancel) {
  check_plugin_id(id);
  return client.get("/v1/plugins/" + id + "/manifest", std::move(cancel));
}

fs::path downloaded_archive_path(const std::string& id) {
  check_plugin_id(id);
  return constants().DOWNLOADED_PLUGINS_PATH / (id + ".zip");
}

fs::path downloaded_signature_path(const std::string& id) {
  check_plugin_id(id);
  return constants().DOWNLOADED_PLUGINS_PATH / (id + ".zip.sig");
}

void download_plugin_archive(ApiClient& client, const std::string& id, const std::optional<std::string>& version,
                             const fs::path& dest, const DownloadProgress& progress) {
  check_plugin_id(id);
  client.download_file("/download/" + id, dest, version_query(version), progress);
}

void download_plugin_signature(ApiClient& client, const std::string& id, const std::optional<std::string>& version,
                               const fs::path& dest) {
  check_plugin_id(id);
  client.download_file("/download/" + id + "/signature", dest, version_query(version), nullptr, MAX_SIGNATURE_BYTES);
}

void download_staging_plugin_archive(const std::string& id, const fs::path& dest) {
  check_plugin_id(id);
  plain_download(constants().API_BASE_URL + "/plugins/" + id + "/download", dest);
}

void download_staging_plugin_signature(const std::string& id, const fs::path& dest) {
  check_plugin_id(id);
  plain_download(constants().API_BASE_URL + "/plugins/" + id + "/signature", dest, MAX_SIGNATURE_BYTES);
}

}  // namespace quorvel
