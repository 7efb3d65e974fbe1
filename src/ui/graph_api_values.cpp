// Parameter and field values, sidebar variables and workspace tabs.

#include <stdexcept>

#include "core/tab_graph.h"
#include "ui/graph_api.h"
#include "ui/graph_api_internal.h"
#include "ui/main_window.h"
#include "ui/sidebar_widget.h"
#include "ui/tab_widget.h"

namespace quorvel::ui {

// Builds one record per real tab from two sources matched by index: the tab widget gives the
// position, name and active state, the grid list gives the node count. Tabs and grids must
// therefore be in the same order for the counts to belong to the names.
ordered_json GraphAPI::_list_tabs_impl() {
  auto *tabs = _mw->tab_widget();
  const auto grids = _mw->get_all_grids();
  ordered_json entries = ordered_json::array();
  // Four tabs give entries 0, 1 and 2; with only the "+" tab, or no tab, the bound is 0 or -1 and
  // the array stays empty.
  for (int i = 0; i < tabs->count() - 1; ++i) { // the last tab is "+"
    ordered_json entry = ordered_json::object();
    entry["index"] = i;
    entry["name"] = tabs->tabText(i).toStdString();
    // The grid list may be shorter than the tab row or hold a null entry; either way the count is
    // 0. The range test has to come first, since it guards the indexing after it.
    entry["node_count"] = i < static_cast<int>(grids.size()) && grids[i]
                              ? grids[i]->get_all_nodes().size()
                              : 0;
    // False in each entry when the current index is the last tab's or -1, so a reader cannot count
    // on finding an active one.
    entry["is_active"] = i == tabs->currentIndex();
    entries.push_back(std::move(entry));
  }
  // Keys keep the order in which they are added, so "success" comes before "tabs".
  ordered_json out = ordered_json::object();
  out["success"] = true;
  out["tabs"] = std::move(entries);
  return out;
}

ordered_json GraphAPI::_set_parameter_impl(int, const std::string &,
                                           const ordered_json &) {
  throw std::runtime_error("set_parameter is not available");
}

ordered_json GraphAPI::_interact_field_impl(int, const std::string &,
                                            const ordered_json &) {
  throw std::runtime_error("interact_field is not available");
}

ordered_json GraphAPI::_list_variables_impl() {
  throw std::runtime_error("list_variables is not available");
}

ordered_json GraphAPI::_create_variable_impl(const std::string &,
                                             const std::string &,
                                             const std::string &,
                                             const ordered_json &, bool, double,
                                             double) {
  throw std::runtime_error("create_variable is not available");
}

ordered_json GraphAPI::_delete_variable_impl(const std::string &) {
  throw std::runtime_error("delete_variable is not available");
}

ordered_json GraphAPI::_place_variable_node_impl(const std::string &, bool,
                                                 double, double) {
  throw std::runtime_error("place_variable_node is not available");
}

ordered_json GraphAPI::_create_tab_impl(const std::string &) {
  throw std::runtime_error("create_tab is not available");
}

ordered_json GraphAPI::_switch_tab_impl(const ordered_json &) {
  throw std::runtime_error("switch_tab is not available");
}

ordered_json GraphAPI::_rename_tab_impl(int, const std::string &) {
  throw std::runtime_error("rename_tab is not available");
}

ordered_json GraphAPI::_close_tab_impl(int) {
  throw std::runtime_error("close_tab is not available");
}

} // namespace quorvel::ui
