// The field item on a real node: which widget each field type gets, the
// label and standard-widget styles, the value flow of a user edit (hook,
// stored value, listeners, write-back), the model mirrored into the widget
// without reporting back, buttons, dropdown options and restyling.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/field_logic.h"
#include "core/node_logic.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_group_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/dropdown_widget.h"
#include "ui/node_widgets/field_factory.h"
#include "ui/node_widgets/int_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// Entries of extra are written last, so one that repeats a base key replaces it. The type may be a
// bare name or an object carrying its own settings, and field("count", "int") is labelled "count
// label".
json field(const std::string& name, json type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"display_name", name + " label"}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

// The fields keep the order they are passed in, which lets the tests reach the first one both as
// fields_list()[0] and as item(0).
json node_def(json fields) {
  return {{"id", "fielded"},      {"name", "Fielded"},    {"type", "default.testing.fielded"},
          {"main_input", false},  {"main_output", false}, {"parameters", json::array()},
          {"fields", fields},     {"outputs", json::array()}};
}

// Wraps a field section in the path components, node_graph, node, field, where the items look for
// it. An empty section is still a present one, so styles fall back to their defaults instead of
// throwing.
json theme_with(json field_section) {
  return {{"components", {{"node_graph", {{"node", {{"field", field_section}}}}}}}};
}

class FieldUITest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order of declaration, so this one goes last. A node may hold
  // a Python manager, and dropping a Python reference needs the GIL.
  py::gil_scoped_acquire gil;  // first: held until every member is gone

  // The items go before the node whose fields they were built on. A test that never called build()
  // leaves node null, hence the check.
  void TearDown() override {
    items.clear();
    if (node) node->destroy();
  }
  // The node with these fields and an item for each.
  void build(json fields, const json& theme = theme_with(json::object())) {
    node = NodeLogic::create(1, node_def(std::move(fields)));
    // One item per field, in the order of get_all_fields(), so item(i) belongs to the i-th field
    // given to build().
    for (const auto& f : node->get_all_fields()) items.push_back(std::make_unique<FieldUI>(f, theme));
  }
  FieldUI& item(size_t i) { return *items.at(i); }

  std::shared_ptr<NodeLogic> node;
  std::vector<std::unique_ptr<FieldUI>> items;
};

TEST_F(FieldUITest, EachTypeGetsItsWidget) {
  struct Case {
    json type;
    // Empty means the type has no in-place editor and gets a standard Qt widget inside a proxy.
    std::optional<NodeEditorKind> editor;
    const char* input_class;  // tier two
  };
  // Type names are matched by case: "int" gets the number editor, while "Int" is an unknown type
  // and ends as a plain line edit, just as "color" does. A type given as an object is chosen by
  // its inner "type".
  const std::vector<Case> cases = {
      {"int", NodeEditorKind::int_editor, nullptr},
      {"float", NodeEditorKind::float_editor, nullptr},
      {"str", NodeEditorKind::string_editor, nullptr},
      {"string", NodeEditorKind::string_editor, nullptr},
      {"bool", NodeEditorKind::bool_editor, nullptr},
      {{{"type", "select"}, {"options", {"x"}}}, NodeEditorKind::dropdown, nullptr},
      {"dropdown", NodeEditorKind::dropdown, nullptr},
      {"button", std::nullopt, "QPushButton"},
      {"plain_text", std::nullopt, "QPlainTextEdit"},
      {"color", std::nullopt, "QLineEdit"},
      {"Int", std::nullopt, "QLineEdit"},
  };
  json fields = json::array();
  // The index makes the names unique, f0 to f10, and the label check below rebuilds its expected
  // text from the same index.
  for (size_t i = 0; i < cases.size(); ++i) fields.push_back(field("f" + std::to_string(i), cases[i].type));
  build(fields);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    FieldUI& ui = item(i);
    // The loop shares its assertions between the cases, so a failure has to print which type it
    // was on.
    SCOPED_TRACE(c.type.dump());
    EXPECT_EQ(ui.label_item()->text(), QString::fromStdString("f" + std::to_string(i) + " label"));
    EXPECT_EQ(ui.field_layout()->itemAt(0), ui.label_item());
    if (c.editor) {
      // An ASSERT leaves the test on null, so the lines below can dereference the widget.
      ASSERT_TRUE(ui.editor_widget());
      EXPECT_EQ(ui.editor_widget()->kind(), *c.editor);
      EXPECT_FALSE(ui.input_widget());
      EXPECT_FALSE(ui.proxy_widget());
      // An editor widget sits in the layout itself, right after the label, whereas a standard
      // widget is reached through its proxy.
      EXPECT_EQ(ui.field_layout()->itemAt(1), ui.editor_widget());
    } else {
      EXPECT_FALSE(ui.editor_widget());
      ASSERT_TRUE(ui.input_widget());
      EXPECT_STREQ(ui.input_widget()->metaObject()->className(), c.input_class);
      EXPECT_EQ(ui.proxy_widget()->widget(), ui.input_widget());
    }
    // A button stands beside its label with a gap of 8; the other types are stacked under theirs
    // with a gap of 4.
    const bool button = c.type == "button";
    EXPECT_EQ(ui.field_layout()->orientation(), button ? Qt::Horizontal : Qt::Vertical);
    EXPECT_EQ(ui.field_layout()->spacing(), button ? 8 : 4);
  }
}

TEST_F(FieldUITest, StyleSheetsFromTheFieldSection) {
  EXPECT_EQ(_generate_standard_style(json::object()),
            "color: #FFFFFF; background-color: transparent; font-family: Arial; font-size: 12px; "
            "font-weight: 500; padding: 4px;");
  // The optional parts come out in a fixed order, whatever order the section lists them in:
  // spacing is given first here and printed last. Without a value they are left out, as the empty
  // section above shows.
  EXPECT_EQ(_generate_standard_style(json{{"spacing", 3}, {"border_radius", "4px"}, {"border", "1px solid red"},
                                          {"font_weight", 600}}),
            "color: #FFFFFF; background-color: transparent; font-family: Arial; font-size: 12px; "
            "font-weight: 600; padding: 4px; border: 1px solid red; border-radius: 4px; spacing: 3;");
  const json theme = theme_with({{"label", {{"text_color", "#123456"}}},
                                 {"button", {{"padding", "1px"}}},
                                 {"input", {{"border", "none"}}}});
  build(json::array({field("go", "button"), field("notes", "plain_text"), field("n", "int")}), theme);
  // Labels have a default padding of their own, 2px instead of the 4px of the standard style. The
  // theme overrides just the colour.
  EXPECT_EQ(item(0).label_item()->look().style_sheet,
            "color: #123456; background-color: transparent; font-family: Arial; font-size: 12px; "
            "font-weight: 500; padding: 2px;");
  EXPECT_TRUE(item(0).input_widget()->styleSheet().endsWith("padding: 1px;"));
  // The text box takes the "input" section: padding keeps its default of 4px and the border is
  // appended after it.
  EXPECT_TRUE(item(1).input_widget()->styleSheet().endsWith("padding: 4px; border: none;"));

  // A theme without the field section stops the item at its label.
  node->destroy();
  node = NodeLogic::create(2, node_def(json::array({field("n", "int")})));
  EXPECT_THROW(FieldUI(node->get_all_fields()[0], json{{"components", json::object()}}), std::out_of_range);
}

TEST_F(FieldUITest, UserEditRunsHookStoredValueListenersAndWriteBackInOrder) {
  build(json::array({field("count", "int", {{"default", 1}}), field("go", "button")}));
  py::dict scope;
  scope["events"] = py::list();
  py::exec(R"(
import Quorvel._quorvel
from Quorvel.managers.node_manager import NodeManager

class Watcher(NodeManager):
    def on_field_value_changed(self, changed):
        events.append(('hook', changed.name, changed.default_value, changed.get_current_value(),
                       self.node.node_definition['fields'][0]['default']))
)",
           scope, scope);
  // The manager is handed the node as a keyword argument, and its hook later reads the definition
  // through self.node.
  node->set_node_manager(scope["Watcher"](py::arg("node") = py::cast(node)));
  // This is the same list the Python hook appends to, not a copy, so entries from both languages
  // land in one sequence and their order can be compared.
  py::list events = scope["events"];
  auto count = node->get_field_by_name("count");
  // Reads the stored value and the definition at the moment of the call instead of using the value
  // passed in, which shows how far the edit has got.
  count->add_value_changed_listener([&](const std::string& name, const json& value) {
    events.append(py::make_tuple("listener", name, count->default_value().dump(),
                                 node->fields_list()[0].value("default", json()).dump()));
  });
  node->get_field_by_name("go")->add_button_clicked_listener(
      [&](const std::string& name) { events.append(py::make_tuple("clicked", name)); });

  auto* editor = dynamic_cast<IntEditorWidget*>(item(0).editor_widget());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->value(), 1) << "the item shows the model's value";
  EXPECT_EQ(py::len(events), 0u) << "attaching reports nothing";

  // A typed commit, as the in-place input hands it over. The listeners hear
  // before the definition is written back.
  editor->_commit_from_input("5");
  // At the hook the widget's 5 is already current while the stored value and the definition are
  // still 1. At the listener the stored value is 5 and the definition still 1. The checks below
  // find 5 in the definition too.
  EXPECT_EQ(py::repr(events).cast<std::string>(), "[('hook', 'count', 1, 5, 1), ('listener', 'count', '5', '1')]");
  EXPECT_EQ(count->default_value(), 5);
  EXPECT_EQ(item(0).get_current_value(), 5);
  EXPECT_EQ(node->fields_list()[0]["default"], 5);

  // Values put in from the model show without a second report.
  events.attr("clear")();
  // The text "7" is converted to the number 7. The two events are the hook and the listener for
  // this one change; a report from the widget as well would add more.
  count->set_value("7");
  EXPECT_EQ(editor->value(), 7);
  EXPECT_EQ(py::len(events), 2u);
  // Setting the value it already has, or text that is no number, changes nothing, so the count
  // stays at 2.
  count->set_value(7);
  count->set_value("not a number");
  EXPECT_EQ(py::len(events), 2u);

  // A button tells its listeners, writes back, and tells the hook last.
  events.attr("clear")();
  item(1)._on_button_clicked();
  // The order is the reverse of a value edit, where the hook comes first. The button's own values
  // are empty strings, and the trailing 7 is the first field's default, written back by the
  // earlier set_value("7").
  EXPECT_EQ(py::repr(events).cast<std::string>(), "[('clicked', 'go'), ('hook', 'go', '', '', 7)]");
  EXPECT_EQ(item(1).get_current_value(), "");
}

TEST_F(FieldUITest, StandardWidgetsMirrorAndReport) {
  // The three buttons cover where the caption comes from: "text" inside the type object wins over
  // "button_text", which wins over the display name.
  build(json::array({field("notes", "plain_text", {{"default", "first"}}), field("color", "color"),
                     field("go", {{"type", "button"}, {"text", "Run"}}, {{"button_text", "ignored"}}),
                     field("go2", "button", {{"button_text", "Go"}}), field("go3", "button")}));
  auto* notes = qobject_cast<QPlainTextEdit*>(item(0).input_widget());
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->toPlainText(), "first");
  EXPECT_GE(notes->minimumHeight(), 60);
  // Setting the text from code emits the same change signal as typing, so this runs the whole path
  // to the stored value and the definition.
  notes->setPlainText("second");
  EXPECT_EQ(node->get_field_by_name("notes")->default_value(), "second");
  EXPECT_EQ(node->fields_list()[0]["default"], "second");

  auto* line = qobject_cast<QLineEdit*>(item(1).input_widget());
  ASSERT_TRUE(line);
  line->setText("42");
  EXPECT_EQ(item(1).get_current_value(), "42") << "a line editor reads back text, never a number";
  // The other direction converts: the number 3 from the model is shown as the text "3".
  node->get_field_by_name("color")->set_value(3);
  EXPECT_EQ(line->text(), "3");

  EXPECT_EQ(qobject_cast<QPushButton*>(item(2).input_widget())->text(), "Run");
  EXPECT_EQ(qobject_cast<QPushButton*>(item(3).input_widget())->text(), "Go");
  EXPECT_EQ(qobject_cast<QPushButton*>(item(4).input_widget())->text(), "go3 label");
  int clicks = 0;
  node->get_field_by_name("go3")->add_button_clicked_listener([&](const std::string&) { ++clicks; });
  qobject_cast<QPushButton*>(item(4).input_widget())->click();
  EXPECT_EQ(clicks, 1);
}

TEST_F(FieldUITest, DropdownOptionsReachTheEditorQuietly) {
  build(json::array({field("mode", {{"type", "dropdown"}, {"options", {"a", "b"}}}, {{"default", "b"}})}));
  auto* dropdown = dynamic_cast<DropdownEditorWidget*>(item(0).editor_widget());
  ASSERT_TRUE(dropdown);
  EXPECT_EQ(dropdown->item_texts(), (QStringList{"a", "b"}));
  EXPECT_EQ(dropdown->current(), "b");
  int changes = 0;
  auto mode = node->get_field_by_name("mode");
  mode->add_value_changed_listener([&](const std::string&, const json&) { ++changes; });
  // The selected "b" is not among the new options, so the selection falls to the first one, "x",
  // and the listener must not hear of it.
  mode->update_dropdown_options({"x", "y"});
  EXPECT_EQ(dropdown->item_texts(), (QStringList{"x", "y"}));
  EXPECT_EQ(dropdown->current(), "x");
  EXPECT_EQ(changes, 0);
  // A choice made by the user does report, exactly once.
  dropdown->_on_selected("y");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(mode->get_current_value(), "y");
}

TEST_F(FieldUITest, UpdateThemeRestylesLabelAndEditor) {
  // The first field carries a style of its own, so the test can see that a new theme does not wipe
  // it out. Both items start from an empty field section, so the other values checked come from
  // the theme applied below.
  build(json::array({field("n", "int", {{"style", {{"text_color", "#abcdef"}}}}), field("c", "color")}));
  const json theme = theme_with({{"label", {{"font_size", "14px"}}},
                                 {"editor_int", {{"bg_color", "#101010"}, {"scrub_step", 5}}},
                                 {"input", {{"padding", "9px"}}}});
  item(0).update_theme(theme);
  item(1).update_theme(theme);
  EXPECT_TRUE(item(0).label_item()->look().style_sheet.contains("font-size: 14px"));
  auto* editor = dynamic_cast<IntEditorWidget*>(item(0).editor_widget());
  EXPECT_EQ(editor->bg_color, "#101010");
  // The field's own colour outlasts the restyling, while the background above comes from the
  // "editor_int" section.
  EXPECT_EQ(editor->text_color, "#abcdef");
  EXPECT_DOUBLE_EQ(editor->scrub_step(), 5);
  EXPECT_TRUE(item(1).input_widget()->styleSheet().endsWith("padding: 9px;"));
}

TEST(FieldUIOnNode, NodeItemsMakeFieldItemsWithTheirEditors) {
  // The factory is shared by the whole process, so a copy is kept and put back at the end for the
  // tests that follow.
  const NodeItemFactory saved = node_item_factory();
  install_node_content_items();
  auto node = NodeLogic::create(1, node_def(json::array({field("n", "int", {{"default", 4}}), field("go", "button")})));
  {
    NodeUI node_ui(node);
    // Looks the item up from the field, since here the node item creates the field items itself
    // and the test holds no pointer to them.
    auto* number = dynamic_cast<FieldUI*>(item_of(*node->get_field_by_name("n")));
    ASSERT_TRUE(number);
    ASSERT_TRUE(dynamic_cast<IntEditorWidget*>(number->editor_widget()));
    EXPECT_EQ(dynamic_cast<IntEditorWidget*>(number->editor_widget())->value(), 4);
    EXPECT_TRUE(dynamic_cast<FieldUI*>(item_of(*node->get_field_by_name("go"))));
    node_ui.update_theme();
  }
  // By now the inner scope has closed and the node item is gone, so the factory can be swapped
  // back and the node destroyed.
  node_item_factory() = saved;
  // This test does not use the fixture, so it takes the GIL itself before destroying the node.
  py::gil_scoped_acquire gil;
  node->destroy();
}

}  // namespace
}  // namespace quorvel::ui
