/*
 * Offers a variable's types or structures in a button and sends the choice to the workspace as an
 * undoable command. All dropdowns share one pop-up: take_over() makes a dropdown its owner and
 * loads that one's search text and choices, and signals from the search field and the list go to
 * the current owner. Typing runs filter_items() and then populate_list(); a click runs
 * on_item_selected(), set_current_value() and push_change(), which ends by letting the row read
 * the variable again. A dropdown that does not own the pop-up keeps its filter and choices in its
 * own members.
 */
#include "ui/sidebar/context_menu_dropdown.h"

#include <pybind11/pybind11.h>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <exception>
#include <iostream>
#include <utility>

#include "core/command_collection_context.h"
#include "core/undo_commands_workspace.h"
#include "core/workspace.h"
#include "foundation/diagnostic_line.h"
#include "ui/common/screen_fit.h"
#include "ui/common/typed_fields.h"
#include "ui/sidebar/sidebar_theme.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

// The one pop-up of every dropdown: a search field over the list of the
// choices of the dropdown that has it now. Made at the first dropdown's
// theme, gone when the application quits.
class DropdownPopUp : public QFrame {
 public:
  static DropdownPopUp& instance() {
    if (!shared()) {
      shared() = new DropdownPopUp();
      // Widgets have to go while the application object still exists, so the pop-up is deleted
      // here and not by static destruction. The QPointer then turns null by itself, and existing()
      // reports that there is none.
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, shared().data(), [] { delete shared().data(); });
    }
    return *shared();
  }
  // The pop-up when it exists: what goes or asks makes none.
  static DropdownPopUp* existing() { return shared().data(); }

  ContextMenuDropdown* owner() const { return owner_; }

  // From now on the pop-up shows `dropdown`'s search text and choices.
  void take_over(ContextMenuDropdown* dropdown) {
    if (owner_ == dropdown) return;
    // Set before populate_list(), which does nothing for a dropdown that is not the owner.
    owner_ = dropdown;
    {
      // setText() would otherwise emit textChanged and have filter_items() build the list once
      // before the call below builds it again.
      const QSignalBlocker quiet(search_bar_);
      search_bar_->setText(dropdown->search_text_);
    }
    dropdown->populate_list();
  }

  // A dropdown that goes takes its choices with it.
  void release(ContextMenuDropdown* dropdown) {
    // A dropdown without the pop-up may go at any time and must not empty the list another one is
    // showing.
    if (owner_ != dropdown) return;
    owner_ = nullptr;
    hide();
    items_list_->clear();
  }

  // Sheets are the same for every dropdown of one theme: set again only
  // when they change, so that a new row repolishes nothing.
  void set_sheets(const QString& frame, const QString& search, const QString& list) {
    for (auto [widget, sheet] : {std::pair<QWidget*, const QString*>{this, &frame}, {search_bar_, &search},
                                 {items_list_, &list}})
      if (widget->styleSheet() != *sheet) widget->setStyleSheet(*sheet);
  }

  QLineEdit* search_bar() const { return search_bar_; }
  QListWidget* items_list() const { return items_list_; }

 private:
  DropdownPopUp() {
    setWindowFlags(Qt::Popup);
    auto* popup_layout = new QVBoxLayout(this);
    popup_layout->setContentsMargins(4, 4, 4, 4);
    popup_layout->setSpacing(2);
    search_bar_ = new QLineEdit();
    set_outside_project(search_bar_);
    search_bar_->setPlaceholderText(QStringLiteral("Search types..."));
    // Connected once for all dropdowns: the owner is looked up when the signal comes, and after
    // release() there is none.
    connect(search_bar_, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (owner_) owner_->filter_items(text);
    });
    popup_layout->addWidget(search_bar_);
    items_list_ = new QListWidget();
    connect(items_list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
      if (owner_) owner_->on_item_selected(item);
    });
    popup_layout->addWidget(items_list_);
    setFixedSize(220, 250);
  }

  static QPointer<DropdownPopUp>& shared() {
    static QPointer<DropdownPopUp> pop_up;
    return pop_up;
  }

  QPointer<ContextMenuDropdown> owner_;
  QLineEdit* search_bar_ = nullptr;
  QListWidget* items_list_ = nullptr;
};

// filtered_items_ and old_value_ are copied from the members, as the parameters have been moved
// from by then; this relies on items_ and current_value_ being declared before them in the class.
ContextMenuDropdown::ContextMenuDropdown(VariableUI* variable, QStringList items, QString current_value,
                                         QWidget* parent, bool show_colors, std::optional<int> fixed_width)
    : QPushButton(parent),
      variable_(variable),
      items_(std::move(items)),
      filtered_items_(items_),
      current_value_(std::move(current_value)),
      old_value_(current_value_),
      show_colors_(show_colors),
      fixed_width_(fixed_width) {
  setText(current_value_);
  connect(this, &QPushButton::clicked, this, &ContextMenuDropdown::toggle_dropdown);
  // A width of 0 counts as no fixed width.
  if (fixed_width_ && *fixed_width_ != 0) setFixedWidth(*fixed_width_);
  update_theme();
  populate_list();
}

ContextMenuDropdown::~ContextMenuDropdown() {
  // existing() rather than instance(): a dropdown that goes after the pop-up must not create a new
  // one.
  if (DropdownPopUp* popup = DropdownPopUp::existing()) popup->release(this);
}

// Not a plain getter, and neither are the two below: asking for a part makes this dropdown the
// owner, so the pop-up's search text and list change to its own, even while another dropdown shows
// them. The cast is needed because take_over() stores a non-const owner.
QFrame* ContextMenuDropdown::dropdown_container() const {
  DropdownPopUp& popup = DropdownPopUp::instance();
  popup.take_over(const_cast<ContextMenuDropdown*>(this));
  return &popup;
}

QLineEdit* ContextMenuDropdown::search_bar() const {
  DropdownPopUp& popup = DropdownPopUp::instance();
  popup.take_over(const_cast<ContextMenuDropdown*>(this));
  return popup.search_bar();
}

QListWidget* ContextMenuDropdown::items_list() const {
  DropdownPopUp& popup = DropdownPopUp::instance();
  popup.take_over(const_cast<ContextMenuDropdown*>(this));
  return popup.items_list();
}

bool ContextMenuDropdown::owns_pop_up() const {
  const DropdownPopUp* popup = DropdownPopUp::existing();
  return popup && popup->owner() == this;
}

// The new choices are listed unfiltered, and the current value stays even if it is not among them.
void ContextMenuDropdown::set_items(const QStringList& items) {
  items_ = items;
  filtered_items_ = items_;
  populate_list();
}

void ContextMenuDropdown::show_value(const QString& value) {
  current_value_ = value;
  setText(value);
}

void ContextMenuDropdown::toggle_dropdown() {
  if (is_open_)
    close_dropdown();
  else
    open_dropdown();
}

void ContextMenuDropdown::open_dropdown() {
  if (is_open_) return;
  is_open_ = true;
  DropdownPopUp& popup = DropdownPopUp::instance();
  popup.take_over(this);
  const QPoint corner = mapToGlobal(QPoint(0, 0));
  popup.move(corner.x(), corner.y() + height());
  popup.show();
  popup.search_bar()->setFocus();
  popup.search_bar()->clear();
  // clear() signals nothing when the field was already empty, so the filter is reset here in both
  // cases.
  filter_items(QString());
  keep_on_screen(popup, corner.y());
}

void ContextMenuDropdown::close_dropdown() {
  if (!is_open_) return;
  is_open_ = false;
  // Another dropdown may have the pop-up open by now.
  if (owns_pop_up()) DropdownPopUp::instance().hide();
}

void ContextMenuDropdown::filter_items(const QString& text) {
  search_text_ = text;
  // Case does not count and a match may lie anywhere: "IN" keeps "int" and "string" but drops
  // "float". An empty text is contained in each item, so it keeps them all.
  const QString needle = text.toLower();
  filtered_items_.clear();
  for (const QString& item : items_)
    if (item.toLower().contains(needle)) filtered_items_ << item;
  populate_list();
}

void ContextMenuDropdown::populate_list() {
  // The list is built for the dropdown whose choices the pop-up shows; the
  // others build theirs when they take it over.
  if (!owns_pop_up()) return;
  QListWidget* items_list_ = DropdownPopUp::instance().items_list();
  items_list_->clear();
  const theme::Section config = sidebar::variable_section();
  const nlohmann::ordered_json types = sidebar::port_type_table();
  for (const QString& entry : filtered_items_) {
    const std::string key = entry.toStdString();
    auto* item = new QListWidgetItem();
    // The entry is stored with the item because coloured rows leave the item's own text empty;
    // on_item_selected() reads it from here.
    item->setData(Qt::UserRole, entry);
    if (!show_colors_ || !types.contains(key)) {
      item->setText(entry);
      items_list_->addItem(item);
      continue;
    }
    auto* row = new QWidget();
    row->setFixedHeight(24);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(8, 3, 8, 3);
    row_layout->setSpacing(10);
    auto* dot = new QLabel();
    dot->setFixedSize(12, 12);
    const auto& record = types[key];
    // Without a colour in the record the dot gets no background rule but keeps its 12 px, so the
    // names remain in line.
    const QString color = record.is_object() && record.contains("normal_color")
                              ? theme::style_text(record["normal_color"])
                              : QString();
    dot->setStyleSheet(QStringLiteral("QLabel {\n    ") +
                       (color.isEmpty() ? QString() : "background-color: " + color + ";\n    ") +
                       QStringLiteral("border-radius: 6px;\n    min-width: 12px;\n    max-width: 12px;\n}"));
    auto* name = new QLabel(entry);
    name->setWordWrap(false);
    name->setStyleSheet(QStringLiteral("QLabel {\n") + sidebar::declaration(config, {"text_color"}, "    color: ", ";\n") +
                        sidebar::declaration(config, {"font_family"}, "    font-family: ", ";\n") +
                        sidebar::declaration(config, {"font_size"}, "    font-size: ", "px;\n") +
                        QStringLiteral("    background-color: transparent;\n    border: none;\n    padding: 0px;\n"
                                       "    margin: 0px;\n}"));
    row_layout->addWidget(dot);
    row_layout->addWidget(name);
    row_layout->addStretch();
    // The list does not measure item widgets, so the item has to be given the row's size.
    item->setSizeHint(row->sizeHint());
    items_list_->addItem(item);
    // The item must be in the list before it can get a widget; the list then owns the row.
    items_list_->setItemWidget(item, row);
  }
}

void ContextMenuDropdown::on_item_selected(QListWidgetItem* item) {
  if (!item) return;
  const QVariant data = item->data(Qt::UserRole);
  set_current_value(data.isValid() ? data.toString() : item->text());
  close_dropdown();
}

void ContextMenuDropdown::set_current_value(const QString& value) {
  if (value == current_value_) return;
  // Kept before show_value() overwrites it: the command is built from both the old and the new
  // value.
  old_value_ = current_value_;
  show_value(value);
  // These two words mean a structure; anything else is taken as a type name, so "float" gives a
  // type change and "array" a structure change.
  push_change(value == QLatin1String("single") || value == QLatin1String("array"));
}

void ContextMenuDropdown::push_change(bool is_structure) {
  if (!variable_) return;
  Workspace& workspace = variable_->workspace();
  const std::string name = variable_->variable()->name();
  const std::string old_value = old_value_.toStdString();
  const std::string new_value = current_value_.toStdString();
  try {
    // Checked before a command exists, so an exception from here leaves the undo stack as it was.
    if (!is_structure) VariableUI::check_type(new_value);
    CommandCollectionContext context(QString::fromStdString(
        std::string(is_structure ? "Change variable structure to '" : "Change variable type to '") + new_value + "'"));
    CommandCollectionScope scope(context);
    if (is_structure)
      context.add_command(new ChangeVariableStructureCommand(workspace, name, old_value, new_value));
    else
      context.add_command(new ChangeVariableTypeCommand(workspace, name, old_value, new_value));
    context.push_main_command(workspace.stack());
  } catch (const pybind11::error_already_set& error) {
    std::cout << "[ERROR] Could not change variable '" << name << "': " << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cout << "[ERROR] Could not change variable '" << name << "': " << error.what() << std::endl;
  }
  // The button always tells what the variable holds, also after a refusal.
  variable_->sync_from_model();
}

void ContextMenuDropdown::update_theme() {
  try {
    const theme::Section sidebar_section({"components", "sidebar"});
    sidebar_section.value({"variable"});
    const theme::Section config = sidebar_section.sub({"variable"});
    const theme::Section panel = sidebar_section.sub({"panel"});
    const QString border = sidebar::declaration(panel, {"border"}, "", "");
    // Drops the whole declaration when the value is empty: ("font-size", "12", "px;") becomes
    // "font-size: 12px;" on an indented line, while an empty value adds nothing.
    auto line = [](const QString& property, const QString& value, const QString& suffix = QStringLiteral(";")) {
      return value.isEmpty() ? QString() : "    " + property + ": " + value + suffix + "\n";
    };
    auto member = [&config](const char* key) { return sidebar::declaration(config, {key}, "", ""); };

    setStyleSheet(
        "QPushButton {\n" + line("background-color", member("combobox_background")) + line("border-bottom", border) +
        "    border-radius: 5px;\n    margin-left: 5px;\n    padding: 4px 8px;\n    text-align: left;\n}\n"
        "QPushButton:hover {\n" + line("background-color", member("select_color")) + "}");
    // These sheets are shared, so restyling one dropdown restyles the pop-up for all of them. The
    // call also creates the pop-up if there is none yet.
    DropdownPopUp::instance().set_sheets(
        "QFrame {\n" + line("background-color", member("combobox_background")) + line("border", border) +
            "    border-radius: 5px;\n}",
        "QLineEdit {\n" + line("border", border) +
            "    border-radius: 3px;\n    padding: 4px;\n    background-color: transparent;\n" +
            line("color", member("text_color")) + line("font-family", member("font_family")) +
            line("font-size", member("font_size"), "px;") + "}",
        "QListWidget {\n    border: none;\n    background-color: transparent;\n" +
            line("selection-background-color", member("select_color")) + "}\nQListWidget::item {\n" +
            "    padding: 1px 2px;\n    margin: 1px 0px;\n    border-radius: 3px;\n" +
            line("color", member("text_color")) + line("font-family", member("font_family")) +
            line("font-size", member("font_size"), "px;") + "    min-height: 22px;\n}\nQListWidget::item:hover {\n" +
            line("background-color", member("select_color")) + "}");
  } catch (const theme::ThemeKeyError& error) {
    // The sheets stay as they were; the list is still rebuilt below.
    diagnostic() << "[ERROR] Variable dropdown not restyled: " << error.what();
  }
  // The coloured rows carry sheets of their own built from the theme, so new pop-up sheets alone
  // would not recolour them.
  populate_list();
}

void ContextMenuDropdown::keyPressEvent(QKeyEvent* event) {
  // Escape while the button is held down only lets it go, as on any button.
  if (event->key() == Qt::Key_Escape && !isDown()) {
    // Does nothing when the list is closed, but the key is accepted either way and does not travel
    // up.
    close_dropdown();
    event->accept();
    return;
  }
  // The keys a button does not use (Delete and Backspace among them) stay
  // unaccepted and travel up to the row.
  QPushButton::keyPressEvent(event);
}

void ContextMenuDropdown::mousePressEvent(QMouseEvent* event) {
  // A press the button does not take (another button, outside its face)
  // goes to the row, once.
  QPushButton::mousePressEvent(event);
  // Qt passes an unaccepted press on to the parent widget. The row is told directly instead, and
  // accept() below stops that second delivery.
  if (event->isAccepted()) return;
  if (variable_) variable_->handle_selection(event);
  event->accept();
}

}  // namespace quorvel::ui
