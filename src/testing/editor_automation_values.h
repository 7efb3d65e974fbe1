#pragma once
// How the editor's automation reads request members: the conversions,
// required members, the text form that error texts quote, and the graph of
// the selected tab. A value that does not convert throws; the test server
// answers with its exception record.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/canvas_reach.h"
#include "core/tab_graph.h"
#include "foundation/number_text.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/automation_host.h"
#include "ui/shell/test_request.h"

namespace quorvel::testing::automation_values {

using ordered_json = nlohmann::ordered_json;

// A finite JSON number, or text spelling one. NaN and infinities (also as
// text: "nan", "inf", "1e999") are refused: a project cannot hold them.
inline double to_decimal(const ordered_json& value, const char* member) {
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  // Read the same under every locale ("1e999" reads as an infinity).
  if (value.is_string()) number = read_decimal(value.get_ref<const std::string&>());
  if (number && std::isfinite(*number)) return *number;
  if (number) throw std::invalid_argument(std::string("'") + member + "' is not a finite number: " + value.dump());
  throw std::invalid_argument(std::string("'") + member + "' is not a number: " + value.dump());
}

// A position on the canvas: to_decimal's number, within the canvas's reach.
inline double to_position(const ordered_json& value, const char* member) {
  const double number = to_decimal(value, member);
  if (auto error = canvas_coordinate_error(member, number)) throw std::invalid_argument(*error);
  return number;
}

// A JSON integer, a decimal cut toward zero, or text spelling a whole
// number, within 64 bits; anything else (a fraction beyond that range,
// NaN, infinity) is refused rather than cast.
inline std::int64_t to_integer(const ordered_json& value, const char* member) {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (std::isfinite(number) && number >= -limit && number < limit) return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      const long long number = std::stoll(text, &used, 10);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(std::string("'") + member + "' is not an integer: " + value.dump());
}

// to_integer within the range of int.
inline int to_int(const ordered_json& value, const char* member) {
  const std::int64_t number = to_integer(value, member);
  if (number < INT_MIN || number > INT_MAX)
    throw std::invalid_argument(std::string("'") + member + "' is out of range: " + value.dump());
  return static_cast<int>(number);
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
inline std::shared_ptr<TabGraph> current_graph(const ui::AutomationHost& host) {
  auto graph = host.current_grid_view();
  if (!graph) throw std::runtime_error("no workspace tab is selected");
  return graph;
}

// Answers success once the edit has been passed on (the calls node managers
// put off have run), naming the wires removed since wire_break_count() was
// `mark`.
inline void answer_once_passed_on(QObject* context, const ui::TestRequest::Ptr& request, uint64_t mark) {
  ui::after_deferred_calls(context, [request, mark] {
    request->result["success"] = true;
    ui::name_removed_connections(request->result, mark);
    request->set_event();
  });
}

}  // namespace quorvel::testing::automation_values
