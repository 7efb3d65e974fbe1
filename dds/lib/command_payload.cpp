#include "command_payload.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvel::dds {

namespace {

constexpr int MAX_DEPTH = 512;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  nlohmann::ordered_json document() {
    skip_space();
    nlohmann::ordered_json value = parse_value(0);
    skip_space();
    if (pos_ != text_.size()) fail("unexpected text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("not JSON: " + why + " at offset " + std::to_string(pos_));
  }

  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  nlohmann::ordered_json parse_value(int depth) {
    if (depth > MAX_DEPTH) throw std::invalid_argument("not JSON: nested deeper than 512 levels");
    if (pos_ >= text_.size()) fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') return parse_object(depth);
    if (c == '[') return parse_array(depth);
    if (c == '"') return parse_string();
    if (take_word("true")) return true;
    if (take_word("false")) return false;
    if (take_word("null")) return nullptr;
    if (take_word("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (take_word("Infinity")) return std::numeric_limits<double>::infinity();
    if (take_word("-Infinity")) return -std::numeric_limits<double>::infinity();
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    fail(std::string("unexpected character '") + c + "'");
  }

  nlohmann::ordered_json parse_object(int depth) {
    ++pos_;  // {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return object;
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a member name");
      std::string key = parse_string().get<std::string>();
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') fail("expected ':'");
      ++pos_;
      skip_space();
      object[key] = parse_value(depth + 1);
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return object;
      }
      fail("expected ',' or '}'");
    }
  }

  nlohmann::ordered_json parse_array(int depth) {
    ++pos_;  // [
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return array;
    }
    while (true) {
      skip_space();
      array.push_back(parse_value(depth + 1));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return array;
      }
      fail("expected ',' or ']'");
    }
  }

  unsigned hex4() {
    if (pos_ + 4 > text_.size()) fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= unsigned(h - '0');
      else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
      else fail("bad \\u escape");
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  nlohmann::ordered_json parse_string() {
    ++pos_;  // "
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated escape");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t mark = pos_;
            pos_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              pos_ = mark;  // a lone high surrogate; the next escape stands alone
          }
          append_utf8(out, cp);
          break;
        }
        default: fail(std::string("bad escape '\\") + e + "'");
      }
    }
    return out;
  }

  nlohmann::ordered_json parse_number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !(text_[pos_] >= '0' && text_[pos_] <= '9')) fail("bad number");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    bool integral = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= text_.size() || !(text_[pos_] >= '0' && text_[pos_] <= '9')) fail("bad fraction");
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !(text_[pos_] >= '0' && text_[pos_] <= '9')) fail("bad exponent");
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    const std::string digits(text_.substr(start, pos_ - start));
    if (integral) {
      errno = 0;
      if (digits[0] == '-') {
        const long long v = std::strtoll(digits.c_str(), nullptr, 10);
        if (errno == 0) return v;
      } else {
        const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno == 0) {
          if (v <= static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return (long long)v;
          return v;
        }
      }
    }
    return std::strtod(digits.c_str(), nullptr);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

nlohmann::ordered_json parse_command_payload(std::string_view text) { return Parser(text).document(); }

namespace {

constexpr std::size_t MAC_HEX_DIGITS = 64;

std::string command_mac(std::string_view key, std::string_view instance_id, std::int32_t seq, std::string_view command,
                        std::string_view payload) {
  // NUL cannot occur in the record's texts, so the parts cannot be shifted
  // into one another.
  std::string message;
  message.reserve(instance_id.size() + command.size() + payload.size() + 16);
  message.append(instance_id).push_back('\0');
  message.append(std::to_string(seq)).push_back('\0');
  message.append(command).push_back('\0');
  message.append(payload);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), digest, &length))
    throw std::runtime_error("Could not sign a command");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// The payload's last member as sign_command_payload writes it.
std::string mac_suffix(std::string_view mac) {
  return "\"" + std::string(COMMAND_MAC_MEMBER) + "\": \"" + std::string(mac) + "\"}";
}

}  // namespace

std::string sign_command_payload(std::string_view key, std::string_view instance_id, std::int32_t seq,
                                 std::string_view command, std::string_view payload) {
  if (key.empty()) throw std::invalid_argument("A command key must not be empty");
  if (payload.size() < 2 || payload.front() != '{' || payload.back() != '}')
    throw std::invalid_argument("A command payload must be the JSON text of an object");
  const std::string_view inside = payload.substr(1, payload.size() - 2);
  const bool empty = payload == "{}";
  if (!empty && inside.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw std::invalid_argument("An empty command payload is written {}");
  const std::string suffix = mac_suffix(command_mac(key, instance_id, seq, command, payload));
  return empty ? "{" + suffix : std::string(payload.substr(0, payload.size() - 1)) + ", " + suffix;
}

std::optional<std::string> open_command_payload(std::string_view key, std::string_view instance_id, std::int32_t seq,
                                                std::string_view command, std::string_view signed_payload) {
  if (key.empty()) return std::nullopt;
  const std::size_t suffix_size = mac_suffix(std::string(MAC_HEX_DIGITS, '0')).size();
  if (signed_payload.size() < suffix_size + 1) return std::nullopt;
  const std::string_view suffix = signed_payload.substr(signed_payload.size() - suffix_size);
  const std::string_view head = signed_payload.substr(0, signed_payload.size() - suffix_size);
  const std::string_view mac = suffix.substr(suffix.size() - MAC_HEX_DIGITS - 2, MAC_HEX_DIGITS);
  if (suffix != mac_suffix(mac)) return std::nullopt;
  std::string payload;
  if (head == "{")
    payload = "{}";
  else if (head.size() > 3 && head.front() == '{' && head.substr(head.size() - 2) == ", ")
    payload = std::string(head.substr(0, head.size() - 2)) + "}";
  else
    return std::nullopt;
  const std::string expected = command_mac(key, instance_id, seq, command, payload);
  if (CRYPTO_memcmp(expected.data(), mac.data(), MAC_HEX_DIGITS) != 0) return std::nullopt;
  return payload;
}

}  // namespace quorvel::dds
