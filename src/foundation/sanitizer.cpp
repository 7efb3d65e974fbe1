#include "foundation/sanitizer.h"

#include <QRegularExpression>
#include <QString>
#include <array>

namespace quorvel {
namespace {

// Path steps first, so a quoted traceback file name is already replaced when
// the whole quoted reference goes.
const std::array<QRegularExpression, 7>& patterns() {
  static const std::array<QRegularExpression, 7> compiled = {
      QRegularExpression(QStringLiteral(R"([A-Za-z]:\\[^\s"',\]\}]+)")),
      QRegularExpression(QStringLiteral(R"(/(?:home|usr|tmp|var|opt)[^\s"',\]\}]*)")),
      // Any other absolute path of two or more steps (a home under /root, a
      // checkout under /work, /etc, /mnt ...): an agent must see none. A slash
      // inside a word, a number or a URL is not the start of one.
      QRegularExpression(QStringLiteral(R"((?<![\w.:/\\])/[\w.-]+/[^\s"',\]\}]*)")),
      QRegularExpression(QStringLiteral(R"((?:Quorvel|quorvel_ext)\.[a-zA-Z_.]+)")),
      QRegularExpression(QStringLiteral(R"(File\s+"[^"]*")")),
      QRegularExpression(QStringLiteral(R"(,\s*line\s+\d+)")),
      // "." must not cross a line feed only (not a carriage return), so the
      // line-feed-only newline convention is forced.
      QRegularExpression(QStringLiteral(R"((*LF)Traceback \(most recent.*?\n(?:.*\n)*?.*Error:)")),
  };
  return compiled;
}

}  // namespace

std::string sanitize_error(const std::string& msg) {
  QString text = QString::fromStdString(msg);
  for (const auto& pattern : patterns()) text.replace(pattern, QStringLiteral("<internal>"));
  return text.toStdString();
}

ordered_json sanitize_response(const ordered_json& data) {
  if (data.is_string()) return sanitize_error(data.get<std::string>());
  if (data.is_object()) {
    ordered_json out = ordered_json::object();
    for (auto it = data.begin(); it != data.end(); ++it) out[it.key()] = sanitize_response(it.value());
    return out;
  }
  if (data.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& item : data) out.push_back(sanitize_response(item));
    return out;
  }
  return data;
}

}  // namespace quorvel
