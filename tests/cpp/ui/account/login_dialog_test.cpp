/*
 * Checks how the login dialog's style sheet and status colours are made from a theme, then the
 * dialog built with them. The LoginTheme cases call login_theme on small hand-made themes and
 * search the resulting sheet as text, so they need no widget. The LoginDialogTest cases build a
 * real dialog on an AuthManager, check its widgets and flags, call its failure handler directly
 * and send it mouse events. Exact spacing and line breaks in the sheet are part of what is
 * compared.
 */
#include "ui/account/login_dialog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "../ui_test_support.h"
#include "services/auth_session.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::LoginDialog;
using ui::login_theme;

// Puts `login` at components.dialogs.login, the place login_theme reads the section from.
ordered_json theme_with_login(const ordered_json& login) {
  return {{"components", {{"dialogs", {{"login", login}}}}}};
}

// A theme without the section (or without some of its members) takes the
// shipped theme's values, which hold every member the dialog reads.
TEST(LoginTheme, WithoutASectionEveryValueIsTheShippedThemes) {
  const auto shipped = login_theme(&ui::theme::shipped_theme());
  // Four ways to lack the section: a null theme, an empty object, an empty section, and a
  // `dialogs` that is an array where an object is expected. Each must fall back without throwing.
  for (const ordered_json& theme : {ordered_json(), ordered_json::object(), theme_with_login(ordered_json::object()),
                                    ordered_json{{"components", {{"dialogs", ordered_json::array()}}}}}) {
    const auto out = login_theme(&theme);
    EXPECT_EQ(out.style_sheet, shipped.style_sheet);
    EXPECT_EQ(out.error_color, shipped.error_color);
    EXPECT_EQ(out.success_color, shipped.success_color);
  }
  EXPECT_EQ(shipped.error_color, "#f87171");
  EXPECT_EQ(shipped.success_color, "#4ade80");
  const std::string sheet = shipped.style_sheet.toStdString();
  EXPECT_NE(sheet.find("QFrame#container {\n    background-color: #1c1c20;\n    border-radius: 12px;\n"
                       "    border: 1px solid #3f3f46;\n}"),
            std::string::npos);
  EXPECT_NE(sheet.find("QPushButton#close_btn {\n    background-color: rgba(255, 255, 255, 0.05);"),
            std::string::npos);
  EXPECT_NE(sheet.find("QLabel#status_label {\n    font-size: 12px;\n    margin-top: 5px;\n}"), std::string::npos);
  EXPECT_EQ(sheet.find(": ;"), std::string::npos);  // no member missing from the shipped section
  // The status colours colour the label only after an outcome.
  EXPECT_EQ(sheet.find("#4ade80"), std::string::npos);
  // One " {" opens each rule, so this counts the rules; adding or removing one in the sheet means
  // changing the number.
  EXPECT_EQ(shipped.style_sheet.count(" {"), 17);
}

// Some values cross over to other rules: the welcome title's colour is also the Google button's
// text colour, and the button's background is also the inputs' selection colour. Members the theme
// leaves out keep the shipped values, as the app title's colour does here.
TEST(LoginTheme, SectionsReachOnlyTheirRules) {
  const ordered_json theme = theme_with_login({
      {"close_button", {{"background_color", "red"}}},  // not under title_bar: no effect
      {"title_bar", {{"title_font_family", "Mono"}, {"close_button", {{"border_radius", "3px"}}}}},
      {"content", {{"welcome_title_color", "#123456"}}},
      {"button", {{"background_color", "#abcdef"}, {"font_size", 17}}},
      {"input", {{"padding", ""}}},
      {"status_label", {{"error_color", "pink"}}},
  });
  const auto out = login_theme(&theme);
  const std::string sheet = out.style_sheet.toStdString();
  // This searches the whole sheet for three letters, so a selector or value that merely contains
  // "red" would fail it too.
  EXPECT_EQ(sheet.find("red"), std::string::npos);
  EXPECT_NE(sheet.find("border-radius: 3px;"), std::string::npos);
  EXPECT_NE(sheet.find("QLabel#app_title {\n    color: #f4f4f5;\n    font-weight: bold;\n    font-family: Mono;"),
            std::string::npos);
  EXPECT_NE(sheet.find("font-family: 'Segoe UI', sans-serif;"), std::string::npos);  // the welcome title's
  EXPECT_NE(sheet.find("QPushButton#google_btn {\n    background-color: transparent;\n    color: #123456;"),
            std::string::npos);
  EXPECT_NE(sheet.find("selection-background-color: #abcdef;"), std::string::npos);
  EXPECT_NE(sheet.find("font-size: 17;"), std::string::npos);  // a number in its decimal form
  EXPECT_NE(sheet.find("padding: ;"), std::string::npos);      // a present empty text wins
  EXPECT_EQ(out.error_color, "pink");
  // The error colour is handed over in its own member and must not be written into the sheet.
  EXPECT_EQ(sheet.find("pink"), std::string::npos);
}

class LoginDialogTest : public ::testing::Test {
 protected:
  // The dialogs get a pointer to this member. They are locals of the test body, so they are gone
  // before the fixture destroys it.
  AuthManager auth;
};

TEST_F(LoginDialogTest, WidgetTreeAndLooks) {
  LoginDialog dialog(nullptr, &auth);
  EXPECT_EQ(dialog.size(), QSize(450, 600));
  EXPECT_EQ(dialog.windowFlags(), Qt::FramelessWindowHint | Qt::Dialog);
  EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(dialog.container()->objectName(), "container");
  // The cast gives null for a missing effect or one of another kind, and the assertion then stops
  // the test before the pointer is used.
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(dialog.container()->graphicsEffect());
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 150));
  EXPECT_FALSE(dialog.close_btn()->icon().isNull());  // Quorvel/config/icons/close.svg
  EXPECT_EQ(dialog.password_input()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.email_input()->placeholderText(), "Email Address");
  // Enter should log in. An auto-default close button would take over as the default when focused,
  // and Enter would then close the dialog.
  EXPECT_TRUE(dialog.login_btn()->isDefault());
  EXPECT_FALSE(dialog.close_btn()->autoDefault());
  QStringList names;
  for (auto* label : dialog.findChildren<QLabel*>()) names << label->objectName();
  // Only presence is checked; further labels or another order do not fail the test.
  for (const char* name : {"app_title", "logo_icon", "welcome_title", "welcome_sub", "status_label"})
    EXPECT_TRUE(names.contains(name)) << name;
  // The shipped theme's own section.
  EXPECT_EQ(dialog.error_color(), "#f87171");

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  dialog.on_login_failed("Invalid email or password.");
  const QImage shot = dialog.grab().toImage();
  // The picture goes to the build folder, or to the current folder when the variable is not set.
  // No check reads it.
  const char* build = std::getenv("QUORVEL_BUILD_DIR");
  shot.save(QString(build ? build : ".") + "/login_dialog.png");
  EXPECT_EQ(dialog.status_label()->styleSheet(), "color: #f87171;");
}

TEST_F(LoginDialogTest, DraggingStartsInTheTopBandWithTheLeftButton) {
  LoginDialog dialog(nullptr, &auth);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  struct Case { int y; Qt::MouseButton button; bool drags; };
  // The band is 60 pixels high, counted from 0: a press at y 59 starts a drag and one at y 60 does
  // not. The right button fails even well inside the band.
  for (const Case c : {Case{59, Qt::LeftButton, true}, Case{60, Qt::LeftButton, false}, Case{20, Qt::RightButton, false}}) {
    // QTest delivers the event to the dialog itself, not to the child widget lying at that point.
    QTest::mousePress(&dialog, c.button, {}, QPoint(200, c.y));
    EXPECT_EQ(dialog.drag_pos().has_value(), c.drags) << c.y;
    QTest::mouseRelease(&dialog, c.button, {}, QPoint(200, c.y));
    // The release must leave no drag position behind, whether or not the press had set one.
    EXPECT_FALSE(dialog.drag_pos().has_value());
  }
}

}  // namespace
}  // namespace quorvel::testing
