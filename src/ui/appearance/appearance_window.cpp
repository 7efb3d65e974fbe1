// The theme editor's frame: construction, the working copy and its snapshot,
// the dialog's own style, header and property search, footer, Apply, Cancel,
// the feedback on a button and dragging. The pages and editors are in
// appearance_pages.cpp, the saved themes in appearance_themes.cpp.

#include "ui/appearance/appearance_window.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cctype>
#include <functional>
#include <iostream>

#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "ui/appearance/property_row.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/theme_values.h"
#include "ui/details/collapsible_section.h"
#include "ui/painters/painter_theme.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

constexpr int kFeedbackMs = 2000;

// The object member `key` of `owner`, or an empty object.
const ordered_json& object_member(const ordered_json& owner, const char* key) { return theme::section(owner, {key}); }

// A member as style-sheet text, or `fallback` when it is absent.
QString text_or(const ordered_json& owner, const char* key, const QString& fallback) {
  if (!owner.is_object()) return fallback;
  auto it = owner.find(key);
  return it != owner.end() && !it->is_null() ? theme::style_text(*it) : fallback;
}

// A member as a whole number of pixels, or `fallback` when it is absent or
// no number.
int int_or(const ordered_json& owner, const char* key, int fallback) {
  if (!owner.is_object()) return fallback;
  auto it = owner.find(key);
  return it == owner.end() ? fallback : theme::whole_pixels(*it).value_or(fallback);
}

// A line of 1 pixel in the colour of a "1px solid <colour>" border text (a
// text that holds no border is taken as the colour).
QFrame* border_line(const QString& border) {
  auto* line = new QFrame();
  line->setFixedHeight(1);
  const auto parsed = painters::ThemeBorder::parse(border.toStdString());
  line->setStyleSheet("background-color: " + (parsed ? QString::fromStdString(parsed->color) : border) + ";");
  return line;
}

// The shadow's colour, read as the rest of the theme's colours are (an
// rgba() text included); an unreadable text gives a half-transparent black.
QColor shadow_color(const QString& text) {
  QColor colour;
  try {
    colour = ColorUtils::parse_color(text);
  } catch (const std::exception&) {
  }
  return colour.isValid() ? colour : QColor(0, 0, 0, 128);
}

// The property row's values where the theme names none: the theme's own
// input fields, so a row looks like the rest of the application.
ordered_json derived_row_styles(const ordered_json& theme) {
  ordered_json row = PropertyRow::default_styles();
  const ordered_json& components = theme::section(theme, {"components"});
  const ordered_json& input = theme::section(components, {"widgets", "input"});
  auto take = [&](const char* into, const char* from) {
    auto it = input.find(from);
    if (it != input.end() && it->is_string()) row[into] = *it;
  };
  take("input_field_background", "background");
  take("input_field_border", "border");
  take("input_field_hover_border", "border");
  take("input_field_color", "text_color");
  auto focus = input.find("focus_border");
  if (focus != input.end() && focus->is_string()) {
    const std::string colour = focus->get<std::string>();
    // A bare colour names only the colour of the focus border.
    const bool is_border = !colour.empty() && std::isdigit(static_cast<unsigned char>(colour[0]));
    row["input_field_focus_border"] = is_border ? colour : "1px solid " + colour;
  }
  const ordered_json& simple =
      theme::section(components, {"panels", "details", "simple_property"});
  if (auto it = simple.find("label_color"); it != simple.end() && it->is_string()) row["label_color"] = *it;
  return row;
}

}  // namespace

// ---- construction --------------------------------------------------------------------

AppearanceWindow::AppearanceWindow(QWidget* parent, DataDocument theme) : QDialog(parent) {
  setWindowTitle("Theme Editor");
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  setAttribute(Qt::WA_TranslucentBackground);
  resize(900, 700);
  setModal(true);

  // A copy: the snapshot must not follow whoever edits the cached document.
  original_theme_ = theme ? *theme : *DataManager::get_data(data_keys::THEME);
  theme_data_ = original_theme_;
  app_config_ = theme::section(theme_data_, {"components", "dialogs", "appearance"});
  details_panel_styles_ = theme::section(theme_data_, {"components", "panels", "details"});
  // The dialog's own row style replaces the panel's whole; keys that neither
  // names come from the theme's input fields.
  ordered_json row = derived_row_styles(theme_data_);
  const ordered_json& own_row = app_config_.contains("property_row")
                                    ? object_member(app_config_, "property_row")
                                    : object_member(details_panel_styles_, "property_row");
  for (auto it = own_row.begin(); it != own_row.end(); ++it) row[it.key()] = it.value();
  details_panel_styles_["property_row"] = std::move(row);

  setup_ui();
  apply_theme();
}

const ordered_json& AppearanceWindow::style_object(const char* name) const { return object_member(app_config_, name); }

void AppearanceWindow::setup_ui() {
  auto* main_layout = new QVBoxLayout(this);
  main_layout->setContentsMargins(10, 10, 10, 10);

  container_ = new QFrame();
  container_->setObjectName("container");
  const ordered_json& main_widget = style_object("main_widget");
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(int_or(main_widget, "shadow_blur", 20));
  shadow->setOffset(0, 0);
  // The theme's rgba() texts are read as the rest of the theme reads them.
  shadow->setColor(shadow_color(text_or(main_widget, "shadow_color", "rgba(0, 0, 0, 0.5)")));
  container_->setGraphicsEffect(shadow);

  auto* container_layout = new QVBoxLayout(container_);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);
  create_header(container_layout);

  middle_widget_ = new QWidget();
  middle_layout_ = new QHBoxLayout(middle_widget_);
  middle_layout_->setContentsMargins(0, 0, 0, 0);
  middle_layout_->setSpacing(0);
  sidebar_list_ = new QListWidget();
  sidebar_list_->setFixedWidth(200);
  apply_sidebar_styles();
  middle_layout_->addWidget(sidebar_list_);
  auto* sep = new QFrame();
  sep->setFixedWidth(1);
  sep->setStyleSheet("background-color: rgba(255, 255, 255, 0.05);");
  middle_layout_->addWidget(sep);
  stacked_widget_ = new QStackedWidget();
  connect(sidebar_list_, &QListWidget::currentRowChanged, stacked_widget_, &QStackedWidget::setCurrentIndex);
  middle_layout_->addWidget(stacked_widget_);
  container_layout->addWidget(middle_widget_, 1);

  populate_sections();
  create_footer(container_layout);
  main_layout->addWidget(container_);
  refresh_theme_list();
}

void AppearanceWindow::apply_sidebar_styles() {
  sidebar_list_->setStyleSheet(
      "QListWidget { background-color: transparent; border: none; outline: none; padding: 10px 0px; }\n"
      "QListWidget::item { color: #a1a1aa; padding: 12px 20px; border-radius: 0px; font-size: 14px; "
      "font-family: Inter, sans-serif; }\n"
      "QListWidget::item:hover { background-color: rgba(255, 255, 255, 0.03); }\n"
      "QListWidget::item:selected { background-color: rgba(34, 211, 238, 0.1); color: #22d3ee; "
      "border-right: 3px solid #22d3ee; font-weight: 600; }");
}

QString AppearanceWindow::get_scroll_styles() const {
  const ordered_json& scroll = style_object("scroll_area");
  return QString("QScrollArea { background-color: %1; border: %2; }")
      .arg(text_or(scroll, "background_color", "transparent"), text_or(scroll, "border", "none"));
}

void AppearanceWindow::apply_theme() {
  const ordered_json& main_widget = style_object("main_widget");
  setStyleSheet(QString("QDialog { background-color: transparent; }\n"
                        "QFrame#container { background-color: %1; border: %2; border-radius: %3; }")
                    .arg(text_or(main_widget, "background_color", "#18181b"),
                         text_or(main_widget, "border", "1px solid rgba(255, 255, 255, 0.1)"),
                         text_or(main_widget, "border_radius", "16px")));
}

// ---- header and property search --------------------------------------------------

void AppearanceWindow::create_header(QVBoxLayout* parent_layout) {
  const ordered_json& header_styles = style_object("header");
  const ordered_json& search_styles = style_object("search_bar");

  auto* header_widget = new QWidget();
  header_widget->setFixedHeight(int_or(header_styles, "fixed_height", 50));
  auto* header_layout = new QHBoxLayout(header_widget);
  header_layout->setContentsMargins(20, 0, 15, 0);
  header_layout->setSpacing(15);

  auto* title_label = new QLabel("Theme Editor");
  title_label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; font-weight: %3; background: transparent; }")
                                 .arg(text_or(header_styles, "title_color", "#e0e0e0"),
                                      text_or(header_styles, "title_font_size", "16px"),
                                      text_or(header_styles, "title_font_weight", "bold")));
  header_layout->addWidget(title_label);
  header_layout->addStretch();

  search_bar_ = new QLineEdit();
  search_bar_->setPlaceholderText("Search settings...");
  search_bar_->setFixedWidth(250);
  search_bar_->setStyleSheet(
      QString("QLineEdit { background-color: %1; border: %2; border-radius: %3; color: %4; padding: 6px 12px; "
              "font-size: 13px; }\nQLineEdit:focus { border: %5; }")
          .arg(text_or(search_styles, "background_color", "rgba(0, 0, 0, 0.2)"),
               text_or(search_styles, "border", "1px solid rgba(255, 255, 255, 0.1)"),
               text_or(search_styles, "border_radius", "6px"), text_or(search_styles, "text_color", "#e0e0e0"),
               text_or(search_styles, "focus_border", "1px solid #22d3ee")));
  connect(search_bar_, &QLineEdit::textChanged, this, &AppearanceWindow::filter_properties);
  header_layout->addWidget(search_bar_);

  close_btn_ = new QPushButton();
  close_btn_->setFixedSize(30, 30);
  close_btn_->setIcon(QIcon(QString::fromStdString((constants().IMG_PATH / "close.svg").string())));
  close_btn_->setIconSize(QSize(12, 12));
  close_btn_->setCursor(Qt::PointingHandCursor);
  close_btn_->setStyleSheet(
      "QPushButton { background-color: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, 255, 0.1); "
      "border-radius: 15px; }\n"
      "QPushButton:hover { background-color: rgba(239, 68, 68, 0.2); border: 1px solid #ef4444; }");
  connect(close_btn_, &QPushButton::clicked, this, &QDialog::reject);
  header_layout->addWidget(close_btn_);
  parent_layout->addWidget(header_widget);

  const QString border_bottom = text_or(header_styles, "border_bottom", "");
  if (!border_bottom.isEmpty()) parent_layout->addWidget(border_line(border_bottom));
}

void AppearanceWindow::filter_properties(const QString& text) {
  const QString search_text = text.toLower();
  // Whether `widget` ends up shown; a section is decided after its content.
  std::function<bool(QWidget*, bool)> filter_widget = [&](QWidget* widget, bool parent_matches) -> bool {
    if (auto* section = qobject_cast<ModernCollapsibleSection*>(widget)) {
      const bool title_match = section->title().toLower().contains(search_text);
      const bool should_show_children = parent_matches || title_match;
      bool has_visible_children = false;
      QVBoxLayout* content = section->content_layout();
      for (int i = 0; i < content->count(); ++i)
        if (QWidget* child = content->itemAt(i)->widget())
          if (filter_widget(child, should_show_children)) has_visible_children = true;
      const bool is_visible = should_show_children || has_visible_children;
      section->setVisible(is_visible);
      if (is_visible && !search_text.isEmpty() && section->is_collapsed()) section->toggle_collapsed(false);
      return is_visible;
    }
    if (auto* row = qobject_cast<PropertyRow*>(widget)) {
      bool matches = parent_matches;
      if (!matches && row->layout() && row->layout()->count() > 0)
        if (auto* label = qobject_cast<QLabel*>(row->layout()->itemAt(0)->widget()))
          matches = label->text().toLower().contains(search_text);
      row->setVisible(matches);
      return matches;
    }
    return false;
  };
  for (int index = 0; index < stacked_widget_->count(); ++index) {
    auto* scroll = stacked_widget_->widget(index)->findChild<QScrollArea*>();
    if (!scroll || !scroll->widget() || !scroll->widget()->layout()) continue;
    QLayout* content = scroll->widget()->layout();
    for (int i = 0; i < content->count(); ++i)
      if (QWidget* child = content->itemAt(i)->widget()) filter_widget(child, false);
  }
}

// ---- footer, Apply, Cancel ------------------------------------------------------------

void AppearanceWindow::create_footer(QVBoxLayout* parent_layout) {
  const ordered_json& footer = style_object("footer");
  const ordered_json& buttons = style_object("buttons");
  const QString border_top = text_or(footer, "border_top", "");
  if (!border_top.isEmpty()) parent_layout->addWidget(border_line(border_top));

  auto* footer_widget = new QWidget();
  footer_widget->setFixedHeight(int_or(footer, "fixed_height", 60));
  auto* footer_layout = new QHBoxLayout(footer_widget);
  footer_layout->setContentsMargins(20, 0, 20, 0);
  footer_layout->setSpacing(15);
  footer_layout->addStretch();

  cancel_btn_ = new QPushButton("Cancel");
  apply_btn_ = new QPushButton("Apply");
  for (auto [button, name] : {std::pair{cancel_btn_, "cancel"}, std::pair{apply_btn_, "apply"}}) {
    // A button's own object first, then the values the theme gives both.
    const ordered_json& own = object_member(buttons, name);
    auto value = [&](const char* key, const char* fallback) {
      return text_or(own, key, text_or(buttons, key, fallback));
    };
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3; "
                                  "padding: %4; font-size: 13px; font-weight: %5; }\n"
                                  "QPushButton:hover { background-color: %6; }")
                              .arg(value("background_color", "#333"), value("text_color", "#fff"),
                                   value("border_radius", "8px"), value("padding", "8px 24px"),
                                   value("font_weight", "600"), value("hover_background_color", "#444")));
  }
  connect(cancel_btn_, &QPushButton::clicked, this, &AppearanceWindow::_revert_and_reject);
  connect(apply_btn_, &QPushButton::clicked, this, [this] { save_theme(); });
  footer_layout->addWidget(cancel_btn_);
  footer_layout->addWidget(apply_btn_);
  parent_layout->addWidget(footer_widget);
}

bool AppearanceWindow::save_theme() {
  // A field that still shows a text the theme did not take would be applied
  // with its old value behind the user's back.
  if (const QStringList refused = refused_fields(); !refused.isEmpty()) {
    CustomMessageBox::warning(this, "Not Applied",
                              "These fields hold values the theme cannot take:\n" + refused.join("\n") +
                                  "\n\nCorrect them, then apply again.");
    return false;
  }
  // Checked before anything is written, so the application never takes a
  // theme some of its windows could not be restyled from.
  if (refuse_unusable_theme(theme_data_)) return false;
  std::string error;
  ordered_json document = theme_data_;
  if (!write_theme(document, &error)) {
    const QString message = "The theme could not be saved: " + QString::fromStdString(error);
    std::cout << message.toStdString() << std::endl;
    CustomMessageBox::critical(this, "Error", message);
    return false;
  }
  theme_data_ = std::move(document);
  original_theme_ = theme_data_;
  std::cout << "Theme applied successfully!" << std::endl;
  show_save_feedback(apply_btn_, "Applied!");
  return true;
}

void AppearanceWindow::_revert_and_reject() {
  // The whole working copy goes back, not only the colours: an edit left in
  // it would be written by the next Apply although it was cancelled.
  theme_data_ = original_theme_;
  show_working_copy();
  std::cout << "Changes reverted and dialog rejected." << std::endl;
  reject();
}

std::vector<ColorButton*> AppearanceWindow::find_color_buttons() const {
  const QList<ColorButton*> found = findChildren<ColorButton*>();
  return {found.begin(), found.end()};
}

void AppearanceWindow::show_save_feedback(QPushButton* btn, const QString& text) {
  Feedback& feedback = feedback_[btn];
  if (!feedback.timer) {
    feedback.timer = new QTimer(btn);
    feedback.timer->setSingleShot(true);
    connect(feedback.timer, &QTimer::timeout, btn, [this, btn] {
      const Feedback& state = feedback_[btn];
      btn->setText(state.text);
      btn->setStyleSheet(state.style);
    });
  }
  // A feedback still showing keeps what the button looked like before it.
  if (!feedback.timer->isActive()) {
    feedback.text = btn->text();
    feedback.style = btn->styleSheet();
  }
  btn->setText(QString::fromUtf8("\u2713 ") + text);
  btn->setStyleSheet(QString(feedback.style)
                         .replace("#22d3ee", "#22c55e")
                         .replace("rgba(34, 211, 238, 1.0)", "rgba(34, 197, 94, 1.0)"));
  feedback.timer->start(kFeedbackMs);
}

// ---- dragging the frameless window ----------------------------------------------

void AppearanceWindow::mousePressEvent(QMouseEvent* event) { drag_.press(*this, event); }

void AppearanceWindow::mouseMoveEvent(QMouseEvent* event) { drag_.move(*this, event); }

void AppearanceWindow::mouseReleaseEvent(QMouseEvent*) { drag_.release(); }

}  // namespace quorvel::ui
