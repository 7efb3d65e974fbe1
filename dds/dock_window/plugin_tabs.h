#pragma once
// The tabs that embed a plug-in package's Python widget (a PyQt5 QWidget):
// the real-time graph, the dashboard and the recording viewer. Each binds to
// its widget class by module path and class name when it is built, never at
// start-up, so a missing plug-in only affects its own kind of tab. The
// widget is made with the tab as its parent and fills the tab without
// margins; the tab forwards its calls unchanged and lets go of the Python
// object when it goes.

#include <memory>

#include "dock_tab_widget.h"
#include "python_bridge.h"

class QLabel;

namespace quorvel::dock {

inline constexpr const char* GRAPH_MODULE = "Quorvel.config.nodes_plugins.pkg_realtime_graphics.utils.oscilloscope_widget";
inline constexpr const char* DASHBOARD_MODULE = "Quorvel.config.nodes_plugins.pkg_dashboard.utils.dashboard_app.main";
inline constexpr const char* VIEWER_MODULE = "Quorvel.config.nodes_plugins.pkg_data_logger.utils.viewer_app.main";

// Base of the three: keeps the plug-in's widget object.
class PluginWidgetTab : public DockTabWidget {
  Q_OBJECT
 public:
  // Installs the layout (no margins) that will hold the widget.
  PluginWidgetTab(std::string tab_id, Json params, QWidget* parent);
  ~PluginWidgetTab() override;
  bool has_widget() const { return static_cast<bool>(widget_); }

 protected:
  // Imports `module`, takes `class_name` from it and builds the widget with
  // the named arguments (the tab added as `parent`), then puts it into the
  // tab's layout. Throws PythonError.
  void adopt(const char* module, const char* class_name, const Json& arguments);
  // adopt between the log lines "init start" and "init done".
  void adopt_logged(const char* module, const char* class_name, const Json& arguments);
  // Calls `method` on the widget with a JSON argument, or with none.
  void call(const char* method, const Json* argument);
  void drop_widget();
  std::unique_ptr<py::object> widget_;
};

class RealtimeGraphTab : public PluginWidgetTab {
  Q_OBJECT
 public:
  RealtimeGraphTab(std::string tab_id, Json params, QWidget* parent = nullptr);
  void handle_update(const Json& data) override;
  // Closes the graph's DDS subscriber (its `_feldrano`) when it has one.
  void cleanup() override;
};

class DashboardTab : public PluginWidgetTab {
  Q_OBJECT
 public:
  DashboardTab(std::string tab_id, Json params, QWidget* parent = nullptr);
  void handle_update(const Json& data) override;
  void cleanup() override;
  // The label shown instead of the dashboard when its plug-in is missing.
  QLabel* fallback_label() const { return fallback_; }

 private:
  QLabel* fallback_ = nullptr;
};

class ViewerTab : public PluginWidgetTab {
  Q_OBJECT
 public:
  ViewerTab(std::string tab_id, Json params, QWidget* parent = nullptr);
  void handle_update(const Json& data) override;
  void cleanup() override;
};

}  // namespace quorvel::dock
