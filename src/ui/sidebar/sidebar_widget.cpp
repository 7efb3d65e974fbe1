/*
 * Shows a workspace's variables as rows under a title, an add button and a search field, and keeps
 * those rows matched to the model. Changes run one way: an action here calls the model, and its
 * variables_changed signal brings sync_rows, which hands the whole list to the row list. Mouse and
 * key input goes on to a replaceable handler that holds the selection. Calls that create, load or
 * save typed values take the Python interpreter lock first. The function that restyles the parts
 * after a theme update also gives them their first look.
 */
#include "ui/sidebar/sidebar_widget.h"

#include <pybind11/pybind11.h>

#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>

#include "core/workspace.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "foundation/text_bounds.h"
#include "ui/common/image_files.h"
#include "ui/common/theme_values.h"
#include "ui/common/typed_fields.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_row_list.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

namespace {

int add_button_size(const theme::Section& sidebar_theme) {
  // The nested key add_button.size wins over the flat add_button_size. A value that whole_pixels
  // cannot turn into a number is passed over like a missing one, so 36 is used when neither key
  // gives a size.
  for (const auto* size : {sidebar_theme.find({"add_button", "size"}), sidebar_theme.find({"add_button_size"})})
    if (const auto pixels = theme::whole_pixels(size)) return *pixels;
  return 36;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

SidebarWidget::SidebarWidget(Workspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent hands the drawing to painter_, so Qt is told to fill in no background of its own;
  // what the painter leaves out shows what lies behind the sidebar.
  setAttribute(Qt::WA_StyledBackground, false);
  setAttribute(Qt::WA_TranslucentBackground, true);
  sidebar_layout_ = new QVBoxLayout(this);
  sidebar_layout_->setAlignment(Qt::AlignTop);
  sidebar_layout_->setContentsMargins(10, 15, 10, 15);
  sidebar_layout_->setSpacing(10);
  // Has to run before the connections below: variables_container_ is the receiver of one of them
  // and is null until setup_sidebar has made it.
  setup_sidebar();
  set_event_handler(std::make_unique<SidebarEventHandler>());

  VariablesModel& model = variables();
  connect(&model, &VariablesModel::variables_changed, this, &SidebarWidget::sync_rows);
  connect(&model, &VariablesModel::variable_name_changed, this, &SidebarWidget::variable_name_changed);
  connect(&model, &VariablesModel::variable_type_changed, this, &SidebarWidget::variable_type_changed);
  connect(&model, &VariablesModel::variable_type_changed, variables_container_, &VariableRowList::type_changed);
  connect(&model, &VariablesModel::variable_structure_changed, this, &SidebarWidget::variable_structure_changed);
  connect(&model, &VariablesModel::variable_destroyed, this, &SidebarWidget::variable_destroyed);
  connect(&DataManager::signals(), &DataSignals::data_updated, this, &SidebarWidget::on_theme_updated);
  // The workspace may already hold variables, and no signal will come for those, so the first rows
  // are asked for here.
  sync_rows();
}

SidebarWidget::~SidebarWidget() {
  // The rows go with the base widget, after this class's own parts: none of
  // them may reach back into the sidebar then (a name editor that loses its
  // focus as the window closes reports its text to it).
  for (VariableUI* row : built_rows()) disconnect(row, nullptr, this, nullptr);
}

VariablesModel& SidebarWidget::variables() const { return workspace_.variables(); }

void SidebarWidget::setup_sidebar() {
  const theme::Section sidebar_theme({"components", "sidebar"});
  // Made without a parent, like the other parts below; adding them to a layout of the sidebar
  // gives them one, which then deletes them.
  auto* header = new QWidget();
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  QString title = QStringLiteral("Variables");
  // A theme without the title text must not stop the sidebar from being built: the default title
  // stays and the error is printed.
  try {
    title = sidebar_theme.text({"title_text"});
  } catch (const theme::ThemeKeyError& error) {
    std::cout << "[ERROR] " << error.what() << std::endl;
  }
  header_label_ = new QLabel(title);
  header_label_->setAlignment(Qt::AlignCenter);
  add_button_ = new QPushButton();
  const int side = add_button_size(sidebar_theme);
  add_button_->setFixedSize(side, side);
  const QString plus = QString::fromStdString((constants().IMG_PATH / "plus.svg").string());
  if (image_file_readable(plus))
    add_button_->setIcon(QIcon(plus));
  else
    add_button_->setText("+");
  add_button_->setIconSize(QSize(16, 16));
  connect(add_button_, &QPushButton::clicked, this, [this] { add_variable_frame(); });
  header_layout->addWidget(header_label_, 0, Qt::AlignLeft);
  header_layout->addStretch();
  header_layout->addWidget(add_button_);
  sidebar_layout_->addWidget(header);

  search_bar_ = new QLineEdit();
  // A filter of the rows, no part of the project.
  set_outside_project(search_bar_);
  search_bar_->setPlaceholderText(QStringLiteral("Search variables..."));
  connect(search_bar_, &QLineEdit::textChanged, this, &SidebarWidget::filter_variables);
  sidebar_layout_->addWidget(search_bar_);

  variables_container_ = new VariableRowList(workspace_);
  // Rows are built late, as they come into view, so each is connected when the list announces it.
  // This must stand before the first sync_rows, which can already build rows; a row built earlier
  // would never have its name checked while typing.
  connect(variables_container_, &VariableRowList::row_built, this, [this](VariableUI* row) {
    connect(row, &VariableUI::text_live_changed, this, &SidebarWidget::check_name_validity);
  });
  sidebar_layout_->addWidget(variables_container_);
  // Comes last because refresh_theme uses the label, the button, the search field and the row list
  // without checking them for null.
  refresh_theme();
}

void SidebarWidget::set_event_handler(std::unique_ptr<SidebarEventHandler> handler) {
  // The former handler is destroyed here, and the selection it held goes with it. A null handler
  // is allowed, which is why the functions below test event_handler_ before they use it.
  event_handler_ = std::move(handler);
  if (event_handler_) event_handler_->sidebar_ = this;
}

// ---- rows ----------------------------------------------------------------------------------

VariableUI* SidebarWidget::row_of(const Variable::Ptr& variable) const {
  // Although const, this can create a widget: the list builds the row when it has none yet. Use
  // built_rows to look without building.
  return variables_container_->row_of(variable);
}

std::vector<VariableUI*> SidebarWidget::built_rows() const { return variables_container_->built_rows(); }

void SidebarWidget::sync_rows() {
  // The list matches entries by the variable's address, not its name, so a renamed or moved
  // variable keeps its row and its search state.
  variables_container_->sync(variables().get_all_variables());
  update();
}

std::vector<Variable::Ptr> SidebarWidget::get_visible_variables() const {
  std::vector<Variable::Ptr> visible;
  if (!variables_container_->isVisible()) return visible;
  // Shown here means let through by the search. A row that is scrolled out of view, or not built
  // yet, still counts.
  for (const auto& variable : variables().get_all_variables())
    if (variables_container_->is_shown(variable)) visible.push_back(variable);
  return visible;
}

ordered_json SidebarWidget::get_sidebar_json() const {
  pybind11::gil_scoped_acquire gil;
  return variables().get_sidebar_json();
}

void SidebarWidget::load_sidebar_from_json(const ordered_json& sidebar_data) {
  {
    // The lock can be taken again by a thread that already holds it. The block ends it before the
    // repaint is asked for, which needs no Python.
    pybind11::gil_scoped_acquire gil;
    variables().load_sidebar_from_json(sidebar_data);
  }
  update();
}

void SidebarWidget::update_variable_value(const std::string& var_name, py::object new_args) {
  pybind11::gil_scoped_acquire gil;
  variables().update_variable_value(var_name, std::move(new_args));
}

void SidebarWidget::delete_variable(const Variable::Ptr& variable) {
  if (!variable) return;
  variables().delete_variable(variable);
  update();
  setFocus();
}

void SidebarWidget::clear_variables() { variables().clear_variables(); }

void SidebarWidget::clear_all_variables() {
  variables().clear_all_variables();
  clear_search();
  update();
}

Variable::Ptr SidebarWidget::add_variable_frame(VariableType::Ptr var_type, const std::string& var_name,
                                                int index_in_widget_list) {
  Variable::Ptr variable;
  {
    pybind11::gil_scoped_acquire gil;
    // Without a type the given name is not used: the model picks the default name.
    if (!var_type) {
      variable = variables().add_variable(variable_type_factory().create("int", "single"));
    } else {
      // A fresh value of the same kind: the caller's object is never shared.
      auto fresh =
          variable_type_factory().create(var_type->get_type_str(), var_type->get_data_structure_str());
      variable = variables().add_variable(std::move(fresh), var_name);
    }
  }
  // The new variable stands last at this point, so its index is the count less one. With four
  // variables after the addition, indices 0 to 2 move it, while 3, anything larger and negative
  // values leave it at the end.
  if (index_in_widget_list >= 0 && index_in_widget_list < get_variable_count() - 1) {
    variables().take_variable(variable);
    variables().insert_variable(variable, index_in_widget_list);
  }
  return variable;
}

void SidebarWidget::add_variable_frame(const std::string& type_str, const std::string& data_structure,
                                       const std::string& name) {
  // Serves only to carry the type and structure to the other overload, which makes its own value
  // from them and takes the lock itself.
  VariableType::Ptr kind;
  {
    pybind11::gil_scoped_acquire gil;
    kind = variable_type_factory().create(type_str, data_structure);
  }
  add_variable_frame(kind, name);
}

// ---- search and names ------------------------------------------------------------------------

bool SidebarWidget::is_valid_name(const std::string& name) const {
  // The empty name is refused too: the variable and the node that names it
  // must agree, and an empty name would be replaced by a default one.
  return !name.empty() && !variables().has_variable(name);
}

void SidebarWidget::filter_variables(const QString& search_text) {
  // An empty or blank text lets every row through; " Spe" finds "speed" and "MaxSpeed". The test
  // below holds the needle by reference, so it must not be kept after this function returns.
  const QString needle = search_text.toLower().trimmed();
  variables_container_->filter([&needle](const Variable& variable) {
    return needle.isEmpty() || QString::fromStdString(variable.name()).toLower().contains(needle);
  });
}

void SidebarWidget::clear_search() {
  search_bar_->clear();
  // Clearing a field that is already empty sends no textChanged, so the filter is also reset
  // directly.
  filter_variables(QString());
}

void SidebarWidget::check_name_validity(VariableUI* row, const QString& name) {
  if (!row) return;
  const std::string wanted = name.toStdString();
  // Only the editor's look changes here, never the variable's name. The first check that fails
  // sets the message and ends the function.
  if (wanted.empty()) {
    row->name_edit()->set_error("a variable's name cannot be empty.");
    return;
  }
  if (const auto too_long = name_length_error("A variable name", wanted)) {
    row->name_edit()->set_error(QString::fromStdString(*too_long));
    return;
  }
  // The row's own variable is left out, so typing its present name again is no error. Case counts:
  // "Speed" may stand beside "speed".
  for (const auto& variable : variables().get_all_variables())
    if (variable != row->variable() && variable->name() == wanted) {
      row->name_edit()->set_error(QString("a variable named \"%1\" already exists.").arg(name));
      return;
    }
  // Also takes away the error left by an earlier keystroke.
  row->name_edit()->set_default();
}

std::optional<std::vector<DraggedVariable>> SidebarWidget::selected_variables() const {
  // No handler gives nullopt, which a caller can tell from an empty list. The rows come from the
  // handler's drag list, not from the current selection.
  if (!event_handler()) return std::nullopt;
  std::vector<DraggedVariable> rows;
  for (const auto& variable : event_handler()->selected_variables())
    if (variable) rows.push_back({QString::fromStdString(variable->name()), variable->var_type()});
  return rows;
}

void SidebarWidget::trigger_detail_panel(const Variable::Ptr& variable) { Q_EMIT detail_variable(variable); }

void SidebarWidget::clear_selection(bool emit_signal) {
  if (event_handler_) event_handler_->clear_all_selection(emit_signal);
}

// ---- theme -----------------------------------------------------------------------------------

void SidebarWidget::on_theme_updated(const QString& key) {
  if (key == QLatin1String("theme")) refresh_theme();
}

void SidebarWidget::refresh_theme() {
  try {
    const theme::Section sidebar_theme({"components", "sidebar"});
    const theme::Section widgets({"components", "widgets"});
    // A required key that is missing throws where text() reads it, and nothing after that point
    // runs. Members read with text_or fall back instead and never end the restyling for being
    // absent.
    painter_.update_theme();

    header_label_->setStyleSheet("color: " + sidebar_theme.text({"title_text_color"}) +
                                 ";\nbackground-color: transparent;\nfont-family: " +
                                 sidebar_theme.text({"title_font_family"}) + ";\nfont-size: " +
                                 sidebar_theme.text({"title_font_size"}) + "px;\nfont-weight: " +
                                 sidebar_theme.text({"title_font_weight"}) + ";\npadding: " +
                                 sidebar_theme.text({"title_padding"}) + ";");

    const theme::Section add = sidebar_theme.sub({"add_button"});
    // The value carries its own semicolon. A width of 2px and the colour black give "2px solid
    // black;", and a theme with neither gives "0px solid transparent;", which removes the right
    // and bottom edges.
    const QString add_edge = add.text_or({"shadow_border_width"}, "0px") + " solid " +
                             add.text_or({"shadow_border_color"}, "transparent") + ";";
    add_button_->setStyleSheet("QPushButton {\n    background-color: " + widgets.text({"button", "background"}) +
                               ";\n    border-radius: 15px; /* Circle */\n"
                               "    border: 1px solid rgba(255,255,255,0.1);\n    border-right: " + add_edge +
                               "\n    border-bottom: " + add_edge + "\n}\nQPushButton:hover { background-color: " +
                               widgets.text({"button", "hover"}) + "; }");

    const QString input_background = widgets.text({"input", "background"});
    const QString input_border = widgets.text({"input", "border"});
    const QString focus_border = widgets.text({"input", "focus_border"});
    const theme::Section search = sidebar_theme.sub({"search_bar"});
    const QString search_edge = search.text_or({"shadow_border_width"}, "0px") + " solid " +
                                search.text_or({"shadow_border_color"}, "transparent") + ";";
    // The right and bottom edges must follow the plain border declaration, which sets all four
    // sides. The focus rule sets the border again, so it has to repeat them too.
    search_bar_->setStyleSheet(
        "QLineEdit {\n    color: " + sidebar_theme.text({"title_text_color"}) + ";\n    background-color: " +
        input_background + ";\n    border: " + input_border +
        ";\n    border-radius: 6px;\n    padding: 6px 8px;\n    font-size: 12px;\n    margin-bottom: 10px;\n"
        "    border-right: " + search_edge + "\n    border-bottom: " + search_edge +
        "\n}\nQLineEdit:focus {\n    border: 1px solid " + focus_border + ";\n    border-right: " + search_edge +
        "\n    border-bottom: " + search_edge + "\n}");

    // The list drops its measured row height and lays the rows out again, since a new sheet can
    // change their size.
    variables_container_->update_theme();
    update();
  } catch (const theme::ThemeKeyError& error) {
    // The widgets keep their previous look.
    diagnostic() << "[ERROR] Sidebar not restyled: " << error.what();
  }
}

void SidebarWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  painter_.paint(*this, &painter, &option, this);
}

// ---- input -----------------------------------------------------------------------------------

void SidebarWidget::keyPressEvent(QKeyEvent* event) {
  // The modifiers must be Control alone; Ctrl+Shift+F goes on to the handler.
  if (event->key() == Qt::Key_F && event->modifiers() == Qt::ControlModifier) {
    search_bar_->setFocus(Qt::ShortcutFocusReason);
    search_bar_->selectAll();
    event->accept();
    return;
  }
  // Escape acts here only while the search field has the focus; otherwise the handler gets it.
  if (event->key() == Qt::Key_Escape && search_bar_->hasFocus()) {
    clear_search();
    setFocus(Qt::OtherFocusReason);
    event->accept();
    return;
  }
  if (event_handler_) event_handler_->handle_key_press_event(event);
  // A key event starts out accepted, so a handler must ignore() a key it does not use, or neither
  // QWidget nor the parent gets to see it.
  if (!event->isAccepted()) QWidget::keyPressEvent(event);
}

void SidebarWidget::mousePressEvent(QMouseEvent* event) {
  // Focus moves before the handler runs, so a name editor in use loses it before the selection
  // changes.
  setFocus(Qt::MouseFocusReason);
  if (event_handler_) event_handler_->handle_mouse_press_event(event);
  // QWidget's version ignores the event whatever the handler decided, so the press also reaches
  // the parent widget.
  QWidget::mousePressEvent(event);
}

void SidebarWidget::mouseMoveEvent(QMouseEvent* event) {
  if (event_handler_) event_handler_->handle_mouse_move_event(event);
  QWidget::mouseMoveEvent(event);
}

void SidebarWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event_handler_) event_handler_->handle_mouse_release_event(event);
  QWidget::mouseReleaseEvent(event);
}

void SidebarWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Scrolling changes the sidebar's position but not the list's position within it, so the list
  // gets no move event of its own and must be told.
  variables_container_->build_rows_in_view();
}

void SidebarWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new height can uncover rows even when the list keeps its size. Rows already built are
  // skipped, so repeated calls cost little.
  variables_container_->build_rows_in_view();
}

}  // namespace quorvel::ui
