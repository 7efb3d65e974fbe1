#include "dock_tab_widget.h"

#include <cmath>
#include <stdexcept>

#include "debug_log.h"
#include "lib/command_line.h"
#include "lib/text_forms.h"
#include "monitor_tab.h"
#include "network_monitor_tab.h"
#include "plugin_tabs.h"

namespace quorvel::dock {

DockTabWidget::DockTabWidget(std::string id, Json payload, QWidget* parent)
    : QWidget(parent), tab_id(std::move(id)), params(std::move(payload)) {}

void DockTabWidget::handle_update(const Json&) {}

void DockTabWidget::cleanup() {}

void DockTabWidget::log(const std::string& message) const {
  std::string name = metaObject()->className();
  if (auto pos = name.rfind("::"); pos != std::string::npos) name = name.substr(pos + 2);
  dock_log(name + "[" + tab_id + "]: " + message);
}

Json DockTabWidget::param(const char* key, Json fallback) const {
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end()) return *it;
  }
  return fallback;
}

long long to_integer(const Json& value, const char* what) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) return (long long)value.get<unsigned long long>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument(std::string(what) + ": cannot convert float " +
                                                       dds::python_float_repr(d) + " to integer");
    return (long long)std::trunc(d);
  }
  if (value.is_string()) {
    if (auto n = dds::parse_int(value.get<std::string>())) return *n;
  }
  throw std::invalid_argument(std::string(what) + ": invalid literal for int() with base 10: " +
                              dds::python_repr(value));
}

const std::vector<WidgetType>& widget_types() {
  static const std::vector<WidgetType> table{
      {"realtime_graph", "RealtimeGraphTab",
       [](const std::string& id, const Json& p) -> DockTabWidget* { return new RealtimeGraphTab(id, p); }},
      {"dashboard", "DashboardTab",
       [](const std::string& id, const Json& p) -> DockTabWidget* { return new DashboardTab(id, p); }},
      {"monitor", "MonitorTab",
       [](const std::string& id, const Json& p) -> DockTabWidget* { return new MonitorTab(id, p); }},
      {"network_monitor", "NetworkMonitorTab",
       [](const std::string& id, const Json& p) -> DockTabWidget* { return new NetworkMonitorTab(id, p); }},
      {"viewer", "ViewerTab",
       [](const std::string& id, const Json& p) -> DockTabWidget* { return new ViewerTab(id, p); }},
  };
  return table;
}

const WidgetType* find_widget_type(const std::string& widget_type) {
  for (const WidgetType& t : widget_types())
    if (widget_type == t.widget_type) return &t;
  return nullptr;
}

}  // namespace quorvel::dock
