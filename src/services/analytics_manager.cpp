/*
 * Builds usage events and posts them from background threads, swallowing failures on the way.
 * track() copies its arguments into a background job; _send() then merges the default properties,
 * the caller's and, on request, the session's, and hands the body to post_usage_event(). The
 * device id is worked out on first need and shared by the sending threads under device_mutex_. The
 * free functions can also be used without the manager.
 */
#include "services/analytics_manager.h"

#include <openssl/sha.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "foundation/background_threads.h"
#include "foundation/constants.h"
#include "foundation/hex.h"
#include "foundation/json_writer.h"
#include "services/auth_session.h"

namespace quorvel {

ordered_json default_usage_properties(const std::string& device_id) {
  struct utsname names {};
  std::string os, os_version;
  // When uname fails, both texts stay empty but their keys are still sent.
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

std::string login_failure_error_type(const std::string& failure_text) {
  // An HTTP error's text names the URL it failed for, and a port such as
  // 35001 would otherwise read as a status: addresses are not searched.
  std::string text;
  for (std::size_t at = 0; at < failure_text.size();) {
    const std::size_t url = std::min(failure_text.find("http://", at), failure_text.find("https://", at));
    text.append(failure_text, at, url == std::string::npos ? std::string::npos : url - at);
    if (url == std::string::npos) break;
    at = failure_text.find_first_of(" \t\r\n", url);
    if (at == std::string::npos) break;
  }
  auto has = [&text](const char* fragment) { return text.find(fragment) != std::string::npos; };
  // The first match wins. The fragments follow the wording of login_failure_text(), such as
  // "Invalid email or password.", so rewording a message there can change the type reported here.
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
  run_in_background([body = std::move(body), token = std::move(token)] { post_usage_event(body, token); });
}

std::string hashed_device_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    // Reading with >> takes the first word only, which keeps the file's trailing newline out of
    // the hash; a missing or blank file moves on to the next path.
    if (!(in >> id) || id.empty()) continue;
    // Salted so the value cannot be matched against ids other programs report.
    const std::string salted = "quorvel-device:" + id;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(salted.data()), salted.size(), digest);
    return lower_hex(digest, sizeof digest);
  }
  throw std::runtime_error("this machine has no machine id");
}

AnalyticsManager& AnalyticsManager::instance() {
  static AnalyticsManager* manager = new AnalyticsManager();  // lives as long as the process
  return *manager;
}

AnalyticsManager::AnalyticsManager() {
  const char* dev = std::getenv("QUORVEL_DEV_MODE");
  // Only the exact text "1" turns the mode on; "true" or an unset variable leaves it off.
  dev_mode_ = dev && std::string(dev) == "1";
}

void AnalyticsManager::track(const std::string& event, const ordered_json& properties, bool use_auth) {
  if (dev_mode_) return;
  // The job holds copies because the caller's references may be gone by the time it runs; `this`
  // stays valid since instance() never deletes the manager.
  run_in_background([this, event, properties, use_auth] { _send(event, properties, use_auth); });
}

std::string AnalyticsManager::_get_device_id() {
  std::lock_guard lock(device_mutex_);
  // Stored only on success: if hashed_device_id() throws, _send() drops that event and the next
  // one tries again.
  if (!device_id_) device_id_ = hashed_device_id();
  return *device_id_;
}

void AnalyticsManager::_send(const std::string& event, const ordered_json& properties, bool use_auth) {
  try {
    if (!properties.is_object()) return;
    ordered_json merged = default_usage_properties(_get_device_id());
    // The caller's values replace defaults of the same name, and the profile's analytics_id, set
    // further down, replaces one given by the caller.
    for (const auto& item : properties.items()) merged[item.key()] = item.value();
    std::optional<std::string> token;
    if (use_auth) {
      // Token and profile come from one Session value rather than two separate reads.
      const AuthManager::Session session = AuthManager::current_session();
      token = session.token;
      if (session.user && session.user->is_object() && !session.user->empty() &&
          session.user->contains("analytics_id"))
        merged["analytics_id"] = (*session.user)["analytics_id"];
    }
    post_usage_event(usage_event_body(event, merged), token);
  } catch (const std::exception&) {
    // Usage events are best effort: nothing is reported or retried.
  }
}

}  // namespace quorvel
