#include "ui/palette/node_menu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QFont>
#include <QKeyEvent>
#include <iostream>

#include "foundation/diagnostic_line.h"
#include "ui/common/screen_fit.h"
#include "ui/common/theme_values.h"
#include "ui/common/typed_fields.h"

namespace quorvel::ui {
namespace {

// What a node row carries: the definition inside the list the palette keeps.
struct NodeRowData {
  const ordered_json* definition = nullptr;
};

const char* const CREATE_VARIABLE_TEXT = "\u2795 Create variable\u2026";
const char* const CREATE_VARIABLE_PHRASE = "create variable";

theme::Section menu_section(const ordered_json& menu) {
  return theme::Section({}, std::make_shared<const ordered_json>(menu));
}

int whole(const theme::Section& section, theme::KeyPath path) {
  if (const auto pixels = theme::whole_pixels(section.value(path))) return *pixels;
  throw theme::ThemeKeyError("theme key is not a number: " + section.dotted(path));
}

QString family_text(const ordered_json& families) {
  QStringList quoted;
  if (families.is_array()) {
    for (const auto& name : families) quoted << "\"" + theme::style_text(name) + "\"";
  } else if (!families.is_null()) {
    quoted << "\"" + theme::style_text(families) + "\"";
  }
  return quoted.join(", ");
}

QString header_family(const ordered_json& menu) {
  auto it = menu.find("font_family");
  if (it == menu.end() || it->is_null()) return "Segoe UI";
  const ordered_json* first = &*it;
  if (it->is_array()) {
    if (it->empty()) return "Segoe UI";
    first = &it->front();
  }
  const QString family = theme::style_text(*first);
  return family.isEmpty() ? QString("Segoe UI") : family;
}

bool has_port_list(const ordered_json& def, const char* key) {
  auto it = def.find(key);
  return it != def.end() && it->is_array() && !it->empty() && it->front().is_object();
}

// The variable's name, type and structure written onto one port definition.
void type_port(ordered_json& port, const std::string* name, const std::string& type_str,
               const std::string& structure) {
  if (name) port["name"] = *name;
  port["type"] = type_str;
  port["authorized_types"] = ordered_json::array({type_str});
  port["data_structure"] = structure;
}

// A deep copy of template `index`, or null (with a line) when the template
// document cannot give the ports to edit.
ordered_json variable_template(size_t index, std::initializer_list<const char*> port_lists) {
  const ordered_json& templates = SearchableNodeMenu::mandatory_nodes();
  auto nodes = templates.is_object() ? templates.find("nodes") : templates.end();
  if (!templates.is_object() || nodes == templates.end() || !nodes->is_array() || nodes->size() <= index ||
      !(*nodes)[index].is_object()) {
    diagnostic() << "[ERROR] The built-in variable node templates are missing from mandatory.json";
    return nullptr;
  }
  ordered_json def = (*nodes)[index];
  for (const char* key : port_lists) {
    if (!has_port_list(def, key)) {
      diagnostic() << "[ERROR] The built-in variable node template has no " << key << " port";
      return nullptr;
    }
  }
  return def;
}

}  // namespace
}  // namespace quorvel::ui

Q_DECLARE_METATYPE(quorvel::ui::NodeRowData)

namespace quorvel::ui {

// ---- module-wide values -----------------------------------------------------

ordered_json SearchableNodeMenu::menu_json() {
  return theme::section(*theme::document(), {"components", "widgets", "menu"});
}

const ordered_json& SearchableNodeMenu::mandatory_nodes() {
  static const DataDocument templates = DataManager::get_data(data_keys::MANDATORY_NODES);
  return *templates;
}

QString SearchableNodeMenu::style_sheet_for(const ordered_json& menu, const QString& selector) {
  const theme::Section m = menu_section(menu);
  const theme::Section search = m.sub({"search_bar"});
  const theme::Section list = m.sub({"list_widget"});
  const theme::Section header = m.sub({"header"});
  m.value({"header"});  // the record itself is required, its colour is not
  const QString family = family_text(m.value({"font_family"}));
  auto px = [](const theme::Section& s, theme::KeyPath path) { return s.text(path) + "px"; };
  auto border = [](const theme::Section& s, theme::KeyPath path) { return "1px solid " + s.text(path); };
  return selector + " {\n"
         "    background-color: " + m.text({"background_color"}) + ";\n"
         "    border: " + border(m, {"border_color"}) + ";\n"
         "    border-radius: " + px(m, {"border_radius"}) + ";\n"
         "    padding: 0px;\n"
         "}\n"
         "QScrollBar:vertical {\n    background: transparent;\n    width: 8px;\n}\n"
         "QScrollBar::handle:vertical {\n    background: rgba(255, 255, 255, 0.1);\n    border-radius: 4px;\n}\n"
         "QScrollBar:horizontal {\n    background: transparent;\n    height: 8px;\n}\n"
         "QScrollBar::handle:horizontal {\n    background: rgba(255, 255, 255, 0.1);\n    border-radius: 4px;\n}\n"
         "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal,\n"
         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {\n"
         "    background: none;\n    border: none;\n}\n"
         "QLineEdit#search_bar {\n"
         "    background-color: " + search.text({"background_color"}) + ";\n"
         "    color: " + search.text({"text_color"}) + ";\n"
         "    border: " + border(search, {"border_color"}) + ";\n"
         "    border-radius: " + px(search, {"border_radius"}) + ";\n"
         "    padding: " + px(search, {"padding_v"}) + " " + px(search, {"padding_h"}) + ";\n"
         "    selection-background-color: " + search.text({"selection_background_color"}) + ";\n"
         "    font-size: " + px(search, {"font_size"}) + ";\n"
         "    font-family: " + family + ";\n"
         "}\n"
         "QListWidget#node_list_widget {\n"
         "    background-color: transparent;\n"
         "    border: none;\n"
         "    outline: none;\n"
         "    font-size: " + px(list, {"item_font_size"}) + ";\n"
         "    font-family: " + family + ";\n"
         "    padding: 0px;\n"
         "    spacing: 4px;\n"
         "}\n"
         "/* Header Styling (Disabled Items) */\n"
         "QListWidget#node_list_widget::item:!enabled {\n"
         "    background: transparent;\n"
         "    border: none;\n"
         "    color: " + header.text_or({"text_color"}, "#a1a1aa") + ";\n"
         "    padding: 8px 4px 4px 4px;\n"
         "}\n"
         "/* Node Item Styling (Enabled Items - Card Look) */\n"
         "QListWidget#node_list_widget::item:enabled {\n"
         "    padding: " + px(list, {"item_padding_v"}) + " " + px(list, {"item_padding_h"}) + ";\n"
         "    margin-left: 4px;\n"
         "    margin-right: 4px;\n"
         "    margin-bottom: 2px;\n"
         "    border-radius: " + px(list, {"item_border_radius"}) + ";\n"
         "    color: " + list.text({"item_text_color"}) + ";\n"
         "    background-color: " + list.text({"item_background_color"}) + ";\n"
         "    border: " + border(list, {"item_border_color"}) + ";\n"
         "    min-height: 24px;\n"
         "}\n"
         "QListWidget#node_list_widget::item:enabled:selected {\n"
         "    background-color: " + list.text({"item_selected_background_color"}) + ";\n"
         "    color: " + list.text({"item_selected_text_color"}) + ";\n"
         "    border: " + border(list, {"item_selected_border_color"}) + ";\n"
         "}\n"
         "QListWidget#node_list_widget::item:enabled:hover:!selected {\n"
         "    background-color: " + list.text({"item_hover_background_color"}) + ";\n"
         "    border: " + border(list, {"item_hover_border_color"}) + ";\n"
         "}\n";
}

// ---- construction -----------------------------------------------------------

SearchableNodeMenu::SearchableNodeMenu(double scene_pos_x, double scene_pos_y, QWidget* parent,
                                       bool context_sensitive, std::string source_node_type,
                                       std::string source_port_type,
                                       std::shared_ptr<PaletteSourcePort> source_port_logic,
                                       QList<QPointF> intermediate_points)
    : QWidget(parent),
      grid_view_(dynamic_cast<NodeMenuHost*>(parent)),
      initial_scene_pos_x_(scene_pos_x),
      initial_scene_pos_y_(scene_pos_y),
      intermediate_points_(std::move(intermediate_points)),
      nodes_json_(DataManager::get_data(data_keys::NODES)),
      node_filter_(context_sensitive, std::move(source_node_type), std::move(source_port_type),
                   std::move(source_port_logic)),
      node_grouper_(node_filter_) {
  setAttribute(Qt::WA_StyledBackground, true);
  setAttribute(Qt::WA_DeleteOnClose, true);
  setObjectName("SearchableNodeMenu");
  _init_ui();
  _apply_stylesheet();
  _populate_list_from_definitions();
  setWindowFlags(Qt::Popup | Qt::NoDropShadowWindowHint);
  installEventFilter(this);
  if (grid_view_) grid_view_->set_searchable_node_menu(this);
}

QString SearchableNodeMenu::context_placeholder(const std::string& fallback) const {
  // The port the user dragged from, by the name its label shows (its value
  // type when it has none); a type id means nothing to the user.
  std::string context;
  if (const auto& port = node_filter_.source_port_logic) {
    context = port->display_name();
    if (context.empty()) context = port->type_str();
  }
  if (context.empty()) context = fallback;
  return "Search nodes (context: " + (context.empty() ? QString("unknown") : QString::fromStdString(context)) +
         ")...";
}

void SearchableNodeMenu::_init_ui() {
  const theme::Section menu = menu_section(menu_json());
  _layout = new QVBoxLayout(this);
  const int padding_h = whole(menu, {"padding_h"});
  const int padding_v = whole(menu, {"padding_v"});
  _layout->setContentsMargins(padding_h, padding_v, padding_h, padding_v);
  _layout->setSpacing(whole(menu, {"spacing"}));
  setLayout(_layout);

  search_bar_ = new QLineEdit(this);
  set_outside_project(search_bar_);
  search_bar_->setPlaceholderText(node_filter_.context_sensitive ? context_placeholder(node_filter_.source_node_type)
                                                                 : QString("Search nodes..."));
  search_bar_->setObjectName("search_bar");
  connect(search_bar_, &QLineEdit::textChanged, this, [this] { _on_search_text_changed(); });
  search_bar_->installEventFilter(this);

  node_list_widget_ = new QListWidget(this);
  node_list_widget_->setObjectName("node_list_widget");
  node_list_widget_->setWordWrap(true);
  node_list_widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The activated item is ignored: the current item is what is chosen.
  connect(node_list_widget_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem*) { _trigger_selection_from_list_item(); });
  connect(node_list_widget_, &QListWidget::currentItemChanged, this,
          &SearchableNodeMenu::_on_current_item_changed);
  node_list_widget_->installEventFilter(this);

  _layout->addWidget(search_bar_);
  _layout->addWidget(node_list_widget_);
  setFixedWidth(WIDTH);
  setMinimumHeight(whole(menu, {"min_height"}));
  setMaximumHeight(whole(menu, {"max_height"}));
  adjustSize();
}

void SearchableNodeMenu::_apply_stylesheet() {
  // Style sheets name a namespaced class with "--" for "::".
  const QString selector = QString::fromLatin1(metaObject()->className()).replace("::", "--");
  setStyleSheet(style_sheet_for(menu_json(), selector));
}

// ---- showing, closing, context ---------------------------------------------

void SearchableNodeMenu::show_menu(const QPoint& global_pos) {
  opened_at_y_ = global_pos.y();
  move(global_pos);
  show();
  search_bar_->setFocus();
  search_bar_->selectAll();
  adjustSize();
  keep_on_screen(*this, global_pos.y());
}

void SearchableNodeMenu::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (opened_at_y_ && isVisible()) keep_on_screen(*this, *opened_at_y_);
}

void SearchableNodeMenu::closeEvent(QCloseEvent* event) {
  if (grid_view_) grid_view_->_searchable_node_menu_closed();
  QWidget::closeEvent(event);
}

void SearchableNodeMenu::set_source_port(std::shared_ptr<PaletteSourcePort> port_logic,
                                         const QList<QPointF>& intermediate_points) {
  const std::string port_type = port_logic ? port_logic->type_str() : std::string();
  node_filter_.source_port_logic = std::move(port_logic);
  node_filter_.context_sensitive = true;
  node_filter_.source_port_type = port_type;
  if (!intermediate_points.isEmpty()) intermediate_points_ = intermediate_points;
  search_bar_->setPlaceholderText(context_placeholder(node_filter_.source_port_type));
  _populate_list_from_definitions();
}

// ---- the list ---------------------------------------------------------------

const ordered_json* SearchableNodeMenu::definition_of(const QListWidgetItem* item) {
  if (!item) return nullptr;
  const QVariant data = item->data(Qt::UserRole);
  return data.metaType() == QMetaType::fromType<NodeRowData>() ? data.value<NodeRowData>().definition : nullptr;
}

bool SearchableNodeMenu::is_selectable(const QListWidgetItem* item) {
  return item && item->flags().testFlag(Qt::ItemIsSelectable);
}

int SearchableNodeMenu::first_selectable_row() const {
  for (int row = 0; row < node_list_widget_->count(); ++row)
    if (is_selectable(node_list_widget_->item(row))) return row;
  return -1;
}

int SearchableNodeMenu::last_selectable_row() const {
  for (int row = node_list_widget_->count() - 1; row >= 0; --row)
    if (is_selectable(node_list_widget_->item(row))) return row;
  return -1;
}

void SearchableNodeMenu::_populate_list_from_definitions() {
  static const ordered_json none = ordered_json::array();
  const ordered_json* list = &none;
  if (nodes_json_ && nodes_json_->is_object()) {
    auto it = nodes_json_->find("nodes");
    if (it != nodes_json_->end()) list = &*it;
  }
  rebuild(*list);
}

void SearchableNodeMenu::_populate_list_from_definitions(const ordered_json& node_definitions) {
  // Rows point into this copy until the next rebuild replaces it.
  ordered_json kept = node_definitions;
  node_list_widget_->clear();
  given_definitions_ = std::move(kept);
  rebuild(given_definitions_);
}

void SearchableNodeMenu::rebuild(const ordered_json& definitions) {
  node_list_widget_->clear();
  const PaletteSourcePort* port = node_filter_.source_port_logic.get();
  if (port && (port->port_type() == "parameters" || port->port_type() == "outputs")) {
    const QString typed = search_bar_->text().trimmed().toLower();
    if (typed.isEmpty() || QString::fromLatin1(CREATE_VARIABLE_PHRASE).startsWith(typed)) {
      auto* item = new QListWidgetItem(QString::fromUtf8(CREATE_VARIABLE_TEXT));
      item->setData(Qt::UserRole, QString::fromLatin1(CREATE_VARIABLE));
      item->setForeground(QColor("#00ff88"));
      node_list_widget_->addItem(item);
    }
  }
  std::vector<int> scores;
  const NodeDefinitions shown =
      node_filter_.filter_nodes(definitions_of(definitions), search_bar_->text().toStdString(), &scores);
  const std::vector<DisplayRow> rows = node_grouper_.organize_nodes_for_display(shown, scores);

  const ordered_json& menu = menu_json();
  const QString family = header_family(menu);
  const int header_size = whole(menu_section(menu), {"header", "font_size"});
  for (const DisplayRow& row : rows) {
    if (row.kind == DisplayRow::Kind::Header) {
      auto* item = new QListWidgetItem(QString::fromStdString(row.text));
      item->setFlags(Qt::NoItemFlags);
      item->setTextAlignment(Qt::AlignCenter);
      QFont font(family, header_size);
      font.setBold(true);
      item->setFont(font);
      node_list_widget_->addItem(item);
    } else {
      auto* item = new QListWidgetItem(QString::fromStdString(row.name));
      item->setData(Qt::UserRole, QVariant::fromValue(NodeRowData{row.definition}));
      node_list_widget_->addItem(item);
    }
  }
  // An empty list would look like a palette that failed: it says why.
  const QString typed = search_bar_->text().trimmed();
  if (node_list_widget_->count() == 0 && !typed.isEmpty()) {
    auto* item = new QListWidgetItem(QStringLiteral("No node matches \"%1\"").arg(typed));
    item->setFlags(Qt::NoItemFlags);
    item->setData(Qt::UserRole, QString::fromLatin1(NO_MATCH));
    item->setTextAlignment(Qt::AlignCenter);
    QFont font(family, header_size);
    font.setItalic(true);
    item->setFont(font);
    node_list_widget_->addItem(item);
  }
  node_list_widget_->setCurrentRow(first_selectable_row());
  adjustSize();
}

void SearchableNodeMenu::_on_search_text_changed() {
  std::string remembered;
  QListWidgetItem* current = node_list_widget_->currentItem();
  if (is_selectable(current)) {
    if (const ordered_json* def = definition_of(current)) {
      auto it = def->find("name");
      if (it != def->end() && it->is_string()) remembered = it->get<std::string>();
    }
  }
  _populate_list_from_definitions();
  if (!remembered.empty()) {
    for (int row = 0; row < node_list_widget_->count(); ++row) {
      QListWidgetItem* item = node_list_widget_->item(row);
      const ordered_json* def = is_selectable(item) ? definition_of(item) : nullptr;
      if (!def) continue;
      auto it = def->find("name");
      if (it != def->end() && it->is_string() && it->get_ref<const std::string&>() == remembered) {
        node_list_widget_->setCurrentRow(row);
        break;
      }
    }
  }
  if (node_list_widget_->count() > 0 &&
      (node_list_widget_->currentRow() == -1 || !is_selectable(node_list_widget_->currentItem()))) {
    const int first = first_selectable_row();
    if (first >= 0) node_list_widget_->setCurrentRow(first);
  }
}

void SearchableNodeMenu::_on_current_item_changed(QListWidgetItem* current, QListWidgetItem* previous) {
  if (_skipping_header || !current || is_selectable(current)) return;
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{_skipping_header = true};
  const int count = node_list_widget_->count();
  const int current_row = node_list_widget_->row(current);
  const int previous_row = previous ? node_list_widget_->row(previous) : -1;
  const int direction = current_row > previous_row ? 1 : -1;
  for (int step : {direction, -direction}) {
    for (int row = current_row + step; row >= 0 && row < count; row += step) {
      if (is_selectable(node_list_widget_->item(row))) {
        node_list_widget_->setCurrentRow(row);
        return;
      }
    }
  }
}

// ---- keyboard ---------------------------------------------------------------

bool SearchableNodeMenu::is_search_char(const QKeyEvent* key_event) const {
  const QString text = key_event->text();
  bool searchable = false;
  if (!text.isEmpty()) {
    searchable = true;
    for (char32_t code : text.toUcs4())
      if (!QChar::isLetterOrNumber(code)) searchable = false;
  }
  if (!searchable) searchable = key_event->key() == Qt::Key_Space || key_event->key() == Qt::Key_Backspace;
  const auto mask = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return searchable && !(key_event->modifiers() & mask);
}

bool SearchableNodeMenu::eventFilter(QObject* watched_object, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched_object, event);
  auto* key_event = static_cast<QKeyEvent*>(event);
  const int key = key_event->key();
  const bool is_enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (key == Qt::Key_Escape) {
    close();
    return true;
  }
  if (watched_object == search_bar_) {
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
      // The row that says nothing matches is no list to walk.
      const bool no_match = node_list_widget_->count() == 1 &&
                            node_list_widget_->item(0)->data(Qt::UserRole).toString() == QLatin1String(NO_MATCH);
      if (node_list_widget_->count() > 0 && !no_match) {
        node_list_widget_->setFocus();
        const int row = key == Qt::Key_Down ? first_selectable_row() : last_selectable_row();
        if (row >= 0) node_list_widget_->setCurrentRow(row);
      }
      return true;
    }
    if (is_enter) {
      _handle_enter_key();
      return true;
    }
    return QWidget::eventFilter(watched_object, event);
  }
  if (watched_object == node_list_widget_) {
    if (is_enter) {
      _handle_enter_key();
      return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      const int step = key == Qt::Key_Down ? 1 : -1;
      const int current_row = node_list_widget_->currentRow();
      if (current_row == -1) {
        const int row = step > 0 ? first_selectable_row() : last_selectable_row();
        if (row >= 0) node_list_widget_->setCurrentRow(row);
        return true;
      }
      for (int row = current_row + step; row >= 0 && row < node_list_widget_->count(); row += step) {
        if (is_selectable(node_list_widget_->item(row))) {
          node_list_widget_->setCurrentRow(row);
          return true;
        }
      }
      // Past either end the ring goes through the search line.
      search_bar_->setFocus();
      search_bar_->selectAll();
      return true;
    }
    if (is_search_char(key_event)) {
      search_bar_->setFocus();
      QApplication::sendEvent(search_bar_, event);
      return true;
    }
    return QWidget::eventFilter(watched_object, event);
  }
  if (watched_object == this && is_enter) {
    _handle_enter_key();
    return true;
  }
  return QWidget::eventFilter(watched_object, event);
}

void SearchableNodeMenu::_handle_enter_key() {
  QListWidgetItem* current = node_list_widget_->currentItem();
  if ((search_bar_->hasFocus() || node_list_widget_->hasFocus()) && current) {
    _trigger_selection_from_list_item();
    return;
  }
  if (node_list_widget_->count() == 0) return;
  if (!is_selectable(current)) {
    const int first = first_selectable_row();
    if (first >= 0) node_list_widget_->setCurrentRow(first);
  }
  _trigger_selection_from_list_item();
}

// ---- choosing ----------------------------------------------------------------

void SearchableNodeMenu::_trigger_selection_from_list_item() {
  QListWidgetItem* item = node_list_widget_->currentItem();
  if (!item) return;
  if (item->data(Qt::UserRole).toString() == QLatin1String(CREATE_VARIABLE)) {
    run_create_variable();
    return;
  }
  if (is_selectable(item)) {
    const ordered_json* def = definition_of(item);
    emit_choice(def ? *def : ordered_json::object());
    return;
  }
  const int current_row = node_list_widget_->currentRow();
  if (current_row == -1) return;
  for (int row = current_row + 1; row < node_list_widget_->count(); ++row) {
    if (is_selectable(node_list_widget_->item(row))) {
      node_list_widget_->setCurrentRow(row);
      _trigger_selection_from_list_item();
      return;
    }
  }
}

void SearchableNodeMenu::emit_choice(const ordered_json& node_def) {
  item_selected_ = true;
  // The receiver creates the node before the palette closes; the values are
  // copied first because it may change the filter.
  const ordered_json chosen = node_def;
  const auto source_port = node_filter_.source_port_logic;
  const QList<QPointF> points = intermediate_points_;
  Q_EMIT node_selected(chosen, initial_scene_pos_x_, initial_scene_pos_y_, node_filter_.context_sensitive,
                       source_port, points);
  close();
}

void SearchableNodeMenu::run_create_variable() {
  const std::shared_ptr<PaletteSourcePort> port = node_filter_.source_port_logic;
  if (!port) return;
  NodeMenuSidebar* sidebar = grid_view_ ? grid_view_->sidebar_widget() : nullptr;
  if (!sidebar) {
    diagnostic() << "[ERROR] No variables sidebar to add the variable to";
    return;
  }
  const std::string var_type_str = port->type_str();
  const std::string var_type_structure = port->data_structure_str();

  std::string base = port->name();
  if (base.empty()) {
    if (const auto parent = port->parent_node()) {
      if (parent->node_type == "default.mandatory.set") {
        if (!parent->parameter_names.empty()) base = parent->parameter_names.front();
      } else if (parent->node_type == "default.mandatory.get" && parent->name != "GET") {
        base = parent->name;
        for (size_t at = base.find("GET "); at != std::string::npos; at = base.find("GET ", at)) base.erase(at, 4);
      }
    }
  }
  std::string name = base;
  for (long long it_counter = 0; !sidebar->is_valid_name(name); ++it_counter)
    name = base + "_" + std::to_string(it_counter);

  // Built before the variable is added, so a broken template adds nothing.
  const ordered_json set_node_def = modify_set_var_infos(name, var_type_str, var_type_structure);
  if (set_node_def.is_null()) return;
  sidebar->add_variable_frame(var_type_str, var_type_structure, name);
  emit_choice(set_node_def);
}

ordered_json SearchableNodeMenu::modify_set_var_infos(const std::string& name, const std::string& var_type_str,
                                                      const std::string& var_type_structure) {
  ordered_json def = variable_template(1, {"parameters", "outputs"});
  if (def.is_null()) return def;
  type_port(def["parameters"][0], &name, var_type_str, var_type_structure);
  type_port(def["outputs"][0], nullptr, var_type_str, var_type_structure);
  return def;
}

ordered_json SearchableNodeMenu::modify_get_var_infos(const std::string& name, const std::string& var_type_str,
                                                      const std::string& var_type_structure) {
  ordered_json def = variable_template(0, {"outputs"});
  if (def.is_null()) return def;
  type_port(def["outputs"][0], &name, var_type_str, var_type_structure);
  return def;
}

}  // namespace quorvel::ui
