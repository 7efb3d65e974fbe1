// A sidebar row's parts: the type and structure dropdown (search, coloured
// choices, pop-up placement, Escape), the key-forwarding combo box, and the
// input a row hands to the sidebar's input handler.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "../ui_test_support.h"
#include "core/workspace.h"
#include "test_support.h"
#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/custom_combo_box.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;

// Records what reaches the input handler; selects nothing.
struct RecordingHandler : SidebarEventHandler {
  // Points at the fixture's list and does not own it, so the handler must be gone before that list
  // is destroyed.
  QStringList *log;
  explicit RecordingHandler(QStringList* out) : log(out) {}
  void handle_mouse_press_event(QMouseEvent* event) override {
    *log << QString("press %1,%2").arg(event->position().x()).arg(event->position().y());
  }
  void handle_mouse_move_event(QMouseEvent*) override { *log << "move"; }
  // Only the key goes into the entry, not its modifiers: Shift+Delete is logged as "key Del", just
  // like Delete alone.
  void handle_key_press_event(QKeyEvent* event) override { *log << "key " + QKeySequence(event->key()).toString(); }
};

class VariableUITest : public ::testing::Test {
 protected:
  // Builds a shown sidebar with one row, an "int" variable of structure "single" named "n". The
  // tests rely on that name and structure.
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    sidebar = std::make_unique<SidebarWidget>(*workspace);
    sidebar->set_event_handler(std::make_unique<RecordingHandler>(&log));
    VariableType::Ptr kind;
    {
      // The factory call needs the Python lock. The inner scope gives it back before any widget
      // work starts.
      py::gil_scoped_acquire gil;
      kind = variable_type_factory().create("int", "single");
    }
    row = sidebar->row_of(sidebar->add_variable_frame(kind, "n"));
    sidebar->resize(320, 300);
    sidebar->show();
  }
  // The order matters. The sidebar was built on a reference to the workspace, and its handler
  // writes to `log`, so it goes first. The workspace is then released with the Python lock held,
  // which covers any Python objects that go with it.
  void TearDown() override {
    sidebar.reset();
    py::gil_scoped_acquire gil;
    workspace.reset();
  }

  // Reads the value from the user role, because a choice drawn with a colour dot has an empty item
  // text.
  static QStringList listed(const ContextMenuDropdown* dropdown) {
    QStringList values;
    for (int i = 0; i < dropdown->items_list()->count(); ++i)
      values << dropdown->items_list()->item(i)->data(Qt::UserRole).toString();
    return values;
  }

  std::shared_ptr<Workspace> workspace;
  std::unique_ptr<SidebarWidget> sidebar;
  // Borrowed from the sidebar; not to be used once TearDown has reset it.
  VariableUI* row = nullptr;
  QStringList log;
};

// The search matches anywhere in a choice: "In" finds "single" through its second and third
// letters, and "e" leaves out "array". A lone space finds nothing, so the text is not trimmed
// first.
TEST_F(VariableUITest, TheStructureSearchIgnoresCaseAndKeepsTheOrder) {
  ContextMenuDropdown* dropdown = row->structure_dropdown();
  struct Case {
    QString text;
    QStringList listed;
  } cases[] = {
      {"ARR", {"array"}}, {"In", {"single"}}, {"", {"single", "array"}}, {"e", {"single"}}, {"zz", {}}, {" ", {}},
  };
  for (const auto& c : cases) {
    // Setting the text is enough to filter again; no other call comes before the two lists are
    // read.
    dropdown->search_bar()->setText(c.text);
    EXPECT_EQ(dropdown->filtered_items(), c.listed) << c.text.toStdString();
    EXPECT_EQ(listed(dropdown), c.listed) << c.text.toStdString();
  }
  // Every opening starts from an empty search and the full list.
  dropdown->open_dropdown();
  // The last case left a space in the field and an empty list, so both checks depend on the reset
  // made by opening.
  EXPECT_TRUE(dropdown->search_bar()->text().isEmpty());
  EXPECT_EQ(listed(dropdown), (QStringList{"single", "array"}));
  // New items are all listed, whatever the search field holds.
  dropdown->search_bar()->setText("arr");
  // "arr" would keep "array" alone if the filter ran here. The field and the list may therefore
  // disagree after new items are set.
  dropdown->set_items({"single", "array", "map"});
  EXPECT_EQ(listed(dropdown), (QStringList{"single", "array", "map"}));
  EXPECT_EQ(dropdown->search_bar()->text(), "arr");
}

TEST_F(VariableUITest, ThePopUpOpensAtAFixedSizeAndClosesOnEscape) {
  ContextMenuDropdown* dropdown = row->type_dropdown();
  dropdown->open_dropdown();
  EXPECT_TRUE(dropdown->is_open());
  EXPECT_TRUE(dropdown->dropdown_container()->isVisible());
  EXPECT_EQ(dropdown->dropdown_container()->size(), QSize(220, 250));
  dropdown->toggle_dropdown();
  EXPECT_FALSE(dropdown->is_open());
  EXPECT_FALSE(dropdown->dropdown_container()->isVisible());
  // Escape on the dropdown closes it and goes no further.
  dropdown->open_dropdown();
  QTest::keyClick(dropdown, Qt::Key_Escape);
  EXPECT_FALSE(dropdown->is_open());
  // Had the dropdown let the key pass up to its row, the recording handler would have logged it
  // under this name.
  EXPECT_FALSE(log.contains("key Esc"));
}

TEST_F(VariableUITest, PortTypesGetAColourDotAndOtherChoicesPlainText) {
  ContextMenuDropdown* types = row->type_dropdown();
  types->set_items({"float", "not_a_port_type"});
  QListWidget* list = types->items_list();
  ASSERT_EQ(list->count(), 2);
  QWidget* coloured = list->itemWidget(list->item(0));
  ASSERT_NE(coloured, nullptr);
  // The item's own text stays empty because the row widget shows the name; with both set, the name
  // would be painted twice.
  EXPECT_TRUE(list->item(0)->text().isEmpty());
  // The labels come in creation order: the dot first, then the name.
  const auto labels = coloured->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_TRUE(labels[0]->styleSheet().contains("border-radius: 6px")) << labels[0]->styleSheet().toStdString();
  EXPECT_EQ(labels[1]->text(), "float");
  EXPECT_EQ(list->itemWidget(list->item(1)), nullptr);
  EXPECT_EQ(list->item(1)->text(), "not_a_port_type");
  // Without colours every choice is plain text.
  row->structure_dropdown()->set_items({"float"});
  // "float" gets a dot in the type dropdown but none here, so the dot depends on the dropdown as
  // well as on the value.
  EXPECT_EQ(row->structure_dropdown()->items_list()->itemWidget(row->structure_dropdown()->items_list()->item(0)),
            nullptr);
}

// Presses, moves and the deletion keys on the row's parts reach the handler;
// a press arrives in the sidebar's coordinates.
TEST_F(VariableUITest, TheRowHandsItsInputToTheSidebarsHandler) {
  // Unequal coordinates, so that swapping x and y would be noticed.
  const QPoint in_row(3, 4);
  QTest::mousePress(row, Qt::LeftButton, Qt::NoModifier, in_row);
  const QPoint expected = row->mapTo(sidebar.get(), in_row);
  // `value(0)` gives an empty string for an empty log, so a lost press fails the comparison
  // instead of stopping the run.
  EXPECT_EQ(log.value(0), QString("press %1,%2").arg(expected.x()).arg(expected.y()));
  log.clear();

  QTest::mouseMove(row, QPoint(6, 6));
  // Built by hand to report the left button as held: Qt does not deliver a move without buttons to
  // a widget that does not track the mouse.
  QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), row->mapToGlobal(QPointF(6, 6)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(row->name_edit(), &move);  // the label view passes moves up
  EXPECT_TRUE(log.contains("move"));
  log.clear();

  for (QWidget* target : {static_cast<QWidget*>(row->name_edit()), static_cast<QWidget*>(row->structure_dropdown())}) {
    QTest::keyClick(target, Qt::Key_Delete);
    EXPECT_TRUE(log.contains("key Del")) << target->metaObject()->className();
    // Cleared for each target, so the second cannot pass on the first one's entry.
    log.clear();
  }
  // While the name is edited, Delete edits the text instead.
  row->name_edit()->on_double_click();
  // Delete removes the character after the cursor. From position 0 it takes the "n" and leaves an
  // empty name; at the end it would change nothing.
  row->name_edit()->setCursorPosition(0);
  QTest::keyClick(row->name_edit(), Qt::Key_Delete);
  EXPECT_FALSE(log.contains("key Del"));
  EXPECT_EQ(row->name_edit()->text(), "");
}

// The events are sent straight to the row, so the real pointer's position plays no part. Hovering
// must leave the selection alone.
TEST_F(VariableUITest, HoverIsTheRowsOwnFlag) {
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), row->mapToGlobal(QPointF(1, 1)));
  QCoreApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->hovered());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(row, &leave);
  EXPECT_FALSE(row->hovered());
  EXPECT_FALSE(row->selected());
}

// The row's painting follows its flags at the next repaint.
TEST_F(VariableUITest, SelectionAndHoverShowAtTheNextPaint) {
  const QImage plain = testing::render_alone(row);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), row->mapToGlobal(QPointF(1, 1)));
  QCoreApplication::sendEvent(row, &enter);
  const QImage hovered = testing::render_alone(row);
  QEvent leave(QEvent::Leave);
  // The hover ends before the row is selected, so the third image shows selection by itself.
  QCoreApplication::sendEvent(row, &leave);
  // The selected flag lives on the variable, not on the row, so the row has to be told to restyle
  // itself.
  row->variable()->selected = true;
  row->update_selection_style();
  const QImage selected = testing::render_alone(row);
  EXPECT_NE(plain, hovered);
  EXPECT_NE(plain, selected);
  EXPECT_NE(hovered, selected);
}

TEST_F(VariableUITest, TheComboBoxHandsDeletionKeysToItsRowOnly) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {{Qt::Key_Delete, Qt::NoModifier},
               {Qt::Key_Backspace, Qt::NoModifier},
               {Qt::Key_Delete, Qt::ShiftModifier},
               {Qt::Key_Backspace, Qt::ControlModifier}};
  // The row is the parent and deletes this box; the other box belongs to the local `elsewhere`
  // widget, which has no row above it.
  auto* in_row = new CustomComboBox(row);
  in_row->addItems({"a", "b"});
  // Starts on the second entry, so a key that moved the choice would show in the index.
  in_row->setCurrentIndex(1);
  QWidget elsewhere;
  auto* outside = new CustomComboBox(&elsewhere);
  outside->addItems({"a", "b"});
  outside->setCurrentIndex(1);
  for (const auto& c : cases) {
    log.clear();
    QTest::keyClick(in_row, Qt::Key(c.key), c.modifiers);
    EXPECT_TRUE(log.contains("key " + QKeySequence(c.key).toString())) << c.key;
    EXPECT_EQ(in_row->currentIndex(), 1);
    QTest::keyClick(outside, Qt::Key(c.key), c.modifiers);
    EXPECT_EQ(outside->currentIndex(), 1);
  }
  // Other keys are the combo box's own.
  log.clear();
  QTest::keyClick(in_row, Qt::Key_Up);
  // Up moves the choice from 1 to 0, and nothing reaches the handler.
  EXPECT_EQ(in_row->currentIndex(), 0);
  EXPECT_TRUE(log.isEmpty());
  EXPECT_EQ(in_row->focusPolicy(), Qt::ClickFocus);
  // A press lets the row take part in the selection first.
  QTest::mousePress(in_row, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  // The combo box's own position, taken as the row's.
  const QPoint expected = row->mapTo(sidebar.get(), QPoint(2, 2));
  EXPECT_EQ(log.value(0), QString("press %1,%2").arg(expected.x()).arg(expected.y()));
  // A press opens the combo box's list, which must not stay up after the test.
  in_row->hidePopup();
}

}  // namespace
}  // namespace quorvel::ui
