#include "foundation/theme_manager.h"

#include <gmock/gmock.h>

#include <QObject>

#include "foundation/data_store_internal.h"
#include "foundation/theme_document.h"
#include "test_support.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::ordered_json;
using testing::TempDir;
using testing::write_text;

json shipped_theme() {
  std::string error;
  auto doc = data_store_internal::read_json_file(shipped_theme_path(), &error);
  EXPECT_TRUE(doc) << error;
  return doc ? *doc : json::object();
}

DataDocument document(json value) { return std::make_shared<json>(std::move(value)); }

TEST(ThemeManager, ShippedThemeGivesAStableSheet) {
  ThemeManager manager(document(shipped_theme()));
  const std::string sheet = manager.get_application_stylesheet();
  EXPECT_EQ(sheet, manager.get_application_stylesheet());
  EXPECT_THAT(sheet, HasSubstr("QMenu::item:selected {"));
  EXPECT_THAT(sheet, HasSubstr("color: white;"));
  EXPECT_THAT(sheet, HasSubstr("background-color: rgba(255,255,255,0.04);"));
}

TEST(ThemeManager, StyleSheetFallbacksAndMetricLengths) {
  json theme = shipped_theme();
  auto& widgets = theme["components"]["widgets"];
  widgets["button"].erase("button_text");
  theme["global"]["colors"]["button_text"] = "#123456";
  theme["components"]["main_window"]["menubar"].erase("border_bottom");
  theme["global"]["metrics"]["checkbox_size"] = 16;
  theme["global"]["metrics"]["radiobutton_size"] = 14;
  widgets["groupbox"]["border"] = "2px dashed #abcdef";
  const std::string sheet = ThemeManager(document(theme)).get_application_stylesheet();
  EXPECT_THAT(sheet, HasSubstr("QPushButton {\n    background-color: " + widgets["button"]["background"].get<std::string>() +
                                   ";\n    color: #123456;"));
  EXPECT_THAT(sheet, HasSubstr("border-bottom: 1px solid none;"));
  EXPECT_THAT(sheet, HasSubstr("width: 16px;\n    height: 14px;"));
  // The group box border serves whole in its own rule and as a colour after
  // "1px solid " in the list rule.
  EXPECT_THAT(sheet, HasSubstr("border: 1px solid 2px dashed #abcdef;"));
  EXPECT_THAT(sheet, HasSubstr("QGroupBox {\n    color: "));
}

TEST(ThemeManager, MissingRequiredMembersAreNamedAndTheSheetIsKept) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"components.widgets.tooltip", {"components", "widgets", "tooltip"}},
      {"components.widgets.button.padding", {"components", "widgets", "button", "padding"}},
      {"global.metrics.scrollbar_slider_min", {"global", "metrics", "scrollbar_slider_min"}},
  };
  for (const auto& [name, path] : cases) {
    json theme = shipped_theme();
    json* parent = &theme;
    for (size_t i = 0; i + 1 < path.size(); ++i) parent = &(*parent)[path[i]];
    parent->erase(path.back());
    ThemeManager manager(document(theme));
    QObject app;
    app.setProperty("styleSheet", QString("old"));
    try {
      manager.apply_theme(&app);
      ADD_FAILURE() << name << " did not fail";
    } catch (const ThemeKeyError& e) {
      EXPECT_EQ(e.key(), name);
    }
    EXPECT_EQ(app.property("styleSheet").toString(), "old");
  }
  json no_button_text = shipped_theme();
  no_button_text["components"]["widgets"]["button"].erase("button_text");
  no_button_text["global"]["colors"].erase("button_text");
  EXPECT_THROW(ThemeManager(document(no_button_text)).get_application_stylesheet(), ThemeKeyError);
  json not_object = shipped_theme();
  not_object["components"]["widgets"]["menu"] = "flat";
  EXPECT_THROW(ThemeManager(document(not_object)).get_application_stylesheet(), ThemeKeyError);
}

TEST(ThemeManager, ConstructorMetricsAndValueLookUps) {
  EXPECT_THROW(ThemeManager(document(json::parse(R"({"global": {}})"))), ThemeKeyError);
  EXPECT_THROW(ThemeManager(document(json::parse(R"({"components": {}})"))), ThemeKeyError);
  const json theme = json::parse(
      R"({"global": {"metrics": {"gap": 4}, "fonts": {"base_size": "13px"}, "colors": {"palette": {}}}})");
  ThemeManager manager(document(theme));
  EXPECT_EQ(manager.get_metric("gap"), 4);
  EXPECT_THROW(manager.get_metric("nope"), ThemeKeyError);
  EXPECT_EQ(manager.get_theme_value({}), theme);
  EXPECT_EQ(manager.get_theme_value({"global", "colors", "palette", "link"}), std::nullopt);
  EXPECT_EQ(manager.get_theme_value({"global", "colors", "palette", "link"}, "x"), "x");
  try {
    manager.get_theme_value({"global", "fonts", "base_size", "unit"});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot traverse into non-dict value at key 'unit'");
  }
}

TEST(ThemeDocument, MissingRequiredMembersComeFromTheShippedTheme) {
  const json shipped = shipped_theme();
  json theme = shipped;
  auto& components = theme["components"];
  components.erase("sidebar");
  components["widgets"]["menu"].erase("list_widget");
  components["widgets"]["button"].erase("button_text");
  components["main_window"]["menubar"].erase("border_bottom");
  components.erase("execution_console");
  components["node_graph"]["node"].erase("field");
  components["node_graph"]["node"]["title"]["font_size"] = 99;  // present: never changed
  components["panels"] = "not an object";                      // present: left to its reader

  const auto added = complete_theme(theme, shipped);
  EXPECT_THAT(added, ::testing::UnorderedElementsAre("components.widgets.menu.list_widget",
                                                     "components.node_graph.node.field", "components.sidebar"));
  EXPECT_EQ(components["widgets"]["menu"]["list_widget"], shipped["components"]["widgets"]["menu"]["list_widget"]);
  EXPECT_EQ(components["sidebar"]["title_text"], shipped["components"]["sidebar"]["title_text"]);
  EXPECT_FALSE(components["sidebar"].contains("add_button")) << "readers have their own default";
  EXPECT_FALSE(components["sidebar"]["variable"].contains("select_color"));
  EXPECT_EQ(components["node_graph"]["node"]["field"], json::object());
  EXPECT_FALSE(components["widgets"]["button"].contains("button_text"));
  EXPECT_FALSE(components["main_window"]["menubar"].contains("border_bottom"));
  EXPECT_FALSE(components.contains("execution_console"));
  EXPECT_EQ(components["node_graph"]["node"]["title"]["font_size"], 99);
  EXPECT_EQ(components["panels"], "not an object");
  EXPECT_TRUE(complete_theme(theme, shipped).empty());
}

class ThemeFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DataManager::set_data_files_for_testing({{"theme", dir_.path() / "theme.json"}});
    data_store_internal::set_shipped_theme_for_testing(shipped_theme_path());
  }
  void TearDown() override { DataManager::restore_data_files(); }
  TempDir dir_;
};

TEST_F(ThemeFallbackTest, StoreServesAnOldThemeWithTheMembersItLacks) {
  json old = shipped_theme();
  old["components"].erase("dialogs");
  write_text(dir_.path() / "theme.json", old.dump());
  ::testing::internal::CaptureStdout();
  DataDocument theme = DataManager::get_data("theme");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: the theme has no 'components.dialogs'; using the shipped value.\n");
  EXPECT_TRUE((*theme)["components"]["dialogs"].contains("message_box"));
  EXPECT_NO_THROW(ThemeManager(theme).get_application_stylesheet());
}

TEST_F(ThemeFallbackTest, UnreadableThemeStillGivesARequiredTheme) {
  write_text(dir_.path() / "theme.json", "{ broken");
  ::testing::internal::CaptureStdout();
  DataDocument theme = DataManager::get_data("theme");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("contains invalid JSON (for key 'theme')."));
  EXPECT_NO_THROW(ThemeManager(theme).get_application_stylesheet());
  EXPECT_FALSE((*theme)["components"].contains("plugin_manager"));
}

}  // namespace
}  // namespace quorvel
