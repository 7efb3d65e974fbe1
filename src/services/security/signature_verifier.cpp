#include "services/security/signature_verifier.h"

#include <fcntl.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/constants.h"

namespace quorvel {
namespace {

std::string errno_text(int error, const fs::path& path) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path.string() + "'";
}

std::string openssl_error(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Reads a whole file (or hands each piece to `sink`), with the system's
// error texts. With a `limit`, reading stops once more than that many bytes
// came, and the result is false: the rest is never read.
bool read_file(const fs::path& file, const std::function<void(const unsigned char*, size_t)>& sink,
               size_t limit = 0) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(errno_text(errno, file));
  std::vector<unsigned char> buffer(1 << 16);
  size_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error(errno_text(error, file));
    }
    if (got == 0) break;
    total += size_t(got);
    if (limit && total > limit) {
      ::close(fd);
      return false;
    }
    sink(buffer.data(), size_t(got));
  }
  ::close(fd);
  return true;
}

}  // namespace

struct SignatureVerifier::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

Sha256Digest sha256_of_file(const fs::path& file, const std::function<void(const unsigned char*, size_t)>& also) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error(openssl_error("cannot start a SHA-256 digest"));
  read_file(file, [&](const unsigned char* data, size_t size) {
    EVP_DigestUpdate(ctx.get(), data, size);
    if (also) also(data, size);
  });
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size())
    throw std::runtime_error(openssl_error("cannot finish the SHA-256 digest"));
  return digest;
}

SignatureVerifier::SignatureVerifier(fs::path public_key_path) : public_key_path_(std::move(public_key_path)) {}
SignatureVerifier::~SignatureVerifier() = default;

fs::path SignatureVerifier::default_public_key_path() { return get_root_path() / "keys" / "public_key.pem"; }

SignatureVerifier::Key& SignatureVerifier::load_public_key() {
  if (key_) return *key_;
  std::error_code ec;
  if (!fs::exists(public_key_path_, ec))
    throw PluginFileNotFoundError("Public key not found at " + public_key_path_.string());
  try {
    std::vector<unsigned char> pem;
    read_file(public_key_path_, [&](const unsigned char* data, size_t size) { pem.insert(pem.end(), data, data + size); });
    auto key = std::make_unique<Key>();
    // Both PEM forms of an RSA public key: "PUBLIC KEY" and "RSA PUBLIC KEY".
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key->pkey, "PEM", nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr),
        &OSSL_DECODER_CTX_free);
    const unsigned char* data = pem.data();
    size_t size = pem.size();
    if (!decoder || OSSL_DECODER_from_data(decoder.get(), &data, &size) != 1 || !key->pkey)
      throw std::runtime_error(openssl_error("the file holds no PEM-encoded RSA public key"));
    if (!EVP_PKEY_is_a(key->pkey, "RSA")) throw std::runtime_error("the key is not an RSA key");
    const int bits = EVP_PKEY_get_bits(key->pkey);
    // A short modulus can be factored: its signatures prove nothing.
    if (bits < MINIMUM_RSA_KEY_BITS)
      throw std::runtime_error("an RSA key of " + std::to_string(bits) + " bits is too weak (at least " +
                               std::to_string(MINIMUM_RSA_KEY_BITS) + " bits are needed)");
    key_ = std::move(key);
    return *key_;
  } catch (const std::exception& e) {
    throw SecurityError(std::string("Failed to load public key: ") + e.what());
  }
}

bool SignatureVerifier::verify_signature(const fs::path& file_path, const fs::path& signature_path) {
  std::error_code ec;
  if (!fs::exists(file_path, ec)) throw PluginFileNotFoundError("File to verify not found: " + file_path.string());
  if (!fs::exists(signature_path, ec))
    throw PluginFileNotFoundError("Signature file not found: " + signature_path.string());
  Sha256Digest digest;
  try {
    digest = sha256_of_file(file_path);
  } catch (const std::exception& e) {
    throw SecurityError(std::string("Error during signature verification: ") + e.what());
  }
  return verify_digest(digest, signature_path, file_path.filename().string());
}

bool SignatureVerifier::verify_digest(const Sha256Digest& digest, const fs::path& signature_path,
                                      const std::string& file_name) {
  std::error_code ec;
  if (!fs::exists(signature_path, ec))
    throw PluginFileNotFoundError("Signature file not found: " + signature_path.string());
  int verdict = 0;
  try {
    std::vector<unsigned char> signature;
    // A signature is as long as the key's modulus: anything longer is no
    // signature, and is not read into memory to find that out.
    const bool whole = read_file(
        signature_path,
        [&](const unsigned char* data, size_t size) { signature.insert(signature.end(), data, data + size); },
        MAX_SIGNATURE_BYTES);
    Key& key = load_public_key();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.pkey, nullptr),
                                                                     &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
      throw std::runtime_error(openssl_error("cannot set up the RSA verification"));
    // 1 is a match; 0 and the errors of a wrong length or a malformed
    // encoding all mean the signature is not one of this file.
    if (whole) verdict = EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size());
    ERR_clear_error();
  } catch (const std::exception& e) {
    throw SecurityError(std::string("Error during signature verification: ") + e.what());
  }
  if (verdict != 1)
    throw SecurityError("Invalid Signature for " + file_name + ". The file may have been tampered with.");
  return true;
}

}  // namespace quorvel
