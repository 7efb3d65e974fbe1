#pragma once
// Verifies the detached signature of a plug-in archive: RSASSA-PKCS1-v1_5
// with SHA-256 under the installation's public key (keys/public_key.pem),
// so that only archives signed with the matching private key install.
// Python: Quorvel.core.security.signature_verifier.SignatureVerifier.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "services/plugin_errors.h"

namespace quorvel {

namespace fs = std::filesystem;

using Sha256Digest = std::array<unsigned char, 32>;

// The SHA-256 digest of a whole file, read in pieces; each piece is also
// handed to `also` (to copy the file in the same read). Throws
// std::runtime_error when it cannot be read.
Sha256Digest sha256_of_file(const fs::path& file,
                            const std::function<void(const unsigned char*, size_t)>& also = nullptr);

// Keys shorter than this are refused as if they did not load.
inline constexpr int MINIMUM_RSA_KEY_BITS = 2048;
// No signature file or download may pass this: an RSA signature is as long
// as its key's modulus (512 bytes for a 4096-bit key).
inline constexpr size_t MAX_SIGNATURE_BYTES = 8192;

class SignatureVerifier {
 public:
  // `public_key_path`: the installation's key by default; reading waits for
  // the first verification.
  explicit SignatureVerifier(fs::path public_key_path = default_public_key_path());
  ~SignatureVerifier();
  SignatureVerifier(const SignatureVerifier&) = delete;
  SignatureVerifier& operator=(const SignatureVerifier&) = delete;

  static fs::path default_public_key_path();
  const fs::path& public_key_path() const { return public_key_path_; }

  // True when `signature_path` holds a valid signature of the whole file.
  // Never false: a missing file or signature throws PluginFileNotFoundError
  // ("File to verify not found: ...", "Signature file not found: ..."), a
  // signature that does not match SecurityError "Invalid Signature for
  // <name>. The file may have been tampered with.", anything else (reading,
  // the key) SecurityError "Error during signature verification: ...".
  bool verify_signature(const fs::path& file_path, const fs::path& signature_path);
  // The same test for a file whose digest the caller computed while it read
  // the file once (so what is verified is what is used). `file_name` names
  // the file in the messages.
  bool verify_digest(const Sha256Digest& digest, const fs::path& signature_path, const std::string& file_name);

 private:
  struct Key;
  // The key, read on first use and kept; throws PluginFileNotFoundError
  // "Public key not found at ..." or SecurityError "Failed to load public
  // key: ..." (also for a key under MINIMUM_RSA_KEY_BITS).
  Key& load_public_key();

  fs::path public_key_path_;
  std::unique_ptr<Key> key_;
};

}  // namespace quorvel
