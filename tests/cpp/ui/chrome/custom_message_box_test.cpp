/*
 * Checks the message box: its buttons and return codes, its text, icon and list, where it is
 * placed, and what it takes from the theme. A box opened with exec() or a static operation blocks
 * until it is closed, so those cases first hand when_modal a function that inspects the box and
 * closes it, and only then open it. run_box wraps that order for the button cases. Other cases
 * build a box without running it and look at its child widgets or a grabbed picture. Theme cases
 * change the theme through ThemeEdit before they build the box.
 */
#include "ui/chrome/custom_message_box.h"

#include <gmock/gmock.h>

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>

#include "../ui_test_support.h"
#include "test_support.h"
#include "foundation/theme_manager.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::CustomMessageBox;

// The close cross is a button with this character as its text, so it can be clicked by label like
// the others.
const QString kClose = QString::fromUtf8("\u2715");

// The action buttons of a shown box, left to right, and what it returned
// after `answer` (a label to click; empty: Escape; kClose: the close cross).
struct Outcome {
  QStringList buttons;
  int result = -1;
};

// The function for the shown box is registered before open() is called, because open() returns
// only once the box is closed. The buttons are therefore read while the box is up, and the result
// is filled in afterwards.
Outcome run_box(const std::function<int()>& open, const QString& answer) {
  Outcome outcome;
  when_modal([&outcome, answer](QWidget* box) {
    outcome.buttons = button_texts(box);
    // The cross is found among the button texts too, but it is not an action button, so the
    // expected lists leave it out.
    outcome.buttons.removeAll(kClose);
    if (answer.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else if (QPushButton* button = button_with_text(box, answer)) {
      button->click();
    } else {
      // Escape still closes the box after the failure is recorded; otherwise open() would not
      // return and the test program would hang.
      ADD_FAILURE() << "no button " << answer.toStdString();
      QTest::keyClick(box, Qt::Key_Escape);
    }
  });
  outcome.result = open();
  return outcome;
}

// The codes are those of QMessageBox, each a single bit, so that they can be joined with |: 16384
// + 65536 = 81920.
TEST(CustomMessageBoxTest, ButtonCodesHaveTheStandardValues) {
  EXPECT_EQ(CustomMessageBox::StandardButton::Ok, 1024);
  EXPECT_EQ(CustomMessageBox::StandardButton::Yes, 16384);
  EXPECT_EQ(CustomMessageBox::StandardButton::No, 65536);
  EXPECT_EQ(CustomMessageBox::StandardButton::Cancel, 4194304);
  EXPECT_EQ(CustomMessageBox::Yes | CustomMessageBox::No, 81920);
}

struct ButtonCase {
  const char* name;
  // Holds nothing, a set of button codes or a list of labels of the caller's own; the cases below
  // use all three forms.
  CustomMessageBox::Buttons buttons;
  QStringList expected_buttons;
  QString click;  // empty: Escape
  int expected_result;
};

// With nothing asked for, in any of the three forms, the box gets a lone OK. Codes are laid out by
// bit value, so Cancel | Ok shows OK (1024) before Cancel (4194304). Save and Discard make no
// button, which leaves only Escape or the cross to close the box. Labels of the caller's own
// return 1 whichever is clicked, so the result does not tell them apart. Escape and the cross
// return 0.
TEST(CustomMessageBoxTest, ButtonRowAndResultFollowTheButtonsArgument) {
  const ButtonCase cases[] = {
      {"nothing", std::monostate{}, {"OK"}, "OK", 1024},
      {"NoButton", CustomMessageBox::NoButton, {"OK"}, "OK", 1024},
      {"empty list", QStringList{}, {"OK"}, "OK", 1024},
      {"Cancel|Ok in bit order", CustomMessageBox::Cancel | CustomMessageBox::Ok,
       {"OK", "Cancel"}, "Cancel", 4194304},
      {"Yes|No, Yes", CustomMessageBox::Yes | CustomMessageBox::No, {"Yes", "No"}, "Yes", 16384},
      {"Yes|No, No", CustomMessageBox::Yes | CustomMessageBox::No, {"Yes", "No"}, "No", 65536},
      {"only unbuttoned codes", CustomMessageBox::Save | CustomMessageBox::Discard, {}, "", 0},
      {"labels", QStringList{"Keep", "Drop"}, {"Keep", "Drop"}, "Drop", 1},
      {"labels, first", QStringList{"Keep", "Drop"}, {"Keep", "Drop"}, "Keep", 1},
      {"close cross", CustomMessageBox::Ok, {"OK"}, kClose, 0},
      {"Escape", CustomMessageBox::Yes | CustomMessageBox::No, {"Yes", "No"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_box(
        [&c] { return CustomMessageBox::information(nullptr, "Title", "Text", c.buttons); },
        c.click);
    EXPECT_EQ(outcome.buttons, c.expected_buttons);
    EXPECT_EQ(outcome.result, c.expected_result);
  }
}

TEST(CustomMessageBoxTest, StaticOperationsDefaults) {
  // Called without a buttons argument, so this checks the default pair. Escape must give 0, so a
  // caller that tests for Yes does not go ahead.
  Outcome question = run_box(
      [] { return CustomMessageBox::question(nullptr, "Delete tab", "Really?"); }, "");
  EXPECT_EQ(question.buttons, (QStringList{"Yes", "No"}));
  EXPECT_EQ(question.result, 0);  // neither Yes nor No

  // Each lambda has its own type; std::function lets the three share one list and one loop.
  for (auto open : std::vector<std::function<int()>>{
           [] { return CustomMessageBox::about(nullptr, "About", "Version 1"); },
           [] { return CustomMessageBox::warning(nullptr, "Careful", "Text"); },
           [] { return CustomMessageBox::critical(nullptr, "Failed", "Text"); }}) {
    Outcome outcome = run_box(open, "OK");
    EXPECT_EQ(outcome.buttons, QStringList{"OK"});
    EXPECT_EQ(outcome.result, CustomMessageBox::Ok);
  }
}

// An icon name the box does not know still makes the label but leaves it without a picture, while
// no name at all makes no label. Hence three labels for "warning" in lower case and two for the
// box without an icon.
TEST(CustomMessageBoxTest, IconLabelHoldsTheStandardPixmapOrStaysEmpty) {
  CustomMessageBox with_icon(nullptr, "T", "text", "Warning");
  CustomMessageBox unknown(nullptr, "T", "text", "warning");  // letter case matters
  CustomMessageBox without(nullptr, "T", "text");
  auto pixmap_labels = [](QWidget* box) {
    int with_pixmap = 0;
    for (auto* label : box->findChildren<QLabel*>())
      if (!label->pixmap().isNull()) {
        ++with_pixmap;
        EXPECT_EQ(label->pixmap().size(), QSize(32, 32));
      }
    return with_pixmap;
  };
  EXPECT_EQ(pixmap_labels(&with_icon), 1);
  EXPECT_EQ(pixmap_labels(&unknown), 0);
  EXPECT_EQ(with_icon.findChildren<QLabel*>().size(), 3);  // title, icon, text
  EXPECT_EQ(unknown.findChildren<QLabel*>().size(), 3);    // the empty icon label stays
  EXPECT_EQ(without.findChildren<QLabel*>().size(), 2);
}

TEST(CustomMessageBoxTest, TextIsRenderedAsMarkdown) {
  CustomMessageBox box(nullptr, "T", "**bold** and\nthe same paragraph");
  QLabel* text = nullptr;
  // text() gives back the Markdown source, not the rendered words, so the label can be found by
  // its leading asterisks.
  for (auto* label : box.findChildren<QLabel*>())
    if (label->text().startsWith("**")) text = label;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->textFormat(), Qt::MarkdownText);
  EXPECT_TRUE(text->wordWrap());
}

TEST(CustomMessageBoxTest, CoversItsParentAndCentresTheCard) {
  QWidget parent;
  parent.setGeometry(100, 80, 640, 480);
  parent.show();
  QRect box_geometry, card_geometry;
  QImage painted;
  // The measurements are taken here, while exec() is running and the box has been placed; reject()
  // then lets exec() return.
  when_modal([&](QWidget* shown) {
    auto* box = static_cast<CustomMessageBox*>(shown);
    box_geometry = box->geometry();
    card_geometry = box->container()->geometry();
    painted = box->grab().toImage();
    box->reject();
  });
  CustomMessageBox box(&parent, "Title", "Text");
  box.exec();
  // The box's geometry is in screen coordinates, so the parent's corner is mapped to the screen
  // before they are compared.
  EXPECT_EQ(box_geometry, QRect(parent.mapToGlobal(QPoint(0, 0)), QSize(640, 480)));
  EXPECT_LE(card_geometry.width(), 550);
  // The card's position is relative to the box: half of 640 is 320 and half of 480 is 240, with 2
  // pixels allowed for rounding.
  EXPECT_NEAR(card_geometry.center().x(), 320, 2);
  EXPECT_NEAR(card_geometry.center().y(), 240, 2);
  // The overlay dims everything outside the card: black at half opacity.
  const QColor corner = painted.pixelColor(2, 2);
  EXPECT_EQ(corner.red(), 0);
  // Half opacity is 0.5 * 255 = 127.5, so 128 with a small allowance.
  EXPECT_NEAR(corner.alpha(), 128, 2);
}

// A box's list shows every line whole, whatever its shape: from its first
// line to the end of its last, nothing to scroll.
TEST(CustomMessageBoxTest, AListShowsItsLinesWhole) {
  const QString words = "pkg_first: The installation of quorvel_first-1.0-py3-none-any.whl (uv pip install) "
                        "exited with status 1.";
  const QString token = "pkg_cut: The install description external_libs/post_commands.json of pkg_cut cannot be "
                        "read: [json.exception.parse_error.101] parse error at line 1, column 42: syntax error while "
                        "parsing object key - invalid string: missing closing quote; last read: '\"quor'; expected "
                        "string literal";
  const QString path = "pkg_x: /tmp/quorvel-tests-0123456789abcdef0123456789abcdef/pytest-of-root/pytest-9/"
                       "test_a_setup_step_ends_with_it5/data/plugins/pkg_x/external_libs/post_commands.json";
  // The shapes differ in where a line can break: between ordinary words, between a few very long
  // ones, or inside a path that has no spaces. The last case mixes them with a short entry.
  const struct {
    const char* name;
    QStringList lines;
  } cases[] = {
      {"one short line", {"pkg_a: failed."}},
      {"a two-line entry", {words}},
      {"an entry of long words", {token}},
      {"one unbroken path", {path}},
      {"entries of each shape", {words, token, path, "pkg_z: failed."}},
  };
  // Under the application's sheet of the shipped theme, as in the editor:
  // its text views' padding, border and font.
  ThemeManager().apply_theme(qApp);
  // Takes the sheet off the application however the test ends, also when the ASSERT below returns
  // early; later tests would otherwise be measured under it.
  struct Unstyle {
    ~Unstyle() { qApp->setStyleSheet(QString()); }
  } unstyle;
  QWidget parent;
  parent.resize(900, 700);
  parent.show();
  for (const auto& c : cases) {
    CustomMessageBox box(&parent, "Plugin Setup Failed", "These failed:", c.lines, "warning");
    box.show();
    // Lets the pending layout and resize events run, so that the list has its final size before it
    // is measured.
    QApplication::processEvents();
    auto* list = box.findChild<QPlainTextEdit*>();
    ASSERT_NE(list, nullptr) << c.name;
    // A cursor moved to the end of the document gives the rectangle of the last wrapped line, not
    // just of the last entry.
    QTextCursor end(list->document());
    end.movePosition(QTextCursor::End);
    // A plain text view scrolls by lines, not pixels, so a maximum of 0 alone could miss a last
    // line that is partly cut off. The next check compares that line's bottom edge with the height
    // of the view.
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0) << c.name;
    EXPECT_LT(list->cursorRect(end).bottom(), list->viewport()->height()) << c.name;
    box.reject();
  }
}

TEST(CustomMessageBoxTest, OverlayColourComesFromTheTheme) {
  ThemeEdit theme;
  (*theme)["components"]["dialogs"]["message_box"]["overlay_color"] = "rgba(255, 0, 0, 0.25)";
  CustomMessageBox box(nullptr, "T", "text");
  box.resize(300, 300);
  // grab() paints the box without showing it, so no modal loop is needed here.
  const QColor corner = box.grab().toImage().pixelColor(1, 1);
  // 0.25 * 255 = 63.75, so about 64. pixelColor gives the colour without the alpha multiplied in,
  // which is why red is still the full 255.
  EXPECT_NEAR(corner.alpha(), 64, 2);
  EXPECT_EQ(corner.red(), 255);
  EXPECT_EQ(corner.green(), 0);
}

TEST(CustomMessageBoxTest, WithoutParentKeepsTheToolkitsPlacement) {
  QRect geometry_before, geometry_shown;
  when_modal([&](QWidget* box) {
    geometry_shown = box->geometry();
    static_cast<QDialog*>(box)->reject();
  });
  CustomMessageBox box(nullptr, "T", "text");
  box.setGeometry(30, 40, 420, 260);
  // Read back rather than taken from the numbers above, as a widget's minimum or maximum size can
  // change the geometry asked for.
  geometry_before = box.geometry();
  box.exec();
  EXPECT_EQ(geometry_shown, geometry_before);
}

TEST(CustomMessageBoxTest, MissingThemeKeyFailsConstructionNamingTheKey) {
  for (const char* key : {"border", "title_color"}) {
    ThemeEdit theme;
    (*theme)["components"]["dialogs"]["message_box"].erase(key);
    try {
      CustomMessageBox box(nullptr, "T", "text");
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "built without " << key;
    } catch (const ui::theme::ThemeKeyError& e) {
      // The message must hold the full dotted path of the key, so that someone editing a theme can
      // find the place.
      EXPECT_THAT(e.what(), ::testing::HasSubstr(std::string("components.dialogs.message_box.") + key));
    }
  }
  // The button keys are needed only when an action button is made.
  ThemeEdit theme;
  (*theme)["components"]["dialogs"]["message_box"]["button"].erase("padding");
  // No buttons are named, so the box makes its default OK button, and that needs the padding.
  EXPECT_THROW(CustomMessageBox(nullptr, "T", "text"), ui::theme::ThemeKeyError);
  // Save and Discard make no action button, so the missing padding is not looked up and the box is
  // built; the close cross does not need it either.
  EXPECT_NO_THROW(CustomMessageBox(nullptr, "T", "text", {},
                                   CustomMessageBox::Save | CustomMessageBox::Discard));
}

}  // namespace
}  // namespace quorvel::testing
