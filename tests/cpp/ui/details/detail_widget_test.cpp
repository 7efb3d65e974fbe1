// The properties panel: what it shows for each kind of selection, the value
// texts of the parameter cards, the undoable comment-box edits, and the
// variable view's editors writing into the variable's typed value.

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QUndoStack>
#include <QVBoxLayout>

#include "../ui_test_support.h"
#include "core/comment_box_logic.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "test_support.h"
#include "ui/details/array_editor.h"
#include "ui/details/collapsible_section.h"
#include "ui/details/detail_widget.h"
#include "ui/details/dict_editor.h"
#include "ui/details/modern_widgets.h"
#include "ui/variable_types/variable_type_editors.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;

// Lets deferred deletions of replaced views run.
void settle() {
  // processEvents() does not by itself run deferred deletions posted at this loop level, so they
  // are sent explicitly first. Without this, widgets of a replaced view would still be found by
  // findChildren().
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Gives the widgets in layout order. A layout item that holds no widget yields a null pointer,
// which sections() skips because qobject_cast of null is null.
std::vector<QWidget*> column(DetailWidget& panel) {
  std::vector<QWidget*> widgets;
  for (int i = 0; i < panel.content_layout()->count(); ++i) widgets.push_back(panel.content_layout()->itemAt(i)->widget());
  return widgets;
}

// Keeps the order of the column, which tests rely on when they take index 1 as the value section
// of a variable.
std::vector<ModernCollapsibleSection*> sections(DetailWidget& panel) {
  std::vector<ModernCollapsibleSection*> found;
  for (QWidget* widget : column(panel))
    if (auto* section = qobject_cast<ModernCollapsibleSection*>(widget)) found.push_back(section);
  return found;
}

// The search goes through all levels below the widget. Several tests compare the whole list, so
// the order in which a card creates its labels is part of what they check.
QStringList label_texts(QWidget* widget) {
  QStringList texts;
  for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

// The first parameter has a description and the second has none, so that both forms of a parameter
// card appear in one view.
json node_definition() {
  return json::parse(R"({
    "id": 1, "name": "Scale", "type": "custom.testing.scale", "description": "Multiplies a value.",
    "main_input": true, "main_output": true,
    "parameters": [
      {"name": "Factor", "type": "float", "data_structure": "single", "authorized_types": ["float"],
       "description": "How much."},
      {"name": "Label", "type": "string", "data_structure": "single", "authorized_types": ["string"]}
    ],
    "fields": [],
    "outputs": [{"name": "Result", "type": "float", "data_structure": "single", "authorized_types": ["float"],
                 "description": "Scaled."}]
  })");
}

// Python objects in the fixture go with the GIL held.
class DetailPanel : public ::testing::Test {
 protected:
  void SetUp() override { install_variable_type_editors(); }
  // The panel goes first, and settle() finishes its deferred deletions, while the shown elements
  // are still alive in keep. These are released last, under the GIL, because they may hold Python
  // objects.
  void TearDown() override {
    panel.reset();
    settle();
    py::gil_scoped_acquire gil;
    keep.clear();
  }
  // The value is a Python expression, evaluated here. The row is also stored in keep, so a test's
  // own pointer going out of scope does not drop the last reference without the GIL.
  Variable::Ptr variable(const char* name, const char* type, const char* structure, const char* value) {
    py::gil_scoped_acquire gil;
    auto row = std::make_shared<Variable>(variable_type_factory().create(type, structure, py::eval(value)), name);
    keep.push_back(row);
    return row;
  }
  // Built with the fixture object and so before SetUp() runs; the variable type editors are
  // installed before a variable is first shown.
  std::unique_ptr<DetailWidget> panel = std::make_unique<DetailWidget>();
  // shared_ptr<void> can hold rows and nodes side by side, as each pointer remembers how to delete
  // its own object.
  std::vector<std::shared_ptr<void>> keep;
};

// Walks one panel through a list of selections and compares the title and the section titles after
// each one. The list ends with an empty element, which must bring back the state of a new panel.
TEST_F(DetailPanel, EachKindOfSelectionSetsTitleAndView) {
  // A new panel: "Details" and the empty state, one widget in the column.
  EXPECT_EQ(panel->title_text(), "Details");
  ASSERT_EQ(column(*panel).size(), 1u);
  EXPECT_TRUE(label_texts(column(*panel)[0]).contains("No element selected"));

  NodeLogic::Ptr node;
  {
    // The GIL is held only while the node is created and is released again before the panel works
    // with it.
    py::gil_scoped_acquire gil;
    node = NodeLogic::create(7, node_definition());
  }
  keep.push_back(node);
  auto box = std::make_shared<CommentBoxLogic>(3, "My notes", "#3f3f46", CommentBoxLogic::default_rect());

  struct Case {
    DetailElement element;
    QString title;
    std::vector<QString> section_titles;
  };
  std::vector<Case> cases = {
      {DetailElement::variable(variable("counter", "int", "single", "3")), "Details - counter",
       {"Informations", "Value", "Notes"}},
      {DetailElement::comment_box(box), "Details - Comment Box", {"Informations"}},
      {DetailElement::node(node), "Details - Scale", {"Parameters", "Outputs"}},
      {DetailElement::other("thing"), "Details - thing", {}},
      {DetailElement::other({}), "Details - Unknown Element", {}},
      {DetailElement{}, "Details", {}},
  };
  // The second round enters the first case from a panel that has already shown the others, so
  // anything left over from an earlier view would show up.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      panel->set_selected_element(c.element);
      settle();
      EXPECT_EQ(panel->title_text(), c.title);
      std::vector<QString> titles;
      for (auto* section : sections(*panel)) titles.push_back(section->title());
      EXPECT_EQ(titles, c.section_titles) << c.title.toStdString();
      // An element of kind Other changes the title but leaves the column empty, unlike the empty
      // selection, which shows its message there.
      if (c.element.kind == DetailElement::Kind::Other) {
        EXPECT_TRUE(column(*panel).empty());
      }
      // Only the last view is left once deferred deletions ran.
      EXPECT_EQ(panel->content_widget()->findChildren<ModernCollapsibleSection*>().size(), c.section_titles.size());
    }
  }
  // Back to nothing: the empty state alone.
  ASSERT_EQ(column(*panel).size(), 1u);
  EXPECT_TRUE(label_texts(column(*panel)[0]).contains("No element selected"));

  // A node renamed by the user shows its own name.
  node->name = "Doubler";
  // The same node is selected again after its name changed, and the title must follow the node's
  // current name rather than the one in its definition.
  panel->set_selected_element(DetailElement::node(node));
  EXPECT_EQ(panel->title_text(), "Details - Doubler");
}

// The column holds three widgets in a fixed order: the description, the parameters and the
// outputs.
TEST_F(DetailPanel, NodeViewShowsDescriptionAndCardsInPortOrder) {
  NodeLogic::Ptr node;
  {
    py::gil_scoped_acquire gil;
    node = NodeLogic::create(8, node_definition());
    // An int is stored in a float parameter, and the card below shows it as 2.0, not 2.
    node->get_parameter_by_name("Factor")->set_value(py::int_(2));
    node->get_parameter_by_name("Label")->set_value(py::str("x"));
  }
  keep.push_back(node);
  panel->set_selected_element(DetailElement::node(node));
  std::vector<QWidget*> widgets = column(*panel);
  ASSERT_EQ(widgets.size(), 3u);
  EXPECT_TRUE(label_texts(widgets[0]).contains("Description"));
  EXPECT_TRUE(label_texts(widgets[0]).contains("Multiplies a value."));

  // Cards are found by object name, so renaming "param_widget" or "output_widget" in the panel
  // would make these searches come back empty.
  auto params = widgets[1]->findChildren<QFrame*>("param_widget");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(label_texts(params[0]), (QStringList{"Factor", "(float)", "Value: 2.0", "How much."}));
  // Without a description a parameter card has no description row.
  EXPECT_EQ(label_texts(params[1]), (QStringList{"Label", "(string)", "Value: x"}));
  auto outputs = widgets[2]->findChildren<QFrame*>("output_widget");
  ASSERT_EQ(outputs.size(), 1u);
  // An output card has no value line, in contrast to the parameter cards above.
  EXPECT_EQ(label_texts(outputs[0]), (QStringList{"Result", "(float)", "Scaled."}));
}

// A text of up to 50 characters is shown whole; a longer one keeps its first 47 and gets "...",
// which makes 50 again. For list(range(30)) the part up to "13, " is exactly 47 characters long.
// Strings are shown bare at the top level but quoted inside a list or dictionary, as Python's
// str() does.
TEST(DetailValueText, PythonStrFormCutPastFiftyCharacters) {
  py::gil_scoped_acquire gil;
  struct Case {
    const char* python;
    std::string shown;
  };
  const std::string fifty(50, 'a');
  // Each accented letter takes two bytes in UTF-8, so the 47 kept characters are 94 bytes. A cut
  // that counted bytes would fail here.
  const std::string accents_47 = [] {
    std::string s;
    for (int i = 0; i < 47; ++i) s += "\xC3\xA9";
    return s;
  }();
  for (const Case& c : std::vector<Case>{
           {"None", "None"},
           {"True", "True"},
           {"-12", "-12"},
           {"3.0", "3.0"},
           {"1e-05", "1e-05"},
           {"1e16", "1e+16"},
           {"0.1 + 0.2", "0.30000000000000004"},
           {"float('-inf')", "-inf"},
           {"'plain text'", "plain text"},
           {"['a', 'b']", "['a', 'b']"},
           {"[\"it's\"]", "[\"it's\"]"},
           {"{'k': [1, 'x\\n']}", "{'k': [1, 'x\\n']}"},
           {"'a' * 50", fifty},
           {"'a' * 51", std::string(47, 'a') + "..."},
           {"'\\u00e9' * 51", accents_47 + "..."},
           {"'\\U0001F600' * 50", [] {
              // Each of these characters is four bytes in UTF-8 and two units in a QString. Fifty
              // of them must stay uncut, which shows that the limit counts code points and not
              // QString::size(), which would be 100.
              std::string s;
              for (int i = 0; i < 50; ++i) s += "\xF0\x9F\x98\x80";
              return s;
            }()},
           {"list(range(30))", "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, ..."},
       })
    EXPECT_EQ(value_display_text(py::eval(c.python)).toStdString(), c.shown) << c.python;
}

// Either key missing, the width "0px" or the colour "transparent" gives an empty style. A width
// given as a JSON number is written without a unit, so 1 becomes "1 solid".
TEST(DetailShadowBorder, VisibleOnlyWithWidthAndColour) {
  struct Case {
    const char* config;
    QString css;
  };
  // The raw strings need the delimiter j because the colour rgba(0, 0, 0, 0.4) is followed by a
  // quote, and that pair would end a plain raw string.
  for (const Case& c : std::vector<Case>{
           {"{}", ""},
           {R"j({"shadow_border_width": "2px", "shadow_border_color": "transparent"})j", ""},
           {R"j({"shadow_border_width": "0px", "shadow_border_color": "#000000"})j", ""},
           {R"j({"shadow_border_width": "2px", "shadow_border_color": "rgba(0, 0, 0, 0.4)"})j",
            "border-right: 2px solid rgba(0, 0, 0, 0.4); border-bottom: 2px solid rgba(0, 0, 0, 0.4);"},
           {R"j({"shadow_border_width": 1, "shadow_border_color": "#d4d4d8"})j",
            "border-right: 1 solid #d4d4d8; border-bottom: 1 solid #d4d4d8;"},
       })
    EXPECT_EQ(get_shadow_border_style(json::parse(c.config)), c.css) << c.config;
}

// The source is white with one transparent corner: the colour must replace the white, while the
// corner keeps its alpha of 0.
TEST(DetailIcon, TintKeepsShapeAndOpacity) {
  QImage source(15, 15, QImage::Format_ARGB32);
  source.fill(Qt::white);
  source.setPixelColor(0, 0, Qt::transparent);
  const QPixmap original = QPixmap::fromImage(source);
  const QImage grey = DetailWidget::colorize_icon(original, QString("#d4d4d8")).toImage();
  EXPECT_EQ(grey.size(), QSize(15, 15));
  EXPECT_EQ(grey.pixelColor(7, 7), QColor("#d4d4d8"));
  EXPECT_EQ(grey.pixelColor(0, 0).alpha(), 0);
  const QColor red = DetailWidget::colorize_icon(original, QString("rgba(255, 0, 0, 0.5)")).toImage().pixelColor(7, 7);
  EXPECT_EQ(red.red(), 255);
  // An opacity of 0.5 is 127.5 out of 255, so rounding either way is accepted.
  EXPECT_NEAR(red.alpha(), 128, 1);
  // The tint is drawn on a copy, so the same pixmap can be tinted again in another colour.
  EXPECT_EQ(original.toImage().pixelColor(7, 7), QColor(Qt::white));
  EXPECT_TRUE(DetailWidget::colorize_icon(QPixmap(), QString("#ffffff")).isNull());
}

// ---- comment boxes ----------------------------------------------------------------

class CommentBoxDetails : public ::testing::Test {
 protected:
  // The panel gets the workspace's undo stack, so edits made in it land on the same stack the
  // tests count and undo. Each comment_box_changed signal is recorded by id.
  void SetUp() override {
    graph = workspace.add_new_tab("Tab");
    box = graph->create_comment_box("Start", "#3f3f46", CommentBoxLogic::default_rect());
    auto* layout = new QVBoxLayout(&host);
    panel = new DetailWidget();
    panel->set_undo_stack(&workspace.stack());
    layout->addWidget(panel);
    QObject::connect(graph.get(), &TabGraph::comment_box_changed, [this](NodeId id) { changed.push_back(id); });
  }
  void TearDown() override {
    // The layout has made the host the panel's parent. Deleting the panel here removes it from the
    // host, so it is not deleted a second time, and it goes before the box and graph it shows.
    delete panel;
    settle();
  }
  // Looked up anew on each call, since a new selection or a rebuilt view replaces the widget.
  QLineEdit* title_edit() { return panel->content_widget()->findChild<QLineEdit*>(); }
  QPushButton* color_button() { return testing::button_with_text(panel->content_widget(), "Pick Color"); }
  // The handler must be in place before the click, because the click opens a modal dialog that has
  // to be answered from inside its own loop.
  void pick(const QColor& color) {
    testing::when_modal([color](QWidget* dialog) {
      auto* picker = qobject_cast<QColorDialog*>(dialog);
      ASSERT_NE(picker, nullptr);
      picker->setCurrentColor(color);
      picker->accept();
    });
    color_button()->click();
  }

  // Declared first and so destroyed last, after the graph, the box and the widgets that work with
  // its undo stack.
  Workspace workspace;
  TabGraph::Ptr graph;
  CommentBoxLogic::Ptr box;
  QWidget host;
  DetailWidget* panel = nullptr;
  std::vector<NodeId> changed;
};

// Follows the number of undo steps through the edits, then walks back through them to show that a
// step holds one change.
TEST_F(CommentBoxDetails, TitleAndColourAreOneUndoStepEach) {
  panel->set_selected_element(DetailElement::comment_box(box, graph));
  ASSERT_NE(title_edit(), nullptr);
  EXPECT_EQ(title_edit()->text(), "Start");
  // Creating the tab and the box may already have added steps, so the checks count from here.
  const int steps = workspace.stack().count();

  // Return, then the focus moving away: two editingFinished, one step.
  title_edit()->setText("Renamed");
  Q_EMIT title_edit()->editingFinished();
  Q_EMIT title_edit()->editingFinished();
  EXPECT_EQ(box->title, "Renamed");
  ASSERT_EQ(workspace.stack().count(), steps + 1);
  EXPECT_EQ(workspace.stack().text(steps), "Change Comment Box title");
  // The second editingFinished finds the title unchanged, so there is one step and also just one
  // change signal.
  EXPECT_EQ(changed, std::vector<NodeId>{box->id_in_grid});

  // The six-digit colour picked again is stored in its eight-digit form.
  pick(QColor("#3f3f46"));
  // The colour looks the same but its text differs from the stored "#3f3f46", so this pick counts
  // as a change and adds a step. Picking it once more yields the same text and adds none.
  EXPECT_EQ(box->color, "#ff3f3f46");
  ASSERT_EQ(workspace.stack().count(), steps + 2);
  EXPECT_EQ(workspace.stack().text(steps + 1), "Change Comment Box color");
  EXPECT_TRUE(color_button()->styleSheet().contains("#ff3f3f46"));
  pick(QColor("#3f3f46"));
  EXPECT_EQ(workspace.stack().count(), steps + 2);

  pick(QColor(10, 20, 30, 128));
  // The stored form is alpha first, then red, green and blue in hex: 128 is 80, 10 is 0a, 20 is 14
  // and 30 is 1e.
  EXPECT_EQ(box->color, "#800a141e");
  workspace.stack().undo();
  EXPECT_EQ(box->color, "#ff3f3f46");
  // The first undo took back the half-transparent colour. These two take back the eight-digit form
  // and then the title, and the redo below brings back the title alone.
  workspace.stack().undo();
  workspace.stack().undo();
  EXPECT_EQ(box->color, "#3f3f46");
  EXPECT_EQ(box->title, "Start");
  workspace.stack().redo();
  EXPECT_EQ(box->title, "Renamed");
}

// An edit that ends where it began must leave no trace: no undo step, no changed value and no
// signal.
TEST_F(CommentBoxDetails, CancelledPickAndUnchangedTitleDoNothing) {
  panel->set_selected_element(DetailElement::comment_box(box, graph));
  const int steps = workspace.stack().count();
  Q_EMIT title_edit()->editingFinished();
  testing::when_modal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  color_button()->click();
  EXPECT_EQ(workspace.stack().count(), steps);
  EXPECT_EQ(box->title, "Start");
  EXPECT_EQ(box->color, "#3f3f46");
  EXPECT_TRUE(changed.empty());
}

// With no stack the box is written directly, but the change signal is still sent once. An empty
// title is accepted as it stands.
TEST_F(CommentBoxDetails, WithoutUndoStackTheEditIsWrittenDirectly) {
  panel->set_undo_stack(nullptr);
  panel->set_selected_element(DetailElement::comment_box(box, graph));
  const int steps = workspace.stack().count();
  title_edit()->setText("");
  Q_EMIT title_edit()->editingFinished();
  EXPECT_EQ(box->title, "");
  EXPECT_EQ(workspace.stack().count(), steps);
  EXPECT_EQ(changed, std::vector<NodeId>{box->id_in_grid});
}

// The box is selected without its graph, so the panel has to find the owner when the edit is made.
// The wrong graph stands first in the list, so simply taking the first one would fail.
TEST_F(CommentBoxDetails, ABoxShownWithoutItsTabIsFoundAmongTheTabGraphsHanded) {
  auto other = workspace.add_new_tab("Other");
  panel->set_tab_graphs([&] { return std::vector<std::shared_ptr<TabGraph>>{other, graph}; });
  panel->set_selected_element(DetailElement::comment_box(box));
  const int steps = workspace.stack().count();
  title_edit()->setText("Found");
  Q_EMIT title_edit()->editingFinished();
  EXPECT_EQ(box->title, "Found");
  ASSERT_EQ(workspace.stack().count(), steps + 1);
  EXPECT_EQ(changed, std::vector<NodeId>{box->id_in_grid});
  workspace.stack().undo();
  EXPECT_EQ(box->title, "Start");
}

// ---- variables ----------------------------------------------------------------------

TEST_F(DetailPanel, VariableViewShowsTypeAndWritesNotes) {
  auto row = variable("ratio", "float", "array", "[]");
  row->description = "kept";
  panel->set_selected_element(DetailElement::variable(row));
  EXPECT_TRUE(label_texts(panel->content_widget()).contains("This variable holds a value of type float"));
  auto* type_field = panel->content_widget()->findChild<ModernComboBox*>();
  ASSERT_NE(type_field, nullptr);
  EXPECT_EQ(type_field->text(), "float");
  auto* notes = panel->content_widget()->findChild<QTextEdit*>();
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->toPlainText(), "kept");
  // Filling the notes field must not count as an edit that alters the description.
  EXPECT_EQ(row->description, "kept");
  // The cursor may stand at the start after the text was set; without this move the typed
  // characters could land before "kept".
  notes->moveCursor(QTextCursor::End);
  QTest::keyClicks(notes, "!?");
  EXPECT_EQ(row->description, "kept!?");
  notes->clear();
  EXPECT_EQ(row->description, "");

  auto dict_row = variable("table", "dict", "single", "{}");
  panel->set_selected_element(DetailElement::variable(dict_row));
  // A dictionary's value section has its own title, even though its editor can be changed, as the
  // next test shows.
  EXPECT_EQ(sections(*panel)[1]->title(), "Read-Only Value");
}

// Goes through the value types one by one: select a variable, find its editor in the section at
// index 1, change it and read the typed value back.
TEST_F(DetailPanel, ValueEditorsWriteTheTypedValue) {
  std::vector<std::string> emitted;
  // The receiver lives in the same thread, so the slot runs inside setValue() and the list can be
  // checked straight afterwards. An entry reads id, name and Python repr; for the spin box the id
  // is empty, which gives "|value|7".
  QObject::connect(panel.get(), &DetailWidget::property_changed, panel.get(),
                   [&emitted](const QString& id, const QString& name, const py::object& value) {
                     emitted.push_back(id.toStdString() + "|" + name.toStdString() + "|" +
                                       py::repr(value).cast<std::string>());
                   });
  // Reads the value from the variable itself, so a widget that changed on screen without writing
  // through would be noticed.
  auto value_of = [](const Variable::Ptr& row) {
    py::gil_scoped_acquire gil;
    return py::repr(row->var_type()->get_value()).cast<std::string>();
  };

  auto count = variable("count", "int", "single", "1");
  panel->set_selected_element(DetailElement::variable(count));
  auto* spin = sections(*panel)[1]->findChild<QSpinBox*>();
  ASSERT_NE(spin, nullptr);
  spin->setValue(7);
  EXPECT_EQ(value_of(count), "7");
  EXPECT_EQ(emitted, std::vector<std::string>{"|value|7"});

  auto flag = variable("flag", "bool", "single", "False");
  panel->set_selected_element(DetailElement::variable(flag));
  auto* box = sections(*panel)[1]->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  box->setChecked(true);
  EXPECT_EQ(value_of(flag), "True");

  auto text = variable("text", "plain_text", "single", "''");
  panel->set_selected_element(DetailElement::variable(text));
  auto* edit = sections(*panel)[1]->findChild<QPlainTextEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_GE(edit->minimumHeight(), 100);
  edit->setPlainText("two\nlines");
  EXPECT_EQ(value_of(text), "'two\\nlines'");

  // A handle type has no editor: an empty value section, no error.
  auto channel = variable("bus", "channel", "single", "None");
  panel->set_selected_element(DetailElement::variable(channel));
  EXPECT_TRUE(sections(*panel)[1]->content_frame()->findChildren<QWidget*>().empty());

  // An editable dictionary editor under "Read-Only Value".
  auto table = variable("table", "dict", "single", "{'n': 1}");
  panel->set_selected_element(DetailElement::variable(table));
  auto* dict_editor = sections(*panel)[1]->findChild<ModernDictEditor*>();
  ASSERT_NE(dict_editor, nullptr);
  // The editor in the panel can be edited, while the one a typed value hands out directly is
  // read-only, as the dictionary tests check.
  EXPECT_FALSE(dict_editor->readonly());
  dict_editor->findChild<QSpinBox*>()->setValue(4);
  EXPECT_EQ(value_of(table), "{'n': 4}");

  // An array of dictionaries gets the array editor.
  auto rows = variable("rows", "dict", "array", "[]");
  panel->set_selected_element(DetailElement::variable(rows));
  EXPECT_NE(sections(*panel)[1]->findChild<ModernArrayEditor*>(), nullptr);

  // With a node shown, a reported value changes nothing.
  emitted.clear();
  // An element of kind Other is selected here. The report has no shown variable to belong to, so
  // no property_changed may follow.
  panel->set_selected_element(DetailElement::other("x"));
  py::gil_scoped_acquire gil;
  panel->on_property_changed("value", py::int_(5));
  EXPECT_TRUE(emitted.empty());
}

// ---- array editor -----------------------------------------------------------------------

class ArrayEditor : public ::testing::Test {
 protected:
  void SetUp() override { install_variable_type_editors(); }
  // The editor is destroyed first because it shares the typed value. The value and the recorded
  // arrays then drop their Python references under the GIL.
  void TearDown() override {
    editor.reset();
    settle();
    py::gil_scoped_acquire gil;
    typed.reset();
    seen.clear();
  }
  // The typed value is shared by test and editor, so held() sees what the editor stores. The
  // signal's argument is kept as an object, not as text, so that its identity can be checked.
  void build(const char* type, const char* value) {
    py::gil_scoped_acquire gil;
    typed = variable_type_factory().create(type, "array", py::eval(value));
    editor = std::make_unique<ModernArrayEditor>(typed);
    QObject::connect(editor.get(), &ModernArrayEditor::array_changed, editor.get(),
                     [this](const py::object& array) { seen.push_back(array); });
  }
  std::string held() {
    py::gil_scoped_acquire gil;
    return py::repr(typed->get_value()).cast<std::string>();
  }
  // Takes the first label of each row, which shows its index.
  QStringList indexes() {
    QStringList shown;
    for (QWidget* row : editor->element_widgets()) shown << row->findChild<QLabel*>()->text();
    return shown;
  }
  QPushButton* delete_button(int row) {
    return testing::button_with_text(editor->element_widgets()[size_t(row)], QString::fromUtf8("\u2715"));
  }
  VariableType::Ptr typed;
  std::unique_ptr<ModernArrayEditor> editor;
  std::vector<py::object> seen;
};

// The typed value starts as None, so there is no list to append to and the editor has to store a
// new one. The added int starts at 0.
TEST_F(ArrayEditor, AddToEmptyArrayStoresNewList) {
  build("int", "None");
  EXPECT_EQ(editor->size_label()->text(), "Size: 0");
  EXPECT_TRUE(editor->element_widgets().empty());
  testing::button_with_text(editor.get(), "+")->click();
  EXPECT_EQ(editor->size_label()->text(), "Size: 1");
  EXPECT_EQ(indexes(), QStringList{"0"});
  EXPECT_EQ(editor->element_widgets()[0]->findChild<QSpinBox*>()->value(), 0);
  EXPECT_EQ(held(), "[0]");
  ASSERT_EQ(seen.size(), 1u);
  py::gil_scoped_acquire gil;
  // Compares identity, not content: the signal hands out the very list that the variable holds.
  EXPECT_TRUE(seen[0].is(typed->get_value()));
}

TEST_F(ArrayEditor, RemoveAndUpdateWorkInPlace) {
  build("string", "['a', 'b', 'c']");
  py::object list;
  {
    py::gil_scoped_acquire gil;
    // Kept to prove at the end that removing and updating worked on this same list, so other
    // holders of it see the changes.
    list = typed->get_value();
  }
  delete_button(1)->click();
  settle();
  EXPECT_EQ(held(), "['a', 'c']");
  // The rows behind the removed one are renumbered: "c" moves from index 2 to 1, and later edits
  // in its row must reach that new index.
  EXPECT_EQ(indexes(), (QStringList{"0", "1"}));
  EXPECT_EQ(editor->size_label()->text(), "Size: 2");

  // Typing replaces the element on every key and keeps the row in place.
  QWidget* row = editor->element_widgets()[1];
  auto* edit = row->findChild<QLineEdit*>();
  QTest::keyClicks(edit, "de");
  EXPECT_EQ(held(), "['a', 'cde']");
  EXPECT_EQ(editor->element_widgets()[1], row);
  // One signal for the removal and one for each of the two keys typed, 3 in all.
  EXPECT_EQ(seen.size(), 3u);

  py::gil_scoped_acquire gil;
  EXPECT_TRUE(typed->get_value().is(list));
  // The list has two elements, so -1 and 2 lie just outside it. Python would take -1 as the last
  // element; the editor must ignore it, in both calls.
  for (int bad : {-1, 2}) {
    editor->remove_element(bad);
    editor->update_element(bad, py::str("z"));
  }
  EXPECT_EQ(py::repr(list).cast<std::string>(), "['a', 'cde']");
  EXPECT_EQ(seen.size(), 3u);
  seen.clear();
  // This variable was declared before the GIL guard and so outlives it. Its reference is dropped
  // here, while the GIL is still held.
  list = py::object();
}

// Removing the last element leaves an empty list, not None.
TEST_F(ArrayEditor, DeletingTheOnlyElementLeavesEmptyList) {
  build("bool", "[True]");
  EXPECT_TRUE(editor->element_widgets()[0]->findChild<QCheckBox*>()->isChecked());
  delete_button(0)->click();
  settle();
  EXPECT_EQ(held(), "[]");
  EXPECT_EQ(editor->size_label()->text(), "Size: 0");
  EXPECT_TRUE(editor->element_widgets().empty());
}

// ---- dictionary editor -------------------------------------------------------------------

class DictEditor : public ::testing::Test {
 protected:
  // The editor goes before the value, and the value is released under the GIL. The reports are
  // plain strings and need neither.
  void TearDown() override {
    editor.reset();
    settle();
    py::gil_scoped_acquire gil;
    value = py::object();
  }
  void build(const char* python, bool readonly = false) {
    py::gil_scoped_acquire gil;
    value = py::eval(python);
    // A report carries the whole top dictionary as text, with " (other)" added if it is not the
    // object the editor was given. An exact match in a test therefore also proves that the change
    // was made in place.
    editor = std::make_unique<ModernDictEditor>(
        value, [this](py::object top) { reports.push_back(py::repr(top).cast<std::string>() + (top.is(value) ? "" : " (other)")); },
        readonly);
  }
  // Counts just the rows that fold. Simple values are also items of the layout but have no
  // section, so this list can be shorter than the layout.
  std::vector<std::string> section_titles() {
    std::vector<std::string> titles;
    for (int i = 0; i < editor->content_layout()->count(); ++i)
      if (auto* s = qobject_cast<ModernCollapsibleSection*>(editor->content_layout()->itemAt(i)->widget()))
        titles.push_back(s->title().toStdString());
    return titles;
  }
  py::object value;
  std::unique_ptr<ModernDictEditor> editor;
  std::vector<std::string> reports;
};

// The data mixes a nested dictionary, a list, None, a tuple and a key that is an int. Just the
// dictionary and the list get a foldable section; the other three are simple rows, which makes
// five items in the layout.
TEST_F(DictEditor, NestedChangeReachesTheTopInPlace) {
  build("{'a': {'b': {'c': 1}}, 'l': [1, 'x'], 'n': None, 't': (1, 2), 3: True}");
  EXPECT_EQ(editor->info_label()->text(), "Dictionary (5 items)");
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"a (dict, 1 items)", "l (list, 2 items)"}));
  EXPECT_EQ(editor->content_layout()->count(), 5);

  // Two levels down: the innermost spin box.
  auto editors = editor->findChildren<ModernDictEditor*>();
  // findChildren() leaves out the editor it is called on, so these two are the editors of "a" and
  // "b".
  ASSERT_EQ(editors.size(), 2u);
  for (auto* nested : editors) EXPECT_FALSE(nested->readonly());
  editor->findChild<QSpinBox*>()->setValue(9);
  // The change passes through two nested editors but reaches the callback once, with the whole top
  // dictionary.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "{'a': {'b': {'c': 9}}, 'l': [1, 'x'], 'n': None, 't': (1, 2), 3: True}");

  // A simple row of the top level.
  auto boxes = editor->findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 1u);
  boxes[0]->setChecked(false);
  // The key 3 stays an int when its row is edited; a key turned into text would appear as '3'.
  EXPECT_EQ(reports.back(), "{'a': {'b': {'c': 9}}, 'l': [1, 'x'], 'n': None, 't': (1, 2), 3: False}");
}

TEST_F(DictEditor, ListOperationsWriteIntoTheDictionary) {
  build("{'l': [1, 2], 'd': [{'k': 1}]}");
  py::gil_scoped_acquire gil;
  // Index 2 is one past the end of [1, 2]. This call and the four after it name an index or key
  // that does not exist, and must neither change the dictionary nor report.
  editor->update_list_item(py::str("l"), 2, py::int_(0));
  editor->update_list_item(py::str("l"), -1, py::int_(0));
  editor->update_list_item(py::str("missing"), 0, py::int_(0));
  editor->add_list_item(py::str("missing"), py::list());
  editor->remove_list_item(py::str("l"), 5);
  EXPECT_TRUE(reports.empty());

  // An element may be replaced by one of another type, here an int by a string.
  editor->update_list_item(py::str("l"), 1, py::str("two"));
  editor->update_dict_in_list(py::str("d"), 0, py::str("new"), py::int_(5));
  // None is added as an empty string, which shows as '' in the third report.
  editor->add_list_item(py::str("l"), py::none());
  // The heading of "l" counts its elements anew after each addition or removal, while the info
  // label counts the keys of the dictionary and stays at 2.
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"l (list, 3 items)", "d (list, 1 items)"}));
  editor->remove_list_item(py::str("l"), 0);
  EXPECT_EQ(reports, (std::vector<std::string>{"{'l': [1, 'two'], 'd': [{'k': 1}]}",
                                               "{'l': [1, 'two'], 'd': [{'k': 1, 'new': 5}]}",
                                               "{'l': [1, 'two', ''], 'd': [{'k': 1, 'new': 5}]}",
                                               "{'l': ['two', ''], 'd': [{'k': 1, 'new': 5}]}"}));
  EXPECT_EQ(section_titles(), (std::vector<std::string>{"l (list, 2 items)", "d (list, 1 items)"}));
  EXPECT_EQ(editor->info_label()->text(), "Dictionary (2 items)");
}

TEST_F(DictEditor, TypedValueHandsOutReadOnlyEditor) {
  install_variable_type_editors();
  std::unique_ptr<QWidget> widget;
  {
    py::gil_scoped_acquire gil;
    value = py::eval("{'x': 1}");
    auto typed = variable_type_factory().create("dict", "single", value);
    // The widget comes back as a plain pointer without a parent, so the unique_ptr takes ownership
    // of it.
    widget.reset(typed->get_editor_widget(value, [](py::object) {}));
  }
  auto* dict_editor = qobject_cast<ModernDictEditor*>(widget.get());
  ASSERT_NE(dict_editor, nullptr);
  EXPECT_TRUE(dict_editor->readonly());
  // A read-only editor shows the number as a label and creates no spin box.
  EXPECT_TRUE(dict_editor->findChildren<QSpinBox*>().empty());
  EXPECT_TRUE(label_texts(dict_editor).contains("1"));
  widget.reset();
  settle();
}

// Given None, the editor starts an empty dictionary of its own, so current_value() is no longer
// the object passed in.
TEST_F(DictEditor, EmptyOrNoneGetsOwnDictionary) {
  build("None");
  EXPECT_EQ(editor->info_label()->text(), "Dictionary (0 items)");
  EXPECT_EQ(editor->content_layout()->count(), 0);
  py::gil_scoped_acquire gil;
  EXPECT_FALSE(editor->current_value().is(value));
}

}  // namespace
}  // namespace quorvel::ui

namespace quorvel::ui {
namespace {

// ---- theme --------------------------------------------------------------------------

TEST_F(DetailPanel, OnlyThemeNotificationsRebuildWithNewStyles) {
  testing::ThemeEdit theme;
  panel->set_selected_element(DetailElement::variable(variable("count", "int", "single", "1")));
  // QPointer turns null when its widget is deleted, so it tells a rebuilt view from one that was
  // kept.
  QPointer<ModernCollapsibleSection> first = sections(*panel)[0];

  // A notification for another document must leave the existing widgets in place, not merely build
  // equal ones.
  Q_EMIT DataManager::signals().data_updated("app_config");
  settle();
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(sections(*panel)[0], first.data());

  auto& details = (*theme)["components"]["panels"]["details"];
  details["header"]["title_color"] = "#123456";
  details["variable_details_panel"]["shadow_border_width"] = "2px";
  details["variable_details_panel"]["shadow_border_color"] = "#000000";
  // The theme edits above take effect in the panel only through this signal.
  Q_EMIT DataManager::signals().data_updated("theme");
  settle();
  EXPECT_TRUE(first.isNull());
  // The rebuild keeps the selection, so the variable is shown again without a new call to
  // set_selected_element().
  EXPECT_EQ(panel->title_text(), "Details - count");
  EXPECT_TRUE(panel->title_label()->styleSheet().contains("#123456"));
  // The rebuilt value editor carries the shadow border; a check box never does.
  auto* spin = sections(*panel)[1]->findChild<QSpinBox*>();
  ASSERT_NE(spin, nullptr);
  EXPECT_TRUE(spin->styleSheet().contains("border-right: 2px solid #000000;"));
  panel->set_selected_element(DetailElement::variable(variable("flag", "bool", "single", "True")));
  auto* box = sections(*panel)[1]->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->styleSheet().contains("border-right"));
}

// Both theme sections are erased before the widgets are built. Construction must then succeed with
// built-in defaults, unlike the collapsible section, which throws when its theme section is
// missing.
TEST(DetailThemeFallbacks, EmptyStateAndComboBoxDefaults) {
  testing::ThemeEdit theme;
  auto& details = (*theme)["components"]["panels"]["details"];
  details.erase("empty_state");
  details.erase("combobox");
  DetailWidget panel;
  auto* label = panel.content_widget()->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "No element selected");
  EXPECT_TRUE(label->styleSheet().contains("color: #888888"));
  EXPECT_TRUE(label->styleSheet().contains("font-size: 12px"));
  EXPECT_TRUE(label->styleSheet().contains("padding: 40px"));
  ModernComboBox combo("int");
  for (const char* part : {"background-color: rgba(0, 0, 0, 0.2)", "1px solid rgba(255, 255, 255, 0.1)",
                           "color: #e4e4e7", "text-align: left"})
    EXPECT_TRUE(combo.styleSheet().contains(part)) << part;
}

}  // namespace
}  // namespace quorvel::ui
