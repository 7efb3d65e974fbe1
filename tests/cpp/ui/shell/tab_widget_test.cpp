/*
 * Drives the tab widget and its bar with synthetic mouse, key and drop events and checks tab
 * order, page identity, signals and theme use. A press can become a drag whose text is the index
 * of the dragged tab; a drop reads that index back, and the page moves with its tab. A double
 * click opens a line editor over the tab, and the name changes when the edit is committed. Fixture
 * tests must call build() before any other helper, because the helpers reach the bar through the
 * widget it creates. The walk over many tabs compares the widget with a plain QTabWidget instead.
 */
#include "ui/shell/tab_widget.h"

#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <random>

#include "../ui_test_support.h"
#include "foundation/constants.h"
#include "test_support.h"
#include "ui/common/theme_values.h"

namespace quorvel::testing {
namespace {

using ui::EditableTabBar;
using ui::EditableTabWidget;

// A tab widget shown on screen with one page per name, "+" last as the main
// window keeps it. Drags are caught by the bar's seam instead of running.
class TabWidgetTest : public ::testing::Test {
 protected:
  // Replaces the widget of an earlier call, so a test that loops over cases starts each one fresh;
  // pointers and signal spies taken before the call belong to the old widget. A failed ASSERT here
  // returns from build() alone, and the test body goes on.
  void build(const QStringList& names) {
    tabs = std::make_unique<EditableTabWidget>();
    for (const QString& name : names) {
      auto* page = new QWidget();
      page->setObjectName("page " + name);
      tabs->addTab(page, name);
    }
    // Replacing run_drag keeps the test from entering Qt's blocking drag loop. What the drag
    // carries is recorded first, then on_drag may act while start_drag() is still on the stack.
    bar()->run_drag = [this](QDrag* drag) {
      drags.push_back({drag->mimeData()->text(), drag->pixmap(), drag->hotSpot()});
      if (on_drag) on_drag(drag);
    };
    tabs->resize(900, 200);
    tabs->show();
    tabs->activateWindow();
    // Keyboard focus needs an active window, and the rename tests check focus and send keys to the
    // editor.
    ASSERT_TRUE(QTest::qWaitForWindowActive(tabs.get()));
  }

  EditableTabBar* bar() const { return tabs->get_editable_tab_bar(); }

  QStringList texts() const {
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i);
    return out;
  }

  QPoint centre(int index) const { return bar()->tabRect(index).center(); }

  // Delivers a drop carrying `text` at `pos` as Qt's drag loop does (the
  // application refuses drops outside a running drag); returns whether the
  // bar took it.
  bool drop(const QString& text, QPoint pos) {
    // The mime data lives on the stack, which is enough because the event is handled before this
    // function returns.
    QMimeData mime;
    mime.setText(text);
    QDropEvent event(QPointF(pos), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starts from refused, so an accepted event at the end means that the bar itself took it.
    event.ignore();
    // QWidget declares event() protected while QObject has it public. The call is virtual, so it
    // still reaches the bar's own handling.
    static_cast<QObject*>(bar())->event(&event);
    return event.isAccepted();
  }

  // A move with the left button held, as the bar receives it.
  void move_held(QPoint pos) {
    // Qt reports a move with no causing button and lists the held ones separately, hence NoButton
    // followed by LeftButton.
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(bar()->mapToGlobal(pos)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar(), &move);
  }

  void double_click(int index, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseDClick(bar(), button, {}, centre(index));
    // Ends the gesture, so that the next step of a test does not begin with the button still held.
    QTest::mouseRelease(bar(), button, {}, centre(index));
  }

  // Copies of the drag's values, which tests can read after run_drag has returned whatever becomes
  // of the QDrag itself.
  struct DragSeen {
    QString text;
    QPixmap pixmap;
    QPoint hot_spot;
  };
  std::unique_ptr<EditableTabWidget> tabs;
  // Grows over the whole test and is not cleared by build(), so later drags are found at later
  // indexes.
  std::vector<DragSeen> drags;
  // Empty unless a test sets it; used to deliver a drop in the middle of a running drag.
  std::function<void(QDrag*)> on_drag;
};

// --- moving pages -------------------------------------------------------------

// The close icon is found wherever the program runs from.
TEST(TabWidgetStyleTest, CloseIconComesFromTheIconFolder) {
  EditableTabWidget widget;
  const std::string icon = (constants().IMG_PATH / "close.svg").string();
  // Checked separately, because the style sheet could name the expected path even if no file were
  // there.
  ASSERT_TRUE(std::filesystem::exists(icon));
  EXPECT_TRUE(widget.styleSheet().contains(QString("image: url(%1)").arg(QString::fromStdString(icon))));
}

TEST_F(TabWidgetTest, MovingAPageKeepsItWholeAndSelectsItWithoutCurrentChanged) {
  // The target is the index the page has after the move. For 1 to 3, taking B out of A B C D +
  // leaves A C D +, and putting it in at 3 gives A C D B +.
  struct Case {
    int from, to;
    QStringList expected;
  };
  for (const Case& c : {Case{1, 3, {"A", "C", "D", "B", "+"}},
                        Case{3, 0, {"D", "A", "B", "C", "+"}},
                        Case{2, 2, {"A", "B", "C", "D", "+"}}}) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    build({"A", "B", "C", "D", "+"});
    QWidget* page = tabs->widget(c.from);
    tabs->setTabToolTip(c.from, "tip");
    tabs->setTabIcon(c.from, QIcon(QPixmap(8, 8)));
    // Both spies are made after build(), as adding the first page changes the current tab and
    // would be counted.
    QSignalSpy moved(tabs.get(), &EditableTabWidget::tab_moved);
    QSignalSpy current(tabs.get(), &QTabWidget::currentChanged);
    tabs->handle_tab_moved(c.from, c.to);
    EXPECT_EQ(texts(), c.expected);
    // The current index may well change here, from 0 to 3 in the first case, but the move must not
    // announce it as a change of page.
    EXPECT_EQ(current.count(), 0);
    if (c.from == c.to) {
      EXPECT_EQ(moved.count(), 0);
      // A move onto itself emits nothing and does not select the tab, so the checks below do not
      // apply.
      continue;
    }
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), c.from);
    EXPECT_EQ(moved[0][1].toInt(), c.to);
    EXPECT_EQ(tabs->currentIndex(), c.to);
    EXPECT_EQ(tabs->widget(c.to), page);
    EXPECT_EQ(tabs->tabToolTip(c.to), "tip");
    EXPECT_FALSE(tabs->tabIcon(c.to).isNull());
    // A move that silences currentChanged by blocking signals must lift the block again, or later
    // signals of the widget would be lost.
    EXPECT_FALSE(tabs->signalsBlocked());
  }
}

// --- more tabs than the bar holds ---------------------------------------------------

// The same steps on a QTabWidget and on the workspace's widget with more tabs
// than its bar holds give the same tabs, the same current tab and the same
// currentChanged signals; the bar holds, in order, the tabs it says it holds,
// under their texts, the current one among them and the last one last.
TEST(TabWindowTest, StepsOverManyTabsActAsOnAQTabWidget) {
  // More than twice the span, so the bar can hold just a part of the tabs from the first step on.
  constexpr int kStart = EditableTabWidget::kBarSpan * 2 + 7;
  QTabWidget plain;
  EditableTabWidget tabs;
  int made = 0;
  // Makes two pages of the same name, since one widget cannot sit in both tab widgets. Names are
  // numbered and not reused, so a text identifies one tab throughout the walk.
  const auto add = [&](int at) {
    const QString name = QString("T%1").arg(made++);
    auto* a = new QWidget();
    a->setObjectName(name);
    auto* b = new QWidget();
    b->setObjectName(name);
    EXPECT_EQ(plain.insertTab(at, a, name), tabs.insertTab(at, b, name));
  };
  for (int i = 0; i < kStart; ++i) add(i);
  plain.resize(600, 200);
  tabs.resize(600, 200);
  plain.show();
  tabs.show();
  // Filled from here on; the changes caused by the initial tabs are not compared.
  QList<int> plain_changes, changes;
  QObject::connect(&plain, &QTabWidget::currentChanged, [&](int i) { plain_changes << i; });
  QObject::connect(&tabs, &QTabWidget::currentChanged, [&](int i) { changes << i; });
  EditableTabBar* bar = tabs.get_editable_tab_bar();

  // Rows of steps: where (from the start, around the current tab, from the
  // end) and what (insert, remove, select); a seeded walk over them, the
  // first and last tabs and the current one hit often.
  std::mt19937 random(139);
  // The generator has a fixed seed and is reduced with % and not with a library distribution,
  // whose results may differ between implementations. The step number in a failure therefore leads
  // back to the same state on another run.
  for (int step = 0; step < 800; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    const int n = plain.count();
    const int kind = int(random() % 3);
    // Values 3 and 4 match none of the cases below and keep the position drawn from the whole
    // range.
    const int near = int(random() % 5);
    int at = int(random() % std::max(n, 1));
    if (near == 0) at = int(random() % 3);
    // Lands up to three tabs to either side of the current one: with tab 5 current, the draw gives
    // 2 to 8 before clamping to the existing tabs.
    if (near == 1) at = std::clamp(plain.currentIndex() + int(random() % 7) - 3, 0, std::max(n - 1, 0));
    if (near == 2) at = std::max(n - 1 - int(random() % 3), 0);
    // Below three tabs a step can only insert. A removal thus leaves at least two, so there is a
    // current widget to compare below, and the positions 0 to 2 drawn for the start are valid for
    // removing and selecting.
    if (kind == 0 || n < 3) {
      // The extra 0 or 1 makes the place behind the last tab reachable: with n tabs, n - 1 plus 1
      // appends. The minimum keeps the index valid when few tabs are left.
      add(std::min(at + int(random() % 2), n));
    } else if (kind == 1) {
      // Both pages are fetched before the removal, because removeTab() does not delete the page
      // and the index afterwards names another tab.
      QWidget* a = plain.widget(at);
      QWidget* b = tabs.widget(at);
      plain.removeTab(at);
      tabs.removeTab(at);
      delete a;
      delete b;
    } else {
      plain.setCurrentIndex(at);
      tabs.setCurrentIndex(at);
    }
    ASSERT_EQ(tabs.count(), plain.count());
    ASSERT_EQ(tabs.currentIndex(), plain.currentIndex());
    // Compares the whole history, so a change that is missing, doubled or out of order fails at
    // the step that caused it.
    ASSERT_EQ(changes, plain_changes);
    ASSERT_EQ(tabs.currentWidget()->objectName(), plain.currentWidget()->objectName());
    ASSERT_TRUE(tabs.currentWidget()->isVisible());
    QStringList plain_texts, texts;
    for (int i = 0; i < plain.count(); ++i) {
      plain_texts << plain.tabText(i);
      texts << tabs.tabText(i);
      ASSERT_EQ(tabs.widget(i)->objectName(), plain.tabText(i));
    }
    ASSERT_EQ(texts, plain_texts);
    // However many tabs the workspace has, the bar stays within the span plus two.
    ASSERT_LE(bar->count(), EditableTabWidget::kBarSpan + 2);
    // Starts below the first index, so the strict comparison also accepts tab 0. An empty bar
    // would leave it at -1 and fail the check after the loop.
    int before = -1;
    for (int b = 0; b < bar->count(); ++b) {
      const int index = tabs.workspace_index(b);
      ASSERT_GT(index, before) << "bar tab " << b;
      // The two mappings must undo each other for the tabs the bar holds.
      ASSERT_EQ(tabs.bar_index(index), b);
      ASSERT_EQ(bar->tabText(b), plain.tabText(index)) << "bar tab " << b;
      before = index;
    }
    ASSERT_EQ(before, plain.count() - 1);
    ASSERT_EQ(tabs.workspace_index(bar->currentIndex()), plain.currentIndex());
  }
}

// --- drop rules -----------------------------------------------------------------

TEST_F(TabWidgetTest, DropsLandOnTheTargetTabOrJustBeforePlus) {
  // For a case that emits nothing, the target index is not looked at and stays 0.
  struct Case {
    const char* name;
    QStringList start;
    int dragged;
    int onto;  // -1: empty bar space right of the last tab
    bool emits;
    int to;
    QStringList expected;
  };
  // Dropping on "+" means the place just before it. In A B C + that is index 2 once A has been
  // taken out, so A onto + reports 2 and not 3. For C the same rule gives 2, where it already is,
  // so the drop is refused and no signal is sent.
  const Case cases[] = {
      {"A onto C", {"A", "B", "C", "D", "+"}, 0, 2, true, 2, {"B", "C", "A", "D", "+"}},
      {"D onto A", {"A", "B", "C", "D", "+"}, 3, 0, true, 0, {"D", "A", "B", "C", "+"}},
      {"A onto +", {"A", "B", "C", "+"}, 0, 3, true, 2, {"B", "C", "A", "+"}},
      {"A beyond +", {"A", "B", "C", "+"}, 0, -1, true, 2, {"B", "C", "A", "+"}},
      {"C onto + is its own place", {"A", "B", "C", "+"}, 2, 3, false, 0, {"A", "B", "C", "+"}},
      {"only tab onto +", {"A", "+"}, 0, 1, false, 0, {"A", "+"}},
      {"onto itself", {"A", "B", "C", "+"}, 1, 1, false, 0, {"A", "B", "C", "+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.start);
    QSignalSpy moved(bar(), &EditableTabBar::tab_moved);
    if (c.onto < 0) {  // a bar wider than its tabs, as in a wide window
      bar()->setExpanding(false);
      // A hundred extra pixels with expanding off leave a stretch of bar that belongs to no tab.
      bar()->resize(bar()->width() + 100, bar()->height());
    }
    const QPoint at = c.onto >= 0 ? centre(c.onto)
                                  : QPoint(bar()->tabRect(bar()->count() - 1).right() + 20,
                                           centre(0).y());
    ASSERT_LT(at.x(), bar()->width());
    // tabAt() gives -1 where there is no tab, which is also how the cases write empty space, so
    // one comparison verifies both kinds of target.
    ASSERT_EQ(bar()->tabAt(at), c.onto);
    const bool accepted = drop(QString::number(c.dragged), at);
    EXPECT_EQ(accepted, c.emits);
    ASSERT_EQ(moved.count(), c.emits ? 1 : 0);
    if (c.emits) {
      // The bar's signal carries the final index, with the shift caused by removing the dragged
      // tab already counted in.
      EXPECT_EQ(moved[0][0].toInt(), c.dragged);
      EXPECT_EQ(moved[0][1].toInt(), c.to);
    }
    EXPECT_EQ(texts(), c.expected);
  }
}

TEST_F(TabWidgetTest, ForeignOrMalformedDropsMoveNothing) {
  build({"A", "B", "C", "+"});
  QSignalSpy moved(bar(), &EditableTabBar::tab_moved);
  // A word and an empty text are not numbers, 3 is the "+" tab, 7 lies past the end and -1 before
  // the start. All are dropped on tab 0, a valid target, so the refusal can come only from the
  // text.
  for (const QString& text : {QString("two"), QString(""), QString("3"), QString("7"),
                              QString("-1")}) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_FALSE(drop(text, centre(0)));
  }
  EXPECT_EQ(moved.count(), 0);
  EXPECT_EQ(texts(), (QStringList{"A", "B", "C", "+"}));

  // A drag carrying no text is not taken.
  QMimeData no_text;
  no_text.setData("application/x-other", "1");
  QDragEnterEvent enter(centre(0), Qt::MoveAction, &no_text, Qt::LeftButton, Qt::NoModifier);
  enter.ignore();
  static_cast<QObject*>(bar())->event(&enter);
  EXPECT_FALSE(enter.isAccepted());
  // Entering is decided by the presence of text alone. Whether it names a tab that can be moved is
  // settled at the drop, so even a text that is no number is let in here.
  QMimeData text;
  text.setText("not a number");
  QDragEnterEvent enter_text(centre(0), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  enter_text.ignore();
  static_cast<QObject*>(bar())->event(&enter_text);
  EXPECT_TRUE(enter_text.isAccepted());
}

// --- starting a drag ------------------------------------------------------------

TEST_F(TabWidgetTest, DragStartsAtTenPixelsManhattanOrAfterTheHold) {
  build({"A", "B", "C", "D", "+"});
  const QPoint press = centre(0);

  QTest::mousePress(bar(), Qt::LeftButton, {}, press);
  EXPECT_TRUE(bar()->drag_timer().isActive());
  EXPECT_EQ(bar()->drag_timer().interval(), 100);
  // 5 + 4 is 9, one short of the threshold of 10. The move neither starts a drag nor cancels the
  // waiting timer.
  move_held(press + QPoint(5, 4));  // distance 9
  EXPECT_TRUE(drags.empty());
  EXPECT_TRUE(bar()->drag_timer().isActive());  // the hold still counts
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, press + QPoint(5, 4));
  EXPECT_FALSE(bar()->drag_timer().isActive());
  EXPECT_TRUE(bar()->drag_start_position().isNull());
  EXPECT_TRUE(drags.empty());

  QTest::mousePress(bar(), Qt::LeftButton, {}, press);
  // 6 + 4 reaches 10, and the drag begins inside this call without waiting for the timer, which
  // must stop so that it does not start a second one.
  move_held(press + QPoint(6, 4));
  ASSERT_EQ(drags.size(), 1u);  // distance 10 starts at once
  EXPECT_FALSE(bar()->drag_timer().isActive());
  // The seam has already returned, yet the drag counts as on until the button is released.
  EXPECT_TRUE(bar()->drag_in_progress());
  EXPECT_EQ(drags[0].text, "0");
  EXPECT_EQ(drags[0].pixmap.size(), bar()->tabRect(0).size());
  // The hot spot is the press position within the tab, so the picture stays under the pointer
  // where it was gripped.
  EXPECT_EQ(drags[0].hot_spot, press - bar()->tabRect(0).topLeft());
  // The picture is the tab at 70 % opacity.
  const QImage picture = drags[0].pixmap.toImage();
  // Full opacity is 255 and 70 % of it about 178, so the strongest pixel must stay within 180;
  // more than 0 shows that something was painted.
  int max_alpha = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) max_alpha = std::max(max_alpha, picture.pixelColor(x, y).alpha());
  EXPECT_GT(max_alpha, 0);
  EXPECT_LE(max_alpha, 180);
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, press);
  EXPECT_FALSE(bar()->drag_in_progress());

  // Holding still: the timer starts the drag.
  QTest::mousePress(bar(), Qt::LeftButton, {}, centre(1));
  // Runs the event loop while it waits, which lets the hold timer fire. No move is sent, so the
  // timer is what starts this drag.
  QTRY_COMPARE(drags.size(), 2u);
  EXPECT_EQ(drags[1].text, "1");
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, centre(1));
}

TEST_F(TabWidgetTest, NoDragFromPlusOrFromBarSpace) {
  build({"A", "B", "+"});
  for (QPoint at : {centre(2), QPoint(bar()->tabRect(2).right() + 30, centre(0).y())}) {
    QTest::mousePress(bar(), Qt::LeftButton, {}, at);
    // Tries the direct start and then a move of 15 pixels, beyond the threshold, so neither way
    // may lift "+" or empty space.
    bar()->start_drag();
    move_held(at + QPoint(15, 0));
    QTest::mouseRelease(bar(), Qt::LeftButton, {}, at);
  }
  EXPECT_TRUE(drags.empty());
}

TEST_F(TabWidgetTest, DraggingAOntoCReordersTheWorkspaceTabs) {
  build({"A", "B", "C", "D", "+"});
  QWidget* page_a = tabs->widget(0);
  QSignalSpy moved(tabs.get(), &EditableTabWidget::tab_moved);
  QSignalSpy current(tabs.get(), &QTabWidget::currentChanged);
  const QPoint onto_c = centre(2);
  // The drop arrives while the drag runs, as Qt's drag loop delivers it.
  on_drag = [&](QDrag* drag) {
    // Uses the mime data of the running drag itself, so the text written by start_drag() is what
    // the drop reads back.
    QDropEvent event(QPointF(onto_c), Qt::MoveAction, drag->mimeData(), Qt::LeftButton,
                     Qt::NoModifier);
    static_cast<QObject*>(bar())->event(&event);
  };
  QTest::mousePress(bar(), Qt::LeftButton, {}, centre(0));
  current.clear();  // the press itself selects A
  // Started directly instead of waiting for the hold. The drop is handled inside this call, so the
  // tabs are already in their new order when it returns.
  bar()->start_drag();
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, onto_c);
  EXPECT_EQ(texts(), (QStringList{"B", "C", "A", "D", "+"}));
  ASSERT_EQ(moved.count(), 1);
  EXPECT_EQ(moved[0][0].toInt(), 0);
  EXPECT_EQ(moved[0][1].toInt(), 2);
  EXPECT_EQ(tabs->currentWidget(), page_a);
  EXPECT_EQ(current.count(), 0);
}

// --- rename in place ------------------------------------------------------------

TEST_F(TabWidgetTest, DoubleClickOpensTheEditorOverTheTab) {
  build({"Group 1", "Group 2", "+"});
  double_click(0);
  QLineEdit* editor = bar()->edit_widget();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(bar()->edit_index(), 0);
  EXPECT_EQ(editor->text(), "Group 1");
  EXPECT_EQ(editor->selectedText(), "Group 1");
  EXPECT_TRUE(editor->hasFocus());
  EXPECT_EQ(editor->geometry(), bar()->tabRect(0));
  // The tab's own text is made transparent while the editor lies over it.
  EXPECT_EQ(bar()->tabTextColor(0).alpha(), 0);
}

TEST_F(TabWidgetTest, NoEditorOnPlusOnBarSpaceOrWithOtherButtons) {
  build({"Group 1", "+"});
  const QPoint bar_space(bar()->tabRect(1).right() + 30, centre(0).y());
  QTest::mouseDClick(bar(), Qt::LeftButton, {}, bar_space);
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, bar_space);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
  double_click(0, Qt::RightButton);
  double_click(0, Qt::MiddleButton);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
  // On "+" itself: the event goes nowhere (the main window would have put a
  // new tab there at the first press; this widget alone does not).
  QMouseEvent on_plus(QEvent::MouseButtonDblClick, QPointF(centre(1)), QPointF(bar()->mapToGlobal(centre(1))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // Sent by hand so that the bar receives the double click alone, with no other event from the
  // test helper.
  QCoreApplication::sendEvent(bar(), &on_plus);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
}

TEST_F(TabWidgetTest, CommitRenamesOnlyToANewFreeName) {
  struct Case {
    const char* name;
    QString typed;
    QString expected_name;
    bool emits;
  };
  // Blanks are trimmed before the name is judged: "  Inputs  " becomes "Inputs" and is free, while
  // " Group 2" becomes the name of tab 1 and is rejected. A rejected name closes the editor all
  // the same and leaves the old one, without a signal.
  const Case cases[] = {
      {"trimmed new name", "  Inputs  ", "Inputs", true},
      {"empty", "", "Group 1", false},
      {"blanks", "   ", "Group 1", false},
      {"unchanged", "Group 1", "Group 1", false},
      {"blanks around the old name", " Group 1 ", "Group 1", false},
      {"another tab's name", "Group 2", "Group 1", false},
      {"another tab's name with blanks", " Group 2", "Group 1", false},
      {"the add-tab text", "+", "Group 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build({"Group 1", "Group 2", "+"});
    // An explicit colour shows that closing the editor puts back the tab's own colour and not just
    // the style's default.
    bar()->setTabTextColor(0, QColor("#ff0000"));
    QSignalSpy renamed(tabs.get(), &EditableTabWidget::tab_name_changed);
    double_click(0);
    ASSERT_NE(bar()->edit_widget(), nullptr);
    bar()->edit_widget()->setText(c.typed);
    EXPECT_EQ(tabs->tabText(0), "Group 1");  // the typed text is not the name yet
    QTest::keyClick(bar()->edit_widget(), Qt::Key_Return);
    EXPECT_EQ(tabs->tabText(0), c.expected_name);
    ASSERT_EQ(renamed.count(), c.emits ? 1 : 0);
    if (c.emits) {
      EXPECT_EQ(renamed[0][0].toInt(), 0);
      EXPECT_EQ(renamed[0][1].toString(), c.expected_name);
    }
    EXPECT_EQ(bar()->edit_widget(), nullptr);
    EXPECT_EQ(bar()->edit_index(), -1);
    EXPECT_EQ(bar()->tabTextColor(0), QColor("#ff0000"));
    EXPECT_EQ(tabs->tabText(1), "Group 2");
  }
}

TEST_F(TabWidgetTest, EscapeDiscardsTheEdit) {
  build({"Group 1", "+"});
  QSignalSpy renamed(tabs.get(), &EditableTabWidget::tab_name_changed);
  const QColor style_colour = bar()->tabTextColor(0);
  double_click(0);
  // A guarded pointer, because closing the edit may delete the editor at once or later; it turns
  // null in the first case.
  QPointer<QLineEdit> editor = bar()->edit_widget();
  editor->setText("Other");
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_EQ(tabs->tabText(0), "Group 1");
  EXPECT_EQ(renamed.count(), 0);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
  EXPECT_EQ(bar()->tabTextColor(0), style_colour);
  EXPECT_FALSE(style_colour.isValid());  // the style's colour again
  // A late editingFinished of the released editor changes nothing.
  if (editor) Q_EMIT editor->editingFinished();
  EXPECT_EQ(renamed.count(), 0);
}

TEST_F(TabWidgetTest, DoubleClickOnAnotherTabCommitsTheOpenEdit) {
  build({"Group 1", "Group 2", "+"});
  QSignalSpy renamed(tabs.get(), &EditableTabWidget::tab_name_changed);
  double_click(0);
  bar()->edit_widget()->setText("Inputs");
  // Opening the second editor first commits the open one, so "Inputs" is kept without Return or a
  // loss of focus.
  double_click(1);
  ASSERT_EQ(renamed.count(), 1);
  EXPECT_EQ(renamed[0][1].toString(), "Inputs");
  EXPECT_EQ(bar()->edit_index(), 1);
  ASSERT_NE(bar()->edit_widget(), nullptr);
  EXPECT_EQ(bar()->edit_widget()->text(), "Group 2");
  QCoreApplication::processEvents();  // the first editor's late focus loss
  EXPECT_EQ(bar()->edit_index(), 1);
  EXPECT_EQ(renamed.count(), 1);
}

TEST_F(TabWidgetTest, TabUnderEditFollowsTheTypedText) {
  build({"Group 1", "Group 2", "+"});
  const int width_before = bar()->tabRect(0).width();
  double_click(0);
  QLineEdit* editor = bar()->edit_widget();

  // The old name is selected when the editor opens, so typing replaces it instead of adding to it.
  QTest::keyClicks(editor, "A much longer group name");
  QCoreApplication::processEvents();
  EXPECT_GT(bar()->tabRect(0).width(), width_before);
  // Equal gaps on both sides of tab 1 show that the neighbours were laid out anew and not covered
  // by the wider tab.
  EXPECT_EQ(bar()->tabRect(1).left() - bar()->tabRect(0).right(),
            bar()->tabRect(2).left() - bar()->tabRect(1).right());  // pushed along
  EXPECT_EQ(editor->geometry(), bar()->tabRect(0));
  EXPECT_EQ(tabs->tabText(0), "Group 1");

  // Text set by the program must resize the tab just as typed keys do, and a tab may also become
  // narrower than it was before the edit.
  editor->setText("G");
  QCoreApplication::processEvents();
  EXPECT_LT(bar()->tabRect(0).width(), width_before);
  EXPECT_EQ(editor->geometry(), bar()->tabRect(0));

  QTest::keyClick(editor, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_EQ(bar()->tabRect(0).width(), width_before);
}

TEST_F(TabWidgetTest, NoRenameWhileADragIsOn) {
  build({"Group 1", "+"});
  QTest::mousePress(bar(), Qt::LeftButton, {}, centre(0));
  bar()->start_drag();
  ASSERT_TRUE(bar()->drag_in_progress());
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(centre(0)), QPointF(bar()->mapToGlobal(centre(0))),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(bar(), &dbl);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
  QTest::mouseRelease(bar(), Qt::LeftButton, {}, centre(0));
}

TEST_F(TabWidgetTest, OpenEditEndsWhenItsTabIsMoved) {
  build({"Group 1", "Group 2", "+"});
  double_click(1);
  bar()->edit_widget()->setText("Typed");
  // Moving the tab under edit drops the typed text: the order changes, but neither tab is called
  // "Typed".
  tabs->handle_tab_moved(1, 0);
  EXPECT_EQ(bar()->edit_widget(), nullptr);
  EXPECT_EQ(texts(), (QStringList{"Group 2", "Group 1", "+"}));
  EXPECT_NE(bar()->tabTextColor(0).alpha(), 0);

  // A tab inserted before the tab under edit: the edit follows its tab.
  double_click(1);
  bar()->edit_widget()->setText("Renamed");
  tabs->insertTab(0, new QWidget(), "New");
  // The tab under edit was at 1 and the insertion at 0 pushes it to 2. The commit below must
  // rename that tab and not the one now standing at 1.
  EXPECT_EQ(bar()->edit_index(), 2);
  QTest::keyClick(bar()->edit_widget(), Qt::Key_Return);
  EXPECT_EQ(texts(), (QStringList{"New", "Group 2", "Renamed", "+"}));
}

TEST_F(TabWidgetTest, StyleSheetCarriesTheThemeValues) {
  ThemeEdit theme;
  // A reference into the edited theme, so the changes below reach the next widget that is built.
  auto& section = (*theme)["components"]["main_window"]["tab_widget"];
  section["selected_border_color"] = "rgba(1, 2, 3, 0.5)";
  EditableTabWidget styled;
  EXPECT_TRUE(styled.styleSheet().contains("border: 1px solid rgba(1, 2, 3, 0.5);"));
  EXPECT_FALSE(styled.tabBar()->drawBase());
  EXPECT_EQ(styled.tabBar(), styled.get_editable_tab_bar());

  section.erase("hover_border_color");
  // A missing key must throw during construction and not fall back to some default colour.
  EXPECT_THROW(EditableTabWidget(), ui::theme::ThemeKeyError);
}

}  // namespace
}  // namespace quorvel::testing
