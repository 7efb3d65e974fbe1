// The Compile and Execute buttons in the centre of the menu bar: their three
// states drawn with the shipped glyphs on a dark and a light bar, against
// stored pictures; and the words they show when a glyph cannot be read.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <iostream>
#include <sstream>

#include "../screenshot_support.h"
#include "../ui_test_support.h"
#include "ui/shell/top_app_menu.h"

namespace quorvel::testing {
namespace {

using ui::MenuBar;

enum class State { NotCompiled, Compiled, Running };

void enter(MenuBar& bar, State state) {
  if (state == State::Compiled || state == State::Running) bar.set_compile_status(true);
  if (state == State::Running) bar.set_execution_state(true);
}

// The bar as it is drawn, cut to its centre group.
QImage centre_of(MenuBar& bar) {
  ui::CustomMenuBar* strip = bar.menu_bar();
  // Wide enough that the centre group stands clear of the menu titles.
  strip->resize(1600, 40);
  strip->place_center_group();
  return strip->grab(strip->center_container()->geometry()).toImage();
}

struct Case {
  State state;
  const char* name;
  const char* compile_tooltip;
  const char* execute_tooltip;
};

const Case kCases[] = {
    {State::NotCompiled, "not_compiled", "Compile Project", "Execute Project"},
    {State::Compiled, "compiled", "Compiled (F5)", "Execute Project"},
    {State::Running, "running", "Compiled (F5)", "Stop running execution"},
};

// The light bar is the shipped theme with a light strip and the darker tints
// a light theme gives its icons.
void make_light(ordered_json& theme) {
  auto& menubar = theme["components"]["main_window"]["menubar"];
  menubar["background_color"] = "#f4f4f5";
  menubar["text_color"] = "#18181b";
  menubar["execution_buttons"]["icons"] = {{"compile_success_color", "#16a34a"},
                                           {"compile_error_color", "#dc2626"},
                                           {"execute_run_color", "#0891b2"},
                                           {"execute_stop_color", "#dc2626"}};
}

TEST(CentreButtonsTest, ThreeStatesOnTheDarkAndTheLightBarMatchTheirPictures) {
  for (const bool light : {false, true}) {
    for (const Case& c : kCases) {
      const std::string name = std::string("menu_bar/centre_buttons_") + (light ? "light_" : "dark_") + c.name + ".png";
      SCOPED_TRACE(name);
      ThemeEdit theme;
      if (light) make_light(*theme);
      QWidget window;
      MenuBar bar(&window);
      enter(bar, c.state);
      EXPECT_EQ(bar.compile_action_btn()->toolTip().toStdString(), c.compile_tooltip);
      EXPECT_EQ(bar.execute_action_btn()->toolTip().toStdString(), c.execute_tooltip);
      EXPECT_EQ(bar.compile_action_btn()->toolButtonStyle(), Qt::ToolButtonIconOnly);
      expect_matches_reference(centre_of(bar), name);
    }
  }
}

TEST(CentreButtonsTest, WithoutTheirImagesTheButtonsSayWhatTheyDo) {
  QTemporaryDir empty;
  std::stringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  QWidget window;
  MenuBar bar(&window, empty.path().toStdString());
  std::cout.rdbuf(old);

  ui::ZoomIconButton* compile = bar.compile_action_btn();
  ui::ZoomIconButton* execute = bar.execute_action_btn();
  EXPECT_EQ(compile->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_EQ(compile->text(), "Compile");
  EXPECT_EQ(execute->text(), "Run");
  bar.set_execution_state(true);
  EXPECT_EQ(execute->text(), "Stop");
  EXPECT_EQ(execute->toolTip(), "Stop running execution");
  bar.set_execution_state(false);
  EXPECT_EQ(execute->text(), "Run");
  bar.set_compile_status(true);
  EXPECT_EQ(compile->text(), "Compile");
  EXPECT_EQ(compile->toolTip(), "Compiled (F5)");
  // The words are drawn: the buttons are no longer empty squares.
  EXPECT_GT(compile->sizeHint().width(), compile->sizeHint().height());

  // Each missing file once, with its path; the compile glyph serves two icons.
  const std::string printed = out.str();
  for (const char* file : {"play_icon.png", "stop_icon.png", "compile_icon.png"}) {
    const std::string line = "[WARNING] Image file could not be read: " + empty.filePath(file).toStdString();
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_EQ(printed.find(line), printed.rfind(line)) << printed;
  }
}

}  // namespace
}  // namespace quorvel::testing
