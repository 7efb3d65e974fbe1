// A node's size follows its content and the theme only: typing values into
// its editors, choosing a field's option, a relayout and a load leave it the
// size of a freshly placed node of the same type, so the editors stay under
// the pointer; a reroute knot is drawn as one 20 x 20 knot. Real clicks and
// keys on the main window's canvas; sizes read from the node items, values
// from the model, the knot from the viewport's pixels.

#include <QGraphicsLayout>
#include <QTest>

#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/graph/connection_ui.h"
#include "core/field_logic.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/node_widgets/base.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

constexpr const char* ADDITION = "default.math.addition";
constexpr const char* TIMER = "default.timing.quellin";

QSizeF size_of(Editor& editor, const NodeLogic& node) {
  auto* item = dynamic_cast<QGraphicsWidget*>(editor.item_of(node));
  return item ? item->size() : QSizeF();
}

double number_in(const PortPtr& port) {
  py::gil_scoped_acquire gil;
  return port->get_value().cast<double>();
}

// The centre of a port's inline editor, in viewport coordinates.
QPoint editor_pos(Editor& editor, const PortLogic& port) {
  PortUI* item = editor.port_item(port);
  if (!item || !item->editor_widget()) throw std::runtime_error("the port " + port.name() + " has no editor");
  QGraphicsItem* field = item->editor_widget();
  return editor.view_pos(field->mapToScene(field->boundingRect().center()));
}

}  // namespace

class EditorNodeGeometryTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  void typed_values_leave_the_node_its_size_and_its_editors_in_place() {
    NodePtr edited = editor->place(ADDITION, {0, 0});
    NodePtr fresh = editor->place(ADDITION, {0, 300});
    const QSizeF fresh_size = size_of(*editor, *fresh);
    QVERIFY(!fresh_size.isEmpty());
    QCOMPARE(size_of(*editor, *edited), fresh_size);
    const PortPtr a = edited->get_parameter_by_name("A");
    const PortPtr b = edited->get_parameter_by_name("B");
    // Where a user sees the two editors before the first edit, and aims.
    const QPoint a_at = editor_pos(*editor, *a);
    const QPoint b_at = editor_pos(*editor, *b);

    QVERIFY(editor->type_at(b_at, "5"));
    Editor::settle();
    QCOMPARE(size_of(*editor, *edited), fresh_size);
    QVERIFY(editor->type_at(a_at, "7"));
    Editor::settle();
    QVERIFY(editor->type_at(b_at, "9"));
    Editor::settle();
    QCOMPARE(number_in(a), 7.0);
    QCOMPARE(number_in(b), 9.0);
    QCOMPARE(size_of(*editor, *edited), fresh_size);
    QCOMPARE(editor_pos(*editor, *b), b_at);

    // A relayout of its own changes nothing either, nor does a load.
    auto* item = dynamic_cast<NodeUI*>(editor->item_of(*edited));
    item->_invalidate_and_update_layouts();
    QCOMPARE(item->size(), fresh_size);
    QVERIFY(editor->open_project(editor->saved_project()));
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == ADDITION) QCOMPARE(size_of(*editor, *node), fresh_size);
  }

  // A value committed in each other kind of editor: the bool's circle
  // clicked, a dropdown's option chosen.
  void a_clicked_option_leaves_the_node_as_a_fresh_one_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("control");
    QTest::newRow("gate: StartClosed clicked") << "default.flow_control.gate" << "StartClosed";
    QTest::newRow("wait until: Condition clicked") << "default.timing.nobrastel" << "Condition";
    QTest::newRow("timer: Mode Duration chosen") << TIMER << "Mode";
  }
  void a_clicked_option_leaves_the_node_as_a_fresh_one() {
    QFETCH(QString, type);
    QFETCH(QString, control);
    NodePtr edited = editor->place(type.toStdString(), {0, 0});
    NodePtr fresh = editor->place(type.toStdString(), {600, 0});
    const QSizeF fresh_size = size_of(*editor, *fresh);
    QCOMPARE(size_of(*editor, *edited), fresh_size);
    const std::string name = control.toStdString();
    if (const PortPtr port = edited->get_parameter_by_name(name)) {
      const py::object before = [&] {
        py::gil_scoped_acquire gil;
        return port->get_value();
      }();
      editor->click(editor_pos(*editor, *port));
      py::gil_scoped_acquire gil;
      QVERIFY(!port->get_value().equal(before));
    } else {
      const std::shared_ptr<FieldLogic> field = edited->get_field_by_name(name);
      QVERIFY(field);
      auto* field_item = dynamic_cast<FieldUI*>(field->view());
      QVERIFY(field_item && field_item->editor_widget());
      QGraphicsItem* dropdown = field_item->editor_widget();
      editor->click(editor->view_pos(dropdown->mapToScene(dropdown->boundingRect().center())));
      DropdownPopup* popup = nullptr;
      QVERIFY(QTest::qWaitFor([&] { return (popup = Editor::open_dropdown()) != nullptr; }));
      const int row = int(popup->items().indexOf("Duration"));
      QVERIFY(row >= 0);
      const int row_middle = row * DropdownPopup::ITEM_HEIGHT + DropdownPopup::ITEM_HEIGHT / 2;
      QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(popup->width() / 2, row_middle));
      Editor::settle();
      QCOMPARE(field->get_current_value().get<std::string>(), std::string("Duration"));
    }
    Editor::settle();
    QCOMPARE(size_of(*editor, *edited), fresh_size);
  }

  // A knot on a wire is drawn as one knot: nothing of it shows outside its
  // 20 x 20 square (its shadow aside), fresh, wired, hovered and relaid out.
  void a_knot_is_drawn_as_one_knot() {
    NodePtr first = editor->place(PRINT, {-400, 0});
    NodePtr knot = editor->place("default.utilities.reroute", {-50, 40});
    editor->canvas().centerOn(-40, 50);
    Editor::settle();
    auto* item = dynamic_cast<NodeUI*>(editor->item_of(*knot));
    QVERIFY(item);
    const PortPtr input = knot->get_parameter_by_name("Input");
    const PortPtr output = knot->get_output_by_name("Output");
    const QRect square = editor->canvas().mapFromScene(item->sceneBoundingRect()).boundingRect();
    QCOMPARE(item->size(), QSizeF(20, 20));
    // Where the knot may draw: its square and the shadow below and right.
    const QRect allowed = square.adjusted(-3, -3, 8, 8);
    auto outside_the_knot = [&](const char* step) {
      Editor::settle();
      editor->viewport()->repaint();
      const QImage shown = editor->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      item->setVisible(false);
      editor->viewport()->repaint();
      const QImage without = editor->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      item->setVisible(true);
      Editor::settle();
      int apart = 0;
      const QRect around = square.adjusted(-80, -40, 80, 40);
      for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
          if (!allowed.contains(x, y) && shown.pixel(x, y) != without.pixel(x, y)) ++apart;
      QVERIFY2(apart == 0, qPrintable(QString("%1: %2 pixels drawn beside the knot").arg(step).arg(apart)));
      for (const PortPtr& port : {input, output}) {
        PortUI* port_item = editor->port_item(*port);
        QVERIFY(port_item->label_item() == nullptr || !port_item->label_item()->isVisible());
        const QRectF cover = port_item->port_shape()->sceneBoundingRect();
        QCOMPARE(cover, item->sceneBoundingRect());
      }
    };
    outside_the_knot("placed");
    // A wire from the first node's exit: the wire itself ends at the knot's
    // centre, so its pixels are left out by hiding it with the knot.
    editor->drag(editor->port_pos(*first->ports().exit.front()), editor->port_pos(*input));
    QVERIFY(editor->joined(*first->ports().exit.front(), *input));
    for (const auto& wire : editor->wires()) ConnectionUI::of(*wire)->setVisible(false);
    outside_the_knot("wired");
    QTest::mouseMove(editor->viewport(), square.center());
    editor->move_to(square.center() + QPoint(-3, 0), square.center());
    outside_the_knot("hovered");
    item->_invalidate_and_update_layouts();
    QCOMPARE(item->size(), QSizeF(20, 20));
    outside_the_knot("laid out again");
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorNodeGeometryTest)
#include "editor_node_geometry_test.moc"
