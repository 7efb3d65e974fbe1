// The palette's "Create variable" row against the real sidebar: the name it
// picks (base, base_0, base_1, ...), the row it adds and the SET node that
// names the same variable.

#include <pybind11/embed.h>

#include <QPushButton>

#include "core/workspace.h"
#include "node_menu_fixture.h"
#include "qt_test_main.h"
#include "ui/sidebar/context_menu_dropdown.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/sidebar/variable_ui.h"

namespace quorvel::ui::test {

namespace py = pybind11;

// A canvas whose sidebar is the real one.
class SidebarCanvas : public QWidget, public NodeMenuHost {
 public:
  explicit SidebarCanvas(SidebarWidget* sidebar) : sidebar_(sidebar) {}
  void set_searchable_node_menu(SearchableNodeMenu*) override {}
  void _searchable_node_menu_closed() override {}
  NodeMenuSidebar* sidebar_widget() override { return sidebar_; }

 private:
  SidebarWidget* sidebar_;
};

class SidebarCreateVariableTest : public QObject {
  Q_OBJECT

  // Runs the palette's create-variable row for `port`; the SET node's name.
  std::string create_from(SidebarCanvas& canvas, std::shared_ptr<PaletteSourcePort> port) {
    std::vector<Choice> choices;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "default.math.addition", port->type_str(), port);
    record_choices(menu, &choices);
    menu->node_list_widget()->setCurrentRow(0);
    menu->_trigger_selection_from_list_item();
    flush_deletions();
    if (choices.size() != 1) return "<no choice>";
    return choices[0].node_json["parameters"][0]["name"].get<std::string>();
  }

 private Q_SLOTS:
  void init() { catalogue_ = std::make_unique<CatalogueScope>(small_catalogue()); }
  void cleanup() {
    flush_deletions();
    catalogue_.reset();
  }

  void names_follow_the_port_and_skip_taken_ones() {
    auto workspace = std::make_shared<Workspace>();
    {
      SidebarWidget sidebar(*workspace);
      SidebarCanvas canvas(&sidebar);
      const auto speed = std::make_shared<Port>("speed", "outputs", "float", "array");
      QCOMPARE(create_from(canvas, speed), std::string("speed"));
      QCOMPARE(create_from(canvas, speed), std::string("speed_0"));
      QCOMPARE(create_from(canvas, speed), std::string("speed_1"));
      QCOMPARE(sidebar.get_variable_names(), (std::vector<std::string>{"speed", "speed_0", "speed_1"}));

      // The row has the port's type and structure with a fresh default value.
      VariableUI* row = sidebar.row_of(sidebar.get_variable_by_name("speed_1"));
      QVERIFY(row);
      QCOMPARE(row->type_dropdown()->display_button()->text(), QString("float"));
      QCOMPARE(row->structure_dropdown()->display_button()->text(), QString("array"));
      {
        py::gil_scoped_acquire gil;
        QCOMPARE(py::len(row->variable()->var_type()->get_value()), size_t(0));
      }

      // A port without a name (nor a variable node behind it): the empty name
      // is never given, so the variable and its SET node agree on "_0".
      const auto nameless = std::make_shared<Port>("", "outputs", "int");
      QCOMPARE(create_from(canvas, nameless), std::string("_0"));
      QVERIFY(sidebar.get_variable_by_name("_0"));
      QCOMPARE(sidebar.get_variable_count(), 4);
      // Adding a variable is no undo step.
      QCOMPARE(workspace->stack().count(), 0);
    }
    py::gil_scoped_acquire gil;
    workspace.reset();
  }

 private:
  std::unique_ptr<CatalogueScope> catalogue_;
};

}  // namespace quorvel::ui::test

QUORVEL_QTEST_MAIN(quorvel::ui::test::SidebarCreateVariableTest)
#include "sidebar_create_variable_test.moc"
