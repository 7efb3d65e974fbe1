/*
 * Writes numbers and JSON values as text in Python's style, and groups integers by thousands. The
 * str and repr forms of a JSON value share one recursive walk and differ only in how a top-level
 * string appears; floats inside it get the same repr as a bare float. Infinities and NaN are
 * caught before any digits are made.
 */
#include "text_forms.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quorvel::dds {

namespace {

std::string non_finite(double value) {
  // NaN is tested first because it also fails the comparison below and would otherwise come out as
  // inf.
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

std::string json_repr(const nlohmann::ordered_json& value, bool quote_text);

std::string quoted(const std::string& text) {
  // Double quotes are used only when the text holds ' and no ": it's becomes "it's". With both
  // kinds present, single quotes win and each inner ' is escaped.
  const bool single = text.find('\'') == std::string::npos || text.find('"') != std::string::npos;
  const char quote = single ? '\'' : '"';
  std::string out(1, quote);
  // Unsigned, so bytes of 0x80 and above cannot turn negative and pass for control characters;
  // UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == quote) {
          out += '\\';
          out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  out += quote;
  return out;
}

std::string json_repr(const nlohmann::ordered_json& value, bool quote_text) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null: return "None";
    case nlohmann::ordered_json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case nlohmann::ordered_json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return python_float_repr(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return quote_text ? quoted(value.get<std::string>()) : value.get<std::string>();
    case nlohmann::ordered_json::value_t::array: {
      std::string out = "[";
      // Nested strings are quoted even when the outer call asked for plain text, so the array
      // ["a"] gives ['a'] for str and repr alike.
      for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + json_repr(value[i], true);
      return out + "]";
    }
    case nlohmann::ordered_json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        out += (first ? "" : ", ") + quoted(k) + ": " + json_repr(v, true);
        first = false;
      }
      return out + "}";
    }
    default: return value.dump();
  }
}

}  // namespace

std::string python_float_repr(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  char buf[64];
  // The shortest digits that read back exactly, as d.ddde±x.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  // Taken from the text, not by comparing with 0, so that -0.0 keeps its sign.
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  const int exponent = std::atoi(sci.c_str() + e + 1);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string out;
  // The exponent picks one of three layouts. 1e16 stays scientific as 1e+16; 0.0001 has exponent
  // -4 and becomes "0.", three zeros and 1; 1234.5 has digits 12345 and exponent 3, so the point
  // goes after four digits.
  if (exponent < -4 || exponent >= 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  } else if (exponent < 0) {
    out = "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
  } else {
    const std::size_t whole = std::size_t(exponent) + 1;
    if (digits.size() <= whole)
      out = digits + std::string(whole - digits.size(), '0') + ".0";
    else
      out = digits.substr(0, whole) + "." + digits.substr(whole);
  }
  return negative ? "-" + out : out;
}

// std::to_chars writes as printf does in the "C" locale, whatever locale
// the toolkit set: a point, never the user's decimal comma.
std::string python_general6(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  return std::string(buf, end);
}

std::string python_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  decimals = std::max(decimals, 0);
  // The whole digits of any double, a sign, a point and the decimals.
  std::string buf(std::size_t(decimals) + 330, '\0');
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
  buf.resize(std::size_t(end - buf.data()));
  return buf;
}

std::string python_str(const nlohmann::ordered_json& value) { return json_repr(value, false); }

std::string python_repr(const nlohmann::ordered_json& value) { return json_repr(value, true); }

std::string grouped_thousands(long long value) {
  // Negated as unsigned because the smallest long long has no positive counterpart in its own
  // type.
  std::string digits = std::to_string(value < 0 ? -(unsigned long long)value : (unsigned long long)value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: 1234567 gets commas with 6 and 3 left, and the test on i
    // keeps 123 from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

}  // namespace quorvel::dds
