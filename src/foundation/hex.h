#pragma once
// Bytes as lower-case hexadecimal text, two digits a byte (digests, random
// query values, device identifiers).

#include <cstddef>
#include <string>

namespace quorvel {

inline std::string lower_hex(const unsigned char* bytes, std::size_t count) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace quorvel
