#include "ui/common/image_files.h"

#include <QImageReader>
#include <QSet>
#include <iostream>

namespace quorvel::ui {

bool image_file_readable(const QString& path) {
  QImageReader reader(path);
  // Decoding the first image is the only sure test: a header alone may pass.
  if (!path.isEmpty() && !reader.read().isNull()) return true;
  // UI thread only, like every widget that asks.
  static QSet<QString> reported;
  if (!reported.contains(path)) {
    reported.insert(path);
    std::cout << "[WARNING] Image file could not be read: " << path.toStdString() << std::endl;
  }
  return false;
}

}  // namespace quorvel::ui
