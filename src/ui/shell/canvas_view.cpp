#include "ui/shell/canvas_view.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QVBoxLayout>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/shell/main_window.h"
#include "ui/shortcuts/shortcuts_window.h"

namespace quorvel::ui {

namespace {

// A tab's page: its canvas fills it, once built.
class CanvasPage : public QWidget {
 public:
  CanvasPage(MainWindow& window, std::shared_ptr<TabGraph> graph, bool put_off, bool late = false)
      : window_(window), graph_(std::move(graph)), items_when_shown_(put_off || late) {
    // The layout comes with the canvas: a layout made posts its page a
    // request, and a request to a page that has one waiting (every new
    // widget's polish) is matched against every event waiting, those of the
    // pages made before it in the same load included.
    pages()[graph_.get()] = this;
    if (!put_off && !late) {
      canvas();
      return;
    }
    // What the graph tells its canvas while there is none yet.
    QObject::connect(graph_.get(), &TabGraph::view_state_restored, this, [this] {
      if (!view_) view_state_restored_ = true;
    });
    QObject::connect(graph_.get(), &TabGraph::broken_connections_found, this, [this](const ordered_json& broken) {
      if (view_) return;  // the canvas reports it itself
      if (GridView* view = canvas()) view->report_broken_later(broken);
    });
    if (!late) return;
    if (const ordered_json& broken = graph_->last_broken_connections(); !broken.empty())
      if (GridView* view = canvas()) view->report_broken_later(broken);
  }
  ~CanvasPage() override { release(); }

  const std::shared_ptr<TabGraph>& graph() const { return graph_; }
  GridView* built() const { return view_; }

  void drop_canvas() {
    if (!view_ || released_ || dropped_) return;
    dropped_ = true;
    kept_selection_ = view_->kept_selection();
    had_focus_ = view_->hasFocus();
    delete view_.data();
  }

  void take_canvas_back() {
    if (!std::exchange(dropped_, false) || released_) return;
    // The view the canvas last showed is the tab's; the items come as the
    // view needs them, as for a tab first shown.
    view_state_restored_ = true;
    items_when_shown_ = true;
    if (!isVisible()) return;
    // Laid out and in its place at once: the box that tells of the failure
    // draws the window under it as it is when it comes up.
    if (GridView* view = canvas()) {
      layout()->activate();
      view->apply_view_state_now();
    }
  }

  GridView* canvas() {
    if (view_ || released_ || dropped_) return view_;
    view_ = new GridView(&window_, graph_, nullptr, items_when_shown_);
    QObject::connect(view_, &GridView::detail_panel, &window_,
                     [window = &window_](const DetailElement& element) { window->show_detail_panel(element); });
    QObject::connect(view_, &GridView::values_edited, &window_, [window = &window_] { window->refresh_detail_panel(); });
    // However the selection changed (a gesture, an error focus, undo, an
    // interface), the panel follows it.
    QObject::connect(view_->scene(), &QGraphicsScene::selectionChanged, &window_, [window = &window_, page = this] {
      if (window->current_canvas_page() == page) window->follow_canvas_selection();
    });
    // A saved shortcut change reaches every open canvas.
    if (auto* shortcuts = window_.shortcuts_window())
      QObject::connect(shortcuts, &ShortcutsWindow::shortcuts_updated, view_,
                       [view = view_](const nlohmann::ordered_json& shortcuts_map) {
                         if (auto* handler = view->event_handler()) handler->update_shortcuts(shortcuts_map);
                       });
    if (view_state_restored_) {
      const ViewState state = graph_->view_state;
      view_->set_view_state(state.center_x, state.center_y, state.zoom_level);
    }
    if (!layout()) {
      auto* column = new QVBoxLayout(this);
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(0);
    }
    layout()->addWidget(view_);
    setFocusProxy(view_);
    view_->show();
    if (kept_selection_) view_->select_kept(*std::exchange(kept_selection_, std::nullopt));
    if (std::exchange(had_focus_, false)) view_->setFocus();
    return view_;
  }

  void release() {
    if (released_) return;
    released_ = true;
    QObject::disconnect(graph_.get(), nullptr, this, nullptr);
    if (view_) QObject::disconnect(graph_.get(), nullptr, view_, nullptr);
    auto it = pages().find(graph_.get());
    if (it != pages().end() && it->second == this) pages().erase(it);
  }

  // The graph's page; made now where its tab's page waits to be needed.
  static CanvasPage* of(const TabGraph* graph) {
    if (auto it = pages().find(graph); it != pages().end()) return it->second;
    const Workspace* workspace = graph ? graph->workspace() : nullptr;
    auto maker = workspace ? page_makers().find(workspace) : page_makers().end();
    if (maker == page_makers().end()) return nullptr;
    if (const int index = workspace->index_of(graph); index >= 0) maker->second(index);
    auto it = pages().find(graph);
    return it == pages().end() ? nullptr : it->second;
  }

  static std::unordered_map<const Workspace*, std::function<void(int)>>& page_makers() {
    static std::unordered_map<const Workspace*, std::function<void(int)>> makers;
    return makers;
  }

 protected:
  void showEvent(QShowEvent* event) override {
    canvas();
    QWidget::showEvent(event);
  }

 private:
  // The page that follows each graph.
  static std::unordered_map<const TabGraph*, CanvasPage*>& pages() {
    static std::unordered_map<const TabGraph*, CanvasPage*> map;
    return map;
  }

  MainWindow& window_;
  std::shared_ptr<TabGraph> graph_;
  QPointer<GridView> view_;
  bool items_when_shown_;
  bool view_state_restored_ = false;
  bool released_ = false;
  // The canvas was let go of (drop_canvas), and what it showed besides the
  // graph.
  bool dropped_ = false;
  std::optional<GridView::KeptSelection> kept_selection_;
  bool had_focus_ = false;
};

}  // namespace

QWidget* make_canvas_view(MainWindow& window, const std::shared_ptr<TabGraph>& graph, bool put_off) {
  return new CanvasPage(window, graph, put_off);
}

QWidget* make_late_canvas_view(MainWindow& window, const std::shared_ptr<TabGraph>& graph) {
  return new CanvasPage(window, graph, true, true);
}

void set_page_maker(const Workspace* workspace, std::function<void(int index)> make) {
  if (make)
    CanvasPage::page_makers()[workspace] = std::move(make);
  else
    CanvasPage::page_makers().erase(workspace);
}

GridView* page_canvas(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) return canvas->canvas();
  return qobject_cast<GridView*>(page);
}

GridView* built_page_canvas(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) return canvas->built();
  return qobject_cast<GridView*>(page);
}

void drop_page_canvas(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) canvas->drop_canvas();
}

void take_page_canvas_back(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) canvas->take_canvas_back();
}

void release_canvas_page(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) canvas->release();
}

std::shared_ptr<TabGraph> canvas_graph(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPage*>(page)) return canvas->graph();
  if (auto* view = qobject_cast<GridView*>(page)) return view->graph();
  return nullptr;
}

CanvasEditCommands* canvas_edit_commands(QWidget* page) {
  if (auto* view = page_canvas(page)) return dynamic_cast<CanvasEditCommands*>(view->event_handler());
  return nullptr;
}

bool focus_canvas_on_node(QWidget* page, NodeId node_id, const std::string& error_message) {
  auto* view = page_canvas(page);
  return view && view->focus_on_node(node_id, true, error_message);
}

CanvasSelection canvas_selection(QWidget* page) {
  CanvasSelection selection;
  // A canvas never built has nothing selected.
  auto* view = built_page_canvas(page);
  if (!view) return selection;
  for (QGraphicsItem* item : view->scene()->selectedItems()) {
    if (auto node = view->node_of_item(item)) selection.elements.push_back(DetailElement::node(node));
    else if (auto box = view->comment_box_of_item(item))
      selection.elements.push_back(DetailElement::comment_box(box, view->graph()));
    else selection.has_other_items = true;
  }
  return selection;
}

QGraphicsItem* canvas_node_item(const NodeLogic& node) {
  if (const auto* graph = dynamic_cast<const TabGraph*>(node.graph_host()); graph && !graph->view())
    if (CanvasPage* page = CanvasPage::of(graph)) page->canvas();
  return GridView::item_of(node);
}

namespace {

// The node's canvas, made now (its items put off) where its page has none.
GridView* canvas_of_node(const NodeLogic& node) {
  const auto* graph = dynamic_cast<const TabGraph*>(node.graph_host());
  if (!graph) return nullptr;
  if (!graph->view())
    if (CanvasPage* page = CanvasPage::of(graph)) page->canvas();
  return dynamic_cast<GridView*>(graph->view());
}

}  // namespace

QRectF canvas_node_bounds(const NodeLogic& node) {
  if (GridView* canvas = canvas_of_node(node)) return canvas->node_bounds(node);
  const auto* item = dynamic_cast<const QGraphicsItem*>(node.view());
  return item ? item->boundingRect() : QRectF();
}

QPointF canvas_node_place(const NodeLogic& node) {
  if (GridView* canvas = canvas_of_node(node)) return canvas->node_scene_place(node);
  const auto* item = dynamic_cast<const QGraphicsItem*>(node.view());
  return item ? item->pos() : QPointF(node.x, node.y);
}

}  // namespace quorvel::ui
