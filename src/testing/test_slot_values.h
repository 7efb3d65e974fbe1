#pragma once
// How the main window's test slots read request members: the conversions,
// required members, the text form that error texts quote, and the graph of
// the selected tab. A value that does not convert throws; the test server
// answers with its exception record.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/tab_graph.h"
#include "ui/main_window.h"

namespace quorvel::ui::test_slot {

using ordered_json = nlohmann::ordered_json;

// A JSON number, or text spelling a decimal number.
inline double to_decimal(const ordered_json& value, const char* member) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      const double number = std::stod(text, &used);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(std::string("'") + member + "' is not a number: " + value.dump());
}

// A JSON integer, a decimal cut toward zero, or text spelling a whole number.
inline int to_integer(const ordered_json& value, const char* member) {
  if (value.is_number_integer()) return value.get<int>();
  if (value.is_number_float()) return static_cast<int>(std::trunc(value.get<double>()));
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      const int number = std::stoi(text, &used, 10);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(std::string("'") + member + "' is not an integer: " + value.dump());
}

inline const ordered_json& required(const ordered_json& req, const char* member) {
  auto it = req.find(member);
  if (it == req.end()) throw std::out_of_range(std::string("missing request member '") + member + "'");
  return *it;
}

// The member as the error texts quote it: text as it stands, other values
// in their JSON form.
inline std::string as_text(const ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

inline std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The graph of the selected tab; nodes of other tabs are not looked at.
inline std::shared_ptr<TabGraph> current_graph(const MainWindow& window) {
  auto graph = window.current_grid_view();
  if (!graph) throw std::runtime_error("no workspace tab is selected");
  return graph;
}

}  // namespace quorvel::ui::test_slot
