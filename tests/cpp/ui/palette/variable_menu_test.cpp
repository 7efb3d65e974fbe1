// The get/set popup: keyboard and choice handling, the close hook on the
// canvas, and the style and size taken from the theme section.

#include <QSignalSpy>
#include <QTest>

#include "test_support.h"
#include "ui/palette/variable_menu.h"

namespace quorvel::ui {
namespace {

using json = nlohmann::ordered_json;

// Stands in for the canvas: counts the menu's closing calls.
class Canvas : public QWidget {
  Q_OBJECT
 public:
  int closed_calls = 0;
  // The menu takes any QWidget as parent, so this hook has to be found by name at run time.
  // Q_INVOKABLE makes that possible, and renaming the method would break the call.
  Q_INVOKABLE void _variable_menu_closed() { ++closed_calls; }
};

// What one menu did: the options it emitted, in order, how often the canvas was told of a closing,
// and whether the menu was still shown after the last key.
struct Choice {
  QStringList options;
  int closed_calls = 0;
  bool visible = true;
};

// Opens a menu on a canvas, presses `keys` on its list, reports the outcome.
Choice press(const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys) {
  Canvas canvas;
  // The canvas owns the menu as its parent. The menu must outlive its own closing, since its
  // visibility is read after the keys.
  auto* menu = new VariableMenu(12.5, -3.0, &canvas);
  QSignalSpy spy(menu, &VariableMenu::option_selected);
  menu->show_menu(QPoint(40, 50));
  // The keys go to the list, not to the popup around it, so the menu has to act on keys that its
  // list receives.
  for (const auto& [key, modifiers] : keys) QTest::keyClick(menu->option_list_widget(), key, modifiers);
  Choice choice;
  for (const auto& args : spy) {
    choice.options << args.at(0).toString();
    // The position given to the constructor comes back unchanged with the chosen option.
    EXPECT_DOUBLE_EQ(args.at(1).toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(args.at(2).toDouble(), -3.0);
  }
  choice.closed_calls = canvas.closed_calls;
  choice.visible = menu->isVisible();
  return choice;
}

TEST(VariableMenu, ListsGetAboveSetWithGetCurrent) {
  Canvas canvas;
  VariableMenu menu(1.0, 2.0, &canvas);
  QListWidget* list = menu.option_list_widget();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "get");
  // The option is stored under UserRole as well as shown as the item's text.
  EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), "set");
  EXPECT_EQ(list->currentRow(), 0);
  // The style sheet selects the list by this name, so the two must change together.
  EXPECT_EQ(list->objectName(), "option_list_widget");
  EXPECT_FALSE(menu.isVisible());
  EXPECT_TRUE(menu.windowFlags().testFlag(Qt::Popup));
  EXPECT_TRUE(menu.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
  EXPECT_EQ(menu.initial_scene_pos_x(), 1.0);
}

TEST(VariableMenu, KeyboardChoices) {
  const auto none = Qt::NoModifier;
  struct Case {
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    QStringList options;
  };
  // Up on the first row and Down on the last stay put, with no wrapping. G and S choose at once,
  // whatever row is current or modifier is held. Escape closes without a choice, so no option is
  // emitted.
  const Case cases[] = {
      {{{Qt::Key_Return, none}}, {"get"}},
      {{{Qt::Key_Enter, Qt::KeypadModifier}}, {"get"}},
      {{{Qt::Key_Down, none}, {Qt::Key_Return, none}}, {"set"}},
      {{{Qt::Key_Up, none}, {Qt::Key_Return, none}}, {"get"}},
      {{{Qt::Key_Down, none}, {Qt::Key_Down, none}, {Qt::Key_Return, none}}, {"set"}},
      {{{Qt::Key_Down, none}, {Qt::Key_G, Qt::ShiftModifier}}, {"get"}},
      {{{Qt::Key_S, Qt::ControlModifier}}, {"set"}},
      {{{Qt::Key_Escape, none}}, {}},
  };
  for (const auto& c : cases) {
    Choice choice = press(c.keys);
    EXPECT_EQ(choice.options, c.options);
    EXPECT_EQ(choice.closed_calls, 1) << "the canvas hears of every closing once";
    EXPECT_FALSE(choice.visible);
  }
  // A key without a meaning here neither chooses nor closes, and the canvas hears nothing.
  Choice other = press({{Qt::Key_X, none}});
  EXPECT_TRUE(other.options.isEmpty());
  EXPECT_EQ(other.closed_calls, 0);
  EXPECT_TRUE(other.visible);
}

// Closing must work where there is nobody to tell: under a parent that lacks the hook, and with no
// parent at all.
TEST(VariableMenu, ClosesWithoutAParentHook) {
  QWidget plain;
  auto* menu = new VariableMenu(0, 0, &plain);
  menu->show_menu(QPoint(0, 0));
  QTest::keyClick(menu->option_list_widget(), Qt::Key_Escape);
  EXPECT_FALSE(menu->isVisible());
  VariableMenu orphan(0, 0);
  orphan.show_menu(QPoint(0, 0));
  QTest::keyClick(orphan.option_list_widget(), Qt::Key_Return);
  EXPECT_FALSE(orphan.isVisible());
}

TEST(VariableMenu, DefaultStyleSheet) {
  // An empty section makes every value fall back to its default. The second argument becomes the
  // selector of the menu's own rule.
  const QString sheet = VariableMenu::style_sheet_for(json::object(), "VariableMenu");
  for (const char* part : {"VariableMenu {\n    background-color: #1E1E1E;\n    border: 1px solid #3C3C3C;\n"
                           "    border-radius: 8px;\n}",
                           "font-size: 13px;", "font-family: \"Arial\";", "padding: 6px 10px;",
                           "color: #D4D4D4;", "border-radius: 4px;",
                           "QListWidget#option_list_widget::item:selected, QListWidget#option_list_widget::item:hover "
                           "{\n    background-color: #007ACC;\n    color: #FFFFFF;\n}"})
    EXPECT_TRUE(sheet.contains(part)) << part << "\n" << sheet.toStdString();
}

// A list of fonts is quoted and joined with commas, and 2.5 keeps its fraction. Each key falls
// back by itself: only the vertical item padding is given, so the result is "1px 10px".
TEST(VariableMenu, ThemeValuesReachTheStyleSheetUnchanged) {
  const json menu = {{"font_family", {"Inter", "DejaVu Sans"}},
                     {"background_color", "rgb(1, 2, 3)"},
                     {"border_radius", 2.5},
                     {"list_widget", {{"item_padding_v", 1}, {"item_text_color", "red"}}}};
  const QString sheet = VariableMenu::style_sheet_for(menu, "VariableMenu");
  for (const char* part : {"font-family: \"Inter\", \"DejaVu Sans\";", "background-color: rgb(1, 2, 3);",
                           "border-radius: 2.5px;", "padding: 1px 10px;", "color: red;"})
    EXPECT_TRUE(sheet.contains(part)) << part;
}

TEST(VariableMenu, StyleSheetPaintsTheMenu) {
  VariableMenu menu(0, 0);
  menu.show_menu(QPoint(0, 0));
  const json& section = VariableMenu::menu_json();
  // QColor reads colour names and # forms from a text, not "rgb(...)", so this check needs the
  // theme's background in one of the former.
  const QColor expected(QString::fromStdString(section.value("background_color", std::string("#1E1E1E"))));
  // Inside the border, in the layout margin left of the list.
  const QImage image = menu.grab().toImage();
  // Half the height keeps the sample clear of the rounded corners.
  EXPECT_EQ(image.pixelColor(3, image.height() / 2), expected);
  menu.close();
}

// The key is checked first because indexing a const json with a missing key is undefined. The
// fallbacks passed in must match the menu's own defaults.
int section_number(const json& section, const char* key, int fallback) {
  return section.contains(key) ? section[key].get<int>() : fallback;
}

TEST(VariableMenu, SizeFollowsTheTextAndThePaddings) {
  VariableMenu menu(0, 0);
  const json& section = VariableMenu::menu_json();
  const json list = section.value("list_widget", json::object());
  // Measured with the list's own font, so the expected size follows whatever font the theme and
  // the platform give.
  const QFontMetrics metrics(menu.option_list_widget()->font());
  const int widest = std::max(metrics.horizontalAdvance("get"), metrics.horizontalAdvance("set"));
  const int width = widest + 2 * section_number(list, "item_padding_h", 10) +
                    2 * section_number(section, "padding_h", 5) + 10;
  // With the default paddings and a font 16 high, an item is 16 + 12 = 28; two items with their
  // margins take (28 + 4) * 2 = 64, and the menu is 64 + 10 + 6 = 80 high.
  const int item = metrics.height() + 2 * section_number(list, "item_padding_v", 6);
  const int height = (item + section_number(list, "item_margin_bottom", 4)) * 2 +
                     2 * section_number(section, "padding_v", 5) + 6;
  EXPECT_EQ(menu.width(), width);
  EXPECT_EQ(menu.height(), height);
  EXPECT_EQ(menu.minimumWidth(), menu.maximumWidth()) << "a fixed width replaces the maximum";
}

}  // namespace
}  // namespace quorvel::ui

#include "variable_menu_test.moc"
