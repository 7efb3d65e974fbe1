#pragma once
// The rows of the variables sidebar: one VariableUI per workspace variable,
// in the model's order, top to bottom at the full width with the style's
// spacing between them, as a vertical box layout would place them. A row is
// built only when it comes into view or something asks for it (row_of,
// row_at, keyboard navigation); until then the list takes the room, and
// gives the scroll range, that every row would. Built rows stay until their
// variable goes. Rows the search hides take no room.

#include <QHash>
#include <QSize>
#include <QString>
#include <QWidget>
#include <unordered_map>
#include <vector>

#include "core/variables_model.h"

namespace quorvel {
class Workspace;
}

namespace quorvel::ui {

class ContextMenuDropdown;
class VariableUI;

class VariableRowList : public QWidget {
  Q_OBJECT
 public:
  VariableRowList(Workspace& workspace, QWidget* parent = nullptr);
  ~VariableRowList() override;

  // Entries made, dropped and reordered to match `variables`; the rows of
  // variables that went are destroyed, the others keep their rows and
  // whether the search shows them (a new one is shown).
  void sync(const std::vector<Variable::Ptr>& variables);

  // The row of `variable`, built now when it was not; null when the
  // variable is not listed.
  VariableUI* row_of(const Variable::Ptr& variable);
  // The row when it has been built, else null.
  VariableUI* built_row_of(const Variable::Ptr& variable) const;
  // The rows built so far, in display order.
  std::vector<VariableUI*> built_rows() const;
  // The shown row whose area holds `at` (list coordinates), built now when
  // it was not; null between and below the rows.
  VariableUI* row_at(const QPoint& at);

  // Shows the variables `shown` accepts and hides the others.
  template <class Predicate>
  void filter(Predicate shown) {
    for (Entry& entry : entries_) entry.shown = shown(*entry.variable);
    relayout();
  }
  bool is_shown(const Variable::Ptr& variable) const;

  // Builds the shown rows that lie in view (and a little around it); called
  // whenever the list, or what holds it, has moved or changed size.
  void build_rows_in_view();
  // After a variable's type changed: the list's width may follow its text.
  void type_changed();
  // After the theme changed: the built rows are restyled, then measured.
  void update_theme();

  QSize sizeHint() const override { return size_hint_; }
  QSize minimumSizeHint() const override { return minimum_size_hint_; }

 Q_SIGNALS:
  void row_built(quorvel::ui::VariableUI* row);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  struct Entry {
    Variable::Ptr variable;
    VariableUI* row = nullptr;
    bool shown = true;
  };

  VariableUI* build(size_t index);
  // The built row's place in the focus chain: after the built row above it.
  void place_in_focus_chain(size_t index);
  // Row height, spacing and widths, measured on a built row.
  void measure();
  int type_button_width(const QString& type_str);
  // Positions of the shown rows, the list's size hints, the built rows'
  // geometry and visibility, then the rows now in view.
  void relayout();
  void update_size_hints();
  QRect area_of_slot(int slot) const;
  // The part of the list inside every widget that holds it.
  QRect part_in_view() const;

  Workspace& workspace_;
  std::vector<Entry> entries_;
  std::unordered_map<const Variable*, size_t> index_of_;
  // The entries the search shows, in display order.
  std::vector<size_t> shown_;
  bool measured_ = false;
  int row_height_ = 0;
  int spacing_ = 0;
  // The width of a type button showing a type's text, by that text.
  QHash<QString, int> type_button_widths_;
  // A hidden type button, to measure one for a type no built row shows.
  ContextMenuDropdown* type_ruler_ = nullptr;
  QSize size_hint_{0, 0};
  QSize minimum_size_hint_{0, 0};
};

}  // namespace quorvel::ui
