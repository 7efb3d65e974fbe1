#pragma once
// Helpers of the account QtTest programs, which run inside a private keyring
// session with the fake web service around them: the fake's control routes,
// the recorded usage events, a capture of this process's standard output,
// and starts of this same program as a child ("another start").

#include <httplib.h>
#include <pybind11/embed.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../run_layout_support.h"
#include "../recorded_request.h"
#include "child_run.h"
#include "signing_keys.h"
#include "../test_environment.h"
#include "../test_files.h"
#include "foundation/constants.h"
#include "foundation/hex.h"
#include "foundation/python_runtime.h"
#include "services/security/signature_verifier.h"

namespace quorvel::testing {

using json = nlohmann::ordered_json;

// The fake web service that run_with_fake_service.py started.
class Fake {
 public:
  Fake() {
    const char* url = std::getenv("QUORVEL_FAKE_SERVICE_URL");
    url_ = url ? url : "";
  }
  bool available() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  std::string api_url() const { return url_ + "/api"; }

  // A reply rule (see tests/fakes/fake_web_service.py).
  bool reply(const json& rule) const {
    auto result = client().Post("/__fake__/replies", rule.dump(), "application/json");
    return result && result->status == 200;
  }
  bool reply_json(const std::string& method, const std::string& path, const json& body, int status = 200) const {
    return reply({{"method", method}, {"path", path}, {"status", status}, {"json", body}});
  }
  json requests() const {
    auto result = client().Get("/__fake__/requests");
    return result && result->status == 200 ? json::parse(result->body) : json::array();
  }
  void reset() const { client().Post("/__fake__/reset", "{}", "application/json"); }

  // The recorded requests to `path`.
  std::vector<json> requests_to(const std::string& path) const {
    std::vector<json> out;
    for (const json& r : requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }
  // The usage events recorded so far, each as {event, properties, authorization}.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const json& r : requests_to("/api/v1/analytics/track")) {
      json body = json::parse(r["body"].get<std::string>(), nullptr, false);
      const auto auth = header(r, "Authorization");
      body["authorization"] = auth ? json(*auth) : json();
      out.push_back(body);
    }
    return out;
  }
  std::vector<json> events_named(const std::string& name) const {
    std::vector<json> out;
    for (const json& e : events())
      if (e.value("event", "") == name) out.push_back(e);
    return out;
  }

  static std::optional<std::string> header(const json& request, const std::string& name) {
    return recorded_header(request, name);
  }

 private:
  httplib::Client client() const {
    httplib::Client c(url_);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string url_;
};

// Everything this process writes to its standard output (file descriptor 1),
// kept and passed on when the capture ends.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    char name[] = "/tmp/quorvel-stdout-XXXXXX";
    file_fd_ = ::mkstemp(name);
    path_ = name;
    saved_fd_ = ::dup(1);
    ::dup2(file_fd_, 1);
  }
  ~StdoutCapture() { stop(); }
  std::string stop() {
    if (saved_fd_ >= 0) {
      std::fflush(stdout);
      ::dup2(saved_fd_, 1);
      ::close(saved_fd_);
      ::close(file_fd_);
      saved_fd_ = -1;
      captured_ = read_text(path_);
      std::fwrite(captured_.data(), 1, captured_.size(), stdout);
      std::filesystem::remove(path_);
    }
    return captured_;
  }

 private:
  int file_fd_ = -1;
  int saved_fd_ = -1;
  std::string path_;
  std::string captured_;
};

// The files under `root` whose bytes hold `secret`.
inline std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& secret) {
  std::vector<std::string> found;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return found;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (text.str().find(secret) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// Another start of this program: the same binary with QUORVEL_ACCOUNT_CHILD
// set to `mode` and the changes in `env`; its exit code and output, which
// ends with a line on how it ended.
inline ChildRun run_child(const QString& mode, const QProcessEnvironment& env_changes = {}, int timeout_ms = 180000) {
  return run_child_program("QUORVEL_ACCOUNT_CHILD", mode, env_changes, timeout_ms);
}

// A loopback port on which nothing listens.
inline int closed_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}


// ---- files and signatures ---------------------------------------------------------------

inline std::string hex_digest(const std::filesystem::path& file) {
  const Sha256Digest digest = sha256_of_file(file);
  return lower_hex(digest.data(), digest.size());
}

// The main of an account program: offscreen unless a display is asked for,
// the interpreter started, the event loop without the GIL; with
// QUORVEL_ACCOUNT_CHILD set, this start is the child `child` runs.
template <typename TestCase, typename Child>
int account_program_main(int argc, char** argv, Child child) {
  if (!has_ctest_environment(argv[0])) return 1;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quorvel::constants();
  QApplication app(argc, argv);
  quorvel::python::start_interpreter();
  pybind11::gil_scoped_release release;
  const QByteArray mode = qgetenv("QUORVEL_ACCOUNT_CHILD");
  if (!mode.isEmpty()) return child(mode);
  TestCase tc;
  return verdict(QTest::qExec(&tc, argc, argv));
}

}  // namespace quorvel::testing
