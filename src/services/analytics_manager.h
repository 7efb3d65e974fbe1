#pragma once
// The usage-event request of the maker's web service: a plain JSON POST to
// /v1/analytics/track, fire-and-forget on a thread of its own.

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
// The same on a detached thread: the caller never waits.
void send_usage_event(ordered_json body, std::optional<std::string> token = std::nullopt);

}  // namespace quorvel
