#pragma once
// The Host header of a request to one of our loopback servers. A page whose
// host name was rebound to 127.0.0.1 reaches the port but sends its own
// name, so a server answers only requests that name it.

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel {

// Whether `host` is one of `names` (ignoring case) followed by ":" and `port`.
inline bool host_names_server(const std::string& host, int port, std::initializer_list<std::string_view> names) {
  const std::string suffix = ":" + std::to_string(port);
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string name = host.substr(0, host.size() - suffix.size());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace quorvel
