// The sidebar's input handler: deleting the selected variables as one undo
// step, copying and pasting them through the system clipboard, and the drag
// of the selected variables with the chip of the topmost one.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <memory>

#include "core/workspace.h"
#include "test_support.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/drag_variable_widget.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

class SidebarEventHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    sidebar = std::make_unique<SidebarWidget>(*workspace);
    add("a", "int", "single", "3");
    add("b", "float", "array", "[1.5]");
    add("c", "string", "single", "'text'");
    sidebar->resize(320, 500);
    sidebar->show();
  }
  void TearDown() override {
    sidebar.reset();
    py::gil_scoped_acquire gil;
    workspace.reset();
  }

  void add(const char* name, const char* type, const char* structure, const char* value) {
    py::gil_scoped_acquire gil;
    auto variable = sidebar->add_variable_frame(variable_type_factory().create(type, structure), name);
    variable->set_value(py::eval(value));
  }
  void select(std::initializer_list<const char*> names) {
    for (const char* name : names) sidebar->get_variable_by_name(name)->selected = true;
  }
  std::string value_of(const std::string& name) const {
    py::gil_scoped_acquire gil;
    return py::repr(sidebar->get_variable_by_name(name)->var_type()->get_value()).cast<std::string>();
  }

  std::shared_ptr<Workspace> workspace;
  std::unique_ptr<SidebarWidget> sidebar;
};

TEST_F(SidebarEventHandlerTest, DeleteRemovesTheSelectedVariablesAsOneStep) {
  select({"a", "c"});
  QTest::keyClick(sidebar.get(), Qt::Key_Delete);
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"b"}));
  ASSERT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(workspace->stack().text(0), "Remove Variable");
  EXPECT_EQ(sidebar->built_rows().size(), 1u);
  workspace->undo();
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(value_of("a"), "3");
  EXPECT_EQ(value_of("c"), "'text'");
  // Nothing selected: Backspace does nothing.
  QTest::keyClick(sidebar.get(), Qt::Key_Backspace);
  EXPECT_EQ(sidebar->get_variable_count(), 3);
}

TEST_F(SidebarEventHandlerTest, AMoveDragsTheSelectionWithTheTopmostVariablesChip) {
  select({"c", "b"});
  SidebarEventHandler& handler = *sidebar->event_handler();
  struct Seen {
    QString text;
    QSize pixmap;
    QPoint hot_spot;
    std::vector<std::string> carried;
  };
  std::vector<Seen> drags;
  handler.exec_drag = [&](QDrag& drag) {
    Seen seen{drag.mimeData()->text(), drag.pixmap().size(), drag.hotSpot(), {}};
    for (const auto& variable : handler.selected_variables()) seen.carried.push_back(variable->name());
    drags.push_back(seen);
  };
  auto move = [&](Qt::MouseButtons buttons) {
    QMouseEvent event(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, buttons, Qt::NoModifier);
    handler.handle_mouse_move_event(&event);
  };
  move(Qt::NoButton);
  move(Qt::RightButton);
  EXPECT_TRUE(drags.empty());
  move(Qt::LeftButton);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].text, "variables");
  EXPECT_EQ(drags[0].carried, (std::vector<std::string>{"b", "c"}));
  // The chip of "b", not the row: its size and the hot spot at its left middle.
  DragVariableWidget chip("b", *sidebar->get_variable_by_name("b")->var_type());
  chip.adjustSize();
  const QSize chip_size = chip.grab().size();
  EXPECT_EQ(drags[0].pixmap, chip_size);
  EXPECT_EQ(drags[0].hot_spot, QPoint(10, chip_size.height() / 2));
  EXPECT_TRUE(handler.selected_variables().empty());

  // Nothing selected: no drag.
  handler.clear_all_selection();
  move(Qt::LeftButton);
  EXPECT_EQ(drags.size(), 1u);
}

TEST_F(SidebarEventHandlerTest, KeysTypedIntoANameAreNoCommands) {
  sidebar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
  select({"a"});
  CustomLineEdit* edit = sidebar->row_of(sidebar->get_variable_by_name("b"))->name_edit();
  edit->setFocus();
  edit->on_double_click();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(sidebar->get_variable_count(), 3);
  EXPECT_EQ(edit->text(), "");
}

TEST_F(SidebarEventHandlerTest, CopiedVariablesPasteUnderFreeNamesWithTheirValues) {
  sidebar->get_variable_by_name("b")->description = "notes";
  select({"b", "a"});
  QTest::keyClick(sidebar.get(), Qt::Key_C, Qt::ControlModifier);
  const json copied = json::parse(QApplication::clipboard()->text().toStdString());
  EXPECT_EQ(copied["app"], "Harvolinde");
  EXPECT_EQ(copied["type"], "variables");
  EXPECT_EQ(copied["version"], 1);
  ASSERT_EQ(copied["variables"].size(), 2u);
  EXPECT_EQ(copied["variables"][0]["var_name"], "a");  // display order
  EXPECT_EQ(copied["variables"][1]["var_name"], "b");

  QTest::keyClick(sidebar.get(), Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(sidebar.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(sidebar->get_variable_names(),
            (std::vector<std::string>{"a", "b", "c", "a_1", "b_1", "a_2", "b_2"}));
  EXPECT_EQ(value_of("a_1"), "3");
  EXPECT_EQ(value_of("b_2"), "[1.5]");
  EXPECT_EQ(sidebar->get_variable_by_name("b_1")->description, "notes");
  EXPECT_EQ(sidebar->row_of(sidebar->get_variable_by_name("b_1"))->name_edit()->text(), "b_1");
  // Pasting is no undo step.
  EXPECT_EQ(workspace->stack().count(), 0);
}

TEST_F(SidebarEventHandlerTest, OnlyTheProgramsOwnVariablesArePasted) {
  for (const char* text : {R"({"app": "Other", "type": "variables", "variables": [{"var_name": "x"}]})",
                           R"({"app": "Harvolinde", "type": "nodes", "variables": [{"var_name": "x"}]})",
                           "not json", R"(["Harvolinde"])"}) {
    QApplication::clipboard()->setText(text);
    sidebar->event_handler()->_paste_variables();
    EXPECT_EQ(sidebar->get_variable_count(), 3) << text;
  }
  // Records take their defaults: an int named after nothing gets a free name.
  QApplication::clipboard()->setText(R"({"app": "Harvolinde", "type": "variables", "variables": [{}, {"var_name": "a"}]})");
  sidebar->event_handler()->_paste_variables();
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"a", "b", "c", "_1", "a_1"}));
  EXPECT_EQ(sidebar->get_variable_by_name("_1")->var_type()->get_type_str(), "int");
}

}  // namespace
}  // namespace quorvel::ui
