// A project of more tabs than the tab bar holds at once, on the assembled
// editor: the bar's scroll arrows and the wheel reach every tab, a far tab is
// renamed in place, dragged along the bar and closed by its close button,
// and the bar shows the workspace's own names in order, "+" last, after
// each gesture, after another load and after a Clear. Real mouse, wheel and
// key events on the main window's tab bar; results from the workspace model
// and the saved project.

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "core/node_logic.h"
#include "foundation/data_manager.h"
#include "core/workspace.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "testing/editor_automation.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

constexpr int kTabs = EditableTabWidget::kBarSpan * 3;

QString tab_name(int index) { return QString("Tab %1").arg(index, 4, 10, QChar('0')); }

// The bar and the workspace agree: each of the bar's tabs, in order, is a
// workspace tab under the model's name, "+" last; the bar's current tab is
// the model's; the widget's own list is the model's whole.
void bar_follows_model(Editor& editor) {
  EditableTabBar& bar = editor.tab_bar();
  EditableTabWidget& tabs = editor.tabs();
  const QStringList names = editor.model_tabs();
  QStringList texts;
  for (int i = 0; i < tabs.count(); ++i) texts << tabs.tabText(i);
  QCOMPARE(texts, QStringList(names) << "+");
  QVERIFY(bar.count() >= 1);
  QVERIFY(bar.count() <= EditableTabWidget::kBarSpan + 2);
  QStringList shown, expected;
  int before = -1;
  for (int at = 0; at < bar.count(); ++at) {
    const int index = tabs.workspace_index(at);
    QVERIFY2(index > before && tabs.bar_index(index) == at,
             qPrintable(QString("bar tab %1 stands for tab %2").arg(at).arg(index)));
    QVERIFY(tabs.widget(index)->parentWidget()->parentWidget() == &tabs);
    shown << bar.tabText(at);
    expected << texts.at(index);
    before = index;
  }
  QCOMPARE(shown, expected);
  QCOMPARE(before, tabs.count() - 1);
  const int current = editor.workspace().get_current_tab_index();
  QCOMPARE(tabs.currentIndex(), current);
  QCOMPARE(tabs.workspace_index(bar.currentIndex()), current);
  QCOMPARE(tabs.currentWidget(), tabs.widget(current));
  QVERIFY(tabs.currentWidget()->isVisible());
}

QToolButton* arrow(Editor& editor, const char* name) {
  auto* button = editor.tab_bar().findChild<QToolButton*>(name, Qt::FindDirectChildrenOnly);
  if (!button) throw std::runtime_error("the tab bar has no scroll arrow");
  return button;
}

// Whether workspace tab `index` is in the bar and wholly in view.
bool in_view(Editor& editor, int index) {
  const int at = editor.tabs().bar_index(index);
  if (at < 0) return false;
  const QRect tab = editor.tab_bar().tabRect(at);
  const QToolButton* left = arrow(editor, "ScrollLeftButton");
  const int end = left->isVisible() ? left->x() : editor.tab_bar().width();
  return tab.left() >= 0 && tab.right() < end;
}

// Clicks a scroll arrow of the bar until workspace tab `index` is in view,
// checking the bar at each click; fails when the arrow stops first.
void scroll_to(Editor& editor, int index) {
  const bool right = editor.tabs().bar_index(index) < 0 ? index > editor.tabs().workspace_index(0)
                                                         : editor.tab_bar().tabRect(editor.tabs().bar_index(index)).left() > 0;
  QToolButton* button = arrow(editor, right ? "ScrollRightButton" : "ScrollLeftButton");
  for (int clicks = 0; !in_view(editor, index); ++clicks) {
    QVERIFY2(clicks < 4 * kTabs, qPrintable(QString("tab %1 never came into view").arg(index)));
    QVERIFY2(button->isVisible() && button->isEnabled(),
             qPrintable(QString("the arrow stopped before tab %1").arg(index)));
    QTest::mouseClick(button, Qt::LeftButton);
    bar_follows_model(editor);
    if (QTest::currentTestFailed()) return;
  }
  // What the bar does later (its tabs' close buttons given) leaves the view.
  Editor::settle();
  QVERIFY2(in_view(editor, index), qPrintable(QString("the bar scrolled away from tab %1").arg(index)));
}

// Rows: the tab shown when the project opens, in the first, a middle or the
// last stretch of tabs the bar holds.
void shown_rows() {
  QTest::addColumn<int>("shown");
  QTest::newRow("first stretch") << 0;
  QTest::newRow("a middle stretch") << kTabs / 2;
  QTest::newRow("last stretch") << kTabs - 1;
}

void wheel_on_bar(Editor& editor, int notches) {
  EditableTabBar& bar = editor.tab_bar();
  const QPointF at = bar.tabRect(bar.currentIndex()).center();
  QWheelEvent wheel(at, bar.mapToGlobal(at), QPoint(), QPoint(0, notches * QWheelEvent::DefaultDeltasPerStep),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&bar, &wheel);
}

// Counts the canvas pages given a parent while it lives, but those of
// `known` (made before it) and those of the tab `spared`.
class PagesMade : public QObject {
 public:
  PagesMade(QSet<QWidget*> known, QString spared) : known_(std::move(known)), spared_(std::move(spared)) {
    qApp->installEventFilter(this);
  }
  ~PagesMade() override { qApp->removeEventFilter(this); }
  QStringList tabs;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded)
      if (auto* page = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()); page && !known_.contains(page))
        if (const auto graph = canvas_graph(page); graph && QString::fromStdString(graph->name()) != spared_) {
          known_.insert(page);
          tabs << QString::fromStdString(graph->name());
        }
    return false;
  }

 private:
  QSet<QWidget*> known_;
  QString spared_;
};

}  // namespace

// Stops the test at the first disagreement.
#define CHECK_BAR()                                 \
  do {                                              \
    bar_follows_model(*editor);                     \
    if (QTest::currentTestFailed()) return;         \
  } while (false)

class EditorManyTabsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  QTemporaryDir folder;
  std::filesystem::path file;

  void open_project(int shown) {
    json project = Workspace::project_template();
    json tabs = json::object();
    for (int i = 0; i < kTabs; ++i)
      tabs[tab_name(i).toStdString()] = {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}};
    project["grids"]["grid_tabs"] = tabs;
    project["grids"]["last_grid_id"] = shown;
    file = (folder.path() + "/many.qvl").toStdString();
    Workspace::write_project_file(file, project);
    editor->window().project_manager()->load_project(file);
    Editor::settle();
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  void far_tabs_are_reached_renamed_moved_and_closed_data() {
    shown_rows();
  }
  void far_tabs_are_reached_renamed_moved_and_closed() {
    QFETCH(int, shown);
    open_project(shown);
    QCOMPARE(editor->workspace().get_current_tab_index(), shown);
    QCOMPARE(QString::fromStdString(editor->graph().name()), tab_name(shown));
    CHECK_BAR();
    QVERIFY(editor->tab_bar().count() < kTabs);
    QVERIFY(in_view(*editor, shown));

    // The wheel over the bar goes from tab to tab past the edge of the tabs
    // it holds: from the last one before "+" onwards, or from its first one
    // back.
    constexpr int notches = 20;
    const int towards = shown + EditableTabWidget::kBarSpan < kTabs ? 1 : -1;
    const int edge = editor->tabs().workspace_index(towards > 0 ? editor->tab_bar().count() - 2 : 0);
    QVERIFY(edge - notches > 0 && edge + notches < kTabs - 1);
    editor->click_tab(editor->tabs().bar_index(edge));
    QTRY_COMPARE(editor->workspace().get_current_tab_index(), edge);
    for (int i = 1; i <= notches; ++i) {
      wheel_on_bar(*editor, -towards);
      QTRY_COMPARE(editor->workspace().get_current_tab_index(), edge + towards * i);
      CHECK_BAR();
    }
    QCOMPARE(QString::fromStdString(editor->graph().name()), tab_name(edge + towards * notches));

    // The arrows reach the last tab and the first one again; the current tab
    // stays.
    scroll_to(*editor, kTabs - 1);
    if (QTest::currentTestFailed()) return;
    scroll_to(*editor, 0);
    if (QTest::currentTestFailed()) return;
    const int wheeled = edge + towards * notches;
    QCOMPARE(editor->workspace().get_current_tab_index(), wheeled);

    // Ctrl+Tab from the last canvas tab reaches "+", which adds a tab;
    // Ctrl+Shift+Tab goes back.
    editor->window().switch_to_tab(kTabs - 1);
    Editor::settle();
    QTest::keyClick(&editor->tabs(), Qt::Key_Tab, Qt::ControlModifier);
    QTRY_COMPARE(editor->workspace().get_current_tab_index(), kTabs);
    QCOMPARE(editor->model_tabs().size(), qsizetype(kTabs + 1));
    CHECK_BAR();
    QTest::keyClick(&editor->tabs(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE(editor->workspace().get_current_tab_index(), kTabs - 1);
    CHECK_BAR();

    // A tab far from the one shown when the project opened, renamed in place.
    const int far = (shown + kTabs / 2) % (kTabs - 4) + 2;
    scroll_to(*editor, far);
    if (QTest::currentTestFailed()) return;
    editor->double_click_tab(editor->tabs().bar_index(far));
    EditableTabBar& bar = editor->tab_bar();
    QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
    QCOMPARE(bar.edit_widget()->selectedText(), tab_name(far));
    QTest::keyClicks(bar.edit_widget(), "Far away");
    QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
    QTRY_VERIFY(!bar.edit_widget());
    QCOMPARE(editor->model_tabs().at(far), QString("Far away"));
    QCOMPARE(editor->saved_tabs().at(far), QString("Far away"));
    CHECK_BAR();
    // A name taken by a tab the bar does not hold is refused all the same.
    const int unheld = editor->tabs().bar_index(1) < 0 ? 1 : kTabs - 2;
    QVERIFY(editor->tabs().bar_index(unheld) < 0);
    editor->double_click_tab(editor->tabs().bar_index(far));
    QTRY_VERIFY(bar.edit_widget());
    QTest::keyClicks(bar.edit_widget(), editor->model_tabs().at(unheld));
    QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
    QTRY_VERIFY(!bar.edit_widget());
    QCOMPARE(editor->model_tabs().at(far), QString("Far away"));

    // Dragged onto its left neighbour, then closed by its close button.
    editor->drag_tab(editor->tabs().bar_index(far), editor->tabs().bar_index(far - 1));
    QTRY_COMPARE(editor->model_tabs().at(far - 1), QString("Far away"));
    QCOMPARE(editor->model_tabs().at(far), tab_name(far - 1));
    QCOMPARE(editor->saved_tabs().at(far - 1), QString("Far away"));
    QCOMPARE(QString::fromStdString(editor->graph().name()), QString("Far away"));
    CHECK_BAR();
    const int count = int(editor->model_tabs().size());
    Editor::answer_next_question("Yes");
    QTRY_VERIFY(editor->tab_bar().tabButton(editor->tabs().bar_index(far - 1), QTabBar::RightSide));
    editor->click_close_button(editor->tabs().bar_index(far - 1));
    QTRY_COMPARE(int(editor->model_tabs().size()), count - 1);
    QVERIFY(!editor->model_tabs().contains("Far away"));
    QVERIFY(!editor->saved_tabs().contains("Far away"));
    CHECK_BAR();

    // Opened again, then cleared.
    editor->window().project_manager()->load_project(file);
    Editor::settle();
    QCOMPARE(editor->workspace().get_current_tab_index(), shown);
    QCOMPARE(editor->model_tabs().size(), qsizetype(kTabs));
    CHECK_BAR();
    quorvel::testing::EditorAutomation(editor->window()).clear_tabs();
    Editor::settle();
    QCOMPARE(editor->model_tabs(), QStringList{"Group 1"});
    CHECK_BAR();
    QCOMPARE(editor->tab_bar().count(), 2);
  }

  // Only the tabs the bar holds get their pages when a project opens; a far
  // tab gets its page once something needs it: a look-up of one of its
  // nodes' items, or wires of it the load could not restore, which it
  // reports at once. The page made late shows the stored view; a Clear
  // makes no page on the way. Rows: the tab shown when the project opens.
  void a_page_is_made_when_its_tab_needs_it_data() {
    shown_rows();
  }
  void a_page_is_made_when_its_tab_needs_it() {
    QFETCH(int, shown);
    // Far from the shown tab, and past the first tabs.
    const int with_node = shown <= kTabs / 2 ? kTabs - 3 : EditableTabWidget::kBarSpan + 50;
    const int with_broken_wire = with_node - 2;
    json project = Workspace::project_template();
    json tabs = json::object();
    for (int i = 0; i < kTabs; ++i)
      tabs[tab_name(i).toStdString()] = {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}};
    json print;
    for (const auto& definition : (*DataManager::get_data(data_keys::NODES))["nodes"])
      if (definition["type"] == "default.debug.print") print = definition;
    print["position"] = {{"x", 40.0}, {"y", 60.0}};
    print["id_in_grid"] = 1;
    tabs[tab_name(with_node).toStdString()]["nodes"].push_back(print);
    tabs[tab_name(with_broken_wire).toStdString()]["connections"].push_back(
        {{"start_port", {{"node_id", 98}, {"port_id", 1}}}, {"end_port", {{"node_id", 99}, {"port_id", 1}}}});
    project["grids"]["grid_tabs"] = tabs;
    project["grids"]["last_grid_id"] = shown;
    project["grids"]["view_state"] = {{"center_x", 1234.0}, {"center_y", -566.0}, {"zoom_level", 1.5}};
    file = (folder.path() + "/many.qvl").toStdString();
    Workspace::write_project_file(file, project);
    QStringList reported;
    GridView::set_broken_connections_report(
        [&reported](GridView& view, const json&) { reported << QString::fromStdString(view.name()); });
    struct Unset {
      ~Unset() { GridView::set_broken_connections_report(nullptr); }
    } unset;
    editor->window().project_manager()->load_project(file);
    Editor::settle();
    CHECK_BAR();

    EditableTabWidget& pages = editor->tabs();
    QVERIFY(pages.bar_index(with_node) < 0 && pages.bar_index(with_broken_wire) < 0);
    // The bar held the first tabs while the project's tabs came.
    for (int i = 0; i < pages.count(); ++i)
      QVERIFY2((pages.made_widget(i) != nullptr) ==
                   (pages.bar_index(i) >= 0 || i < EditableTabWidget::kBarSpan || i == with_broken_wire),
               qPrintable(QString("tab %1: page made %2, in the bar %3")
                              .arg(i)
                              .arg(pages.made_widget(i) != nullptr)
                              .arg(pages.bar_index(i) >= 0)));
    QTRY_COMPARE(reported, QStringList{tab_name(with_broken_wire)});
    const ViewState view = editor->canvas().get_view_state();
    QCOMPARE(QString::fromStdString(editor->graph().name()), tab_name(shown));
    QCOMPARE(view.center_x, 1234.0);
    QCOMPARE(view.center_y, -566.0);
    QCOMPARE(view.zoom_level, 1.5);

    const auto far = editor->workspace().tab(with_node);
    QCOMPARE(int(far->get_all_nodes().size()), 1);
    QVERIFY(!pages.made_widget(with_node));
    QVERIFY(canvas_node_item(*far->get_all_nodes().front()));
    QVERIFY(pages.made_widget(with_node));
    QCOMPARE(canvas_graph(pages.made_widget(with_node)), far);

    QSet<QWidget*> made;
    for (int i = 0; i < pages.count(); ++i)
      if (QWidget* page = pages.made_widget(i)) made.insert(page);
    {
      PagesMade during(made, "Group 1");
      quorvel::testing::EditorAutomation(editor->window()).clear_tabs();
      Editor::settle();
      QCOMPARE(during.tabs, QStringList());
    }
    QCOMPARE(editor->model_tabs(), QStringList{"Group 1"});
    CHECK_BAR();
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorManyTabsTest)
#include "editor_many_tabs_test.moc"
