#pragma once
// The Fernet token format (version 0x80, AES-128-CBC, HMAC-SHA256), byte
// compatible with Python's cryptography.fernet, over OpenSSL.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvel::fernet {

// Raised for a key that cannot serve, a malformed token or a failed check.
class FernetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `key` is the 32 raw key bytes: the first 16 sign, the last 16 encrypt.
// The token is URL-safe base64 with padding.
std::string encrypt(const std::string& key, const std::string& plaintext);
std::string encrypt_at(const std::string& key, const std::string& plaintext, std::uint64_t unix_time);
// No age limit: the token's time is never checked.
std::string decrypt(const std::string& key, const std::string& token);

std::string base64url_encode(const std::string& bytes);
std::string base64url_decode(const std::string& text);  // throws FernetError

}  // namespace quorvel::fernet
