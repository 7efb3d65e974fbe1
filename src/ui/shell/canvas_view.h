#pragma once
// The page a workspace tab shows for its graph: the canvas (GridView) over
// the tab graph. Other code reaches a page only through these functions.
// A page made while a project loads builds its canvas when it is first
// shown or asked for (page_canvas): a project of a thousand tabs would
// otherwise build a thousand canvases nobody looks at.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/node_id.h"
#include "ui/graph/canvas_edit_commands.h"

class QGraphicsItem;

namespace quorvel {
class NodeLogic;
class TabGraph;
class Workspace;
}

namespace quorvel::ui {

class GridView;
class MainWindow;
struct DetailElement;

// The page of `graph` for `window`'s tab widget (not yet parented); its
// canvas is built now, or with `put_off` when it is first shown or asked for.
QWidget* make_canvas_view(MainWindow& window, const std::shared_ptr<TabGraph>& graph, bool put_off = false);
// The page of a loaded tab made only once it is needed, after the load may
// have found wires of its graph it could not restore: the page reports them
// as one made before would have. Its canvas is put off.
QWidget* make_late_canvas_view(MainWindow& window, const std::shared_ptr<TabGraph>& graph);
// Where the pages of `workspace`'s tabs are made only when needed: how the
// page of its tab `index` is made now (an empty function: none any more).
// The canvas look-ups of a node (canvas_node_item and the like) use it.
void set_page_maker(const Workspace* workspace, std::function<void(int index)> make);
// The canvas of a page, built now if it was put off; null for a page that is
// not a canvas.
GridView* page_canvas(QWidget* page);
// The canvas of a page if it has been built.
GridView* built_page_canvas(QWidget* page);
// A project being opened lets go of the open one's canvases while its file
// is read: the page's canvas goes (its page and graph stay) and none is made
// for it until `take_page_canvas_back`, which makes it again as the user left
// it: the tab's view, its selection, the keyboard focus.
void drop_page_canvas(QWidget* page);
void take_page_canvas_back(QWidget* page);
// The tab of the page is gone: the page (and its canvas) no longer follow
// the graph, which an undo may give a page of its own.
void release_canvas_page(QWidget* page);
// The graph a page shows, or null for a page that is not a canvas.
std::shared_ptr<TabGraph> canvas_graph(QWidget* page);
// The page's edit operations, or null when it offers none.
CanvasEditCommands* canvas_edit_commands(QWidget* page);
// Marks the page's node `node_id` with `error_message` (its banner), then
// selects it and centres the view on it; false when the page shows no such
// node.
bool focus_canvas_on_node(QWidget* page, NodeId node_id, const std::string& error_message);
// What is selected on a canvas page, as the properties panel shows it: its
// selected nodes and comment boxes, and whether other items (bend points)
// are selected too.
struct CanvasSelection {
  std::vector<DetailElement> elements;
  bool has_other_items = false;
};
CanvasSelection canvas_selection(QWidget* page);
// The item of `node` on its tab's canvas, built now (with the canvas) if
// it had been put off; null when the node has no canvas.
QGraphicsItem* canvas_node_item(const NodeLogic& node);
// The bounds of the node's item and where it stands, as its tab's canvas
// has them, without making the item; the model's place and no bounds
// where the node has no canvas.
QRectF canvas_node_bounds(const NodeLogic& node);
QPointF canvas_node_place(const NodeLogic& node);

}  // namespace quorvel::ui
