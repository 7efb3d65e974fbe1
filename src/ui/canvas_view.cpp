/*
 * Makes a page that shares ownership of its tab's graph, and finds that graph again from a plain
 * widget pointer by a checked cast. A null pointer or a page of another kind gives a null graph,
 * and no page offers edit commands.
 */
#include "ui/canvas_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/tab_graph.h"

namespace quorvel::ui {

namespace {

// Stands in for the canvas until it lands: it only knows its graph.
class CanvasPlaceholder : public QWidget {
 public:
  explicit CanvasPlaceholder(std::shared_ptr<TabGraph> graph) : graph_(std::move(graph)) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: rgba(255, 255, 255, 0.3);");
    layout->addWidget(label);
  }
  const std::shared_ptr<TabGraph>& graph() const { return graph_; }

 private:
  std::shared_ptr<TabGraph> graph_;
};

}  // namespace

QWidget* make_canvas_view(MainWindow&, const std::shared_ptr<TabGraph>& graph) {
  // Made without a parent, so the caller must place or delete it.
  return new CanvasPlaceholder(graph);
}

std::shared_ptr<TabGraph> canvas_graph(QWidget* page) {
  if (auto* canvas = dynamic_cast<CanvasPlaceholder*>(page)) return canvas->graph();
  return nullptr;
}

CanvasEditCommands* canvas_edit_commands(QWidget*) { return nullptr; }

}  // namespace quorvel::ui
