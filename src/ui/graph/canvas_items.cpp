/*
 * Hands GridView two makers that each return a newly allocated item; the comment box one also
 * makes the box follow the graph of its view before returning it.
 */
#include "ui/graph/canvas_items.h"

#include "ui/graph/comment_box_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"

namespace quorvel::ui {

void install_canvas_items() {
  GridView::set_node_item_maker(
      [](GridView&, const GridView::NodePtr& node) -> QGraphicsItem* { return new NodeUI(node); });
  GridView::set_comment_box_item_maker([](GridView& view, const CommentBoxLogic::Ptr& box) -> QGraphicsItem* {
    auto* item = new CommentBoxUI(box);
    item->follow_changes_of(view.graph().get());
    return item;
  });
}

}  // namespace quorvel::ui
