#include "ui/sidebar/variable_ui.h"

#include "foundation/text_bounds.h"

#include <pybind11/pybind11.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "core/workspace.h"
#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/sidebar_theme.h"
#include "ui/sidebar/sidebar_widget.h"

namespace quorvel::ui {

namespace {

QString type_str_of(const Variable& variable) {
  pybind11::gil_scoped_acquire gil;
  return QString::fromStdString(variable.var_type()->get_type_str());
}

QString structure_of(const Variable& variable) {
  pybind11::gil_scoped_acquire gil;
  return QString::fromStdString(variable.var_type()->get_data_structure_str());
}

}  // namespace

VariableUI::VariableUI(Workspace& workspace, Variable::Ptr variable, QWidget* parent)
    : QWidget(parent), workspace_(workspace), variable_(std::move(variable)) {
  if (!variable_) throw std::invalid_argument("A variable row needs a variable");
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_StyledBackground, false);
  setFocusPolicy(Qt::StrongFocus);

  // The two lines sit straight in the row, inside the margins a frame of
  // 12 and 8 pixels would give them within the row's own 4: a frame widget
  // of its own would cost every row a styled widget more. Nothing here
  // needs a sheet of the row's own: each child sets its ground and border,
  // the application's sheet takes every other border away, and the row's
  // background is its painter's.
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(4 + 12, 4 + 8, 4 + 12, 4 + 8);
  lines->setSpacing(4);

  // A longer name than a new one may be (from a file) is shown shortened.
  name_edit_ = new CustomLineEdit(QString::fromStdString(shown_name(variable_->name())), this);
  name_edit_->setPlaceholderText(QStringLiteral("Variable name"));
  name_edit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(name_edit_, &CustomLineEdit::text_live_changed, this, &VariableUI::on_text_live_changed);
  name_edit_->setReadOnly(true);
  name_edit_->set_default();
  lines->addWidget(name_edit_);

  auto* second_line = second_line_ = new QHBoxLayout();
  second_line->setContentsMargins(0, 0, 0, 0);
  second_line->setSpacing(5);
  structure_indicator_ = new QLabel(this);
  structure_indicator_->setFixedSize(16, 16);
  structure_indicator_->setAlignment(Qt::AlignCenter);
  update_type_indicator();
  second_line->addWidget(structure_indicator_);

  type_dropdown_ = new ContextMenuDropdown(this, sidebar::offered_types(), type_str_of(*variable_), this, true);
  type_dropdown_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
  second_line->addWidget(type_dropdown_);
  second_line->addStretch(1);
  structure_dropdown_ = new ContextMenuDropdown(this, {QStringLiteral("single"), QStringLiteral("array")},
                                                structure_of(*variable_), this, false, 60);
  structure_dropdown_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  second_line->addWidget(structure_dropdown_);
  lines->addLayout(second_line);

  // Renames, type and structure changes reach the variable from undo steps,
  // the properties panel and node packages alike; the row follows them all.
  connect(variable_.get(), &Variable::name_changed, this, &VariableUI::on_name_changed);
  connect(variable_.get(), &Variable::type_changed, this, [this] { sync_from_model(); });
  connect(variable_.get(), &Variable::structure_changed, this, [this] { sync_from_model(); });
  update_selection_style();
}

VariableUI::~VariableUI() = default;

void VariableUI::check_type(const std::string& type_str) {
  const QStringList allowed = sidebar::offered_types();
  if (allowed.contains(QString::fromStdString(type_str))) return;
  std::string listed;
  for (const QString& type : allowed) listed += (listed.empty() ? "'" : ", '") + type.toStdString() + "'";
  throw std::invalid_argument("Invalid type '" + type_str + "'. Must be one of: [" + listed + "]");
}

QString VariableUI::get_structure_symbol(const QString& structure) {
  if (structure == QLatin1String("single")) return QStringLiteral("\u25CF");
  if (structure == QLatin1String("array")) return QStringLiteral("\u25A0");
  return QStringLiteral("?");
}

void VariableUI::update_type_indicator() {
  const nlohmann::ordered_json types = sidebar::port_type_table();
  const std::string type_str = type_str_of(*variable_).toStdString();
  QString color = QStringLiteral("#FFFFFF");
  if (types.contains(type_str) && types[type_str].is_object() && types[type_str].contains("normal_color"))
    color = theme::style_text(types[type_str]["normal_color"]);
  const QString structure = structure_of(*variable_);
  if (structure == QLatin1String("single")) {
    structure_indicator_->setText(QString());
    structure_indicator_->setStyleSheet("background-color: " + color + "; border-radius: 7px;");
  } else if (structure == QLatin1String("array")) {
    structure_indicator_->setText(QString());
    structure_indicator_->setStyleSheet("background-color: " + color +
                                        "; border-radius: 2px; padding: 3px; background-clip: content-box;");
  } else {
    structure_indicator_->setText(get_structure_symbol(structure));
    const QString size = sidebar::declaration(sidebar::variable_section(), {"font_size"}, " font-size: ", "px;");
    structure_indicator_->setStyleSheet("background-color: transparent; border-radius: 0px; color: " + color + ";" +
                                        size + " font-weight: bold;");
  }
}

int VariableUI::width_with_type_button(int button_width, bool minimum) const {
  // As the row's two box layouts work it out: the widest line within the
  // margins, the second line the sum of its parts and spacing.
  auto width_of = [minimum](const QLayoutItem* item) {
    return minimum ? item->minimumSize().width() : item->sizeHint().width();
  };
  const QLayout* lines = layout();
  const int name = width_of(lines->itemAt(lines->indexOf(name_edit_)));
  const int second =
      width_of(second_line_) - width_of(second_line_->itemAt(second_line_->indexOf(type_dropdown_))) + button_width;
  const QMargins margins = lines->contentsMargins();
  return margins.left() + margins.right() + std::max(name, second);
}

void VariableUI::sync_from_model() {
  type_dropdown_->show_value(type_str_of(*variable_));
  structure_dropdown_->show_value(structure_of(*variable_));
  update_type_indicator();
  update_selection_style();
}

void VariableUI::on_name_changed(const QString&, const QString& new_name) {
  // Set without the live signal: a rename from undo or redo runs no check.
  const QSignalBlocker blocker(name_edit_);
  name_edit_->setText(QString::fromStdString(shown_name(new_name.toStdString())));
}

void VariableUI::update_theme() {
  painter_.update_theme();
  name_edit_->set_default();
  type_dropdown_->update_theme();
  structure_dropdown_->update_theme();
  update_type_indicator();
  update();
}

SidebarWidget* VariableUI::sidebar_of_grandparent() const {
  QWidget* container = parentWidget();
  return container ? qobject_cast<SidebarWidget*>(container->parentWidget()) : nullptr;
}

void VariableUI::handle_selection(QMouseEvent* event) {
  SidebarWidget* sidebar = nullptr;
  for (QWidget* up = parentWidget(); up && !sidebar; up = up->parentWidget()) sidebar = qobject_cast<SidebarWidget*>(up);
  if (!sidebar) return;
  const QPoint mapped = mapTo(sidebar, event->position().toPoint());
  QMouseEvent forwarded(event->type(), QPointF(mapped), event->globalPosition(), event->button(), event->buttons(),
                        event->modifiers());
  sidebar->event_handler()->handle_mouse_press_event(&forwarded);
}

void VariableUI::on_text_live_changed(const QString& text) { Q_EMIT text_live_changed(this, text); }

void VariableUI::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  painter_.paint(*this, &painter, &option, this);
}

void VariableUI::mousePressEvent(QMouseEvent* event) { handle_selection(event); }

void VariableUI::mouseMoveEvent(QMouseEvent* event) {
  if (SidebarWidget* sidebar = sidebar_of_grandparent()) sidebar->event_handler()->handle_mouse_move_event(event);
}

void VariableUI::keyPressEvent(QKeyEvent* event) {
  // Left unaccepted, the key travels up to the sidebar, which hands it to its
  // input handler once; handing it over here as well would paste twice.
  QWidget::keyPressEvent(event);
}

void VariableUI::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void VariableUI::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

}  // namespace quorvel::ui
