/*
 * Reads values out of a JSON theme document and writes the application's Qt style sheet from them.
 * The constructor requires an object with a global section and keeps a pointer to the metrics
 * inside it, so the lookups and the sheet all read the same document. Required members that are
 * absent raise ThemeKeyError with their dotted path, while get_theme_value reports an absent key
 * as nullopt. The sheet is built whole before it is set, so a theme that raises an error leaves
 * the application's current sheet in place.
 */
#include "foundation/theme_manager.h"

#include <QString>
#include <QVariant>
#include <mutex>
#include <sstream>

#include "foundation/python_repr.h"

namespace quorvel {
namespace {

// A member of `object`, which lies at `path` in the document.
const ordered_json& member(const ordered_json& object, const std::string& path, const std::string& key) {
  // The path serves the error text: a missing "metrics" under "global" is named "global.metrics",
  // and an empty path names a top-level key without a leading dot.
  const std::string full = path.empty() ? key : path + "." + key;
  auto it = object.find(key);
  if (it == object.end()) throw ThemeKeyError(full);
  // Refers into the document rather than copying, so the result is good only while the document
  // lives and keeps this member.
  return *it;
}

// Like member, but the value must be an object: an absent key is reported by member itself, a
// value of another kind here with its own message.
const ordered_json& section(const ordered_json& object, const std::string& path, const std::string& key) {
  const ordered_json& value = member(object, path, key);
  if (!value.is_object()) throw ThemeKeyError(path.empty() ? key : path + "." + key, "is not an object");
  return value;
}

// A value as Python's str() writes it into the sheet: text unchanged,
// numbers in decimal.
std::string plain(const ordered_json& value) {
  // Taking the string itself keeps the JSON quotes out of the sheet: the text "6px" becomes 6px.
  return value.is_string() ? value.get<std::string>() : python_repr(value);
}

// Collects rules in the order of the calls. That order carries meaning: where two matching
// selectors are equally specific, Qt applies the later one.
class Sheet {
 public:
  // One declaration per line, in the order given. Values go in unescaped, so a theme text has to
  // be valid style sheet syntax as it stands.
  void rule(const std::string& selector, std::initializer_list<std::pair<const char*, std::string>> declarations) {
    out_ << selector << " {\n";
    for (const auto& [property, value] : declarations) out_ << "    " << property << ": " << value << ";\n";
    out_ << "}\n\n";
  }
  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

}  // namespace

// The static is filled on the first call, so get_data runs once and every default-made manager
// starts from the document obtained then.
DataDocument ThemeManager::app_theme() {
  static DataDocument theme = DataManager::get_data(data_keys::THEME);
  return theme;
}

ThemeManager::ThemeManager() : ThemeManager(app_theme()) {}

ThemeManager::ThemeManager(DataDocument theme) : theme_data_(std::move(theme)) {
  // A null document and one that is no object are both reported as a missing "global", the first
  // member needed.
  if (!theme_data_ || !theme_data_->is_object()) throw ThemeKeyError("global");
  const ordered_json& global = section(*theme_data_, "", "global");
  // Points into theme_data_, so the two must stay together. Only its presence is checked here;
  // get_metric checks that it is an object.
  metrics_ = &member(global, "global", "metrics");
}

const ordered_json& ThemeManager::get_metric(const std::string& key) const {
  if (!metrics_->is_object()) throw ThemeKeyError("global.metrics", "is not an object");
  return member(*metrics_, "global.metrics", key);
}

// Follows the keys down from the top and returns a copy of the value reached; an empty key list
// gives the whole document.
std::optional<ordered_json> ThemeManager::get_theme_value(const std::vector<std::string>& keys) const {
  const ordered_json* current = theme_data_.get();
  for (const auto& key : keys) {
    // Checked before each lookup, so a path that runs through a number or text throws, while a key
    // absent from an object gives nullopt.
    if (!current->is_object())
      throw std::invalid_argument("Cannot traverse into non-dict value at key '" + key + "'");
    auto it = current->find(key);
    if (it == current->end()) return std::nullopt;
    current = &*it;
  }
  return *current;
}

// The default stands in for an absent key only. A JSON null that is present is returned as null,
// and the exception for a path through a non-object still reaches the caller.
ordered_json ThemeManager::get_theme_value(const std::vector<std::string>& keys,
                                           const ordered_json& default_value) const {
  auto value = get_theme_value(keys);
  return value ? *value : default_value;
}

// Works in two steps: take the sections, then write the rules from their members. A missing
// required member at either step throws, so no partial sheet is returned.
std::string ThemeManager::get_application_stylesheet() const {
  const ordered_json& theme = *theme_data_;
  if (!theme.is_object()) throw ThemeKeyError("components");
  // Step one takes every object first, in this order, so the first missing
  // one is the one named.
  const ordered_json& components = section(theme, "", "components");
  const ordered_json& global = section(theme, "", "global");
  const ordered_json& colors = section(global, "global", "colors");
  const ordered_json& fonts = section(global, "global", "fonts");
  const ordered_json& metrics = section(global, "global", "metrics");
  const ordered_json& main_window = section(components, "components", "main_window");
  const ordered_json& widgets = section(components, "components", "widgets");
  const std::string w = "components.widgets";
  const ordered_json& button = section(widgets, w, "button");
  const ordered_json& input = section(widgets, w, "input");
  const ordered_json& combobox = section(widgets, w, "combobox");
  const ordered_json& checkbox = section(widgets, w, "checkbox");
  const ordered_json& scrollbar = section(widgets, w, "scrollbar");
  const ordered_json& tooltip = section(widgets, w, "tooltip");
  const ordered_json& list = section(widgets, w, "list");
  const ordered_json& groupbox = section(widgets, w, "groupbox");
  const ordered_json& menubar = section(main_window, "components.main_window", "menubar");
  const ordered_json& menu = section(widgets, w, "menu");
  const ordered_json& label = section(widgets, w, "label");

  // The path must match where the object lies, since it appears only in the error and nothing
  // checks it.
  auto get = [](const ordered_json& object, const std::string& path, const char* key) {
    return plain(member(object, path, key));
  };
  const std::string g = "global";
  // These metrics are expected without a unit: 16 becomes "16px", while a text "16px" would become
  // "16pxpx".
  const std::string checkbox_size = get(metrics, g + ".metrics", "checkbox_size") + "px";
  const std::string radiobutton_size = get(metrics, g + ".metrics", "radiobutton_size") + "px";
  const std::string slider_min = get(metrics, g + ".metrics", "scrollbar_slider_min") + "px";

  const std::string mw = "components.main_window";
  const ordered_json& separator = section(main_window, mw, "header_separator");
  // The colour from global.colors is looked up, and so required, only when the button has no
  // button_text of its own. The contains test must come first, because operator[] on a const
  // object needs the key to exist.
  const std::string button_text = button.contains("button_text") ? plain(button["button_text"])
                                                                 : get(colors, g + ".colors", "button_text");
  const std::string menubar_border =
      menubar.contains("border_bottom") ? plain(menubar["border_bottom"]) : std::string("none");
  // Shortens lookups below components.widgets: a missing "hover" of "button" is reported as
  // "components.widgets.button.hover".
  const auto at = [&](const ordered_json& object, const char* name, const char* key) {
    return get(object, w + "." + name, key);
  };

  Sheet s;
  // Matches every widget, subclasses included. It has to stay first, or it would override the
  // equally specific type rules below.
  s.rule("QWidget", {{"background-color", get(main_window, mw, "widget_background")},
                     {"color", get(colors, g + ".colors", "text")},
                     {"font-family", get(fonts, g + ".fonts", "primary_family")},
                     {"font-size", get(fonts, g + ".fonts", "base_size")},
                     {"border", "none"}});
  // Selects by object name, so it applies to widgets whose objectName is exactly headerSeparator.
  s.rule("#headerSeparator", {{"background-color", get(separator, mw + ".header_separator", "background_color")},
                              {"height", get(separator, mw + ".header_separator", "height")},
                              {"border", "none"}});
  s.rule("QPushButton", {{"background-color", at(button, "button", "background")},
                         {"color", button_text},
                         {"border-radius", at(button, "button", "border_radius")},
                         {"padding", at(button, "button", "padding")},
                         {"font-weight", "500"}});
  s.rule("QPushButton:hover", {{"background-color", at(button, "button", "hover")}});
  // Follows the hover rule because a button under the mouse matches both while pressed, and the
  // later one wins.
  s.rule("QPushButton:pressed", {{"background-color", at(button, "button", "pressed")}});
  s.rule("QPushButton:disabled", {{"background-color", at(button, "button", "disabled")},
                                  {"color", at(button, "button", "disabled_text")}});
  s.rule("QLineEdit, QTextEdit, QPlainTextEdit",
         {{"background-color", at(input, "input", "background")},
          {"color", at(input, "input", "text_color")},
          {"border", at(input, "input", "border")},
          {"border-radius", "6px"},
          {"padding", "6px 10px"},
          {"selection-background-color", get(colors, g + ".colors", "selection_background")}});
  // Here the theme gives only a colour and the width and style are added, whereas "border" in the
  // rule above is a complete value.
  s.rule("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus",
         {{"border", "1px solid " + at(input, "input", "focus_border")},
          {"background-color", "rgba(255,255,255,0.04)"}});
  s.rule("QComboBox", {{"background-color", at(combobox, "combobox", "background")},
                       {"color", at(combobox, "combobox", "text_color")},
                       {"border", at(combobox, "combobox", "border")},
                       {"border-radius", "6px"},
                       {"padding", "6px 8px"}});
  s.rule("QComboBox:hover", {{"border", "1px solid " + at(combobox, "combobox", "hover_border")}});
  // Styles the popup list, which is a view of its own inside the combo box.
  s.rule("QComboBox QAbstractItemView",
         {{"background-color", at(combobox, "combobox", "dropdown_background")},
          {"color", at(combobox, "combobox", "text_color")},
          {"border", at(combobox, "combobox", "dropdown_border")},
          {"selection-background-color", at(combobox, "combobox", "selection_background")},
          {"selection-color", at(combobox, "combobox", "selection_text")}});
  s.rule("QCheckBox, QRadioButton",
         {{"color", at(checkbox, "checkbox", "text_color")}, {"spacing", "6px"}, {"padding", "4px"}});
  s.rule("QCheckBox::indicator, QRadioButton::indicator",
         {{"width", checkbox_size},
          {"height", radiobutton_size},
          {"border-radius", "3px"},
          {"border", at(checkbox, "checkbox", "border")},
          {"background", at(checkbox, "checkbox", "background")}});
  s.rule("QCheckBox::indicator:hover, QRadioButton::indicator:hover",
         {{"border", "1px solid " + at(checkbox, "checkbox", "hover_border")}});
  // Comes after the hover rule so that a checked indicator keeps its checked border under the
  // mouse.
  s.rule("QCheckBox::indicator:checked, QRadioButton::indicator:checked",
         {{"background", at(checkbox, "checkbox", "checked_background")},
          {"border", "1px solid " + at(checkbox, "checkbox", "checked_background")}});
  // Only vertical bars get rules of their own.
  s.rule("QScrollBar:vertical", {{"background", at(scrollbar, "scrollbar", "background")},
                                 {"width", at(scrollbar, "scrollbar", "width")}});
  // The minimum height keeps the handle large enough to grab when the content is very long.
  s.rule("QScrollBar::handle:vertical", {{"background", at(scrollbar, "scrollbar", "handle")},
                                         {"min-height", slider_min},
                                         {"border-radius", "4px"}});
  s.rule("QScrollBar::handle:vertical:hover", {{"background", at(scrollbar, "scrollbar", "handle_hover")}});
  s.rule("QToolTip", {{"background-color", at(tooltip, "tooltip", "background")},
                      {"color", at(tooltip, "tooltip", "text_color")},
                      {"border", at(tooltip, "tooltip", "border")},
                      {"padding", "6px 10px"},
                      {"border-radius", "6px"}});
  s.rule("QListWidget", {{"background-color", at(list, "list", "background")},
                         {"color", at(list, "list", "text_color")},
                         {"border", "1px solid " + at(groupbox, "groupbox", "border")},
                         {"border-radius", "6px"}});
  s.rule("QGroupBox", {{"color", at(groupbox, "groupbox", "text_color")},
                       {"border", at(groupbox, "groupbox", "border")},
                       {"border-radius", "8px"},
                       {"margin-top", "10px"},
                       {"padding-top", "10px"}});
  // Origin "margin" puts the title into the 10px top margin that the QGroupBox rule reserves, so
  // the two belong together.
  s.rule("QGroupBox::title", {{"color", at(groupbox, "groupbox", "title_color")},
                              {"subcontrol-origin", "margin"},
                              {"subcontrol-position", "top left"},
                              {"padding", "0 6px"},
                              {"font-weight", "600"}});
  s.rule("QMenuBar", {{"background-color", get(menubar, mw + ".menubar", "background_color")},
                      {"color", get(menubar, mw + ".menubar", "text_color")},
                      {"border-bottom", "1px solid " + menubar_border}});
  s.rule("QMenu", {{"background-color", at(menu, "menu", "background")},
                   {"color", at(menu, "menu", "text_color")},
                   {"border", "1px solid " + at(menu, "menu", "border")},
                   {"border-radius", "8px"},
                   {"padding", "6px"}});
  s.rule("QMenu::item:selected", {{"background-color", at(menu, "menu", "item_hover")}, {"color", "white"}});
  // Without the transparent background a label would paint the QWidget background over whatever
  // its parent shows.
  s.rule("QLabel", {{"color", at(label, "label", "text_color")}, {"background-color", "transparent"}});
  return s.text();
}

void ThemeManager::apply_theme(QObject* app) const {
  // Built before the null test, so an unusable theme throws even when there is no application
  // object.
  const std::string sheet = get_application_stylesheet();
  // Setting the property by name needs no more than a QObject. QApplication declares styleSheet
  // and restyles its widgets; an object without that property would merely gain a dynamic one.
  if (app) app->setProperty("styleSheet", QString::fromStdString(sheet));
}

}  // namespace quorvel
