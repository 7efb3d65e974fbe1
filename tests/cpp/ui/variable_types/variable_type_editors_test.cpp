// The widgets the typed values hand to the properties panel and to port
// items: what each starts with, and that only later user edits are reported.

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "core/variable_types/VariableType.h"
#include "test_support.h"
#include "ui/node_widgets/base.h"
#include "ui/variable_types/variable_type_editors.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;

// The editors are installed before each test, so running several tests in one process repeats the
// installation.
class VariableTypeEditors : public ::testing::Test {
 protected:
  void SetUp() override { install_variable_type_editors(); }
};

// Every value the callback received, as repr() text.
struct Reports {
  // Text is kept instead of Python objects, so the list can be compared and destroyed without the
  // GIL. repr() also keeps the kinds apart: 5 from 5.0, 'a' from b'a'.
  std::vector<std::string> seen;
  // The callback holds a pointer to this object, so a Reports must stay in place and outlive the
  // editors that report to it. The tests declare it first for that reason.
  PropertyChangedCallback callback() {
    // The lambda takes no GIL itself and relies on its caller holding it, since both repr() and
    // the release of the value need it.
    return [this](py::object value) { seen.push_back(py::repr(value).cast<std::string>()); };
  }
};

// The value is Python source, not plain text: "3" gives an int and "'3'" a str. The caller must
// hold the GIL for the evaluation.
VariableType::Ptr make(const char* type, const char* structure = "single", const char* value = "None") {
  return variable_type_factory().create(type, structure, py::eval(value));
}

template <class W>
std::unique_ptr<W> panel_editor(const char* type, const char* current, Reports& reports) {
  // Held only while the editor is built. The edits the tests make later run outside this scope.
  py::gil_scoped_acquire gil;
  // The typed value is a temporary and the test keeps no reference to it, so later edits must work
  // without one.
  QWidget* widget = make(type)->get_editor_widget(py::eval(current), reports.callback());
  EXPECT_NE(qobject_cast<W*>(widget), nullptr) << type << " gave " << widget->metaObject()->className();
  return std::unique_ptr<W>(qobject_cast<W*>(widget));
}

TEST_F(VariableTypeEditors, PanelEditorsStartFromTheCurrentValue) {
  Reports reports;
  struct TextCase {
    const char* type;
    const char* current;
    const char* shown;
  };
  // None shows as empty text and other objects as Python writes them. Bytes show as spaced hex
  // pairs, while a str given to the bytes editor is not read as hex: '01' leaves it empty.
  for (const TextCase& c : {TextCase{"string", "None", ""}, {"string", "'abc'", "abc"},
                            {"execution", "None", ""}, {"excel_data", "[[1, 'a']]", "[[1, 'a']]"},
                            {"workbook", "3", "3"}, {"bytes", "b'\\x01\\xab'", "01 ab"}, {"bytes", "'01'", ""}})
    EXPECT_EQ(panel_editor<QLineEdit>(c.type, c.current, reports)->text().toStdString(), c.shown) << c.type;

  // Fractions are cut (3.7 gives 3), numeric text is parsed, and 10**12 is held at the largest
  // 32-bit int. What cannot be read as a number starts at 0.
  for (const auto& [current, shown] : std::vector<std::pair<const char*, int>>{
           {"None", 0}, {"3.7", 3}, {"'abc'", 0}, {"'-12'", -12}, {"10**12", 2147483647}, {"[1]", 0}})
    EXPECT_EQ(panel_editor<QSpinBox>("int", current, reports)->value(), shown) << current;

  auto decimal = panel_editor<QDoubleSpinBox>("float", "1.23456", reports);
  EXPECT_DOUBLE_EQ(decimal->value(), 1.2346);
  EXPECT_EQ(decimal->decimals(), 4);
  EXPECT_DOUBLE_EQ(decimal->maximum(), 1000000.0);
  // The decimal point must be a dot whatever locale the machine uses.
  EXPECT_EQ(decimal->locale().decimalPoint(), QString("."));

  // Truthiness decides, not the wording: 'False' is a non-empty string, so the box is checked.
  EXPECT_TRUE(panel_editor<QCheckBox>("bool", "'False'", reports)->isChecked());
  EXPECT_FALSE(panel_editor<QCheckBox>("bool", "None", reports)->isChecked());
  EXPECT_EQ(panel_editor<QPlainTextEdit>("plain_text", "5", reports)->toPlainText(), "5");
  EXPECT_EQ(panel_editor<QLabel>("realtime_curve", "None", reports)->text(), "No Curve");
  EXPECT_EQ(panel_editor<QLabel>("realtime_graph", "{}", reports)->text(), "No Graph");
  EXPECT_EQ(panel_editor<QLabel>("realtime_graph", "'graph 1'", reports)->text(), "graph 1");
  // All editors above share this one list, so a single check covers them. It has to come before
  // the setValue below, which is an edit.
  EXPECT_TRUE(reports.seen.empty()) << "a starting value was reported";
  decimal->setValue(2e6);
  EXPECT_DOUBLE_EQ(decimal->value(), 1000000.0);
}

TEST_F(VariableTypeEditors, PanelEditorsReportEachEditWithItsKind) {
  Reports reports;
  auto line = panel_editor<QLineEdit>("string", "None", reports);
  // Each key is an edit of its own, hence two reports: 'a', then 'ab'.
  QTest::keyClicks(line.get(), "ab");
  auto spin = panel_editor<QSpinBox>("int", "1", reports);
  spin->setValue(5);
  auto decimal = panel_editor<QDoubleSpinBox>("float", "0.0", reports);
  decimal->setValue(2.5);
  auto box = panel_editor<QCheckBox>("bool", "False", reports);
  box->toggle();
  auto plain = panel_editor<QPlainTextEdit>("plain_text", "'x'", reports);
  // The cursor starts before the existing text, so without this move the key would give 'yx'.
  plain->moveCursor(QTextCursor::End);
  QTest::keyClicks(plain.get(), "y");
  const std::vector<std::string> expected = {"'a'", "'ab'", "5", "2.5", "True", "'xy'"};
  EXPECT_EQ(reports.seen, expected);
}

TEST_F(VariableTypeEditors, BytesEditorReportsOnlyTextThatReadsAsHex) {
  Reports reports;
  auto edit = panel_editor<QLineEdit>("bytes", "b'\\x01\\xab'", reports);
  edit->setCursorPosition(edit->text().size());
  // The trailing space leaves the same two bytes readable, so they are reported and no border
  // appears.
  QTest::keyClick(edit.get(), Qt::Key_Space);
  EXPECT_EQ(edit->styleSheet(), "");
  // The text now ends in a lone hex digit, which makes no whole byte: the border turns red and
  // nothing is reported.
  QTest::keyClick(edit.get(), Qt::Key_C);
  EXPECT_EQ(edit->styleSheet(), "border: 1px solid red;");
  // Empty text is valid and reads as b'', which clears the border and gives the second report.
  edit->clear();
  EXPECT_EQ(edit->styleSheet(), "");
  const std::vector<std::string> expected = {"b'\\x01\\xab'", "b''"};
  EXPECT_EQ(reports.seen, expected);

  // A callback that refuses the bytes marks the text as invalid too.
  PropertyChangedCallback refuse = [](py::object) {
    // error_already_set picks up the pending Python error, so the error must be set before the
    // throw.
    PyErr_SetString(PyExc_ValueError, "refused");
    throw py::error_already_set();
  };
  std::unique_ptr<QWidget> strict;
  {
    py::gil_scoped_acquire gil;
    strict.reset(make("bytes")->get_editor_widget(py::none(), refuse));
  }
  auto* strict_edit = qobject_cast<QLineEdit*>(strict.get());
  // "00" is valid hex, so the red border can only come from the callback's exception.
  strict_edit->setText("00");
  EXPECT_EQ(strict_edit->styleSheet(), "border: 1px solid red;");
}

TEST_F(VariableTypeEditors, TypesWithoutPanelEditor) {
  py::gil_scoped_acquire gil;
  EXPECT_THROW(make("channel")->get_editor_widget(py::none(), {}), NotImplementedError);
  // The dictionary editor belongs to the properties panel, which registers it.
  const PanelEditorBuilder* registered = panel_editor_builder(PanelEditorKind::dict_editor);
  // A copy, so that the earlier builder can be put back after the slot is replaced below.
  const PanelEditorBuilder saved = registered ? *registered : PanelEditorBuilder();
  // The throw is expected only while nothing is registered for the dictionary editor.
  if (!registered) {
    EXPECT_THROW(make("dict")->get_editor_widget(py::none(), {}), NotImplementedError);
  }
  py::object handed;
  set_panel_editor_builder(PanelEditorKind::dict_editor,
                           [&handed](const VariableType&, py::object initial, PropertyChangedCallback) {
                             handed = initial;
                             return new QWidget();
                           });
  py::object mine = py::eval("{'k': 1}");
  auto value = make("dict", "single", "{'stored': 1}");
  delete value->get_editor_widget(mine, {});
  // Identity, not equality: a dict is handed on as the same object. Below, text is no dict, so the
  // stored value is handed over instead, or an empty dict when nothing is stored.
  EXPECT_TRUE(handed.is(mine));
  delete value->get_editor_widget(py::str("text"), {});
  EXPECT_TRUE(handed.is(value->get_value()));
  delete make("dict")->get_editor_widget(py::str("text"), {});
  EXPECT_EQ(py::repr(handed).cast<std::string>(), "{}");
  handed = py::object();
  // The test's builder refers to the local variable handed, so it must be replaced before this
  // function returns.
  set_panel_editor_builder(PanelEditorKind::dict_editor, saved);
}

TEST_F(VariableTypeEditors, InNodeEditorStartsQuietAndReportsChanges) {
  std::unique_ptr<NodeEditorWidget> editor;
  std::vector<std::string> seen;
  {
    py::gil_scoped_acquire gil;
    auto value = make("int", "single", "3");
    editor.reset(value->create_editor_widget(json()));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->kind(), NodeEditorKind::int_editor);
    EXPECT_EQ(py::repr(editor->get_value()).cast<std::string>(), "3");
    QObject::connect(editor.get(), &NodeEditorWidget::value_changed,
                     [&seen](const py::object& v) { seen.push_back(py::repr(v).cast<std::string>()); });
    // Starting from 3, '12' is parsed and reported as 12. The equal 12, the unreadable 'abc' and
    // None report nothing, and 7.9 is cut to 7 and reported.
    for (const char* incoming : {"'12'", "12", "'abc'", "None", "7.9"}) editor->set_value(py::eval(incoming));
    EXPECT_EQ(make("plain_text")->create_editor_widget(json()), nullptr);
  }
  const std::vector<std::string> expected = {"12", "7"};
  EXPECT_EQ(seen, expected);
  editor.reset();  // released without the GIL
}

TEST_F(VariableTypeEditors, InNodeEditorStylesComeFromThemeAndDefinition) {
  const json theme = {{"components",
                       {{"node_graph",
                         {{"node",
                           {{"field",
                             {{"editor_defaults", {{"bg_color", "#000"}, {"height", 20}}},
                              {"editor_int", {{"bg_color", "#111"}, {"scrub_step", 2}}},
                              {"editor_dropdown", {{"bg_color", "#222"}}}}}}}}}}}};
  const json port_def = {{"style", {{"text_color", "#fff"}}}, {"logic", {{"scrub_ctrl_factor", 5}}}};
  // Declared before the editors, so they are destroyed while the GIL is still held.
  py::gil_scoped_acquire gil;
  std::unique_ptr<NodeEditorWidget> numeric(make("int")->create_editor_widget(theme, port_def));
  // The layers apply in order: editor_defaults, the section of the editor's kind, then the port's
  // style. So bg_color goes from #000 to #111, while height 20 survives from the defaults.
  EXPECT_EQ(numeric->styles(), json({{"bg_color", "#111"}, {"height", 20}, {"scrub_step", 2}, {"text_color", "#fff"}}));
  EXPECT_EQ(numeric->logic(), json({{"scrub_step", 2}, {"scrub_ctrl_factor", 5}}));

  std::unique_ptr<NodeEditorWidget> themeless(make("string")->create_editor_widget(json(), port_def));
  EXPECT_EQ(themeless->styles(), json({{"text_color", "#fff"}}));
  // The port's scrub_ctrl_factor does not reach a string editor's logic.
  EXPECT_EQ(themeless->logic(), json::object());

  auto choice = make("float");
  // Authorized values turn the float's editor into a dropdown, which then takes its style from
  // editor_dropdown.
  choice->set_authorized_values(py::eval("[1.5, 2]"));
  std::unique_ptr<NodeEditorWidget> dropdown(choice->create_editor_widget(theme));
  EXPECT_EQ(dropdown->kind(), NodeEditorKind::dropdown);
  EXPECT_EQ(dropdown->styles(), json({{"bg_color", "#222"}, {"height", 20}}));
  EXPECT_EQ(py::repr(dropdown->items()).cast<std::string>(), "[1.5, 2]");

  auto plain = make("plain_text");
  plain->set_authorized_values(py::eval("['a']"));
  std::unique_ptr<NodeEditorWidget> unstyled(plain->create_editor_widget(theme));
  // Not even editor_defaults applies here, although the same theme styled the dropdown above.
  EXPECT_EQ(unstyled->styles(), json::object());
  EXPECT_EQ(py::repr(unstyled->get_value()).cast<std::string>(), "'a'");
}

}  // namespace
}  // namespace quorvel::ui
