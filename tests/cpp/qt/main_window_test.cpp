// The main window over its workspace: start-up order and splash texts, the
// layout, the workspace tabs (add through "+", close with its question,
// rename, the "+" tab), node ids across tabs and the duplicate repair, menu
// wiring to the command slots and the run controller, the overlays, the
// unsaved-changes questions and the test-mode switch.

#include <QHBoxLayout>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <iostream>
#include <sstream>

#include "../test_files.h"
#include "../ui/ui_test_support.h"
#include "json_compare.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/variable_types/VariableType.h"
#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"
#include "foundation/localization_manager.h"
#include "private_environment.h"
#include "qt_test_main.h"
#include "unwritable_folder.h"
#include "foundation/child_process.h"
#include "services/execution_manager.h"
#include "services/plugin_installer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/details/detail_widget.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/main_window.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/shell/project_manager.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/title_bar.h"
#include "ui/shell/top_app_menu.h"
#include "ui/updates/update_check.h"

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testing::CoutCapture;
namespace fs = std::filesystem;

namespace {

// Standard output of a block, line by line.
// An edit that leaves the undo stack away from its clean state.
class Edit : public QUndoCommand {
 public:
  // The text is only a label. Pushing the command is what counts: it moves the stack off its clean
  // index, so the window has something unsaved although no graph changed.
  Edit() : QUndoCommand("edit") {}
  void redo() override {}
  void undo() override {}
};

// The window's update check prints its outcome from a thread of its own:
// it is over before a test reads what the window printed.
bool update_check_done(MainWindow& w) { return !w.update_thread() || w.update_thread()->wait(30000); }

// Reads the tab bar as the user sees it, the trailing "+" included, so one comparison checks the
// names, the order and the number of tabs.
QStringList tab_texts(MainWindow& w) {
  QStringList texts;
  for (int i = 0; i < w.tab_widget()->count(); ++i) texts << w.tab_widget()->tabText(i);
  return texts;
}

// Answers the next modal boxes, one button text each; records the texts of
// their labels.
void answer_each(QStringList texts, QStringList* seen = nullptr) {
  // Ends the recursion. Once all answers are used up nothing is armed any more, so one box too
  // many stays open instead of being clicked away unnoticed.
  if (texts.isEmpty()) return;
  const QString text = texts.takeFirst();
  testing::when_modal([text, texts, seen](QWidget* box) {
    if (seen)
      for (auto* label : box->findChildren<QLabel*>()) *seen << label->text();
    // The next answer is armed before this box is clicked, because the click may let the code
    // under test go on and open its next box at once. The list has already lost its first text, so
    // {"Save", "OK"} leaves {"OK"} for the second box.
    answer_each(texts, seen);
    if (auto* mb = qobject_cast<QMessageBox*>(box)) {
      // Button texts can carry an "&" for the keyboard shortcut, which would spoil the comparison.
      // It is removed from the copy that text() returns, so the button itself keeps it.
      for (QAbstractButton* b : mb->buttons())
        if (b->text().remove('&') == text) return b->click();
    }
    // Reached for boxes that are no QMessageBox, and for a QMessageBox without a matching button.
    // If nothing matches here either, nothing is clicked and the box stays open.
    if (QPushButton* b = testing::button_with_text(box, text)) b->click();
  });
}

// The form for a single box. It must be called before the code that opens the box, since that code
// does not return until the box is answered.
void answer_with(const QString& text, QStringList* seen = nullptr) { answer_each({text}, seen); }

// Takes the third record of the mandatory nodes, so it depends on the order of that list. The
// record is returned by value, and a caller may change it without touching the stored data.
ordered_json begin_record() {
  return (*DataManager::get_data(data_keys::MANDATORY_NODES))["nodes"][2];
}

// Writes its calls into a log that the splash callback also writes to, so that server calls and
// splash texts end up in one sequence that can be compared. The log belongs to the test and must
// outlive the server.
struct FakeServer : TestingServer {
  std::vector<std::string>* log;
  explicit FakeServer(std::vector<std::string>* l) : log(l) {}
  void start() override { log->push_back("start"); }
  void open_for_calls() override { log->push_back("open"); }
};

// Counts the calls that reach the sidebar. The sidebar takes ownership of the handler, so the
// counters live in the test and are reached through pointers.
struct CountingSidebarHandler : SidebarEventHandler {
  int* copies;
  int* pastes;
  CountingSidebarHandler(int* c, int* p) : copies(c), pastes(p) {}
  void _copy_selected_variables() override { ++*copies; }
  void _paste_variables() override { ++*pastes; }
};

}  // namespace

// Each slot is a test that builds its own windows, while settings, language, environment variables
// and the server factory are shared by the whole process. Qt Test calls init() before every test
// to reset the inputs named there; a test that changes other shared state has to put it back
// itself.
class MainWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::PrivateEnvironment> environment_;

 private Q_SLOTS:
  // Runs once before the first test. The private environment has to exist before a window is
  // built, because the installer layout used by the start-up dependency check is taken from it.
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
  }

  // Takes back the layout override after the last test. The environment itself lives on until the
  // test object is destroyed.
  void cleanupTestCase() { set_plugin_installer_layout(std::nullopt); }

  // Runs before every test and resets what a window reads while it is built: the test-mode
  // variable, the server factory and the last project. Without it a path or factory left by one
  // test would decide how the next window starts.
  void init() {
    qputenv("QUORVEL_TEST_MODE", "");
    set_testing_server_factory(nullptr);
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
  }

  // Puts a small plug-in with a bundled wheel where the start-up check looks, builds a window and
  // follows the check through its splash texts. Finally pip is asked whether the package really
  // arrived.
  void startup_check_installs_a_missing_dependency_and_reports_on_the_splash() {
    // An installed plug-in carrying a wheel the environment lacks.
    const fs::path package = constants().USER_PLUGINS_PATH / "pkg_splash_demo";
    // The wheel goes into the package's own "external_libs" folder, and the check is expected to
    // install it from there as a local file.
    const fs::path libs = package / "external_libs";
    fs::create_directories(libs);
    SpawnOptions wheel;
    // A wheel is a zip archive, so a short Python script can write one: a single module plus the
    // dist-info folder with its METADATA, WHEEL and RECORD entries. With "-c" the first argument
    // after the script is sys.argv[1], here the path of the wheel.
    wheel.argv = {"/usr/bin/python3", "-c",
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "    z.writestr('quorvel_splash_demo.py', 'VALUE = 1\\n')\n"
                  "    i = 'quorvel_splash_demo-1.0.dist-info/'\n"
                  "    z.writestr(i + 'METADATA', 'Metadata-Version: 2.1\\nName: quorvel-splash-demo\\nVersion: 1.0\\n')\n"
                  "    z.writestr(i + 'WHEEL', 'Wheel-Version: 1.0\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n')\n"
                  "    z.writestr(i + 'RECORD', '')\n",
                  (libs / "quorvel_splash_demo-1.0-py3-none-any.whl").string()};
    // The wheel must be complete before the window is built, since the dependency check runs
    // inside the constructor.
    QCOMPARE(run_captured(wheel).exit_code, 0);
    // From here on the package is removed with the scope, also when a failed check returns early.
    // Left in place, it would be found by later windows and add lines to the splash texts that the
    // next test compares exactly. It is declared before the window and so runs after the window is
    // gone.
    struct Cleanup {
      fs::path p;
      ~Cleanup() { fs::remove_all(p); }
    } cleanup{package};

    QStringList texts;
    MainWindow window([&](const QString& text) { texts << text; });
    // The two phase texts enclose what the dependency check reports. With step2 = 1 and step3 = 6,
    // mid(2, 4) gives the entries 2 to 5, without the phase texts themselves.
    const int step2 = int(texts.indexOf("Checking specific plugin dependencies..."));
    const int step3 = int(texts.indexOf("Loading plugin modules..."));
    const QStringList between = texts.mid(step2 + 1, step3 - step2 - 1);
    // Only the first three reports are held to their place. The line naming the wheel is looked
    // for anywhere in between, so further installer messages do not break the test.
    QCOMPARE(between.mid(0, 3), (QStringList{"Startup: Checking environment...",
                                            "Startup: Checking dependencies for pkg_splash_demo...",
                                            "Startup: Installing dependencies for pkg_splash_demo..."}));
    QVERIFY(between.contains(
        "Installing Dependencies: Installing local file: quorvel_splash_demo-1.0-py3-none-any.whl..."));
    // The virtual environment's own interpreter is asked, because a package found by the system
    // Python would prove nothing. "pip show" exits with an error code for a package that is not
    // installed.
    const fs::path python = environment_->layout.env_paths().venv_python;
    SpawnOptions show;
    show.argv = {python.string(), "-m", "pip", "show", "quorvel-splash-demo"};
    QCOMPARE(run_captured(show).exit_code, 0);
  }

  // Compares the complete splash sequence of a start without plug-in work. There are seven texts
  // for six phases: "Startup: Checking environment..." is reported from within the dependency
  // phase.
  void construction_announces_the_six_phases_in_order() {
    QStringList texts;
    // Neither value can really be -1, so the later comparison with 0 also proves that the callback
    // met the layout phase at all.
    int counter_at_layout = -1;
    int steps_at_layout = -1;
    MainWindow window([&](const QString& text) {
      texts << text;
      if (text == "Setting up window layout...") {
        // The callback runs while the constructor is still at work, so it reaches the window
        // through the workspace's pointer and not through the local variable that is just being
        // initialised.
        counter_at_layout = Workspace::get_main_window()->global_node_counter();
        steps_at_layout = Workspace::get_main_window()->stack().count();
      }
    });
    QCOMPARE(texts, (QStringList{"Initializing UI components...", "Checking specific plugin dependencies...",
                                 "Startup: Checking environment...", "Loading plugin modules...", "Loading nodes...",
                                 "Setting up window layout...", "Loading last project..."}));
    QVERIFY(window.plugin_installer() != nullptr);
    QCOMPARE(window.plugin_installer()->plugins_root(), constants().USER_PLUGINS_PATH);
    // When the layout is set up no node id has been given out and the undo stack is empty: the
    // first Begin node comes later and gets id 0.
    QCOMPARE(counter_at_layout, 0);
    QCOMPARE(steps_at_layout, 0);
    QVERIFY(!window.get_loading_state().has_value());
    QVERIFY(!window.is_undo_redo_active());
    // The constructor leaves the window hidden; showing it is up to the caller.
    QVERIFY(window.isHidden());
    // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it unreplaced, so it
    // is part of every expected title here.
    QCOMPARE(window.windowTitle(), QString("Quorvel - Untitled Project[*]"));
    // The mask drops all other flags; both of these bits have to be set.
    QCOMPARE(window.windowFlags() & (Qt::Window | Qt::FramelessWindowHint), Qt::Window | Qt::FramelessWindowHint);
    QVERIFY(window.project_loading_progress()->cancel_button()->isHidden());
    QVERIFY(window.compilation_progress_dialog()->isHidden());
    QVERIFY(window.testing_server() == nullptr);
    // The new project replaced the start-up tab: one "Group 1", then "+".
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QCOMPARE(window.get_current_tab_index(), 0);
    QVERIFY(!window.has_unsaved_changes());
  }

  // The splash callback is optional, and leaving it out must not change what is built.
  void without_a_callback_the_same_window_is_built() {
    MainWindow window;
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QVERIFY(window.menu_bar() && window.title_bar() && window.execution_manager());
  }

  // The window's settings are read when it is built: one built after a
  // change of them takes the change.
  void a_window_built_after_a_settings_change_takes_it() {
    // Kept as a copy, so that the last line can put the shared setting back for the tests that
    // follow.
    const ordered_json before = DataManager::get_data(data_keys::APP_CONFIG)->at("window").at("min_width");
    { MainWindow first; }
    QVERIFY(DataManager::update_data(data_keys::APP_CONFIG, {"window", "min_width"}, 777));
    {
      // An earlier window has already been built and destroyed in this process. If its settings
      // were remembered somewhere, this one would still have the old minimum width instead of 777.
      MainWindow second;
      QCOMPARE(second.minimumWidth(), 777);
    }
    QVERIFY(DataManager::update_data(data_keys::APP_CONFIG, {"window", "min_width"}, before));
  }

  void layout_puts_sidebar_tabs_and_properties_in_one_splitter() {
    MainWindow window;
    // findChild() returns the first splitter it meets; the count and the three widgets checked
    // next make sure that it is the one holding the whole layout.
    auto* splitter = window.findChild<QSplitter*>();
    QVERIFY(splitter);
    QCOMPARE(splitter->count(), 3);
    QCOMPARE(splitter->widget(0), window.left_scroll_area());
    QCOMPARE(splitter->widget(1), static_cast<QWidget*>(window.tab_widget()));
    QCOMPARE(splitter->widget(2), window.right_scroll_area());
    // The splitter holds the scroll areas and not the panels themselves, so a panel has to be
    // looked for one level deeper.
    QCOMPARE(window.left_scroll_area()->widget(), static_cast<QWidget*>(window.sidebar_widget()));
    QCOMPARE(window.right_scroll_area()->widget(), static_cast<QWidget*>(window.detail_panel()));
    QCOMPARE(splitter->handleWidth(), 10);
    // The menu bar sits in the title bar right after the logo.
    QCOMPARE(window.title_bar()->main_layout()->itemAt(1)->widget(),
             static_cast<QWidget*>(window.menu_bar()->menu_bar()));
    QCOMPARE(window.detail_panel()->title_text(), QString("Details"));
    window.toggle_ai_panel();  // no assistant panel: nothing happens
    QVERIFY(window.ai_chat_panel() == nullptr);
  }

  void window_title_and_maximised_margins() {
    MainWindow window;
    window.set_window_title("");
    // An empty project name is not replaced by a default: the prefix and the modified placeholder
    // remain.
    QCOMPARE(window.windowTitle(), QString("Quorvel - [*]"));
    window.set_window_title("demo");
    QCOMPARE(window.windowTitle(), QString("Quorvel - demo[*]"));
    QVERIFY(window.minimumWidth() >= 1);
    // The window is never shown in this test. Qt reports the state change to it all the same, and
    // the margins have to follow before the next line reads them: 8 on every side when maximised,
    // 0 otherwise.
    window.setWindowState(Qt::WindowMaximized);
    QCOMPARE(window.contentsMargins(), QMargins(8, 8, 8, 8));
    window.setWindowState(Qt::WindowNoState);
    QCOMPARE(window.contentsMargins(), QMargins(0, 0, 0, 0));
  }

  void plus_tab_adds_a_canvas_tab_and_selects_it() {
    MainWindow window;
    // With "Group 1" and "+" the index is 1. After the selection the new tab stands at 1 and "+"
    // has moved on to 2.
    const int plus = window.tab_widget()->count() - 1;
    // Selecting "+" is the whole trigger, no click is needed. The selection must not stay on "+":
    // it ends on the new tab.
    window.tab_widget()->setCurrentIndex(plus);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Group 2", "+"}));
    QCOMPARE(window.get_current_tab_index(), 1);
    QCOMPARE(window.current_grid_view()->name(), std::string("Group 2"));
    QCOMPARE(int(window.get_all_grids().size()), 2);
    QCOMPARE(window.get_all_grids()[1], window.current_grid_view());
    // The "+" tab has no close button.
    QVERIFY(window.tab_widget()->tabBar()->tabButton(2, QTabBar::RightSide) == nullptr);

    // A tab added by name also goes in front of "+" and is selected, so "+" stays last.
    window.add_new_tab("Named");
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Group 2", "Named", "+"}));
    QCOMPARE(window.current_grid_view()->name(), std::string("Named"));
  }

  void closing_asks_and_then_selects_the_left_neighbour() {
    MainWindow window;
    window.add_new_tab("B");
    window.add_new_tab("C");
    window.add_new_tab("D");
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "B", "C", "D", "+"}));

    // No keeps the tab; the question names it.
    QStringList seen;
    // Armed first, because close_tab() waits inside its question until a button is pressed.
    answer_with("No", &seen);
    window.close_tab(2);
    QCOMPARE(tab_texts(window).size(), 5);
    QVERIFY(seen.contains("Confirm Delete"));
    // The labels are joined because the question is only part of a label's text, while contains()
    // on the list compares whole entries.
    QVERIFY(seen.join("|").contains("delete the tab 'C'"));

    // D is still selected after being added, and the rule about the left neighbour concerns the
    // selected tab. So C at index 2 is selected first; closing it must leave B at index 1
    // selected.
    window.switch_to_tab(2);
    answer_with("Yes");
    window.close_tab(2);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "B", "D", "+"}));
    QCOMPARE(window.get_current_tab_index(), 1);
    QCOMPARE(window.current_grid_view()->name(), std::string("B"));

    // The selected first tab: the one that followed it takes its place.
    window.switch_to_tab(0);
    // The second argument turns the question off, so no answer is armed here. There is no left
    // neighbour at index 0, so B moves up and becomes the selected tab.
    window.close_tab(0, false);
    QCOMPARE(tab_texts(window), (QStringList{"B", "D", "+"}));
    QCOMPARE(window.current_grid_view()->name(), std::string("B"));

    // A tab that is not selected: the selection stays.
    window.close_tab(1, false);
    QCOMPARE(tab_texts(window), (QStringList{"B", "+"}));
    QCOMPARE(window.current_grid_view()->name(), std::string("B"));

    // The "+" tab never closes.
    window.close_tab(1, false);
    QCOMPARE(tab_texts(window), (QStringList{"B", "+"}));

    // The only canvas tab: a fresh "Group 1" with its Begin node takes its
    // place, selected; there is always a tab.
    window.close_tab(0, false);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QCOMPARE(int(window.get_all_grids().size()), 1);
    QVERIFY(window.current_grid_view() != nullptr);
    QCOMPARE(window.current_grid_view()->name(), std::string("Group 1"));
    QCOMPARE(int(window.current_grid_view()->get_all_nodes().size()), 1);
    QCOMPARE(window.get_current_tab_index(), 0);
    // Part of closing is finished later from the event loop. The wait lets that happen and shows
    // that it adds no further tab and ends with the closing guard released.
    QTest::qWait(30);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QVERIFY(!window.closing_tabs());
  }

  // Taking a tab away can move the selection onto "+", which would normally add a tab. The guard
  // read by closing_tabs() suppresses that for a short time after a close.
  void plus_right_after_a_close_adds_nothing() {
    MainWindow window;
    window.add_new_tab("B");
    window.close_tab(1, false);
    QVERIFY(window.closing_tabs());
    // The same call adds "Group 2" in the test of the "+" tab; here the guard is still up and the
    // tabs stay as they are.
    window.tab_widget()->setCurrentIndex(window.tab_widget()->count() - 1);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    // The guard is released from the event loop and not by close_tab() itself, so the check has to
    // keep processing events until it is gone.
    QTRY_VERIFY(!window.closing_tabs());
  }

  // In contrast to closing the last tab one by one, this puts no fresh "Group 1" in place. Guard
  // and blocked signals must both be released on return, or later selections and tab changes would
  // go unheard.
  void close_all_tabs_leaves_only_plus_and_no_guard() {
    MainWindow window;
    window.add_new_tab("B");
    window.close_all_tabs();
    QCOMPARE(tab_texts(window), (QStringList{"+"}));
    QVERIFY(!window.closing_tabs());
    QVERIFY(!window.tab_widget()->signalsBlocked());
    // The workspace counts graphs only. "+" exists in the tab bar alone and has no graph behind
    // it.
    QCOMPARE(window.workspace().tab_count(), 0);
  }

  void switch_to_tab_refuses_the_plus_tab_and_minus_one() {
    MainWindow window;
    window.add_new_tab("B");
    // The update check prints from its own thread. A line of it falling into the capture below
    // would break the exact comparison.
    QVERIFY(update_check_done(window));
    // The tabs are "Group 1", "B" and "+", so 2 is the "+" tab, -1 the usual index for no tab, and
    // 7 lies past the end. In each case one message is printed and B stays selected.
    for (int bad : {2, -1, 7}) {
      CoutCapture out;
      window.switch_to_tab(bad);
      QCOMPARE(out.lines(), QStringList{QString("Invalid tab index: %1").arg(bad)});
      QCOMPARE(window.current_grid_view()->name(), std::string("B"));
    }
  }

  void rename_in_the_tab_bar_renames_the_graph_and_refuses_taken_names() {
    MainWindow window;
    // The rename goes through the bar's own edit field, so the window is really shown before the
    // field is opened.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.add_new_tab("B");
    EditableTabBar* bar = window.tab_widget()->get_editable_tab_bar();
    bar->start_edit(0);
    bar->edit_widget()->setText("Main");
    // Waited for before the capture starts, as the exact output of the rename is compared.
    QVERIFY(update_check_done(window));
    {
      CoutCapture out;
      bar->finish_edit();
      QCOMPARE(out.lines(), QStringList{"Tab 0 renamed to: Main"});
    }
    QCOMPARE(window.workspace().tab(0)->name(), std::string("Main"));
    // "B" belongs to another tab, "+" is the text of the adding tab, and the last name holds only
    // blanks. A refused name has to leave both the tab text and the graph's name at "Main"; if
    // only one of them were put back, the two would disagree.
    for (const char* refused : {"B", "+", "  "}) {
      bar->start_edit(0);
      bar->edit_widget()->setText(refused);
      bar->finish_edit();
      QCOMPARE(window.tab_widget()->tabText(0), QString("Main"));
      QCOMPARE(window.workspace().tab(0)->name(), std::string("Main"));
    }
  }

  void moving_a_tab_moves_its_graph() {
    MainWindow window;
    window.add_new_tab("B");
    // Calls the handler directly instead of dragging with the mouse. The tab text, the graph in
    // the workspace and the selection must move together, since a graph is found by the index of
    // its tab.
    window.tab_widget()->handle_tab_moved(1, 0);
    QCOMPARE(tab_texts(window), (QStringList{"B", "Group 1", "+"}));
    QCOMPARE(window.workspace().tab(0)->name(), std::string("B"));
    QCOMPARE(window.current_grid_view()->name(), std::string("B"));
  }

  void node_ids_are_unique_across_tabs_and_duplicates_are_repaired() {
    MainWindow window;
    // Begin of the start-up tab took 0, Begin of "Group 1" 1.
    QCOMPARE(window.global_node_counter(), 2);
    // Each call hands out the current counter and advances it: 2, then 3, which leaves 4 for the
    // next node.
    QCOMPARE(window.get_next_node_id(), 2);
    QCOMPARE(window.get_next_node_id(), 3);
    window.add_new_tab("B");
    QCOMPARE(window.global_node_counter(), 5);  // B's Begin took 4

    // A loaded workspace whose tabs both hold id 5.
    window.set_node_counter(100);
    // The last argument fixes the id, so both nodes get 5 whatever the counter says. This makes
    // the state that the counter alone would never produce.
    window.workspace().tab(0)->_create_node_internal(begin_record(), 10, 10, false, nullptr, 5);
    window.workspace().tab(1)->_create_node_internal(begin_record(), 10, 10, false, nullptr, 5);
    QVERIFY(window.get_used_node_ids_across_all_grids().count(5));
    QVERIFY(update_check_done(window));
    // Starts after the nodes are made and the update check is over, so it holds the repair's own
    // lines only.
    CoutCapture out;
    // The result is the number of nodes that got a new id. The tabs are gone through in order, so
    // the first holder of 5 keeps it and the one in "B" takes the next counter value, 100.
    QCOMPARE(window.validate_and_fix_duplicate_ids_globally(), 1);
    const QStringList lines = out.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith("Duplicate ID 5 found in grid 'B': "));
    QCOMPARE(lines[1], QString::fromUtf8("Fixed duplicate: Grid 'B' node 5 \u2192 100"));
    QVERIFY(window.workspace().tab(0)->find_node(5));
    QVERIFY(window.workspace().tab(1)->find_node(100));
    // A second pass finds nothing, which shows that the repair did not bring in a new duplicate.
    QCOMPARE(window.validate_and_fix_duplicate_ids_globally(), 0);
  }

  void show_detail_panel_clears_the_sidebar_unless_it_shows_a_variable() {
    MainWindow window;
    // Added to the workspace and marked as selected by hand, in place of a click in the sidebar.
    auto variable = window.workspace().variables().add_variable(variable_type_factory().create("int"), "count");
    variable->selected = true;
    window.show_detail_panel({DetailElement::Kind::Variable, variable, "count"});
    QVERIFY(variable->selected);
    QCOMPARE(window.detail_panel()->title_text(), QString("Details - count"));
    // Created after the variable was shown, so it counts only what clearing the selection sends
    // out.
    QSignalSpy asks(window.sidebar_widget(), &SidebarWidget::detail_variable);
    // An element without content is not a variable, so the sidebar loses its selection. This must
    // happen without detail_variable being sent: the signal asks for details, and the panel has
    // just been told to show none.
    window.show_detail_panel({});
    QVERIFY(!variable->selected);
    QCOMPARE(asks.count(), 0);
    QCOMPARE(window.detail_panel()->title_text(), QString("Details"));
  }

  void copy_and_paste_go_to_the_focused_sidebar_only() {
    MainWindow window;
    int copies = 0, pastes = 0;
    window.sidebar_widget()->set_event_handler(std::make_unique<CountingSidebarHandler>(&copies, &pastes));
    window.show();
    window.activateWindow();
    // A widget gets keyboard focus only in an active window, and the commands decide by focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.copy();
    window.paste();
    // The sidebar has no focus yet, so neither command may reach its handler. Pasting and copying
    // belong to the canvas then.
    QCOMPARE(copies + pastes, 0);
    // The click gives the sidebar the focus. After it the same commands, now through the menu,
    // must arrive exactly once each.
    QTest::mouseClick(window.sidebar_widget(), Qt::LeftButton);
    QVERIFY(window.sidebar_widget()->hasFocus());
    window.menu_bar()->find_action("Edit", "Copy")->trigger();
    window.menu_bar()->find_action("Edit", "Paste")->trigger();
    window.cut();  // never the sidebar
    QCOMPARE(copies, 1);
    QCOMPARE(pastes, 1);
  }

  void undo_and_redo_run_inside_the_guard() {
    MainWindow window;
    window.undo();  // nothing to undo
    QVERIFY(!window.is_undo_redo_active());
    // The guard is up only while the undo runs and down again afterwards, so it has to be read
    // from inside a command. The probe does that in undo() and leaves the value in the test's
    // variable.
    struct Probe : QUndoCommand {
      MainWindow* w;
      bool* seen;
      Probe(MainWindow* window, bool* s) : w(window), seen(s) {}
      void redo() override {}
      void undo() override { *seen = w->is_undo_redo_active(); }
    };
    bool seen = false;
    // The stack takes ownership of the command and calls its redo() at once, which is why the
    // probe leaves redo() empty.
    window.stack().push(new Probe(&window, &seen));
    window.menu_bar()->find_action("Edit", "Undo")->trigger();
    QVERIFY(seen);
    QVERIFY(!window.is_undo_redo_active());
  }

  void placeholder_commands_show_their_notice() {
    MainWindow window;
    struct Case {
      const char* menu;
      const char* entry;
      const char* title;
      const char* text;
    };
    // Each row gives the menu, the entry as it stands in the menu, and the title and text expected
    // in the box.
    const Case cases[] = {
        {"Import/Export", "Export Data...", "Export Data", "Export data functionality not yet implemented."},
        {"Import/Export", "Import Data...", "Import Data", "Import data functionality not yet implemented."},
        {"Edit", "Find & Replace...", "Find & Replace", "Find & Replace functionality not yet implemented."},
        {"Configuration", "Sidebar Settings...", "Sidebar Settings", "Sidebar settings dialog not yet implemented."},
        {"Configuration", "Grid Settings...", "Grid Settings", "Grid settings dialog not yet implemented."},
        {"Help", "Documentation", "Help", "Help documentation not yet implemented."},
    };
    for (const Case& c : cases) {
      // A new list for each entry, so that the text of an earlier box cannot satisfy the check.
      QStringList seen;
      answer_with("OK", &seen);
      window.menu_bar()->find_action(c.menu, c.entry)->trigger();
      // The title must be a whole label, the text may be part of one. The entry is passed along so
      // that a failure names the row of the table.
      QVERIFY2(seen.contains(c.title), c.entry);
      QVERIFY2(seen.join("|").contains(c.text), c.entry);
    }
    QStringList about;
    answer_with("OK", &about);
    window.menu_bar()->find_action("Help", "About")->trigger();
    QVERIFY(about.contains("About"));
    QVERIFY(about.join("|").contains("Version " + QString::fromStdString(constants().VERSION)));
  }

  // The signals are sent by hand and nothing is run, so the test covers only how button and
  // console answer them.
  void run_signals_drive_the_run_button_and_the_console() {
    MainWindow window;
    ExecutionSignals* signals = window.execution_manager()->signals();
    Q_EMIT signals->execution_started();
    QCOMPARE(window.menu_bar()->execute_action_btn()->toolTip(), QString("Stop running execution"));
    QVERIFY(window.execution_window()->isVisible());
    QCOMPARE(window.execution_window()->status_label->text(), QString("Executing..."));
    Q_EMIT signals->execution_output("hello", "stdout");
    QVERIFY(window.execution_window()->text_area->toPlainText().contains("hello"));
    // An error alone must end the running state: the button offers a run again and Stop is
    // disabled, with no completion signal following.
    Q_EMIT signals->error_occurred(ExecutionError::execute_error("Execution context is not initialized."));
    QCOMPARE(window.menu_bar()->execute_action_btn()->toolTip(), QString("Run project"));
    QCOMPARE(window.execution_window()->status_label->text(), QString("Failed"));
    QVERIFY(!window.execution_window()->stop_btn->isEnabled());
    Q_EMIT signals->execution_started();
    Q_EMIT signals->execution_completed();
    QCOMPARE(window.menu_bar()->execute_action_btn()->toolTip(), QString("Run project"));
    // The run's outcome, last: "Finished" only for a success.
    const std::pair<RunOutcome, const char*> outcomes[] = {
        {RunOutcome::ended(0, std::nullopt), "Finished"},
        {RunOutcome::ended(1, std::nullopt), "Failed"},
        {RunOutcome::ended(0, ExecutionError::execute_error("a node failed")), "Failed"},
        {RunOutcome::ended(-9, std::nullopt), "Failed"},
        {RunOutcome::failed("Run refused"), "Failed"},
        {RunOutcome::stopped(StopCause::User), "Stopped"},
        {RunOutcome::stopped(StopCause::Caller, 0), "Stopped"},
    };
    for (const auto& [outcome, status] : outcomes) {
      // Each outcome starts from a new run, so the status of the round before cannot be mistaken
      // for the result. run_finished comes last and decides the status: an exit code of 0 with a
      // node error still reads "Failed", and a stopped run with code 0 reads "Stopped".
      Q_EMIT signals->execution_started();
      Q_EMIT signals->execution_completed();
      Q_EMIT signals->run_finished(outcome);
      QCOMPARE(window.execution_window()->status_label->text(), QString(status));
      QVERIFY(!window.execution_window()->stop_btn->isEnabled());
    }
    // The compile status follows the workspace.
    window.set_compile_status(true);
    QCOMPARE(window.menu_bar()->compile_action_btn()->toolTip(), QString("Compiled (F5)"));
    // A changed variable structure makes the compiled state stale, and the button has to say so
    // without anyone calling set_compile_status(false).
    window.workspace().on_variable_structure_changed("none", "array");
    QCOMPARE(window.menu_bar()->compile_action_btn()->toolTip(), QString("Needs Compilation (F5)"));
  }

  void the_compile_button_compiles_the_workspace_tabs() {
    MainWindow window;
    // The spy is in place before the click, so that the signal cannot be missed.
    QSignalSpy finished(window.execution_manager()->signals(), &ExecutionSignals::compilation_finished);
    window.menu_bar()->compile_action_btn()->click();
    // This is a real compile of the tabs and not a signal sent by hand, hence the long limit of
    // two minutes.
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished[0][0].toBool(), true);
    // The button is updated by a receiver of its own, which may run after the spy has noted the
    // signal, so the tooltip is polled.
    QTRY_COMPARE(window.menu_bar()->compile_action_btn()->toolTip(), QString("Compiled (F5)"));
    QVERIFY(window.execution_manager()->has_execution_context());
  }

  void compile_overlay_and_its_notices() {
    MainWindow window;
    window.resize(900, 700);
    ExecutionSignals* signals = window.execution_manager()->signals();
    CircularProgress* overlay = window.compilation_progress_dialog();
    // Native build off: no overlay. A failure with a popup tells in a box
    // only when the user asked for the compile: one asked for through an
    // interface answers there, and a box would hold the request.
    window.show_compilation_progress();
    QVERIFY(overlay->isHidden());
    QStringList seen;
    // No box comes for the signals sent by hand. This answer therefore stays armed until the
    // Compile button below opens the one box it is meant for, and that box fills the same list.
    answer_with("OK", &seen);
    Q_EMIT signals->compilation_finished(false, true);
    QVERIFY(seen.isEmpty());
    // (false, false) and (true, false): hidden, no box (a box would block).
    Q_EMIT signals->compilation_finished(false, false);
    Q_EMIT signals->compilation_finished(true, false);
    // The Compile button with no Begin node anywhere: the box says so.
    {
      py::gil_scoped_acquire gil;
      TabGraph& graph = *window.workspace().tab(0);
      // The interpreter lock is held for the removal and released at the end of the block, before
      // the compile starts. Without its Begin node the only tab has no entry point left.
      QVERIFY(graph.remove_node(graph.get_all_nodes().front()->id_in_grid));
    }
    window.menu_bar()->compile_action_btn()->click();
    // The compile reports its result later through the event loop, so the box has to be waited
    // for.
    QTRY_VERIFY(seen.contains("Compilation Failed"));
    QVERIFY2(seen.join("|").contains("no tab has a Begin node"), qPrintable(seen.join("|")));
    QVERIFY(!seen.join("|").contains("Nuitka"));

    Q_EMIT signals->env_setup_started();
    // This test never shows the window, and a child of a hidden window does not count as visible.
    // The second half of the condition allows for that.
    QVERIFY(overlay->isVisible() || !window.isVisible());
    QCOMPARE(overlay->title_label()->text(), QString("Preparing Execution"));
    QCOMPARE(overlay->label()->text(), QString("Initializing environment..."));
    // The overlay has to cover the whole window, here at the size set by resize() at the start.
    QCOMPARE(overlay->size(), window.size());
    Q_EMIT signals->progress_update("Preparing Environment", "Checking configuration...");
    QCOMPARE(overlay->title_label()->text(), QString("Preparing Environment"));
    Q_EMIT signals->env_setup_finished();
    QVERIFY(overlay->isHidden());
    // A report while hidden changes the texts only.
    window.update_progress_status("T", "S");
    QVERIFY(overlay->isHidden());
    QCOMPARE(overlay->label()->text(), QString("S"));

    QStringList cancelled;
    answer_with("OK", &cancelled);
    window.on_compilation_cancelled();
    QVERIFY(cancelled.contains("Compilation Cancelled"));

    // A destroyed overlay: hiding is silent, showing makes a new one.
    delete overlay;
    // The local pointer dangles from here on, so the overlay is reached through the window's
    // accessor again. Hiding and updating must notice that the widget is gone; only showing builds
    // another one.
    window.hide_execution_progress();
    window.update_progress_status("a", "b");
    window.show_execution_progress();
    QVERIFY(window.compilation_progress_dialog() != nullptr);
    QCOMPARE(window.compilation_progress_dialog()->title_label()->text(), QString("Preparing Execution"));
  }

  void run_errors_mark_their_node_and_a_new_run_clears_the_marks() {
    MainWindow window;
    window.add_new_tab("B");
    // Adding a tab creates its Begin node, so the front node of "B" is that one.
    const auto begin = window.workspace().tab(1)->get_all_nodes().front();
    QCOMPARE(window.find_tab_of_node(begin->id_in_grid), std::optional<int>(1));
    QVERIFY(!window.find_tab_of_node(9999).has_value());
    // Focusing with a message is also what marks the node: it sets both the error state and the
    // text.
    window.focus_on_node(1, begin->id_in_grid, "boom");
    QVERIFY(begin->error_state);
    QCOMPARE(begin->error_message, std::optional<std::string>("boom"));
    // A node whose package is gone, and one of an older package, as a load
    // marks them: their marks stay. A run's message that merely reads like
    // such a mark goes with the other run marks.
    auto& tab = *window.workspace().tab(0);
    // Starts from a working definition and changes only its type, to one of a package that does
    // not exist. Built with an empty catalogue, the node gets its mark as a loaded one would.
    ordered_json gone = tab.get_all_nodes().front()->node_definition();
    gone["type"] = "custom.pkg_gone.thing";
    const auto other = tab.create_node(definition_from_record(ordered_json::object(), gone), 300, 0);
    ordered_json old = quorvel::testing::catalogue_definition("default.math.addition");
    const std::string current = old["package_version"].get<std::string>();
    old["package_version"] = "0.0.1";
    // The catalogue holds the current version while the record claims 0.0.1, and this difference
    // is what makes the node count as outdated.
    ordered_json catalogue = {{"nodes", ordered_json::array({quorvel::testing::catalogue_definition("default.math.addition")})}};
    const auto outdated = tab.create_node(definition_from_record(catalogue, old), 600, 0);
    QVERIFY(outdated->outdated_mark() != nullptr);
    // A run message written over the load mark. Clearing has to bring the outdated text back,
    // which works only because the mark is kept apart from the message.
    outdated->error_message = "boom";
    // The reverse case: a plain run message that reads like a load mark. It must go, so clearing
    // may not decide by the wording.
    begin->error_message = "Missing package definition: pkg_gone";
    window.clear_error_marks();
    QVERIFY(!begin->error_state);
    QVERIFY(!begin->error_message.has_value());
    QVERIFY(other->error_state);
    QCOMPARE(other->error_message, std::optional<std::string>(missing_package_text("custom.pkg_gone.thing")));
    QVERIFY(outdated->error_state);
    QVERIFY(outdated->outdated_mark() != nullptr);
    QCOMPARE(outdated->error_message, std::optional<std::string>(outdated_version_text("0.0.1", current)));
  }

  // The state has three values: unset before any load, then false or true. Called without an
  // argument, the setter stores false, which is not the same as unset.
  void loading_state_has_no_value_until_set() {
    MainWindow window;
    QVERIFY(!window.get_loading_state().has_value());
    window.set_loading_state();
    QCOMPARE(window.get_loading_state(), std::optional<bool>(false));
    window.set_loading_state(true);
    QCOMPARE(window.get_loading_state(), std::optional<bool>(true));
  }

  void open_recent_asks_before_unsaved_changes_are_discarded() {
    QTemporaryDir dir;
    const QString saved = dir.filePath("saved.qvl");
    MainWindow window;
    window.add_new_tab("Kept");
    // Stands in for the file dialog, which would block the test. The path is captured by value.
    window.project_manager()->ask_save_path = [saved] { return saved; };
    QVERIFY(window.project_manager()->save_as_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(!window.has_unsaved_changes());
    // Leaves the saved project, so that "Kept" can come back only by being read from the file.
    window.project_manager()->new_project();
    window.add_new_tab("Unsaved");
    QVERIFY(window.has_unsaved_changes());

    // Cancel must leave the open project untouched, the unsaved tab included; "Don't Save"
    // afterwards drops it and loads the file.
    answer_with("Cancel");
    window.open_recent_file(saved);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Unsaved", "+"}));

    answer_with("Don't Save");
    window.open_recent_file(saved);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Kept", "+"}));
    QCOMPARE(window.windowTitle(), QString("Quorvel - saved.qvl[*]"));
    // Nothing unsaved: no question at all.
    window.open_recent_file(saved);
    // No answer is armed for this third opening, so a question would have held the test up.
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Kept", "+"}));
  }

  // The project re-loaded in the new language is the same project: a saved
  // one stays saved, what was unsaved stays unsaved.
  void a_language_change_keeps_the_unsaved_mark_as_it_was() {
    QTemporaryDir dir;
    MainWindow window;
    window.add_new_tab("Kept");
    QVERIFY(window.project_manager()->save_project(dir.filePath("p.qvl").toStdString()) ==
            ProjectManager::SaveResult::Saved);
    // The reload runs even though the language stays "en". It rebuilds the tabs, and that alone
    // must not count as a change.
    window.refresh_localization("en");
    QVERIFY(!window.has_unsaved_changes());
    // Renamed after the save, so the new name exists only in memory. It has to survive the reload
    // together with the unsaved mark.
    QVERIFY(window.workspace().rename_tab(1, "Renamed"));
    window.refresh_localization("en");
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Renamed", "+"}));
    QVERIFY(window.has_unsaved_changes());
    window.workspace().mark_saved();
  }

  void a_failed_save_is_reported_and_keeps_the_question_open() {
    QTemporaryDir dir;
    const QString not_a_folder = dir.filePath("file");
    // Opening for writing creates the empty file; the temporary QFile closes it again at the end
    // of the statement.
    QFile(not_a_folder).open(QIODevice::WriteOnly);
    MainWindow window;
    // Gives the window something unsaved, without which the exit below would ask nothing.
    window.stack().push(new Edit);
    // A file stands where the folder would be: no write can succeed.
    window.project_manager()->ask_save_path = [not_a_folder] { return not_a_folder + "/y.qvl"; };
    QStringList seen;
    answer_with("OK", &seen);
    window.save_file();
    QVERIFY(seen.contains("Save Failed"));
    // A save that fails may not mark the project as saved, or closing would lose the work without
    // a question.
    QVERIFY(window.has_unsaved_changes());
    // Exit: Save tries to save, fails, tells, and the window stays.
    window.show();
    QStringList exit_seen;
    // Two boxes follow each other: the exit question, answered with "Save", and the notice that
    // saving failed.
    answer_each({"Save", "OK"}, &exit_seen);
    // close() returns false when the window refuses the close event, which is how the failed save
    // keeps it open.
    QVERIFY(!window.close());
    QVERIFY(exit_seen.contains("Exit"));
    QVERIFY(exit_seen.contains("Save Failed"));
    QVERIFY(window.isVisible());
    answer_with("Don't Save");
    QVERIFY(window.close());
  }

  void examples_ask_save_discard_or_cancel() {
    QTemporaryDir dir;
    const QString example = dir.filePath("example.qvl");
    MainWindow window;
    window.add_new_tab("FromExample");
    window.project_manager()->ask_save_path = [example] { return example; };
    QVERIFY(window.project_manager()->save_as_project() == ProjectManager::SaveResult::Saved);
    window.project_manager()->new_project();

    answer_with("Cancel");
    // Nothing is edited after new_project(), yet the question comes: without it the example would
    // have been loaded and the tabs checked next would differ. Opening a recent file, in contrast,
    // asks only when something is unsaved.
    window.open_example(example);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    answer_with("Don't Save");
    window.open_example(example);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "FromExample", "+"}));
  }

  void a_missing_recent_file_changes_nothing() {
    MainWindow window;
    window.add_new_tab("B");
    // Marked as saved so that no question about unsaved changes comes first; the one armed answer
    // is for the failure notice.
    window.workspace().mark_saved();
    QStringList seen;
    answer_with("OK", &seen);
    window.menu_bar()->recent_project_selected("/nonexistent/gone.qvl");
    QVERIFY(seen.contains("Open Failed"));
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "B", "+"}));
  }

  void test_mode_only_for_exactly_one() {
    std::vector<std::string> log;
    set_testing_server_factory([&log](MainWindow&) { return std::make_unique<FakeServer>(&log); });
    // The values come close to "1" on purpose. " 1" shows that blanks are not trimmed and "true"
    // that no other spelling counts.
    for (const char* value : {"0", "true", " 1", ""}) {
      qputenv("QUORVEL_TEST_MODE", value);
      MainWindow window;
      QVERIFY2(window.testing_server() == nullptr, value);
    }
    // With test mode off the factory's server is neither started nor opened in any of the four
    // windows.
    QVERIFY(log.empty());
    qputenv("QUORVEL_TEST_MODE", "1");
    QStringList texts;
    MainWindow window([&](const QString& text) {
      // The text goes into the log as well, where the server's calls are written, so the two can
      // be ordered against each other.
      texts << text;
      log.push_back(text.toStdString());
    });
    QVERIFY(window.testing_server() != nullptr);
    // Started before the layout, open only after the last project.
    const auto at = [&log](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    // A missing entry gives the log's length, which is larger than any real position, so a server
    // that was never started fails here too.
    QVERIFY(at("start") < at("Setting up window layout..."));
    QCOMPARE(log.back(), std::string("open"));
  }

  // Settings files found damaged at start-up are named in one notice once
  // the window is shown and its event loop runs: the file, each member that
  // took the shipped value, and where the damaged file is kept. A settings
  // file that only lacks a newer setting is completed without a word there.
  void damaged_settings_are_named_in_one_notice_after_start_up() {
    const fs::path folder = qEnvironmentVariable("QUORVEL_SETTINGS_DIR").toStdString();
    const fs::path theme = folder / "theme.json";
    const fs::path settings = folder / "app.config.json";
    // Both files are kept as text and written back at the end, because the settings folder is
    // shared with the other tests.
    const std::string sound = testing::read_text(theme);
    const std::string sound_settings = testing::read_text(settings);
    ordered_json damaged = ordered_json::parse(sound);
    // Two members get a value of the wrong type: a number where "port" stands, a text for the
    // checkbox size. The file stays valid JSON, so the repair has to work member by member.
    damaged["components"]["node_graph"]["node"]["port"] = 5;
    damaged["global"]["metrics"]["checkbox_size"] = "wide";
    testing::write_text(theme, damaged.dump());
    ordered_json older = ordered_json::parse(sound_settings);
    // Only removed and not damaged. The setting has to be filled in from the shipped values
    // without being named in the notice.
    older["plugin_installer"].erase("startup_lock_wait_seconds");
    testing::write_text(settings, older.dump());
    // The settings are cached after their first read. Without clearing both, the changed files
    // would not be looked at.
    DataManager::clear_cache(data_keys::THEME);
    DataManager::clear_cache(data_keys::APP_CONFIG);
    // As the program reads them before the window exists.
    DataManager::get_data(data_keys::APP_CONFIG);
    DataManager::get_data(data_keys::THEME);

    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList notices;
    QEventLoop loop;
    testing::when_modal([&](QWidget* box) {
      QString shown;
      for (auto* label : box->findChildren<QLabel*>()) {
        // The labels hold Markdown, in which paths and names may be escaped or marked up.
        // Rendering them to plain text gives what the user reads, and that is what the checks
        // compare.
        QTextDocument rendered;
        rendered.setMarkdown(label->text());
        shown += rendered.toPlainText() + "\n";
      }
      notices << shown;
      if (QPushButton* ok = testing::button_with_text(box, "OK")) ok->click();
      // The handler serves one box only. A second box opened within the half second would stay
      // open and be caught by the check for an active modal widget below.
      QTimer::singleShot(500, &loop, &QEventLoop::quit);  // time for a second box, were there one
    });
    loop.exec();
    QCOMPARE(notices.size(), 1);
    const QString& notice = notices.first();
    QVERIFY2(notice.contains("Settings Repaired"), qPrintable(notice));
    QVERIFY2(notice.contains(QString::fromStdString(theme.string())), qPrintable(notice));
    QVERIFY2(notice.contains("global.metrics.checkbox_size, components.node_graph.node.port take the shipped values"),
             qPrintable(notice));
    // Only the beginning of the name is compared, as what follows ".damaged-" is not fixed.
    QVERIFY2(notice.contains("The damaged file is kept as " + QString::fromStdString(theme.string()) + ".damaged-"),
             qPrintable(notice));
    QVERIFY2(!notice.contains("app.config.json"), qPrintable(notice));
    QVERIFY(!QApplication::activeModalWidget());
    // The sound file took its place; the older settings file holds the new
    // setting, and no copy of it was kept.
    JSON_COMPARE(ordered_json::parse(testing::read_text(theme)), *DataManager::get_data(data_keys::THEME));
    // The section must equal the original again, with the removed setting back and its neighbours
    // unchanged.
    JSON_COMPARE(ordered_json::parse(testing::read_text(settings))["plugin_installer"],
                 ordered_json::parse(sound_settings)["plugin_installer"]);
    // Looks for kept copies: one of the application settings would be an error, and the one of the
    // theme is deleted so that later tests find the folder as it was.
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      QVERIFY2(!name.starts_with("app.config.json.damaged-"), name.c_str());
      if (name.starts_with("theme.json.damaged-")) fs::remove(entry.path());
    }
    // Files first, then the caches: a read between the two steps in the other order could store
    // the repaired state again.
    testing::write_text(theme, sound);
    testing::write_text(settings, sound_settings);
    DataManager::clear_cache(data_keys::THEME);
    DataManager::clear_cache(data_keys::APP_CONFIG);
  }

  // A settings folder that refuses new files, the settings file missing:
  // the editor starts with the shipped settings in memory and says so in
  // its notice after start-up, naming the file and why it was not written.
  void a_settings_folder_that_cannot_be_written_is_named_in_the_notice() {
    const fs::path folder = qEnvironmentVariable("QUORVEL_SETTINGS_DIR").toStdString();
    const fs::path settings = folder / "app.config.json";
    const std::string sound_settings = testing::read_text(settings);
    // Removed while the folder still accepts changes, since deleting a file needs write access to
    // its folder.
    fs::remove(settings);
    QString notice;
    {
      testing::UnwritableFolder refusing(folder);
      // Some accounts and file systems ignore the folder's permissions. The test cannot show
      // anything then, and the settings file is put back first because QSKIP leaves the function.
      if (!refusing.refuses_writes()) {
        testing::write_text(settings, sound_settings);
        QSKIP("this file system lets the folder be written");
      }
      data_store_internal::set_settings_repair_for_testing(true);
      // As the program reads them before the window exists.
      DataManager::get_data(data_keys::APP_CONFIG);
      MainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QEventLoop loop;
      testing::when_modal([&](QWidget* box) {
        for (auto* label : box->findChildren<QLabel*>()) {
          QTextDocument rendered;
          rendered.setMarkdown(label->text());
          notice += rendered.toPlainText() + "\n";
        }
        if (QPushButton* ok = testing::button_with_text(box, "OK")) ok->click();
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
      });
      // A limit for the case that no box comes: the loop ends after 30 seconds and the empty
      // notice fails the checks, where the test would otherwise hang.
      QTimer::singleShot(30000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    // Written only after the block has ended and the folder is released, and before the checks, so
    // that a failing one does not leave later tests without the settings file.
    testing::write_text(settings, sound_settings);
    data_store_internal::set_settings_repair_for_testing(true);
    QVERIFY2(notice.startsWith("Settings Not Kept\n"), qPrintable(notice));
    // The text stops at the opening bracket because the reason inside it comes from the system and
    // may differ.
    QVERIFY2(notice.contains(QString::fromStdString(settings.string()) + ": it could not be written ("),
             qPrintable(notice));
    QVERIFY2(notice.contains("the editor runs with the shipped values in memory, and changes are not kept."),
             qPrintable(notice));
  }

  void a_language_change_reloads_the_open_project_from_memory() {
    MainWindow window;
    window.add_new_tab("Unsaved");
    LocalizationManager& store = LocalizationManager::get_instance();
    // Sets a known starting language, so that the step to "fr" is a real change.
    store.set_locale("en");
    QSignalSpy shown(window.project_loading_progress(), &QObject::objectNameChanged);
    store.set_locale("fr");
    // The tab was never saved to a file, so it can only have come through the reload from memory.
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Unsaved", "+"}));
    // False and not unset: a load has taken place and is over.
    QCOMPARE(window.get_loading_state(), std::optional<bool>(false));
    // The language is shared by the whole process and goes back for whatever runs next.
    store.set_locale("en");
  }
};

// Supplies the program's main(). The generated moc file is included after it because the class
// with Q_OBJECT is defined in this source file and not in a header.
QUORVEL_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
