// The variables sidebar over a real workspace: rows built from the save/load
// dictionary, the add button's names, name checks, renames, type and
// structure choices as single undo steps, and the search filter.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "../ui_test_support.h"
#include "core/workspace.h"
#include "test_support.h"
#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = ordered_json;

VariableType::Ptr typed(const char* type, const char* structure) {
  py::gil_scoped_acquire gil;
  return variable_type_factory().create(type, structure);
}

std::string value_text(const Variable::Ptr& variable) {
  py::gil_scoped_acquire gil;
  return py::repr(variable->var_type()->get_value()).cast<std::string>();
}

void set_value(const Variable::Ptr& variable, const char* python_value) {
  py::gil_scoped_acquire gil;
  variable->set_value(py::eval(python_value));
}

class SidebarWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = std::make_shared<Workspace>();
    sidebar = std::make_unique<SidebarWidget>(*workspace);
  }
  void TearDown() override {
    sidebar.reset();
    py::gil_scoped_acquire gil;
    workspace.reset();
  }

  // The rows' names as the list shows them, top to bottom: every variable's
  // row, each shown one below the one before.
  std::vector<std::string> layout_names() const {
    std::vector<std::string> names;
    int last_top = -1;
    for (const auto& variable : sidebar->get_all_variables()) {
      VariableUI* shown = sidebar->row_of(variable);
      names.push_back(shown ? shown->name_edit()->text().toStdString() : "<no row>");
      if (!shown || shown->isHidden()) continue;
      EXPECT_GT(shown->geometry().top(), last_top) << names.back();
      last_top = shown->geometry().top();
    }
    return names;
  }

  VariableUI* row_at(size_t index) const { return sidebar->row_of(sidebar->get_all_variables().at(index)); }

  VariableUI* row(const std::string& name) const { return sidebar->row_of(sidebar->get_variable_by_name(name)); }

  // Opens the row's name for editing, types `text` over it and presses Return.
  void rename(const std::string& from, const QString& text) {
    CustomLineEdit* edit = row(from)->name_edit();
    edit->on_double_click();
    edit->selectAll();
    edit->insert(text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  std::shared_ptr<Workspace> workspace;
  std::unique_ptr<SidebarWidget> sidebar;
};

TEST_F(SidebarWidgetTest, TheDictionaryRoundTripsThroughTheRows) {
  auto x = sidebar->add_variable_frame(typed("int", "single"), "x");
  set_value(x, "5");
  x->description = "the x";
  auto y = sidebar->add_variable_frame(typed("float", "array"), "y");
  set_value(y, "[1.5, 2.5]");
  const json saved = sidebar->get_sidebar_json();

  SidebarWidget other(*workspace);
  // Loading replaces whatever the workspace held (here the same rows, plus one).
  sidebar->add_variable_frame(typed("string", "single"), "leftover");
  sidebar->load_sidebar_from_json(saved);

  EXPECT_EQ(layout_names(), (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(sidebar->get_variable_count(), 2);
  VariableUI* first = row_at(0);
  VariableUI* second = row_at(1);
  EXPECT_EQ(first->type_dropdown()->display_button()->text(), "int");
  EXPECT_EQ(first->structure_dropdown()->display_button()->text(), "single");
  EXPECT_EQ(second->type_dropdown()->display_button()->text(), "float");
  EXPECT_EQ(second->structure_dropdown()->display_button()->text(), "array");
  EXPECT_EQ(value_text(first->variable()), "5");
  EXPECT_EQ(value_text(second->variable()), "[1.5, 2.5]");
  EXPECT_EQ(first->variable()->description, "the x");
  EXPECT_EQ(second->variable()->description, "");
  EXPECT_NE(first->variable()->unique_id(), x->unique_id());
  EXPECT_TRUE(first->name_edit()->isReadOnly());
  EXPECT_FALSE(first->selected());
  // A second sidebar over the same workspace shows the same rows.
  ASSERT_TRUE(other.row_of(second->variable()));
  EXPECT_EQ(other.row_of(second->variable())->name_edit()->text(), "y");

  json again = sidebar->get_sidebar_json();
  json before = saved;
  for (auto* dictionary : {&again, &before})
    for (auto& record : (*dictionary)["variables"]) record.erase("unique_id");
  EXPECT_EQ(again, before);
}

TEST_F(SidebarWidgetTest, LoadingNothingKeepsTheRowsAndLoadingAnEmptyListClearsThem) {
  sidebar->add_variable_frame();
  for (const json& nothing : {json(), json::object()}) {
    sidebar->load_sidebar_from_json(nothing);
    EXPECT_EQ(layout_names(), (std::vector<std::string>{"Variable_0"})) << nothing.dump();
  }
  sidebar->load_sidebar_from_json(json{{"variables", json::array()}});
  EXPECT_TRUE(layout_names().empty());
  EXPECT_EQ(sidebar->var_counter(), -1);
  // A project of three variables: the next default name continues after them.
  sidebar->load_sidebar_from_json(json{{"variables", json::array()}, {"var_counter", 3}});
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"Variable_4"}));
}

TEST_F(SidebarWidgetTest, TheAddButtonNamesRowsByTheCounter) {
  sidebar->add_button()->click();
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"Variable_0", "Variable_1"}));
  EXPECT_EQ(row_at(0)->type_dropdown()->current_value(), "int");
  EXPECT_EQ(row_at(0)->structure_dropdown()->current_value(), "single");

  // A named variable (a paste, the palette) advances the counter as well.
  auto given = typed("float", "array");
  {
    py::gil_scoped_acquire gil;
    given->set_value(py::eval("[1.0, 2.0]"));
  }
  auto pasted = sidebar->add_variable_frame(given, "speed", 0);
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"speed", "Variable_0", "Variable_1", "Variable_3"}));
  // A fresh value of the given kind, not the given object or its elements.
  EXPECT_NE(pasted->var_type(), given);
  EXPECT_EQ(value_text(pasted), "[]");
  EXPECT_EQ(row("speed")->structure_dropdown()->display_button()->text(), "array");

  // Deleting a row never lowers the counter.
  sidebar->delete_variable(sidebar->get_variable_by_name("Variable_3"));
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names().back(), "Variable_4");
  sidebar->clear_all_variables();
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"Variable_0"}));
}

TEST_F(SidebarWidgetTest, NewNamesMustBeNonEmptyAndUnused) {
  sidebar->add_variable_frame(typed("int", "single"), "count");
  sidebar->add_variable_frame(typed("int", "single"), "Total");
  sidebar->show();
  sidebar->search_bar()->setText("count");  // Total hidden: it still counts
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"", false}, {"count", false}, {"Total", false}, {"total", true}, {"Total ", true}, {" count", true},
      {"speed", true},
  };
  for (const auto& c : cases) EXPECT_EQ(sidebar->is_valid_name(c.name), c.valid) << "'" << c.name << "'";
  EXPECT_THROW(sidebar->add_variable_frame(typed("int", "single"), "count"), std::invalid_argument);
  EXPECT_EQ(sidebar->get_variable_count(), 2);
}

TEST_F(SidebarWidgetTest, TheLiveCheckMarksEmptyAndTakenNames) {
  sidebar->add_variable_frame(typed("int", "single"), "count");
  sidebar->add_variable_frame(typed("int", "single"), "Total");
  sidebar->show();
  sidebar->search_bar()->setText("count");
  CustomLineEdit* edit = row("count")->name_edit();
  edit->on_double_click();
  struct Case {
    QString text;
    bool valid;
  } cases[] = {
      {"", false}, {"Total", false}, {"count", true}, {"Count", true}, {"total", true}, {"count ", true},
  };
  for (const auto& c : cases) {
    edit->setText(c.text);  // typed or set, the check runs on every change
    EXPECT_EQ(edit->is_valid(), c.valid) << c.text.toStdString();
    EXPECT_EQ(edit->styleSheet().contains("color: red"), !c.valid) << c.text.toStdString();
  }
}

TEST_F(SidebarWidgetTest, ARenameIsOneUndoStep) {
  sidebar->add_variable_frame(typed("int", "single"), "a");
  QList<QStringList> renames;
  QObject::connect(sidebar.get(), &SidebarWidget::variable_name_changed,
                   [&](const QString& from, const QString& to) { renames << QStringList{from, to}; });
  rename("a", "b");
  ASSERT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(workspace->stack().text(0), "Rename variable 'a' to 'b'");
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(row_at(0)->name_edit()->isReadOnly());
  EXPECT_EQ(renames, (QList<QStringList>{{"a", "b"}}));

  // Undo shows the old name without a live check.
  QList<QString> live;
  QObject::connect(row_at(0), &VariableUI::text_live_changed,
                   [&](VariableUI*, const QString& text) { live << text; });
  workspace->stack().undo();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(live.isEmpty());
  workspace->stack().redo();
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"b"}));
}

TEST_F(SidebarWidgetTest, AnUnchangedOrRejectedNameMakesNoStep) {
  sidebar->add_variable_frame(typed("int", "single"), "a");
  sidebar->add_variable_frame(typed("int", "single"), "taken");
  struct Case {
    QString typed;
    const char* what;
  } cases[] = {{"a", "unchanged"}, {"taken", "another variable's name"}, {"", "empty"}};
  for (const auto& c : cases) {
    rename("a", c.typed);
    EXPECT_EQ(workspace->stack().count(), 0) << c.what;
    CustomLineEdit* edit = row("a")->name_edit();
    EXPECT_EQ(edit->text(), "a") << c.what;
    EXPECT_TRUE(edit->isReadOnly()) << c.what;
    EXPECT_TRUE(edit->is_valid()) << c.what;
  }
  // Escape does not end an edit; focus loss confirms like Return.
  CustomLineEdit* edit = row("a")->name_edit();
  edit->on_double_click();
  edit->selectAll();
  edit->insert("c");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(edit->isReadOnly());
  edit->clearFocus();
  QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
  QCoreApplication::sendEvent(edit, &out);
  EXPECT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"c", "taken"}));
}

TEST_F(SidebarWidgetTest, InTheLabelViewTheDeletionKeysNeverEditTheName) {
  sidebar->add_variable_frame(typed("int", "single"), "abc");
  CustomLineEdit* edit = row("abc")->name_edit();
  edit->setCursorPosition(3);
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Delete);
  EXPECT_EQ(edit->text(), "abc");
  edit->on_double_click();
  edit->setCursorPosition(3);
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(edit->text(), "ab");
}

// Each choice in a dropdown is one step named after the choice; undo brings
// the variable and the button back.
TEST_F(SidebarWidgetTest, TypeAndStructureChoicesAreOneUndoStepEach) {
  auto variable = sidebar->add_variable_frame(typed("int", "single"), "n");
  set_value(variable, "7");
  VariableUI* r = row("n");
  QList<QStringList> types, structures;
  QObject::connect(sidebar.get(), &SidebarWidget::variable_type_changed,
                   [&](const QString& n, const QString& from, const QString& to) { types << QStringList{n, from, to}; });
  QObject::connect(sidebar.get(), &SidebarWidget::variable_structure_changed,
                   [&](const QString& n, const QString& to) { structures << QStringList{n, to}; });

  r->type_dropdown()->set_current_value("float");
  ASSERT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(workspace->stack().text(0), "Change variable type to 'float'");
  EXPECT_EQ(r->variable()->var_type()->get_type_str(), "float");
  EXPECT_EQ(value_text(r->variable()), "0.0");
  EXPECT_EQ(r->type_dropdown()->display_button()->text(), "float");
  EXPECT_EQ(types, (QList<QStringList>{{"n", "int", "float"}}));

  // Chosen in the list, the way a click picks it.
  r->structure_dropdown()->open_dropdown();
  QListWidget* list = r->structure_dropdown()->items_list();
  ASSERT_EQ(list->count(), 2);
  r->structure_dropdown()->on_item_selected(list->item(1));
  EXPECT_FALSE(r->structure_dropdown()->is_open());
  ASSERT_EQ(workspace->stack().count(), 2);
  EXPECT_EQ(workspace->stack().text(1), "Change variable structure to 'array'");
  EXPECT_EQ(r->variable()->var_type()->get_data_structure_str(), "array");
  EXPECT_EQ(value_text(r->variable()), "[]");
  EXPECT_TRUE(r->structure_indicator()->styleSheet().contains("border-radius: 2px"));
  EXPECT_EQ(structures.size(), 1);

  // Choosing what the button shows pushes nothing.
  r->structure_dropdown()->set_current_value("array");
  r->type_dropdown()->set_current_value("float");
  EXPECT_EQ(workspace->stack().count(), 2);

  workspace->stack().undo();
  EXPECT_EQ(r->structure_dropdown()->current_value(), "single");
  EXPECT_EQ(r->structure_dropdown()->display_button()->text(), "single");
  EXPECT_TRUE(r->structure_indicator()->styleSheet().contains("border-radius: 7px"));
  workspace->stack().undo();
  EXPECT_EQ(r->type_dropdown()->current_value(), "int");
  EXPECT_EQ(value_text(r->variable()), "7");
  // A later choice starts from the value the undo brought back.
  r->type_dropdown()->set_current_value("string");
  EXPECT_EQ(r->type_dropdown()->old_value(), "int");
  EXPECT_EQ(workspace->stack().count(), 1);
}

TEST_F(SidebarWidgetTest, ATypeOutsideThePortTableIsRefused) {
  sidebar->add_variable_frame(typed("int", "single"), "n");
  VariableUI* r = row("n");
  const QStringList offered = r->type_dropdown()->items();
  EXPECT_FALSE(offered.contains("execution"));
  EXPECT_FALSE(offered.contains("main"));
  EXPECT_TRUE(offered.contains("float"));
  for (const char* refused : {"execution", "main", "qwzx"}) {
    r->type_dropdown()->set_current_value(refused);
    EXPECT_EQ(workspace->stack().count(), 0) << refused;
    EXPECT_EQ(r->type_dropdown()->display_button()->text(), "int") << refused;
    EXPECT_EQ(r->variable()->var_type()->get_type_str(), "int") << refused;
  }
  try {
    VariableUI::check_type("execution");
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Invalid type 'execution'. Must be one of: ['")) << error.what();
  }
}

TEST_F(SidebarWidgetTest, TheIndicatorShowsTypeColourAndStructure) {
  auto map_row = row(sidebar->add_variable_frame(typed("int", "map"), "m")->name());
  EXPECT_EQ(map_row->structure_indicator()->text(), "?");
  EXPECT_TRUE(map_row->structure_indicator()->styleSheet().contains("font-weight: bold"));
  EXPECT_EQ(map_row->structure_dropdown()->display_button()->text(), "map");
  auto unknown_row = row(sidebar->add_variable_frame(typed("qwzx", "single"), "u")->name());
  EXPECT_TRUE(unknown_row->structure_indicator()->styleSheet().startsWith("background-color: #FFFFFF;"));
}

TEST_F(SidebarWidgetTest, TheSearchShowsNamesHoldingTheTrimmedTextInAnyCase) {
  for (const char* name : {"my_var", "Variable_0", "count", "a_b"})
    sidebar->add_variable_frame(typed("int", "single"), name);
  sidebar->show();
  struct Case {
    QString text;
    std::vector<std::string> visible;
  } cases[] = {
      {"  VAR ", {"my_var", "Variable_0"}},
      {"a b", {}},
      {"   ", {"my_var", "Variable_0", "count", "a_b"}},
      {"_", {"my_var", "Variable_0", "a_b"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    sidebar->search_bar()->setText(c.text);
    std::vector<std::string> visible;
    for (const auto& variable : sidebar->get_visible_variables()) visible.push_back(variable->name());
    EXPECT_EQ(visible, c.visible) << c.text.toStdString();
    EXPECT_EQ(sidebar->get_variable_count(), 4);
  }
  // A row added under a search shows until the text changes.
  sidebar->search_bar()->setText("count");
  sidebar->add_button()->click();
  EXPECT_EQ(sidebar->get_visible_variables().size(), 2u);
  sidebar->search_bar()->setText("coun");
  EXPECT_EQ(sidebar->get_visible_variables().size(), 1u);
  // Escape in the field empties it and shows every row.
  sidebar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
  sidebar->search_bar()->setFocus();
  QTest::keyClick(sidebar->search_bar(), Qt::Key_Escape);
  EXPECT_TRUE(sidebar->search_bar()->text().isEmpty());
  EXPECT_EQ(sidebar->get_visible_variables().size(), 5u);
}

TEST_F(SidebarWidgetTest, APressSelectsTheRowAndAsksForItsDetails) {
  sidebar->add_variable_frame(typed("int", "single"), "a");
  sidebar->add_variable_frame(typed("int", "single"), "b");
  sidebar->resize(300, 400);
  sidebar->show();
  QList<Variable::Ptr> details;
  QObject::connect(sidebar.get(), &SidebarWidget::detail_variable,
                   [&](const Variable::Ptr& variable) { details << variable; });
  VariableUI* a = row("a");
  VariableUI* b = row("b");
  QTest::mouseClick(a, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  // A press on the name in the label view selects as the background does.
  QTest::mouseClick(b->name_edit(), Qt::LeftButton, Qt::ControlModifier, QPoint(2, 2));
  EXPECT_TRUE(a->selected());
  EXPECT_TRUE(b->selected());
  // A plain press clears the selection (and the panel) before it selects.
  EXPECT_EQ(details, (QList<Variable::Ptr>{nullptr, a->variable(), b->variable()}));
  QTest::mouseClick(a, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_TRUE(a->selected());
  sidebar->clear_selection(false);
  EXPECT_FALSE(a->selected());
  EXPECT_FALSE(b->selected());
  EXPECT_EQ(details.size(), 3);
}

TEST_F(SidebarWidgetTest, CtrlFMovesToTheSearchField) {
  sidebar->show();
  sidebar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
  sidebar->search_bar()->setText("abc");
  sidebar->setFocus();
  QTest::keyClick(sidebar.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(sidebar->hasFocus());
  QTest::keyClick(sidebar.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(sidebar->search_bar()->hasFocus());
  EXPECT_EQ(sidebar->search_bar()->selectedText(), "abc");
  // Escape while the sidebar itself has the focus leaves the search alone.
  sidebar->setFocus();
  QTest::keyClick(sidebar.get(), Qt::Key_Escape);
  EXPECT_EQ(sidebar->search_bar()->text(), "abc");
}

// A theme change reaches the sidebar's sheets and every row, hidden ones too;
// other documents change nothing.
TEST_F(SidebarWidgetTest, AThemeChangeRestylesTheSidebarAndItsRows) {
  sidebar->add_variable_frame(typed("int", "single"), "hidden");
  sidebar->show();
  sidebar->search_bar()->setText("zzz");
  VariableUI* r = row("hidden");
  r->name_edit()->on_double_click();
  r->name_edit()->setText("");  // rejected: the error look
  ASSERT_FALSE(r->name_edit()->is_valid());
  testing::ThemeEdit theme;
  (*theme)["components"]["sidebar"]["title_text_color"] = "#123456";
  (*theme)["components"]["sidebar"]["variable"]["combobox_background"] = "#654321";
  (*theme)["components"]["sidebar"].erase("add_button");
  const QString header_before = sidebar->header_label()->styleSheet();

  Q_EMIT DataManager::signals().data_updated("app_config");
  EXPECT_EQ(sidebar->header_label()->styleSheet(), header_before);

  Q_EMIT DataManager::signals().data_updated("theme");
  EXPECT_TRUE(sidebar->header_label()->styleSheet().contains("color: #123456;"));
  EXPECT_TRUE(sidebar->search_bar()->styleSheet().contains("color: #123456;"));
  EXPECT_TRUE(sidebar->add_button()->styleSheet().contains("border-right: 0px solid transparent;"));
  EXPECT_TRUE(sidebar->add_button()->styleSheet().contains("border-radius: 15px;"));
  EXPECT_TRUE(r->type_dropdown()->display_button()->styleSheet().contains("background-color: #654321;"));
  EXPECT_TRUE(r->structure_dropdown()->dropdown_container()->styleSheet().contains("background-color: #654321;"));
  // The refresh gives the editor its default look back.
  EXPECT_TRUE(r->name_edit()->is_valid());
  EXPECT_FALSE(r->name_edit()->styleSheet().contains("red"));
}

TEST_F(SidebarWidgetTest, ADoubleClickOpensTheNameWithItAllSelected) {
  sidebar->add_variable_frame(typed("int", "single"), "speed");
  sidebar->show();
  CustomLineEdit* edit = row("speed")->name_edit();
  EXPECT_TRUE(edit->styleSheet().contains("border: none;"));
  QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  QTest::mouseRelease(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_TRUE(edit->styleSheet().contains("border: 1px solid gray;"));
  QCoreApplication::processEvents();  // the deferred select-all
  EXPECT_EQ(edit->selectedText(), "speed");
  EXPECT_EQ(edit->text_bf_confirm(), "speed");
  // The keypad's Enter confirms once, through the line edit's own signal.
  edit->insert("rate");
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(workspace->stack().count(), 1);
  EXPECT_EQ(sidebar->get_variable_names(), (std::vector<std::string>{"rate"}));
  EXPECT_TRUE(edit->isReadOnly());
}

TEST_F(SidebarWidgetTest, ClearingKeepsOrResetsTheCounterAndTheSearch) {
  sidebar->add_button()->click();
  sidebar->add_button()->click();
  sidebar->search_bar()->setText("Var");
  sidebar->clear_variables();
  EXPECT_TRUE(layout_names().empty());
  EXPECT_EQ(sidebar->search_bar()->text(), "Var");
  sidebar->add_button()->click();
  EXPECT_EQ(layout_names(), (std::vector<std::string>{"Variable_2"}));
  sidebar->clear_all_variables();
  EXPECT_TRUE(sidebar->search_bar()->text().isEmpty());
  EXPECT_EQ(sidebar->get_sidebar_json(), json::parse(R"({"variables": [], "var_counter": -1})"));
}

}  // namespace
}  // namespace quorvel::ui
