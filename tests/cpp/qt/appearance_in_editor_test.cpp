// The theme editor inside the assembled editor: opened from the main
// window's Configuration menu command, one set of edits applied through the
// dialog, and every item on every open tab follows at once: the ports' inline
// editors (colours and scrub step), field editors, port-group headers, wires
// (which stay on their ports when the ports move), sidebar rows and the
// properties panel.

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "foundation/data_manager.h"
#include "private_environment.h"
#include "json_compare.h"
#include "qt_test_main.h"
#include "ui/appearance_window.h"
#include "ui/detail_widget.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_group_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/main_window.h"
#include "ui/node_widgets/base.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_ui.h"
#include "ui/sidebar_widget.h"
#include "ui/tab_widget.h"

using namespace quorvel;
using namespace quorvel::ui;
using json = nlohmann::ordered_json;

namespace {

// A node of the test's own: an editable int and text parameter, two
// parameters in a port group, an int field, one output.
json styled_definition() {
  // Text is the last parameter, below Count, A and B, so a taller label on any of those pushes it
  // down; the wire check relies on that. Out is a string output so that it can be wired to Text.
  // The tests look these parts up by name.
  return json::parse(R"({
    "id": 9200, "name": "Styled", "type": "default.tests.styled", "category": "Tests",
    "main_input": true, "main_output": true,
    "parameters": [
      {"name": "Count", "type": "int", "data_structure": "single", "authorized_types": ["int"],
       "editable": true, "editable_default": 3},
      {"name": "A", "type": "int", "data_structure": "single", "authorized_types": ["int"]},
      {"name": "B", "type": "int", "data_structure": "single", "authorized_types": ["int"]},
      {"name": "Text", "type": "string", "data_structure": "single", "authorized_types": ["string"],
       "editable": true}
    ],
    "fields": [{"name": "Steps", "type": "int", "default": 4}],
    "outputs": [{"name": "Out", "type": "string", "data_structure": "single", "authorized_types": ["string"]}],
    "port_groups": [{"name": "G", "port_side": "parameters", "collapsed": false, "members": ["A", "B"]}]
  })");
}

// The std::string wrap makes each step an object key. A ValuePath step can also be an integer
// position, which this helper does not offer.
ValuePath path_of(std::initializer_list<const char*> keys) {
  ValuePath path;
  for (const char* key : keys) path.emplace_back(std::string(key));
  return path;
}

// Two different branches below "field" are edited: editor_defaults for the background and
// editor_int for the scrub step. The test expects both to reach a port's inline editor as well as
// a field's.
const ValuePath EDITOR_BG = path_of({"components", "node_graph", "node", "field", "editor_defaults", "bg_color"});
const ValuePath SCRUB_STEP = path_of({"components", "node_graph", "node", "field", "editor_int", "scrub_step"});
const ValuePath GROUP_BG = path_of({"components", "node_graph", "node", "port_group", "header_background"});
const ValuePath LABEL_SIZE = path_of({"components", "node_graph", "node", "port", "label", "font_size"});
const ValuePath ROW_TEXT = path_of({"components", "sidebar", "variable", "text_color"});
const ValuePath PANEL_HEADER = path_of({"components", "panels", "details", "header", "background_color"});

// Once a modal dialog other than `except` is up, hands it to `act`.
void when_box(QWidget* except, std::function<void(QWidget*)> act) {
  // The timer has no parent and deletes itself once a matching dialog has been handed over. It
  // must be started before the action that opens the dialog, since that action blocks in the
  // dialog's own event loop, and the timer fires inside that loop.
  auto* poll = new QTimer();
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, except, act = std::move(act)] {
    QWidget* dialog = QApplication::activeModalWidget();
    // With the theme editor itself modal, a wait for the colour dialog would match the editor at
    // once; `except` rules that out.
    if (!dialog || dialog == except || !dialog->isVisible()) return;
    // Stopped before `act` runs, because `act` may open further dialogs whose event loops would
    // fire this timer again and hand them to the wrong function.
    poll->stop();
    // Deferred, as the timer's own slot is still running. Qt does not carry out the deletion in a
    // loop nested deeper than this call, so `act` and its captures outlast dialogs opened from it.
    poll->deleteLater();
    act(dialog);
  });
  poll->start();
}

// A colour picked for the button of `path` in the colour dialog.
void pick(AppearanceWindow& editor, const ValuePath& path, const QColor& colour) {
  // A failed QVERIFY in a helper marks the test as failed but returns from the helper alone; the
  // caller goes on.
  auto* button = qobject_cast<ColorButton*>(editor.find_editor(path));
  QVERIFY(button);
  when_box(&editor, [colour](QWidget* box) {
    auto* dialog = qobject_cast<QColorDialog*>(box);
    dialog->setCurrentColor(colour);
    static_cast<QDialog*>(dialog)->accept();
  });
  // Returns after the colour dialog has closed, so the picked value is in the editor when the
  // caller continues.
  QTest::mouseClick(button, Qt::LeftButton);
}

// Select all and paste replace the old text in one change, so half-typed values such as "2" or
// "22p" do not pass through the working copy.
void paste(AppearanceWindow& editor, const ValuePath& path, const QString& text) {
  auto* field = qobject_cast<QLineEdit*>(editor.find_editor(path));
  QVERIFY(field);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QApplication::clipboard()->setText(text);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// Gives null where the port's graphics item is not a PortUI. The parameter must exist, as the
// looked-up pointer is dereferenced.
NodeEditorWidget* port_editor(const std::shared_ptr<NodeLogic>& node, const std::string& name) {
  auto* item = dynamic_cast<PortUI*>(item_of(*node->get_parameter_by_name(name)));
  return item ? item->editor_widget() : nullptr;
}

// Looks at the first field, which is "Steps" in the test's definition; at(0) throws for a node
// without fields.
NodeEditorWidget* field_editor(const std::shared_ptr<NodeLogic>& node) {
  auto* item = dynamic_cast<FieldUI*>(item_of(*node->ports().fields.at(0)));
  return item ? item->editor_widget() : nullptr;
}

// The colour the group's header is drawn with, a little below its top edge.
QColor header_colour(const std::shared_ptr<NodeLogic>& node) {
  // Needs the group's item to exist already; the test checks group_ui before it comes here.
  auto* group = dynamic_cast<PortGroupUI*>(node->find_port_group("G")->group_ui);
  PortGroupHeader* header = group->header();
  QImage image(header->size().toSize(), QImage::Format_ARGB32);
  // A new QImage holds undefined pixels, so it gets a known colour first. White differs from the
  // header colour the test expects, so a header that drew nothing would be noticed.
  image.fill(Qt::white);
  QPainter painter(&image);
  header->paint(&painter, nullptr, nullptr);
  painter.end();
  return image.pixelColor(image.width() / 2, 3);
}

}  // namespace

class AppearanceInEditorTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::PrivateEnvironment> environment_;

 private Q_SLOTS:
  // The environment is a member, so its folders last for all tests of the class, and the plugin
  // installer is pointed at its layout before any window is built.
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
  }
  void cleanupTestCase() { set_plugin_installer_layout(std::nullopt); }

  void one_apply_restyles_every_item_on_every_tab() {
    MainWindow window;
    window.resize(1400, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Two tabs, each with a node whose ports, field and group have items;
    // on the first a wire into the lowest parameter.
    std::vector<std::shared_ptr<NodeLogic>> nodes;
    // Fetched before the second tab is added, because add_new_tab makes the new page the current
    // one.
    auto* first = qobject_cast<GridView*>(window.current_canvas_page());
    QVERIFY(first);
    nodes.push_back(first->create_node(styled_definition(), 100, 100));
    // The source node is left out of `nodes`; it serves as the wire's other end and is not
    // examined later.
    auto source = first->create_node(styled_definition(), -300, 100);
    create_connection_with_undo(source->get_output_by_name("Out"), nodes[0]->get_parameter_by_name("Text"));
    window.add_new_tab("Second");
    auto* second = qobject_cast<GridView*>(window.current_canvas_page());
    QVERIFY(second && second != first);
    nodes.push_back(second->create_node(styled_definition(), 50, 50));
    // Back to the first tab, so the second node sits on a hidden page during Apply and shows
    // whether background tabs follow too.
    window.tab_widget()->setCurrentIndex(0);
    QApplication::processEvents();
    window.sidebar_widget()->add_variable_frame();
    VariableUI* row = window.sidebar_widget()->all_variables().at(0);
    window.detail_panel()->set_selected_element(DetailElement::node(nodes[0]));
    // Checked up front because the comparisons after Apply dereference these editors and the group
    // item without a test.
    for (const auto& node : nodes) {
      QVERIFY(port_editor(node, "Count") && field_editor(node));
      QVERIFY(node->find_port_group("G")->group_ui);
    }
    const std::shared_ptr<PortLogic> text_port = nodes[0]->get_parameter_by_name("Text");
    // Measured before the edit, as the starting point for proving that the port moved.
    const QPointF port_before = ConnectionUI::get_port_center(text_port.get());
    ConnectionUI* wire = ConnectionUI::of(*text_port->connections().at(0));
    QVERIFY(wire);

    // The dialog, run as the Configuration menu runs it.
    bool applied = false;
    // No dialog is up yet, so nothing is excluded. The captures by reference hold because the
    // function runs inside show_appearance_settings() below.
    when_box(nullptr, [&](QWidget* box) {
      auto* editor = qobject_cast<AppearanceWindow*>(box);
      QVERIFY(editor);
      QCOMPARE(editor, window.appearance_window());
      pick(*editor, EDITOR_BG, QColor("#401080"));
      paste(*editor, SCRUB_STEP, "5");
      pick(*editor, GROUP_BG, QColor("#208040"));
      paste(*editor, LABEL_SIZE, "22px");
      pick(*editor, ROW_TEXT, QColor("#c08000"));
      pick(*editor, PANEL_HEADER, QColor("#224466"));
      QTest::mouseClick(editor->apply_btn(), Qt::LeftButton);
      // Read before the dialog closes and checked outside. An early return from a failed check in
      // this function leaves it false, which then fails the test.
      applied = editor->apply_btn()->text().contains("Applied");
      QTest::mouseClick(editor->close_btn(), Qt::LeftButton);
    });
    // Blocks until the function above clicks the close button.
    window.show_appearance_settings();
    QVERIFY(applied);
    QApplication::processEvents();

    for (const auto& node : nodes) {
      NodeEditorWidget* port = port_editor(node, "Count");
      QCOMPARE(port->bg_color, QString("#401080"));
      // The null default turns an absent key into a failed comparison instead of an exception. The
      // pasted text "5" has to arrive as the number 5.
      JSON_COMPARE(port->logic().value("scrub_step", json()), json(5));
      NodeEditorWidget* field = field_editor(node);
      QCOMPARE(field->bg_color, QString("#401080"));
      JSON_COMPARE(field->logic().value("scrub_step", json()), json(5));
      QCOMPARE(header_colour(node), QColor("#208040"));
      auto* label = dynamic_cast<PortUI*>(item_of(*node->get_parameter_by_name("Text")))->label_widget();
      QVERIFY(label->styleSheet().contains("font-size: 22px"));
    }
    // The larger labels moved the port; the wire still ends on it.
    const QPointF port_after = ConnectionUI::get_port_center(text_port.get());
    // Without real movement the wire checks below would pass even if wires ignored the theme.
    QVERIFY2(port_after.y() > port_before.y() + 2, "the theme edit did not move the port");
    // The path is copied as the theme change left it, then recomputed. Equal paths mean the wire
    // had already been updated without this call.
    const QPainterPath drawn = wire->path();
    wire->update_path();
    QCOMPARE(drawn, wire->path());
    // Position 1.0 is the end of the path, which has to lie within one unit of the port's centre.
    QVERIFY(QLineF(wire->path().pointAtPercent(1.0), port_after).length() < 1.0);
    // Sidebar row and properties panel.
    QVERIFY2(row->name_edit()->styleSheet().contains("color: #c08000"), qPrintable(row->name_edit()->styleSheet()));
    QVERIFY(window.detail_panel()->header_frame()->styleSheet().contains("background-color: #224466"));
    window.stack().setClean();
  }
};

QUORVEL_QTEST_MAIN(AppearanceInEditorTest)
#include "appearance_in_editor_test.moc"
