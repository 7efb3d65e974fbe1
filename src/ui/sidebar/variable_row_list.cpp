#include "ui/sidebar/variable_row_list.h"

#include <QApplication>
#include <QLayout>
#include <QStyle>
#include <algorithm>
#include <unordered_set>

#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui {

namespace {

// The last widget of the row's own stretch of the focus chain.
QWidget* last_in_focus_chain(QWidget* row) {
  QWidget* last = row;
  for (QWidget* next = row->nextInFocusChain(); next != row && row->isAncestorOf(next); next = next->nextInFocusChain())
    last = next;
  return last;
}

}  // namespace

VariableRowList::VariableRowList(Workspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {}

VariableRowList::~VariableRowList() = default;

// ---- entries ---------------------------------------------------------------------------------

void VariableRowList::sync(const std::vector<Variable::Ptr>& variables) {
  std::unordered_map<const Variable*, Entry> previous;
  for (Entry& entry : entries_) previous.emplace(entry.variable.get(), std::move(entry));
  std::vector<Entry> entries;
  entries.reserve(variables.size());
  for (const auto& variable : variables) {
    auto found = previous.find(variable.get());
    if (found != previous.end()) {
      entries.push_back(std::move(found->second));
      previous.erase(found);
    } else {
      entries.push_back(Entry{variable});
    }
  }
  for (auto& [variable, gone] : previous)
    if (gone.row) {
      gone.row->hide();
      gone.row->deleteLater();
    }
  entries_ = std::move(entries);
  index_of_.clear();
  for (size_t index = 0; index < entries_.size(); ++index) index_of_.emplace(entries_[index].variable.get(), index);
  relayout();
}

VariableUI* VariableRowList::row_of(const Variable::Ptr& variable) {
  auto found = variable ? index_of_.find(variable.get()) : index_of_.end();
  if (found == index_of_.end()) return nullptr;
  return entries_[found->second].row ? entries_[found->second].row : build(found->second);
}

VariableUI* VariableRowList::built_row_of(const Variable::Ptr& variable) const {
  auto found = variable ? index_of_.find(variable.get()) : index_of_.end();
  return found == index_of_.end() ? nullptr : entries_[found->second].row;
}

std::vector<VariableUI*> VariableRowList::built_rows() const {
  std::vector<VariableUI*> rows;
  for (const Entry& entry : entries_)
    if (entry.row) rows.push_back(entry.row);
  return rows;
}

bool VariableRowList::is_shown(const Variable::Ptr& variable) const {
  auto found = variable ? index_of_.find(variable.get()) : index_of_.end();
  return found != index_of_.end() && entries_[found->second].shown;
}

VariableUI* VariableRowList::row_at(const QPoint& at) {
  if (!measured_ || at.x() < 0 || at.x() >= width() || at.y() < 0) return nullptr;
  const int pitch = row_height_ + spacing_;
  const int slot = at.y() / pitch;
  if (slot >= int(shown_.size()) || at.y() - slot * pitch >= row_height_) return nullptr;
  const size_t index = shown_[size_t(slot)];
  return entries_[index].row ? entries_[index].row : build(index);
}

// ---- building --------------------------------------------------------------------------------

VariableUI* VariableRowList::build(size_t index) {
  Entry& entry = entries_[index];
  // Made in the list: reparenting a row would make each of its styled
  // children read its sheet again.
  entry.row = new VariableUI(workspace_, entry.variable, this);
  VariableUI* row = entry.row;
  Q_EMIT row_built(row);
  place_in_focus_chain(index);
  if (!entry.shown) {
    row->hide();
  } else if (measured_) {
    const auto slot = std::lower_bound(shown_.begin(), shown_.end(), index) - shown_.begin();
    row->setGeometry(area_of_slot(int(slot)));
    row->show();
  }
  return row;
}

void VariableRowList::place_in_focus_chain(size_t index) {
  // A new widget joins the window's focus chain at its end; Tab goes from
  // row to row in display order as when every row was made in that order.
  VariableUI* row = entries_[index].row;
  QWidget* after = nullptr;
  for (size_t above = index; above-- > 0 && !after;)
    if (entries_[above].row) after = last_in_focus_chain(entries_[above].row);
  for (size_t below = index + 1; below < entries_.size() && !after; ++below)
    if (entries_[below].row) after = entries_[below].row->previousInFocusChain();
  // setTabOrder moves only what takes the focus, after what takes it.
  while (after && after != row && after->focusPolicy() == Qt::NoFocus) after = after->previousInFocusChain();
  if (!after || after == row) return;
  std::vector<QWidget*> parts{row};
  for (QWidget* next = row->nextInFocusChain(); next != row && row->isAncestorOf(next); next = next->nextInFocusChain())
    if (next->focusPolicy() != Qt::NoFocus) parts.push_back(next);
  for (QWidget* part : parts) {
    QWidget::setTabOrder(after, part);
    after = part;
  }
}

void VariableRowList::build_rows_in_view() {
  if (!measured_ || shown_.empty()) return;
  const QRect view = part_in_view();
  if (view.isEmpty()) return;
  // A row beyond each edge as well: the next notch of the wheel finds it.
  const int pitch = row_height_ + spacing_;
  const int first = std::max(0, view.top() / pitch - 1);
  const int last = std::min(int(shown_.size()) - 1, view.bottom() / pitch + 1);
  for (int slot = first; slot <= last; ++slot)
    if (!entries_[shown_[size_t(slot)]].row) build(shown_[size_t(slot)]);
}

QRect VariableRowList::part_in_view() const {
  if (!isVisible()) return {};
  QRect part = rect();
  QPoint origin;
  for (const QWidget* holder = this; !holder->isWindow() && holder->parentWidget(); holder = holder->parentWidget()) {
    origin += holder->pos();
    part &= QRect(-origin, holder->parentWidget()->size());
  }
  return part;
}

// ---- layout ----------------------------------------------------------------------------------

QRect VariableRowList::area_of_slot(int slot) const {
  return QRect(0, slot * (row_height_ + spacing_), width(), row_height_);
}

void VariableRowList::measure() {
  // Every row has the height of any other; its width follows the text of
  // its type button alone (the other parts do not depend on the variable).
  VariableUI* sample = nullptr;
  for (const Entry& entry : entries_)
    if (entry.row && !sample) sample = entry.row;
  if (!sample) sample = build(shown_.front());
  sample->ensurePolished();
  row_height_ = sample->sizeHint().height();
  // What a vertical box layout on this widget would put between its rows.
  spacing_ = style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, this);
  if (spacing_ < 0)
    spacing_ = style()->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType, Qt::Vertical, nullptr, this);
  type_button_widths_.clear();
  measured_ = true;
}

int VariableRowList::type_button_width(const QString& type_str) {
  auto found = type_button_widths_.constFind(type_str);
  if (found != type_button_widths_.constEnd()) return *found;
  if (!type_ruler_) {
    type_ruler_ = new ContextMenuDropdown(nullptr, {}, type_str, this, true);
    type_ruler_->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    type_ruler_->hide();
  }
  type_ruler_->show_value(type_str);
  const int width = type_ruler_->sizeHint().width();
  type_button_widths_.insert(type_str, width);
  return width;
}

void VariableRowList::update_size_hints() {
  QSize hint(0, 0);
  QSize minimum(0, 0);
  if (!shown_.empty()) {
    VariableUI* sample = nullptr;
    for (const Entry& entry : entries_)
      if (entry.row && !sample) sample = entry.row;
    std::unordered_set<std::string> types;
    for (size_t index : shown_) types.insert(entries_[index].variable->var_type()->get_type_str());
    for (const std::string& type_str : types) {
      const int button = type_button_width(QString::fromStdString(type_str));
      hint.setWidth(std::max(hint.width(), sample->width_with_type_button(button, false)));
      minimum.setWidth(std::max(minimum.width(), sample->width_with_type_button(button, true)));
    }
    const int rows = int(shown_.size());
    hint.setHeight(rows * row_height_ + (rows - 1) * spacing_);
    minimum.setHeight(hint.height());
  }
  if (hint == size_hint_ && minimum == minimum_size_hint_) return;
  size_hint_ = hint;
  minimum_size_hint_ = minimum;
  updateGeometry();
  // The layouts up to the window take the new size at once, so the rows
  // stand where they are shown before the next event.
  for (QWidget* holder = parentWidget(); holder; holder = holder->parentWidget()) {
    if (!holder->isVisible()) break;
    if (holder->layout()) holder->layout()->activate();
    if (holder->isWindow()) break;
  }
}

void VariableRowList::relayout() {
  shown_.clear();
  for (size_t index = 0; index < entries_.size(); ++index)
    if (entries_[index].shown) shown_.push_back(index);
  if (!shown_.empty()) {
    if (!measured_) measure();
    // The first and the last shown rows always exist: keyboard navigation
    // that enters the list from either end lands on them.
    if (!entries_[shown_.front()].row) build(shown_.front());
    if (!entries_[shown_.back()].row) build(shown_.back());
  }
  update_size_hints();
  size_t slot = 0;
  for (Entry& entry : entries_) {
    if (entry.shown) ++slot;
    if (!entry.row) continue;
    if (!entry.shown) {
      entry.row->hide();
      continue;
    }
    entry.row->setGeometry(area_of_slot(int(slot - 1)));
    if (entry.row->isHidden()) entry.row->show();
  }
  build_rows_in_view();
}

void VariableRowList::type_changed() {
  if (measured_) update_size_hints();
}

void VariableRowList::update_theme() {
  for (const Entry& entry : entries_)
    if (entry.row) entry.row->update_theme();
  if (type_ruler_) type_ruler_->update_theme();
  measured_ = false;
  relayout();
}

// ---- events ----------------------------------------------------------------------------------

void VariableRowList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!measured_) return;
  size_t slot = 0;
  for (const Entry& entry : entries_) {
    if (!entry.shown) continue;
    if (entry.row) entry.row->setGeometry(area_of_slot(int(slot)));
    ++slot;
  }
  build_rows_in_view();
}

void VariableRowList::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  build_rows_in_view();
}

void VariableRowList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  build_rows_in_view();
}

bool VariableRowList::focusNextPrevChild(bool next) {
  // The row that Tab (or Shift+Tab) goes on to from a row may not have been
  // seen yet: it is built, in its place in the chain, before the focus moves.
  for (QWidget* holder = QApplication::focusWidget(); holder && holder != this; holder = holder->parentWidget()) {
    auto* row = qobject_cast<VariableUI*>(holder);
    if (!row || row->parentWidget() != this) continue;
    auto found = index_of_.find(row->variable().get());
    if (found == index_of_.end()) break;
    const auto slot = std::lower_bound(shown_.begin(), shown_.end(), found->second) - shown_.begin();
    const auto neighbour = next ? slot + 1 : slot - 1;
    if (neighbour >= 0 && neighbour < std::ptrdiff_t(shown_.size()) && !entries_[shown_[size_t(neighbour)]].row)
      build(shown_[size_t(neighbour)]);
    break;
  }
  return QWidget::focusNextPrevChild(next);
}

}  // namespace quorvel::ui
