#include "ui/shell/canvas_view.h"

#include <QGraphicsScene>

#include "core/tab_graph.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/shell/main_window.h"
#include "ui/shortcuts/shortcuts_window.h"

namespace quorvel::ui {

QWidget* make_canvas_view(MainWindow& window, const std::shared_ptr<TabGraph>& graph) {
  auto* view = new GridView(&window, graph);
  QObject::connect(view, &GridView::detail_panel, &window,
                   [&window](const DetailElement& element) { window.show_detail_panel(element); });
  QObject::connect(view, &GridView::values_edited, &window, [&window] { window.refresh_detail_panel(); });
  // However the selection changed (a gesture, an error focus, undo, an
  // interface), the panel follows it.
  QObject::connect(view->scene(), &QGraphicsScene::selectionChanged, &window, [&window, view] {
    if (window.current_canvas_page() == view) window.follow_canvas_selection();
  });
  // A saved shortcut change reaches every open canvas.
  if (auto* shortcuts = window.shortcuts_window())
    QObject::connect(shortcuts, &ShortcutsWindow::shortcuts_updated, view,
                     [view](const nlohmann::ordered_json& shortcuts_map) {
                       if (auto* handler = view->event_handler()) handler->update_shortcuts(shortcuts_map);
                     });
  return view;
}

std::shared_ptr<TabGraph> canvas_graph(QWidget* page) {
  if (auto* view = qobject_cast<GridView*>(page)) return view->graph();
  return nullptr;
}

CanvasEditCommands* canvas_edit_commands(QWidget* page) {
  if (auto* view = qobject_cast<GridView*>(page)) return dynamic_cast<CanvasEditCommands*>(view->event_handler());
  return nullptr;
}

bool focus_canvas_on_node(QWidget* page, NodeId node_id, const std::string& error_message) {
  auto* view = qobject_cast<GridView*>(page);
  return view && view->focus_on_node(node_id, true, error_message);
}

CanvasSelection canvas_selection(QWidget* page) {
  CanvasSelection selection;
  auto* view = qobject_cast<GridView*>(page);
  if (!view) return selection;
  for (QGraphicsItem* item : view->scene()->selectedItems()) {
    if (auto node = view->node_of_item(item)) selection.elements.push_back(DetailElement::node(node));
    else if (auto box = view->comment_box_of_item(item))
      selection.elements.push_back(DetailElement::comment_box(box, view->graph()));
    else selection.has_other_items = true;
  }
  return selection;
}

QGraphicsItem* canvas_node_item(const NodeLogic& node) { return GridView::item_of(node); }

}  // namespace quorvel::ui
