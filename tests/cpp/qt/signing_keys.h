#pragma once
// A key pair of a test's own for plug-in archives, made with openssl: the
// archives are signed with its private half, and the installation under
// test is given its public half.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "../test_files.h"

namespace quorvel::testing {

inline bool run_openssl(const QStringList& args) {
  QProcess openssl;
  openssl.start("openssl", args);
  return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

// A key pair of the test's own: packages are signed with its private half,
// the verifier reads its public half. Never the installation's key.
struct SigningKeys {
  QTemporaryDir dir;
  std::filesystem::path private_key() const { return std::filesystem::path(dir.path().toStdString()) / "private.pem"; }
  std::filesystem::path public_key() const { return std::filesystem::path(dir.path().toStdString()) / "public.pem"; }
  bool make() {
    return run_openssl({"genrsa", "-out", QString::fromStdString(private_key()), "2048"}) &&
           run_openssl({"rsa", "-in", QString::fromStdString(private_key()), "-pubout", "-out",
                        QString::fromStdString(public_key())});
  }
  // The detached signature of `file`, as the maker's signing step makes it.
  std::string sign(const std::filesystem::path& file) const {
    const std::filesystem::path sig = file.string() + ".sig.tmp";
    run_openssl({"dgst", "-sha256", "-sign", QString::fromStdString(private_key()), "-out",
                 QString::fromStdString(sig), QString::fromStdString(file)});
    std::string bytes = read_text(sig);
    std::filesystem::remove(sig);
    return bytes;
  }
};

}  // namespace quorvel::testing
