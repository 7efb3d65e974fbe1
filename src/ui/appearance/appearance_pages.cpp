// The theme editor's pages: the category table, value paths into the working
// copy, the sections and rows made from it, the value editors and colour
// buttons, and the labels and tooltips of theme keys.

#include <QColorDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/color_utils.h"
#include "foundation/json_writer.h"
#include "foundation/number_text.h"
#include "ui/appearance/appearance_window.h"
#include "ui/appearance/property_row.h"
#include "ui/details/collapsible_section.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// Over the focus and hover borders too: the user sees it while typing.
const char* const REFUSED_BORDER = "\nQLineEdit, QLineEdit:focus, QLineEdit:hover { border: 1px solid #ef4444; }";

struct Category {
  const char* name;
  std::vector<std::pair<const char*, const char*>> paths;
};

const std::vector<Category>& categories() {
  static const std::vector<Category> table = {
      {"Global Settings", {{"global", "colors"}, {"global", "fonts"}, {"global", "metrics"}}},
      {"Main Window", {{"components", "main_window"}}},
      {"Node Graph", {{"components", "node_graph"}}},
      {"Sidebar", {{"components", "sidebar"}}},
      {"Widgets", {{"components", "widgets"}}},
      {"Panels & Dialogs", {{"components", "panels"}, {"components", "dialogs"}, {"components", "plugin_manager"}}},
      {"Execution Console", {{"components", "execution_console"}}},
  };
  return table;
}

const QHash<QString, QString>& friendly_names() {
  static const QHash<QString, QString> names = {
      {"primary_family", "Global Font Family"},
      {"base_size", "Default Font Size"},
      {"combobox_background", "Dropdown Background"},
      {"select_color", "Selection Highlight"},
      {"compile_success_color", "Compile Success"},
      {"compile_error_color", "Compile Error"},
      {"execute_run_color", "Play Button"},
      {"execute_stop_color", "Stop Button"},
      {"text_color", "Text Color"},
      {"background_color", "Background"},
      {"hover_background_color", "Hover Background"},
      {"border_color", "Border Color"},
      {"border_radius", "Corner Radius"},
      {"window_text", "Window Text"},
  };
  return names;
}

const QHash<QString, QString>& tooltips() {
  static const QHash<QString, QString> texts = {
      {"primary_family", "The main font family used throughout the application (e.g. Arial, Inter, Helvetica)."},
      {"base_size", "The default font size used for most text."},
      {"title_size", "The font size used for main headers and window titles."},
      {"header_size", "The font size used for section headers."},
      {"small_size", "The font size used for small text, like hints or list item summaries."},
      {"button_margin", "The space inside buttons around the text or icon."},
      {"scrollbar_extent", "The thickness of the application scrollbars."},
      {"shadow_blur", "How dispersed the drop shadow appears behind elements."},
      {"shadow_color", "The color and transparency of the drop shadow."},
      {"border_width", "The thickness of the border around this element."},
      {"compile_success_color", "The color indicating a successful script compile."},
      {"execute_run_color", "The color of the play/run button."},
      {"execute_stop_color", "The color of the stop/halt button."},
      {"select_color", "The color used to highlight a selected item."},
      {"hover_background_color", "The background color when hovering the mouse over this item."},
      {"title_padding", "The space around the title text."},
      {"combobox_background", "The background color for dropdown menus."},
      {"window_text", "The default text color for windows and panels."},
  };
  return texts;
}

bool is_cased(QChar ch) { return ch.isUpper() || ch.isLower() || ch.isTitleCase(); }

// JSON truth of a category's value: absent, false, 0, "", {} and [] are
// empty.
bool has_content(const ordered_json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0.0;
  if (value->is_string() || value->is_array() || value->is_object()) return !value->empty();
  return true;
}

ValuePath extended(const ValuePath& path, PathElement element) {
  ValuePath out = path;
  out.push_back(std::move(element));
  return out;
}

// The colour a text stands for; unreadable texts count as opaque black.
QColor readable_color(const QString& text) {
  QColor colour;
  try {
    colour = ColorUtils::parse_color(text);
  } catch (const std::exception&) {
    // An rgba() alpha of points and digits that is no number.
  }
  return colour.isValid() ? colour : QColor(0, 0, 0);
}

QString color_string(const QColor& colour) {
  if (colour.alpha() == 255) return colour.name();
  return QString("rgba(%1, %2, %3, %4)")
      .arg(colour.red())
      .arg(colour.green())
      .arg(colour.blue())
      .arg(QString::number(colour.alpha() / 255.0, 'f', 2));
}

// Shows whether a number field's text stands for a number the theme can
// hold; the field's own style and tooltip come back when it does.
void mark_refused(QLineEdit* field, bool refused, const QString& tip) {
  const bool was = field->property("refused").toBool();
  if (refused && !was) {
    field->setProperty("plain_style", field->styleSheet());
    field->setProperty("plain_tip", field->toolTip());
    field->setStyleSheet(field->styleSheet() + REFUSED_BORDER);
  } else if (!refused && was) {
    field->setStyleSheet(field->property("plain_style").toString());
  }
  if (refused)
    field->setToolTip(tip);
  else if (was)
    field->setToolTip(field->property("plain_tip").toString());
  field->setProperty("refused", refused);
}

}  // namespace

QString theme_title_case(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool after_cased = false;
  for (QChar ch : text) {
    const bool cased = is_cased(ch);
    out += cased ? (after_cased ? ch.toLower() : ch.toUpper()) : ch;
    after_cased = cased;
  }
  return out;
}

// ---- numbers ----------------------------------------------------------------------------

std::optional<ordered_json> theme_number_from_text(const QString& text) {
  static const QRegularExpression numeral(
      R"(^[+-]?(?:\d(?:_?\d)*(?:\.(?:\d(?:_?\d)*)?)?|\.\d(?:_?\d)*)(?:[eE][+-]?\d(?:_?\d)*)?$)");
  const QString trimmed = text.trimmed();
  if (!numeral.match(trimmed).hasMatch()) return std::nullopt;
  const std::string digits = QString(trimmed).remove('_').toStdString();
  // Read the same whatever the user's locale is.
  const std::optional<double> read = read_decimal(digits);
  // Too large for a double ("1e999" reads as infinity): a theme document
  // cannot hold it.
  if (!read || !std::isfinite(*read)) return std::nullopt;
  const double value = *read;
  if (trimmed.contains('.')) return ordered_json(value);
  if (value == std::trunc(value)) {
    // Whole values the document can hold as integers; larger ones stay
    // floating-point.
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
      return ordered_json(static_cast<std::int64_t>(value));
    if (value >= 0 && value < 18446744073709551616.0) return ordered_json(static_cast<std::uint64_t>(value));
  }
  return ordered_json(value);
}

std::optional<ordered_json> theme_switch_from_text(const QString& text) {
  const QString word = text.trimmed().toLower();
  if (word == "true" || word == "false") return ordered_json(word == "true");
  return std::nullopt;
}

QString theme_number_text(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_float()) return QString::fromStdString(python_float_repr(value.get<double>()));
  return QString::fromStdString(value.dump());
}

// ---- colour buttons ---------------------------------------------------------------------

ColorButton::ColorButton(QString color, ValuePath path) : path_(std::move(path)), color_(std::move(color)) {
  setMinimumHeight(28);
  setMaximumWidth(100);
  setText("");
  setCursor(Qt::PointingHandCursor);
  setContextMenuPolicy(Qt::CustomContextMenu);
  update_color(color_);
}

void ColorButton::update_color(const QString& color_string) {
  static const QString default_border_color = "rgba(255, 255, 255, 0.2)";
  constexpr int border_width = 1;
  const QColor parsed = readable_color(color_string);
  const QString border = parsed.alpha() == 0 ? default_border_color : "rgba(255, 255, 255, 0.1)";
  setStyleSheet(QString("QPushButton { background-color: %1; border: %2px solid %3; border-radius: 6px; }\n"
                        "QPushButton:hover { border: %2px solid rgba(255, 255, 255, 0.5); }")
                    .arg(color_string)
                    .arg(border_width)
                    .arg(border));
}

// ---- value paths ------------------------------------------------------------------------

const ordered_json* AppearanceWindow::_get_value_from_path(const ordered_json& data, const ValuePath& path) {
  const ordered_json* current = &data;
  for (const PathElement& element : path) {
    if (const auto* key = std::get_if<std::string>(&element)) {
      if (!current->is_object()) return nullptr;
      auto it = current->find(*key);
      if (it == current->end()) return nullptr;
      current = &*it;
    } else {
      const std::int64_t position = std::get<std::int64_t>(element);
      if (!current->is_array() || position < 0 || static_cast<std::uint64_t>(position) >= current->size())
        return nullptr;
      current = &(*current)[static_cast<size_t>(position)];
    }
  }
  return current;
}

void AppearanceWindow::update_theme_value(const ValuePath& path, ordered_json value) {
  if (path.empty()) return;
  ordered_json* current = &theme_data_;
  auto empty_container = [](const PathElement& next) {
    return std::holds_alternative<std::int64_t>(next) ? ordered_json::array() : ordered_json::object();
  };
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const PathElement& next = path[i + 1];
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      // Only after the working copy was replaced under rows made for another
      // document can a key meet something that is no object: the value is
      // then not written.
      if (!current->is_object()) return;
      ordered_json& member = (*current)[*key];
      if (!member.is_object() && !member.is_array()) member = empty_container(next);
      current = &member;
    } else {
      const std::int64_t position = std::get<std::int64_t>(path[i]);
      if (!current->is_array() || position < 0) return;
      while (current->size() <= static_cast<std::uint64_t>(position)) current->push_back(empty_container(next));
      current = &(*current)[static_cast<size_t>(position)];
    }
  }
  if (const auto* key = std::get_if<std::string>(&path.back())) {
    if (current->is_object()) (*current)[*key] = std::move(value);
    return;
  }
  const std::int64_t position = std::get<std::int64_t>(path.back());
  if (!current->is_array() || position < 0) return;
  while (current->size() <= static_cast<std::uint64_t>(position)) current->push_back(nullptr);
  (*current)[static_cast<size_t>(position)] = std::move(value);
}

// ---- labels -------------------------------------------------------------------------------

QString AppearanceWindow::format_section_title(const QString& name) {
  auto it = friendly_names().find(name.toLower());
  if (it != friendly_names().end()) return *it;
  return theme_title_case(QString(name).replace('_', ' '));
}

QString AppearanceWindow::get_tooltip_for_key(const QString& key) { return tooltips().value(key.toLower()); }

// A colour is what the colour reader reads: the swatch, the start-up check
// and every painter agree on it.
bool AppearanceWindow::is_color_string(const ordered_json& value) { return ColorUtils::is_color(value); }

// ---- editors ------------------------------------------------------------------------------

QWidget* AppearanceWindow::create_editor_widget(const QString& key, const ordered_json& value, const ValuePath& path) {
  const QString tooltip = get_tooltip_for_key(key);
  QWidget* editor = nullptr;
  ValueEditor::Kind kind{};
  if (is_color_string(value)) {
    editor = create_color_button(QString::fromStdString(value.get<std::string>()), path);
    kind = ValueEditor::Kind::color;
  } else if (value.is_string()) {
    auto* field = new QLineEdit(QString::fromStdString(value.get<std::string>()));
    connect(field, &QLineEdit::textChanged, this,
            [this, path](const QString& text) { update_theme_value(path, text.toStdString()); });
    editor = field;
    kind = ValueEditor::Kind::text;
  } else if (value.is_number() || value.is_boolean()) {
    editor = create_number_editor(value, path);
    kind = ValueEditor::Kind::number;
  } else {
    return nullptr;
  }
  editors_.push_back({kind, path, editor});
  return new PropertyRow(format_section_title(key), editor, &details_panel_styles_, nullptr, tooltip);
}

QWidget* AppearanceWindow::create_number_editor(const ordered_json& value, const ValuePath& path) {
  auto* field = new QLineEdit(theme_number_text(value));
  const auto read = value.is_boolean() ? &theme_switch_from_text : &theme_number_from_text;
  const QString refusal = value.is_boolean() ? "Not True or False" : "Not a finite number";
  connect(field, &QLineEdit::textChanged, this, [this, path, field, read, refusal](const QString& text) {
    if (auto taken = read(text)) {
      update_theme_value(path, std::move(*taken));
      mark_refused(field, false, {});
      return;
    }
    // Not finite, or no number: a theme file holding it could not be read
    // back, so the working copy keeps its value.
    const ordered_json* kept = _get_value_from_path(theme_data_, path);
    mark_refused(field, true, refusal + ": the theme keeps " + (kept ? theme_number_text(*kept) : QString("its value")));
  });
  return field;
}

ColorButton* AppearanceWindow::create_color_button(const QString& color_value, const ValuePath& path) {
  auto* btn = new ColorButton(color_value, path);
  connect(btn, &QPushButton::clicked, this, [this, btn, path] { pick_color(btn, path); });
  connect(btn, &QWidget::customContextMenuRequested, this,
          [this, btn, path](const QPoint& pos) { show_color_menu(btn, path, pos); });
  return btn;
}

void AppearanceWindow::pick_color(ColorButton* btn, const ValuePath& path) {
  const QColor chosen = QColorDialog::getColor(readable_color(btn->color()), this, "Pick a color",
                                               QColorDialog::ShowAlphaChannel);
  if (!chosen.isValid()) return;
  const QString text = color_string(chosen);
  btn->set_color(text);
  btn->update_color(text);
  update_theme_value(path, text.toStdString());
}

void AppearanceWindow::set_transparent(ColorButton* btn, const ValuePath& path) {
  btn->set_color("transparent");
  btn->update_color("transparent");
  update_theme_value(path, "transparent");
}

void AppearanceWindow::show_color_menu(ColorButton* btn, const ValuePath& path, const QPoint& pos) {
  QMenu menu(btn);
  QAction* transparent = menu.addAction("Set Transparent");
  if (menu.exec(btn->mapToGlobal(pos)) == transparent) set_transparent(btn, path);
}

QWidget* AppearanceWindow::find_editor(const ValuePath& path) const {
  for (const ValueEditor& editor : editors_)
    if (editor.path == path) return editor.widget;
  return nullptr;
}

QStringList AppearanceWindow::refused_fields() const {
  QStringList names;
  for (const ValueEditor& editor : editors_) {
    if (!editor.widget || !editor.widget->property("refused").toBool()) continue;
    QStringList steps;
    for (const PathElement& element : editor.path)
      steps << (std::holds_alternative<std::string>(element)
                    ? format_section_title(QString::fromStdString(std::get<std::string>(element)))
                    : "[" + QString::number(std::get<std::int64_t>(element)) + "]");
    names << steps.join(" > ");
  }
  return names;
}

void AppearanceWindow::show_working_copy() {
  for (const ValueEditor& editor : editors_) {
    if (!editor.widget) continue;
    const ordered_json* value = _get_value_from_path(theme_data_, editor.path);
    if (!value || value->is_null()) continue;
    switch (editor.kind) {
      case ValueEditor::Kind::color:
        if (value->is_string()) {
          auto* btn = static_cast<ColorButton*>(editor.widget.data());
          btn->set_color(QString::fromStdString(value->get<std::string>()));
          btn->update_color(btn->color());
        }
        break;
      case ValueEditor::Kind::number:
        if (value->is_number() || value->is_boolean()) {
          auto* field = static_cast<QLineEdit*>(editor.widget.data());
          const QSignalBlocker quiet(field);
          field->setText(theme_number_text(*value));
          mark_refused(field, false, {});
        }
        break;
      case ValueEditor::Kind::text:
        if (value->is_string()) {
          auto* field = static_cast<QLineEdit*>(editor.widget.data());
          const QSignalBlocker quiet(field);
          field->setText(QString::fromStdString(value->get<std::string>()));
        }
        break;
    }
  }
}

// ---- sections and pages ---------------------------------------------------------------

void AppearanceWindow::populate_section_content(ModernCollapsibleSection* section, const ordered_json& data,
                                                const ValuePath& path) {
  if (!data.is_object()) return;
  for (auto it = data.begin(); it != data.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    const ordered_json& value = it.value();
    if (value.is_object()) {
      auto* nested = new ModernCollapsibleSection(format_section_title(key));
      populate_section_content(nested, value, extended(path, it.key()));
      section->add_widget(nested);
    } else if (value.is_array()) {
      auto* array_section = new ModernCollapsibleSection(format_section_title(key) + " (Array)");
      for (size_t i = 0; i < value.size(); ++i) {
        const ValuePath current_path = extended(extended(path, it.key()), static_cast<std::int64_t>(i));
        const ordered_json& element = value[i];
        const QString item_title = "Item " + QString::number(i);
        if (element.is_object()) {
          auto* item_section = new ModernCollapsibleSection(item_title);
          populate_section_content(item_section, element, current_path);
          array_section->add_widget(item_section);
        } else if (element.is_array()) {
          auto* item_section = new ModernCollapsibleSection(item_title);
          for (size_t j = 0; j < element.size(); ++j) {
            // Deeper containers get no row.
            if (QWidget* row = create_editor_widget("[" + QString::number(j) + "]", element[j],
                                                    extended(current_path, static_cast<std::int64_t>(j))))
              item_section->add_widget(row);
          }
          array_section->add_widget(item_section);
        } else if (QWidget* row = create_editor_widget("[" + QString::number(i) + "]", element, current_path)) {
          array_section->add_widget(row);
        }
      }
      section->add_widget(array_section);
    } else if (QWidget* row = create_editor_widget(key, value, extended(path, it.key()))) {
      section->add_widget(row);
    }
  }
}

void AppearanceWindow::populate_sections() {
  for (const Category& category : categories()) {
    sidebar_list_->addItem(category.name);
    auto* page_widget = new QWidget();
    auto* page_layout = new QVBoxLayout(page_widget);
    page_layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(get_scroll_styles());
    auto* content_widget = new QWidget();
    auto* content_layout = new QVBoxLayout(content_widget);
    content_layout->setContentsMargins(20, 20, 20, 20);
    content_layout->setSpacing(15);
    content_layout->setAlignment(Qt::AlignTop);
    for (const auto& [first, second] : category.paths) {
      const ValuePath path{std::string(first), std::string(second)};
      const ordered_json* value = _get_value_from_path(theme_data_, path);
      if (!has_content(value)) continue;
      auto* section =
          new ModernCollapsibleSection(format_section_title(first) + " > " + format_section_title(second));
      if (value->is_object()) {
        populate_section_content(section, *value, path);
      } else {
        // A plain value or an array where an object was expected: shown as
        // the one member of its parent.
        ordered_json parent = ordered_json::object();
        parent[second] = *value;
        populate_section_content(section, parent, ValuePath{std::string(first)});
      }
      content_layout->addWidget(section);
    }
    scroll->setWidget(content_widget);
    page_layout->addWidget(scroll);
    stacked_widget_->addWidget(page_widget);
  }

  sidebar_list_->addItem("Saved Themes");
  auto* themes_page = new QWidget();
  auto* themes_layout = new QVBoxLayout(themes_page);
  themes_layout->setContentsMargins(20, 20, 20, 20);
  themes_layout->setSpacing(15);
  auto* themes_header = new QHBoxLayout();
  import_btn_ = new QPushButton("Import Theme");
  export_btn_ = new QPushButton("Export Current Theme");
  theme_search_ = new QLineEdit();
  theme_search_->setPlaceholderText("Search saved themes...");
  themes_header->addWidget(import_btn_);
  themes_header->addWidget(export_btn_);
  themes_header->addStretch();
  themes_header->addWidget(theme_search_);
  themes_layout->addLayout(themes_header);
  themes_list_ = new QListWidget();
  themes_layout->addWidget(themes_list_);
  stacked_widget_->addWidget(themes_page);

  connect(import_btn_, &QPushButton::clicked, this, &AppearanceWindow::import_theme);
  connect(export_btn_, &QPushButton::clicked, this, &AppearanceWindow::export_theme);
  connect(theme_search_, &QLineEdit::textChanged, this, &AppearanceWindow::filter_theme_list);
  connect(themes_list_, &QListWidget::itemDoubleClicked, this, &AppearanceWindow::apply_selected_theme);
  if (sidebar_list_->count() > 0) sidebar_list_->setCurrentRow(0);
}

}  // namespace quorvel::ui
