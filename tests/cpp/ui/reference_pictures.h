#pragma once
// Pictures against the references stored under tests/references/, for any
// test framework: QUORVEL_UPDATE_REFERENCES=1 stores this run's pictures
// instead, and a mismatching picture is written next to the build for
// inspection.

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::testing {

inline QString reference_path(const std::string& name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");  // set for every test
  return QString::fromUtf8(source ? source : ".") + "/tests/references/" + QString::fromStdString(name);
}

// Pixels whose largest channel difference exceeds `pixel_tolerance` may make
// up at most `share_allowed` of the image. Why the image does not match its
// reference, or nothing when it does (or when references are being stored).
inline std::optional<std::string> reference_mismatch(const QImage& actual_image, const std::string& name,
                                                     int pixel_tolerance = 6, double share_allowed = 0.005) {
  const QString path = reference_path(name);
  const QImage actual = actual_image.convertToFormat(QImage::Format_ARGB32);
  if (qEnvironmentVariableIsSet("QUORVEL_UPDATE_REFERENCES")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!actual.save(path)) return "cannot write " + path.toStdString();
    return std::nullopt;
  }
  const QImage reference = QImage(path).convertToFormat(QImage::Format_ARGB32);
  auto keep_actual = [&] {
    const QString out = qEnvironmentVariable("QUORVEL_BUILD_DIR", ".") + "/test-output/" + QString::fromStdString(name);
    QDir().mkpath(QFileInfo(out).absolutePath());
    actual.save(out);
    return out.toStdString();
  };
  if (reference.isNull())
    return "no reference picture " + path.toStdString() + "; this run's picture is " + keep_actual();
  if (reference.size() != actual.size())
    return name + ": the picture is " + std::to_string(actual.width()) + " x " + std::to_string(actual.height()) +
           ", its reference " + std::to_string(reference.width()) + " x " + std::to_string(reference.height()) +
           "; this run's picture is " + keep_actual();
  long long off = 0;
  int worst = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const QRgb* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      const int diff = std::max({std::abs(qRed(a[x]) - qRed(r[x])), std::abs(qGreen(a[x]) - qGreen(r[x])),
                                 std::abs(qBlue(a[x]) - qBlue(r[x])), std::abs(qAlpha(a[x]) - qAlpha(r[x]))});
      worst = std::max(worst, diff);
      if (diff > pixel_tolerance) ++off;
    }
  }
  const double share = double(off) / (double(actual.width()) * actual.height());
  if (share <= share_allowed) return std::nullopt;
  return name + ": " + std::to_string(off) + " pixels differ (largest difference " + std::to_string(worst) +
         "); this run's picture is " + keep_actual();
}

}  // namespace quorvel::testing
