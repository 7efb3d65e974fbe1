// The store fills a theme's gaps from the shipped theme when it loads it; the
// shell widgets rely on that for every member they read without a default.

#include <QLabel>
#include <fstream>
#include <QTest>

#include "../ui_test_support.h"
#include "foundation/theme_document.h"
#include "test_support.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/details/collapsible_section.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/title_bar.h"
#include "ui/updates/update_dialog.h"

namespace quorvel::testing {
namespace {

TEST(ShellThemeTest, AThemeWithoutTheShellSectionsStillBuildsEveryWidget) {
  std::ifstream in(shipped_theme_path());
  const ordered_json shipped = ordered_json::parse(in);
  ordered_json old_theme = shipped;
  auto& components = old_theme["components"];
  components["dialogs"].erase("message_box");
  components["panels"]["details"].erase("collapsible_section");
  components["panels"]["details"]["header"].erase("fixed_height");
  components["main_window"].erase("tab_widget");
  components["main_window"]["menubar"].erase("background_color");
  components["widgets"].erase("progress_indicator");
  complete_theme(old_theme, shipped);  // what the store does when it loads a theme

  ThemeEdit theme;
  *theme = old_theme;
  QWidget window;
  EXPECT_NO_THROW(ui::CustomMessageBox(nullptr, "T", "text", "Question"));
  EXPECT_NO_THROW(ui::ModernCollapsibleSection("S"));
  EXPECT_NO_THROW(ui::EditableTabWidget());
  EXPECT_NO_THROW(ui::CircularProgress{&window});
  EXPECT_NO_THROW(ui::CustomTitleBar{&window});
  EXPECT_NO_THROW(ui::UpdateDialog("1.0", "2.0", "notes"));
}

}  // namespace
}  // namespace quorvel::testing
