// What the canvas shows of every shipped node type, against pictures kept
// under tests/references/canvas_look/: a tab holding one node of each type
// (port groups open and collapsed, a selected node, an error banner, values
// typed into editors, a wire drawn by a drag, a hovered port), seen at zoom
// 0.5, 1 and 2 and panned over with right-button drags. The pictures hold
// what the viewport showed when they were taken; the viewport must show the
// same pixels now, within the rounding of a blend (3 levels a channel).
// Real mouse and key events on the main window's canvas.
//
// QUORVEL_UPDATE_REFERENCES=1 stores this run's pictures as the references.

#include <QImage>
#include <QTest>

#include "../ui/graph/canvas_idle.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "../ui/reference_pictures.h"
#include "ui/node_widgets/base.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

constexpr int COLUMNS = 8;
constexpr double COLUMN_WIDTH = 340;
constexpr double ROW_HEIGHT = 420;

// The first row holds the nodes the gestures reach; the rest of the
// catalogue follows in its own order.
const std::vector<std::string> FIRST_ROW = {
    "default.mandatory.begin", "default.math.addition",  "default.math.absolute",     "default.math.round",
    "default.math.modulo",     "default.text.concatenate", "default.process.burnesval", "default.text.replace"};

QPointF place_of(int index) { return {COLUMN_WIDTH * (index % COLUMNS), 60 + ROW_HEIGHT * (index / COLUMNS)}; }

std::vector<std::string> every_type() {
  std::vector<std::string> types = FIRST_ROW;
  for (const auto& d : DataManager::get_data(data_keys::NODES)->at("nodes")) {
    const std::string type = d.value("type", "");
    if (type == "default.mandatory.get" || type == "default.mandatory.set") continue;  // placed with a variable
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  return types;
}

// One node of each type, ids from 1 in that order.
json every_type_project(const std::vector<std::string>& types) {
  json nodes = json::array();
  for (size_t i = 0; i < types.size(); ++i) {
    json record = definition(types[i]);
    const QPointF at = place_of(int(i));
    record["position"] = {{"x", at.x()}, {"y", at.y()}};
    record["id_in_grid"] = int(i) + 1;
    if (types[i] == "default.dds_core.vostriam")
      record["port_groups"] = json::parse(
          R"([{"name": "Device", "port_side": "parameters", "collapsed": false, "members": ["Device Type", "Device ID"]}])");
    if (types[i] == "default.text.replace")
      record["port_groups"] =
          json::parse(R"([{"name": "Words", "port_side": "parameters", "collapsed": true, "members": ["Old", "New"]}])");
    nodes.push_back(std::move(record));
  }
  json project = Workspace::project_template();
  project["grids"]["grid_tabs"] = {{"Main", {{"nodes", nodes}, {"connections", json::array()}, {"comments", json::array()}}}};
  project["grids"]["last_grid_id"] = 0;
  return project;
}

NodePtr node_of_type(TabGraph& graph, const std::string& type) {
  for (const auto& node : graph.get_all_nodes())
    if (node->node_type() == type) return node;
  return nullptr;
}

}  // namespace

class EditorCanvasLookTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  void pointer_off_the_canvas() {
    QCursor::setPos(editor->window().mapToGlobal(QPoint(-40, -40)));
    Editor::settle(6);
  }

  // The view at `zoom` with the scene point `top_left` at its top left.
  void view_at(QPointF top_left, double zoom) {
    GridView& canvas = editor->canvas();
    const QSizeF half = QSizeF(canvas.viewport()->size()) / zoom / 2.0;
    canvas.set_view_state(top_left.x() + half.width(), top_left.y() + half.height(), zoom);
    QTRY_VERIFY(!canvas.pending_view_state());
    QVERIFY(quorvel::testing::idle_work_done(canvas));
    Editor::settle();
  }

  // A right-button drag by `by` from a point of empty canvas, in drags no
  // longer than the viewport, as a hand moves the view.
  void pan(QPoint by) {
    GridView& canvas = editor->canvas();
    const QRect area = canvas.viewport()->rect().adjusted(20, 20, -20, -20);
    while (by != QPoint()) {
      const QPoint part(std::clamp(by.x(), -area.width() / 2, area.width() / 2),
                        std::clamp(by.y(), -area.height() / 2, area.height() / 2));
      std::optional<QPoint> from;
      for (int y = area.top(); y < area.bottom() && !from; y += 10)
        for (int x = area.left(); x < area.right() && !from; x += 10) {
          const QPoint at(x, y);
          if (area.contains(at + part) && !canvas.itemAt(at) && !canvas.itemAt(at + part)) from = at;
        }
      QVERIFY2(from, "no empty canvas to drag from");
      editor->press(*from, Qt::RightButton, {}, *from + part);
      editor->move_to(*from, *from + part, {}, 8);
      editor->release(*from + part, Qt::RightButton);
      by -= part;
    }
    Editor::settle();
  }

  // Right-button drags that bring the node's item to the viewport's centre.
  void bring_into_view(const NodeLogic& node) {
    GridView& canvas = editor->canvas();
    const QPoint at = editor->view_pos(editor->item_of(node)->sceneBoundingRect().center());
    pan(canvas.viewport()->rect().center() - at);
  }

  void compare(const std::string& name) {
    pointer_off_the_canvas();
    matches("canvas_look/" + name + ".png");
  }
  // Every pixel of the viewport within a blend's rounding of the reference.
  void matches(const std::string& name) {
    const auto mismatch = quorvel::testing::reference_mismatch(on_screen(editor->canvas()), name, 3, 0.0);
    QVERIFY2(!mismatch, mismatch ? mismatch->c_str() : "");
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    editor->window().resize(1900, 1150);
    Editor::settle();
  }
  void cleanup() { editor.reset(); }

  void every_node_type_looks_as_it_did_at_each_zoom() {
    const std::vector<std::string> types = every_type();
    QVERIFY(editor->open_project(every_type_project(types)));
    TabGraph& graph = editor->graph();
    const int rows = (int(types.size()) + 2 + COLUMNS - 1) / COLUMNS;
    VariableNodeSpec variable;
    variable.var_name = "speed";
    variable.var_type = "float";
    for (bool is_get : {true, false}) {
      variable.is_get = is_get;
      const QPointF at = place_of(int(types.size()) + (is_get ? 0 : 1));
      variable.x = at.x();
      variable.y = at.y();
      QVERIFY(graph.create_variable_node(variable));
    }
    editor->forget_history();
    view_at(QPointF(-40, 0), 1.0);

    // Values typed with the keyboard, a switch clicked, a wire drawn, a
    // node selected, as a user does them.
    NodePtr addition = node_of_type(graph, "default.math.addition");
    NodePtr absolute = node_of_type(graph, "default.math.absolute");
    NodePtr concatenate = node_of_type(graph, "default.text.concatenate");
    NodePtr process = node_of_type(graph, "default.process.burnesval");
    NodePtr round = node_of_type(graph, "default.math.round");
    QVERIFY(addition && absolute && concatenate && process && round);
    auto type_into = [&](const NodePtr& node, const char* port, const QString& text) {
      bring_into_view(*node);
      return editor->type_into_field(editor->port_item(*node->get_parameter_by_name(port))->editor_widget(), text);
    };
    QVERIFY(type_into(addition, "B", "8765"));
    QVERIFY(type_into(concatenate, "A", "bonjour, monde"));
    QVERIFY(type_into(round, "digits", "3"));
    Editor::settle();
    bring_into_view(*process);
    NodeEditorWidget* wait = editor->port_item(*process->get_parameter_by_name("Wait"))->editor_widget();
    QVERIFY(wait);
    editor->click(editor->view_pos(wait->mapToScene(wait->boundingRect().center())));
    bring_into_view(*addition);
    editor->drag(editor->port_pos(*addition->get_all_outputs().at(0)),
                 editor->port_pos(*absolute->get_parameter_by_name("val")));
    QVERIFY(editor->joined(*addition->get_all_outputs().at(0), *absolute->get_parameter_by_name("val")));
    bring_into_view(*round);
    editor->click(editor->title_pos(*round));
    QVERIFY(editor->item_of(*round)->isSelected());
    // What a failed run shows on its node.
    NodePtr modulo = node_of_type(graph, "default.math.modulo");
    editor->window().focus_on_node(0, modulo->id_in_grid,
                                   "Traceback (most recent call last): ZeroDivisionError: integer modulo by zero");
    Editor::settle();
    QVERIFY(modulo->error_state);
    const std::string saved = editor->saved_tab().dump();
    QVERIFY(saved.find("8765") != std::string::npos);
    QVERIFY(saved.find("bonjour") != std::string::npos);

    // Each zoom: the first view, then right-button drags over the whole tab
    // (at 2 over its first two rows), a picture after each; last the first
    // view again with the pointer on a port.
    const QSizeF tab(COLUMN_WIDTH * COLUMNS, 60 + ROW_HEIGHT * rows);
    for (const auto& [zoom, label] : {std::pair{0.5, "0.5"}, std::pair{1.0, "1"}, std::pair{2.0, "2"}}) {
      view_at(QPointF(-40, 0), zoom);
      GridView& canvas = editor->canvas();
      const QSize view = canvas.viewport()->size();
      const QPoint step(view.width() - 40, view.height() - 40);
      const double height = zoom > 1.5 ? 2 * ROW_HEIGHT : tab.height();
      const int across = int(std::ceil(tab.width() * zoom / step.x()));
      const int down = int(std::ceil(height * zoom / step.y()));
      for (int row = 0; row < down; ++row) {
        for (int column = 0; column < across; ++column) {
          compare(std::string("zoom_") + label + "_" + std::to_string(row) + "_" + std::to_string(column));
          if (QTest::currentTestFailed()) return;
          if (column + 1 < across) pan(QPoint(-step.x(), 0));
        }
        if (row + 1 < down) pan(QPoint(step.x() * (across - 1), -step.y()));
      }
      view_at(QPointF(-40, 0), zoom);
      const QPoint port = editor->port_pos(*absolute->get_all_outputs().at(0));
      QCursor::setPos(editor->global(port));
      QTest::mouseMove(canvas.viewport(), port);
      editor->move_to(port + QPoint(-4, 0), port);
      Editor::settle(6);
      matches(std::string("canvas_look/zoom_") + label + "_hover.png");
      if (QTest::currentTestFailed()) return;
    }
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorCanvasLookTest)
#include "editor_canvas_look_test.moc"
