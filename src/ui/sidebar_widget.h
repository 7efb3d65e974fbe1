#pragma once
// The variables sidebar as the main window holds it: it lists the
// workspace's variables, takes keyboard focus on a click on its own area and
// asks for a variable to be shown in the properties panel. Until the sidebar's
// rows and editors land it shows the names only; its input handler's
// clipboard operations are the sidebar's to provide.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/variables_model.h"

class QVBoxLayout;

namespace quorvel::ui {

class SidebarEventHandler {
 public:
  virtual ~SidebarEventHandler() = default;
  // Copy / paste of the selected variables through the system clipboard.
  virtual void _copy_selected_variables() {}
  virtual void _paste_variables() {}
};

class SidebarWidget : public QWidget {
  Q_OBJECT
 public:
  explicit SidebarWidget(VariablesModel& variables, QWidget* parent = nullptr);

  // A copy of the rows.
  std::vector<Variable::Ptr> get_all_variables() const { return variables_.get_all_variables(); }
  Variable::Ptr get_variable_by_name(const std::string& name) const {
    return variables_.get_variable_by_name(name);
  }
  // Deselects every row; emits detail_variable(null) only when asked.
  void clear_selection(bool emit_signal);

  SidebarEventHandler* event_handler() const { return event_handler_.get(); }
  void set_event_handler(std::unique_ptr<SidebarEventHandler> handler) { event_handler_ = std::move(handler); }
  VariablesModel& variables() const { return variables_; }

 Q_SIGNALS:
  void detail_variable(const quorvel::Variable::Ptr& variable);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void rebuild();

  VariablesModel& variables_;
  std::unique_ptr<SidebarEventHandler> event_handler_;
  QVBoxLayout* rows_ = nullptr;
};

}  // namespace quorvel::ui
