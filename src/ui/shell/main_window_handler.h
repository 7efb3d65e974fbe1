#pragma once
// What the main window keeps between copies: the elements last copied and
// the name of the tab they came from. It only stores and returns; the two
// values are independent.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::ui {

class MainWindowHandler {
 public:
  using ordered_json = nlohmann::ordered_json;

  MainWindowHandler() = default;

  // Null until a copy has been recorded.
  const std::optional<std::string>& get_last_copied_tab() const { return last_copied_tab; }
  void set_last_copied_tab(std::optional<std::string> tab) { last_copied_tab = std::move(tab); }
  const std::vector<ordered_json>& get_copied_elements() const { return last_copied_elements; }
  void set_copied_elements(std::vector<ordered_json> elements) { last_copied_elements = std::move(elements); }

  std::vector<ordered_json> last_copied_elements;
  std::optional<std::string> last_copied_tab;
};

}  // namespace quorvel::ui
