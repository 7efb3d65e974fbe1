// The process-wide text overlay: commit and cancel by keys, focus, presses
// and the wheel, the font size, validators, and replaced edits.

#include "ui/node_widgets/inline_text_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QIntValidator>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "test_support.h"

namespace quorvel::ui {
namespace {

const QRect RECT(200, 150, 120, 22);

// The overlay is one object for the whole process, so each test starts from what the one before it
// left. The callback records every commit, which lets the tests tell one call from two or none.
class InlineTextInputTest : public ::testing::Test {
 protected:
  void SetUp() override { input = get_inline_text_input(); }
  // Cancelled and not committed: an edit still open would otherwise keep a callback that captures
  // this fixture, which is gone after the test.
  void TearDown() override { input->_cancel(); }

  void open(const QString& text = "42", QValidator* validator = nullptr) {
    input->open(RECT, text, [this](const QString& value) {
      committed.push_back(value);
      hidden_when_called = !input->isVisible();
    }, validator);
  }
  // Sent directly with a chosen reason, so the tests do not depend on the window system really
  // moving the focus.
  void focus_out(Qt::FocusReason reason) {
    QFocusEvent event(QEvent::FocusOut, reason);
    QApplication::sendEvent(input, &event);
  }
  // Gives back what the filter answers: false means that the press goes on to its target. The
  // target is an unrelated object, so only the global position tells inside from outside.
  bool press_at(QPoint global) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QObject target;
    return input->eventFilter(&target, &press);
  }

  InlineTextInput* input = nullptr;
  std::vector<QString> committed;
  bool hidden_when_called = false;
};

TEST_F(InlineTextInputTest, OpensOverTheRectangleWithTheValueSelected) {
  EXPECT_EQ(get_inline_text_input(), input);
  open("3.5");
  EXPECT_TRUE(input->isVisible());
  EXPECT_EQ(input->geometry(), RECT);
  EXPECT_EQ(input->text(), "3.5");
  EXPECT_EQ(input->selectedText(), "3.5");
  EXPECT_TRUE(input->styleSheet().contains("font-size: 11px"));
  // The size is half the height, rounded down, but at least 9: 19 gives 9, and 16 would give 8 and
  // is raised to 9.
  for (auto [height, size] : std::vector<std::pair<int, int>>{{22, 11}, {19, 9}, {16, 9}, {40, 20}})
    EXPECT_EQ(InlineTextInput::font_size_for(height), size) << height;
}

// Hiding a focused widget makes it lose the focus, which is itself a reason to commit. The
// callback therefore has to be dropped with the first commit, or each key would hand the text over
// twice.
TEST_F(InlineTextInputTest, CommittingKeysHandTheTextOverOnce) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Tab}) {
    SCOPED_TRACE(key);
    committed.clear();
    open();
    QTest::keyClicks(input, "7");  // replaces the selection
    QTest::keyClick(input, key);
    focus_out(Qt::ActiveWindowFocusReason);  // the focus loss that hiding causes
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0], "7");
    EXPECT_TRUE(hidden_when_called);
    EXPECT_FALSE(input->isVisible());
    EXPECT_FALSE(input->has_callback());
  }
}

// Tab commits, but Shift+Tab neither commits nor moves on. After Escape the focus loss that
// follows must not commit the abandoned text.
TEST_F(InlineTextInputTest, EscapeCancelsAndBacktabKeepsEditing) {
  open();
  QTest::keyClick(input, Qt::Key_Backtab);
  EXPECT_TRUE(input->isVisible());
  QTest::keyClick(input, Qt::Key_Escape);
  focus_out(Qt::ActiveWindowFocusReason);
  EXPECT_FALSE(input->isVisible());
  EXPECT_TRUE(committed.empty());
}

// A popup, such as the context menu of the text box, takes the focus only for a while, so the edit
// has to survive it. Any other loss of focus ends the edit and keeps the text.
TEST_F(InlineTextInputTest, FocusLossCommitsUnlessAPopupTookTheFocus) {
  open();
  focus_out(Qt::PopupFocusReason);
  EXPECT_TRUE(committed.empty());
  EXPECT_TRUE(input->isVisible());
  focus_out(Qt::MouseFocusReason);
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0], "42");
}

// The filter only watches and returns false each time, so the click or wheel that ends the edit
// still does its work. A press inside the rectangle belongs to the editing and commits nothing,
// but a wheel commits even there.
TEST_F(InlineTextInputTest, PressOutsideOrAnyWheelCommitsAndTheEventGoesOn) {
  open();
  EXPECT_FALSE(press_at(RECT.center()));
  EXPECT_TRUE(committed.empty());
  EXPECT_FALSE(press_at(QPoint(5, 5)));
  ASSERT_EQ(committed.size(), 1u);

  open("over");
  QWheelEvent wheel(QPointF(3, 3), QPointF(RECT.center()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QObject target;
  EXPECT_FALSE(input->eventFilter(&target, &wheel));
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_EQ(committed[1], "over");

  // Hidden: presses pass untouched and commit nothing.
  EXPECT_FALSE(press_at(QPoint(5, 5)));
  EXPECT_EQ(committed.size(), 2u);
}

// An empty text is only an intermediate state for an integer validator, and a plain line edit does
// not report Return for it. The overlay commits it all the same, so the receiver must be ready for
// text that is no number.
TEST_F(InlineTextInputTest, ValidatorFiltersTypingButNotTheCommit) {
  open("12", new QIntValidator());
  QTest::keyClicks(input, "x");  // refused by the validator
  EXPECT_EQ(input->text(), "12");
  input->clear();
  QTest::keyClick(input, Qt::Key_Return);
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0], "");
  // Opening without a validator removes the one from the previous edit; otherwise free text would
  // still be filtered as a number.
  open("free");
  EXPECT_EQ(input->validator(), nullptr);
}

// The pending edit is dropped without a commit, so its callback never runs and the later Return
// reaches only the second one.
TEST_F(InlineTextInputTest, ASecondOpenReplacesThePendingEdit) {
  open("first");
  std::vector<QString> second;
  input->open(RECT, "second", [&](const QString& v) { second.push_back(v); });
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_TRUE(committed.empty());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], "second");
  // Without a callback a commit only hides.
  input->open(RECT, "none");
  QTest::keyClick(input, Qt::Key_Return);
  EXPECT_FALSE(input->isVisible());
}

}  // namespace
}  // namespace quorvel::ui
