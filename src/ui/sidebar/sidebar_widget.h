#pragma once
// The variables sidebar: a header with its title and a round add button, a
// search field that filters the rows by name, and one VariableUI row per
// workspace variable, in the model's order. The variables themselves, their
// save/load dictionary and naming counter live in the workspace's
// VariablesModel; the sidebar shows them, adds rows, checks names and hands
// its mouse and key input to its input handler, which owns the selection.
// The node palette reaches it as its NodeMenuSidebar, the canvas a drag of
// its rows as their VariableDragSource.

#include <QString>
#include <QWidget>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/variables_model.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/painters/sidebar_painter.h"
#include "ui/palette/node_menu.h"
#include "ui/sidebar/sidebar_event_handler.h"

class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QVBoxLayout;

namespace quorvel {
class Workspace;
}

namespace quorvel::ui {

class VariableRowList;
class VariableUI;

class SidebarWidget : public QWidget, public NodeMenuSidebar, public VariableDragSource {
  Q_OBJECT
 public:
  explicit SidebarWidget(Workspace& workspace, QWidget* parent = nullptr);
  ~SidebarWidget() override;

  // VariableDragSource: the selected rows, which a drag carries.
  std::optional<std::vector<DraggedVariable>> selected_variables() const override;

  // ---- the list -----------------------------------------------------------------
  // A copy of the variables, in display order.
  std::vector<Variable::Ptr> get_all_variables() const { return variables().get_all_variables(); }
  // The variables whose rows are visible (not hidden by the search, sidebar shown).
  std::vector<Variable::Ptr> get_visible_variables() const;
  int get_variable_count() const { return variables().get_variable_count(); }
  std::vector<std::string> get_variable_names() const { return variables().get_variable_names(); }
  Variable::Ptr get_variable_by_name(const std::string& name) const { return variables().get_variable_by_name(name); }
  // The workspace's sidebar dictionary {"variables": [...], "var_counter": n}.
  ordered_json get_sidebar_json() const;
  // Replaces the rows from a dictionary (null or {} change nothing); the
  // model's errors reach the caller.
  void load_sidebar_from_json(const ordered_json& sidebar_data);
  void update_variable_value(const std::string& var_name, py::object new_args);
  // Takes one variable out (announcing it), no undo step; null does nothing.
  void delete_variable(const Variable::Ptr& variable);
  // Every row goes; the counter and the search text stay.
  void clear_variables();
  // Every row goes, the counter returns to -1 and the search is emptied.
  void clear_all_variables();

  // A new row: without a typed value the next default name "Variable_<n>"
  // with type "int", structure "single"; with one, a fresh value of its type
  // and structure (default value, the given object is not kept) named
  // `var_name`. `index_in_widget_list` >= 0 inserts there, else appends.
  // std::invalid_argument when the name is taken (names stay unique).
  Variable::Ptr add_variable_frame(VariableType::Ptr var_type = nullptr, const std::string& var_name = {},
                                   int index_in_widget_list = -1);

  // ---- NodeMenuSidebar ------------------------------------------------------------
  // False for the empty name and for a name a variable bears exactly.
  bool is_valid_name(const std::string& name) const override;
  void add_variable_frame(const std::string& type_str, const std::string& data_structure,
                          const std::string& name) override;

  // ---- search, names, selection -------------------------------------------------------
  // Shows the rows whose name holds the text (case ignored, text trimmed).
  void filter_variables(const QString& search_text);
  void clear_search();
  // The live check of a name being edited in `row`: error for the empty name
  // and for another variable's name, else the default look.
  void check_name_validity(VariableUI* row, const QString& name);
  void trigger_detail_panel(const Variable::Ptr& variable);
  // Deselects every row; emits detail_variable(null) only when asked.
  void clear_selection(bool emit_signal = true);

  // ---- theme ------------------------------------------------------------------------
  void on_theme_updated(const QString& key);
  void refresh_theme();

  // ---- parts ------------------------------------------------------------------------
  // The row of a variable, built now when it has not been seen yet (rows are
  // built as they come into view); null for a variable the sidebar lacks.
  VariableUI* row_of(const Variable::Ptr& variable) const;
  // The rows built so far, in display order.
  std::vector<VariableUI*> built_rows() const;
  VariablesModel& variables() const;
  Workspace& workspace() const { return workspace_; }
  int var_counter() const { return variables().var_counter(); }
  QLabel* header_label() const { return header_label_; }
  QPushButton* add_button() const { return add_button_; }
  QLineEdit* search_bar() const { return search_bar_; }
  // Holds the rows, one per variable, in the model's order.
  VariableRowList* variables_container() const { return variables_container_; }
  const SidebarPainter& painter() const { return painter_; }

  SidebarEventHandler* event_handler() const { return event_handler_.get(); }
  void set_event_handler(std::unique_ptr<SidebarEventHandler> handler);

 Q_SIGNALS:
  // Relayed from every variable.
  void variable_name_changed(const QString& old_name, const QString& new_name);
  void variable_type_changed(const QString& name, const QString& old_type, const QString& new_type);
  void variable_structure_changed(const QString& name, const QString& new_structure);
  void variable_destroyed(const QString& name);
  // Show this variable in the properties panel (null: clear it).
  void detail_variable(const quorvel::Variable::Ptr& variable);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Scrolling moves the sidebar in its scroll area: rows come into view.
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setup_sidebar();
  // Rows made, dropped and reordered to match the model.
  void sync_rows();

  Workspace& workspace_;
  QVBoxLayout* sidebar_layout_ = nullptr;
  QLabel* header_label_ = nullptr;
  QPushButton* add_button_ = nullptr;
  QLineEdit* search_bar_ = nullptr;
  VariableRowList* variables_container_ = nullptr;
  std::unique_ptr<SidebarEventHandler> event_handler_;
  SidebarPainter painter_;
};

}  // namespace quorvel::ui
