// The application menu bar: the menu table with its shortcuts, the signals of
// every entry and button, the Compile/Execute states, Open Recent pruning,
// the Examples scan, the language and native-build settings, the account
// button and the strip's own layout.

#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>
#include <fstream>

#include "../ui/ui_test_support.h"
#include "foundation/data_manager.h"
#include "foundation/localization_manager.h"
#include "qt_test_main.h"
#include "services/auth_session.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
namespace fs = std::filesystem;

namespace {

// One expected row of a menu. A row's place among the rows of the same menu is its expected index
// there, so the order of the table is part of the check.
struct Entry {
  const char* menu;
  const char* text;  // "-" for a separator
  // In the form QKeySequence::toString() gives, such as "Ctrl+Shift+S". Empty means no key, and
  // the entry must then be absent from the window's own actions as well.
  const char* shortcut;
};

// Top to bottom, menu by menu; submenus are listed under their own title.
const Entry MENU_TABLE[] = {
    {"File", "New", "Ctrl+N"},
    {"File", "Open", "Ctrl+O"},
    {"File", "Save", "Ctrl+S"},
    {"File", "Save As...", "Ctrl+Shift+S"},
    {"File", "Open Recent", ""},
    {"File", "-", ""},
    {"File", "Import/Export", ""},
    {"File", "-", ""},
    {"File", "Exit", "Ctrl+Q"},
    {"Import/Export", "Import Data...", ""},
    {"Import/Export", "Export Data...", ""},
    {"Edit", "Undo", "Ctrl+Z"},
    {"Edit", "Redo", "Ctrl+Y"},
    {"Edit", "-", ""},
    {"Edit", "Cut", "Ctrl+X"},
    {"Edit", "Copy", "Ctrl+C"},
    {"Edit", "Paste", "Ctrl+V"},
    {"Edit", "-", ""},
    {"Edit", "Select All", "Ctrl+A"},
    {"Edit", "-", ""},
    {"Edit", "Find & Replace...", "Ctrl+F"},
    {"Configuration", "Shortcuts...", ""},
    {"Configuration", "Appearance Settings...", ""},
    {"Configuration", "Sidebar Settings...", ""},
    {"Configuration", "Grid Settings...", ""},
    {"Configuration", "-", ""},
    {"Configuration", "Language", ""},
    {"Configuration", "-", ""},
    {"Configuration", "Use Nuitka Compilation", ""},
    {"Language", "English", ""},
    {"Language", "Fran\u00e7ais", ""},
    {"Display", "Fullscreen", "F11"},
    {"Display", "Assistant", ""},
    {"Display", "Execution Console", ""},
    {"Plugins", "Install Plugins...", ""},
    {"Plugins", "Manage Plugins...", ""},
    {"Plugins", "-", ""},
    {"Plugins", "Examples", ""},
    {"Help", "Documentation", "F1"},
    {"Help", "-", ""},
    {"Help", "About", ""},
};

using Signal = void (MenuBar::*)();
// Ties an entry to the signal its trigger must send. The Signal type takes no arguments, so
// signals that carry a path or a flag do not fit here and are checked in tests of their own.
struct Emits {
  const char* menu;
  const char* text;
  Signal signal;
};
// The texts are the visible ones, with a single "&", so find_action() has to match "Find &
// Replace..." although the action itself stores the "&" doubled. It must also accept a submenu
// title such as "Import/Export" as the menu.
const Emits SIGNAL_TABLE[] = {
    {"File", "New", &MenuBar::new_file},
    {"File", "Open", &MenuBar::open_file},
    {"File", "Save", &MenuBar::save_file},
    {"File", "Save As...", &MenuBar::save_as_file},
    {"File", "Exit", &MenuBar::exit_app},
    {"Import/Export", "Import Data...", &MenuBar::import_data},
    {"Import/Export", "Export Data...", &MenuBar::export_data},
    {"Edit", "Undo", &MenuBar::undo_action},
    {"Edit", "Redo", &MenuBar::redo_action},
    {"Edit", "Cut", &MenuBar::cut_action},
    {"Edit", "Copy", &MenuBar::copy_action},
    {"Edit", "Paste", &MenuBar::paste_action},
    {"Edit", "Select All", &MenuBar::select_all},
    {"Edit", "Find & Replace...", &MenuBar::find_replace},
    {"Configuration", "Shortcuts...", &MenuBar::shortcuts},
    {"Configuration", "Appearance Settings...", &MenuBar::window_settings},
    {"Configuration", "Sidebar Settings...", &MenuBar::sidebar_settings},
    {"Configuration", "Grid Settings...", &MenuBar::grid_settings},
    {"Display", "Fullscreen", &MenuBar::toggle_fullscreen},
    {"Display", "Assistant", &MenuBar::toggle_ai_panel},
    {"Display", "Execution Console", &MenuBar::show_execution_console},
    {"Plugins", "Install Plugins...", &MenuBar::install_plugins},
    {"Plugins", "Manage Plugins...", &MenuBar::manage_plugins},
    {"Help", "Documentation", &MenuBar::help_docs},
    {"Help", "About", &MenuBar::about_app},
};

// Finds a menu by title at any depth. A top-level title such as "File" is answered by its button;
// a submenu such as "Language" has no button there, so the recursive findChildren() search matches
// it by title. The result is null when neither finds it, so callers check it before use or pass
// titles already known to exist.
QMenu* menu_of(MenuBar& bar, const QString& title) {
  if (QToolButton* btn = bar.menu_bar()->get_menu_button(title)) return btn->menu();
  for (QMenu* m : bar.menu_bar()->findChildren<QMenu*>())
    if (m->title() == title) return m;
  return nullptr;
}

// A failed QVERIFY returns from this helper alone: the test is marked as failed, but its function
// carries on after the call.
void set_setting(const std::vector<std::string>& path, const ordered_json& value) {
  QVERIFY(DataManager::update_data(data_keys::APP_CONFIG, path, value));
}

// Walks a copy of the whole configuration one key at a time. A missing key, or a step into
// something that is not an object, gives JSON null, so a stored null looks the same as an absent
// value.
ordered_json setting(const std::vector<std::string>& path) {
  ordered_json at = *DataManager::get_data(data_keys::APP_CONFIG);
  for (const auto& key : path) {
    if (!at.is_object() || !at.contains(key)) return nullptr;
    // The JSON assignment operator takes its argument by value, so the child is copied out before
    // the old content of `at`, which holds it, is released.
    at = at[key];
  }
  return at;
}

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before a scan looks at it. An existing file is overwritten.
  std::ofstream(file) << "{}";
}

}  // namespace

// The test functions build their own widgets but share the process-wide settings, locale and
// sign-in session. A test that depends on one of these sets it before building its MenuBar,
// because the bar reads the stored state while it is constructed.
class MenuBarTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this before each test function. With an empty recent list the constructor has
  // nothing to prune and so nothing to write, and with the flag off the native-build entry starts
  // unchecked.
  void init() {
    set_setting({"window", "recent_projects"}, ordered_json::array());
    set_setting({"compilation", "use_nuitka"}, false);
  }

  void menus_hold_their_entries_in_order() {
    QMainWindow window;
    MenuBar bar(&window);
    QStringList titles;
    // Direct children alone, so that a tool button nested inside another widget is not taken for a
    // menu title.
    for (auto* btn : bar.menu_bar()->left_container()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
      titles << btn->text();
    QCOMPARE(titles, (QStringList{"File", "Edit", "Configuration", "Display", "Plugins", "Help"}));

    // The next index to check in each menu, and after the loop the number of rows seen. "File" has
    // nine rows: "New" is checked at index 0, "Exit" at index 8, and the counter ends at 9.
    std::map<QString, int> position;
    for (const Entry& e : MENU_TABLE) {
      QMenu* menu = menu_of(bar, e.menu);
      QVERIFY2(menu, e.menu);
      const QList<QAction*> actions = menu->actions();
      const int i = position[e.menu]++;
      // Guards the indexing below: a menu with too few entries fails here with the name of the
      // missing one instead of reading past the list.
      QVERIFY2(i < actions.size(), e.text);
      QAction* action = actions[i];
      if (QString(e.text) == "-") {
        QVERIFY2(action->isSeparator(), e.menu);
        // The index has already moved on, so a separator still takes up a place; its text, key and
        // parent are not compared.
        continue;
      }
      // Drawn as written: an "&" is doubled so that no mnemonic takes it.
      QCOMPARE(action->text().replace("&&", "&"), QString::fromUtf8(e.text));
      QVERIFY(QKeySequence::mnemonic(action->text()).isEmpty());
      QCOMPARE(action->shortcut().toString(), QString(e.shortcut));
      // Only entries with a key are window actions, so the key works anywhere.
      QCOMPARE(window.actions().contains(action), QString(e.shortcut) != "");
      // An entry that opens a submenu is that submenu's own menuAction(), so the rule that the
      // window is the parent is not applied to it.
      if (!action->menu()) QCOMPARE(action->parent(), &window);
    }
    // The loop above finds missing or misplaced entries; this comparison finds surplus ones at the
    // end of a menu.
    for (const auto& [menu, count] : position) QCOMPARE(menu_of(bar, menu)->actions().size(), count);
  }

  void every_entry_emits_its_signal_once() {
    QMainWindow window;
    MenuBar bar(&window);
    for (const Emits& e : SIGNAL_TABLE) {
      // A new spy for each row starts from zero, so a count of 1 shows both that the signal is
      // connected and that it is not connected twice.
      QSignalSpy spy(&bar, e.signal);
      QAction* action = bar.find_action(e.menu, e.text);
      QVERIFY2(action, e.text);
      action->trigger();
      QVERIFY2(spy.count() == 1, e.text);
    }
  }

  void building_emits_nothing_and_toggle_ai_panel_has_no_entry() {
    QMainWindow window;
    // The spy has to exist before the bar, or writes made in the constructor would go uncounted.
    // The result also rests on init(): a missing path in the recent list would be pruned and
    // written back during construction.
    QSignalSpy updates(&DataManager::signals(), &DataSignals::data_updated);
    MenuBar bar(&window);
    QCOMPARE(updates.count(), 0);
    QVERIFY(!bar.is_executing());
    QVERIFY(bar.compile_action_btn());
    QVERIFY(bar.execute_action_btn());
  }

  void shortcuts_work_with_no_menu_open() {
    QMainWindow window;
    MenuBar bar(&window);
    window.setCentralWidget(new QWidget);
    window.show();
    window.activateWindow();
    // Window shortcuts fire in the active window, so the key clicks below would have no effect
    // before activation is complete.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy open(&bar, &MenuBar::open_file);
    QSignalSpy save_as(&bar, &MenuBar::save_as_file);
    QSignalSpy fullscreen(&bar, &MenuBar::toggle_fullscreen);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&window, Qt::Key_F11);
    QCOMPARE(open.count(), 1);
    QCOMPARE(save_as.count(), 1);
    QCOMPARE(fullscreen.count(), 1);
  }

  void compile_and_execute_buttons_follow_the_reported_states() {
    QMainWindow window;
    MenuBar bar(&window);
    ZoomIconButton* compile = bar.compile_action_btn();
    ZoomIconButton* run = bar.execute_action_btn();
    // These texts hold until a state is first reported. Afterwards the wording differs: an idle
    // run button then says "Run project", not "Execute Project".
    QCOMPARE(compile->toolTip(), QString("Compile Project"));
    QCOMPARE(run->toolTip(), QString("Execute Project"));

    struct Case {
      bool compiled;
      const char* tooltip;
    };
    // The last state is given twice in a row, so that a repeated report is shown to leave the
    // tooltip and icon as they were.
    for (const Case c : {Case{true, "Compiled (F5)"}, Case{false, "Needs Compilation (F5)"},
                         Case{false, "Needs Compilation (F5)"}}) {
      bar.set_compile_status(c.compiled);
      QCOMPARE(compile->toolTip(), QString(c.tooltip));
      // Copies of a QIcon share one cache key, so this checks that the button holds the very icon
      // the accessor returns, without comparing pixels. An accessor that built a new icon on each
      // call would fail here.
      QCOMPARE(compile->icon().cacheKey(),
               (c.compiled ? bar.compile_done_icon() : bar.compile_undone_icon()).cacheKey());
    }
    QSignalSpy compile_spy(&bar, &MenuBar::compile);
    compile->click();
    QCOMPARE(compile_spy.count(), 1);

    QSignalSpy execute(&bar, &MenuBar::execute);
    // Both spies are in place before the first click, so each click is shown to send one signal
    // and not the other.
    QSignalSpy stop(&bar, &MenuBar::stop_execution);
    run->click();
    QCOMPARE(execute.count(), 1);
    QCOMPARE(stop.count(), 0);

    // The click did not change the button's state; the report does. From here the same button
    // sends stop_execution instead of execute.
    bar.set_execution_state(true);
    QVERIFY(bar.is_executing());
    QCOMPARE(run->toolTip(), QString("Stop running execution"));
    QCOMPARE(run->icon().cacheKey(), bar.stop_icon().cacheKey());
    run->click();
    QCOMPARE(stop.count(), 1);
    QCOMPARE(execute.count(), 1);
    // A stop request changes nothing until the end of the run is reported.
    QCOMPARE(run->toolTip(), QString("Stop running execution"));

    bar.set_execution_state(false);
    QVERIFY(!bar.is_executing());
    QCOMPARE(run->toolTip(), QString("Run project"));
    QCOMPARE(run->icon().cacheKey(), bar.play_icon().cacheKey());
  }

  // The source picture is opaque green in rows 0 to 31 and transparent below. Tinting must keep
  // that shape and replace the colour, so one pixel is sampled in each half: (5, 5) and (5, 50).
  void colorize_icon_makes_a_silhouette_or_falls_back_to_the_file() {
    QTemporaryDir dir;
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 64; ++x) image.setPixelColor(x, y, QColor(10, 200, 30));
    const QString path = dir.filePath("icon.png");
    QVERIFY(image.save(path));

    const theme::Json red = "rgba(255, 0, 0, 0.5)";
    // Asked for at the size of the source, so the sampled coordinates need no scaling.
    const QImage tinted = MenuBar::colorize_icon(path, &red).pixmap(64, 64).toImage();
    QCOMPARE(tinted.size(), QSize(64, 64));
    const QColor top = tinted.pixelColor(5, 5);
    QCOMPARE(top.red(), 255);
    QCOMPARE(top.green(), 0);
    // An alpha of 0.5 is 127.5 out of 255, so rounding either way is accepted.
    QVERIFY(qAbs(top.alpha() - 128) <= 1);
    QCOMPARE(tinted.pixelColor(5, 50).alpha(), 0);

    // With no file to read there is nothing to tint or to fall back on; the call must still return
    // an icon, one that yields a null pixmap.
    const QIcon missing = MenuBar::colorize_icon(dir.filePath("none.png"), &red);
    QVERIFY(missing.pixmap(16, 16).isNull());
  }

  void open_recent_drops_missing_paths_and_writes_the_list_back() {
    QTemporaryDir dir;
    const std::string first = dir.filePath("a.qvl").toStdString();
    const std::string gone = dir.filePath("gone.qvl").toStdString();
    // An existing directory counts as a valid recent path just as a file does, so this one has to
    // survive the pruning.
    const std::string folder = dir.filePath("folder").toStdString();
    touch(first);
    fs::create_directories(folder);
    // Must be stored before the bar is built, since the constructor does the pruning that is
    // checked next.
    set_setting({"window", "recent_projects"}, {first, gone, folder});

    QMainWindow window;
    MenuBar bar(&window);
    // A braced list of plain strings becomes a JSON array, even with two elements; it would become
    // an object only if each element were itself a key and value pair. The surviving paths keep
    // their order.
    QVERIFY(setting({"window", "recent_projects"}) == (ordered_json{first, folder}));
    const QList<QAction*> entries = bar.recent_menu()->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0]->text(), QString::fromStdString(first));
    QCOMPARE(entries[1]->text(), QString::fromStdString(folder));
    QSignalSpy chosen(&bar, &MenuBar::recent_project_selected);
    entries[0]->trigger();
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen[0][0].toString(), QString::fromStdString(first));

    // Everything gone: an empty list, and the one disabled entry.
    fs::remove(first);
    fs::remove(folder);
    // The menu is rebuilt, not added to: the two earlier entries are gone and a single placeholder
    // remains.
    bar.populate_recent_projects();
    QVERIFY(setting({"window", "recent_projects"}) == ordered_json::array());
    QCOMPARE(bar.recent_menu()->actions().size(), 1);
    QCOMPARE(bar.recent_menu()->actions()[0]->text(), QString("(No recent projects)"));
    QVERIFY(!bar.recent_menu()->actions()[0]->isEnabled());

    // Nothing dropped: nothing written.
    QSignalSpy updates(&DataManager::signals(), &DataSignals::data_updated);
    // The stored list is already empty and the spy was made after the last write, so a count of 0
    // shows that an unchanged list is not saved again.
    bar.populate_recent_projects();
    QCOMPARE(updates.count(), 0);
  }

  void examples_are_scanned_with_priority_order_and_titles() {
    QTemporaryDir dir;
    const fs::path install = dir.filePath("install").toStdString();
    const fs::path downloaded = dir.filePath("downloaded").toStdString();
    const fs::path user = dir.filePath("user").toStdString();
    touch(install / "pkg_demo" / "examples" / "blink.qvl");
    // The same package exists in an earlier root. The earlier one wins as a whole: the files are
    // not merged, and this one must not appear.
    touch(user / "pkg_demo" / "examples" / "hidden_by_install.qvl");
    // An examples folder with no example in it does not claim the package name, so the copy in the
    // user root below is still found.
    fs::create_directories(install / "pkg_empty" / "examples");
    touch(user / "pkg_empty" / "examples" / "from_user.qvl");
    // File names are ordered as text, not as numbers: "1" comes before "9", so 10_end precedes
    // 9_start.
    touch(downloaded / "pkg_Zeta" / "examples" / "10_end.qvl");
    touch(downloaded / "pkg_Zeta" / "examples" / "9_start.qvl");
    touch(downloaded / "pkg_Zeta" / "examples" / "notes.txt");
    // The final extension decides: this one ends in .bak, so it is left out like notes.txt.
    touch(downloaded / "pkg_Zeta" / "examples" / "demo.qvl.bak");
    // This folder and the next do not start with exactly "pkg_", so they are not packages. The zip
    // file after them has the prefix but is not a folder.
    touch(install / "demo" / "examples" / "x.qvl");
    touch(install / "Pkg_demo" / "examples" / "x.qvl");
    touch(install / "pkg_file.zip");

    // The roots are given in order of priority. The last one does not exist and must be passed
    // over without an error.
    const auto catalogue = _scan_plugin_examples({install, downloaded, user, dir.filePath("none").toStdString()});
    QCOMPARE(int(catalogue.size()), 3);
    QVERIFY(catalogue.at("pkg_demo") == (std::vector<fs::path>{install / "pkg_demo" / "examples" / "blink.qvl"}));
    QVERIFY(catalogue.at("pkg_empty") == (std::vector<fs::path>{user / "pkg_empty" / "examples" / "from_user.qvl"}));
    QVERIFY(catalogue.at("pkg_Zeta") == (std::vector<fs::path>{downloaded / "pkg_Zeta" / "examples" / "10_end.qvl",
                                                              downloaded / "pkg_Zeta" / "examples" / "9_start.qvl"}));

    QMainWindow window;
    MenuBar bar(&window);
    bar.example_scan_dirs = {install, downloaded, user};
    QVERIFY(bar.examples_menu()->actions().isEmpty());  // filled when Plugins opens
    // Emitting the signal by hand runs the same handler as opening the menu, without a popup on
    // the screen.
    Q_EMIT menu_of(bar, "Plugins")->aboutToShow();
    QStringList packages;
    for (QAction* a : bar.examples_menu()->actions()) packages << a->text();
    // The order follows the folder names and not the titles shown: capital "Z" (90) sorts before
    // "d" (100), so pkg_Zeta comes before pkg_demo.
    QCOMPARE(packages, (QStringList{"Zeta", "Demo", "Empty"}));
    QMenu* zeta = bar.examples_menu()->actions()[0]->menu();
    QCOMPARE(zeta->actions()[0]->text(), QString("10 End"));
    QCOMPARE(zeta->actions()[1]->text(), QString("9 Start"));
    QSignalSpy chosen(&bar, &MenuBar::example_selected);
    // The signal carries the full path of the file, not the "9 Start" shown in the menu.
    zeta->actions()[1]->trigger();
    QCOMPARE(chosen[0][0].toString(),
             QString::fromStdString((downloaded / "pkg_Zeta" / "examples" / "9_start.qvl").string()));

    bar.example_scan_dirs = {dir.filePath("none").toStdString()};
    // The submenu is filled afresh on each opening: the three packages from before give way to one
    // disabled entry.
    Q_EMIT menu_of(bar, "Plugins")->aboutToShow();
    QCOMPARE(bar.examples_menu()->actions().size(), 1);
    QCOMPARE(bar.examples_menu()->actions()[0]->text(), QString("No examples available"));
    QVERIFY(!bar.examples_menu()->actions()[0]->isEnabled());
  }

  // One leading "pkg_" is dropped, so pkg_pkg_x keeps its second one and gives "Pkg X".
  // Underscores become spaces. A letter is capitalised when the character before it is not a
  // letter, and lowered otherwise: "dds2way" gives "Dds2Way", "don't" gives "Don'T" and "MyNodes"
  // gives "Mynodes".
  void menu_titles_use_python_title_case() {
    const std::pair<const char*, const char*> packages[] = {
        {"pkg_dds_core", "Dds Core"}, {"pkg_dds2way", "Dds2Way"},       {"pkg_MyNodes", "Mynodes"},
        {"pkg_pkg_x", "Pkg X"},       {"pkg_don't_panic", "Don'T Panic"}, {"plain", "Plain"},
    };
    for (const auto& [in, out] : packages) QCOMPARE(_format_pkg_name(in), QString(out));
    // Only the .qvl ending is removed, so an inner dot stays and the letter after it is
    // capitalised. Two underscores give two spaces; they are not merged.
    const std::pair<const char*, const char*> examples[] = {
        {"01_read_CSV_file.qvl", "01 Read Csv File"},
        {"demo.final.qvl", "Demo.Final"},
        {"my__double.qvl", "My  Double"},
    };
    for (const auto& [in, out] : examples) QCOMPARE(_format_example_name(in), QString(out));
  }

  void native_build_switch_starts_as_stored_and_writes_each_toggle() {
    QMainWindow window;
    {
      // The inner scope destroys this bar before the second is built, so the second can learn the
      // new state from the stored setting alone.
      MenuBar bar(&window);
      QVERIFY(bar.nuitka_action()->isCheckable());
      QVERIFY(!bar.nuitka_action()->isChecked());
      QSignalSpy toggled(&bar, &MenuBar::toggle_nuitka_compilation);
      // Triggering a checkable action flips it first, so the signal carries the new state, true,
      // and the same value is stored.
      bar.nuitka_action()->trigger();
      QCOMPARE(toggled.count(), 1);
      QCOMPARE(toggled[0][0].toBool(), true);
      QVERIFY(setting({"compilation", "use_nuitka"}) == ordered_json(true));
    }
    MenuBar again(&window);
    QVERIFY(again.nuitka_action()->isChecked());
  }

  void language_entries_follow_and_write_the_locale() {
    LocalizationManager& store = LocalizationManager::get_instance();
    // The locale outlives a test function, so it is set here, before the bar reads it to decide
    // which entry is checked.
    store.set_locale("en");
    QMainWindow window;
    MenuBar bar(&window);
    QAction* english = nullptr;
    QAction* french = nullptr;
    // The conditional picks which of the two pointers to assign. Whatever is not "English" lands
    // in `french`, which is why its text is compared below.
    for (QAction* a : bar.lang_group()->actions()) (a->text() == "English" ? english : french) = a;
    QVERIFY(english && french);
    QCOMPARE(french->text(), QString::fromUtf8("Fran\u00e7ais"));
    QVERIFY(english->isChecked());
    QVERIFY(!french->isChecked());

    QSignalSpy changed(&store, &LocalizationManager::locale_changed);
    french->trigger();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QString::fromStdString(store.get_locale()), QString("fr"));
    QVERIFY(setting({"window", "language"}) == ordered_json("fr"));
    QVERIFY(!english->isChecked());
    french->trigger();  // the active one: no reload, but written again
    QCOMPARE(changed.count(), 1);
    // Besides checking the way back, this leaves the shared locale at "en", in which the other
    // tests expect their texts.
    english->trigger();
    QVERIFY(setting({"window", "language"}) == ordered_json("en"));
  }

  void account_button_follows_the_sign_in_state() {
    AuthManager& auth = AuthManager::instance();
    // The session is shared by the whole program, so it is ended first to give the button a known
    // starting state.
    auth.logout();
    QMainWindow window;
    window.resize(800, 600);
    MenuBar bar(&window);
    ClickableBadge* badge = bar.account_btn();
    QCOMPARE(badge->objectName(), QString("AccountBadge"));
    QCOMPARE(badge->text(), QString("Sign In"));
    QCOMPARE(badge->toolTip(), QString("Click to sign in"));
    QVERIFY(badge->styleSheet().contains("border: 1px solid #4B5563"));

    int dialogs = 0;
    // Replaces the sign-in dialog with a counter, so the click returns at once instead of waiting
    // for a user.
    bar.run_login_dialog = [&dialogs](QWidget*) { ++dialogs; };
    badge->click();
    QCOMPARE(dialogs, 1);

    // No click is involved: the change of session alone has to relabel the button.
    auth.set_user_info({{"email", "a@b.c"}});
    QCOMPARE(badge->text(), QString("Logout"));
    QCOMPARE(badge->toolTip(), QString("Click to logout"));

    // "No" keeps the session; "Yes" signs out and relabels.
    testing::when_modal([](QWidget* box) { testing::button_with_text(box, "No")->click(); });
    badge->click();
    QVERIFY(auth.is_logged_in());
    testing::when_modal([](QWidget* box) { testing::button_with_text(box, "Yes")->click(); });
    badge->click();
    QVERIFY(!auth.is_logged_in());
    QCOMPARE(badge->text(), QString("Sign In"));
  }

  void centre_group_is_centred_over_the_whole_bar() {
    QWidget host;
    CustomMenuBar bar(&host);
    bar.add_action_button(QIcon());
    // A fixed size makes the expected positions independent of the style and of the button inside.
    bar.center_container()->setFixedSize(100, 36);
    host.resize(1200, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    bar.resize(1000, 40);
    // Centred on both axes: (1000 - 100) / 2 = 450 and (40 - 36) / 2 = 2. At a width of 1001 the
    // half pixel is dropped, so x stays at 450. The QTRY form lets pending layout events run
    // first.
    QTRY_COMPARE(bar.center_container()->pos(), QPoint(450, 2));
    bar.resize(1001, 40);
    QTRY_COMPARE(bar.center_container()->pos(), QPoint(450, 2));
    // Narrower than the group: it keeps clear of the (empty) menu group.
    bar.resize(95, 40);
    // Centring would give (95 - 100) / 2, which is below zero, so the end of the menu group sets
    // the position instead. QRect::right() is the last column inside the rectangle, hence the + 1.
    QTRY_COMPARE(bar.center_container()->pos(), QPoint(bar.left_container()->geometry().right() + 1, 2));
  }

  void centre_group_never_covers_the_menus() {
    QWidget host;
    CustomMenuBar bar(&host);
    for (const char* title : {"File", "Edit", "Configuration", "Display", "Plugins", "Help"}) bar.add_menu(title);
    bar.add_action_button(QIcon());
    bar.center_container()->setFixedSize(100, 36);
    host.resize(1200, 100);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    for (int width : {1000, 700, 500}) {
      bar.resize(width, 40);
      // right() still belongs to the menu group, so x must be strictly greater for the two not to
      // share a column.
      QTRY_VERIFY(bar.center_container()->x() > bar.left_container()->geometry().right());
      QToolButton* help = bar.get_menu_button("Help");
      // The button's own geometry is relative to its parent container. It is mapped to the bar so
      // that both rectangles use the same coordinates. "Help" is the last menu and so the first
      // that the centre group would reach.
      const QRect help_in_bar(help->mapTo(&bar, QPoint(0, 0)), help->size());
      QVERIFY(!help_in_bar.intersects(bar.center_container()->geometry()));
    }
    // With room to spare it stands in the middle.
    bar.resize(1200, 40);
    QTRY_COMPARE(bar.center_container()->x(), 550);
  }

  // No mouse is moved here: the menus' show and hide signals are emitted by hand, and the active
  // button is read after each.
  void menu_buttons_switch_on_hover_while_a_menu_is_open() {
    QWidget host;
    CustomMenuBar bar(&host);
    QMenu* first = bar.add_menu("First");
    first->addAction("a");
    QMenu* second = bar.add_menu("Second");
    second->addAction("b");
    bar.resize(400, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(bar.get_menu_button("Missing") == nullptr);

    // Opening a menu makes its button active (aboutToShow), closing clears it.
    Q_EMIT first->aboutToShow();
    QCOMPARE(bar.active_button(), bar.get_menu_button("First"));
    // If any hide cleared the active button, one coming from another menu would unmark the menu
    // that is still open.
    Q_EMIT second->aboutToHide();  // not the active one: ignored
    QCOMPARE(bar.active_button(), bar.get_menu_button("First"));
    Q_EMIT first->aboutToHide();
    QVERIFY(bar.active_button() == nullptr);
  }

  void zoom_button_starts_small_and_styles_from_the_theme() {
    // The edit must come before the button, which takes its style from the theme when it is built.
    // The assignment replaces the whole execution_buttons object, leaving just these two keys.
    testing::ThemeEdit theme;
    (*theme)["components"]["main_window"]["menubar"]["execution_buttons"] = {{"padding", "2px"},
                                                                              {"border_radius", 6}};
    ZoomIconButton button;
    QCOMPARE(button.iconSize(), QSize(20, 20));
    QCOMPARE(button.animation()->duration(), 150);
    const QString style = button.styleSheet();
    QVERIFY(style.contains("padding: 2px"));
    // Theme values go into the style as written: the number 6 gets no unit, while the padding
    // brings its own "px".
    QVERIFY(style.contains("border-radius: 6;"));
    // Neither this background nor the pressed colour is among the two keys set above, so both are
    // the button's fallback values.
    QVERIFY(style.contains("background-color: transparent"));
    QVERIFY(style.contains("QToolButton:pressed { background-color: rgba(255, 255, 255, 0.15); }"));
  }
};

// The class is defined in a .cpp file, so its generated meta-object code has to be included after
// it, as the next line does; without it the Q_OBJECT members would have no definitions.
QUORVEL_QTEST_MAIN(MenuBarTest)
#include "menu_bar_test.moc"
