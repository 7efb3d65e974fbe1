/*
 * Tests the theme on its way from file to style sheet: DataManager loads theme.json,
 * complete_theme and repair_theme bring it in line with the shipped theme, and ThemeManager writes
 * the sheet. Nearly every test takes a fresh copy of the shipped theme and damages or changes a
 * few members of it. The rows of wrong_kind_cases serve twice, once on documents in memory and
 * once as files on disk. The tests on files share DataManager's static state, so they point it at
 * a folder of their own, clear its cache before a load that has to read the file again, and take
 * the repairs it collected.
 */
#include "foundation/theme_manager.h"

#include <gmock/gmock.h>

#include <QObject>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>

#include "foundation/data_store_internal.h"
#include "foundation/theme_document.h"
#include "foundation/theme_numbers.h"
#include "test_support.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::ordered_json;
using testing::TempDir;
using testing::write_text;

// Reads the file anew on each call, so a caller may change its copy freely. If the read fails, the
// error is reported here and an empty object is returned, so that the caller goes on to fail in
// its own checks without dereferencing nothing.
json shipped_theme() {
  std::string error;
  auto doc = data_store_internal::read_json_file(shipped_theme_path(), &error);
  EXPECT_TRUE(doc) << error;
  return doc ? *doc : json::object();
}

// Takes its value by copy and moves that into the shared document, so later changes to the
// caller's json do not reach a manager built from it.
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
  // With the button's own text colour gone, the sheet has to fall back to this global one. The
  // value is looked for in the QPushButton rule below.
  theme["global"]["colors"]["button_text"] = "#123456";
  theme["components"]["main_window"]["menubar"].erase("border_bottom");
  // Two different sizes show which metric goes where: the expected rule has its width from
  // checkbox_size (16px) and its height from radiobutton_size (14px). Both are plain numbers here
  // and get their "px" in the sheet.
  theme["global"]["metrics"]["checkbox_size"] = 16;
  theme["global"]["metrics"]["radiobutton_size"] = 14;
  widgets["groupbox"]["border"] = "2px dashed #abcdef";
  const std::string sheet = ThemeManager(document(theme)).get_application_stylesheet();
  EXPECT_THAT(sheet, HasSubstr("QPushButton {\n    background-color: " + widgets["button"]["background"].get<std::string>() +
                                   ";\n    color: #123456;"));
  // A menubar without border_bottom is no error: "none" takes the place of the colour after "1px
  // solid ".
  EXPECT_THAT(sheet, HasSubstr("border-bottom: 1px solid none;"));
  EXPECT_THAT(sheet, HasSubstr("width: 16px;\n    height: 14px;"));
  // The group box border serves whole in its own rule and as a colour after
  // "1px solid " in the list rule.
  EXPECT_THAT(sheet, HasSubstr("border: 1px solid 2px dashed #abcdef;"));
  EXPECT_THAT(sheet, HasSubstr("QGroupBox {\n    color: "));
}

TEST(ThemeManager, MissingRequiredMembersAreNamedAndTheSheetIsKept) {
  // Each row gives the member twice: as the dotted name that the exception's key() has to return,
  // and split into the steps that lead to it.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"components.widgets.tooltip", {"components", "widgets", "tooltip"}},
      {"components.widgets.button.padding", {"components", "widgets", "button", "padding"}},
      {"global.metrics.scrollbar_slider_min", {"global", "metrics", "scrollbar_slider_min"}},
  };
  for (const auto& [name, path] : cases) {
    json theme = shipped_theme();
    json* parent = &theme;
    // Stops one step before the end, so parent is the object holding the member. For
    // components.widgets.button.padding it takes three steps to button, and padding is then erased
    // from it.
    for (size_t i = 0; i + 1 < path.size(); ++i) parent = &(*parent)[path[i]];
    parent->erase(path.back());
    ThemeManager manager(document(theme));
    // A plain QObject has no styleSheet property, so setProperty adds a dynamic one. That is
    // enough to see what apply_theme writes, without a running application.
    QObject app;
    app.setProperty("styleSheet", QString("old"));
    try {
      manager.apply_theme(&app);
      ADD_FAILURE() << name << " did not fail";
    } catch (const ThemeKeyError& e) {
      EXPECT_EQ(e.key(), name);
    }
    // The failure has to come before the property is touched: a sheet that cannot be built whole
    // must leave the one in use as it was.
    EXPECT_EQ(app.property("styleSheet").toString(), "old");
  }
  // The button's text colour is required only in the sense that one of its two places must have
  // it. Lacking in both, it is an error like any other missing member.
  json no_button_text = shipped_theme();
  no_button_text["components"]["widgets"]["button"].erase("button_text");
  no_button_text["global"]["colors"].erase("button_text");
  EXPECT_THROW(ThemeManager(document(no_button_text)).get_application_stylesheet(), ThemeKeyError);
  json not_object = shipped_theme();
  // A text where an object belongs counts as a missing member, so callers have one exception type
  // to catch and not one of the json library's.
  not_object["components"]["widgets"]["menu"] = "flat";
  EXPECT_THROW(ThemeManager(document(not_object)).get_application_stylesheet(), ThemeKeyError);
}

TEST(ThemeManager, ConstructorMetricsAndValueLookUps) {
  // A global section without members is refused just as a theme without the section is. The theme
  // parsed below has no components at all and is still accepted, so a missing component comes to
  // light when the sheet is built and not here.
  EXPECT_THROW(ThemeManager(document(json::parse(R"({"global": {}})"))), ThemeKeyError);
  EXPECT_THROW(ThemeManager(document(json::parse(R"({"components": {}})"))), ThemeKeyError);
  const json theme = json::parse(
      R"({"global": {"metrics": {"gap": 4}, "fonts": {"base_size": "13px"}, "colors": {"palette": {}}}})");
  ThemeManager manager(document(theme));
  EXPECT_EQ(manager.get_metric("gap"), 4);
  EXPECT_THROW(manager.get_metric("nope"), ThemeKeyError);
  // No keys means no steps, so the whole theme comes back.
  EXPECT_EQ(manager.get_theme_value({}), theme);
  // The steps as far as palette exist and the last one does not. That gives nullopt, or the
  // caller's default where one is passed, as in the next line.
  EXPECT_EQ(manager.get_theme_value({"global", "colors", "palette", "link"}), std::nullopt);
  EXPECT_EQ(manager.get_theme_value({"global", "colors", "palette", "link"}, "x"), "x");
  try {
    // base_size is the text "13px", so there is nothing to step into for "unit". This is a mistake
    // in the path and no missing value, so it throws, and the message names the key that could not
    // be reached.
    manager.get_theme_value({"global", "fonts", "base_size", "unit"});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot traverse into non-dict value at key 'unit'");
  }
}

TEST(ThemeDocument, MissingRequiredMembersComeFromTheShippedTheme) {
  const json shipped = shipped_theme();
  json theme = shipped;
  // A reference into theme, so it shows what complete_theme adds later. ordered_json keeps members
  // in a vector, so it stays valid only while no member is added to or removed from the top level
  // of theme.
  auto& components = theme["components"];
  components.erase("sidebar");
  components["widgets"]["menu"].erase("list_widget");
  // This member, the menubar's border_bottom and execution_console are erased too, but they are
  // optional: none of them is in the list of added names below or comes back.
  components["widgets"]["button"].erase("button_text");
  components["main_window"]["menubar"].erase("border_bottom");
  components.erase("execution_console");
  components["node_graph"]["node"].erase("field");
  components["node_graph"]["node"]["title"]["font_size"] = 99;  // present: never changed
  components["panels"] = "not an object";                      // present: left to its reader

  const auto added = complete_theme(theme, shipped);
  // A component that was lacking altogether is named once, as components.sidebar, and not member
  // by member. The order of the names is left open.
  EXPECT_THAT(added, ::testing::UnorderedElementsAre("components.widgets.menu.list_widget",
                                                     "components.node_graph.node.field", "components.sidebar"));
  EXPECT_EQ(components["widgets"]["menu"]["list_widget"], shipped["components"]["widgets"]["menu"]["list_widget"]);
  EXPECT_EQ(components["sidebar"]["title_text"], shipped["components"]["sidebar"]["title_text"]);
  // What is filled in is less than a copy of the shipped sidebar: its optional members stay out,
  // so that the defaults of their readers still apply.
  EXPECT_FALSE(components["sidebar"].contains("add_button")) << "readers have their own default";
  EXPECT_FALSE(components["sidebar"]["variable"].contains("select_color"));
  // The shipped field comes back as an empty object, so it has to be there, but nothing inside it
  // is required.
  EXPECT_EQ(components["node_graph"]["node"]["field"], json::object());
  EXPECT_FALSE(components["widgets"]["button"].contains("button_text"));
  EXPECT_FALSE(components["main_window"]["menubar"].contains("border_bottom"));
  EXPECT_FALSE(components.contains("execution_console"));
  EXPECT_EQ(components["node_graph"]["node"]["title"]["font_size"], 99);
  EXPECT_EQ(components["panels"], "not an object");
  // A second run finds nothing to add, though the optional members are still absent. Loading
  // relies on this to leave a completed file alone.
  EXPECT_TRUE(complete_theme(theme, shipped).empty());
}

// One change of the shipped theme per row: where it lands, and the start of
// what the check says about it.
struct KindCase {
  const char* name;
  // Gets a whole copy of the shipped theme and changes it in place; it may even replace the
  // document itself.
  std::function<void(json&)> change;
  std::string path;  // the first member found wrong ("" for the document)
  // Compared as a prefix, so a row may leave off the end of the message, such as what the theme
  // needs instead.
  std::string said;
};

// The rows also fix how a finding is reported. A bad gradient stop is named at the whole stops
// list, not at the element. An unreadable text is quoted, cut after 40 characters with "..." so
// that the 10240 characters of one row do not flood the message. A document that is no object has
// the empty path. A new row with a path is run by the file test further down as well, so its
// change must survive being written as JSON.
std::vector<KindCase> wrong_kind_cases() {
  return {
      {"components a number", [](json& t) { t["components"] = 5; }, "components",
       "'components' is a number where the theme needs an object"},
      {"global a list", [](json& t) { t["global"] = json::array(); }, "global",
       "'global' is a list where the theme needs an object"},
      {"colors null", [](json& t) { t["global"]["colors"] = nullptr; }, "global.colors",
       "'global.colors' is null where the theme needs an object"},
      {"a component as text", [](json& t) { t["components"]["sidebar"] = "dark"; }, "components.sidebar",
       "'components.sidebar' is a text where the theme needs an object"},
      {"a port member as a number",
       [](json& t) { t["components"]["node_graph"]["node"]["port"]["label"] = 11; },
       "components.node_graph.node.port.label", "'components.node_graph.node.port.label' is a number"},
      {"a metric past int", [](json& t) { t["global"]["metrics"]["checkbox_size"] = 1e300; },
       "global.metrics.checkbox_size", "'global.metrics.checkbox_size' is a number out of range"},
      {"a metric not finite",
       [](json& t) { t["global"]["metrics"]["checkbox_size"] = std::numeric_limits<double>::infinity(); },
       "global.metrics.checkbox_size", "'global.metrics.checkbox_size' is a number that is not finite"},
      {"a colour as true", [](json& t) { t["components"]["widgets"]["label"]["text_color"] = true; },
       "components.widgets.label.text_color", "'components.widgets.label.text_color' is true or false where the theme needs a colour"},
      {"a colour the reader cannot read",
       [](json& t) { t["components"]["node_graph"]["grid"]["background_color"] = "rgba(20, 20, 23, 1.0.0)"; },
       "components.node_graph.grid.background_color",
       "'components.node_graph.grid.background_color' is \"rgba(20, 20, 23, 1.0.0)\", which is no colour"},
      {"a colour out of range", [](json& t) { t["components"]["node_graph"]["node"]["color"] = "rgba(300, 0, 0, 0.5)"; },
       "components.node_graph.node.color", "'components.node_graph.node.color' is \"rgba(300, 0, 0, 0.5)\", which is no colour"},
      {"a colour of 10 kB", [](json& t) { t["global"]["colors"]["text"] = std::string(10240, '#'); },
       "global.colors.text", "'global.colors.text' is \"" + std::string(40, '#') + "...\", which is no colour"},
      {"a length as a colour", [](json& t) { t["global"]["fonts"]["base_size"] = "#fff"; }, "global.fonts.base_size",
       "'global.fonts.base_size' is \"#fff\", which is no length in pixels"},
      {"a length past int", [](json& t) { t["global"]["fonts"]["base_size"] = "1e300px"; }, "global.fonts.base_size",
       "'global.fonts.base_size' is \"1e300px\", which is no length in pixels"},
      {"a length as a number", [](json& t) { t["global"]["fonts"]["base_size"] = 13; }, "global.fonts.base_size",
       "'global.fonts.base_size' is a number where the theme needs a length in pixels"},
      {"a gradient stop with no colour",
       [](json& t) { t["components"]["node_graph"]["styles"]["modern"]["header_gradient"]["stops"][1][1] = "#12345"; },
       "components.node_graph.styles.modern.header_gradient.stops",
       "'components.node_graph.styles.modern.header_gradient.stops' is a list with a value that cannot be read"},
      {"a gradient stop of the wrong kind",
       [](json& t) { t["components"]["node_graph"]["styles"]["modern"]["header_gradient"]["stops"][1] = 5; },
       "components.node_graph.styles.modern.header_gradient.stops",
       "'components.node_graph.styles.modern.header_gradient.stops' is a list with an element of the wrong kind"},
      {"an optional section of the wrong kind", [](json& t) { t["components"]["execution_console"] = "x"; },
       "components.execution_console", "'components.execution_console' is a text"},
      {"the document a list", [](json& t) { t = json::array({1}); }, "", "the theme is a list where it needs an object"},
      {"the document null", [](json& t) { t = nullptr; }, "", "the theme is null where it needs an object"},
  };
}

TEST(ThemeDocument, WrongKindsAreNamedAndTakeTheShippedValue) {
  const json shipped = shipped_theme();
  for (const KindCase& c : wrong_kind_cases()) {
    SCOPED_TRACE(c.name);
    json theme = shipped;
    c.change(theme);
    const auto found = wrong_kinds_in_theme(theme, shipped);
    // Fatal, because front() of an empty vector is undefined.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().path, c.path);
    EXPECT_THAT(found.front().describe(), ::testing::StartsWith(c.said));

    // Changes theme in place and returns what it replaced, which has to begin with the same member
    // the check named.
    const auto mended = repair_theme(theme, shipped);
    ASSERT_FALSE(mended.empty());
    EXPECT_EQ(mended.front().path, c.path);
    // One repair is enough: the check is satisfied, no required member is lacking, and the sheet
    // can be built.
    EXPECT_TRUE(wrong_kinds_in_theme(theme, shipped).empty());
    EXPECT_TRUE(complete_theme(theme, shipped).empty());
    EXPECT_NO_THROW(ThemeManager(document(theme)).get_application_stylesheet());
    // An empty path would become the pointer "/", which means a member with an empty name and not
    // the document. For the others the dots turn into slashes: global.colors becomes
    // /global/colors.
    if (!c.path.empty()) {
      const auto pointer = json::json_pointer("/" + std::regex_replace(c.path, std::regex("\\."), "/"));
      EXPECT_EQ(theme.at(pointer).type(), shipped.at(pointer).type());
    }
  }
}

TEST(ThemeDocument, UsableValuesAndMembersOfItsOwnAreKept) {
  const json shipped = shipped_theme();
  json theme = shipped;
  theme["components"]["node_graph"]["node"]["port"]["label"]["font_size"] = "13px";
  // Colours and lengths the readers read, in forms the shipped theme does not use.
  theme["components"]["node_graph"]["grid"]["background_color"] = "rgb(20, 20, 23)";
  theme["components"]["node_graph"]["node"]["color"] = " hsla(120, 100%, 50%, 0.5) ";
  theme["global"]["colors"]["text"] = "white";
  theme["global"]["fonts"]["base_size"] = " 13.5 px";
  theme["global"]["metrics"]["checkbox_size"] = 15.5;  // a fraction where the shipped one is whole
  theme["components"]["widgets"]["menu"]["font_family"] = json::array({"Noto Sans"});
  // Lists may be longer than the shipped one. The braces make a json array of a position and a
  // colour, so this appends one more stop.
  theme["components"]["node_graph"]["styles"]["modern"]["header_gradient"]["stops"].push_back({0.5, "#101010"});
  // A component the shipped theme does not know is not a wrong one: it is neither reported nor
  // removed.
  theme["components"]["own_panel"] = {{"x", 5}};
  theme["components"]["sidebar"].erase("add_button");  // optional: its reader has a default
  // Both calls return empty lists, but repair_theme writes into its argument, so the comparison
  // with this copy is what shows that it left everything alone.
  const json before = theme;
  EXPECT_TRUE(wrong_kinds_in_theme(theme, shipped).empty());
  EXPECT_TRUE(repair_theme(theme, shipped).empty());
  EXPECT_EQ(theme, before);
}

// A length or a number is kept exactly where the theme's number reader
// reads it as the member's form (a length a text in whole pixels, a number
// a JSON number, whole where the shipped one is), and what is mended is
// named: through the check and the reader, for each form of member.
TEST(ThemeDocument, LengthsAndNumbersAreKeptWhereTheNumberReaderReadsThem) {
  const json shipped = shipped_theme();
  const struct Member {
    const char* path;
    // Asks the number reader directly, apart from the check, so that the loop can hold the two
    // against each other. The json type is tested as well, because "3" is a fine length but no
    // metric.
    std::function<bool(const json&)> reader_takes;
  } members[] = {
      {"global.fonts.base_size",
       [](const json& v) { return v.is_string() && theme_numbers::whole_pixels(v).has_value(); }},
      {"global.metrics.checkbox_size",
       [](const json& v) { return v.is_number() && theme_numbers::whole_number(v).has_value(); }},
      {"components.node_graph.styles.default.material.background_opacity",
       [](const json& v) { return v.is_number() && std::isfinite(theme_numbers::number(v).value_or(NAN)); }},
  };
  const std::string no_length = ", which is no length in pixels";
  const std::string a_text = " is a text where the theme needs a number";
  const std::string a_number = " is a number where the theme needs a length in pixels";
  // What the check says of each value in each member ("" where it keeps it).
  const struct {
    json value;
    // The row 1e300 shows how the three differ. As a length it is a number where a text is needed;
    // as a whole number it is out of range; as a fraction it is kept, since it is finite.
    std::string length, whole, fraction;
  } rows[] = {
      {"3", "", a_text, a_text},
      {"3px", "", a_text, a_text},
      {" 3 px", "", a_text, a_text},
      {"3.5px", "", a_text, a_text},
      {"-1px", "", a_text, a_text},
      {3, a_number, "", ""},
      {3.5, a_number, "", ""},
      {-1, a_number, "", ""},
      {1e300, a_number, " is a number out of range", ""},
      {"3em", " is \"3em\"" + no_length, a_text, a_text},
      {"", " is \"\"" + no_length, a_text, a_text},
      {"px", " is \"px\"" + no_length, a_text, a_text},
      {"1e300px", " is \"1e300px\"" + no_length, a_text, a_text},
      {"nan px", " is \"nan px\"" + no_length, a_text, a_text},
  };
  for (const auto& row : rows) {
    // Same order as the members array, because one index picks from both.
    const std::string said[] = {row.length, row.whole, row.fraction};
    for (size_t at = 0; at < std::size(members); ++at) {
      const Member& member = members[at];
      SCOPED_TRACE(std::string(member.path) + " = " + row.value.dump());
      const auto pointer = json::json_pointer("/" + std::regex_replace(member.path, std::regex("\\."), "/"));
      json theme = shipped;
      theme[pointer] = row.value;
      const auto found = wrong_kinds_in_theme(theme, shipped);
      const bool kept = said[at].empty();
      // The reader and the check have to agree on each value. If one of them is changed alone, a
      // value could be kept that the reader refuses, or replaced though it was usable.
      EXPECT_EQ(member.reader_takes(row.value), kept);
      if (kept) {
        EXPECT_TRUE(found.empty()) << found.front().describe();
        EXPECT_TRUE(repair_theme(theme, shipped).empty());
        EXPECT_EQ(theme[pointer], row.value);
        EXPECT_NO_THROW(ThemeManager(document(theme)).get_application_stylesheet());
        // What follows is for refused values.
        continue;
      }
      // One changed member gives one finding, with no further ones for the objects around it.
      ASSERT_EQ(found.size(), 1u);
      // The full message is compared here, not just its start as in the table of wrong kinds.
      EXPECT_EQ(found.front().describe(), "'" + std::string(member.path) + "'" + said[at]);
      const auto mended = repair_theme(theme, shipped);
      ASSERT_EQ(mended.size(), 1u);
      EXPECT_EQ(mended.front().describe(), found.front().describe());
      // The shipped value itself has to be back, where the table's test compares no more than the
      // type.
      EXPECT_EQ(theme[pointer], shipped[pointer]);
    }
  }
}

class ThemeFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // From here on the key "theme" means a file in this test's own folder, so that no test reads
    // or writes the user's theme.
    DataManager::set_data_files_for_testing({{"theme", dir_.path() / "theme.json"}});
    data_store_internal::set_shipped_theme_for_testing(shipped_theme_path());
  }
  // DataManager's file table is static and outlives the fixture; without this, later tests in the
  // same process would look into a folder that is gone.
  void TearDown() override { DataManager::restore_data_files(); }
  // A member is built before SetUp and destroyed after TearDown, so the folder exists for as long
  // as DataManager points to it.
  TempDir dir_;
};

// An older theme lacks members a later version needs: they are filled in
// from the shipped theme and written back in place, behind the user's own,
// with one line said and no repair.
TEST_F(ThemeFallbackTest, AnOldThemeTakesTheMembersItLacksWithoutARepair) {
  struct Case {
    const char* name;
    std::function<void(json&)> lack;
    // Written as JSON pointers with slashes, unlike the dotted paths of the table above, because
    // they are used to look up and erase members.
    std::vector<std::string> added;  // where the shipped members land
  };
  const std::vector<Case> cases = {
      {"a component", [](json& t) { t["components"].erase("dialogs"); }, {"/components/dialogs"}},
      {"a port member and a colour",
       [](json& t) {
         t["components"]["node_graph"]["node"]["port"].erase("label");
         t["global"]["colors"].erase("text");
       },
       {"/components/node_graph/node/port/label", "/global/colors/text"}},
  };
  const fs::path file = dir_.path() / "theme.json";
  const json shipped = shipped_theme();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case left its file here, and the count of entries below needs an empty folder to
    // start from.
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    json old = shipped;
    // Differs from the shipped colour on purpose: a result made from the shipped theme alone would
    // lose it and fail the comparison with the old text.
    old["components"]["widgets"]["label"]["text_color"] = "#123456";  // the user's own choice
    c.lack(old);
    write_text(file, old.dump(4));
    // Without this the second case would be given the document cached by the first, and its file
    // would not be read.
    DataManager::clear_cache("theme");
    ::testing::internal::CaptureStdout();
    DataDocument theme = DataManager::get_data("theme");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::StartsWith("The theme file '" + file.string() + "' had no "));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Filling in lacking members is no damage, so there must be nothing for the editor's notice.
    EXPECT_TRUE(DataManager::take_settings_repairs().empty());
    // theme.json is the one entry: no copy kept aside and no temporary file left from the writing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
    const json written = json::parse(testing::read_text(file));
    // The document handed out and the one on disk must be the same, or the next start would see
    // another theme.
    EXPECT_EQ(written, *theme);
    EXPECT_TRUE(complete_theme(*theme, shipped).empty());
    EXPECT_TRUE(wrong_kinds_in_theme(*theme, shipped).empty());
    EXPECT_NO_THROW(ThemeManager(theme).get_application_stylesheet());
    // Without what was added (each named in the line), the file is the
    // user's as it was, in its order.
    json without = written;
    for (const auto& added : c.added) {
      const json::json_pointer pointer(added);
      // The printed line uses dots: "/components/dialogs" loses its first slash and becomes
      // "components.dialogs".
      EXPECT_THAT(out, HasSubstr(std::regex_replace(added.substr(1), std::regex("/"), ".")));
      ASSERT_TRUE(without.contains(pointer)) << added;
      EXPECT_EQ(without.at(pointer).type(), shipped.at(pointer).type()) << added;
      // Takes the added member out through its parent: back() is the last name of the pointer,
      // here dialogs, label or text.
      without.at(pointer.parent_pointer()).erase(pointer.back());
    }
    // Compared as text, because ordered_json writes members in the order it holds them, so a file
    // whose members were shuffled would fail as well.
    EXPECT_EQ(without.dump(), old.dump());
    // Complete now: nothing said or written the next time.
    const std::string before = testing::read_text(file);
    DataManager::clear_cache("theme");
    ::testing::internal::CaptureStdout();
    DataManager::get_data("theme");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::read_text(file), before);
  }
}

// A damaged theme.json starts the editor with the shipped values: the file
// is kept aside byte for byte, a sound one takes its place, and the repair is
// handed out once for the editor's notice, naming the file and the members.
TEST_F(ThemeFallbackTest, DamagedThemeFilesAreKeptAsideAndASoundOneWritten) {
  struct FileCase {
    const char* name;
    std::string text;
    std::vector<std::string> members;  // named in the repair
    const char* reason;
  };
  const fs::path file = dir_.path() / "theme.json";
  // Gives the text of the file and not a document, because some cases damage the text itself in
  // ways a json value cannot hold.
  auto shipped_with = [](const std::function<void(json&)>& change) {
    json theme = shipped_theme();
    change(theme);
    return theme.dump(2);
  };
  std::vector<FileCase> cases;
  // Rows about the document as a whole are left out, since their reason reads differently; they
  // are added by hand below. The metric that is not finite is left out because dump() writes
  // infinity as null, so the file would hold another mistake; Infinity is put into the text
  // directly instead.
  for (const KindCase& c : wrong_kind_cases())
    if (!c.path.empty() && c.name != std::string("a metric not finite"))
      cases.push_back({c.name, shipped_with(c.change), {c.path}, "missing or wrong: "});
  // Both faults are mended in one load, but the repair names the wrong member alone. The lacking
  // dialogs component does not appear in its members.
  cases.push_back({"a member of the wrong kind and one lacking", shipped_with([](json& t) {
                     t["components"]["sidebar"] = "dark";
                     t["components"].erase("dialogs");
                   }),
                   {"components.sidebar"},
                   "missing or wrong: components.sidebar"});
  // 1e309 is beyond the largest double, about 1.8e308, so reading fails on the number and the file
  // as a whole counts as unreadable. No member can be named then. The change is made in the text
  // because a double cannot carry the value.
  cases.push_back({"a number past the double range",
                   std::regex_replace(shipped_with([](json&) {}), std::regex("\"checkbox_size\": [0-9]+"),
                                      "\"checkbox_size\": 1e309"),
                   {},
                   "it cannot be read: "});
  // Infinity is not JSON, yet the reader takes it, so this file is read and the fault is found
  // later, at the member. That is why the reason differs from the case before.
  cases.push_back({"Infinity as a metric",
                   std::regex_replace(shipped_with([](json&) {}), std::regex("\"checkbox_size\": [0-9]+"),
                                      "\"checkbox_size\": Infinity"),
                   {"global.metrics.checkbox_size"},
                   "missing or wrong: "});
  // The first 400 characters end in the middle of the object, as after a write that was cut off.
  cases.push_back({"truncated", shipped_with([](json&) {}).substr(0, 400), {}, "it cannot be read: "});
  // This is readable JSON, so the reason speaks of the missing object and not of a failed read.
  cases.push_back({"the document a list", "[]", {}, "it holds no theme object"});
  cases.push_back({"the document null", "null", {}, "it holds no theme object"});
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    write_text(file, c.text);
    DataManager::clear_cache("theme");
    ::testing::internal::CaptureStdout();
    DataDocument theme = DataManager::get_data("theme");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NO_THROW(ThemeManager(theme).get_application_stylesheet());
    EXPECT_TRUE(wrong_kinds_in_theme(*theme, shipped_theme()).empty());
    // The printed text names each wrong member in quotes, besides the repair that is handed out.
    for (const auto& member : c.members) EXPECT_THAT(out, HasSubstr("'" + member + "'"));

    const auto repairs = DataManager::take_settings_repairs();
    // Fatal, since the lines below index the first entry.
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].file, file);
    EXPECT_EQ(repairs[0].members, c.members);
    EXPECT_THAT(repairs[0].reason, ::testing::StartsWith(c.reason));
    ASSERT_TRUE(repairs[0].kept_as);
    // Compared with the text as it was written, not as parsed json, so the user's spacing and
    // mistakes have to be there unchanged.
    EXPECT_EQ(testing::read_text(*repairs[0].kept_as), c.text);
    EXPECT_EQ(json::parse(testing::read_text(file)), *theme);
    // Taking the repairs empties the list; otherwise the editor would show the same notice again.
    EXPECT_TRUE(DataManager::take_settings_repairs().empty());

    // The sound file needs nothing the next time.
    DataManager::clear_cache("theme");
    ::testing::internal::CaptureStdout();
    // Loads the file that was just written in place of the damaged one. Silence and no new repair
    // show that it passes the same check.
    DataManager::get_data("theme");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(DataManager::take_settings_repairs().empty());
  }
}

// Even a text that breaks off at its first word must lead to a theme from which the sheet can be
// built, with the cause said in the output.
TEST_F(ThemeFallbackTest, UnreadableThemeStillGivesARequiredTheme) {
  write_text(dir_.path() / "theme.json", "{ broken");
  ::testing::internal::CaptureStdout();
  DataDocument theme = DataManager::get_data("theme");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("contains invalid JSON (for key 'theme')."));
  EXPECT_NO_THROW(ThemeManager(theme).get_application_stylesheet());
  // The theme handed out has no plugin_manager component, and the sheet built above did not need
  // it.
  EXPECT_FALSE((*theme)["components"].contains("plugin_manager"));
}

}  // namespace
}  // namespace quorvel
