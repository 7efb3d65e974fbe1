#include "ui/palette/variable_menu.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>

#include "foundation/data_manager.h"
#include "foundation/json_writer.h"  // python_float_repr
#include "foundation/python_repr.h"
#include "ui/common/screen_fit.h"
#include "ui/common/theme_values.h"
#include "ui/palette/node_menu.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

const ordered_json& sub_section(const ordered_json& menu) {
  static const ordered_json empty = ordered_json::object();
  auto it = menu.find("list_widget");
  return it != menu.end() && it->is_object() ? *it : empty;
}

const ordered_json& setting(const ordered_json& section, const char* key, const ordered_json& fallback) {
  auto it = section.find(key);
  return it != section.end() ? *it : fallback;
}

int whole(const ordered_json& section, const char* key, int fallback) {
  return theme::whole_pixels(theme::find_member(section, {key})).value_or(fallback);
}

// Numbers in plain decimal text, colours exactly as the theme stores them.
QString text_of(const ordered_json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_float()) return QString::fromStdString(python_float_repr(value.get<double>()));
  if (value.is_number()) return QString::fromStdString(value.dump());
  return QString::fromStdString(python_repr(value));
}

QString font_family_text(const ordered_json& families) {
  QStringList quoted;
  if (families.is_array()) {
    for (const auto& name : families) quoted << "\"" + text_of(name) + "\"";
  } else {
    quoted << "\"" + text_of(families) + "\"";
  }
  return quoted.join(", ");
}

const char* const OPTIONS[] = {"get", "set"};

}  // namespace

// The palette's own record: both menus take the theme's menu look.
ordered_json VariableMenu::menu_json() { return SearchableNodeMenu::menu_json(); }

QString VariableMenu::style_sheet_for(const ordered_json& menu, const QString& menu_selector) {
  const ordered_json& list = sub_section(menu);
  auto get = [](const ordered_json& section, const char* key, const ordered_json& fallback) {
    return text_of(setting(section, key, fallback));
  };
  const QString family = font_family_text(setting(menu, "font_family", ordered_json::array({"Arial"})));
  const QString selected = "QListWidget#option_list_widget::item:selected, QListWidget#option_list_widget::item:hover";
  return menu_selector + " {\n"
         "    background-color: " + get(menu, "background_color", "#1E1E1E") + ";\n"
         "    border: 1px solid " + get(menu, "border_color", "#3C3C3C") + ";\n"
         "    border-radius: " + get(menu, "border_radius", 8) + "px;\n"
         "}\n"
         "QListWidget#option_list_widget {\n"
         "    background-color: transparent;\n"
         "    border: none;\n"
         "    outline: none;\n"
         "    font-size: " + get(list, "item_font_size", 13) + "px;\n"
         "    font-family: " + family + ";\n"
         "}\n"
         "QListWidget#option_list_widget::item {\n"
         "    padding: " + get(list, "item_padding_v", 6) + "px " + get(list, "item_padding_h", 10) + "px;\n"
         "    color: " + get(list, "item_text_color", "#D4D4D4") + ";\n"
         "    border-radius: " + get(list, "item_border_radius", 4) + "px;\n"
         "}\n" +
         selected + " {\n"
         "    background-color: " + get(list, "item_selected_background_color", "#007ACC") + ";\n"
         "    color: " + get(list, "item_selected_text_color", "#FFFFFF") + ";\n"
         "}\n";
}

VariableMenu::VariableMenu(double scene_pos_x, double scene_pos_y, QWidget* parent)
    : QWidget(parent), initial_scene_pos_x_(scene_pos_x), initial_scene_pos_y_(scene_pos_y) {
  init_ui();
  apply_stylesheet();
  populate_list();
  setWindowFlags(Qt::Popup | Qt::NoDropShadowWindowHint);
  installEventFilter(this);
}

void VariableMenu::init_ui() {
  const ordered_json& menu = menu_json();
  const int padding_h = whole(menu, "padding_h", 5);
  const int padding_v = whole(menu, "padding_v", 5);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(padding_h, padding_v, padding_h, padding_v);
  layout_->setSpacing(whole(menu, "spacing", 5));
  setLayout(layout_);

  option_list_widget_ = new QListWidget(this);
  option_list_widget_->setObjectName("option_list_widget");
  // The activated item is ignored: the current item is what is chosen.
  connect(option_list_widget_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem*) { trigger_selection_from_list_item(); });
  option_list_widget_->installEventFilter(this);
  option_list_widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  option_list_widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  option_list_widget_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  layout_->addWidget(option_list_widget_);

  setMaximumWidth(whole(menu, "max_width", 400) / 2);
  adjustSize();
}

void VariableMenu::apply_stylesheet() {
  // A plain QWidget subclass paints its style-sheet background only with this.
  setAttribute(Qt::WA_StyledBackground, true);
  // Style sheets name a namespaced class with "--" for "::".
  const QString selector = QString::fromLatin1(metaObject()->className()).replace("::", "--");
  setStyleSheet(style_sheet_for(menu_json(), selector));
}

void VariableMenu::populate_list() {
  option_list_widget_->clear();
  for (const char* option : OPTIONS) {
    auto* item = new QListWidgetItem(QString::fromLatin1(option));
    item->setData(Qt::UserRole, QString::fromLatin1(option));
    option_list_widget_->addItem(item);
  }
  if (option_list_widget_->count() > 0) option_list_widget_->setCurrentRow(0);
  adjust_size_to_content();
  adjustSize();
}

void VariableMenu::adjust_size_to_content() {
  const ordered_json& menu = menu_json();
  const ordered_json& list = sub_section(menu);
  const QFontMetrics metrics(option_list_widget_->font());
  int widest = 0;
  for (int row = 0; row < option_list_widget_->count(); ++row)
    widest = std::max(widest, metrics.horizontalAdvance(option_list_widget_->item(row)->text()));
  setFixedWidth(widest + 2 * whole(list, "item_padding_h", 10) + 2 * whole(menu, "padding_h", 5) + 10);
  const int item_height = metrics.height() + 2 * whole(list, "item_padding_v", 6);
  setFixedHeight((item_height + whole(list, "item_margin_bottom", 4)) * option_list_widget_->count() +
                 2 * whole(menu, "padding_v", 5) + 6);
}

void VariableMenu::show_menu(const QPoint& global_pos) {
  move(global_pos);
  show();
  option_list_widget_->setFocus();
  adjustSize();
  keep_on_screen(*this, global_pos.y());
}

bool VariableMenu::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  const bool on_list = watched == option_list_widget_;
  if (key == Qt::Key_Escape) {
    close();
    return true;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    handle_enter_key();
    return true;
  }
  if (!on_list) return QWidget::eventFilter(watched, event);
  const int row = option_list_widget_->currentRow();
  switch (key) {
    case Qt::Key_Up:
      option_list_widget_->setCurrentRow(std::max(0, row - 1));
      return true;
    case Qt::Key_Down:
      option_list_widget_->setCurrentRow(std::min(option_list_widget_->count() - 1, row + 1));
      return true;
    case Qt::Key_G:
      option_list_widget_->setCurrentRow(0);
      trigger_selection_from_list_item();
      return true;
    case Qt::Key_S:
      option_list_widget_->setCurrentRow(1);
      trigger_selection_from_list_item();
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void VariableMenu::trigger_selection_from_list_item() {
  QListWidgetItem* item = option_list_widget_->currentItem();
  if (!item) return;
  Q_EMIT option_selected(item->data(Qt::UserRole).toString(), initial_scene_pos_x_, initial_scene_pos_y_);
  close();
}

void VariableMenu::handle_enter_key() {
  if (option_list_widget_->currentItem()) {
    trigger_selection_from_list_item();
  } else if (option_list_widget_->count() > 0) {
    option_list_widget_->setCurrentRow(0);
    trigger_selection_from_list_item();
  }
}

void VariableMenu::closeEvent(QCloseEvent* event) {
  QWidget* owner = parentWidget();
  if (owner && owner->metaObject()->indexOfMethod("_variable_menu_closed()") >= 0)
    QMetaObject::invokeMethod(owner, "_variable_menu_closed", Qt::DirectConnection);
  QWidget::closeEvent(event);
}

}  // namespace quorvel::ui
