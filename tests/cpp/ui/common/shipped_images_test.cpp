// Every image file that the program's code or its shipped data names is in
// the runtime tree and reads through Qt; an image that cannot be read is
// reported once with its path.

#include "ui/common/image_files.h"

#include <gtest/gtest.h>

#include <QImageReader>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("QUORVEL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

// Image file names in the text of the program's sources and shipped data,
// with one file that names each.
std::map<std::string, fs::path> named_images() {
  static const std::regex image_name(R"re(([A-Za-z0-9_][A-Za-z0-9_./-]*\.(png|ico|svg|jpe?g|gif|bmp))\b)re",
                                     std::regex::icase);
  static const std::set<std::string> read_extensions = {".cpp", ".h", ".json", ".py", ".qvl"};
  std::map<std::string, fs::path> names;
  for (const char* root : {"src", "Quorvel"}) {
    for (const auto& entry : fs::recursive_directory_iterator(source_dir() / root)) {
      if (!entry.is_regular_file() || !read_extensions.count(entry.path().extension().string())) continue;
      const std::string text = read_text(entry.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), image_name); it != std::sregex_iterator(); ++it)
        names.emplace(fs::path((*it)[1].str()).filename().string(), entry.path());
    }
  }
  return names;
}

// The files of that name in the runtime tree's image folder.
std::vector<fs::path> shipped_files(const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir() / "Quorvel" / "config" / "icons"))
    if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
  return found;
}

TEST(ShippedImagesTest, EveryImageTheCodeOrDataNamesIsShippedAndReadsThroughQt) {
  const std::map<std::string, fs::path> names = named_images();
  // The walk found the program's images at all.
  for (const char* known : {"compile_icon.png", "play_icon.png", "stop_icon.png", "Harvolinde_logo_full.png",
                            "Quorvel_logo.ico", "close.svg", "plus.svg", "name_icon.png", "type_icon.png",
                            "desc_icon.png"})
    EXPECT_TRUE(names.count(known)) << known << " was not found in the sources";

  for (const auto& [name, named_in] : names) {
    SCOPED_TRACE(name + " (named in " + named_in.string() + ")");
    const std::vector<fs::path> files = shipped_files(name);
    ASSERT_FALSE(files.empty()) << "no such file under Quorvel/config/icons";
    for (const fs::path& file : files) {
      QImageReader reader(QString::fromStdString(file.string()));
      const int count = std::max(reader.imageCount(), 1);
      for (int i = 0; i < count; ++i) {
        // The icon reader does not step on by itself.
        reader.jumpToImage(i);
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << file << " image " << i << ": " << reader.errorString().toStdString();
      }
      EXPECT_TRUE(ui::image_file_readable(QString::fromStdString(file.string())));
    }
  }
}

TEST(ShippedImagesTest, TheWindowIconHoldsEverySizeTheWindowChromeShows) {
  QImageReader reader(QString::fromStdString((source_dir() / "Quorvel/config/icons/Quorvel_logo.ico").string()));
  std::set<int> sizes;
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    const QImage image = reader.read();
    EXPECT_EQ(image.width(), image.height());
    sizes.insert(image.width());
  }
  // Title bar 20, update dialog 24, and the usual window icon sizes.
  for (int size : {16, 20, 24, 32, 48, 256}) EXPECT_TRUE(sizes.count(size)) << size;
}

TEST(ShippedImagesTest, AnUnreadableImageIsReportedOnceWithItsPath) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing.png");
  const QString not_an_image = dir.filePath("notes.png");
  write_text(not_an_image.toStdString(), "not a picture");
  std::stringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  const bool first = ui::image_file_readable(missing);
  const bool again = ui::image_file_readable(missing);
  const bool text = ui::image_file_readable(not_an_image);
  std::cout.rdbuf(old);
  EXPECT_FALSE(first);
  EXPECT_FALSE(again);
  EXPECT_FALSE(text);
  const std::string printed = out.str();
  const std::string line = "[WARNING] Image file could not be read: " + missing.toStdString() + "\n";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  EXPECT_EQ(printed.find(line), printed.rfind(line)) << "reported twice: " << printed;
  EXPECT_NE(printed.find(not_an_image.toStdString()), std::string::npos) << printed;
}

}  // namespace
}  // namespace quorvel::testing
