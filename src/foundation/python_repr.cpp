/*
 * Writes JSON values as the text Python's repr() gives for the matching objects. Both python_repr
 * overloads hand one output string to write_repr, which appends to it and calls itself for the
 * items of arrays and objects. Strings and object keys alike go through python_str_repr, which
 * picks the quotes and escapes.
 */
#include "foundation/python_repr.h"

#include <QChar>
#include <cstdio>

#include "foundation/json_writer.h"
#include "foundation/utf8.h"

namespace quorvel {
namespace {

// str.isprintable(): everything but the "Other" and "Separator" categories,
// with the plain space allowed.
bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (QChar::category(static_cast<char32_t>(cp))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

template <class Json>
void write_repr(std::string& out, const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: out += "None"; return;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "True" : "False"; return;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<long long>()); return;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<unsigned long long>()); return;
    case nlohmann::json::value_t::number_float: out += python_float_repr(v.template get<double>()); return;
    case nlohmann::json::value_t::string: out += python_str_repr(v.template get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        write_repr(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // Members come in the container's own order: ordered_json keeps the order of insertion,
      // while nlohmann::json sorts by key, so {"b": 1, "a": 2} can read differently through the
      // two overloads.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += python_str_repr(it.key());
        out += ": ";
        write_repr(out, it.value());
      }
      out += '}';
      return;
    }
    default: out += "None"; return;
  }
}

}  // namespace

std::string python_str_repr(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used just where they save an escape: it's becomes "it's". Text with both
  // kinds gets single quotes, and its single quotes are escaped below.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  // The loop has no step of its own: decode_next moves `i` past the character it reads, so each
  // branch may simply continue.
  for (size_t i = 0; i < s.size();) {
    const char32_t cp = utf8::decode_next(s, i);
    if (cp == char32_t(quote) || cp == '\\') { out += '\\'; out += char(cp); continue; }
    if (cp == '\t') { out += "\\t"; continue; }
    if (cp == '\n') { out += "\\n"; continue; }
    if (cp == '\r') { out += "\\r"; continue; }
    // Must follow the tab, newline and return cases, which lie in this range too but have short
    // escapes. Escape (0x1B) becomes \x1b.
    if (cp < 0x20 || cp == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(cp));
      out += buf;
      continue;
    }
    if (cp < 0x7F) { out += char(cp); continue; }
    // From here on the character is beyond ASCII; a printable one such as é goes out as UTF-8,
    // unescaped.
    if (is_printable(cp)) { utf8::append(out, cp); continue; }
    char buf[16];
    if (cp <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(cp));
    else if (cp <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
    else std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(cp));
    out += buf;
  }
  out += quote;
  return out;
}

std::string python_repr(const nlohmann::ordered_json& value) {
  std::string out;
  write_repr(out, value);
  return out;
}

std::string python_repr(const nlohmann::json& value) {
  std::string out;
  write_repr(out, value);
  return out;
}

}  // namespace quorvel
