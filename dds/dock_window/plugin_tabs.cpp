/*
 * Hosts Python widgets in dock tabs through one shared path. A derived constructor gathers its
 * parameters into JSON keyword arguments, adopt turns them into a Python call and keeps the
 * resulting object in widget_, and updates then travel through call to a named Python method. An
 * empty widget_ is a normal state: call, drop_widget and the cleanups do nothing then. Python is
 * touched only with the GIL held, through with_python or PythonCall, and this includes letting go
 * of the object.
 */
#include "plugin_tabs.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvel::dock {

PluginWidgetTab::PluginWidgetTab(std::string tab_id, Json params, QWidget* parent)
    : DockTabWidget(std::move(tab_id), std::move(params), parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Drops the object here because the member's own destruction would release the Python reference
// without the GIL.
PluginWidgetTab::~PluginWidgetTab() { drop_widget(); }

void PluginWidgetTab::adopt_logged(const char* module, const char* class_name, const Json& arguments) {
  log("init start");
  adopt(module, class_name, arguments);
  log("init done");
}

// Resetting may run Python destructors, so the GIL is taken first. The early return keeps a tab
// without a widget from needing the interpreter at all, and makes a second call harmless.
void PluginWidgetTab::drop_widget() {
  if (!widget_) return;
  PythonCall call;
  widget_.reset();
}

void PluginWidgetTab::adopt(const char* module, const char* class_name, const Json& arguments) {
  QWidget* child = with_python([&]() -> QWidget* {
    py::object loaded = py::module_::import(module);
    if (!py::hasattr(loaded, class_name)) {
      // As `from module import name` words it: a name that cannot be loaded.
      PyErr_SetString(PyExc_ImportError,
                      ("cannot import name '" + std::string(class_name) + "' from '" + module + "'").c_str());
      throw py::error_already_set();
    }
    py::object cls = loaded.attr(class_name);
    py::dict kwargs;
    for (const auto& [key, value] : arguments.items()) kwargs[py::str(key)] = to_python(value);
    // Set after the loop, so the tab replaces a "parent" entry that the arguments might carry.
    kwargs["parent"] = wrap_widget(this);
    py::object made = cls(**kwargs);
    // Unwrapping comes before the object is stored: when the class made something other than a
    // QWidget this throws, and widget_ stays empty.
    QWidget* widget = unwrap_widget(made);
    widget_ = std::make_unique<py::object>(std::move(made));
    return widget;
  });
  layout()->addWidget(child);
}

void PluginWidgetTab::call(const char* method, const Json* argument) {
  if (!widget_) return;
  with_python([&] {
    py::object fn = widget_->attr(method);
    if (argument)
      fn(to_python(*argument));
    else
      fn();
  });
}

RealtimeGraphTab::RealtimeGraphTab(std::string id, Json payload, QWidget* parent)
    : PluginWidgetTab(std::move(id), std::move(payload), parent) {
  Json arguments;
  arguments["title"] = param("title", "Realtime Graph");
  arguments["width"] = param("width", 800);
  arguments["height"] = param("height", 600);
  // The tab's "buffer_size" reaches the widget under the keyword x_interval, so renaming either
  // side means changing this line.
  arguments["x_interval"] = param("buffer_size", 3600);
  arguments["theme"] = param("theme", "Dark");
  adopt_logged(GRAPH_MODULE, "OscilloscopeGraph", arguments);
}

void RealtimeGraphTab::handle_update(const Json& data) { call("handle_action", &data); }

void RealtimeGraphTab::cleanup() {
  if (!widget_) return;
  with_python([&] {
    // The None default covers both a widget without the attribute and one whose attribute is None.
    // The widget object itself is kept until the tab is destroyed.
    py::object subscriber = py::getattr(*widget_, "_feldrano", py::none());
    if (!subscriber.is_none()) subscriber.attr("close")();
  });
}

DashboardTab::DashboardTab(std::string id, Json payload, QWidget* parent)
    : PluginWidgetTab(std::move(id), std::move(payload), parent) {
  Json arguments;
  arguments["domain_id"] = param("domain_id", 0);
  arguments["theme"] = param("theme", "Dark");
  try {
    adopt(DASHBOARD_MODULE, "DashboardWidget", arguments);
  } catch (const PythonError& e) {
    // A missing plug-in (its module, the class or what they load) shows the
    // fallback; any other failure fails the tab.
    if (!e.is_import_error()) throw;
    // From here on widget_ is empty, so later updates and cleanup return early while the label
    // stays in the layout.
    drop_widget();
    fallback_ = new QLabel("Dashboard plugin not available", this);
    fallback_->setAlignment(Qt::AlignCenter);
    layout()->addWidget(fallback_);
  }
}

void DashboardTab::handle_update(const Json& data) { call("handle_action", &data); }

void DashboardTab::cleanup() {
  if (!widget_) return;
  call("cleanup", nullptr);
  // After this, updates that still arrive are ignored and a second cleanup returns at once.
  drop_widget();
}

ViewerTab::ViewerTab(std::string id, Json payload, QWidget* parent)
    : PluginWidgetTab(std::move(id), std::move(payload), parent) {
  adopt_logged(VIEWER_MODULE, "RecordingViewerWidget", Json{{"recording_dir", param("recording_dir", "")}});
}

void ViewerTab::handle_update(const Json& data) {
  // Indexing a const JSON object needs an existing key, so this check must come before the lookup
  // below. Updates without "recording_dir" are ignored.
  if (!data.is_object() || !data.contains("recording_dir")) return;
  call("load_recording", &data["recording_dir"]);
}

void ViewerTab::cleanup() { call("cleanup", nullptr); }

}  // namespace quorvel::dock
