/*
 * Builds and opens tokens laid out as version, time, IV, ciphertext and HMAC, the whole then
 * written in base64url. Encryption appends each part to one string, so the HMAC covers everything
 * before it. Decryption goes the other way and checks the token's shape and its HMAC before the
 * cipher runs. Failures found on the way are thrown as FernetError.
 */
#include "foundation/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>
#include <memory>

namespace quorvel::fernet {
namespace {

constexpr size_t KEY_SIZE = 32;
constexpr size_t HALF = 16;
constexpr size_t IV_SIZE = 16;
constexpr size_t MAC_SIZE = 32;
// Comes to 25: the IV starts at offset 9 and the ciphertext at offset 25.
constexpr size_t HEADER_SIZE = 1 + 8 + IV_SIZE;
constexpr unsigned char VERSION = 0x80;

void check_key(const std::string& key) {
  if (key.size() != KEY_SIZE) {
    throw FernetError("Fernet key must be 32 bytes, got " + std::to_string(key.size()));
  }
}

std::string hmac_sha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &length)) {
    throw FernetError("HMAC failed");
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One call does the whole input in either direction. Key and IV must hold 16 bytes each, because
// OpenSSL reads that many without being told their length.
std::string aes_cbc(bool encrypting, const std::string& key, const std::string& iv, const std::string& input) {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypting ? 1 : 0) != 1) {
    throw FernetError("cipher initialisation failed");
  }
  // Padding adds 1 to 16 bytes, so 16 bytes of plaintext give 32. The extra block makes room for
  // that, and the resize below cuts the string to what was written.
  std::string out(input.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                       reinterpret_cast<const unsigned char*>(input.data()), int(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1) {
    throw FernetError(encrypting ? "encryption failed" : "invalid padding");
  }
  out.resize(size_t(n1 + n2));
  return out;
}

}  // namespace

std::string base64url_encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Three bytes make 24 bits, read as four 6-bit digits: "Man" gives 19, 22, 5, 46, which is
  // "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // The bytes left over sit at the top of the 24 bits, with zeros below: "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string base64url_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) throw FernetError("invalid base64 length");
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group, and nothing but
      // padding may follow it: "TQ=A" is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        throw FernetError("invalid base64 character");
      }
    }
    const unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    out += char(n >> 16 & 255);
    if (pad < 2) out += char(n >> 8 & 255);
    if (pad < 1) out += char(n & 255);
  }
  return out;
}

std::string encrypt_at(const std::string& key, const std::string& plaintext, std::uint64_t unix_time) {
  check_key(key);
  std::string iv(IV_SIZE, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), int(iv.size())) != 1) {
    throw FernetError("no random bytes for the IV");
  }
  std::string token(1, char(VERSION));
  // Most significant byte first, always eight bytes.
  for (int shift = 56; shift >= 0; shift -= 8) token += char((unix_time >> shift) & 0xff);
  token += iv;
  token += aes_cbc(true, key.substr(HALF), iv, plaintext);
  // The HMAC is computed over version, time, IV and ciphertext before it is appended, so it does
  // not cover itself.
  token += hmac_sha256(key.substr(0, HALF), token);
  return base64url_encode(token);
}

std::string encrypt(const std::string& key, const std::string& plaintext) {
  return encrypt_at(key, plaintext, std::uint64_t(std::time(nullptr)));
}

std::string decrypt(const std::string& key, const std::string& token) {
  check_key(key);
  const std::string data = base64url_decode(token);
  // The smallest token is 25 + 16 + 32 = 73 bytes, as padding turns even an empty plaintext into
  // one block. The size test stands first because the other two read data[0] and subtract from the
  // size.
  if (data.size() < HEADER_SIZE + 16 + MAC_SIZE || (unsigned char)data[0] != VERSION ||
      (data.size() - HEADER_SIZE - MAC_SIZE) % 16 != 0) {
    throw FernetError("invalid token");
  }
  const std::string signed_part = data.substr(0, data.size() - MAC_SIZE);
  const std::string expected = hmac_sha256(key.substr(0, HALF), signed_part);
  // The time this comparison takes does not tell where the first difference lies, as an ordinary
  // one could.
  if (CRYPTO_memcmp(expected.data(), data.data() + signed_part.size(), MAC_SIZE) != 0) {
    throw FernetError("invalid token signature");
  }
  return aes_cbc(false, key.substr(HALF), data.substr(9, IV_SIZE), data.substr(HEADER_SIZE, signed_part.size() - HEADER_SIZE));
}

}  // namespace quorvel::fernet
