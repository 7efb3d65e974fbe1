// The look the program entry gives the editor (Fusion, the theme's palette,
// the application style sheet: QuorvelApplication::apply_theme_look) is the
// look the benchmarks' main gives theirs, so their figures are measured on
// the editor as a user runs it.

#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "bench_main.h"
#include "foundation/theme_manager.h"
#include "qt_test_main.h"
#include "ui/shell/quorvel_application.h"

using namespace quorvel;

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

// The application as it is before either set-up ran.
void plain(QApplication& app) {
  app.setStyleSheet({});
  QApplication::setStyle(QStyleFactory::create("Windows"));
  QApplication::setPalette(QPalette());
}

}  // namespace

class ApplicationLookTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void the_benchmark_main_gives_the_look_the_program_entry_gives() {
    auto& app = *static_cast<ui::QuorvelApplication*>(QCoreApplication::instance());
    plain(app);
    app.apply_theme_look();  // what src/app/main.cpp does
    const Look entry = look_of(app);
    plain(app);
    bench::prepare_application(app);  // what bench/bench_main.h does
    const Look bench = look_of(app);
    plain(app);

    QCOMPARE(entry.style, QString("QFusionStyle"));
    const std::string sheet = ThemeManager().get_application_stylesheet();
    QVERIFY(!sheet.empty());
    QCOMPARE(entry.style_sheet.toStdString(), sheet);
    // The palette's colours are the theme's (the theme gives all 13 roles).
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "window"}, {QPalette::Base, "base"}, {QPalette::Highlight, "highlight"}};
    for (const auto& [role, key] : roles) {
      const auto value = ThemeManager().get_theme_value({"global", "colors", "palette", key});
      QVERIFY2(value && value->is_string(), key);
      QCOMPARE(entry.palette.color(QPalette::Active, role), QColor(QString::fromStdString(value->get<std::string>())));
      QCOMPARE(entry.palette.color(QPalette::Inactive, role), entry.palette.color(QPalette::Active, role));
    }

    QCOMPARE(bench.style, entry.style);
    QCOMPARE(bench.style_sheet, entry.style_sheet);
    QVERIFY(bench.palette == entry.palette);
  }
};

QUORVEL_TEST_MAIN_WITH(ApplicationLookTest, quorvel::ui::QuorvelApplication, (void)app)
#include "application_look_test.moc"
