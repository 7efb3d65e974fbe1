#pragma once
// Screenshot checks: an image rendered offscreen against a reference picture
// stored under tests/references/. Antialiasing may differ slightly between
// Qt builds, so a few pixels may differ a little; a changed drawing does not
// pass. Run with QUORVEL_UPDATE_REFERENCES=1 to store new references; a
// mismatching image is written next to the build for inspection.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <string>

namespace quorvel::testing {

inline QString reference_path(const std::string& name) {
  const char* source = std::getenv("QUORVEL_SOURCE_DIR");  // set for every test
  return QString::fromUtf8(source ? source : ".") + "/tests/references/" + QString::fromStdString(name);
}

// Pixels whose largest channel difference exceeds `pixel_tolerance` may make
// up at most `share_allowed` of the image.
inline void expect_matches_reference(const QImage& actual_image, const std::string& name,
                                     int pixel_tolerance = 6, double share_allowed = 0.005) {
  const QString path = reference_path(name);
  const QImage actual = actual_image.convertToFormat(QImage::Format_ARGB32);
  if (qEnvironmentVariableIsSet("QUORVEL_UPDATE_REFERENCES")) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(actual.save(path)) << "cannot write " << path.toStdString();
    return;
  }
  const QImage reference = QImage(path).convertToFormat(QImage::Format_ARGB32);
  auto keep_actual = [&] {
    const QString out = qEnvironmentVariable("QUORVEL_BUILD_DIR", ".") + "/test-output/" + QString::fromStdString(name);
    QDir().mkpath(QFileInfo(out).absolutePath());
    actual.save(out);
    return out.toStdString();
  };
  ASSERT_FALSE(reference.isNull()) << "no reference picture " << path.toStdString() << "; this run's picture is "
                                   << keep_actual();
  ASSERT_EQ(reference.size(), actual.size()) << name;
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
  EXPECT_LE(share, share_allowed) << name << ": " << off << " pixels differ (largest difference " << worst
                                  << "); this run's picture is " << keep_actual();
}

}  // namespace quorvel::testing
