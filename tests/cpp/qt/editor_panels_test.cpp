// The properties panel and the sidebar in the assembled editor: the panel
// follows what it shows (port type and structure changes, an inline value
// edit, a paste, undo and redo, a new comment box, a variable rename); a
// variable dragged from the sidebar onto empty canvas (the get/set menu) and
// onto a port. Real input on the canvas viewport, the sidebar's rows and
// the palette; results from the model, the panel's texts and the saved
// project.

#include <QDrag>
#include <QPushButton>
#include <QLabel>
#include <QTest>

#include "core/variables_model.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/node_widgets/base.h"
#include "ui/palette/variable_menu.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_ui.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// Every text the panel shows, one per label or line edit.
QStringList panel_texts(Editor& editor) {
  QStringList texts;
  for (auto* label : editor.details().content_widget()->findChildren<QLabel*>())
    if (label->isVisibleTo(&editor.details())) texts << label->text();
  for (auto* edit : editor.details().content_widget()->findChildren<QLineEdit*>()) texts << edit->text();
  return texts;
}

bool panel_shows(Editor& editor, const QString& text) { return panel_texts(editor).contains(text); }

json chooser_definition() {
  return json::parse(R"({
    "id": 9100, "name": "Chooser", "type": "default.tests.chooser", "category": "Tests",
    "main_input": true, "main_output": true, "fields": [],
    "parameters": [{"name": "Shape", "type": "int", "authorized_types": ["int", "float"],
                    "data_structure": "all"}],
    "outputs": []
  })");
}

}  // namespace

class EditorPanelsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  // A click on the node's header: the panel shows it.
  void show_in_panel(const NodePtr& node) {
    editor->click(editor->title_pos(*node));
    QTRY_VERIFY(editor->details().selected_element().model == node);
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  // ---- the panel follows what it shows ------------------------------------------------------------
  void panel_follows_a_port_type_change_and_its_undo() {
    NodePtr cast = editor->place("default.text.gosmarel", {0, 0});
    show_in_panel(cast);
    QVERIFY(panel_shows(*editor, "(string)"));
    Editor::choose_in_menu({"Change Type To", "Int"});
    editor->press_for_menu(editor->port_pos(*cast->get_all_parameters().at(0)));
    QTRY_COMPARE(cast->get_all_parameters().at(0)->type_str(), std::string("int"));
    QTRY_VERIFY(panel_shows(*editor, "(int)"));
    editor->stack().undo();
    QTRY_VERIFY(panel_shows(*editor, "(string)"));
    editor->stack().redo();
    QTRY_VERIFY(panel_shows(*editor, "(int)"));
  }

  void panel_follows_a_structure_change() {
    NodePtr node = editor->graph()._create_node_internal(chooser_definition(), 0, 0);
    Editor::settle();
    show_in_panel(node);
    const QStringList before = panel_texts(*editor);
    Editor::choose_in_menu({"Change Data Structure To", "Array"});
    editor->press_for_menu(editor->port_pos(*node->get_all_parameters().at(0)));
    QTRY_COMPARE(node->get_all_parameters().at(0)->data_structure_str(), std::string("array"));
    // The value row follows the port: a list now.
    // The value row follows the port's value as the structure left it.
    QString shown_value;
    {
      py::gil_scoped_acquire gil;
      shown_value = "Value: " + QString::fromStdString(py::str(node->get_all_parameters().at(0)->get_value()).cast<std::string>());
    }
    QTRY_VERIFY2(panel_shows(*editor, shown_value), qPrintable(shown_value + " / " + panel_texts(*editor).join(" | ")));
    editor->stack().undo();
    QTRY_COMPARE(panel_texts(*editor), before);
  }

  void panel_follows_an_inline_value_edit() {
    NodePtr print = editor->place(PRINT, {0, 0});
    show_in_panel(print);
    PortUI* port = editor->port_item(*print->get_all_parameters().at(0));
    QVERIFY(port->editor_widget());
    QVERIFY(editor->type_into_field(port->editor_widget(), "hello panel"));
    QTRY_VERIFY(panel_shows(*editor, "Value: hello panel"));
    QCOMPARE(editor->saved_tab().dump().find("hello panel") != std::string::npos, true);
  }

  // A node pressed and dragged at once is shown as a clicked one is (the
  // view's own press had selected it, and the panel kept the other node).
  void panel_shows_a_node_dragged_without_a_click_first() {
    NodePtr first = editor->place(PRINT, {0, 0});
    NodePtr second = editor->place(PRINT, {0, 260});
    show_in_panel(first);
    const QPoint title = editor->title_pos(*second);
    editor->drag(title, title + QPoint(60, 40));
    QVERIFY(editor->item_of(*second)->isSelected());
    QVERIFY(!editor->item_of(*first)->isSelected());
    QTRY_VERIFY(editor->details().selected_element().model == second);
  }

  void panel_shows_what_a_paste_made() {
    NodePtr print = editor->place(PRINT, {0, 0});
    show_in_panel(print);
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(250, 200)));
    editor->key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 3);
    auto shown = std::static_pointer_cast<NodeLogic>(editor->details().selected_element().model);
    QTRY_VERIFY(editor->details().selected_element().model != print);
    shown = std::static_pointer_cast<NodeLogic>(editor->details().selected_element().model);
    QVERIFY(shown && shown->node_type() == PRINT && shown->id_in_grid != print->id_in_grid);
    // Undoing the paste takes the shown node away: the panel empties.
    editor->stack().undo();
    QTRY_COMPARE(editor->detail_title(), QString("Details"));
  }

  void panel_shows_a_new_comment_box() {
    NodePtr print = editor->place(PRINT, {0, 0});
    show_in_panel(print);
    editor->key(Qt::Key_C);
    QTRY_COMPARE(editor->detail_title(), QString("Details - Comment Box"));
    // Its title edited in the panel is one undo step and reaches the save.
    QLineEdit* title = nullptr;
    for (auto* edit : editor->details().content_widget()->findChildren<QLineEdit*>())
      if (edit->text() == QString::fromStdString(editor->graph().comment_boxes().front()->title)) title = edit;
    QVERIFY(title);
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "Inputs");
    QTest::keyClick(title, Qt::Key_Return);
    QTRY_COMPARE(editor->graph().comment_boxes().front()->title, std::string("Inputs"));
    QCOMPARE(editor->saved_tab().at("comments").at(0).value("title", ""), std::string("Inputs"));
    editor->stack().undo();
    QTRY_VERIFY(editor->graph().comment_boxes().front()->title != "Inputs");
  }

  void panel_follows_a_variable_rename_in_the_sidebar() {
    QTest::mouseClick(editor->sidebar().add_button(), Qt::LeftButton);
    QTRY_COMPARE(editor->sidebar().get_variable_count(), 1);
    VariableUI* row = editor->sidebar().row_of(editor->sidebar().get_all_variables().front());
    const QString old_name = row->name();
    // A click on the row shows the variable.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 10, row->height() / 2));
    QTRY_COMPARE(editor->detail_title(), "Details - " + old_name);
    // Double click the name, type, Return: one rename step.
    CustomLineEdit* name = row->name_edit();
    QTest::mouseDClick(name, Qt::LeftButton, {}, name->rect().center());
    QTRY_VERIFY(!name->isReadOnly());
    name->selectAll();
    QTest::keyClicks(name, "counter");
    QTest::keyClick(name, Qt::Key_Return);
    QTRY_COMPARE(QString::fromStdString(editor->sidebar().get_all_variables().front()->name()), QString("counter"));
    QTRY_COMPARE(editor->detail_title(), QString("Details - counter"));
    editor->stack().undo();
    QTRY_COMPARE(editor->detail_title(), "Details - " + old_name);
  }

  // Each tab keeps its selection; the panel shows the shown tab's.
  void panel_follows_the_tab_switched_to() {
    NodePtr first = editor->place(PRINT, {0, 0});
    show_in_panel(first);
    // A new tab from the "+" tab, with a node of its own clicked.
    editor->click_tab(editor->tab_bar().count() - 1);
    QTRY_COMPARE(editor->tabs().currentIndex(), 1);
    QTRY_COMPARE(editor->detail_title(), QString("Details"));
    NodePtr second = editor->place("default.math.addition", {0, 0});
    show_in_panel(second);
    editor->click_tab(0);
    QTRY_VERIFY(editor->details().selected_element().model == first);
    editor->click_tab(1);
    QTRY_VERIFY(editor->details().selected_element().model == second);
    // Nothing selected on the tab shown: nothing in the panel.
    editor->click(editor->empty_pos());
    QTRY_COMPARE(editor->detail_title(), QString("Details"));
    editor->click_tab(0);
    QTRY_VERIFY(editor->details().selected_element().model == first);
    editor->click_tab(1);
    QTRY_COMPARE(editor->detail_title(), QString("Details"));
  }

  // ---- variables dragged from the sidebar -----------------------------------------------------------
  void variable_drag_from_the_sidebar_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("made");  // the node type the drop makes
    QTest::newRow("empty canvas, Get") << "canvas get" << "default.mandatory.get";
    QTest::newRow("empty canvas, Set") << "canvas set" << "default.mandatory.set";
    QTest::newRow("onto a parameter") << "parameter" << "default.mandatory.get";
  }
  void variable_drag_from_the_sidebar() {
    QFETCH(QString, target);
    QFETCH(QString, made);
    NodePtr print = editor->place(PRINT, {0, 0});
    editor->forget_history();
    QTest::mouseClick(editor->sidebar().add_button(), Qt::LeftButton);
    QTRY_COMPARE(editor->sidebar().get_variable_count(), 1);
    editor->forget_history();
    VariableUI* row = editor->sidebar().row_of(editor->sidebar().get_all_variables().front());
    const std::string name = row->name().toStdString();
    const QPoint grip(row->width() - 12, row->height() / 2);
    const QPoint drop = target == "parameter" ? editor->port_pos(*print->get_all_parameters().at(0))
                                              : editor->empty_pos() - QPoint(300, 250);
    // The drag runs its own event loop: its moves and release are queued
    // before the press that starts it.
    QWidget* viewport = editor->viewport();
    QTimer::singleShot(50, viewport, [&, viewport, drop] {
      for (int i = 1; i <= 4; ++i) {
        QTest::mouseMove(viewport, drop - QPoint(40 - 10 * i, 0));
        QTest::qWait(20);
      }
      QTest::mouseRelease(viewport, Qt::LeftButton, {}, drop);
    });
    QTest::mousePress(row, Qt::LeftButton, {}, grip);
    QTest::mouseMove(row, grip + QPoint(30, 0));
    QTest::mouseMove(row, grip + QPoint(60, 0));
    Editor::settle(5);
    if (target != "parameter") {
      // The get/set menu at the drop point: a click on its row, Return.
      QTRY_VERIFY(editor->canvas().variable_menu() && editor->canvas().variable_menu()->isVisible());
      QListWidget* options = editor->canvas().variable_menu()->option_list_widget();
      const QString wanted = target.endsWith("get") ? "get" : "set";
      QListWidgetItem* row = nullptr;
      for (int i = 0; i < options->count(); ++i)
        if (options->item(i)->text().toLower().contains(wanted)) row = options->item(i);
      QVERIFY(row);
      QTest::mouseClick(options->viewport(), Qt::LeftButton, {}, options->visualItemRect(row).center());
      QTest::keyClick(options, Qt::Key_Return);
    }
    NodePtr node;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          for (const auto& n : editor->graph().get_all_nodes())
            if (n->node_type() == made.toStdString()) node = n;
          return node != nullptr;
        }(),
        10000);
    if (target == "parameter") QTRY_VERIFY(editor->joined(*node->get_all_outputs().at(0), *print->get_all_parameters().at(0)));
    QVERIFY(editor->saved_tab().dump().find(name) != std::string::npos);
    // A drop on a port is two steps (the node, its wire), a menu drop one.
    const int steps = target == "parameter" ? 2 : 1;
    QCOMPARE(editor->stack().count(), steps);
    for (int i = 0; i < steps; ++i) editor->stack().undo();
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorPanelsTest)
#include "editor_panels_test.moc"
