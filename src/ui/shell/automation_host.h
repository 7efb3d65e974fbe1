#pragma once
// What the editor's automation asks of the window it drives: the selected
// tab's graph and canvas page, the tabs' graphs and the undo stack, the parts
// it works through (run controller, project files, variables sidebar, the
// test server's captured output), the tab steps of a clear, and the object
// the waits of a compile or a run are tied to (they end with it). The main
// window is the one host.

#include <memory>
#include <vector>

#include <QString>

#include "foundation/node_id.h"
#include "services/execution_signals.h"

class QObject;
class QUndoStack;
class QWidget;

namespace quorvel {
class ExecutionManager;
class TabGraph;
}

namespace quorvel::ui {

class ProjectManager;
class SidebarWidget;
class TestingServer;

class AutomationHost {
 public:
  virtual ~AutomationHost() = default;

  virtual QObject* automation_context() = 0;
  // The graph of the selected tab (null while only "+" is left) and its
  // canvas page.
  virtual std::shared_ptr<TabGraph> current_grid_view() const = 0;
  virtual QWidget* current_canvas_page() const = 0;
  // The tab graphs in tab order.
  virtual std::vector<std::shared_ptr<TabGraph>> get_all_grids() const = 0;
  virtual QUndoStack& stack() const = 0;

  virtual ExecutionManager* execution_manager() const = 0;
  virtual ProjectManager* project_manager() const = 0;
  virtual SidebarWidget* sidebar_widget() const = 0;
  // Null outside test mode.
  virtual TestingServer* testing_server() const = 0;

  // The steps of a clear: the project's run ended for `cause`, every tab
  // closed without a question, the node counter set, a tab added.
  virtual void end_run_of_the_project(StopCause cause) = 0;
  virtual void close_all_tabs() = 0;
  virtual void set_node_counter(NodeId value) = 0;
  virtual void add_new_tab(const QString& tab_name) = 0;
};

}  // namespace quorvel::ui
