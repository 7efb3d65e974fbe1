// The field editor factory: the style and scrub-setting layers of the theme
// and the definition, the editor each field definition gets with its first
// value, and where a dropdown's options come from.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <memory>
#include <stdexcept>

#include "core/field_logic.h"
#include "core/node_logic.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/dropdown_widget.h"
#include "ui/node_widgets/field_factory.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// Wraps the section in the path components, node_graph, node, field, where the merge functions
// look for editor settings.
json theme_with(json field_section) {
  return {{"components", {{"node_graph", {{"node", {{"field", field_section}}}}}}}};
}

// Styles are layered as editor_defaults, then the section of the type, then the definition's own
// style; later layers win, so the height of the first case goes 22, 24, 26. Scrub settings start
// from the type's section alone and take only known scrub keys from it, which is why glow is
// missing there and float gets nothing from the defaults. The definition's logic is then added
// whole, glow included.
TEST(FieldFactoryMerge, StyleAndLogicLayers) {
  const json theme = theme_with({{"editor_defaults", {{"height", 22}, {"scrub_step", 9}}},
                                 {"editor_int", {{"height", 24}, {"scrub_step", 2}, {"glow", true}}},
                                 {"editor_string", {{"bg_color", "#111"}}},
                                 {"editor_dropdown", {{"bg_color", "#222"}}}});
  struct Case {
    const char* type;
    json definition;
    json styles;
    json logic;
  };
  const std::vector<Case> cases = {
      {"int", {{"style", {{"height", 26}}}}, {{"height", 26}, {"scrub_step", 2}, {"glow", true}},
       {{"scrub_step", 2}}},
      {"int", json::object(), {{"height", 24}, {"scrub_step", 2}, {"glow", true}}, {{"scrub_step", 2}}},
      {"float", json::object(), {{"height", 22}, {"scrub_step", 9}}, json::object()},
      {"int", {{"logic", {{"glow", 1}, {"scrub_step", 5}}}}, {{"height", 24}, {"scrub_step", 2}, {"glow", true}},
       {{"scrub_step", 5}, {"glow", 1}}},
      {"str", json::object(), {{"height", 22}, {"scrub_step", 9}, {"bg_color", "#111"}}, json::object()},
      {"string", json::object(), {{"height", 22}, {"scrub_step", 9}, {"bg_color", "#111"}}, json::object()},
      {"select", json::object(), {{"height", 22}, {"scrub_step", 9}, {"bg_color", "#222"}}, json::object()},
      {"Int", json::object(), {{"height", 22}, {"scrub_step", 9}}, json::object()},
      {"button", {{"style", {{"x", 1}}}}, {{"height", 22}, {"scrub_step", 9}, {"x", 1}}, json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_merged_styles(c.type, c.definition, theme), c.styles) << c.type << " " << c.definition.dump();
    EXPECT_EQ(_merged_logic(c.type, c.definition, theme), c.logic) << c.type << " " << c.definition.dump();
  }
  // Without a theme, or with a path that is no mapping, only the definition counts.
  const json own = {{"style", {{"height", 30}}}, {"logic", {{"scrub_ctrl_factor", 3}}}};
  // A null theme, a path that meets a number halfway and a theme that is an array all count as
  // having no field section, and none of them throws.
  for (const json& none : {json(), json{{"components", 5}}, json::array()}) {
    EXPECT_EQ(_merged_styles("int", own, none), json({{"height", 30}}));
    EXPECT_EQ(_merged_logic("int", own, none), json({{"scrub_ctrl_factor", 3}}));
  }
}

// A missing section is fine, but one that is present has to be a mapping; an explicit null is an
// error too, not a synonym for missing. The same holds for the definition and for its style and
// logic, even without a theme.
TEST(FieldFactoryMerge, PresentSectionsThatAreNoMappingAreErrors) {
  EXPECT_THROW(_merged_styles("int", json::object(), theme_with({{"editor_int", nullptr}})), std::invalid_argument);
  EXPECT_THROW(_merged_logic("int", json::object(), theme_with({{"editor_int", 3}})), std::invalid_argument);
  EXPECT_THROW(_merged_styles("int", json::object(), theme_with({{"editor_defaults", "x"}})), std::invalid_argument);
  EXPECT_THROW(_merged_styles("int", json{{"style", json::array()}}, json()), std::invalid_argument);
  EXPECT_THROW(_merged_logic("int", json{{"logic", nullptr}}, json()), std::invalid_argument);
  EXPECT_THROW(_merged_styles("int", json::array(), json()), std::invalid_argument);
  // A section of another type is not looked at.
  EXPECT_NO_THROW(_merged_styles("float", json::object(), theme_with({{"editor_int", 3}})));
}

// The interpreter lock is held for the whole test, since editor values are Python objects. It is
// declared before the nodes, and members are destroyed in reverse order, so the nodes go while the
// lock is still held.
class FieldFactoryTest : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil;

  void TearDown() override {
    for (auto& node : nodes) node->destroy();
  }
  // Fields are made by way of a whole node, here one whose only field is the wanted definition.
  // Entries in extra are written last and so replace the basic ones. The node is kept in the list
  // for TearDown to destroy, and the size of the list gives each node its own number.
  std::shared_ptr<FieldLogic> field_of(json type, json extra = json::object()) {
    json def = {{"name", "f"}, {"type", std::move(type)}, {"display_name", "F"}};
    for (auto& [key, value] : extra.items()) def[key] = value;
    json node = {{"id", "factory"},     {"name", "Factory"},     {"type", "default.testing.factory"},
                 {"main_input", false}, {"main_output", false},  {"parameters", json::array()},
                 {"fields", json::array({def})}, {"outputs", json::array()}};
    nodes.push_back(NodeLogic::create(static_cast<int>(nodes.size()) + 1, node));
    return nodes.back()->get_all_fields().front();
  }
  std::vector<std::shared_ptr<NodeLogic>> nodes;
};

// A null default counts like a missing one and gives the empty value of the type. Other defaults
// are converted to the editor's type: 2 becomes 2.0 for a float, 5 becomes the text '5', and an
// empty string is False for a bool. The type may also be a mapping with a type entry.
TEST_F(FieldFactoryTest, EditorAndFirstValuePerDefinition) {
  struct Case {
    json type;
    json extra;
    NodeEditorKind kind;
    const char* value;  // repr
  };
  const std::vector<Case> cases = {
      {"int", json::object(), NodeEditorKind::int_editor, "0"},
      {"int", {{"default", nullptr}}, NodeEditorKind::int_editor, "0"},
      {"int", {{"default", 7}}, NodeEditorKind::int_editor, "7"},
      {"float", {{"default", nullptr}}, NodeEditorKind::float_editor, "0.0"},
      {"float", {{"default", 2}}, NodeEditorKind::float_editor, "2.0"},
      {"str", {{"default", nullptr}}, NodeEditorKind::string_editor, "''"},
      {"string", {{"default", 5}}, NodeEditorKind::string_editor, "'5'"},
      {"str", {{"default", 1.0}}, NodeEditorKind::string_editor, "'1.0'"},
      {"bool", {{"default", nullptr}}, NodeEditorKind::bool_editor, "False"},
      {"bool", {{"default", 1}}, NodeEditorKind::bool_editor, "True"},
      {"bool", {{"default", ""}}, NodeEditorKind::bool_editor, "False"},
      {{{"type", "int"}}, {{"default", 3}}, NodeEditorKind::int_editor, "3"},
  };
  for (const auto& c : cases) {
    auto field = field_of(c.type, c.extra);
    // The editor comes back without a parent item, so the caller owns it; the smart pointer frees
    // it at the end of each round.
    std::unique_ptr<NodeEditorWidget> editor(create_field_widget(*field, json()));
    ASSERT_TRUE(editor) << c.type.dump();
    EXPECT_EQ(editor->kind(), c.kind) << c.type.dump();
    // The Python repr shows the type along with the value: 2 and 2.0 differ, and so do 5 and '5'.
    EXPECT_EQ(py::repr(editor->get_value()).cast<std::string>(), c.value) << c.type.dump() << c.extra.dump();
    EXPECT_EQ(editor->parentItem(), nullptr);
  }
  for (const char* type : {"button", "plain_text", "Int", "color"})
    EXPECT_EQ(create_field_widget(*field_of(type), json()), nullptr) << type;
  // Both maps are built first, also for a type without an editor.
  EXPECT_THROW(create_field_widget(*field_of("button", {{"style", 1}}), json()), std::invalid_argument);
}

// One theme section feeds two maps: scrub_step reaches the scrub settings, while bg_color stays
// out of them and goes to the styles, where the definition's accent colour joins it.
TEST_F(FieldFactoryTest, StylesAndScrubSettingsReachTheEditor) {
  const json theme = theme_with({{"editor_int", {{"bg_color", "#101010"}, {"scrub_step", 4}}}});
  std::unique_ptr<NodeEditorWidget> editor(
      create_field_widget(*field_of("int", {{"style", {{"accent_color", "#ff0000"}}}}), theme));
  EXPECT_EQ(editor->bg_color, "#101010");
  EXPECT_EQ(editor->accent_color(), QColor("#ff0000"));
  EXPECT_EQ(editor->logic(), json({{"scrub_step", 4}}));
}

// Options come from the first list that is not empty: the type's own, then the one under its
// dropdown entry, then the field's. An empty list does not count as an answer, so the second case
// falls through to "c". The current item is the default if its text is among the options, as with
// 2.5 and "2.5"; defaults of 0 and false end at the first option. Without any options both the
// list and the current text are empty.
TEST_F(FieldFactoryTest, DropdownOptionsAndCurrentItem) {
  struct Case {
    json type;
    json extra;
    QStringList items;
    QString current;
  };
  const std::vector<Case> cases = {
      {{{"type", "dropdown"}, {"options", {"a", "b"}}, {"dropdown", {{"options", {"c"}}}}},
       {{"options", {"d"}}},
       {"a", "b"},
       "a"},
      {{{"type", "dropdown"}, {"options", json::array()}, {"dropdown", {{"options", {"c"}}}}},
       {{"options", {"d"}}},
       {"c"},
       "c"},
      {{{"type", "select"}, {"options", json::array()}}, {{"options", {"d", "e"}}}, {"d", "e"}, "d"},
      {"dropdown", {{"options", {"A", "C"}}, {"default", "C"}}, {"A", "C"}, "C"},
      {"dropdown", {{"options", {"A", "C"}}, {"default", 0}}, {"A", "C"}, "A"},
      {"dropdown", {{"options", {"A", "C"}}, {"default", false}}, {"A", "C"}, "A"},
      {"dropdown", {{"options", {1, 2.5}}, {"default", 2.5}}, {"1", "2.5"}, "2.5"},
      {"dropdown", json::object(), {}, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<NodeEditorWidget> editor(create_field_widget(*field_of(c.type, c.extra), json()));
    // The cast gives null for another kind of editor and also when no editor was made, so one
    // assertion covers both.
    auto* dropdown = dynamic_cast<DropdownEditorWidget*>(editor.get());
    ASSERT_TRUE(dropdown) << c.type.dump();
    EXPECT_EQ(dropdown->item_texts(), c.items) << c.type.dump() << c.extra.dump();
    EXPECT_EQ(dropdown->current(), c.current) << c.type.dump() << c.extra.dump();
  }
}

}  // namespace
}  // namespace quorvel::ui
