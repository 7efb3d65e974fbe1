// Closing every tab of a workspace (as opening a project does): the selected
// tab stays selected until it goes itself, so no other tab is selected, and
// its canvas shown, on the way out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/workspace.h"

namespace {

using quorvel::ordered_json;
using quorvel::Workspace;

ordered_json tabs_project(const std::vector<std::string>& names, int selected) {
  ordered_json tabs = ordered_json::object();
  for (const auto& name : names) tabs[name] = ordered_json::object();
  return {{"grids", {{"grid_tabs", tabs}, {"last_grid_id", selected}}}};
}

TEST(WorkspaceTabs, ClosingAllTabsSelectsNoOtherTabOnTheWay) {
  const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
  for (int selected = 0; selected < static_cast<int>(names.size()); ++selected) {
    Workspace workspace;
    workspace.load_project_data(tabs_project(names, selected));
    ASSERT_EQ(workspace.tab_count(), 5);
    ASSERT_EQ(workspace.current_grid()->name(), names[selected]);

    std::vector<std::string> selections;
    int closed = 0;
    QObject::connect(&workspace, &Workspace::tab_closed, [&](int) { ++closed; });
    QObject::connect(&workspace, &Workspace::current_tab_changed, [&](int index) {
      auto graph = workspace.tab(index);
      selections.push_back(graph ? graph->name() : std::string("<none>"));
    });
    workspace.close_all_tabs();

    EXPECT_EQ(workspace.tab_count(), 0);
    EXPECT_EQ(workspace.get_current_tab_index(), -1);
    EXPECT_EQ(closed, 5);
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections.back(), "<none>");
    for (size_t i = 0; i + 1 < selections.size(); ++i)
      EXPECT_EQ(selections[i], names[selected]) << "selected first: " << names[selected] << ", step " << i;
  }
}

}  // namespace
