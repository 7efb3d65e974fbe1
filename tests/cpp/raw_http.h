#pragma once
// HTTP requests sent as raw bytes to a loopback port, for requests that a
// client library would not send (another Host, none at all).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvel::testing {

// The answer to `request`: the whole of it (status line, headers and body)
// once the server closes the connection, or, with `status_line_only`, as
// soon as its first line is in. Empty when there was no answer, or when
// none came for `wait_seconds` (a guard against a hang only).
inline std::string raw_http_answer(int port, const std::string& request, bool status_line_only = false,
                                   int wait_seconds = 30) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval wait{wait_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, size_t(got));
      if (status_line_only && answer.find("\r\n") != std::string::npos) break;
    }
  }
  ::close(fd);
  return answer;
}

// The status of the answer to `request`, 0 when there was none.
inline int raw_http_status(int port, const std::string& request) {
  const std::string answer = raw_http_answer(port, request, true);
  // "HTTP/1.1 400 Bad Request"
  const size_t space = answer.find(' ');
  if (!answer.starts_with("HTTP/") || space == std::string::npos) return 0;
  return std::atoi(answer.c_str() + space + 1);
}

}  // namespace quorvel::testing
