// Signed plug-in archives: the signature beside an archive, the staged copy
// hashed as it is written, the signature check, and a local archive copied
// into the downloads folder.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"
#include "services/plugin_service.h"
#include "services/security/signature_verifier.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace plugin_installer_internal {

// The digest covers the bytes handed to the writer, so it describes the staged copy even if the
// source changes later. The target must not exist yet: O_EXCL refuses an existing file or link,
// and mode 0600 keeps the copy to its owner.
Sha256Digest copy_and_hash(const fs::path& source, const fs::path& target) {
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) throw fs::filesystem_error("cannot stage the archive", target, std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{out};
  return sha256_of_file(source, [&](const unsigned char* data, size_t size) {
    // One write may take less than it was given: of 65536 bytes it may take 40000, and the next
    // round sends the other 25536. A signal before any byte is written only repeats the round.
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(out, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw fs::filesystem_error("cannot stage the archive", target, std::error_code(errno, std::generic_category()));
      done += size_t(n);
    }
  });
}

// For foo.zip both forms give foo.zip.sig. They differ for another extension: foo.tmp is looked up
// as foo.zip.sig first, then as foo.tmp.sig.
std::optional<fs::path> signature_of(const fs::path& zip_path) {
  std::error_code ec;
  fs::path first = zip_path;
  first.replace_extension(".zip.sig");
  if (fs::exists(first, ec)) return first;
  fs::path second = zip_path;
  second += ".sig";
  if (fs::exists(second, ec)) return second;
  return std::nullopt;
}

}  // namespace plugin_installer_internal

void PluginInstaller::_verify_security(const fs::path& zip_path) {
  const auto signature = signature_of(zip_path);
  if (!signature)
    throw SecurityError("Missing digital signature for " + zip_path.filename().string() + ". Installation aborted.");
  print(std::string(TAG) + "Verifying signature for " + zip_path.filename().string() + "...");
  // A refusal has to arrive as an exception, since the next line reports success as soon as this
  // call returns.
  SignatureVerifier(public_key_path()).verify_signature(zip_path, *signature);
  print(std::string(TAG) + "Signature Valid.");
}

fs::path PluginInstaller::download_plugin(const fs::path& source, const PluginProgress& progress) {
  Frame frame("PluginInstaller.download_plugin(" + python_str_repr(source.string()) + ")");
  print(std::string(TAG) + "Downloading plugin from: " + source.string());
  const std::string title = "Downloading Plugin";
  if (progress) progress(title, "Starting download...");
  std::error_code ec;
  if (!fs::exists(source, ec)) throw PluginFileNotFoundError("Plugin source not found: " + source.string());
  const std::string name = source.filename().string();
  // The stem has to be a valid plug-in id because the file name is reused unchanged as the name in
  // the downloads folder.
  if (!fs::is_regular_file(source, ec) || source.extension() != ".zip" || !is_valid_plugin_id(source.stem().string()))
    throw PluginValueError(name + " is not a plug-in archive: only a file named <plug-in id>.zip is taken");
  Lock lock(*this);
  const fs::path target = downloaded_plugins_dir_ / name;
  if (progress) progress(title, "Copying to " + name + "...");
  // Through a temporary name: a failed copy never leaves half an archive
  // under the real one.
  auto copy_in = [&](const fs::path& from, const fs::path& to) {
    // foo.zip is written as .foo.zip.part in the same folder, so the rename stays within one file
    // system and replaces an older archive in one step. Permissions and time are set before it, so
    // the final name appears complete.
    const fs::path temporary = to.parent_path() / ("." + to.filename().string() + ".part");
    try {
      fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
      fs::permissions(temporary, fs::status(from).permissions());
      fs::last_write_time(temporary, fs::last_write_time(from));
      fs::rename(temporary, to);
    } catch (...) {
      // Removal reports into ec instead of throwing, so the caller gets the error that stopped the
      // copy.
      fs::remove(temporary, ec);
      throw;
    }
  };
  copy_in(source, target);
  fs::path signature = source;
  signature.replace_extension(".zip.sig");
  // A source without a signature is still copied; _verify_security is what insists on one.
  if (fs::is_regular_file(signature, ec)) {
    fs::path signature_target = target;
    signature_target.replace_extension(".zip.sig");
    copy_in(signature, signature_target);
  }
  if (progress) progress(title, "Download complete!");
  return target;
}

}  // namespace quorvel
