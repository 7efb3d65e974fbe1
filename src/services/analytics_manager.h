#pragma once
// The usage events of the maker's web service: a plain JSON POST to
// /v1/analytics/track, fire-and-forget on a thread of its own, with the
// installation's four default properties. Nothing is sent when
// QUORVEL_DEV_MODE is "1" at the first use.

#include <mutex>
#include <optional>
#include <string>

#include "foundation/api_client.h"

namespace quorvel {

// `device_id`, `app_version`, `os` and `os_version`, in this order.
ordered_json default_usage_properties(const std::string& device_id);
// {"event": event, "properties": properties}
ordered_json usage_event_body(const std::string& event, const ordered_json& properties);

// `error_type` of "desktop_login_failed" for a sign-in failure text.
std::string login_failure_error_type(const std::string& failure_text);

// Request 5, on the calling thread: "Content-Type" JSON and, when `token`
// is present and not empty, the bearer token; 5 s time-out; the reply and
// every failure are ignored.
void post_usage_event(const ordered_json& body, const std::optional<std::string>& token = std::nullopt);
// The same on a thread of its own: the caller never waits (the program's
// end does).
void send_usage_event(ordered_json body, std::optional<std::string> token = std::nullopt);

// The installation's identifier in usage events: a SHA-256 of the machine
// id (never the id itself), hex. Throws when the machine has no id.
std::string hashed_device_id();

class AnalyticsManager {
 public:
  // The one service of the process; the development-mode switch is read at
  // the first call only.
  static AnalyticsManager& instance();

  // Returns at once; the event leaves on a thread of its own. With
  // `use_auth` the sending thread adds the signed-in session's bearer token
  // and the profile's `analytics_id`, read when it runs.
  void track(const std::string& event, const ordered_json& properties = ordered_json::object(),
             bool use_auth = false);

  bool dev_mode() const { return dev_mode_; }

 private:
  AnalyticsManager();
  void _send(const std::string& event, const ordered_json& properties, bool use_auth);
  std::string _get_device_id();

  bool dev_mode_ = false;
  std::mutex device_mutex_;
  std::optional<std::string> device_id_;
};

}  // namespace quorvel
