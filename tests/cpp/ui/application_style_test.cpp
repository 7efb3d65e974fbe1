// The look the program entry gives the application (Fusion, the theme's
// palette, the application style sheet) is what the benchmarks' main gives
// it too, so their figures are measured on the editor as a user runs it.

#include "ui/application_style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleFactory>

#include "bench_main.h"
#include "foundation/theme_manager.h"

namespace quorvel::testing {
namespace {

struct Look {
  QString style;
  QString style_sheet;
  QPalette palette;
};

Look look_of(QApplication& app) {
  Look look{{}, app.styleSheet(), QApplication::palette()};
  // A style sheet wraps the style; without it the style itself shows.
  app.setStyleSheet({});
  look.style = QString::fromLatin1(QApplication::style()->metaObject()->className());
  app.setStyleSheet(look.style_sheet);
  return look;
}

// The application as it is before any of the two set-ups ran.
void plain(QApplication& app) {
  app.setStyleSheet({});
  QApplication::setStyle(QStyleFactory::create("Windows"));
  QApplication::setPalette(QPalette());
}

TEST(ApplicationStyleTest, BenchmarkMainGivesTheApplicationWhatTheProgramEntryGivesIt) {
  auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
  plain(app);
  ui::apply_application_style(app);  // the program entry's set-up
  const Look entry = look_of(app);
  plain(app);
  bench::prepare_application(app);  // the benchmarks' main
  const Look bench = look_of(app);
  plain(app);

  EXPECT_EQ(entry.style, "QFusionStyle");
  const std::string sheet = ThemeManager().get_application_stylesheet();
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(entry.style_sheet.toStdString(), sheet);
  // The palette's colours are the theme's (all 13 roles are given there).
  for (const auto& [role, key] : {std::pair{QPalette::Window, "window"}, std::pair{QPalette::Base, "base"},
                                  std::pair{QPalette::Highlight, "highlight"}}) {
    const auto value = ThemeManager().get_theme_value({"global", "colors", "palette", key});
    ASSERT_TRUE(value && value->is_string()) << key;
    EXPECT_EQ(entry.palette.color(QPalette::Active, role), QColor(QString::fromStdString(value->get<std::string>())))
        << key;
    EXPECT_EQ(entry.palette.color(QPalette::Inactive, role), entry.palette.color(QPalette::Active, role)) << key;
  }

  EXPECT_EQ(bench.style, entry.style);
  EXPECT_EQ(bench.style_sheet, entry.style_sheet);
  EXPECT_EQ(bench.palette, entry.palette);
}

}  // namespace
}  // namespace quorvel::testing
