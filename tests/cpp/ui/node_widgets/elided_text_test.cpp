// What an editor shows of a long value is what Qt's elision of the whole
// value shows, made from the value's beginning: short and long texts,
// texts of narrow, wide and zero-width characters, a pair of surrogates
// where the beginning is cut, right-to-left text, several lines, widths
// from none to wide.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <vector>

#include "ui/node_widgets/base.h"

namespace quorvel::ui {
namespace {

QString repeated(const QString& piece, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ElidedToWidth, ShowsWhatTheWholeTextElidedShows) {
  const QString surrogate_pair = QString::fromUcs4(U"\U0001F600");
  const struct {
    const char* what;
    QString text;
  } texts[] = {
      {"empty", QString()},
      {"short", QStringLiteral("text")},
      {"just under the first beginning", repeated("a", 1023)},
      {"a long line of narrow letters", repeated("il", 60000)},
      {"a long line of wide letters", repeated("WM", 60000)},
      {"zero-width characters first", repeated(QString(QChar(0x200B)), 5000) + repeated("x", 5000)},
      {"combining marks", repeated(QString::fromUtf8("e\xcc\x81"), 40000)},
      {"a pair of surrogates across the cut", repeated("a", 1023) + repeated(surrogate_pair, 3000)},
      {"right to left", repeated(QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d "), 20000)},
      {"several lines", repeated("line\n", 30000)},
  };
  const QFont font("Inter", 11);
  const QFontMetrics metrics(font);
  for (const auto& [what, text] : texts)
    for (int width : {0, 1, 37, 180, 600})
      EXPECT_EQ(elided_to_width(metrics, text, width), metrics.elidedText(text, Qt::ElideRight, width))
          << what << " at " << width;
}

}  // namespace
}  // namespace quorvel::ui
