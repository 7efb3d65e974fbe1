#include "ui/graph/canvas_items.h"

#include <iostream>

#include "ui/broken_connections_dialog.h"
#include "ui/graph/comment_box_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"
#include "ui/main_window.h"

namespace quorvel::ui {

void install_canvas_items() {
  GridView::set_node_item_maker(
      [](GridView&, const GridView::NodePtr& node) -> QGraphicsItem* { return new NodeUI(node); });
  GridView::set_comment_box_item_maker([](GridView& view, const CommentBoxLogic::Ptr& box) -> QGraphicsItem* {
    auto* item = new CommentBoxUI(box);
    item->follow_changes_of(view.graph().get());
    return item;
  });
  GridView::set_broken_connections_report([](GridView& view, const ordered_json& broken_connections) {
    QWidget* parent = view.main_window() ? static_cast<QWidget*>(view.main_window()) : view.window();
    try {
      BrokenConnectionsDialog dialog(parent, broken_connections);
      dialog.exec();
    } catch (const std::exception& error) {
      std::cout << "Failed to load BrokenConnectionsDialog: " << error.what() << "\nMessages: "
                << broken_connections.dump() << std::endl;
    }
  });
}

}  // namespace quorvel::ui
