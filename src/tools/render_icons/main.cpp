// Renders the program's raster images from their SVG sources in
// Quorvel/config/icons, with Qt's SVG renderer:
//
//   quorvel-render-icons <repository>           writes the PNG and ICO files
//   quorvel-render-icons <repository> --check   renders them in memory and
//                                               compares with the files there
//
// The raster files are committed (the program loads them from the source
// tree, which the build never writes into); --check keeps them from drifting
// away from their sources.

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Png {
  const char* source;
  const char* target;
  int width;
  int height;
};

// The three centre-button glyphs are drawn larger than the 20-28 px they
// show at, so the icon's own scaling gives them clean edges.
const Png kPngs[] = {
    {"compile_icon.svg", "compile_icon.png", 64, 64},
    {"play_icon.svg", "play_icon.png", 64, 64},
    {"stop_icon.svg", "stop_icon.png", 64, 64},
    {"Harvolinde_logo_full.svg", "Harvolinde_logo_full.png", 640, 380},
};

struct Ico {
  const char* source;
  const char* target;
  std::vector<int> sizes;
};

// The window icon, the title bar (20 px) and the update dialog (24 px) pick
// the entry of their size; the small ones are rendered at their own size
// rather than scaled down from a large one.
const Ico kIcos[] = {
    {"Quorvel_logo.svg", "Quorvel_logo.ico", {16, 20, 24, 32, 40, 48, 64, 128, 256}},
};

QImage render(QSvgRenderer& renderer, int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  renderer.render(&painter, QRectF(0, 0, width, height));
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

void put16(QByteArray& out, quint16 value) {
  const quint16 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 2);
}
void put32(QByteArray& out, quint32 value) {
  const quint32 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// One icon entry as a 32-bit bitmap with its transparency mask: what every
// reader of the format understands.
QByteArray bitmap_entry(const QImage& image) {
  const int w = image.width();
  const int h = image.height();
  const int mask_row = ((w + 31) / 32) * 4;
  QByteArray out;
  put32(out, 40);     // header size
  put32(out, w);
  put32(out, 2 * h);  // colour rows and mask rows
  put16(out, 1);      // planes
  put16(out, 32);     // bits per pixel
  put32(out, 0);      // no compression
  put32(out, w * h * 4 + mask_row * h);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      out.append(char(qBlue(row[x])));
      out.append(char(qGreen(row[x])));
      out.append(char(qRed(row[x])));
      out.append(char(qAlpha(row[x])));
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    QByteArray bits(mask_row, '\0');
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x)
      if (qAlpha(row[x]) == 0) bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
    out.append(bits);
  }
  return out;
}

QByteArray png_bytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A multi-size icon file; the 256 px entry is stored as PNG, as is usual.
QByteArray ico_file(const std::vector<QImage>& images) {
  std::vector<QByteArray> payloads;
  for (const QImage& image : images)
    payloads.push_back(image.width() >= 256 ? png_bytes(image) : bitmap_entry(image));
  QByteArray out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, quint16(images.size()));
  quint32 offset = 6 + 16 * quint32(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int w = images[i].width();
    const int h = images[i].height();
    out.append(char(w >= 256 ? 0 : w));
    out.append(char(h >= 256 ? 0 : h));
    out.append(char(0));  // no palette
    out.append(char(0));
    put16(out, 1);
    put16(out, 32);
    put32(out, quint32(payloads[i].size()));
    put32(out, offset);
    offset += quint32(payloads[i].size());
  }
  for (const QByteArray& payload : payloads) out.append(payload);
  return out;
}

// Antialiasing may differ a little between Qt builds: a few pixels may be a
// little off, a changed drawing is not.
bool same_picture(const QImage& expected, const QImage& found, QString* why) {
  if (found.isNull()) {
    *why = "cannot be read";
    return false;
  }
  const QImage a = expected.convertToFormat(QImage::Format_ARGB32);
  const QImage b = found.convertToFormat(QImage::Format_ARGB32);
  if (a.size() != b.size()) {
    *why = QString("is %1 x %2, its source gives %3 x %4").arg(b.width()).arg(b.height()).arg(a.width()).arg(a.height());
    return false;
  }
  long long off = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int diff = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                 std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
      if (diff > 6) ++off;
    }
  }
  if (off > 0.005 * a.width() * a.height()) {
    *why = QString("differs from its source in %1 pixels").arg(off);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s <repository> [--check]\n", argv[0]);
    return 2;
  }
  const QDir icons(args[1] + "/Quorvel/config/icons");
  const bool check = args.contains("--check");
  int problems = 0;
  auto report = [&](const QString& file, const QString& why) {
    std::fprintf(stderr, "%s %s\n", qPrintable(icons.filePath(file)), qPrintable(why));
    ++problems;
  };
  auto renderer_for = [&](const char* source) {
    auto renderer = std::make_unique<QSvgRenderer>(icons.filePath(source));
    if (!renderer->isValid()) report(source, "is no readable SVG");
    return renderer;
  };
  auto write = [&](const char* target, const QByteArray& bytes) {
    QFile file(icons.filePath(target));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) report(target, "cannot be written");
  };

  for (const Png& png : kPngs) {
    auto renderer = renderer_for(png.source);
    if (!renderer->isValid()) continue;
    const QImage image = render(*renderer, png.width, png.height);
    if (!check) {
      write(png.target, png_bytes(image));
      continue;
    }
    QString why;
    if (!same_picture(image, QImage(icons.filePath(png.target)), &why)) report(png.target, why);
  }

  for (const Ico& ico : kIcos) {
    auto renderer = renderer_for(ico.source);
    if (!renderer->isValid()) continue;
    std::vector<QImage> images;
    for (int size : ico.sizes) images.push_back(render(*renderer, size, size));
    if (!check) {
      write(ico.target, ico_file(images));
      continue;
    }
    QImageReader reader(icons.filePath(ico.target));
    if (reader.imageCount() != int(images.size())) {
      report(ico.target, QString("holds %1 images, not %2").arg(reader.imageCount()).arg(images.size()));
      continue;
    }
    for (size_t i = 0; i < images.size(); ++i) {
      QString why;
      // The icon reader does not step on by itself.
      reader.jumpToImage(int(i));
      if (!same_picture(images[i], reader.read(), &why)) {
        report(ico.target, QString("(%1 px) ").arg(images[i].width()) + why);
        break;
      }
    }
  }
  return problems == 0 ? 0 : 1;
}
