#pragma once
// The content of one dock tab. The dock window builds a tab from its id and
// the create command's payload, hands it every update addressed to it, and
// calls `cleanup` once before it removes the tab; all on its UI thread.
// A tab class reads its settings from `params` with a default for each
// missing key; a constructor that cannot build the content throws.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::dock {

using Json = nlohmann::ordered_json;

class DockTabWidget : public QWidget {
  Q_OBJECT
 public:
  DockTabWidget(std::string tab_id, Json params, QWidget* parent = nullptr);

  const std::string tab_id;
  const Json params;

  virtual void handle_update(const Json& data);
  virtual void cleanup();

 protected:
  // "<Class>[<tab id>]: " + message, into the debug log.
  void log(const std::string& message) const;
  // params[key], or `fallback` when the key is missing.
  Json param(const char* key, Json fallback) const;
};

// The table of tab kinds: widget type -> class name and constructor.
struct WidgetType {
  const char* widget_type;
  const char* class_name;
  std::function<DockTabWidget*(const std::string& tab_id, const Json& params)> make;
};
const std::vector<WidgetType>& widget_types();
// The entry for a widget type; nullptr when the table has none.
const WidgetType* find_widget_type(const std::string& widget_type);

// Python's int() of a JSON value: numbers truncated toward zero, true and
// false as 1 and 0, a text that spells a whole number; throws
// std::invalid_argument otherwise.
long long to_integer(const Json& value, const char* what);

}  // namespace quorvel::dock
