/*
 * Decodes command payloads and adds or checks the keyed proof they carry as their last member.
 * Signing and opening work on the exact text and never parse it, because the proof covers bytes:
 * payloads that differ only in spacing have different proofs. Both sides build the member through
 * mac_suffix, so its form is defined once.
 */
#include "command_payload.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>
#include <string>

#include "foundation/json_reader.h"

namespace quorvel::dds {

nlohmann::ordered_json parse_command_payload(std::string_view text) {
  try {
    // The graph side writes these with Python's json module, which reads
    // 1e999 as infinity: so does this.
    return parse_ordered_json(text, OutOfRangeNumbers::as_infinity);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("not JSON: ") + e.what());
  }
}

namespace {

// SHA-256 yields 32 bytes, written as two digits each.
constexpr std::size_t MAC_HEX_DIGITS = 64;

std::string command_mac(std::string_view key, std::string_view instance_id, std::int32_t seq, std::string_view command,
                        std::string_view payload) {
  // NUL cannot occur in the record's texts, so the parts cannot be shifted
  // into one another.
  std::string message;
  // The 16 leaves room for three NULs and the number, which takes at most 11 characters
  // ("-2147483648").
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
  // The high half of each byte comes first, so 0xa7 becomes "a7".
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
  // Only the outer braces are checked; whether the text between them is JSON is up to the caller.
  if (payload.size() < 2 || payload.front() != '{' || payload.back() != '}')
    throw std::invalid_argument("A command payload must be the JSON text of an object");
  const std::string_view inside = payload.substr(1, payload.size() - 2);
  const bool empty = payload == "{}";
  if (!empty && inside.find_first_not_of(" \t\r\n") == std::string_view::npos)
    throw std::invalid_argument("An empty command payload is written {}");
  // The proof covers the payload as passed in, before the member is added; open_command_payload
  // has to restore precisely that text.
  const std::string suffix = mac_suffix(command_mac(key, instance_id, seq, command, payload));
  // {} becomes {"_mac": "..."} and {"w": 1} becomes {"w": 1, "_mac": "..."}: the closing brace is
  // dropped and the suffix brings its own.
  return empty ? "{" + suffix : std::string(payload.substr(0, payload.size() - 1)) + ", " + suffix;
}

std::optional<std::string> open_command_payload(std::string_view key, std::string_view instance_id, std::int32_t seq,
                                                std::string_view command, std::string_view signed_payload) {
  if (key.empty()) return std::nullopt;
  // The zeros are only filler to measure the suffix, which has the same length for every proof: 75
  // characters.
  const std::size_t suffix_size = mac_suffix(std::string(MAC_HEX_DIGITS, '0')).size();
  if (signed_payload.size() < suffix_size + 1) return std::nullopt;
  const std::string_view suffix = signed_payload.substr(signed_payload.size() - suffix_size);
  const std::string_view head = signed_payload.substr(0, signed_payload.size() - suffix_size);
  // The digits end two characters before the end of the text, ahead of the closing quote and
  // brace.
  const std::string_view mac = suffix.substr(suffix.size() - MAC_HEX_DIGITS - 2, MAC_HEX_DIGITS);
  // Rebuilding the suffix around the digits found checks the member name, quotes and separators in
  // one comparison.
  if (suffix != mac_suffix(mac)) return std::nullopt;
  std::string payload;
  // Undoes the two forms that signing writes: a lone brace was {}, and otherwise the ", " before
  // the member is replaced by the closing brace.
  if (head == "{")
    payload = "{}";
  else if (head.size() > 3 && head.front() == '{' && head.substr(head.size() - 2) == ", ")
    payload = std::string(head.substr(0, head.size() - 2)) + "}";
  else
    return std::nullopt;
  const std::string expected = command_mac(key, instance_id, seq, command, payload);
  // Takes the same time wherever the digits differ, unlike an ordinary comparison. Both texts have
  // 64 characters here.
  if (CRYPTO_memcmp(expected.data(), mac.data(), MAC_HEX_DIGITS) != 0) return std::nullopt;
  return payload;
}

}  // namespace quorvel::dds
