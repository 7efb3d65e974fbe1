// The colour reader against Qt's style sheets: a widget styled by the same
// text is painted, and its pixels are the colour the reader gives, or, for a
// text the reader refuses, no colour of the text's own (the sheet paints
// nothing, or the opaque black of a colour it could not make).

#include <gmock/gmock.h>

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "foundation/theme_document.h"

namespace quorvel::testing {
namespace {

using json = nlohmann::ordered_json;

// The premultiplied pixel a widget styled with `background-color: text`
// paints over a transparent image.
QRgb sheet_pixel(const std::string& text) {
  QWidget widget;
  widget.resize(8, 8);
  widget.setAttribute(Qt::WA_StyledBackground, true);
  widget.setStyleSheet("QWidget { background-color: " + QString::fromStdString(text) + "; }");
  widget.ensurePolished();
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  return image.pixel(4, 4);
}

// Premultiplied pixels equal within the painter's rounding.
bool same_pixel(QRgb a, QRgb b) {
  auto near = [](int x, int y) { return std::abs(x - y) <= 1; };
  return near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b)) &&
         near(qAlpha(a), qAlpha(b));
}

std::string pixel_text(QRgb pixel) {
  return QString("rgba(%1, %2, %3, %4) premultiplied")
      .arg(qRed(pixel))
      .arg(qGreen(pixel))
      .arg(qBlue(pixel))
      .arg(qAlpha(pixel))
      .toStdString();
}

void expect_reader_and_sheet_agree(const std::string& text) {
  SCOPED_TRACE(text.substr(0, 60));
  const QColor color = ColorUtils::parse_color(text);
  const QRgb shown = sheet_pixel(text);
  if (color.isValid()) {
    const QRgb read = qPremultiply(color.rgba());
    EXPECT_TRUE(same_pixel(shown, read)) << "the sheet shows " << pixel_text(shown) << ", the reader reads "
                                         << pixel_text(read);
  } else {
    EXPECT_TRUE(shown == 0 || shown == qRgba(0, 0, 0, 255))
        << "the reader refuses it, the sheet shows " << pixel_text(shown);
  }
}

TEST(ColourTexts, TheReaderReadsWhatAStyledWidgetShows) {
  const std::vector<std::string> texts = {
      // rgb() and the rgba form, with blanks, signs, fractions and percentages.
      "rgb(255, 0, 0)", "rgb(10, 20, 30)", "rgba(255, 0, 0, 0.5)", "rgba(255,255,255,0.3)", "rgba( 0 , 0 , 0 , 0 )",
      " rgba(34, 211, 238, 0.4) ", "rgb(+10, 20, 30)", "rgb(10/20/30)", "rgba(10, 20, 30, 1.)",
      "rgba(10, 20, 30, .5)", "rgba(10.5, 20.4, 30.6, 1)", "rgba(10, 20, 30, 0.999)", "rgba(10, 20, 30, 0.01)",
      "rgba(10, 20, 30, 0.2%)", "rgba(10, 20, 30, 1%)", "rgba(10, 20, 30, 40%)", "rgba(255, 0, 0, 50%)",
      "rgb(50%, 20%, 100%)", "rgb(100.1%, 0, 0)", "rgba(10, 20, 30, 1)", "rgba(10, 20, 30, 1.5)",
      "rgba(10, 20, 30, 2)", "rgba(34, 211, 238, 30)", "rgba(0, 0, 0, 150)", "rgba(10, 20, 30, 255)",
      // Channel bounds and the alpha's two scales.
      "rgba(300, 0, 0, 0.5)", "rgba(255.5, 0, 0, 1)", "rgb(101%, 0, 0)", "rgba(10, 20, 30, 1.4)",
      "rgba(10, 20, 30, 0.5%)", "rgba(10, 20, 30, 256)", "rgba(10, 20, 30, -0.3)", "rgba(10, 20, 30, 100.5%)",
      // The other functions.
      "hsv(120, 255, 255)", "hsva(120, 255, 255, 0.5)", "hsl(120, 255, 128)", "hsla(120, 100%, 50%, 0.5)",
      "hsv(359, 255, 255)", "hsv(360, 255, 255)", "hsva(120, 255, 255, 200)",
      // Hexadecimal forms and names.
      "#fff", "#FFF", "#1e1e2e", "#80ff0000", "#ffffff80", "#fffffffff", "#123456789abc", "#12345", "#ffff",
      "#1234567", "transparent", "Transparent", "TRANSPARENT", "white", "LightBlue",
      // What neither reads.
      "rgba(20, 20, 23, 1.0.0)", "rgba(0, 0, 0, .)", "rgba(10, 20, 30)", "rgb(10, 20, 30, 0.5)", "rgb(10 20 30)",
      "rgb(1, 2, 3,)", "rgb(10,,20,30)", "rgb(1, 2, 3", "rgb(1, 2, 3)x", "RGBA(255, 0, 0, 0.5)", "Rgb(1, 2, 3)",
      "rgba(- 10, 20, 30, 1)", "rgba(1e1, 20, 30, 1)", "rgba(10px, 20, 30, 1)", "light blue", "nonsense",
      "rgb(" + std::string(10000, '1') + ", 0, 0)", std::string(10240, 'a'),
  };
  for (const std::string& text : texts) expect_reader_and_sheet_agree(text);
}

TEST(ColourTexts, EveryColourNameReadsAsTheSheetShowsIt) {
  for (const QString& name : QColor::colorNames()) expect_reader_and_sheet_agree(name.toStdString());
}

// Every colour text the shipped theme holds, read by the painters and pasted
// into style sheets alike.
TEST(ColourTexts, EveryShippedColourReadsAsTheSheetShowsIt) {
  std::string error;
  const auto shipped = DataManager::read_json_file(shipped_theme_path(), &error);
  ASSERT_TRUE(shipped) << error;
  size_t colours = 0;
  std::function<void(const json&)> walk = [&](const json& value) {
    if (value.is_structured()) {
      for (const json& member : value) walk(member);
      return;
    }
    if (!ColorUtils::is_color(value)) return;
    ++colours;
    expect_reader_and_sheet_agree(value.get<std::string>());
  };
  walk(*shipped);
  EXPECT_GT(colours, 0u);
}

}  // namespace
}  // namespace quorvel::testing
