// The main window's copy holder keeps the two values apart.

#include <gtest/gtest.h>

#include "ui/shell/main_window_handler.h"

namespace quorvel::ui {
namespace {

// Sets one value of the holder at a time and reads the other back after it, so a setter that
// disturbed its neighbour would fail.
TEST(MainWindowHandlerTest, FreshHolderIsEmptyAndTheTwoValuesAreIndependent) {
  MainWindowHandler holder;
  EXPECT_TRUE(holder.get_copied_elements().empty());
  EXPECT_FALSE(holder.get_last_copied_tab().has_value());

  const std::vector<nlohmann::ordered_json> elements{{{"id_in_grid", 3}}, {{"id_in_grid", 5}}};
  holder.set_copied_elements(elements);
  EXPECT_FALSE(holder.get_last_copied_tab().has_value());

  holder.set_last_copied_tab("Main");
  EXPECT_EQ(holder.get_copied_elements(), elements);
  EXPECT_EQ(holder.get_last_copied_tab(), std::optional<std::string>("Main"));

  // An empty list replaces the two elements but is no reset of the holder: the tab name "Main"
  // must survive.
  holder.set_copied_elements({});
  EXPECT_EQ(holder.get_last_copied_tab(), std::optional<std::string>("Main"));
}

}  // namespace
}  // namespace quorvel::ui
