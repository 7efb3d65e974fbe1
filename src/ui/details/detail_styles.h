#pragma once
// Small helpers shared by the properties panel and its editors: the panel's
// theme section, the shadow border text, port-type colours, the shown text
// of a value, deferred emptying of a layout and a GIL-safe Python handle for
// objects that widgets keep.

#include <pybind11/pybind11.h>

#include <QString>
#include <memory>
#include <string>

#include "ui/common/theme_values.h"

class QLayout;

namespace quorvel::ui {

namespace py = pybind11;

// components.panels.details of the store's current theme.
theme::Section details_panel_section();

// "border-right: W solid C; border-bottom: W solid C;" from the group's
// shadow_border_width ("0px" when absent) and shadow_border_color
// ("transparent" when absent), or "" when the width is the text "0px" or the
// colour the text "transparent" (exact comparisons). A null or non-object
// config counts as empty.
QString get_shadow_border_style(const theme::Json& config);
// The same for a group of a section; a missing group counts as empty.
QString get_shadow_border_style(const theme::Section& group);

// Style sheets of the compact editors inside the array and dictionary
// editors, from the dict_editor group; `hover_border` is the border under
// the mouse, `checked_color` the checked indicator's background.
QString nested_input_style(const theme::Section& dict_group, const QString& hover_border);
QString nested_check_box_style(const theme::Section& dict_group, const QString& checked_color);

// normal_color of the type's entry in the port types document, or `fallback`.
QString port_type_color(const std::string& type_str, const QString& fallback);

// str() of the value; longer than 50 characters (code points) it is cut to
// its first 47 and "..." follows. Needs the GIL.
QString value_display_text(py::handle value);

// Takes every item out of `layout` from the front; widgets are scheduled for
// deferred deletion, nothing is deleted during the call.
void clear_layout_deferred(QLayout* layout);

// A Python object kept by a widget: copies share one reference, and the last
// one releases it with the GIL taken, whatever thread or state it dies in.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(py::object object);
  // Needs the GIL.
  py::object get() const { return held_ ? *held_ : py::object(); }
  explicit operator bool() const { return held_ && *held_; }

 private:
  std::shared_ptr<py::object> held_;
};

}  // namespace quorvel::ui
