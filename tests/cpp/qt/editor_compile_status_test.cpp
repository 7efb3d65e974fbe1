// The Compile button of the assembled editor (editor_fixture.h) follows the
// workspace: once a compile made the program, every change of what a compile
// reads puts the button back to "Needs Compilation (F5)" and makes the
// program old, whichever road the change took (a gesture on the canvas, the
// tab bar or a key, or the model calls the interfaces make); moving nodes
// changes no program and leaves it compiled.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "../run_layout_support.h"
#include "core/field_logic.h"
#include "core/variable_types/VariableType.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "ui/node_widgets/base.h"
#include "ui/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

class EditorCompileStatusTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  NodePtr print;
  NodePtr timer;

  ExecutionManager& runs() const { return *editor->window().execution_manager(); }
  QString compile_tooltip() const { return editor->window().menu_bar()->compile_action_btn()->toolTip(); }
  Variable::Ptr variable(const std::string& name) const {
    return editor->workspace().variables().get_variable_by_name(name);
  }
  void select_print() { editor->click(editor->title_pos(*print)); }
  void pointer_on_empty_canvas() { QCursor::setPos(editor->global(editor->empty_pos() - QPoint(200, 150))); }

  // The user's compile: the Compile button, then the program stands.
  void compile() {
    QTest::mouseClick(editor->window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().is_compile_current(); }));
    QTRY_COMPARE(compile_tooltip(), QString("Compiled (F5)"));
  }

 private Q_SLOTS:
  void init() {
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    print = editor->place(PRINT, {300, 0});
    timer = editor->place("default.timing.quellin", {300, 300});
    {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("int"), "count");
    }
    editor->forget_history();
  }
  void cleanup() {
    print.reset();
    timer.reset();
    editor.reset();
  }

  void every_change_makes_the_compiled_program_old_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("changes");
    for (const char* road :
         {"a value typed into a node", "a value set through an interface", "a field set through an interface",
          "a node duplicated", "a paste", "a node deleted", "undo", "redo", "a tab added", "a tab renamed",
          "a tab closed", "a variable created", "a variable's value set", "a variable renamed",
          "a variable's type changed", "a variable deleted", "File > New", "a project opened"})
      QTest::newRow(road) << QString(road) << true;
    QTest::newRow("a node moved") << QString("a node moved") << false;
  }
  void every_change_makes_the_compiled_program_old() {
    QFETCH(QString, road);
    QFETCH(bool, changes);
    // Steps that need a history to undo or redo, made before the compile.
    if (road == "undo" || road == "redo") {
      select_print();
      pointer_on_empty_canvas();
      editor->key(Qt::Key_D, Qt::ControlModifier);
      QCOMPARE(editor->stack().count(), 1);
      if (road == "redo") editor->key(Qt::Key_Z, Qt::ControlModifier);
    }
    if (road == "a tab closed") {
      editor->window().add_new_tab("Spare");
      Editor::settle();
    }
    compile();

    if (road == "a value typed into a node") {
      PortUI* port = editor->port_item(*print->get_all_parameters().at(0));
      QVERIFY(port && port->editor_widget());
      QVERIFY(editor->type_into_field(port->editor_widget(), "changed"));
    } else if (road == "a value set through an interface") {
      py::gil_scoped_acquire gil;
      print->get_parameter_by_name("ToPrint")->set_value_checked(py::str("changed"));
    } else if (road == "a field set through an interface") {
      py::gil_scoped_acquire gil;
      timer->get_all_fields().at(0)->_on_value_changed("Duration");
    } else if (road == "a node duplicated") {
      select_print();
      pointer_on_empty_canvas();
      editor->key(Qt::Key_D, Qt::ControlModifier);
    } else if (road == "a paste") {
      select_print();
      editor->key(Qt::Key_C, Qt::ControlModifier);
      pointer_on_empty_canvas();
      editor->key(Qt::Key_V, Qt::ControlModifier);
    } else if (road == "a node deleted") {
      select_print();
      editor->key(Qt::Key_Delete);
    } else if (road == "undo") {
      editor->key(Qt::Key_Z, Qt::ControlModifier);
    } else if (road == "redo") {
      editor->key(Qt::Key_Y, Qt::ControlModifier);
      QCOMPARE(editor->stack().index(), 1);
    } else if (road == "a tab added") {
      editor->click_tab(editor->tabs().count() - 1);
    } else if (road == "a tab renamed") {
      editor->double_click_tab(0);
      EditableTabBar& bar = editor->tab_bar();
      QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
      QTest::keyClicks(bar.edit_widget(), "Main");
      QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
      QTRY_COMPARE(bar.tabText(0), QString("Main"));
    } else if (road == "a tab closed") {
      Editor::when_modal([](QWidget& box) {
        for (auto* button : box.findChildren<QPushButton*>())
          if (button->text().remove('&') == "Yes") QTest::mouseClick(button, Qt::LeftButton);
      });
      editor->click_close_button(1);
      QTRY_COMPARE(editor->tabs().count(), 2);
    } else if (road == "a variable created") {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("float"), "speed");
    } else if (road == "a variable's value set") {
      py::gil_scoped_acquire gil;
      variable("count")->set_value(py::int_(7));
    } else if (road == "a variable renamed") {
      variable("count")->set_name("total");
    } else if (road == "a variable's type changed") {
      py::gil_scoped_acquire gil;
      variable("count")->set_type("float");
    } else if (road == "a variable deleted") {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().delete_variable(variable("count"));
    } else if (road == "File > New") {
      editor->stack().setClean();
      editor->key(Qt::Key_N, Qt::ControlModifier);
      QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
    } else if (road == "a project opened") {
      json project = editor->saved_project();
      QVERIFY(editor->open_project(project));
    } else if (road == "a node moved") {
      const QPoint from = editor->title_pos(*print);
      editor->drag(from, from + QPoint(80, 40));
      QCOMPARE(editor->stack().text(editor->stack().count() - 1), QString("Move items"));
    }
    Editor::settle();

    if (changes) {
      QTRY_COMPARE(compile_tooltip(), QString("Needs Compilation (F5)"));
      QVERIFY(!runs().is_compile_current());
    } else {
      QCOMPARE(compile_tooltip(), QString("Compiled (F5)"));
      QVERIFY(runs().is_compile_current());
    }
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorCompileStatusTest)
#include "editor_compile_status_test.moc"
