#include "foundation/sanitizer.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "foundation/utf8.h"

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

// Whether pattern `k` may match: each test holds for every text a match
// of the pattern is found in (it may hold where none is). A replacement
// only takes characters away and puts "<internal>" in their place, whose
// brackets no test looks for: a test that fails on the message fails at
// the pattern's turn too.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_step_character(char c) {
  const auto b = static_cast<unsigned char>(c);
  return std::isalnum(b) || c == '_' || c == '.' || c == '-' || b >= 0x80;
}

// Whether `text` holds `needle` at a place where `fits(place)` holds.
template <typename Fits>
bool holds_where(std::string_view text, std::string_view needle, Fits fits) {
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    if (fits(at)) return true;
  return false;
}

bool holds(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool may_match(std::size_t k, std::string_view text) {
  switch (k) {
    case 0: return holds(text, ":\\");
    case 1:
      return holds(text, "/home") || holds(text, "/usr") || holds(text, "/tmp") || holds(text, "/var") ||
             holds(text, "/opt");
    case 2:  // a slash, one step's characters or more, a slash
      return holds_where(text, "/", [&](std::size_t at) {
        std::size_t end = at + 1;
        while (end < text.size() && is_step_character(text[end])) ++end;
        return end > at + 1 && end < text.size() && text[end] == '/';
      });
    case 3: return holds(text, "Quorvel.") || holds(text, "quorvel_ext.");
    case 4:  // File, blanks, a quote
      return holds_where(text, "File", [&](std::size_t at) {
        std::size_t end = at + 4;
        while (end < text.size() && is_space(text[end])) ++end;
        return end > at + 4 && end < text.size() && text[end] == '"';
      });
    case 5:  // a comma, blanks or none, line
      return holds_where(text, "line", [&](std::size_t at) {
        std::size_t before = at;
        while (before > 0 && is_space(text[before - 1])) --before;
        return before > 0 && text[before - 1] == ',';
      });
    default: return holds(text, "Traceback (most recent");
  }
}

// Whether the text would come back from Qt's UTF-16 form byte for byte:
// strict UTF-8 without a byte order mark.
bool passes_through_qt(const std::string& text) {
  return !utf8::first_invalid(text) && text.find("\xEF\xBB\xBF") == std::string::npos;
}

}  // namespace

std::string sanitize_error(std::string msg) {
  std::array<bool, 7> wanted{};
  bool any = false;
  for (std::size_t k = 0; k < wanted.size(); ++k) any |= wanted[k] = may_match(k, msg);
  // A run's output of megabytes is mostly free of all of them: it is not
  // turned to UTF-16 and back for nothing.
  if (!any && passes_through_qt(msg)) return msg;
  QString text = QString::fromStdString(msg);
  std::string().swap(msg);
  for (std::size_t k = 0; k < wanted.size(); ++k)
    if (wanted[k]) text.replace(patterns()[k], QStringLiteral("<internal>"));
  QByteArray bytes = text.toUtf8();
  QString().swap(text);
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
