#include "services/analytics_manager.h"

#include <sys/utsname.h>

#include <thread>

#include "foundation/constants.h"
#include "foundation/json_writer.h"

namespace quorvel {

ordered_json default_usage_properties(const std::string& device_id) {
  struct utsname names {};
  std::string os, os_version;
  if (::uname(&names) == 0) {
    os = names.sysname;
    os_version = names.version;
  }
  ordered_json properties = ordered_json::object();
  properties["device_id"] = device_id;
  properties["app_version"] = constants().VERSION;
  properties["os"] = os;
  properties["os_version"] = os_version;
  return properties;
}

ordered_json usage_event_body(const std::string& event, const ordered_json& properties) {
  ordered_json body = ordered_json::object();
  body["event"] = event;
  body["properties"] = properties;
  return body;
}

std::string login_failure_error_type(const std::string& text) {
  auto has = [&text](const char* fragment) { return text.find(fragment) != std::string::npos; };
  if (has("Invalid") || has("401")) return "credentials";
  if (has("enter both")) return "validation";
  if (has("Server error") || has("500")) return "server";
  return "network";
}

void post_usage_event(const ordered_json& body, const std::optional<std::string>& token) {
  try {
    HttpRequest request;
    request.method = "POST";
    request.url = constants().API_BASE_URL + "/v1/analytics/track";
    request.headers = {{"Content-Type", "application/json"}};
    if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
    request.body = dump_json(body, JSON_ONE_LINE);
    request.timeout = std::chrono::milliseconds(5000);
    HttpSession session;
    session.send(request);
  } catch (const std::exception&) {
    // Usage events are best effort: nothing is reported or retried.
  }
}

void send_usage_event(ordered_json body, std::optional<std::string> token) {
  std::thread([body = std::move(body), token = std::move(token)] { post_usage_event(body, token); }).detach();
}

}  // namespace quorvel
