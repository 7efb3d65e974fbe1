#include "services/update_manager.h"

#include <openssl/rand.h>

namespace quorvel {

std::string update_document_url(const std::string& server_url) {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : bytes) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  std::string base = server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/version.json?t=" + t;
}

ordered_json fetch_update_document(const std::string& server_url) {
  HttpRequest request;
  request.url = update_document_url(server_url);
  request.timeout = std::chrono::milliseconds(10000);
  HttpSession session;
  HttpReply reply = session.send(request);
  raise_for_status(reply);
  return decode_json_reply(reply);
}

std::string update_package_address(const ordered_json& document) {
  auto text = [&document](const char* name) -> std::string {
    if (!document.is_object() || !document.contains(name) || !document[name].is_string()) return "";
    return document[name].get<std::string>();
  };
  const std::string linux_url = text("download_url_linux");
  return linux_url.empty() ? text("download_url") : linux_url;
}

void download_update_package(const std::string& url, const fs::path& dest, const DownloadProgress& progress) {
  if (url.rfind("http", 0) != 0) {
    throw RequestError(RequestErrorKind::Other, "not a web address: " + url);
  }
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(30000);
  HttpSession session;
  session.download(request, dest, progress);
}

}  // namespace quorvel
